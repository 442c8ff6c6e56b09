#include "platform/os/Os.h"

#include "kpdv_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <sys/stat.h>

namespace kpdv::os {

QString programFolder() {
    const QString env = qEnvironmentVariable("KESTROPDV_DIR").trimmed();
    QString folder;
    if (!env.isEmpty()) {
        folder = QDir(env).absolutePath();
    } else if (QCoreApplication::instance()) {
        folder = QCoreApplication::applicationDirPath();
    } else {
        // Before the application object exists: the executable's own link.
        folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
        folder = folder.isEmpty() ? QDir::currentPath() : QFileInfo(folder).absolutePath();
    }
    folder = QDir::cleanPath(folder);
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    return folder;
}

QString programPath(const QString& relative) {
    return QDir(programFolder()).filePath(relative);
}

QString computerName() {
    // The NetBIOS name the station is known by: at most 15 characters.
    return QSysInfo::machineHostName().trimmed().left(15).trimmed();
}

QString programVersion() {
    return QStringLiteral(KPDV_PROGRAM_VERSION);
}

LockFile::LockFile(const QString& path) : m_lock(std::make_unique<QLockFile>(path)) {
    // A lock is stale only when its process is gone; a live holder keeps it
    // however long it runs.
    m_lock->setStaleLockTime(0);
}

LockFile::~LockFile() {
    unlock();
}

bool LockFile::tryLock() {
    if (m_lock->isLocked()) return true;
    return m_lock->tryLock(0);
}

void LockFile::unlock() {
    if (m_lock && m_lock->isLocked()) m_lock->unlock();
}

bool LockFile::isLocked() const {
    return m_lock->isLocked();
}

bool LockFile::heldByOther(const QString& path) {
    if (!QFileInfo::exists(path)) return false;
    QLockFile probe(path);
    probe.setStaleLockTime(0);
    if (probe.tryLock(0)) {
        // Free (or left by a dead process): release at once.
        probe.unlock();
        return false;
    }
    return probe.error() == QLockFile::LockFailedError;
}

int runProgram(const QString& program, const QStringList& arguments, bool wait, int timeoutMs) {
    if (!wait) return QProcess::startDetached(program, arguments) ? 0 : -1;
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, arguments);
    if (!p.waitForStarted()) return -1;
    if (!p.waitForFinished(timeoutMs < 0 ? -1 : timeoutMs)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    if (p.exitStatus() != QProcess::NormalExit) return -1;
    return p.exitCode();
}

void restrictNewFilesToOwner() {
    ::umask(S_IRWXG | S_IRWXO);
}

} // namespace kpdv::os
