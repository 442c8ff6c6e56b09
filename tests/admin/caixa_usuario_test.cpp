// The cash commands and resume record the registered user they are given,
// never the account the tool runs under.
#include "platform/db/Connection.h"
#include "tests/admin/Roda.h"
#include "tests/support/TempDir.h"

#include <QDate>
#include <QProcess>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

// An exit code of -1 stands for a run that did not finish in time, so it equals neither the 0 nor
// the 1 the tests expect.
struct Saida {
    int codigo;
    QString erro;
};

// Starts the real program in its own process, with the folder placed before the command's own
// arguments. Standard input is closed at once, so a command that tried to read from it would meet
// the end of input instead of waiting.
Saida admin(const QString& pasta, const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(KPDV_ADMIN_BIN), QStringList{QStringLiteral("--dir"), pasta} + args);
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) return {-1, QStringLiteral("timeout")};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardError())};
}

class CaixaUsuario : public ::testing::Test {
protected:
    test::TempDir pasta;
    void SetUp() override {
        // The result is assigned inside the macro so that its error text can be printed on
        // failure. A fatal failure here keeps the test body from running on a half-made folder.
        test::Resultado r{};
        ASSERT_EQ((r = test::roda(pasta.path(), {"init", "--manager", "GERENTE"}, "SEGREDO1\n")).codigo, 0)
            << r.erro.toStdString();
        ASSERT_EQ((r = test::roda(pasta.path(), {"user", "add", "CAIXA1"}, "CX123\n")).codigo, 0)
            << r.erro.toStdString();
        ASSERT_EQ((r = test::roda(pasta.path(), {"cash", "open", "--fund", "50"})).codigo, 0)
            << r.erro.toStdString();
    }
    // Opens a new connection for each query, so it reads what the separate process has committed
    // and holds no lock while the next command runs.
    QVariant valor(const QString& sql) {
        db::Connection c(pasta.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        return c.scalar(sql);
    }
};

TEST_F(CaixaUsuario, MovementsAndClosingRecordTheNamedUser) {
    const QString hoje = QDate::currentDate().toString(Qt::ISODate);
    struct Caso {
        QStringList args;
        const char* usuario; // nullptr: refused
        const char* mensagem;
        const char* consulta;
    };
    // The order matters: the movements come first and the accepted closing last. The accepted
    // cases each write to a different table, so the queries need no WHERE. " caixa1 " is recorded
    // as CAIXA1, and root is reported as ROOT: names are trimmed and put in capitals before they
    // are looked up.
    const Caso casos[] = {
        {{"cash", "withdraw", "--value", "1,00"}, nullptr, "--user NOME", nullptr},
        {{"cash", "withdraw", "--value", "1,00", "--user", "FULANO"},
         nullptr,
         "Usuário não cadastrado: FULANO",
         nullptr},
        {{"cash", "withdraw", "--value", "1,00", "--user", ""}, nullptr, "--user NOME", nullptr},
        {{"cash", "withdraw", "--value", "1,00", "--user", " caixa1 "},
         "CAIXA1",
         nullptr,
         "SELECT SanUsu FROM SANGRIA"},
        {{"cash", "remove", "--value", "2,00", "--user", "GERENTE"},
         "GERENTE",
         nullptr,
         "SELECT Usuario FROM RETIRADACAIXA"},
        {{"cash", "supply", "--value", "3,00", "--user", "CAIXA1"},
         "CAIXA1",
         nullptr,
         "SELECT AbaUsu FROM ABASTECIMENTO"},
        {{"cash", "close", "--date", hoje}, nullptr, "--user NOME", nullptr},
        {{"cash", "close", "--date", hoje, "--user", "root"},
         nullptr,
         "Usuário não cadastrado: ROOT",
         nullptr},
        {{"cash", "close", "--date", hoje, "--user", "CAIXA1"},
         "CAIXA1",
         nullptr,
         "SELECT FECHTO_USUARIO FROM CAIXA"},
    };
    for (const Caso& c : casos) {
        const Saida s = admin(pasta.path(), c.args);
        const std::string oque = c.args.join(u' ').toStdString();
        // A refused case has no query either, so the loop must go on to the next case before
        // c.consulta is used.
        if (!c.usuario) {
            EXPECT_EQ(s.codigo, 1) << oque;
            EXPECT_TRUE(s.erro.contains(QString::fromUtf8(c.mensagem)))
                << oque << ": " << s.erro.toStdString();
            continue;
        }
        ASSERT_EQ(s.codigo, 0) << oque << ": " << s.erro.toStdString();
        EXPECT_EQ(valor(QString::fromLatin1(c.consulta)).toString(), QString::fromLatin1(c.usuario)) << oque;
    }
    // The refused ones left nothing behind.
    EXPECT_EQ(valor("SELECT COUNT(*) FROM SANGRIA").toInt(), 1);
}

TEST_F(CaixaUsuario, ResumeRefusesAnUnknownUserBeforeTouchingTheSale) {
    const Saida s = admin(pasta.path(), {"resume", "--user", "FULANO"});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_TRUE(s.erro.contains("Usuário não cadastrado: FULANO")) << s.erro.toStdString();
    // With nothing after it, --user is reported as an unexpected argument, not as an unknown user.
    const Saida extra = admin(pasta.path(), {"resume", "--user"});
    EXPECT_EQ(extra.codigo, 1);
    EXPECT_TRUE(extra.erro.contains("Argumento inesperado")) << extra.erro.toStdString();
}

} // namespace
