#include "platform/os/Os.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSysInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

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

namespace {

// Starts the holder on `path` and waits for it to report the lock.
void startHolder(QProcess& holder, const QString& path, const QStringList& extra = {}) {
    holder.start(KPDV_LOCKHOLDER, QStringList{path} + extra);
    ASSERT_TRUE(holder.waitForStarted());
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine().trimmed(), "locked");
}

} // namespace

TEST(Os, LockFileHeldByAnotherProcessThenLeftByIt) {
    TempDir dir;
    const QString path = dir.file("Tillfront.lock");
    QProcess holder;
    startHolder(holder, path);

    EXPECT_TRUE(LockFile::heldByOther(path));
    LockFile mine(path);
    EXPECT_FALSE(mine.tryLock());
    EXPECT_FALSE(mine.isLocked());
    EXPECT_TRUE(mine.heldElsewhere());

    // Killed without cleaning up: the kernel released the lock with it.
    holder.kill();
    holder.waitForFinished();
    EXPECT_TRUE(QFile::exists(path));
    EXPECT_FALSE(LockFile::heldByOther(path));
    EXPECT_TRUE(mine.tryLock());
    EXPECT_TRUE(mine.isLocked());
    EXPECT_TRUE(LockFile::heldByOther(path));

    QProcess second;
    second.start(KPDV_LOCKHOLDER, {path});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 1) << "a live holder keeps the lock";

    mine.unlock();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_FALSE(LockFile::heldByOther(path));
}

TEST(Os, DamagedLockFileThatNobodyHoldsIsTakenOver) {
    const struct {
        const char* name;
        QByteArray text;
    } cases[] = {
        {"empty", ""},
        {"garbage", QByteArray("\x00\xff\xfe lixo \n\n\x01", 11)},
        {"another host", "4242\nTillfront\noutra-maquina\n"},
        {"a live process of another program here",
         "1\nsystemd\n" + QSysInfo::machineHostName().toUtf8() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const QString path = dir.write("Tillfront.lock", c.text);
        EXPECT_FALSE(LockFile::heldByOther(path));
        LockFile lock(path);
        ASSERT_TRUE(lock.tryLock()) << lock.error().toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readLine().trimmed(), QByteArray::number(QCoreApplication::applicationPid()));

        QProcess other;
        other.start(KPDV_LOCKHOLDER, {path});
        ASSERT_TRUE(other.waitForFinished(10000));
        EXPECT_EQ(other.exitCode(), 1);
    }
}

TEST(Os, LockDoesNotOutliveItsHolderThroughAChild) {
    TempDir dir;
    const QString path = dir.file("Tillfront.lock");
    QProcess holder;
    startHolder(holder, path, {"spawn"});
    ASSERT_TRUE(holder.canReadLine() || holder.waitForReadyRead(10000));
    const qint64 child = holder.readLine().trimmed().toLongLong();
    ASSERT_GT(child, 0);
    const auto killChild = qScopeGuard([child] { ::kill(static_cast<pid_t>(child), SIGKILL); });

    holder.kill();
    holder.waitForFinished();
    ASSERT_EQ(::kill(static_cast<pid_t>(child), 0), 0) << "the child still runs";
    EXPECT_FALSE(LockFile::heldByOther(path));
    LockFile mine(path);
    EXPECT_TRUE(mine.tryLock());
}

TEST(Os, LockFileThatIsNotARegularFileIsRefusedNamingWhy) {
    TempDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("pasta.lock"));
    const QString target = dir.write("alheio.txt", "dados de outro programa\n");
    ASSERT_TRUE(QFile::link(target, dir.file("link.lock")));
    for (const QString& name : {QStringLiteral("pasta.lock"), QStringLiteral("link.lock")}) {
        SCOPED_TRACE(name.toStdString());
        LockFile lock(dir.file(name));
        EXPECT_FALSE(lock.tryLock());
        EXPECT_FALSE(lock.heldElsewhere());
        EXPECT_FALSE(lock.error().isEmpty());
        EXPECT_FALSE(LockFile::heldByOther(dir.file(name)));
    }
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "dados de outro programa\n") << "a link is never followed and written";
}

TEST(Os, SmallFileReadsOnlyRegularFilesWithinTheLimit) {
    TempDir dir;
    const QString ok = dir.write("ok.udl", "[oledb]\n");
    const QString big = dir.write("grande.udl", QByteArray(2000, 'x'));
    const QString fifo = dir.file("fila.udl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir.file("zero.udl");
    ASSERT_TRUE(QFile::link("/dev/zero", zero));
    ASSERT_TRUE(QDir(dir.path()).mkdir("pasta.udl"));

    using S = SmallFile::Status;
    const struct {
        QString path;
        S status;
    } cases[] = {
        {ok, S::Ok},
        {dir.file("falta.udl"), S::Missing},
        {big, S::TooLarge},
        {fifo, S::NotRegular},
        {zero, S::NotRegular},
        {dir.file("pasta.udl"), S::NotRegular},
        {"/proc/self/maps", S::TooLarge}, // reports size 0, holds more
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const SmallFile r = readSmallFile(c.path, 1000);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.reason.isEmpty(), c.status == S::Ok);
        if (c.status != S::Ok) {
            EXPECT_TRUE(r.bytes.isEmpty());
        }
    }
    EXPECT_EQ(readSmallFile(ok, 1000).bytes, "[oledb]\n");
    EXPECT_EQ(readSmallFile(big, 2000).bytes.size(), 2000);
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
