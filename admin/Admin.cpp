#include "admin/Admin.h"
#include "admin/Sat.h"
#include "admin/ImportaProdutos.h"
#include "admin/Venda.h"

#include "data/Migrations.h"
#include "data/ProcedimentosLocais.h"
#include "data/Senha.h"
#include "foundation/Biblio_LOG.h"
#include "foundation/ChaveCripto.h"
#include "foundation/Segredo.h"
#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"
#include "platform/os/Os.h"

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <stdexcept>

namespace kpdv::admin {

namespace {

// A refusal to show on standard error with a non-zero exit.
struct Falha : std::runtime_error {
    using std::runtime_error::runtime_error;
    explicit Falha(const QString& m) : std::runtime_error(m.toStdString()) {}
};

const QString kRotina = QStringLiteral("tillfront-admin");

QString arquivoUdl() { return os::programPath(QStringLiteral("KestroPdv.udl")); }

// Columns holding a password verifier: stored as such, shown as '*'.
bool colunaVerificador(const QString& coluna) {
    return coluna.compare(QLatin1String("PARSENDSCINC"), Qt::CaseInsensitive) == 0;
}

// Columns holding a secret kept sealed at rest.
bool colunaSegredo(const QString& coluna) {
    static const QStringList segredos = {QStringLiteral("SAT_COD_ATIVACAO"), QStringLiteral("REDE_SENHA"),
                                         QStringLiteral("REDE_WIFI_SENHA"), QStringLiteral("REDE_PROXY_SENHA")};
    return segredos.contains(coluna, Qt::CaseInsensitive);
}

QString mascara(const QString& v) { return QString(v.size(), QLatin1Char('*')); }

// The text the login delivers: upper case, surrounding blanks removed.
QString comoLogin(const QString& s) { return s.trimmed().toUpper(); }

bool temControle(const QString& s) {
    for (const QChar c : s)
        if (c.category() == QChar::Other_Control) return true;
    return false;
}

QString validaNome(const QString& bruto) {
    const QString nome = comoLogin(bruto);
    if (nome.isEmpty()) throw Falha(QStringLiteral("Nome de usuário vazio."));
    if (nome.size() > 15) throw Falha(QStringLiteral("Nome de usuário com mais de 15 caracteres."));
    if (temControle(nome)) throw Falha(QStringLiteral("Nome de usuário com caracteres de controle."));
    return nome;
}

QString leSenha(QTextStream& entrada) {
    const QString linha = entrada.readLine();
    const QString senha = comoLogin(linha);
    if (senha.isEmpty()) throw Falha(QStringLiteral("Senha vazia: informe a senha na primeira linha da entrada padrão."));
    if (temControle(senha)) throw Falha(QStringLiteral("Senha com caracteres de controle."));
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

int cmdInit(QStringList resto, QTextStream& entrada, QTextStream& saida) {
    QString gerente;
    if (!resto.isEmpty() && resto.first() == QLatin1String("--manager")) {
        if (resto.size() < 2) throw Falha(QStringLiteral("--manager precisa do nome do gerente."));
        gerente = validaNome(resto.at(1));
        resto = resto.mid(2);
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
    Segredo::criaChaveSeFaltar();

    auto conn = abreBanco(true);
    const int versao = data::MigraBanco(*conn);
    saida << "Banco de dados na versão " << versao << " do esquema." << Qt::endl;
    if (!gerente.isEmpty()) {
        adicionaUsuario(*conn, gerente, senha, true);
        saida << "Gerente " << gerente << " cadastrado." << Qt::endl;
    }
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
        conn->exec(QStringLiteral("UPDATE USUARIOS SET USUSEN = ? WHERE USUNOM = ?"), {data::CriaVerificador(senha), nome});
        saida << "Senha de " << nome << " alterada." << Qt::endl;
        return 0;
    }
    throw Falha(QStringLiteral("Ação desconhecida: user ") + acao);
}

struct Coluna {
    QString tabela;   // PARAMETRO or PARAMETROS_SAT
    QString nome;     // as declared
    QString tipo;     // declared type, upper case
};

// Finds the column among the declared columns of the two settings tables, so
// the name that reaches the SQL text is always one the schema declares.
Coluna achaColuna(db::Connection& conn, const QString& pedido) {
    for (const QString& tabela : {QStringLiteral("PARAMETRO"), QStringLiteral("PARAMETROS_SAT")}) {
        db::Dataset info(conn, QStringLiteral("SELECT name, type FROM pragma_table_info(:t)"));
        info.setParam(QStringLiteral("t"), tabela);
        info.open();
        for (info.first(); !info.eof(); info.next()) {
            if (info.asString(QStringLiteral("name")).compare(pedido, Qt::CaseInsensitive) == 0)
                return {tabela, info.asString(QStringLiteral("name")), info.asString(QStringLiteral("type")).toUpper()};
        }
    }
    throw Falha(QStringLiteral("Parâmetro desconhecido: ") + pedido);
}

// Converts the typed text to the column's type, refusing what does not fit.
QVariant converte(const Coluna& c, const QString& texto) {
    static const QRegularExpression reTamanho(QStringLiteral("^(?:VAR)?CHAR\\((\\d+)\\)$"));
    static const QRegularExpression reNumerico(QStringLiteral("^NUMERIC\\((\\d+),(\\d+)\\)$"));
    if (texto.isEmpty()) return QVariant(); // empty clears the setting
    if (c.tipo == QLatin1String("INTEGER")) {
        bool ok = false;
        const int v = texto.trimmed().toInt(&ok);
        if (!ok) throw Falha(c.nome + QStringLiteral(" espera um número inteiro: ") + texto);
        return v;
    }
    if (const auto m = reNumerico.match(c.tipo); m.hasMatch()) {
        Decimal d;
        const bool ok = texto.contains(QLatin1Char(',')) ? Decimal::tryParseBr(texto.trimmed(), d)
                                                         : Decimal::tryParse(texto.trimmed(), d);
        if (!ok) throw Falha(c.nome + QStringLiteral(" espera um número: ") + texto);
        const int precisao = m.captured(1).toInt();
        const int escala = m.captured(2).toInt();
        const Decimal r = d.rounded(escala, Rounding::HalfUp);
        if (r.abs().toString(escala).remove(QLatin1Char('.')).remove(QLatin1Char('-')).size() > precisao)
            throw Falha(c.nome + QStringLiteral(" não comporta o valor: ") + texto);
        return r.toVariant();
    }
    if (c.tipo.startsWith(QLatin1String("DATETIME"))) {
        for (const QString& fmt : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd"),
                                  QStringLiteral("dd/MM/yyyy HH:mm:ss"), QStringLiteral("dd/MM/yyyy")}) {
            const QDateTime dt = QDateTime::fromString(texto.trimmed(), fmt);
            if (dt.isValid()) return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        throw Falha(c.nome + QStringLiteral(" espera uma data (dd/mm/aaaa): ") + texto);
    }
    if (temControle(texto)) throw Falha(c.nome + QStringLiteral(" não aceita caracteres de controle."));
    if (const auto m = reTamanho.match(c.tipo); m.hasMatch() && !colunaVerificador(c.nome) && !colunaSegredo(c.nome)) {
        if (texto.size() > m.captured(1).toInt())
            throw Falha(c.nome + QStringLiteral(" aceita no máximo ") + m.captured(1) + QStringLiteral(" caracteres."));
    }
    if (colunaVerificador(c.nome)) return data::CriaVerificador(comoLogin(texto));
    if (colunaSegredo(c.nome)) return Segredo::sela(texto);
    return texto;
}

QString mostra(const Coluna& c, const QVariant& v) {
    const QString s = v.isNull() ? QString() : v.toString();
    if (colunaVerificador(c.nome)) return data::SenhaOculta(s);
    if (colunaSegredo(c.nome)) return s.isEmpty() ? s : mascara(Segredo::abre(s));
    if (c.tipo.startsWith(QLatin1String("NUMERIC")) && !v.isNull()) {
        static const QRegularExpression reEscala(QStringLiteral(",(\\d+)\\)$"));
        const auto m = reEscala.match(c.tipo);
        const Decimal d = Decimal::fromVariant(v);
        return m.hasMatch() ? d.toString(m.captured(1).toInt()) : d.toString();
    }
    return s;
}

int cmdParam(QStringList resto, QTextStream& saida) {
    if (resto.size() < 2) throw Falha(QStringLiteral("Uso: param get COLUNA | param set COLUNA VALOR"));
    const QString acao = resto.takeFirst();
    const QString pedido = resto.takeFirst();
    auto conn = abreBanco(false);
    const Coluna c = achaColuna(*conn, pedido);

    db::Dataset tabela(*conn, QStringLiteral("SELECT * FROM ") + c.tabela);
    tabela.open();
    if (tabela.isEmpty()) throw Falha(QStringLiteral("A tabela ") + c.tabela + QStringLiteral(" não tem registro."));

    if (acao == QLatin1String("get")) {
        exigeSemArgumentos(resto);
        saida << mostra(c, tabela.value(c.nome)) << Qt::endl;
        return 0;
    }
    if (acao != QLatin1String("set")) throw Falha(QStringLiteral("Ação desconhecida: param ") + acao);
    if (resto.size() != 1) throw Falha(QStringLiteral("Uso: param set COLUNA VALOR"));
    const QVariant valor = converte(c, resto.first());

    tabela.edit();
    tabela.setValue(c.nome, valor);
    const QString antes = ImagemRegistro(tabela, QStringLiteral("OV"));
    tabela.post();
    tabela.refresh();
    const QString depois = ImagemRegistro(tabela, QStringLiteral("VA"));

    CarregaChaveCriptografia(os::programPath(QStringLiteral("KestroPdv.ini")));
    const QString usuario = qEnvironmentVariable("USER", QStringLiteral("root")).left(30);
    db::Dataset query(*conn);
    db::StoredProc proc(*conn, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"));
    GravaLogCadastro(kRotina, c.tabela == QLatin1String("PARAMETRO") ? QStringLiteral("PDV_PARAM") : c.tabela,
                     usuario, depois, antes, query, proc, conn->serverNow(), QStringLiteral("SALVAR"));
    saida << c.nome << " = " << mostra(c, tabela.value(c.nome)) << Qt::endl;
    return 0;
}

const char* const kUso =
    "Uso: tillfront-admin [--dir PASTA] COMANDO\n"
    "  init [--manager NOME]        cria KestroPdv.udl e o banco local (senha do gerente na entrada padrão)\n"
    "  user add NOME [--manager]    cadastra um usuário (senha na entrada padrão)\n"
    "  user passwd NOME             troca a senha (na entrada padrão)\n"
    "  param get COLUNA             mostra um parâmetro de PARAMETRO ou PARAMETROS_SAT\n"
    "  param set COLUNA VALOR       altera um parâmetro e registra a alteração\n"
    "  import-products              importa o arquivo de produtos que estiver aguardando\n"
    "  sat status                   mostra o status operacional do SAT\n"
    "  sat activate                 ativa o SAT e associa a assinatura (emulador)\n"
    "  cash open [--date AAAA-MM-DD] [--fund VALOR]   abre o dia do caixa\n"
    "  sell [--user NOME] [--cpf DOC] --item [QTD*]CODIGO ... --pay TIPO=VALOR[:CARTAO] ...\n"
    "                               vende e emite o CF-e (TIPO 1 dinheiro, 2 cheque, 3 ticket, 4 convênio, 5 cartão)\n"
    "  resume                       conclui a venda interrompida (CF-e recuperado ou enviado; sem pagamento: cancelada)\n"
    "  cancel-last --manager NOME   cancela o último CF-e (senha do gerente na entrada padrão)\n";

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
        if (comando == QLatin1String("init")) return cmdInit(resto, entrada, saida);
        if (comando == QLatin1String("user")) return cmdUser(resto, entrada, saida);
        if (comando == QLatin1String("param")) return cmdParam(resto, saida);
        if (comando == QLatin1String("sat")) return ComandoSat(resto, saida);
        if (comando == QLatin1String("import-products")) return ImportaProdutos(resto, saida, err);
        if (comando == QLatin1String("cash")) return ComandoCaixa(resto, saida, err);
        if (comando == QLatin1String("sell")) return ComandoVende(resto, saida, err);
        if (comando == QLatin1String("resume")) return ComandoRetoma(resto, saida, err);
        if (comando == QLatin1String("cancel-last")) return ComandoCancelaUltima(resto, entrada, saida, err);
        throw Falha(QStringLiteral("Comando desconhecido: ") + comando + QLatin1Char('\n') + QString::fromUtf8(kUso));
    } catch (const db::Error& e) {
        err << e.message() << Qt::endl;
    } catch (const std::exception& e) {
        err << QString::fromUtf8(e.what()) << Qt::endl;
    }
    return 1;
}

} // namespace kpdv::admin
