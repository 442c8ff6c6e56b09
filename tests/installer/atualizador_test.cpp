// The installation: its rules on their own, then whole runs on a program
// folder with a local SQLite database, a back office on PostgreSQL, the real
// extractor and a loopback mail server.

#include "installer/Atualizador.h"
#include "installer/Ferramentas.h"
#include "installer/Pacote.h"
#include "platform/db/Connection.h"
#include "platform/db/DataLink.h"
#include "platform/os/Os.h"
#include "tests/installer/Apoio.h"
#include "tests/installer/ServidorTeste.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempDir.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQueue>
#include <QSqlQuery>
#include <gtest/gtest.h>

using namespace kpdv;
using kpdv::test::escreve;
using kpdv::test::le;
using kpdv::test::pack;
using namespace kpdv::installer;
using kpdv::test::PgCluster;
using kpdv::test::TempDir;

// The token comes first, and six arguments are the least accepted. The seventh, the serial number,
// may be left out and then reads as empty text. Five arguments, none at all, or a token other than
// the expected one give no result.
TEST(ArgumentosAtualizador, TokenEQuantidade) {
    const QStringList seis{"TOKEN123", "/p/V1_0_5_0V1_0_6_0.qpk", "1.0.5.0", "LOJA", "LOJA LTDA", "TARVELLO"};
    ASSERT_TRUE(LeArgumentos(seis, "TOKEN123"));
    EXPECT_EQ(LeArgumentos(seis, "TOKEN123")->serieSat, "");
    EXPECT_EQ(LeArgumentos(seis + QStringList{"900001"}, "TOKEN123")->serieSat, "900001");
    EXPECT_FALSE(LeArgumentos(seis.mid(0, 5), "TOKEN123"));
    EXPECT_FALSE(LeArgumentos({}, "TOKEN123"));
    EXPECT_FALSE(LeArgumentos(seis, "OUTRO123"));
    // Both sides are empty here and so equal, which shows that matching texts alone are not
    // enough.
    EXPECT_FALSE(LeArgumentos(QStringList{""} + seis.mid(1), "")) << "no token configured accepts nobody";
}

