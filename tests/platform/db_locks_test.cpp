// A connection's locks must survive every other open and close of the same
// database in the process: POSIX drops all of a process's locks on a file as
// soon as any descriptor of it is closed, and a later process would then take
// itself for the last user and remove the WAL from under the checkout.
#include "platform/db/Connection.h"
#include "tests/platform/SqliteLock.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QSemaphore>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using namespace kpdv::db;
using kpdv::test::sharedLockHeld;
using kpdv::test::TempDir;

namespace {

QString writeLink(const TempDir& dir) {
    DataLink link;
    link.setValue("Provider", "SQLite");
    link.setValue("Data Source", "KestroPdv.db");
    const QString path = dir.file("KestroPdv.udl");
    link.save(path);
    return path;
}

} // namespace

TEST(SqliteLocks, FirstConnectionKeepsItsLockWhileOthersOpenAndClose) {
    TempDir dir;
    const QString link = writeLink(dir);
    const QString db = dir.file("KestroPdv.db");
    Connection first(link);
    first.setCreateIfMissing(true);
    first.open();
    first.exec("CREATE TABLE T (A INT)");
    first.exec("INSERT INTO T VALUES (1)");
    ASSERT_TRUE(sharedLockHeld(db)) << "the fixture must see the lock of an open connection";

    // A second connection on a thread of its own, open until released.
    QSemaphore opened, release;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        Connection second(link);
        second.open();
        second.exec("INSERT INTO T VALUES (2)");
        opened.release();
        release.acquire();
    }));
    worker->start();
    opened.acquire();
    EXPECT_TRUE(sharedLockHeld(db)) << "lost when a connection opened on another thread";

    // Short-lived connections, as a command or a window would open them.
    for (int i = 0; i < 3; ++i) {
        Connection brief(link);
        brief.open();
        EXPECT_EQ(brief.scalar("SELECT COUNT(*) FROM T").toInt(), 2);
    }
    EXPECT_TRUE(sharedLockHeld(db)) << "lost when a short-lived connection closed";

    release.release();
    ASSERT_TRUE(worker->wait());
    EXPECT_TRUE(sharedLockHeld(db)) << "lost when the thread's connection closed";
    EXPECT_TRUE(QFile::exists(db + "-wal"));
    EXPECT_EQ(first.scalar("SELECT COUNT(*) FROM T").toInt(), 2);
}
