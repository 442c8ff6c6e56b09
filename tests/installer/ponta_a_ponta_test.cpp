// End to end: the maker packs a release, an FTP server offers it, the
// checkout's update window finds and downloads it and starts the real
// installer, which applies it to the program folder and mails its log.

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "foundation/Biblio.h"
#include "foundation/ChaveCripto.h"
#include "installer/Ferramentas.h"
#include "installer/Pacote.h"
#include "platform/db/Connection.h"
#include "platform/os/Os.h"
#include "tests/admin/Roda.h"
#include "tests/installer/Apoio.h"
#include "tests/installer/ServidorTeste.h"
#include "tests/shell/Fixture.h"
#include "tests/support/PgCluster.h"
#include "update/UF_frmFRAtualizacao.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSqlQuery>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace kpdv;
using kpdv::test::escreve;
using kpdv::test::le;
using kpdv::test::pack;
using kpdv::test::PgCluster;

namespace {} // namespace

// Every part runs for real on one temporary program folder: the packing tool, two Python servers,
// the update window and the installer process. Most steps use ASSERT because nothing later can
// work without a key, a package or a program link.
TEST(PontaAPonta, PacoteDoFabricanteChegaEInstala) {
    test::PastaPrograma pasta;
    test::RecordingPrompt caixas;
    const QString programa = pasta.dir.path();
    test::TempDir fora;
    const QString atual = VersaoPrograma();
    const QStringList partes = atual.split('.');
    const QString nova =
        QStringList{partes[0], partes[1], partes[2], QString::number(partes[3].toInt() + 1)}.join('.');
    const QString nome = installer::MontaNomePacote(atual, nova);

    // The maker: keys, a release with one script per database and the new program.
    ASSERT_EQ(pack({"keygen", fora.file("chaves")}), 0);
    const QString origem = fora.file("origem");
    escreve(origem + "/V" + QString(atual).replace('.', '_') + "/LEIAME.txt", "base");
    // This table is looked for in the local database at the end, and the one from the 002-RET
    // script in the back office. The two scripts also cover both ways of separating statements, a
    // GO line and a semicolon.
    escreve(origem + "/V" + QString(nova).replace('.', '_') + "/001-LOCAL.sql",
            "CREATE TABLE NOVIDADE (X TEXT)\nGO\nINSERT INTO NOVIDADE VALUES ('local')");
    escreve(origem + "/V" + QString(nova).replace('.', '_') + "/002-RET-NOVIDADE.sql",
            "CREATE TABLE NOVIDADE_RET (X TEXT);\nINSERT INTO NOVIDADE_RET VALUES ('retaguarda')");
    escreve(origem + "/Tillfront", "programa novo");
    const QString raiz = fora.file("ftp");
    ASSERT_EQ(pack({"build", "--key", fora.file("chaves/kestro-pack.sec"), "--token", "TOKEN123", "--from",
                    atual, "--to", nova, origem, raiz + "/loja/KestroPdvSAT/" + nome}),
              0);
    // The key LOJA CENTRO equals FANTASIA in TEMPRESA below, and its value names the package built
    // above. The name stands without extension, while the downloaded file is expected with .qpk.
    escreve(raiz + "/loja/KestroPdvSAT/KestroPdvSAT.ini",
            "[EMPRESA]\r\nLOJA CENTRO=" + nome.toUtf8() + "\r\n");
    test::ServidorPython ftp(test::scriptTeste("servidor_ftp.py"),
                             {"--raiz", raiz, "--usuario", "loja", "--senha", "s3nha"});
    const QString correio = fora.file("correio");
    QDir().mkpath(correio);
    test::ServidorPython smtp(test::scriptTeste("servidor_smtp.py"), {correio});

    // The store: its back office, settings and program folder.
    PgCluster& pg = PgCluster::shared();
    const QString base = pg.createDatabase("pontaaponta");
    // The key must be loaded before ChaveCriptografia is read, because cifra captures its value
    // once and encrypts every FTP setting with it.
    CarregaChaveCriptografia(programa + "/KestroPdv.ini");
    const QChar k = ChaveCriptografia();
    // The result goes into a quoted SQL literal, so an apostrophe produced by the encryption is
    // doubled to keep the statement whole.
    auto cifra = [k](const QString& t) { return Criptografa(t, 'E', k).replace("'", "''"); };
    pg.runSql(base,
              "CREATE TABLE TPARAMETROS (FTP VARCHAR(200), FTP_USUARIO VARCHAR(200), FTP_SENHA VARCHAR(200),"
              " FTP_PASTA VARCHAR(300));"
              "CREATE TABLE TEMPRESA (RAZAO_SOCIAL VARCHAR(60), FANTASIA VARCHAR(60));"
              "CREATE TABLE PV_CAIXAS (NR_SERIE_EQP VARCHAR(20), VERSAO_PDV VARCHAR(20));"
              "INSERT INTO TEMPRESA VALUES ('LOJA CENTRO LTDA', 'LOJA CENTRO');"
              "INSERT INTO PV_CAIXAS VALUES ('900123', NULL);"
              "INSERT INTO TPARAMETROS VALUES ('" +
                  cifra("127.0.0.1:" + QString::number(ftp.porta())) + "', '" + cifra("loja") + "', '" +
                  cifra("s3nha") + "', '" + cifra("/loja/") + "');");
    pg.writeUdl(programa, base);
    {
        // QSettings writes its file at the latest when it is destroyed, so the block closes it
        // before another process reads the folder. The token has to equal the one given to the
        // pack build.
        QSettings ini(programa + "/KestroPdv.ini", QSettings::IniFormat);
        ini.setValue("Atualizacao/Token", "TOKEN123");
        ini.setValue("EmailAtualizacao/Servidor", "127.0.0.1");
        ini.setValue("EmailAtualizacao/Porta", smtp.porta());
        ini.setValue("EmailAtualizacao/Remetente", "atualizacoes@fabricante.test");
        ini.setValue("EmailAtualizacao/Destinatario", "suporte@fabricante.test");
    }
    // The package was built with the .sec half of this key pair, so the program folder receives
    // the matching .pub half.
    ASSERT_TRUE(QFile::copy(fora.file("chaves/kestro-pack.pub"), programa + "/kestro-pack.pub"));
    ASSERT_TRUE(QFile::link(QStringLiteral(KPDV_QELNET), programa + "/Qelnet"));
    ASSERT_TRUE(QFile::link(QStringLiteral(KPDV_UPDATE_EXE), programa + "/KestroPdvSATUpdate"));
    // The old content differs from the packed one, so the comparison at the end shows that the
    // installer really replaced the file.
    escreve(programa + "/Tillfront", "programa antigo");

    // The headless twin downloads first; the window then finds the package complete.
    const test::Resultado twin = test::roda(programa, {"update-check"});
    const QString pacote = programa + "/Atualizacoes/" + nome + ".qpk";
    EXPECT_EQ(twin.codigo, 0) << twin.erro.toStdString();
    EXPECT_TRUE(twin.saida.endsWith(pacote + "\n")) << twin.saida.toStdString();

    data::TdmVDA local(programa);
    data::TdmRetaguarda retaguarda(programa);
    // These globals point at objects on this test's stack. They are set before the window exists
    // and cleared only after its block has destroyed it.
    data::dmVDA = &local;
    data::dmRetaguarda = &retaguarda;
    // The serial number matches the PV_CAIXAS row inserted above. It must come back as the last
    // installer argument, and that row must end up with the new version.
    local.adoconnVendas->exec("UPDATE PARAMETROS_SAT SET SAT_NR_SERIE_EQP = '900123'");

    // The checkout: the update window finds, downloads and hands over.
    QProcess instalador;
    QStringList argumentos;
    bool encerrou = false;
    {
        update::TfrmFRAtualizacao janela;
        // The hook stands in for the window's own way of starting a program. It keeps the
        // arguments for the check below and returns whether the process started, so the window
        // learns of a failed start.
        janela.iniciaPrograma = [&](const QString& p, const QStringList& a) {
            argumentos = a;
            // The child gets a copy of the whole environment plus two entries: the folder to work
            // on, and a Qt platform that needs no display.
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("KESTROPDV_DIR", programa);
            env.insert("QT_QPA_PLATFORM", "offscreen");
            instalador.setProcessEnvironment(env);
            instalador.start(p, a);
            return instalador.waitForStarted();
        };
        janela.encerra = [&] { encerrou = true; };
        janela.show();
        // The answer is prepared before the click, since the click runs the handler to its end,
        // question included, before it returns.
        caixas.answerConfirm(true);
        QTest::mouseClick(janela.btnVerAtualizacao, Qt::LeftButton);
        EXPECT_TRUE(encerrou) << caixas.texts().join(" | ").toStdString();
    }
    data::dmVDA = nullptr;
    data::dmRetaguarda = nullptr;
    // The order matters, as the arguments are positional: the token from the ini, the package
    // path, the current version, FANTASIA before RAZAO_SOCIAL, and the serial number last.
    EXPECT_EQ(argumentos, (QStringList{"TOKEN123", pacote, atual, "LOJA CENTRO", "LOJA CENTRO LTDA",
                                       "TARVELLO", "900123"}));
    ASSERT_TRUE(QFile::exists(pacote));

    // The installer, on its own from here: wait for its mail.
    QElapsedTimer t;
    t.start();
    // The wait ends with the first mail, after 90 seconds, or as soon as the installer has ended.
    // In the last two cases the count of messages below reports the failure.
    while (QDir(correio).entryList({"*.eml"}).isEmpty() && t.elapsed() < 90000 &&
           instalador.state() == QProcess::Running)
        QTest::qWait(200);
    // The installer is ended once the mail is there, so whatever is checked from here on must have
    // been done before it mailed.
    instalador.kill();
    instalador.waitForFinished();
    const QStringList mensagens = QDir(correio).entryList({"*.eml"});
    ASSERT_EQ(mensagens.size(), 1);
    const QByteArray mensagem = le(correio + "/" + mensagens.first());
    EXPECT_TRUE(mensagem.contains("Sistema Atualizado Com Sucesso!")) << mensagem.toStdString();
    EXPECT_EQ(le(programa + "/Tillfront"), "programa novo");
    {
        db::Connection c(programa + "/KestroPdv.udl");
        EXPECT_EQ(c.scalar("SELECT X FROM NOVIDADE").toString(), "local");
        db::Connection r(pg.link(base));
        EXPECT_EQ(r.scalar("SELECT X FROM NOVIDADE_RET").toString(), "retaguarda");
        // The column started as NULL. The version is stored with underscores, as in the script
        // folder names, not with dots.
        EXPECT_EQ(r.scalar("SELECT VERSAO_PDV FROM PV_CAIXAS").toString(), QString(nova).replace('.', '_'));
    }
}

