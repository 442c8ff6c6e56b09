#include "platform/sat/device/SatDevice.h"

#include "platform/sat/device/SatLibrary.h"

#include <QDateTime>
#include <QEventLoop>
#include <QFile>
#include <QPromise>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <mutex>
#include <system_error>
#include <thread>

namespace kpdv::sat {

namespace {

const QString kMascara = QStringLiteral("********");

bool fiscal(FuncaoSAT f) {
    return f == FuncaoSAT::EnviarDadosVenda || f == FuncaoSAT::CancelarUltimaVenda;
}

bool usaCodigo(FuncaoSAT f) {
    return f != FuncaoSAT::ConsultarSAT;
}

// The buffers one call hands to the library; owned by the call's thread.
struct Argumentos {
    FuncaoSAT funcao = FuncaoSAT::ConsultarSAT;
    int sessao = 0;
    int inteiro = 0;
    int cUF = 0;
    QByteArray codigo;
    QByteArray texto1;
    QByteArray texto2;
};

void apaga(QByteArray& b) {
    volatile char* p = b.data();
    for (qsizetype i = 0; i < b.size(); ++i)
        p[i] = 0;
    b.clear();
}

const char* invoca(const FuncoesSAT& f, Argumentos& a) {
    char* cod = a.codigo.data();
    char* t1 = a.texto1.data();
    char* t2 = a.texto2.data();
    switch (a.funcao) {
    case FuncaoSAT::AtivarSAT:
        return f.AtivarSAT(a.sessao, a.inteiro, cod, t1, a.cUF);
    case FuncaoSAT::ComunicarCertificadoICPBRASIL:
        return f.ComunicarCertificadoICPBRASIL(a.sessao, cod, t1);
    case FuncaoSAT::EnviarDadosVenda:
        return f.EnviarDadosVenda(a.sessao, cod, t1);
    case FuncaoSAT::CancelarUltimaVenda:
        return f.CancelarUltimaVenda(a.sessao, cod, t1, t2);
    case FuncaoSAT::ConsultarSAT:
        return f.ConsultarSAT(a.sessao);
    case FuncaoSAT::TesteFimAFim:
        return f.TesteFimAFim(a.sessao, cod, t1);
    case FuncaoSAT::ConsultarStatusOperacional:
        return f.ConsultarStatusOperacional(a.sessao, cod);
    case FuncaoSAT::ConsultarNumeroSessao:
        return f.ConsultarNumeroSessao(a.sessao, cod, a.inteiro);
    case FuncaoSAT::ConfigurarInterfaceDeRede:
        return f.ConfigurarInterfaceDeRede(a.sessao, cod, t1);
    case FuncaoSAT::AssociarAssinatura:
        return f.AssociarAssinatura(a.sessao, cod, t1, t2);
    case FuncaoSAT::AtualizarSoftwareSAT:
        return f.AtualizarSoftwareSAT(a.sessao, cod);
    case FuncaoSAT::ExtrairLogs:
        return f.ExtrairLogs(a.sessao, cod);
    case FuncaoSAT::BloquearSAT:
        return f.BloquearSAT(a.sessao, cod);
    case FuncaoSAT::DesbloquearSAT:
        return f.DesbloquearSAT(a.sessao, cod);
    case FuncaoSAT::TrocarCodigoDeAtivacao:
        return f.TrocarCodigoDeAtivacao(a.sessao, cod, a.inteiro, t1, t2);
    }
    return nullptr;
}

// The network configuration carries the Wi-Fi key and the PPPoE and proxy passwords.
QString mascaraRede(const QString& xml) {
    static const QRegularExpression re(QStringLiteral("<(codigo|senha|proxy_senha)>[^<]*</\\1>"));
    QString r = xml;
    r.replace(re, QStringLiteral("<\\1>") + kMascara + QStringLiteral("</\\1>"));
    return r;
}

QString descreve(const ComandoSAT& c) {
    switch (c.funcao) {
    case FuncaoSAT::AtivarSAT:
        return QStringLiteral("subComando=%1 CNPJ=%2 cUF=%3").arg(c.inteiro).arg(c.texto1).arg(c.cUF);
    case FuncaoSAT::ComunicarCertificadoICPBRASIL:
        return QStringLiteral("certificado=") + c.texto1;
    case FuncaoSAT::EnviarDadosVenda:
    case FuncaoSAT::TesteFimAFim:
        return QStringLiteral("dadosVenda=") + c.texto1;
    case FuncaoSAT::CancelarUltimaVenda:
        return QStringLiteral("chave=%1 dadosCancelamento=%2").arg(c.texto1, c.texto2);
    case FuncaoSAT::ConsultarNumeroSessao:
        return QStringLiteral("cNumeroDeSessao=%1").arg(c.inteiro);
    case FuncaoSAT::ConfigurarInterfaceDeRede:
        return QStringLiteral("dadosConfiguracao=") + mascaraRede(c.texto1);
    case FuncaoSAT::AssociarAssinatura:
        return QStringLiteral("CNPJvalue=%1 assinaturaCNPJs=%2").arg(c.texto1, c.texto2);
    case FuncaoSAT::TrocarCodigoDeAtivacao:
        return QStringLiteral("opcao=%1").arg(c.inteiro);
    default:
        return QString();
    }
}

// ConsultarNumeroSessao answers with the queried command's own answer; its
// return code tells which command that was.
FuncaoSAT leiauteDaConsulta(const QString& texto) {
    const QString codigo = texto.section(QLatin1Char('|'), 1, 1);
    bool ok = false;
    const int grupo = codigo.toInt(&ok) / 1000;
    if (ok) {
        for (int i = 0; i < kQuantidadeFuncoesSAT; ++i) {
            const auto f = static_cast<FuncaoSAT>(i);
            if (grupoCodigos(f) == grupo) return f;
        }
    }
    return FuncaoSAT::ConsultarNumeroSessao;
}

} // namespace

// ---------------------------------------------------------------- ComandoSAT

ComandoSAT ComandoSAT::ativarSAT(int subComando, const QString& cnpj, int cUF) {
    ComandoSAT c{FuncaoSAT::AtivarSAT, subComando, cUF, cnpj, {}, {}};
    return c;
}
ComandoSAT ComandoSAT::comunicarCertificadoICPBRASIL(const QString& certificado) {
    return {FuncaoSAT::ComunicarCertificadoICPBRASIL, 0, 0, certificado, {}, {}};
}
ComandoSAT ComandoSAT::enviarDadosVenda(const QString& dadosVenda) {
    return {FuncaoSAT::EnviarDadosVenda, 0, 0, dadosVenda, {}, {}};
}
ComandoSAT ComandoSAT::cancelarUltimaVenda(const QString& chave, const QString& dadosCancelamento) {
    return {FuncaoSAT::CancelarUltimaVenda, 0, 0, chave, dadosCancelamento, {}};
}
ComandoSAT ComandoSAT::consultarSAT() {
    return {FuncaoSAT::ConsultarSAT, 0, 0, {}, {}, {}};
}
ComandoSAT ComandoSAT::testeFimAFim(const QString& dadosVenda) {
    return {FuncaoSAT::TesteFimAFim, 0, 0, dadosVenda, {}, {}};
}
ComandoSAT ComandoSAT::consultarStatusOperacional() {
    return {FuncaoSAT::ConsultarStatusOperacional, 0, 0, {}, {}, {}};
}
ComandoSAT ComandoSAT::consultarNumeroSessao(int cNumeroDeSessao) {
    return {FuncaoSAT::ConsultarNumeroSessao, cNumeroDeSessao, 0, {}, {}, {}};
}
ComandoSAT ComandoSAT::configurarInterfaceDeRede(const QString& dadosConfiguracao) {
    return {FuncaoSAT::ConfigurarInterfaceDeRede, 0, 0, dadosConfiguracao, {}, {}};
}
ComandoSAT ComandoSAT::associarAssinatura(const QString& cnpjValue, const QString& assinaturaCNPJs) {
    return {FuncaoSAT::AssociarAssinatura, 0, 0, cnpjValue, assinaturaCNPJs, {}};
}
ComandoSAT ComandoSAT::atualizarSoftwareSAT() {
    return {FuncaoSAT::AtualizarSoftwareSAT, 0, 0, {}, {}, {}};
}
ComandoSAT ComandoSAT::extrairLogs() {
    return {FuncaoSAT::ExtrairLogs, 0, 0, {}, {}, {}};
}
ComandoSAT ComandoSAT::bloquearSAT() {
    return {FuncaoSAT::BloquearSAT, 0, 0, {}, {}, {}};
}
ComandoSAT ComandoSAT::desbloquearSAT() {
    return {FuncaoSAT::DesbloquearSAT, 0, 0, {}, {}, {}};
}
ComandoSAT ComandoSAT::trocarCodigoDeAtivacao(const QString& codigoAtual, int opcao,
                                              const QString& novoCodigo, const QString& confNovoCodigo) {
    return {FuncaoSAT::TrocarCodigoDeAtivacao, opcao, 0, novoCodigo, confNovoCodigo, codigoAtual};
}

// ----------------------------------------------------------------- SatDevice

struct SatDevice::Canal {
    std::mutex mutex;
    SatDevice* dono = nullptr; // cleared when the device goes away
};

struct SatDevice::Chamada {
    quint64 id = 0;
    FuncaoSAT funcao = FuncaoSAT::ConsultarSAT;
    int sessao = 0;
    int consultada = 0; // ConsultarNumeroSessao: the queried number
    bool expirou = false;
    QStringList segredos; // masked in the log while the call lasts
    std::shared_ptr<QPromise<RespostaSAT>> promessa;
};

SatDevice::SatDevice(QObject* parent) : QObject(parent), m_canal(std::make_shared<Canal>()) {
    m_canal->dono = this;
}

SatDevice::~SatDevice() {
    {
        std::lock_guard<std::mutex> trava(m_canal->mutex);
        m_canal->dono = nullptr;
    }
    if (m_chamada && m_chamada->promessa && !m_chamada->expirou) {
        m_chamada->promessa->addResult(RespostaSAT::falhou(m_chamada->funcao, FalhaSAT::NaoInicializado,
                                                           QStringLiteral("SAT encerrado")));
        m_chamada->promessa->finish();
    }
}

bool SatDevice::configura(const ConfiguracaoSAT& config) {
    if (inicializado() && config.modelo != m_config.modelo) {
        m_erro = QStringLiteral("O modelo do SAT não pode ser alterado com o SAT inicializado");
        log(m_erro);
        return false;
    }
    const auto pagina = PaginaCodigo::deConfiguracao(config.utf8, config.paginaDeCodigo);
    if (!pagina) {
        m_erro = QStringLiteral("Página de código não suportada: %1").arg(config.paginaDeCodigo);
        log(m_erro);
        return false;
    }
    m_config = config;
    m_pagina = *pagina;
    return true;
}

bool SatDevice::inicializa() {
    if (inicializado()) return true;
    auto falha = [this](const QString& erro) {
        m_erro = erro;
        log(QStringLiteral("Erro ao inicializar o SAT: ") + erro);
        return false;
    };
    if (m_config.pastaEstado.trimmed().isEmpty())
        return falha(QStringLiteral("pasta de estado do SAT não definida"));
    auto sessoes = std::make_unique<SessoesSAT>(m_config.pastaEstado);
    QString erro;
    if (!sessoes->carrega(&erro)) return falha(erro);
    auto biblioteca = std::make_shared<SatLibrary>();
    if (!biblioteca->carrega(m_config.pathDll, m_config.modelo)) return falha(biblioteca->errorString());
    m_biblioteca = std::move(biblioteca);
    m_sessoes = std::move(sessoes);
    m_erro.clear();
    log(QStringLiteral("SAT inicializado - biblioteca %1").arg(m_biblioteca->caminho()));
    if (const auto p = m_sessoes->pendente()) {
        log(QStringLiteral("Sessão %1 (%2) de %3 sem resposta: consulte-a com ConsultarNumeroSessao")
                .arg(p->numero)
                .arg(nomeFuncao(p->funcao), p->inicio.toString(QStringLiteral("dd/MM/yyyy hh:mm:ss"))));
    }
    return true;
}

void SatDevice::desinicializa() {
    if (!inicializado()) return;
    // A thread still inside the library holds its own reference: the library
    // is closed when that call returns, never under it.
    m_biblioteca.reset();
    log(QStringLiteral("SAT desinicializado"));
}

std::optional<SessaoPendente> SatDevice::sessaoPendente() const {
    if (m_sessoes) return m_sessoes->pendente();
    if (m_config.pastaEstado.trimmed().isEmpty()) return std::nullopt;
    SessoesSAT s(m_config.pastaEstado);
    if (!s.carrega(nullptr)) return std::nullopt;
    return s.pendente();
}

bool SatDevice::descartaPendente() {
    std::unique_ptr<SessoesSAT> local;
    SessoesSAT* s = m_sessoes.get();
    if (!s) {
        local = std::make_unique<SessoesSAT>(m_config.pastaEstado);
        if (!local->carrega(&m_erro)) return false;
        s = local.get();
    }
    const auto p = s->pendente();
    if (!p) return true;
    if (!s->descartaPendente(&m_erro)) {
        log(m_erro);
        return false;
    }
    log(QStringLiteral("Sessão pendente %1 (%2) descartada").arg(p->numero).arg(nomeFuncao(p->funcao)));
    return true;
}

RespostaSAT SatDevice::recuperaPendente() {
    const auto p = sessaoPendente();
    if (!p) {
        return concluiSemChamada(RespostaSAT::falhou(FuncaoSAT::ConsultarNumeroSessao,
                                                     FalhaSAT::ArgumentoInvalido,
                                                     QStringLiteral("Não há sessão pendente")));
    }
    return executa(ComandoSAT::consultarNumeroSessao(p->numero));
}

QString SatDevice::mascara(QString texto) const {
    if (m_chamada) {
        for (const QString& s : m_chamada->segredos) {
            if (!s.isEmpty()) texto.replace(s, kMascara);
        }
    }
    return texto;
}

void SatDevice::log(const QString& linha) {
    const QString texto = mascara(linha);
    if (m_saidaLog) m_saidaLog(texto);
    if (!m_config.arquivoLog.isEmpty()) {
        QFile f(m_config.arquivoLog);
        if (f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            f.write(
                QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss:zzz - ")).toUtf8() +
                texto.toUtf8() + '\n');
        }
    }
}

void SatDevice::finaliza(const RespostaSAT& r) {
    m_ultima = r;
    emit chamadaConcluida();
}

RespostaSAT SatDevice::concluiSemChamada(const RespostaSAT& r) {
    log(QStringLiteral("%1 - recusado: %2").arg(nomeFuncao(r.funcao()), r.erro()));
    finaliza(r);
    return r;
}

QFuture<RespostaSAT> SatDevice::executaAsync(const ComandoSAT& comando) {
    auto promessa = std::make_shared<QPromise<RespostaSAT>>();
    promessa->start();
    QFuture<RespostaSAT> futuro = promessa->future();
    auto recusa = [&](FalhaSAT falha, const QString& erro) {
        const RespostaSAT r = concluiSemChamada(RespostaSAT::falhou(comando.funcao, falha, erro));
        promessa->addResult(r);
        promessa->finish();
        return futuro;
    };

    // Answers are delivered through this object's event queue: waiting on them
    // from another thread would never end.
    if (QThread::currentThread() != thread())
        return recusa(FalhaSAT::ArgumentoInvalido,
                      QStringLiteral("chamada ao SAT fora da thread do componente"));
    if (!inicializado()) return recusa(FalhaSAT::NaoInicializado, QStringLiteral("SAT não inicializado"));
    if (m_emCurso)
        return recusa(FalhaSAT::Ocupado,
                      QStringLiteral("SAT ocupado: a chamada anterior ainda não retornou"));
    if (comando.funcao == FuncaoSAT::ConsultarNumeroSessao && comando.inteiro < 1)
        return recusa(FalhaSAT::ArgumentoInvalido, QStringLiteral("Numero de sessão informado é inválido"));
    const auto pendente = m_sessoes->pendente();
    if (fiscal(comando.funcao) && pendente && fiscal(pendente->funcao)) {
        return recusa(
            FalhaSAT::SessaoPendente,
            QStringLiteral("a sessão %1 (%2) não teve resposta; consulte-a antes de enviar outro documento")
                .arg(pendente->numero)
                .arg(nomeFuncao(pendente->funcao)));
    }

    QString codigo;
    if (usaCodigo(comando.funcao)) {
        if (comando.funcao == FuncaoSAT::TrocarCodigoDeAtivacao)
            codigo = comando.codigoInformado;
        else if (m_provedorCodigo)
            codigo = m_provedorCodigo();
        if (codigo.isEmpty())
            return recusa(FalhaSAT::ArgumentoInvalido, QStringLiteral("Código de ativação não informado"));
    }

    auto chamada = std::make_unique<Chamada>();
    chamada->id = m_proximoId++;
    chamada->funcao = comando.funcao;
    chamada->consultada = comando.funcao == FuncaoSAT::ConsultarNumeroSessao ? comando.inteiro : 0;
    chamada->promessa = promessa;
    chamada->segredos << codigo;
    if (comando.funcao == FuncaoSAT::TrocarCodigoDeAtivacao)
        chamada->segredos << comando.texto1 << comando.texto2;

    Argumentos args;
    args.funcao = comando.funcao;
    args.inteiro = comando.inteiro;
    args.cUF = comando.cUF;
    args.codigo = m_pagina.codifica(codigo);
    args.texto1 = m_pagina.codifica(comando.texto1);
    args.texto2 = m_pagina.codifica(comando.texto2);
    if (args.codigo.contains('\0') || args.texto1.contains('\0') || args.texto2.contains('\0')) {
        apaga(args.codigo);
        return recusa(FalhaSAT::ArgumentoInvalido, QStringLiteral("texto com caractere nulo"));
    }

    // The number reaches the disk before the library sees it.
    const bool marcaPendente =
        comando.funcao != FuncaoSAT::ConsultarNumeroSessao && !(pendente && fiscal(pendente->funcao));
    QString erro;
    const auto sessao = m_sessoes->nova(comando.funcao, marcaPendente, &erro);
    if (!sessao) {
        apaga(args.codigo);
        return recusa(FalhaSAT::EstadoLocal, QStringLiteral("número de sessão não registrado: ") + erro);
    }
    args.sessao = *sessao;
    chamada->sessao = *sessao;

    m_chamada = std::move(chamada);
    m_emCurso = true;
    const QString detalhe = descreve(comando);
    log(QStringLiteral("%1 - Sessão %2%3")
            .arg(nomeFuncao(comando.funcao))
            .arg(*sessao)
            .arg(detalhe.isEmpty() ? QString() : QStringLiteral(" - ") + detalhe));

    const quint64 id = m_chamada->id;
    try {
        std::thread([canal = m_canal, biblioteca = m_biblioteca, args = std::move(args), id]() mutable {
            const char* retorno = invoca(biblioteca->funcoes(), args);
            // The answer buffer belongs to the library: copy it before anything else.
            const QByteArray bytes = retorno ? QByteArray(retorno) : QByteArray();
            apaga(args.codigo);
            if (args.funcao == FuncaoSAT::TrocarCodigoDeAtivacao) {
                apaga(args.texto1);
                apaga(args.texto2);
            }
            std::lock_guard<std::mutex> trava(canal->mutex);
            if (SatDevice* dono = canal->dono) {
                QMetaObject::invokeMethod(
                    dono, [dono, id, bytes] { dono->chamadaRetornou(id, bytes); }, Qt::QueuedConnection);
            }
        }).detach();
    } catch (const std::system_error& e) {
        m_emCurso = false;
        m_sessoes->conclui(*sessao, nullptr);
        m_chamada.reset();
        return recusa(FalhaSAT::EstadoLocal, QStringLiteral("não foi possível iniciar a chamada: ") +
                                                 QString::fromLocal8Bit(e.what()));
    }

    QTimer::singleShot(std::max(1, m_config.tempoLimiteMs), this, [this, id] { tempoEsgotado(id); });
    return futuro;
}

void SatDevice::tempoEsgotado(quint64 id) {
    if (!m_chamada || m_chamada->id != id || m_chamada->expirou) return;
    Chamada& c = *m_chamada;
    const RespostaSAT r =
        RespostaSAT::falhou(c.funcao, FalhaSAT::TempoEsgotado,
                            QStringLiteral("%1 - Sessão %2 - sem resposta em %3 ms; a chamada foi abandonada")
                                .arg(nomeFuncao(c.funcao))
                                .arg(c.sessao)
                                .arg(m_config.tempoLimiteMs),
                            c.sessao);
    log(r.erro());
    c.expirou = true;
    c.segredos.clear();
    c.promessa->addResult(r);
    c.promessa->finish();
    finaliza(r);
}

void SatDevice::chamadaRetornou(quint64 id, const QByteArray& bytes) {
    if (!m_chamada || m_chamada->id != id) return;
    m_emCurso = false;
    const QString texto = m_pagina.decodifica(bytes);
    if (m_chamada->expirou) {
        const auto c = std::move(m_chamada);
        log(QStringLiteral("%1 - Sessão %2 - resposta recebida após o tempo limite: %3")
                .arg(nomeFuncao(c->funcao))
                .arg(c->sessao)
                .arg(texto));
        return;
    }
    const Chamada& c = *m_chamada;
    log(QStringLiteral("%1 - Sessão %2 - Resposta: %3").arg(nomeFuncao(c.funcao)).arg(c.sessao).arg(texto));

    const bool consulta = c.funcao == FuncaoSAT::ConsultarNumeroSessao;
    RespostaSAT r = RespostaSAT::parse(consulta ? leiauteDaConsulta(texto) : c.funcao, texto);
    if (r.ok() && r.numeroSessao() != c.sessao && !(consulta && r.numeroSessao() == c.consultada)) {
        r = RespostaSAT::falhou(c.funcao, FalhaSAT::RespostaInvalida,
                                QStringLiteral("%1: resposta da sessão %2, esperada %3")
                                    .arg(nomeFuncao(c.funcao))
                                    .arg(r.numeroSessao())
                                    .arg(c.sessao),
                                c.sessao);
    }

    if (!r.ok()) {
        // An unreadable answer may hide an issued coupon: the session stays pending.
        log(r.erro());
    } else if (!consulta) {
        QString erro;
        if (!m_sessoes->conclui(c.sessao, &erro)) log(erro);
    } else if (const auto p = m_sessoes->pendente(); p && p->numero == c.consultada) {
        QString erro;
        if (r.numeroSessao() == p->numero && r.funcao() == p->funcao) {
            if (!m_sessoes->descartaPendente(&erro))
                log(erro);
            else
                log(QStringLiteral("Sessão %1 recuperada").arg(p->numero));
        } else if (r.codigoRetorno() == 11003) {
            // The device never saw that session: the command may be sent again.
            if (!m_sessoes->descartaPendente(&erro))
                log(erro);
            else
                log(QStringLiteral("Sessão %1 não existe no SAT; pendência encerrada").arg(p->numero));
        }
    }

    const auto promessa = c.promessa;
    m_chamada.reset();
    promessa->addResult(r);
    promessa->finish();
    finaliza(r);
}

RespostaSAT SatDevice::executa(const ComandoSAT& comando) {
    QFuture<RespostaSAT> futuro = executaAsync(comando);
    if (!futuro.isFinished()) {
        QEventLoop laco;
        connect(this, &SatDevice::chamadaConcluida, &laco, &QEventLoop::quit);
        // Other calls finishing also wake the loop: wait for this one.
        while (!futuro.isFinished())
            laco.exec(m_excluiEntrada ? QEventLoop::ExcludeUserInputEvents : QEventLoop::AllEvents);
    }
    return futuro.result();
}

RespostaSAT SatDevice::AtivarSAT(int subComando, const QString& cnpj, int cUF) {
    return executa(ComandoSAT::ativarSAT(subComando, cnpj, cUF));
}
RespostaSAT SatDevice::ComunicarCertificadoICPBRASIL(const QString& certificado) {
    return executa(ComandoSAT::comunicarCertificadoICPBRASIL(certificado));
}
RespostaSAT SatDevice::EnviarDadosVenda(const QString& dadosVenda) {
    return executa(ComandoSAT::enviarDadosVenda(dadosVenda));
}
RespostaSAT SatDevice::CancelarUltimaVenda(const QString& chave, const QString& dadosCancelamento) {
    return executa(ComandoSAT::cancelarUltimaVenda(chave, dadosCancelamento));
}
RespostaSAT SatDevice::ConsultarSAT() {
    return executa(ComandoSAT::consultarSAT());
}
RespostaSAT SatDevice::TesteFimAFim(const QString& dadosVenda) {
    return executa(ComandoSAT::testeFimAFim(dadosVenda));
}
RespostaSAT SatDevice::ConsultarStatusOperacional() {
    return executa(ComandoSAT::consultarStatusOperacional());
}
RespostaSAT SatDevice::ConsultarNumeroSessao(int cNumeroDeSessao) {
    return executa(ComandoSAT::consultarNumeroSessao(cNumeroDeSessao));
}
RespostaSAT SatDevice::ConfigurarInterfaceDeRede(const QString& dadosConfiguracao) {
    return executa(ComandoSAT::configurarInterfaceDeRede(dadosConfiguracao));
}
RespostaSAT SatDevice::AssociarAssinatura(const QString& cnpjValue, const QString& assinaturaCNPJs) {
    return executa(ComandoSAT::associarAssinatura(cnpjValue, assinaturaCNPJs));
}
RespostaSAT SatDevice::AtualizarSoftwareSAT() {
    return executa(ComandoSAT::atualizarSoftwareSAT());
}
RespostaSAT SatDevice::ExtrairLogs() {
    return executa(ComandoSAT::extrairLogs());
}
RespostaSAT SatDevice::BloquearSAT() {
    return executa(ComandoSAT::bloquearSAT());
}
RespostaSAT SatDevice::DesbloquearSAT() {
    return executa(ComandoSAT::desbloquearSAT());
}
RespostaSAT SatDevice::TrocarCodigoDeAtivacao(const QString& codigoAtual, int opcao,
                                              const QString& novoCodigo, const QString& confNovoCodigo) {
    return executa(ComandoSAT::trocarCodigoDeAtivacao(codigoAtual, opcao, novoCodigo, confNovoCodigo));
}

} // namespace kpdv::sat
