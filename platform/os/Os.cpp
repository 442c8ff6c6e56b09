#include "platform/os/Os.h"

#include "kpdv_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

LockFile::LockFile(const QString& path) : m_path(path) {}

LockFile::~LockFile() {
    unlock();
}

bool LockFile::tryLock() {
    if (m_fd >= 0) return true;
    m_heldElsewhere = false;
    m_error.clear();
    const QByteArray name = QFile::encodeName(m_path);
    // A probe of heldByOther() holds the lock for an instant: a few quick
    // retries keep it from passing for a running program.
    for (int attempt = 0; attempt < 8; ++attempt) {
        if (m_heldElsewhere) QThread::msleep(10);
        const int fd =
            ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
        if (fd < 0) {
            m_error = systemError(errno);
            return false;
        }
        struct stat opened {};
        if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(fd);
            m_error = QStringLiteral("não é um arquivo comum");
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(fd);
            if (error == EWOULDBLOCK || error == EINTR) {
                m_heldElsewhere = true;
                continue;
            }
            m_error = systemError(error);
            return false;
        }
        // The holder before us removes the name as it unlocks: a lock on a
        // file that the name no longer leads to guards nothing.
        struct stat named {};
        if (::lstat(name.constData(), &named) != 0 || !sameFile(opened, named)) {
            ::close(fd);
            m_heldElsewhere = false;
            continue;
        }
        // Whatever an earlier holder left in the file (or nothing) is replaced.
        const QByteArray info = QByteArray::number(QCoreApplication::applicationPid()) + '\n' +
                                QCoreApplication::applicationName().toUtf8() + '\n' +
                                QSysInfo::machineHostName().toUtf8() + '\n';
        // Only informative: a failed write leaves the lock as good.
        const bool informed = ::ftruncate(fd, 0) == 0 &&
                              ::pwrite(fd, info.constData(), static_cast<size_t>(info.size()), 0) > 0;
        Q_UNUSED(informed);
        m_fd = fd;
        m_heldElsewhere = false;
        return true;
    }
    if (m_heldElsewhere)
        m_error = QStringLiteral("em uso por outro processo");
    else
        m_error = QStringLiteral("o arquivo foi trocado repetidamente durante a trava");
    return false;
}

void LockFile::unlock() {
    if (m_fd < 0) return;
    // Removed while still held, so that nobody locks the old file in between.
    const QByteArray name = QFile::encodeName(m_path);
    struct stat held {
    }, named{};
    if (::fstat(m_fd, &held) == 0 && ::lstat(name.constData(), &named) == 0 && sameFile(held, named))
        ::unlink(name.constData());
    ::close(m_fd);
    m_fd = -1;
}

bool LockFile::heldByOther(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat st {};
    bool held = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (::flock(fd, LOCK_SH | LOCK_NB) != 0)
            held = errno == EWOULDBLOCK;
        else
            ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return held;
}

SmallFile readSmallFile(const QString& path, qint64 maxBytes) {
    SmallFile r;
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        r.status = error == ENOENT ? SmallFile::Status::Missing : SmallFile::Status::Failed;
        r.reason = systemError(error);
        return r;
    }
    const auto done = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.reason = systemError(errno);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        r.status = SmallFile::Status::NotRegular;
        r.reason =
            S_ISDIR(st.st_mode) ? QStringLiteral("é uma pasta") : QStringLiteral("não é um arquivo comum");
        return r;
    }
    const QString tooLarge = QStringLiteral("maior que %1 bytes").arg(maxBytes);
    if (st.st_size > maxBytes) {
        r.status = SmallFile::Status::TooLarge;
        r.reason = tooLarge;
        return r;
    }
    // The size may change under us: read one byte past the limit to know.
    r.bytes.resize(static_cast<qsizetype>(maxBytes) + 1);
    qsizetype total = 0;
    while (total < r.bytes.size()) {
        const ssize_t n = ::read(fd, r.bytes.data() + total, static_cast<size_t>(r.bytes.size() - total));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.reason = systemError(errno);
            r.bytes.clear();
            return r;
        }
        if (n == 0) break;
        total += n;
    }
    if (total > maxBytes) {
        r.status = SmallFile::Status::TooLarge;
        r.reason = tooLarge;
        r.bytes.clear();
        return r;
    }
    r.bytes.truncate(total);
    r.status = SmallFile::Status::Ok;
    return r;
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