// The folder holds no installer, so the window must stop by itself. The hooks make a wrong step
// visible: starts are counted, and a call to encerra fails the test.
TEST(JanelaAtualizacao, SemInstaladorOuComNaoNadaAcontece) {
    test::TempDir pasta;
    qputenv("KESTROPDV_DIR", pasta.path().toUtf8());
    test::RecordingPrompt caixas;
    update::RegistraAtualizacao();
    ASSERT_TRUE(shell::Extensoes().janelaAtualizacao);
    ASSERT_TRUE(shell::Extensoes().janelas.contains("UF_frmFRAtualizacao"));
    // The window is created without a parent, so the unique_ptr is its only owner. The cast below
    // uses the Qt type information to prove which class the factory made.
    std::unique_ptr<QDialog> criada(shell::Extensoes().janelaAtualizacao(nullptr));
    auto* janela = qobject_cast<update::TfrmFRAtualizacao*>(criada.get());
    ASSERT_NE(janela, nullptr);
    EXPECT_EQ(janela->windowTitle(), ":: Atualizações Automáticas ::");
    EXPECT_EQ(janela->lblVerAtual->text(), "Versão Atual: " + VersaoPrograma());
    int iniciados = 0;
    // The expression counts the start and yields true, as a successful start would.
    janela->iniciaPrograma = [&](const QString&, const QStringList&) { return ++iniciados > 0; };
    janela->encerra = [] { ADD_FAILURE() << "the checkout must not end"; };
    escreve(pasta.file("Atualizacoes/V1_0_0_1V9_0_0_0.qpk"), "x");
    janela->escolheArquivo = [&](const QString& pastaInicial) {
        EXPECT_EQ(pastaInicial, pasta.file("Atualizacoes"));
        return pasta.file("Atualizacoes/V1_0_0_1V9_0_0_0.qpk");
    };
    janela->show();

    // No at the question: nothing else happens.
    caixas.answerConfirm(false);
    QTest::mouseClick(janela->btnVerAtualizacao, Qt::LeftButton);
    // One prompt in total means that refusing brought no further message. The button must be
    // enabled again so that the user can retry.
    EXPECT_EQ(caixas.count(), 1);
    EXPECT_TRUE(caixas.last().defaultYes);
    EXPECT_TRUE(janela->btnVerAtualizacao->isEnabled());

    // Without the installer both ways stop before any connection.
    const QString semInstalador = "Atualizador não encontrado! Favor entrar em contato com o suporte técnico";
    caixas.answerConfirm(true);
    QTest::mouseClick(janela->btnVerAtualizacao, Qt::LeftButton);
    EXPECT_EQ(caixas.last().text, semInstalador);
    caixas.answerConfirm(true);
    // The picture is the second way in, where escolheArquivo supplies the package from disk. It
    // must end at the same message.
    QTest::mouseClick(janela->imgPacote, Qt::LeftButton);
    EXPECT_EQ(caixas.last().text, semInstalador);
    EXPECT_EQ(iniciados, 0);
    EXPECT_TRUE(janela->btnVerAtualizacao->isEnabled());
    qunsetenv("KESTROPDV_DIR");
}
