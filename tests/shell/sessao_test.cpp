// The login and the logoff as a person at the station meets them, and where
// the SAT log of a relative path goes.
#include "tests/shell/Fixture.h"
#include "tests/support/Janelas.h"

#include "fiscal/ParametrosSAT.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/os/Os.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

using namespace kpdv;
using namespace kpdv::test;
using shell::TfrmMenuPrin;

namespace {

// Enter after the name goes on to the password; it tries no login with an
// empty password. Enter in the password then logs in.
TEST_F(Checkout, EnterInTheNameMovesToThePassword) {
    AtivaJanela(login());
    login()->edtUsuNom()->setFocus();
    QTest::keyClicks(login()->edtUsuNom(), QStringLiteral("gerente"));
    QTest::keyClick(login()->edtUsuNom(), Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(caixas.texts(), QStringList());
    EXPECT_EQ(login()->menu(), nullptr);
    EXPECT_TRUE(login()->edtUsuSen()->hasFocus());
    QTest::keyClicks(login()->edtUsuSen(), QStringLiteral("segredo1"));
    QTest::keyClick(login()->edtUsuSen(), Qt::Key_Return);
    QApplication::processEvents();
    ASSERT_NE(login()->menu(), nullptr);
    caixas.answerConfirm(false);
    login()->menu()->close();
}

// After a logoff the previous user's menu is out of sight behind the login;
// it comes back when the login is closed without a new user.
TEST_F(Checkout, LogoffHidesTheMenuUntilTheLoginEnds) {
    TfrmMenuPrin* menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(menu, nullptr);
    AtivaJanela(menu);
    QTest::keyClick(menu, Qt::Key_L, Qt::AltModifier);
    ASSERT_NE(menu->loginLogoff(), nullptr);
    EXPECT_TRUE(menu->loginLogoff()->isVisible());
    EXPECT_FALSE(menu->isVisible());
    menu->loginLogoff()->close(); // the close button: back to this menu
    QApplication::processEvents();
    EXPECT_TRUE(menu->isVisible());

    // Another user logs in over it; the first menu stays hidden meanwhile.
    QTest::keyClick(menu, Qt::Key_L, Qt::AltModifier);
    ASSERT_NE(menu->loginLogoff(), nullptr);
    TfrmMenuPrin* outro = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"), menu->loginLogoff());
    ASSERT_NE(outro, nullptr);
    EXPECT_TRUE(outro->isVisible());
    EXPECT_FALSE(menu->isVisible());
    caixas.answerConfirm(false);
    outro->close();
    QApplication::processEvents();
    caixas.answerConfirm(false);
    menu->close();
}

// A relative SAT_ARQ_LOG names a file in the program's folder, whatever the
// folder the program was started from.
TEST_F(Checkout, RelativeSatLogIsInTheProgramFolder) {
    sql(QStringLiteral("UPDATE PARAMETROS_SAT SET SAT_ARQ_LOG = 'Logs/sat-componente.log'"));
    QDir(pasta.dir.path()).mkpath(QStringLiteral("Logs"));
    TempDir outra;
    const QString antes = QDir::currentPath();
    const auto volta = qScopeGuard([&] { QDir::setCurrent(antes); });
    ASSERT_TRUE(QDir::setCurrent(outra.path()));

    TfrmMenuPrin* menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(menu, nullptr);
    shell::TrataErroGlobal(db::Error(QStringLiteral("sem papel")));
    QFile arquivo(pasta.dir.file(QStringLiteral("Logs/sat-componente.log")));
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(arquivo.readAll()).contains(QStringLiteral("sem papel")));
    EXPECT_FALSE(QFile::exists(outra.file(QStringLiteral("Logs/sat-componente.log"))));

    // The SAT component writes its own log to the same place.
    db::Dataset sat(*data::dmVDA->adoconnVendas, QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
    sat.open();
    EXPECT_EQ(fiscal::LeParametrosSAT(sat).arquivoLog,
              pasta.dir.file(QStringLiteral("Logs/sat-componente.log")));
    caixas.answerConfirm(false);
    menu->close();
}

} // namespace