TEST(ScriptsDoPacote, Lotes) {
    struct Caso {
        const char* script;
        QStringList lotes;
    };
    // The separator is a line break followed by GO in either case, and those three characters are
    // what gets cut. The second case shows it: the carriage return before the separator stays with
    // B and the line break after it stays with C. Nothing after GO is looked at, so "GOTO x"
    // leaves "TO x" for the next batch. Batches that are empty or hold just blanks are dropped.
    const QList<Caso> casos = {
        {"SELECT 1", {"SELECT 1"}},
        {"A\nGO\nB\r\nGO\r\nC", {"A", "\nB\r", "\r\nC"}},
        {"A\ngo\nB\nGO\n  \n", {"A", "\nB"}},
        {"A\nGOTO x\nB", {"A", "TO x\nB"}},
        {"GO\nA", {"GO\nA"}}, // GO opening the text is no separator
        {"A\nGO", {"A"}},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(SeparaLotes(c.script), c.lotes) << c.script;
}

TEST(ScriptsDoPacote, BaseDeDestinoPeloNome) {
    // The cases fit one rule: take what follows the first dash, or the whole name if there is no
    // dash, and see whether it starts with RET in either case. So RETORNO.sql goes to the back
    // office, while RET-010.sql stays local because 010 follows its dash.
    for (const char* ret : {"010-RET-CLIENTES.sql", "010-RETIRADAS.sql", "RETORNO.sql", "010-ret-x.sql"})
        EXPECT_TRUE(ScriptRetaguarda(ret)) << ret;
    for (const char* local : {"010-LOCAL.sql", "RET-010.sql", "LOCAL.sql", "01-RE.sql"})
        EXPECT_FALSE(ScriptRetaguarda(local)) << local;
}

TEST(ScriptsDoPacote, PastasEmOrdemNumerica) {
    // Sorted as text, V1_0_10_0 would come before V1_0_5_0. Outra, V2 and Vx_y are not taken as
    // version folders and drop out of the list without an error.
    EXPECT_EQ(OrdenaPastasVersao({"V1_0_10_0", "Outra", "V1_0_6_0", "V2", "V1_0_5_0", "Vx_y"}),
              (QStringList{"V1_0_5_0", "V1_0_6_0", "V1_0_10_0"}));
}

namespace {

// This one value locks the package in constroi(), is expected by configuracao() and is passed as
// the first argument in atualizador(). A test that wants a mismatch changes just one of them.
constexpr auto kToken = "TOKEN123";

// A screen without a window. Questions take their answers from a queue in the order the test put
// them in, texts are kept for later checks, and waiting returns at once so that runs take no real
// time.
class TelaTeste : public TelaAtualizacao {
public:
    QQueue<bool> respostas;
    QStringList perguntas, avisos;
    void mostraStatus() override {}
    void mostraEstado() override {}
    bool pergunta(const QString& texto, bool) override {
        perguntas << texto;
        // A question the test did not foresee fails it, but the run goes on with No as the answer
        // instead of reading from an empty queue.
        if (respostas.isEmpty()) {
            ADD_FAILURE() << "pergunta sem resposta: " << texto.toStdString();
            return false;
        }
        return respostas.dequeue();
    }
    void aviso(const QString& texto) override { avisos << texto; }
    void espera(int) override {}
};

class Instalacao : public ::testing::Test {
protected:
    // Declared first because the paths below are built from it. It is also destroyed last, after
    // the mail server that writes into one of its folders.
    TempDir dir;
    QString pasta = dir.file("programa");
    QString chaves = dir.file("chaves");
    QString origem = dir.file("origem");
    // The name createDatabase() returns, needed by retaguarda() to reach this test's own back
    // office.
    QString base;
    TelaTeste tela;
    std::unique_ptr<test::ServidorPython> smtp;
    QString caixaPostal = dir.file("correio");

    void SetUp() override {
        QDir().mkpath(pasta);
        QDir().mkpath(caixaPostal);
        // constroi() needs the secret key and configuracao() the public one, so the pair must
        // exist before either is called. A failed ASSERT in SetUp keeps the test body from
        // running.
        ASSERT_EQ(pack({"keygen", chaves}), 0);
        // The local database: an SQLite file beside its data link.
        {
            db::DataLink l =
                db::DataLink::parse("[oledb]\r\nProvider=SQLite;Data Source=KestroPdv.db\r\n", "x");
            l.save(pasta + "/KestroPdv.udl");
            db::Connection c(pasta + "/KestroPdv.udl");
            // The database file does not exist yet. The enclosing block ends this connection
            // before any installer opens the same file.
            c.setCreateIfMissing(true);
            c.open();
            c.exec("CREATE TABLE MARCA (X TEXT)");
        }
        PgCluster& pg = PgCluster::shared();
        base = pg.createDatabase("atualizador");
        // The serial number must equal the seventh argument given in atualizador(), since this is
        // the row whose version a successful run rewrites. Versions are stored here with
        // underscores.
        pg.runSql(base, "CREATE TABLE PV_CAIXAS (NR_SERIE_EQP VARCHAR(20), VERSAO_PDV VARCHAR(20));"
                        "INSERT INTO PV_CAIXAS VALUES ('900001', '1_0_5_0');");
        pg.writeUdl(pasta, base);
        // A link is enough, and a test can remove it without touching the real extractor.
        QFile::link(QStringLiteral(KPDV_QELNET), pasta + "/Qelnet");
        // The old and new programs are plain words, so reading the file tells which of the two is
        // in place.
        escreve(pasta + "/Tillfront", "antigo");
        smtp = std::make_unique<test::ServidorPython>(test::scriptTeste("servidor_smtp.py"),
                                                      QStringList{caixaPostal});

        // Belongs to the version already installed and must be skipped. If it ran, its text would
        // show up in ORDEM, or it would fail because the table does not exist yet.
        escreve(origem + "/V1_0_5_0/001-LOCAL.sql", "INSERT INTO ORDEM(V) VALUES('nunca')");
        // GO splits this script into two batches. The semicolon inside the quoted text shows that
        // batches are not cut at semicolons, and the automatic ID records the order in which rows
        // arrive.
        escreve(origem + "/V1_0_6_0/001-LOCAL.sql",
                "CREATE TABLE ORDEM(ID INTEGER PRIMARY KEY AUTOINCREMENT, V TEXT)\nGO\n"
                "INSERT INTO ORDEM(V) VALUES('1.0.6.0: uma; duas')\n");
        // Sent to PostgreSQL because of RET in its name. Its two statements have no GO between
        // them and go as one batch.
        escreve(origem + "/V1_0_6_0/002-RET-CLIENTES.sql",
                "CREATE TABLE ORDEM_RET(ID SERIAL PRIMARY KEY, V TEXT);\nINSERT INTO ORDEM_RET(V) "
                "VALUES('1.0.6.0')");
        escreve(origem + "/V1_0_10_0/001-LOCAL.sql", "INSERT INTO ORDEM(V) VALUES('1.0.10.0')");
        escreve(origem + "/V1_0_10_0/RETORNO.sql", "INSERT INTO ORDEM_RET(V) VALUES('1.0.10.0')");
        escreve(origem + "/Tillfront", "novo");
    }

    // Packs and signs the source folder and returns the path of the package. Changes to the source
    // must be made before this call. With the default versions the file is V1_0_5_0V1_0_10_0.qpk.
    QString constroi(const QString& de = "1.0.5.0", const QString& para = "1.0.10.0") {
        const QString saida = pasta + "/Atualizacoes";
        // EXPECT is used because ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(pack({"build", "--key", chaves + "/kestro-pack.sec", "--token", kToken, "--from", de,
                        "--to", para, origem, saida}),
                  0);
        return saida + "/" + MontaNomePacote(de, para) + ".qpk";
    }

    // Call it after SetUp, as it reads the public key file and asks the mail server for its port.
    // All pauses are zero to keep runs short.
    ConfiguracaoAtualizador configuracao() {
        ConfiguracaoAtualizador c;
        c.token = kToken;
        c.chavePublica = LeChave(chaves + "/kestro-pack.pub", 32);
        c.email.servidor = "127.0.0.1";
        c.email.porta = smtp->porta();
        c.email.remetente = "atualizacoes@fabricante.test";
        c.email.destinatario = "suporte@fabricante.test";
        c.pausaInicial = c.pausa = c.pausaSmtp = 0;
        return c;
    }

    std::unique_ptr<Atualizador> atualizador(const QString& pacote, const QString& versao = "1.0.5.0",
                                             ConfiguracaoAtualizador cfg = {}) {
        // An empty token stands for "no configuration given", so a test passing its own must start
        // from configuracao() or at least fill in the token.
        if (cfg.token.isEmpty()) cfg = configuracao();
        auto a =
            std::make_unique<Atualizador>(ArgumentosAtualizador{kToken, pacote, versao, "LOJA CENTRO",
                                                                "LOJA CENTRO LTDA", "TARVELLO", "900001"},
                                          cfg, pasta, tela);
        // The screen is shown here, but Atualizar() is left to the test, which can still change
        // the folder in between.
        a->Mostra();
        return a;
    }

    // Returns the first column of each row as text. A failing query gives "<erro>", so a missing
    // table cannot pass for an empty result.
    static QStringList coluna(db::Connection& c, const QString& sql) {
        c.open();
        QSqlQuery q(c.database());
        QStringList r;
        if (!q.exec(sql)) return {"<erro>"};
        while (q.next())
            r << q.value(0).toString();
        return r;
    }
    // Opens a new connection on every call, so it sees what the installer has committed and
    // nothing it still holds in an open transaction.
    QStringList local(const QString& sql) {
        db::Connection c(pasta + "/KestroPdv.udl");
        return coluna(c, sql);
    }
    QStringList retaguarda(const QString& sql) {
        db::Connection c(PgCluster::shared().link(base));
        return coluna(c, sql);
    }
    QStringList mensagens() { return QDir(caixaPostal).entryList({"*.eml"}, QDir::Files, QDir::Name); }
};

} // namespace

