#include "installer/Atualizador.h"

#include "foundation/Segredo.h"
#include "installer/Pacote.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/os/Os.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSettings>
#include <QSqlQuery>

#include <algorithm>

namespace kpdv::installer {

namespace {

const QString kQuebra = QStringLiteral("\r\n");
const QString kLinkLocal = QStringLiteral("KestroPdv.udl");
const QString kLinkRetaguarda = QStringLiteral("KestroRetaguarda.udl");
const QString kMarcador = QStringLiteral("xBaseDadosx");
const QString kErroIntegridade =
    QStringLiteral("Erro de integridade!, Por favor entre em contato com o Suporte Técnico.");
const QString kErroVersao = QStringLiteral("Erro: Versão local imcompatível com o pacote de atualizações!, "
                                           "Por favor entre em contato com o Suporte Técnico.");
const QString kErroSistema = QStringLiteral(
    "Erro: O sistema não pode ser encontrado!, Favor entrar em contato com o Suporte Técnico.");
const QString kErroAtualizar = QStringLiteral(
    "Erro: O sistema não pode ser atualizado!, Favor entrar em contato com o Suporte Técnico.");
const QString kBaseRetornada = QStringLiteral("Base de dados retornada ao estado anterior à atualização.");
const QString kAvisoDemora =
    QStringLiteral("Esta operação pode demorar alguns minutos, Por favor aguarde novas instruções...");

QString agora() {
    return QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString pontos(QString versao) {
    return versao.replace(QLatin1Char('_'), QLatin1Char('.'));
}

QStringList scriptsDe(const QString& pasta) {
    return QDir(pasta).entryList({QStringLiteral("*.sql")}, QDir::Files, QDir::Name | QDir::IgnoreCase);
}

} // namespace

std::optional<ArgumentosAtualizador> LeArgumentos(const QStringList& a, const QString& token) {
    if (a.size() < 6 || token.isEmpty() || a[0] != token) return std::nullopt;
    return ArgumentosAtualizador{a[0], a[1], a[2], a[3], a[4], a[5], a.value(6)};
}

ConfiguracaoAtualizador LeConfiguracao(const QString& arquivoIni) {
    ConfiguracaoAtualizador c;
    QSettings ini(arquivoIni, QSettings::IniFormat);
    c.token = ini.value(QStringLiteral("Atualizacao/Token")).toString();
    c.chavePublica = ChavePublicaDeTexto(ini.value(QStringLiteral("Atualizacao/ChavePublica")).toString());
    if (c.chavePublica.isEmpty()) {
        try {
            c.chavePublica =
                LeChave(QFileInfo(arquivoIni).dir().filePath(QStringLiteral("kestro-pack.pub")), 32);
        } catch (const PacoteError&) {
            // No key: every package is refused, with the reason in the log.
        }
    }
    c.email.servidor = ini.value(QStringLiteral("EmailAtualizacao/Servidor")).toString();
    c.email.porta = ini.value(QStringLiteral("EmailAtualizacao/Porta"), 587).toInt();
    c.email.usuario = ini.value(QStringLiteral("EmailAtualizacao/Usuario")).toString();
    const QString senha = ini.value(QStringLiteral("EmailAtualizacao/Senha")).toString();
    try {
        c.email.senha = Segredo::abre(senha);
    } catch (const std::exception&) {
        c.email.senha.clear(); // a seal that does not open: the login fails and the log says so
    }
    c.email.remetente = ini.value(QStringLiteral("EmailAtualizacao/Remetente")).toString();
    c.email.destinatario = ini.value(QStringLiteral("EmailAtualizacao/Destinatario")).toString();
    return c;
}

QStringList SeparaLotes(const QString& script) {
    QStringList lotes;
    QString texto = script;
    auto guarda = [&lotes](const QString& lote) {
        if (!lote.trimmed().isEmpty()) lotes << lote;
    };
    for (;;) {
        int corte = -1;
        for (int i = 0; i + 2 < texto.size(); ++i) {
            if ((texto[i] == QLatin1Char('\n') || texto[i] == QLatin1Char('\r')) &&
                texto.mid(i + 1, 2).compare(QStringLiteral("GO"), Qt::CaseInsensitive) == 0) {
                corte = i;
                break;
            }
        }
        if (corte < 0) break;
        guarda(texto.left(corte));
        texto = texto.mid(corte + 3);
    }
    guarda(texto);
    return lotes;
}

bool ScriptRetaguarda(const QString& nomeArquivo) {
    const QString nome = QFileInfo(nomeArquivo).fileName().toUpper();
    const int traco = nome.indexOf(QLatin1Char('-'));
    return (traco < 0 ? nome.left(3) : nome.mid(traco + 1, 3)) == QStringLiteral("RET");
}

QStringList OrdenaPastasVersao(const QStringList& pastas) {
    QList<QPair<qint64, QString>> versoes;
    for (const QString& p : pastas) {
        if (!p.startsWith(QLatin1Char('V')) || !p.contains(QLatin1Char('_'))) continue;
        if (const auto v = FormatVersao(p.mid(1))) versoes.append({*v, p});
    }
    std::stable_sort(versoes.begin(), versoes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList r;
    for (const auto& v : versoes)
        r << v.second;
    return r;
}

Atualizador::Atualizador(ArgumentosAtualizador argumentos, ConfiguracaoAtualizador configuracao,
                         QString pastaPrograma, TelaAtualizacao& tela)
    : m_args(std::move(argumentos)), m_cfg(std::move(configuracao)), m_pasta(std::move(pastaPrograma)),
      m_tela(tela) {}

Atualizador::~Atualizador() {
    Fecha();
}

QString Atualizador::statusTexto() const {
    QStringList l;
    for (const Linha& x : m_status)
        l << x.texto;
    return l.join(QLatin1Char('\n'));
}

QString Atualizador::arquivoBackup() const {
    return QDir(m_pasta).filePath(QStringLiteral("Bkp_") +
                                  QDate::currentDate().toString(QStringLiteral("dd_MM_yy")) +
                                  QLatin1Char('_') + m_cfg.executavel + QStringLiteral(".up_"));
}

QString Atualizador::arquivoFallback() const {
    return QDir(m_pasta).filePath(QStringLiteral("Log") +
                                  QDate::currentDate().toString(QStringLiteral("dd_MM_yy")) +
                                  QStringLiteral(".up_"));
}

void Atualizador::adiciona(const QString& texto, Cor cor) {
    m_status.append({texto, cor});
    m_tela.mostraStatus();
}

void Atualizador::acrescentaOk() {
    if (m_status.isEmpty()) m_status.append(Linha{});
    m_status.last().texto += QStringLiteral(" Ok");
    m_tela.mostraStatus();
}

void Atualizador::removeUltimas(int n) {
    for (int i = 0; i < n && !m_status.isEmpty(); ++i)
        m_status.removeLast();
    m_tela.mostraStatus();
}

void Atualizador::substituiUltima(const QString& texto) {
    if (m_status.isEmpty()) m_status.append(Linha{});
    m_status.last() = {texto, Cor::Normal};
    m_tela.mostraStatus();
}

void Atualizador::progride(int passo) {
    defineProgresso(m_progresso + passo);
}

void Atualizador::defineProgresso(int valor) {
    m_progresso = std::clamp(valor, 0, 100);
    estado();
}

void Atualizador::estado() {
    m_tela.mostraEstado();
}

void Atualizador::registra(const QString& entrada) {
    m_log += kQuebra + kQuebra + entrada;
}

void Atualizador::Mostra() {
    m_figura = TelaAtualizacao::Figura::Ok;
    m_status.clear();
    const auto nome = LeNomePacote(m_args.pacote);
    m_nomePacote = nome ? nome->nome : QFileInfo(m_args.pacote).completeBaseName();
    m_de = nome ? nome->de : QString();
    m_para = nome ? nome->para : QString();
    const QString arquivo = QFileInfo(m_args.pacote).fileName();
    const QString versaoPropria = os::programVersion();
    for (const QString& l :
         {QStringLiteral("[Tarvello] - Software Solutions"), agora(),
          QStringLiteral("Empresa: ") + m_args.fantasia, QStringLiteral("Filial : ") + m_args.razao,
          QStringLiteral("Usuário responsável: ") + m_args.usuario,
          QStringLiteral("Versão atual do sistema: ") + m_args.versao,
          QStringLiteral("Versão do atualizador: ") + versaoPropria,
          QStringLiteral("Pacote de atualização: ") + arquivo})
        m_status.append({l, Cor::Normal});
    m_log = QStringList{QStringLiteral("Log de Atualizações | KestroPDV S@T"),
                        QStringLiteral("Data e Hora: ") + agora(),
                        QStringLiteral("Empresa: ") + m_args.fantasia,
                        QStringLiteral("Filial: ") + m_args.razao,
                        QStringLiteral("Base de Dados: ") + kMarcador + QLatin1Char(' '),
                        QStringLiteral("Usuário Responsável: ") + m_args.usuario,
                        QStringLiteral("Versão Atual: ") + m_args.versao,
                        QStringLiteral("Versão do Atualizador: ") + versaoPropria,
                        QStringLiteral("Pacote de Atualizações: ") + arquivo,
                        QString(),
                        QStringLiteral("Descrição da Atualização:")}
                .join(kQuebra);
    m_tela.mostraStatus();
    estado();
}

void Atualizador::falha(const QString& statusErro, const QString& entradaLog, bool email) {
    m_figura = TelaAtualizacao::Figura::Erro;
    m_resultado = Resultado::Erro;
    adiciona(statusErro, Cor::Erro);
    if (!entradaLog.isEmpty()) registra(entradaLog);
    estado();
    if (email) GeraLog();
}

void Atualizador::falhaVersao(const QString& entrada) {
    falha(kErroVersao, entrada);
}

void Atualizador::reverteTransacoes() {
    m_trLocal.reset();
    m_trRetaguarda.reset();
}

void Atualizador::Fecha() {
    reverteTransacoes();
    if (m_local) m_local->close();
    if (m_retaguarda) m_retaguarda->close();
    m_local.reset();
    m_retaguarda.reset();
}

bool Atualizador::PodeFechar() {
    if (m_figura == TelaAtualizacao::Figura::Espera) {
        m_tela.aviso(QStringLiteral("O sistema não foi atualizado!"));
        return true;
    }
    if (!m_finalizar) {
        if (!m_tela.pergunta(QStringLiteral("ATENÇÃO: A finalização deste aplicativo poderá implicar no não "
                                            "funcionamento do sistema!") +
                                 QLatin1Char('\n') +
                                 QStringLiteral("Tem certeza que deseja sair da atualização do sistema ?"),
                             false))
            return false;
        m_cancelar = true; // an installation under way stops at its next step and rolls back
    }
    return true;
}

void Atualizador::TentarNovamente() {
    m_aviso.clear();
    registra(QStringLiteral(" ºO sistema está em operação, nova tentativa de atualização iniciada em: ") +
             QTime::currentTime().toString(QStringLiteral("HH:mm:ss")));
    Atualizar();
}

void Atualizador::Atualizar() {
    if (m_trabalhando) return;
    m_trabalhando = true;
    m_resultado = Resultado::Trabalhando;
    executa();
    if (m_resultado == Resultado::Trabalhando) m_resultado = Resultado::Erro;
    if (m_cancelar) Fecha();
    m_trabalhando = false;
}

void Atualizador::executa() {
    const QDir pasta(m_pasta);
    // 1.
    m_figura = TelaAtualizacao::Figura::Ok;
    m_finalizar = false;
    m_tentar = false;
    m_progresso = 0;
    m_scripts.clear();
    estado();
    m_tela.espera(m_cfg.pausaInicial);
    m_aviso = kAvisoDemora;
    estado();
    adiciona(QStringLiteral("Iniciando atualização, Por favor aguarde..."));
    adiciona(QString());
    m_tela.espera(m_cfg.pausa);
    if (cancelado()) return;

    // 2.
    const QStringList necessarios{kLinkLocal, kLinkRetaguarda, m_cfg.extrator};
    for (int i = 0; i < necessarios.size(); ++i) {
        const QString caminho = pasta.filePath(necessarios[i]);
        if (!QFile::exists(caminho)) {
            falha(QStringLiteral("Erro: ") + necessarios[i] +
                      QStringLiteral(" não encontrado!, Favor entrar em contato com o Suporte Técnico."),
                  QStringLiteral(" ºO arquivo ") + caminho + QStringLiteral(" não pode ser encontrado!"));
            return;
        }
        if (i > 0) progride(1);
    }
    if (!QFileInfo(m_args.pacote).isFile()) {
        falha(QStringLiteral("Erro: O pacote de atualizações não pode ser encontrado!, Favor entrar em "
                             "contato com o Suporte Técnico."),
              QStringLiteral(" ºO arquivo ") + m_args.pacote + QStringLiteral(" não pode ser encontrado!"));
        return;
    }
    progride(1);

    // 3.
    adiciona(QStringLiteral("Verificando compatibilidade da versão..."));
    const auto cur = FormatVersao(m_args.versao);
    const auto de = FormatVersao(m_de), para = FormatVersao(m_para);
    if (!cur || !de || !para) {
        falha(kErroIntegridade, QStringLiteral(" ºNome de pacote ou versão inválidos: ") +
                                    QFileInfo(m_args.pacote).fileName() + QStringLiteral(" / ") +
                                    m_args.versao);
        return;
    }
    if (*de > *cur) {
        falhaVersao(
            QStringLiteral(" ºO pacote de atualizações não possui suporte para a versão atual do sistema!"));
        return;
    }
    if (*para < *cur) {
        falhaVersao(QStringLiteral(" ºA versão local é superior à versão do pacote de atualizações!"));
        return;
    }
    if (*para == *cur) {
        m_figura = TelaAtualizacao::Figura::Ok;
        m_aviso.clear();
        adiciona(QStringLiteral("O Sistema já está atualizado!"), Cor::Sucesso);
        m_progresso = 100;
        m_finalizar = true;
        m_resultado = Resultado::JaAtualizado;
        estado();
        return;
    }
    acrescentaOk();
    progride(1);

    // 4.
    const QString executavel = pasta.filePath(m_cfg.executavel);
    if (!QFileInfo(executavel).isFile()) {
        falha(kErroSistema,
              QStringLiteral(" ºO arquivo ") + executavel + QStringLiteral(" não pode ser encontrado!"));
        return;
    }
    progride(2);
    adiciona(QStringLiteral("Verificando se o sistema está em operação..."));

    // 5. The checkout holds its lock file while it runs.
    if (os::LockFile::heldByOther(pasta.filePath(m_cfg.executavel + QStringLiteral(".lock")))) {
        m_figura = TelaAtualizacao::Figura::Espera;
        estado();
        if (!m_tela.pergunta(
                QStringLiteral("ATENÇÃO: Foi detectado que o sistema está em operação, deseja que o "
                               "atualizador aguarde a finalização do software ?"),
                true)) {
            adiciona(QStringLiteral("Erro: O sistema está em operação!, Feche o sistema e tente novamente."),
                     Cor::Erro);
            m_figura = TelaAtualizacao::Figura::Erro;
            m_finalizar = true;
            m_resultado = Resultado::EmOperacao;
            estado();
            return;
        }
        removeUltimas(4);
        m_progresso = 0;
        m_aviso = QStringLiteral("Aguardando finalização do sistema...");
        m_tentar = true;
        m_finalizar = true;
        m_resultado = Resultado::Aguardando;
        estado();
        return;
    }

    // 6. Nothing of the package is used before its signature checks out.
    acrescentaOk();
    progride(2);
    QString motivo;
    if (!VerificaArquivo(m_args.pacote, ArquivoAssinatura(m_args.pacote), m_cfg.chavePublica, &motivo)) {
        falha(kErroIntegridade,
              QStringLiteral(" ºErro de integridade!") + kQuebra + m_args.pacote + kQuebra + motivo);
        return;
    }
    adiciona(QStringLiteral("Extraindo pacote de atualizações..."));
    const QString temp = pasta.filePath(QStringLiteral("Temp"));
    QDir(temp).removeRecursively();
    const int saida = os::runProgram(
        pasta.filePath(m_cfg.extrator),
        {QStringLiteral("-dir=relative"), QStringLiteral("-over=all"), QStringLiteral("-path=specify"),
         QStringLiteral("-silent"), QStringLiteral("-nozipextension"), QStringLiteral("-pass=") + m_cfg.token,
         QStringLiteral("-extr"), m_args.pacote, temp},
        true);
    if (saida != 0) {
        // A refused or broken archive leaves nothing to trust.
        QDir(temp).removeRecursively();
        falha(kErroIntegridade, QStringLiteral("ºArquivos do pacote: ") + m_args.pacote +
                                    QStringLiteral(" extraidos em: ") + temp + kQuebra +
                                    QStringLiteral(" ºErro de integridade!") + kQuebra +
                                    QStringLiteral("O extrator terminou com o código %1.").arg(saida));
        return;
    }
    acrescentaOk();
    if (cancelado()) return;

    // 7.
    adiciona(QStringLiteral("Verificando a integridade da versão extraída..."));
    const QString pastaDe = QDir(temp).filePath(QLatin1Char('V') + m_de);
    const QString pastaPara = QDir(temp).filePath(QLatin1Char('V') + m_para);
    const QString entradaExtraido =
        QStringLiteral("ºArquivos do pacote: ") + m_args.pacote + QStringLiteral(" extraidos em: ") + temp;
    if (!QFileInfo(pastaDe).isDir() || !QFileInfo(pastaPara).isDir()) {
        registra(entradaExtraido);
        falha(kErroIntegridade, QStringLiteral(" ºErro de integridade!") + kQuebra + pastaDe +
                                    QStringLiteral(" ou ") + pastaPara + QStringLiteral(" não existe."));
        return;
    }

    // 8.
    progride(10);
    const QStringList versoes = OrdenaPastasVersao(QDir(temp).entryList(QDir::Dirs | QDir::NoDotAndDotDot));
    qsizetype primeira = -1;
    for (qsizetype i = 0; i < versoes.size(); ++i) {
        if (*FormatVersao(versoes[i].mid(1)) > *cur) {
            primeira = i;
            break;
        }
    }
    if (primeira < 0) {
        registra(entradaExtraido);
        falha(kErroIntegridade, QStringLiteral(" ºErro de integridade!") + kQuebra +
                                    QStringLiteral("Não encontrado path maior que ") + QString::number(*cur));
        return;
    }
    const QStringList aplicar = versoes.mid(primeira);

    // 9.
    int total = 0;
    for (const QString& v : aplicar)
        total += int(scriptsDe(QDir(temp).filePath(v)).size());
    const double passoScript = total > 0 ? 60.0 / total : 0.0;
    acrescentaOk();

    // 10.
    try {
        m_local = std::make_unique<db::Connection>(pasta.filePath(kLinkLocal));
        m_retaguarda = std::make_unique<db::Connection>(pasta.filePath(kLinkRetaguarda));
        m_local->open();
        m_retaguarda->open();
    } catch (const db::Error& e) {
        Fecha();
        falha(
            QStringLiteral("Erro: Não foi possível conectar à base de dados!, Favor entrar em contato com o "
                           "Suporte Técnico."),
            QStringLiteral(" ºErro de conexão: ") + e.message());
        return;
    }

    // 11.
    QString pre, pos;
    leComandos(*m_local, pre, pos);
    leComandos(*m_retaguarda, pre, pos);
    if (!pre.isEmpty() || !pos.isEmpty()) {
        m_log += kQuebra + kQuebra + QStringLiteral("Comandos");
        if (!pre.isEmpty()) m_log += kQuebra + QStringLiteral("  Commando Pré Execução: ") + pre;
        if (!pos.isEmpty()) m_log += kQuebra + QStringLiteral("  Commando Pós Execução: ") + pos;
    }

    // 12.
    if (!pre.isEmpty() && QFileInfo(pre).isFile()) {
        adiciona(QStringLiteral("Executando comandos pré execução..."));
        os::runProgram(pre, {}, true);
        acrescentaOk();
    }

    // 13.
    adiciona(QStringLiteral("Catalogando scripts na base de dados..."));
    try {
        m_trLocal = std::make_unique<db::Transaction>(*m_local);
        m_trRetaguarda = std::make_unique<db::Transaction>(*m_retaguarda);
    } catch (const db::Error& e) {
        Fecha();
        falha(QStringLiteral(
                  "Erro: Não foi possível catalogar os scripts!, Por favor entre em contato com o Suporte "
                  "Técnico."),
              QStringLiteral(" ºSystem Error: ") + e.message());
        return;
    }
    adiciona(QStringLiteral("Carregando script..."));
    const db::DataLink& link = m_local->link();
    QString nomeBase = link.value(QStringLiteral("Initial Catalog"));
    if (nomeBase.isEmpty()) nomeBase = link.value(QStringLiteral("Data Source"));
    m_log.replace(kMarcador, nomeBase);

    // 14.
    double progressoExato = m_progresso;
    for (const QString& v : aplicar) {
        const QString pastaVersao = QDir(temp).filePath(v);
        for (const QString& arquivo : scriptsDe(pastaVersao)) {
            substituiUltima(QStringLiteral("Carregando script - ") + arquivo.left(59));
            const QString caminho = QDir(pastaVersao).filePath(arquivo);
            QFile f(caminho);
            if (!f.open(QIODevice::ReadOnly)) {
                reverteTransacoes();
                falha(QStringLiteral(
                          "Erro: Não foi possível catalogar os scripts!, Por favor entre em contato com o "
                          "Suporte Técnico."),
                      QStringLiteral(" ºErro ao catalogar o script: ") + caminho);
                return;
            }
            const QString texto = QString::fromUtf8(f.readAll());
            const bool ret = ScriptRetaguarda(arquivo);
            if (!executaLotes(ret ? *m_retaguarda : *m_local, ret ? m_trRetaguarda : m_trLocal, caminho,
                              texto))
                return;
            progressoExato += passoScript;
            defineProgresso(int(progressoExato + 0.5));
            m_scripts += kQuebra + QLatin1Char(' ') + v + QLatin1Char('/') + arquivo;
            m_tela.espera(0);
            if (cancelado()) return;
        }
    }

    // 15.
    removeUltimas(1);
    acrescentaOk();

    // 16.
    if (!substituiExecutavel()) return;

    // 17. Both databases commit, or the old program comes back.
    try {
        m_trRetaguarda->commit();
    } catch (const db::Error& e) {
        reverteTransacoes();
        registra(QStringLiteral(" ºErro ao confirmar a base de retaguarda: ") + e.message());
        QFile::remove(executavel);
        QFile::rename(arquivoBackup(), executavel);
        falha(kErroAtualizar, QString(), false);
        adiciona(kBaseRetornada, Cor::Erro);
        GeraLog();
        return;
    }
    try {
        m_trLocal->commit();
    } catch (const db::Error& e) {
        reverteTransacoes();
        // The back office already holds the new scripts: say so plainly.
        registra(QStringLiteral(" ºErro ao confirmar a base local: ") + e.message() + kQuebra +
                 QStringLiteral("ATENÇÃO: a base de retaguarda já foi atualizada."));
        QFile::remove(executavel);
        QFile::rename(arquivoBackup(), executavel);
        falha(kErroAtualizar, QString());
        return;
    }
    acrescentaOk();
    progride(4);
    Fecha();
    if (!pos.isEmpty() && QFileInfo(pos).isFile()) {
        adiciona(QStringLiteral("Executando comandos pós execução..."));
        os::runProgram(pos, {}, true);
        acrescentaOk();
    }

    // 18.
    m_log += kQuebra + kQuebra + QStringLiteral("Sistema Atualizado ") + kQuebra + QLatin1Char(' ') +
             m_cfg.executavel;
    m_log += kQuebra + kQuebra + QStringLiteral("Backup Criado ") + kQuebra + QLatin1Char(' ') +
             QFileInfo(arquivoBackup()).fileName();
    m_log += kQuebra + kQuebra + QStringLiteral("Scripts Executados ") + m_scripts;
    m_log += kQuebra + QStringLiteral("Sistema Atualizado Com Sucesso!");
    m_log += kQuebra + QStringLiteral("Versão Atual: ") + pontos(m_para);
    m_log += kQuebra + QStringLiteral("Data e Hora Final: ") + agora() + kQuebra;

    // 19.
    gravaVersao();

    // 20.
    QDir(temp).removeRecursively();
    m_resultado = Resultado::Sucesso;
    GeraLog();
    defineProgresso(100);
    adiciona(QLatin1Char('\n') + QStringLiteral("Sistema atualizado com sucesso!"), Cor::Sucesso);
    adiciona(QString(), Cor::Sucesso);
    adiciona(QStringLiteral("A Tarvello agradece a preferência!"), Cor::Sucesso);
    m_aviso = QStringLiteral("Sistema atualizado com sucesso!");
    estado();
}

bool Atualizador::executaLotes(db::Connection& conexao, std::unique_ptr<db::Transaction>& transacao,
                               const QString& script, const QString& texto) {
    for (const QString& lote : SeparaLotes(texto)) {
        try {
            conexao.execScript(lote);
        } catch (const db::Error& e) {
            transacao.reset(); // this database goes back at once; the other when the window closes
            registra(QStringLiteral(" ºErro ao catalogar o script: ") + script);
            m_log += kQuebra + kQuebra + QStringLiteral(" ºSystem Error: db::Error, ") + e.message();
            m_log += kQuebra + kQuebra + QStringLiteral(" ºSql Error: ") + e.message();
            m_log += kQuebra + kQuebra + QStringLiteral(" ºErro no trecho: ") + kQuebra + lote;
            m_figura = TelaAtualizacao::Figura::Erro;
            m_resultado = Resultado::Erro;
            adiciona(QStringLiteral(
                         "Erro: Não foi possível catalogar os scripts!, Por favor entre em contato com o "
                         "Suporte Técnico."),
                     Cor::Erro);
            adiciona(kBaseRetornada, Cor::Erro);
            GeraLog();
            return false;
        }
    }
    return true;
}

void Atualizador::leComandos(db::Connection& conexao, QString& pre, QString& pos) {
    try {
        const QString existe =
            conexao.provider() == db::Provider::SQLite
                ? QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('TPARAMETROS') "
                                 "WHERE upper(name) = 'UPD_PRE_EXEC'")
                : QStringLiteral(
                      "SELECT COUNT(*) FROM information_schema.columns "
                      "WHERE lower(table_name) = 'tparametros' AND lower(column_name) = 'upd_pre_exec'");
        if (conexao.scalar(existe).toInt() == 0) return;
        QSqlQuery q(conexao.database());
        if (!q.exec(QStringLiteral("SELECT UPD_PRE_EXEC, UPD_POS_EXEC FROM TPARAMETROS")) || !q.next())
            return;
        const QString p = q.value(0).toString().trimmed(), s = q.value(1).toString().trimmed();
        if (!p.isEmpty()) pre = p;
        if (!s.isEmpty()) pos = s;
    } catch (const db::Error&) {
        // Without the settings table there are no commands.
    }
}

bool Atualizador::substituiExecutavel() {
    const QDir pasta(m_pasta);
    const QString executavel = pasta.filePath(m_cfg.executavel);
    const QString backup = arquivoBackup();
    auto erroAntes = [&](const QString& status, const QString& entrada) {
        reverteTransacoes();
        registra(entrada);
        falha(status, QString(), false);
        adiciona(kBaseRetornada, Cor::Erro);
        GeraLog();
        return false;
    };
    if (!QFileInfo(executavel).isFile())
        return erroAntes(kErroSistema, QStringLiteral(" ºO arquivo ") + executavel +
                                           QStringLiteral(" não pode ser encontrado!"));
    progride(4);
    adiciona(QStringLiteral("Criando backup do sistema..."));
    if (QFile::exists(backup) && !QFile::remove(backup))
        return erroAntes(kErroAtualizar, QStringLiteral(" ºO arquivo ") + QFileInfo(backup).fileName() +
                                             QStringLiteral(" não pode ser excluído!"));
    if (!QFile::rename(executavel, backup))
        return erroAntes(kErroAtualizar, QStringLiteral(" ºO arquivo ") + executavel +
                                             QStringLiteral(" não pode ser renomeado!"));
    acrescentaOk();
    progride(4);
    adiciona(QStringLiteral("Atualizando o sistema..."));
    const QString novo = QDir(pasta.filePath(QStringLiteral("Temp"))).filePath(m_cfg.executavel);
    if (!QFileInfo(novo).isFile() || !QFile::rename(novo, executavel)) {
        reverteTransacoes();
        registra(QStringLiteral(" ºO arquivo ") + novo +
                 QStringLiteral(" não pode ser transferido para a path do sistema!"));
        falha(kErroAtualizar, QString(), false);
        adiciona(kBaseRetornada, Cor::Erro);
        if (QFile::rename(backup, executavel)) {
            registra(QStringLiteral(" ºSistema restaurado!"));
            adiciona(QStringLiteral("Sistema restaurado com sucesso."));
        } else {
            registra(QStringLiteral(" ºATENÇÃO: O arquivo ") + backup +
                     QStringLiteral(" não pode ser retornado para ") + executavel + kQuebra +
                     QStringLiteral("SISTEMA FORA DE OPERAÇÃO NO CLIENTE!"));
            adiciona(QStringLiteral(
                         "ERRO FATAL: O sistema não pode ser restaurado!, Favor entrar em contato com o "
                         "Suporte Técnico."),
                     Cor::Erro);
        }
        GeraLog();
        return false;
    }
    return true;
}

void Atualizador::gravaVersao() {
    try {
        db::Connection conexao(QDir(m_pasta).filePath(kLinkRetaguarda));
        conexao.open();
        conexao.exec(QStringLiteral("UPDATE PV_CAIXAS SET VERSAO_PDV = ? WHERE NR_SERIE_EQP = ?"),
                     {m_para, m_args.serieSat});
    } catch (const db::Error&) {
        m_log += kQuebra +
                 QStringLiteral("Houve uma falha ao atualizar: BD_QRTM.PV_CAIXAS.VERSAO_PDV onde numero de "
                                "série: ") +
                 m_args.serieSat;
    }
}

void Atualizador::GeraLog() {
    // 1.
    m_log.replace(kMarcador, QString());
    adiciona(QLatin1Char('\n') + QStringLiteral("Enviando informações para a Tarvello..."));
    // 2.
    Mensagem msg;
    msg.assunto = QStringLiteral("Log de Atualizações | KestroPDV S@T | ") + m_args.fantasia +
                  QStringLiteral(" | Versão: ") + pontos(m_para);
    msg.corpo = m_log;
    if (m_figura == TelaAtualizacao::Figura::Erro) {
        defineProgresso(0);
        msg.prioridadeAlta = true;
    }
    // 3.
    bool enviado = false;
    for (int i = 1; i <= 3 && !enviado; ++i) {
        adiciona(QStringLiteral(" Tentativa %1 de 3...").arg(i));
        m_tela.espera(m_cfg.pausaSmtp);
        const ResultadoEnvio r = EnviaEmail(m_cfg.email, msg);
        removeUltimas(1);
        if (r.enviado) {
            acrescentaOk();
            enviado = true;
        } else if (r.erroConexao) {
            m_log += kQuebra + QStringLiteral(" ° Erro de conexão ao servidor smtp: ") + r.erro;
        } else {
            m_log += kQuebra + QStringLiteral(" °Erro ao enviar email: Tentativa %1 ").arg(i) + r.erro;
        }
        msg.corpo = m_log;
    }
    // 4.
    if (!enviado) {
        QSaveFile f(arquivoFallback());
        const QByteArray texto = FormataMensagem(m_cfg.email, msg);
        if (f.open(QIODevice::WriteOnly) && f.write(texto) == texto.size()) f.commit();
        removeUltimas(1);
        adiciona(QStringLiteral(
                     "Erro: Não foi possível enviar as informações para a Tarvello, arquivo de log gerado."),
                 Cor::Erro);
    }
    // 5.
    m_aviso.clear();
    m_finalizar = true;
    estado();
}

} // namespace kpdv::installer
