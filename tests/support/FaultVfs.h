#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

namespace kpdv::test {

// A shim over the default SQLite VFS that makes the Nth write, truncate, sync
// or lock of the database files fail with an I/O error, the way a full or
// failing disk does. Installed as the process default, so every connection
// opened afterwards (Qt's included) goes through it.
class FaultVfs {
public:
    static void install(); // idempotent

    // Counting restarts; the `nth` counted operation from now fails, and with
    // `persistent` every later one too (a disk that stays full).
    static void arm(int nth, bool persistent);
    // Counting goes on, nothing fails.
    static void disarm();
    // Operations counted since the last arm() or disarm().
    static int counted();
    // Failures injected since the last arm(), and the kind of operation
    // (write, truncate, sync, lock, shm-lock) that failed first.
    static int injected();
    static std::string firstInjected();
};

// Figures of a sweep: each call of an operation run once per N with the Nth
// I/O operation failing. A sound write path keeps the last two at zero.
struct SweepFigures {
    std::string operation;
    int calls = 0;
    int injected = 0;    // calls that saw at least one injected failure
    int failedCalls = 0; // calls that reported an error
    int succeededWithoutData = 0;
    int failedWithChanges = 0;
    // Failed calls whose first fault was the sync after the commit record and
    // whose change is whole on reopening: the outcome of a failed fsync is
    // unknown, so either state is sound; a partial one never is.
    int failedSyncFoundCommitted = 0;
    std::vector<std::string> anomalies; // where the last two happened
    std::string report() const;
};

// Runs `call` once without faults, then for N = 1 .. (operations of that run)
// + 1 with the Nth operation failing, transient then persistent. `setup`
// prepares the same fresh state each time; `call` returns true for reported
// success (an exception is a reported failure); `check` runs with faults off
// on a reopened database and returns a fingerprint of the data the call may
// change. A success must leave what the clean run left; a failure must leave
// what setup made.
struct Sweep {
    std::function<void()> setup;
    std::function<bool()> call;
    std::function<std::string()> check;
    SweepFigures run(const std::string& operation) const;
};

// Makes `to` an exact copy of the folder `from` (files and subfolders), so
// each call of a sweep starts from the same program folder.
void copyFolder(const QString& from, const QString& to);

} // namespace kpdv::test
