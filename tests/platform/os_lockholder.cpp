// Holds a lock file for the lock tests until its standard input closes.
// With "spawn", it also starts a long-lived child and prints its pid, so the
// tests can see that the lock does not outlive the holder through it.
#include "platform/os/Os.h"

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    kpdv::os::LockFile lock(QString::fromLocal8Bit(argv[1]));
    if (!lock.tryLock()) return lock.heldElsewhere() ? 1 : 3;
    std::puts("locked");
    if (argc > 2 && std::strcmp(argv[2], "spawn") == 0) {
        qint64 pid = 0;
        if (!QProcess::startDetached(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, {}, &pid))
            return 4;
        std::printf("%lld\n", static_cast<long long>(pid));
    }
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    return 0;
}
