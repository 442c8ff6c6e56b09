#include "platform/os/Os.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <gtest/gtest.h>

using namespace kpdv::os;
using kpdv::test::TempDir;

namespace {

// Restores an environment variable when the test ends.
class EnvGuard {
public:
    explicit EnvGuard(const char* name)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {}
    ~EnvGuard() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

TEST(Os, ProgramFolderFromEnvironmentOrExecutable) {
    EnvGuard guard("KESTROPDV_DIR");
    qunsetenv("KESTROPDV_DIR");
    EXPECT_EQ(programFolder(), QCoreApplication::applicationDirPath());
    TempDir dir;
    qputenv("KESTROPDV_DIR", (dir.path() + "/").toLocal8Bit());
    EXPECT_EQ(programFolder(), dir.path());
    EXPECT_EQ(programPath("KestroPdv.udl"), dir.path() + "/KestroPdv.udl");
}

TEST(Os, StationNameAndVersion) {
    const QString name = computerName();
    EXPECT_LE(name.size(), 15);
    EXPECT_EQ(name, name.trimmed());
    EXPECT_TRUE(QRegularExpression("^\\d+\\.\\d+\\.\\d+\\.\\d+$").match(programVersion()).hasMatch())
        << programVersion().toStdString();
}

TEST(Os, LockFileHeldByAnotherProcessThenLeftByIt) {
    TempDir dir;
    const QString path = dir.file("Tillfront.lock");
    QProcess holder;
    holder.start(KPDV_LOCKHOLDER, {path});
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine().trimmed(), "locked");

    EXPECT_TRUE(LockFile::heldByOther(path));
    LockFile mine(path);
    EXPECT_FALSE(mine.tryLock());
    EXPECT_FALSE(mine.isLocked());

    // Killed without cleaning up: the lock of a dead process is taken over.
    holder.kill();
    holder.waitForFinished();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_FALSE(LockFile::heldByOther(path));
    EXPECT_TRUE(mine.tryLock());
    EXPECT_TRUE(mine.isLocked());

    QProcess second;
    second.start(KPDV_LOCKHOLDER, {path});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1) << "a live holder keeps the lock";

    mine.unlock();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(LockFile::heldByOther(path));
}

TEST(Os, RunProgramPassesArgumentsWithoutAShell) {
    const QString tricky = "a b; rm -rf /tmp/x $(id) 'q'";
    EXPECT_EQ(runProgram("/bin/sh", {"-c", "test \"$1\" = \"$2\"", "sh", tricky, tricky}, true), 0);
    EXPECT_EQ(runProgram("/bin/sh", {"-c", "exit 7"}, true), 7);
    EXPECT_EQ(runProgram("/nao/existe/programa", {}, true), -1);
    EXPECT_EQ(runProgram("/bin/sleep", {"5"}, true, 200), -1);

    TempDir dir;
    const QString marker = dir.file("ran");
    EXPECT_EQ(runProgram("/bin/sh", {"-c", "touch \"$1\"", "sh", marker}, false), 0);
    for (int i = 0; i < 100 && !QFile::exists(marker); ++i)
        QThread::msleep(20);
    EXPECT_TRUE(QFile::exists(marker));
}
