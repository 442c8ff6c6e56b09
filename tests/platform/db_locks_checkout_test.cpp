// The checkout's own ways into the database, run in one process as a store
// runs them: the screens' connection must keep its lock through the login,
// the integration thread's connection, the product capture timer and the
// admin commands run beside it.
#include "tests/platform/SqliteLock.h"
#include "tests/shell/Fixture.h"

#include "integration/ThreadIntegracaoAutomatica.h"
#include "shell/CapturaProdutosMenu.h"
#include "shell/ExtensoesMenu.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

using namespace kpdv;

namespace {

// Descriptors this process holds on a file: one per SQLite connection.
int descritores(const QString& arquivo) {
    const QString alvo = QFileInfo(arquivo).canonicalFilePath();
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == alvo) ++n;
    return n;
}

class TravasCheckout : public test::Checkout {
protected:
    // The thread frees itself once it ends.
    QPointer<integration::TThreadIntegracaoAutomatica> thread;
    shell::ExtensoesMenu anteriores;

    void SetUp() override {
        anteriores = shell::Extensoes();
        shell::RegistraCapturaProdutos();
        // The menu starts the real thread; the test keeps it, to stop it.
        shell::Extensoes().iniciaIntegracao = [this] {
            thread = integration::TThreadIntegracaoAutomatica::Inicia(pasta.dir.path());
        };
        pasta.admin({QStringLiteral("param"), QStringLiteral("set"),
                     QStringLiteral("INTEGRACAO_PDV_AUTOMATICA"), QStringLiteral("S")},
                    {});
        Checkout::SetUp();
    }
    void TearDown() override {
        if (thread) {
            thread->requestInterruption();
            thread->wait(QDeadlineTimer(30000));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        Checkout::TearDown();
        shell::Extensoes() = anteriores;
    }
    QString banco() const { return pasta.dir.file(QStringLiteral("KestroPdv.db")); }
};

TEST_F(TravasCheckout, ScreensConnectionKeepsItsLockThroughEveryPath) {
    ASSERT_GE(descritores(banco()), 1);
    ASSERT_TRUE(test::sharedLockHeld(banco())) << "the checkout's connection holds no lock at start";

    shell::TfrmMenuPrin* menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(thread, nullptr) << "the login did not start the integration";
    QElapsedTimer relogio;
    relogio.start();
    while (descritores(banco()) < 2 && relogio.elapsed() < 20000)
        QTest::qWait(50);
    ASSERT_GE(descritores(banco()), 2) << "the integration thread opened no connection of its own";
    EXPECT_TRUE(test::sharedLockHeld(banco())) << "lost at the login or the integration thread's open";

    // The capture timer's tick, brought forward.
    const int periodo = menu->tmrVerifica()->interval();
    menu->tmrVerifica()->start(1);
    QTest::qWait(300);
    menu->tmrVerifica()->start(periodo);
    EXPECT_TRUE(test::sharedLockHeld(banco())) << "lost at the product capture";

    for (const QStringList& comando :
         {QStringList{QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("PARCODCAIXA")},
          QStringList{QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("PARTIMEOUTCAPMON"),
                      QStringLiteral("30")}}) {
        pasta.admin(comando, {});
        EXPECT_TRUE(test::sharedLockHeld(banco())) << "lost at " << comando.join(u' ').toStdString();
    }

    thread->requestInterruption();
    ASSERT_TRUE(thread->wait(QDeadlineTimer(30000)));
    thread = nullptr;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(test::sharedLockHeld(banco())) << "lost when the integration thread closed";
    EXPECT_TRUE(QFile::exists(banco() + QStringLiteral("-wal")));
    caixas.answerConfirm(false);
    menu->close();
}

} // namespace