TEST_F(Instalacao, AplicaScriptsEmOrdemNumericaTrocaOExecutavelEEnviaOLog) {
    // A pre- and a post-command from the back office's settings.
    escreve(dir.file("pre.sh"), "#!/bin/sh\necho pre > \"$(dirname \"$0\")/pre.feito\"\n");
    QFile::setPermissions(dir.file("pre.sh"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // This is the one test that creates the settings table; the others run without it. The
    // post-command names a program that does not exist, and the update must still succeed.
    PgCluster::shared().runSql(
        base, "CREATE TABLE TPARAMETROS (UPD_PRE_EXEC VARCHAR(300), UPD_POS_EXEC VARCHAR(300));"
              "INSERT INTO TPARAMETROS VALUES ('" +
                  dir.file("pre.sh") + "', '/nao/existe');");
    const QString pacote = constroi();
    auto a = atualizador(pacote);
    a->Atualizar();
    ASSERT_EQ(a->resultado(), Atualizador::Resultado::Sucesso) << a->statusTexto().toStdString() << "\n"
                                                               << a->log().toStdString();
    EXPECT_EQ(local("SELECT V FROM ORDEM ORDER BY ID"), (QStringList{"1.0.6.0: uma; duas", "1.0.10.0"}));
    EXPECT_EQ(retaguarda("SELECT V FROM ORDEM_RET ORDER BY ID"), (QStringList{"1.0.6.0", "1.0.10.0"}));
    EXPECT_EQ(retaguarda("SELECT VERSAO_PDV FROM PV_CAIXAS"), QStringList{"1_0_10_0"});
    EXPECT_EQ(le(pasta + "/Tillfront"), "novo");
    EXPECT_EQ(le(a->arquivoBackup()), "antigo");
    EXPECT_TRUE(QFileInfo(a->arquivoBackup())
                    .fileName()
                    .startsWith("Bkp_" + QDate::currentDate().toString("dd_MM_yy") + "_Tillfront"));
    EXPECT_FALSE(QFileInfo::exists(pasta + "/Temp"));
    EXPECT_TRUE(QFile::exists(dir.file("pre.feito")));
    EXPECT_EQ(a->progresso(), 100);
    EXPECT_TRUE(a->finalizarHabilitado());
    EXPECT_TRUE(a->log().contains("Commando Pré Execução: " + dir.file("pre.sh")));
    EXPECT_TRUE(a->log().contains("V1_0_6_0/002-RET-CLIENTES.sql"));
    EXPECT_TRUE(a->log().contains("Base de Dados: KestroPdv.db"));

    ASSERT_EQ(mensagens().size(), 1);
    const QByteArray msg = le(caixaPostal + "/" + mensagens().first());
    // The expected subject is encoded in one piece, so this matches only if the header carries the
    // full text as a single Base64 word, accents included.
    EXPECT_TRUE(
        msg.contains("=?UTF-8?B?" + QString("Log de Atualizações | KestroPDV S@T | LOJA CENTRO | Versão: "
                                            "1.0.10.0")
                                        .toUtf8()
                                        .toBase64()));
    EXPECT_TRUE(msg.contains("Sistema Atualizado Com Sucesso!"));
    // The priority header is kept for failures; the test below expects it there.
    EXPECT_FALSE(msg.contains("X-Priority"));
}

TEST_F(Instalacao, LoteComErroNoTerceiroScriptDesfazOsAnteriores) {
    // The first batch of this script is good and the second fails. By then 001 has created ORDEM
    // locally and 002 has created ORDEM_RET in the back office, so there is work to undo in both
    // databases.
    escreve(origem + "/V1_0_6_0/003-LOCAL.sql",
            "INSERT INTO ORDEM(V) VALUES('x')\nGO\nINSERT INTO NAO_EXISTE VALUES(1)");
    const QString pacote = constroi();
    auto a = atualizador(pacote);
    a->Atualizar();
    EXPECT_EQ(a->resultado(), Atualizador::Resultado::Erro);
    EXPECT_EQ(a->figura(), TelaAtualizacao::Figura::Erro);
    EXPECT_TRUE(a->statusTexto().contains("Erro: Não foi possível catalogar os scripts!"));
    EXPECT_TRUE(a->log().contains("Erro ao catalogar o script: " + pasta + "/Temp/V1_0_6_0/003-LOCAL.sql"));
    EXPECT_TRUE(a->log().contains("INSERT INTO NAO_EXISTE"));
    // Closing first makes the checks below see the state the installer leaves behind.
    a->Fecha();
    EXPECT_EQ(local("SELECT name FROM sqlite_master WHERE name = 'ORDEM'"), QStringList{});
    // PostgreSQL folds unquoted names to lower case, hence ordem_ret. to_regclass gives NULL for a
    // table that does not exist, so "true" means the creation was undone.
    EXPECT_EQ(retaguarda("SELECT to_regclass('ordem_ret') IS NULL"), QStringList{"true"});
    EXPECT_EQ(le(pasta + "/Tillfront"), "antigo");
    ASSERT_EQ(mensagens().size(), 1);
    EXPECT_TRUE(le(caixaPostal + "/" + mensagens().first()).contains("X-Priority: 1"));
}

TEST_F(Instalacao, AssinaturaFalsaOuAusenteNaoExtraiNada) {
    const QString pacote = constroi();
    ASSERT_EQ(pack({"keygen", dir.file("intruso")}), 0);
    // Signed by someone else, then unsigned.
    QFile::remove(pacote + ".sig");
    // A well-formed signature over the right file, made with another key pair. The one written by
    // constroi() is removed first.
    escreve(pacote + ".sig", AssinaArquivo(pacote, LeChave(dir.file("intruso/kestro-pack.sec"), 64)));
    for (int vez = 0; vez < 2; ++vez) {
        auto a = atualizador(pacote);
        a->Atualizar();
        EXPECT_EQ(a->resultado(), Atualizador::Resultado::Erro);
        EXPECT_TRUE(a->statusTexto().contains("Erro de integridade!")) << a->statusTexto().toStdString();
        EXPECT_FALSE(a->statusTexto().contains("Extraindo"));
        EXPECT_FALSE(QFileInfo::exists(pasta + "/Temp"));
        EXPECT_EQ(le(pasta + "/Tillfront"), "antigo");
        // Leaves the second pass with no signature at all. Both passes must stop before
        // extraction, and each sends its own mail, which makes two.
        QFile::remove(pacote + ".sig");
    }
    EXPECT_EQ(mensagens().size(), 2);
}

TEST_F(Instalacao, SenhaDoPacoteErradaEIntegridade) {
    const QString pacote = constroi();
    ConfiguracaoAtualizador cfg = configuracao();
    // The package is properly signed but locked with kToken, so it is the password taken from the
    // configuration that does not fit. The operator sees the same integrity error as for a bad
    // signature, and no script has run.
    cfg.token = "OUTRO123";
    auto a = atualizador(pacote, "1.0.5.0", cfg);
    a->Atualizar();
    EXPECT_EQ(a->resultado(), Atualizador::Resultado::Erro);
    EXPECT_TRUE(a->statusTexto().contains("Erro de integridade!"));
    EXPECT_EQ(local("SELECT name FROM sqlite_master WHERE name = 'ORDEM'"), QStringList{});
}

TEST_F(Instalacao, VersoesDoPacote) {
    const QString pacote = constroi("1.0.5.0", "1.0.6.0");
    {
        // The local version equals the package's target, so there is nothing to do. This ends as
        // complete, at 100 percent, and not as an error.
        auto a = atualizador(pacote, "1.0.6.0");
        a->Atualizar();
        EXPECT_EQ(a->resultado(), Atualizador::Resultado::JaAtualizado);
        EXPECT_EQ(a->status().last().texto, "O Sistema já está atualizado!");
        EXPECT_EQ(a->progresso(), 100);
        EXPECT_TRUE(mensagens().isEmpty()) << "no mail for an installation that is already current";
    }
    for (const char* versao : {"1.0.4.0", "1.0.7.0"}) {
        auto a = atualizador(pacote, versao);
        a->Atualizar();
        EXPECT_EQ(a->resultado(), Atualizador::Resultado::Erro) << versao;
        EXPECT_TRUE(a->statusTexto().contains("Erro: Versão local imcompatível")) << versao;
    }
    EXPECT_EQ(mensagens().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(pasta + "/Temp"));
}

TEST_F(Instalacao, SistemaEmOperacaoAguardaETentaDeNovo) {
    const QString pacote = constroi();
    // Holding this lock plays the part of a running checkout. It sits in a pointer so that it can
    // be released halfway through the test.
    auto emOperacao = std::make_unique<os::LockFile>(pasta + "/Tillfront.lock");
    ASSERT_TRUE(emOperacao->tryLock());
    {
        // Answering No ends the attempt without a mail. Answering Yes, further down, leaves the
        // installer waiting with the retry button shown.
        tela.respostas.enqueue(false);
        auto a = atualizador(pacote);
        a->Atualizar();
        EXPECT_EQ(a->resultado(), Atualizador::Resultado::EmOperacao);
        EXPECT_TRUE(a->statusTexto().contains("Erro: O sistema está em operação!"));
        EXPECT_TRUE(mensagens().isEmpty());
    }
    tela.respostas.enqueue(true);
    auto a = atualizador(pacote);
    a->Atualizar();
    EXPECT_EQ(a->resultado(), Atualizador::Resultado::Aguardando);
    EXPECT_EQ(a->aviso(), "Aguardando finalização do sistema...");
    EXPECT_TRUE(a->tentarVisivel());
    EXPECT_EQ(a->figura(), TelaAtualizacao::Figura::Espera);
    EXPECT_TRUE(a->PodeFechar());
    EXPECT_EQ(tela.avisos, QStringList{"O sistema não foi atualizado!"});
    // The checkout ends; the operator tries again.
    emOperacao.reset();
    // The retry uses the same object, so the log holds both attempts.
    a->TentarNovamente();
    EXPECT_EQ(a->resultado(), Atualizador::Resultado::Sucesso) << a->statusTexto().toStdString();
    EXPECT_TRUE(a->log().contains("nova tentativa de atualização iniciada em:"));
    EXPECT_EQ(le(pasta + "/Tillfront"), "novo");
}

TEST_F(Instalacao, PacoteSemExecutavelRestauraOSistemaEAsBases) {
    // The scripts are all good, but there is no new program to put in place. Their changes must
    // still be undone in both databases, and the version in PV_CAIXAS must stay at 1_0_5_0.
    QFile::remove(origem + "/Tillfront");
    const QString pacote = constroi();
    auto a = atualizador(pacote);
    a->Atualizar();
    EXPECT_EQ(a->resultado(), Atualizador::Resultado::Erro);
    EXPECT_TRUE(a->statusTexto().contains("Sistema restaurado com sucesso."));
    EXPECT_TRUE(a->log().contains("ºSistema restaurado!"));
    EXPECT_EQ(le(pasta + "/Tillfront"), "antigo");
    EXPECT_EQ(local("SELECT name FROM sqlite_master WHERE name = 'ORDEM'"), QStringList{});
    EXPECT_EQ(retaguarda("SELECT VERSAO_PDV FROM PV_CAIXAS"), QStringList{"1_0_5_0"});
}

TEST_F(Instalacao, ServidorDeEmailForaDoArGeraOArquivoDeLog) {
    const QString pacote = constroi("1.0.5.0", "1.0.6.0");
    smtp->para();
    auto a = atualizador(pacote, "1.0.4.0");
    a->Atualizar();
    EXPECT_EQ(a->status().last().texto,
              "Erro: Não foi possível enviar as informações para a Tarvello, arquivo de log gerado.");
    // Three attempts are made before the message goes to a file. That file holds the headers as
    // well as the text, as the Subject check shows.
    EXPECT_EQ(a->log().count("Erro de conexão ao servidor smtp"), 3);
    const QByteArray fallback = le(a->arquivoFallback());
    EXPECT_TRUE(fallback.contains("A versão local") || fallback.contains("não possui suporte"));
    EXPECT_TRUE(fallback.contains("Subject: =?UTF-8?B?"));
    EXPECT_TRUE(a->finalizarHabilitado());
}

TEST_F(Instalacao, FaltaDeArquivosDaPasta) {
    const QString pacote = constroi();
    QFile::remove(pasta + "/Qelnet");
    auto a = atualizador(pacote);
    a->Atualizar();
    EXPECT_TRUE(a->statusTexto().contains("Erro: Qelnet não encontrado!"));
    // The name is a valid package name, but no such file was built. The extractor is put back
    // after this object is made and before it runs, so its absence matters only once Atualizar()
    // is called.
    auto b = atualizador(pasta + "/Atualizacoes/V1_0_5_0V1_0_9_0.qpk");
    QFile::link(QStringLiteral(KPDV_QELNET), pasta + "/Qelnet");
    b->Atualizar();
    EXPECT_TRUE(b->statusTexto().contains("Erro: O pacote de atualizações não pode ser encontrado!"));
}
