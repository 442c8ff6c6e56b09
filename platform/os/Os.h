#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QLockFile;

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
// "checkout running" lock). tryLock() fails when another live process holds it;
// a lock left by a dead process is taken over.
class LockFile {
public:
    explicit LockFile(const QString& path);
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool tryLock();
    void unlock();
    bool isLocked() const;
    // Whether some live process holds the lock at `path` now.
    static bool heldByOther(const QString& path);

private:
    std::unique_ptr<QLockFile> m_lock;
};

// Starts a program and, when wait is set, waits for it; returns its exit code
// (or -1 when it could not start). Arguments are passed as a list, never
// through a shell.
int runProgram(const QString& program, const QStringList& arguments, bool wait, int timeoutMs = -1);

// Files and folders the process creates from now on are its owner's alone
// (umask 077): the database, settings, keys and logs hold the store's data.
// Every program calls it first thing in main().
void restrictNewFilesToOwner();

} // namespace kpdv::os
