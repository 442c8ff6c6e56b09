#pragma once

// Whether SQLite's shared lock on a database file is held by this process.

#include <QFile>
#include <QString>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kpdv::test {

// SQLite's shared-lock range on Unix: two bytes after the pending byte.
inline constexpr off_t kSharedFirst = 0x40000000 + 2;
inline constexpr off_t kSharedSize = 510;

// Asked from a child process: locks of the asking process are never reported.
inline bool sharedLockHeld(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(p.constData(), O_RDWR);
        if (fd < 0) ::_exit(3);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = kSharedFirst;
        fl.l_len = kSharedSize;
        if (::fcntl(fd, F_GETLK, &fl) != 0) ::_exit(4);
        ::_exit(fl.l_type == F_RDLCK && fl.l_pid == ::getppid() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace kpdv::test
