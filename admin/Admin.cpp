#include "admin/Admin.h"
#include "admin/Atualizacao.h"
#include "admin/Busca.h"
#include "admin/Caixa.h"
#include "admin/Credenciadora.h"
#include "admin/Exporta.h"
#include "admin/ImportaProdutos.h"
#include "admin/Integra.h"
#include "admin/Nfce.h"
#include "admin/ParametroCaixa.h"
#include "admin/Pix.h"
#include "admin/Sat.h"
#include "admin/Venda.h"

#include "data/DataModRetaguarda.h"
#include "data/Migrations.h"
#include "data/ProcedimentosLocais.h"
#include "data/Senha.h"
#include "data/Validacao.h"
#include "foundation/Biblio.h"
#include "foundation/Biblio_LOG.h"
#include "foundation/ChaveCripto.h"
#include "foundation/Segredo.h"
#include "integration/CRN_Retaguarda.h"
#include "integration/NumeracaoVenda.h"
#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"
#include "platform/os/Os.h"
#include "shell/RegraParametro.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/stat.h>

namespace kpdv::admin {

namespace {

// A refusal to show on standard error with a non-zero exit.
struct Falha : std::runtime_error {
    using std::runtime_error::runtime_error;
    explicit Falha(const QString& m) : std::runtime_error(m.toStdString()) {}
};

const QString kRotina = QStringLiteral("tillfront-admin");

QString arquivoUdl() {
    return os::programPath(QStringLiteral("KestroPdv.udl"));
}

using shell::ColunaSegredo;
using shell::ColunaVerificador;
using shell::EdicaoParametros;
using shell::ErroCampo;
using shell::TabelasParametros;
using shell::ValidaParametrosNFCe;

QString mascara(const QString& v) {
    return QString(v.size(), QLatin1Char('*'));
}

// The text the login delivers: upper case, surrounding blanks removed.
QString comoLogin(const QString& s) {
    return s.trimmed().toUpper();
}

QString validaNome(const QString& bruto) {
    const QString nome = comoLogin(bruto);
    if (const QString p = data::ProblemaNomeUsuario(nome); !p.isEmpty()) throw Falha(p);
    return nome;
}

QString leSenha(QTextStream& entrada) {
    const QString senha = comoLogin(entrada.readLine());
    if (senha.isEmpty())
        throw Falha(QStringLiteral("Senha vazia: informe a senha na primeira linha da entrada padrão."));
    if (const QString p = data::ProblemaSenha(senha); !p.isEmpty()) throw Falha(p);
    return senha;
}

std::unique_ptr<db::Connection> abreBanco(bool criar) {
    auto conn = std::make_unique<db::Connection>(arquivoUdl());
    conn->setCreateIfMissing(criar);
    conn->open();
    conn->setProcedures(data::ProcedimentosLocais());
    return conn;
}

void exigeSemArgumentos(const QStringList& resto) {
    if (!resto.isEmpty()) throw Falha(QStringLiteral("Argumento inesperado: ") + resto.first());
}

bool usuarioExiste(db::Connection& conn, const QString& nome) {
    return conn.scalar(QStringLiteral("SELECT COUNT(*) FROM USUARIOS WHERE USUNOM = ?"), {nome}).toInt() > 0;
}

void adicionaUsuario(db::Connection& conn, const QString& nome, const QString& senha, bool gerente) {
    if (usuarioExiste(conn, nome)) throw Falha(QStringLiteral("Usuário já cadastrado: ") + nome);
    conn.exec(QStringLiteral("INSERT INTO USUARIOS (USUNOM, USUSEN, USUTIP) VALUES (?, ?, ?)"),
              {nome, data::CriaVerificador(senha), gerente ? QStringLiteral("G") : QStringLiteral("C")});
}

// Sealed values of the settings tables, as "TABELA.COLUNA": they open only
// with the key file that sealed them.
QStringList valoresSelados(db::Connection& conn) {
    QStringList achados;
    for (const QString& tabela : TabelasParametros()) {
        db::Dataset info(conn, QStringLiteral("SELECT name FROM pragma_table_info(:t)"));
        info.setParam(QStringLiteral("t"), tabela);
        info.open();
        for (info.first(); !info.eof(); info.next()) {
            // A declared name from the fixed list of secrets: safe in the SQL text.
            const QString coluna = info.asString(QStringLiteral("name"));
            if (!ColunaSegredo(coluna)) continue;
            const QString sql =
                QStringLiteral("SELECT COUNT(*) FROM %1 WHERE substr(%2, 1, ?) = ?").arg(tabela, coluna);
            if (conn.scalar(sql, {Segredo::prefixo().size(), Segredo::prefixo()}).toInt() > 0)
                achados << tabela + QLatin1Char('.') + coluna;
        }
    }
    return achados;
}

// Without its key a sealed value is lost: a new key is made only when asked
// for, and then the values it cannot open are cleared, to be typed again.
void garanteChaveSegredos(db::Connection& conn, bool novaChave, QTextStream& saida) {
    const QString arquivo = Segredo::arquivoChave();
    if (QFileInfo::exists(arquivo)) return;
    const QStringList perdidos = valoresSelados(conn);
    if (!perdidos.isEmpty() && !novaChave)
        throw Falha(
            QStringLiteral("Arquivo de chave não encontrado: %1\n"
                           "Estes valores foram cifrados com ele e não podem ser lidos sem ele: %2\n"
                           "Restaure o arquivo de chave da cópia de segurança, ou rode \"init --new-key\" "
                           "para criar uma chave nova e apagar esses valores, que deverão ser digitados "
                           "novamente.")
                .arg(arquivo, perdidos.join(QLatin1String(", "))));
    db::Transaction transacao(conn);
    for (const QString& valor : perdidos) {
        const QString tabela = valor.section(QLatin1Char('.'), 0, 0);
        const QString coluna = valor.section(QLatin1Char('.'), 1);
        conn.exec(QStringLiteral("UPDATE %1 SET %2 = NULL WHERE substr(%2, 1, ?) = ?").arg(tabela, coluna),
                  {Segredo::prefixo().size(), Segredo::prefixo()});
    }
    // Cleared first: a key made before a failed clear would hide the lost values.
    transacao.commit();
    Segredo::criaChaveSeFaltar(arquivo);
    saida << "Criado " << arquivo << Qt::endl;
    if (!perdidos.isEmpty())
        saida << "Valores apagados por não poderem ser lidos sem a chave anterior; digite-os novamente: "
              << perdidos.join(QLatin1String(", ")) << Qt::endl;
}

// Owner-only modes (0600 files, 0700 folders) for what the program folder
// already holds; links are left alone, their target may be anything.
void restringeAoDono(const QStringList& caminhos, QTextStream& saida) {
    for (const QString& caminho : caminhos) {
        struct stat st {};
        if (::lstat(QFile::encodeName(caminho).constData(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        if ((st.st_mode & (S_IRWXG | S_IRWXO)) == 0) continue;
        const mode_t modo = S_ISDIR(st.st_mode) ? S_IRWXU : (S_IRUSR | S_IWUSR);
        if (::chmod(QFile::encodeName(caminho).constData(), modo) != 0)
            throw Falha(QStringLiteral("Não foi possível restringir as permissões de %1: %2")
                            .arg(caminho, QString::fromLocal8Bit(std::strerror(errno))));
        saida << "Permissões restritas ao dono: " << caminho << Qt::endl;
    }
}

QStringList arquivosDoPrograma(const db::Connection& conn) {
    QStringList r;
    const QString banco = conn.database().databaseName();
    if (!banco.isEmpty() && banco != QLatin1String(":memory:"))
        for (const char* sufixo : {"", "-wal", "-shm", "-journal"})
            r << banco + QLatin1String(sufixo);
    r << os::programPath(QStringLiteral("KestroPdv.ini")) << Segredo::arquivoChave();
    const QDir pasta(os::programFolder());
    for (const QString& udl : pasta.entryList({QStringLiteral("*.udl")}, QDir::Files | QDir::Hidden))
        r << pasta.filePath(udl);
    const QString logs = os::programPath(QStringLiteral("Logs"));
    if (QFileInfo(logs).isDir() && !QFileInfo(logs).isSymLink()) {
        r << logs;
        QDirIterator it(logs, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            r << it.next();
    }
    return r;
}

// A database made anew for a cashier that already sold continues the sale
// numbering after the orders the back office holds for it; with the back
// office away, the first posting does it.
void continuaNumeracaoVendas(db::Connection& conn, QTextStream& saida) {
    if (!QFile::exists(os::programPath(QStringLiteral("KestroRetaguarda.udl")))) return;
    const QString depois = QStringLiteral("a numeração das vendas será conferida na primeira integração.");
    try {
        const integration::ParametrosIntegracao p = integration::LeParametros(conn);
        data::TdmRetaguarda bo(os::programFolder());
        if (!bo.Disponivel()) {
            saida << "Retaguarda sem conexão (" << bo.UltimoErro() << "): " << depois << Qt::endl;
            return;
        }
        const integration::NumeracaoVenda n = integration::AcertaNumeracaoVenda(conn, bo, p.empresa, p.caixa);
        if (n.elevada)
            saida << "A retaguarda já tem vendas do caixa " << p.caixa << " até o número "
                  << n.maiorRetaguarda << ": as novas vendas continuam a partir de " << n.maiorRetaguarda + 1
                  << "." << Qt::endl;
    } catch (const std::exception& e) {
        saida << "Numeração das vendas não conferida com a retaguarda (" << QString::fromUtf8(e.what())
              << "): " << depois << Qt::endl;
    }
}

// A database made by an older build is copied first (through SQLite, as it
// may be open by the checkout), then every step and the program's version go
// in one transaction: a failure leaves it as it was.
int migraComCopia(db::Connection& conn, QTextStream& saida) {
    const int antes = data::VersaoEsquema(conn);
    if (antes > 0 && antes < data::VersaoEsquemaAtual()) {
        const QString pasta = os::programPath(QStringLiteral("Backup"));
        if (!QDir().mkpath(pasta) ||
            !QFile::setPermissions(pasta, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            throw Falha(QStringLiteral("Não foi possível criar a pasta: ") + pasta);
        const QString base = QDir(pasta).filePath(
            QStringLiteral("KestroPdv-esquema%1-%2")
                .arg(antes)
                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
        QString copia = base + QStringLiteral(".db");
        for (int n = 2; QFile::exists(copia); ++n)
            copia = base + QStringLiteral("-%1.db").arg(n);
        conn.exec(QStringLiteral("VACUUM INTO ?"), {copia});
        saida << "Cópia do banco (esquema " << antes << ") em " << copia << Qt::endl;
    }
    db::Transaction transacao(conn);
    const int versao = data::MigraBanco(conn);
    transacao.commit();
    return versao;
}

int cmdInit(QStringList resto, QTextStream& entrada, QTextStream& saida) {
    QString gerente;
    bool novaChave = false;
    while (!resto.isEmpty() && resto.first().startsWith(QLatin1String("--"))) {
        const QString opcao = resto.takeFirst();
        if (opcao == QLatin1String("--manager")) {
            if (resto.isEmpty()) throw Falha(QStringLiteral("--manager precisa do nome do gerente."));
            gerente = validaNome(resto.takeFirst());
        } else if (opcao == QLatin1String("--new-key")) {
            novaChave = true;
        } else {
            throw Falha(QStringLiteral("Opção desconhecida: ") + opcao);
        }
    }
    exigeSemArgumentos(resto);
    const QString senha = gerente.isEmpty() ? QString() : leSenha(entrada);

    if (!QDir().mkpath(os::programFolder()))
        throw Falha(QStringLiteral("Não foi possível criar a pasta: ") + os::programFolder());
    if (!QFile::exists(arquivoUdl())) {
        db::DataLink link;
        link.setValue(QStringLiteral("Provider"), QStringLiteral("SQLite"));
        link.setValue(QStringLiteral("Data Source"), QStringLiteral("KestroPdv.db"));
        link.save(arquivoUdl());
        saida << "Criado " << arquivoUdl() << Qt::endl;
    }
    CriaChaveCriptografia(os::programPath(QStringLiteral("KestroPdv.ini")));

    auto conn = abreBanco(true);
    const int versao = migraComCopia(*conn, saida);
    saida << "Banco de dados na versão " << versao << " do esquema." << Qt::endl;
    garanteChaveSegredos(*conn, novaChave, saida);
    continuaNumeracaoVendas(*conn, saida);
    if (!gerente.isEmpty()) {
        adicionaUsuario(*conn, gerente, senha, true);
        saida << "Gerente " << gerente << " cadastrado." << Qt::endl;
    }
    restringeAoDono(arquivosDoPrograma(*conn), saida);
    return 0;
}

int cmdUser(QStringList resto, QTextStream& entrada, QTextStream& saida) {
    if (resto.size() < 2) throw Falha(QStringLiteral("Uso: user add NOME [--manager] | user passwd NOME"));
    const QString acao = resto.takeFirst();
    const QString nome = validaNome(resto.takeFirst());
    if (acao == QLatin1String("add")) {
        bool gerente = false;
        if (!resto.isEmpty() && resto.first() == QLatin1String("--manager")) {
            gerente = true;
            resto.removeFirst();
        }
        exigeSemArgumentos(resto);
        const QString senha = leSenha(entrada);
        auto conn = abreBanco(false);
        adicionaUsuario(*conn, nome, senha, gerente);
        saida << (gerente ? "Gerente " : "Caixa ") << nome << " cadastrado." << Qt::endl;
        return 0;
    }
    if (acao == QLatin1String("passwd")) {
        exigeSemArgumentos(resto);
        const QString senha = leSenha(entrada);
        auto conn = abreBanco(false);
        if (!usuarioExiste(*conn, nome)) throw Falha(QStringLiteral("Usuário não cadastrado: ") + nome);
        conn->exec(QStringLiteral("UPDATE USUARIOS SET USUSEN = ? WHERE USUNOM = ?"),
                   {data::CriaVerificador(senha), nome});
        saida << "Senha de " << nome << " alterada." << Qt::endl;
        return 0;
    }
    throw Falha(QStringLiteral("Ação desconhecida: user ") + acao);
}

struct Coluna {
    QString tabela; // one of TabelasParametros()
    QString nome;   // as declared
    QString tipo;   // declared type, upper case
};

// Finds the column among the declared columns of the two settings tables, so
// the name that reaches the SQL text is always one the schema declares.
Coluna achaColuna(db::Connection& conn, const QString& pedido) {
    for (const QString& tabela : TabelasParametros()) {
        db::Dataset info(conn, QStringLiteral("SELECT name, type FROM pragma_table_info(:t)"));
        info.setParam(QStringLiteral("t"), tabela);
        info.open();
        for (info.first(); !info.eof(); info.next()) {
            if (info.asString(QStringLiteral("name")).compare(pedido, Qt::CaseInsensitive) == 0)
                return {tabela, info.asString(QStringLiteral("name")),
                        info.asString(QStringLiteral("type")).toUpper()};
        }
    }
    throw Falha(QStringLiteral("Parâmetro desconhecido: ") + pedido);
}

// Converts the typed text to the column's type, refusing what does not fit.
QVariant converte(const Coluna& c, const QString& texto) {
    // Passwords are compared as the login delivers them.
    const QString digitado = ColunaVerificador(c.nome) ? comoLogin(texto) : texto;
    const QVariant valor = data::ValorDigitado({c.nome, c.tipo}, digitado);
    if (valor.isNull()) return valor;
    if (ColunaVerificador(c.nome)) return data::CriaVerificador(digitado);
    if (!ColunaSegredo(c.nome)) return valor;
    const QString selado = Segredo::sela(texto);
    if (const int n = data::TamanhoDeclarado(c.tipo); n >= 0 && selado.size() > n)
        throw Falha(c.nome + QStringLiteral(" é longo demais para ser guardado cifrado."));
    return selado;
}

QString mostra(const Coluna& c, const QVariant& v) {
    const QString s = v.isNull() ? QString() : v.toString();
    if (ColunaVerificador(c.nome)) return data::SenhaOculta(s);
    if (ColunaSegredo(c.nome)) return s.isEmpty() ? s : mascara(Segredo::abre(s));
    if (c.tipo.startsWith(QLatin1String("NUMERIC")) && !v.isNull()) {
        static const QRegularExpression reEscala(QStringLiteral(",(\\d+)\\)$"));
        const auto m = reEscala.match(c.tipo);
        const Decimal d = Decimal::fromVariant(v);
        return m.hasMatch() ? d.toString(m.captured(1).toInt()) : d.toString();
    }
    return s;
}

int cmdParam(QStringList resto, QTextStream& entrada, QTextStream& saida) {
    if (resto.size() < 2) throw Falha(QStringLiteral("Uso: param get COLUNA | param set COLUNA VALOR"));
    const QString acao = resto.takeFirst();
    const QString pedido = resto.takeFirst();
    auto conn = abreBanco(false);
    const Coluna c = achaColuna(*conn, pedido);

    db::Dataset tabela(*conn, QStringLiteral("SELECT * FROM ") + c.tabela);
    tabela.open();
    if (tabela.isEmpty())
        throw Falha(QStringLiteral("A tabela ") + c.tabela + QStringLiteral(" não tem registro."));

    if (acao == QLatin1String("get")) {
        exigeSemArgumentos(resto);
        saida << mostra(c, tabela.value(c.nome)) << Qt::endl;
        return 0;
    }
    if (acao != QLatin1String("set")) throw Falha(QStringLiteral("Ação desconhecida: param ") + acao);
    // A secret may come on standard input, kept out of the process list.
    if (resto.isEmpty() && (ColunaSegredo(c.nome) || ColunaVerificador(c.nome))) resto << entrada.readLine();
    if (resto.size() != 1) throw Falha(QStringLiteral("Uso: param set COLUNA VALOR"));
    CarregaChaveCriptografia(os::programPath(QStringLiteral("KestroPdv.ini")));
    const QVariant valor = converte(c, resto.first());
    if (c.tabela == QLatin1String("PARAMETROS_NFCE")) {
        QHash<QString, QString> antes;
        for (const db::Field& f : tabela.fields())
            antes.insert(f.name, EdicaoParametros::TextoParaTela(tabela, f.name));
        QHash<QString, QString> depois = antes;
        depois.insert(c.nome, resto.first());
        try {
            ValidaParametrosNFCe(*conn, antes, depois);
        } catch (const ErroCampo& e) {
            throw Falha(e.mensagem());
        }
    }
    const QString usuario = qEnvironmentVariable("USER", QStringLiteral("root")).left(30);

    // The value and its audit record are saved together or not at all.
    db::Transaction transacao(*conn);
    tabela.edit();
    tabela.setValue(c.nome, valor);
    const QString antes = ImagemRegistro(tabela, QStringLiteral("OV"));
    tabela.post();
    tabela.refresh();
    const QString depois = ImagemRegistro(tabela, QStringLiteral("VA"));

    const QString contaLog = QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO");
    const qlonglong logsAntes = conn->scalar(contaLog).toLongLong();
    db::Dataset query(*conn);
    db::StoredProc proc(*conn, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"));
    GravaLogCadastro(kRotina, c.tabela == QLatin1String("PARAMETRO") ? QStringLiteral("PDV_PARAM") : c.tabela,
                     usuario, depois, antes, query, proc, conn->serverNow(), QStringLiteral("SALVAR"));
    // The log routine shows its own failure and goes on; here it undoes the change.
    if (conn->scalar(contaLog).toLongLong() <= logsAntes)
        throw Falha(QStringLiteral("O registro da alteração não pôde ser gravado: ") + c.nome +
                    QStringLiteral(" não foi alterado."));
    transacao.commit();
    saida << c.nome << " = " << mostra(c, tabela.value(c.nome)) << Qt::endl;
    return 0;
}

const char* const kUso =
    "Uso: tillfront-admin [--dir PASTA] COMANDO\n"
    "  --version                    mostra a versão do programa\n"
    "  init [--manager NOME] [--new-key]\n"
    "                               cria KestroPdv.udl e o banco local (senha do gerente na entrada "
    "padrão);\n"
    "                               --new-key: cria outra chave se KestroPdv.key se perdeu e apaga os "
    "valores\n"
    "                               cifrados com a anterior\n"
    "  user add NOME [--manager]    cadastra um usuário (senha na entrada padrão)\n"
    "  user passwd NOME             troca a senha (na entrada padrão)\n"
    "  param get COLUNA             mostra um parâmetro de PARAMETRO, PARAMETROS_SAT, PARAMETROS_NFCE ou\n"
    "                               PARAMETROS_PIX\n"
    "  param set COLUNA VALOR       altera um parâmetro e registra a alteração (senhas e segredos sem "
    "VALOR:\n"
    "                               lidos da entrada padrão)\n"
    "  param copy-register          copia os dados do SAT do cadastro do caixa na retaguarda\n"
    "  card-admin list | card-admin remove CODIGO\n"
    "  card-admin add CODIGO --company NOME [--cnpj CNPJ] [--network REDE] [--inactive|--active] "
    "[--default]\n"
    "                               cadastra, altera ou exclui credenciadoras de cartão\n"
    "  import-products              importa o arquivo de produtos que estiver aguardando\n"
    "  export movement --date AAAA-MM-DD [--out ARQUIVO]\n"
    "                               gera o arquivo de movimento do dia (PARDIRGERMOV se --out faltar)\n"
    "  export remittance --from AAAA-MM-DD --to AAAA-MM-DD [--out ARQUIVO]\n"
    "                               gera o arquivo de remessa das vendas com CF-e do período\n"
    "  integrate [--once]           integra as vendas na retaguarda (--once: um ciclo, sem pausas)\n"
    "  integrate --repost-since AAAA-MM-DD [--once]   devolve à lista de espera as vendas integradas\n"
    "                               desde a data (retaguarda restaurada a um ponto anterior)\n"
    "  update-check                 procura e baixa uma atualização (sem instalar)\n"
    "  sat status                   mostra o status operacional do SAT\n"
    "  sat activate                 ativa o SAT e associa a assinatura (emulador)\n"
    "  nfce status                  mostra a configuração e o serviço da NFC-e\n"
    "  nfce send-pending            transmite a fila de contingência e resolve as tentativas\n"
    "  nfce inutilizar --from N --to M --reason TEXTO\n"
    "                               inutiliza na SEFAZ os números nunca usados da série da NFC-e\n"
    "  pix status TXID              mostra a cobrança PIX como o PSP a tem (pagamento e devoluções)\n"
    "  cash open [--date AAAA-MM-DD] [--fund VALOR]   abre o dia do caixa\n"
    "  cash close --date AAAA-MM-DD --user NOME [--fund VALOR]\n"
    "                               fecha o dia do caixa e envia o resumo do dia\n"
    "  cash withdraw|remove|supply --value VALOR --user NOME [--reason TEXTO] [--voucher IMPRESSORA]\n"
    "                               lança sangria, retirada ou abastecimento (e imprime o comprovante)\n"
    "  report closing|follow-up|movement --date AAAA-MM-DD --pdf ARQUIVO\n"
    "                               grava o relatório de fechamento, de acompanhamento ou de movimento\n"
    "  sell [--user NOME] [--cpf DOC] [--order [FILIAL-]PEDIDO] [--customer CODIGO]\n"
    "       --item [QTD*]CODIGO ... --pay TIPO=VALOR[:CARTAO] ...\n"
    "                               vende e emite o CF-e (TIPO 1 dinheiro, 2 cheque, 3 ticket, 4 convênio, 5 "
    "cartão)\n"
    "  resume [--user NOME]         conclui a venda interrompida (CF-e recuperado ou enviado; sem pagamento: "
    "cancelada)\n"
    "  cancel-last --manager NOME   cancela o último CF-e (senha do gerente na entrada padrão)\n"
    "  cancel-refused --manager NOME\n"
    "                               cancela a venda pendente sem documento fiscal (recusada ou não enviada)\n"
    "  search TEXTO                 lista o que a tela de venda mostra para TEXTO (código e descrição)\n";

} // namespace

int Executa(const QStringList& argumentos, QTextStream& entrada, QTextStream& saida, QTextStream& err) {
    QStringList resto = argumentos;
    try {
        if (resto.size() >= 2 && resto.first() == QLatin1String("--dir")) {
            const QString pasta = QDir(resto.at(1)).absolutePath();
            qputenv("KESTROPDV_DIR", QDir::toNativeSeparators(pasta).toLocal8Bit());
            resto = resto.mid(2);
        }
        if (resto.isEmpty()) throw Falha(QString::fromUtf8(kUso));
        const QString comando = resto.takeFirst();
        if (comando == QLatin1String("--version")) {
            exigeSemArgumentos(resto);
            saida << "tillfront-admin " << VersaoPrograma() << Qt::endl;
            return 0;
        }
        if (comando == QLatin1String("init")) return cmdInit(resto, entrada, saida);
        if (comando == QLatin1String("user")) return cmdUser(resto, entrada, saida);
        if (comando == QLatin1String("param") && resto.value(0) == QLatin1String("copy-register"))
            return CopiaConfigCaixa(resto.mid(1), saida);
        if (comando == QLatin1String("param")) return cmdParam(resto, entrada, saida);
        if (comando == QLatin1String("card-admin")) return ComandoCredenciadora(resto, saida);
        if (comando == QLatin1String("sat")) return ComandoSat(resto, saida);
        if (comando == QLatin1String("nfce")) return ComandoNfce(resto, saida);
        if (comando == QLatin1String("pix")) return ComandoPix(resto, saida);
        if (comando == QLatin1String("import-products")) return ImportaProdutos(resto, saida, err);
        if (comando == QLatin1String("integrate")) return Integra(resto, saida);
        if (comando == QLatin1String("update-check")) return VerificaAtualizacao(resto, saida);
        if (comando == QLatin1String("export")) return Exporta(resto, saida, err);
        if (comando == QLatin1String("cash"))
            return resto.value(0) == QLatin1String("open") ? ComandoCaixa(resto, saida, err)
                                                           : ComandoCaixaDia(resto, saida, err);
        if (comando == QLatin1String("report")) return ComandoRelatorio(resto, saida, err);
        if (comando == QLatin1String("sell")) return ComandoVende(resto, saida, err);
        if (comando == QLatin1String("resume")) return ComandoRetoma(resto, saida, err);
        if (comando == QLatin1String("cancel-last")) return ComandoCancelaUltima(resto, entrada, saida, err);
        if (comando == QLatin1String("cancel-refused"))
            return ComandoCancelaRecusada(resto, entrada, saida, err);
        if (comando == QLatin1String("search")) return ComandoBusca(resto, saida, err);
        throw Falha(QStringLiteral("Comando desconhecido: ") + comando + QLatin1Char('\n') +
                    QString::fromUtf8(kUso));
    } catch (const db::Error& e) {
        err << e.message() << Qt::endl;
    } catch (const std::exception& e) {
        err << QString::fromUtf8(e.what()) << Qt::endl;
    }
    return 1;
}

} // namespace kpdv::admin
