#pragma once

#include <QString>
#include <QStringList>

namespace kpdv::os {

// The program folder: the folder of the running executable, or the folder
// named by KESTROPDV_DIR. Data link files, P05.INI, Logs/ and Atualizacoes/
// live there. Always ends without a separator.
QString programFolder();
// A path inside the program folder.
QString programPath(const QString& relative);

// The computer's network name, cut to the 15 characters of a NetBIOS name;
// empty when blank.
QString computerName();

// major.minor.release.build of this build (the executable's version).
QString programVersion();

// An exclusive lock file held while the object lives ("OneInstance", the
// "checkout running" lock). The lock is the kernel's (flock) on the open
// file, so it ends with the process however that ends; the file's text (pid,
// program, host) only informs people. Whatever a file that nobody holds
// says, it is stale and taken over.
class LockFile {
public:
    explicit LockFile(const QString& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    // False when another process holds the lock or the file cannot be used;
    // error() tells which.
    bool tryLock();
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    bool heldElsewhere() const { return m_heldElsewhere; }
    QString error() const { return m_error; }
    // Whether some live process holds the lock at `path` now.
    static bool heldByOther(const QString& path);

private:
    QString m_path;
    int m_fd = -1;
    bool m_heldElsewhere = false;
    QString m_error;
};

// Reads a small file of outside origin: only a regular file (a symlink to
// one is fine), at most maxBytes. A FIFO, device, directory or larger file
// is refused without blocking or reading it all.
struct SmallFile {
    enum class Status { Ok, Missing, NotRegular, TooLarge, Failed };
    Status status = Status::Failed;
    QByteArray bytes;
    QString reason; // Portuguese, for the caller's message; empty when Ok
};
SmallFile readSmallFile(const QString& path, qint64 maxBytes);

// Starts a program and, when wait is set, waits for it; returns its exit code
// (or -1 when it could not start). Arguments are passed as a list, never
// through a shell.
int runProgram(const QString& program, const QStringList& arguments, bool wait, int timeoutMs = -1);

// Files and folders the process creates from now on are its owner's alone
// (umask 077): the database, settings, keys and logs hold the store's data.
// Every program calls it first thing in main().
void restrictNewFilesToOwner();

} // namespace kpdv::os
