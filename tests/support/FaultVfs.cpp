/*
 * Wraps SQLite's default VFS in a thin layer that counts writes, truncates, syncs and locks, and
 * can make a chosen one return an I/O error. Calls pass from SQLite through g_vfs and g_methods to
 * the forwarding functions, which ask fault() first where a failure is possible and then hand over
 * to g_real. The counters are process-wide, so operations of every connection add to the same
 * count. Sweep::run builds on this: it measures a clean run, then repeats the call once per fault
 * position and compares fingerprints of the data. install() must come before the connections under
 * test are opened.
 */
#include "tests/support/FaultVfs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <atomic>
#include <cstring>
#include <sqlite3.h>
#include <sstream>
#include <stdexcept>

namespace kpdv::test {

namespace {

sqlite3_vfs* g_real = nullptr;
// SQLite keeps pointers to this and to g_methods after registration and open, so both need static
// storage that outlives the connections.
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

std::atomic<int> g_count{0};
std::atomic<int> g_nth{0}; // 0: disarmed
std::atomic<bool> g_persistent{false};
std::atomic<int> g_injected{0};
std::atomic<const char*> g_firstKind{""};

// SQLite allocates szOsFile bytes per file and sees them as a sqlite3_file, so base must stay the
// first member for the casts to hold. The wrapped VFS's own file object occupies the bytes behind
// this struct, in the same allocation, and needs no separate free.
struct File {
    sqlite3_file base;
    sqlite3_file* real; // lives right after this struct
};

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->real;
}

// True when this operation is to fail.
bool fault(const char* kind) {
    // Counts even while disarmed, which is how a clean run is measured. With nth = 3, operations 1
    // and 2 pass and 3 fails; operation 4 passes again when transient and fails when persistent.
    const int n = ++g_count;
    const int nth = g_nth.load();
    if (nth <= 0) return false;
    if (n == nth || (g_persistent.load() && n > nth)) {
        // Only the first failure since arm() names the kind; later ones just raise the counter.
        if (g_injected++ == 0) g_firstKind = kind;
        return true;
    }
    return false;
}

int xClose(sqlite3_file* f) {
    sqlite3_file* r = real(f);
    // The wrapped file has no methods when its open did not succeed, and then there is nothing to
    // close.
    const int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
    f->pMethods = nullptr;
    return rc;
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), p, n, o);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
    // The decision comes before the forward, so an injected failure leaves the file untouched: the
    // whole write is missing, not a part of it. The other faulting functions follow the same
    // order.
    if (fault("write")) return SQLITE_IOERR_WRITE;
    return real(f)->pMethods->xWrite(real(f), p, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    if (fault("truncate")) return SQLITE_IOERR_TRUNCATE;
    return real(f)->pMethods->xTruncate(real(f), size);
}
int xSync(sqlite3_file* f, int flags) {
    if (fault("sync")) return SQLITE_IOERR_FSYNC;
    return real(f)->pMethods->xSync(real(f), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* s) {
    return real(f)->pMethods->xFileSize(real(f), s);
}
int xLock(sqlite3_file* f, int level) {
    if (fault("lock")) return SQLITE_IOERR_LOCK;
    return real(f)->pMethods->xLock(real(f), level);
}
int xUnlock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xUnlock(real(f), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int xSectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int xDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int xShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** out) {
    return real(f)->pMethods->xShmMap(real(f), pg, sz, extend, out);
}
// fault() stands last in the condition below, so shared locks and releases are not even counted
// and do not shift N.
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    // The WAL write lock; releases never fail.
    if ((flags & SQLITE_SHM_LOCK) && (flags & SQLITE_SHM_EXCLUSIVE) && fault("shm-lock"))
        return SQLITE_IOERR_SHMLOCK;
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    real(f)->pMethods->xShmBarrier(real(f));
}
int xShmUnmap(sqlite3_file* f, int del) {
    return real(f)->pMethods->xShmUnmap(real(f), del);
}
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** pp) {
    return real(f)->pMethods->xFetch(real(f), o, n, pp);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), o, p);
}

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    // Zeroed so that pMethods reads as null if the wrapped open returns without setting it.
    std::memset(file->real, 0, static_cast<size_t>(g_real->szOsFile));
    const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
    // SQLite calls xClose after a failed open too if pMethods is set, so this mirrors the wrapped
    // file: closable here exactly when it is closable there.
    f->pMethods = file->real->pMethods ? &g_methods : nullptr;
    return rc;
}
int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_real->xDelete(g_real, name, syncDir);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_real->xAccess(g_real, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_real->xFullPathname(g_real, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) {
    return g_real->xDlOpen(g_real, name);
}
void xDlError(sqlite3_vfs*, int n, char* msg) {
    g_real->xDlError(g_real, n, msg);
}
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return g_real->xDlSym(g_real, h, sym);
}
void xDlClose(sqlite3_vfs*, void* h) {
    g_real->xDlClose(g_real, h);
}
int xRandomness(sqlite3_vfs*, int n, char* out) {
    return g_real->xRandomness(g_real, n, out);
}
int xSleep(sqlite3_vfs*, int us) {
    return g_real->xSleep(g_real, us);
}
int xCurrentTime(sqlite3_vfs*, double* t) {
    return g_real->xCurrentTime(g_real, t);
}
int xGetLastError(sqlite3_vfs*, int n, char* out) {
    return g_real->xGetLastError(g_real, n, out);
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
    return g_real->xCurrentTimeInt64(g_real, t);
}

} // namespace

void FaultVfs::install() {
    if (g_real) return;
    sqlite3_initialize();
    // Looked up before g_vfs is registered as the default; afterwards the same lookup would return
    // the shim itself and each call would forward to itself.
    g_real = sqlite3_vfs_find(nullptr);
    // Version 2 is the first with xCurrentTimeInt64, which the shim forwards without a check.
    if (!g_real || g_real->iVersion < 2) throw std::runtime_error("no usable default SQLite VFS");

    g_methods = {};
    // Version 3 tells SQLite that the shared-memory entries (needed for WAL) and xFetch/xUnfetch
    // are filled in.
    g_methods.iVersion = 3;
    g_methods.xClose = xClose;
    g_methods.xRead = xRead;
    g_methods.xWrite = xWrite;
    g_methods.xTruncate = xTruncate;
    g_methods.xSync = xSync;
    g_methods.xFileSize = xFileSize;
    g_methods.xLock = xLock;
    g_methods.xUnlock = xUnlock;
    g_methods.xCheckReservedLock = xCheckReservedLock;
    g_methods.xFileControl = xFileControl;
    g_methods.xSectorSize = xSectorSize;
    g_methods.xDeviceCharacteristics = xDeviceCharacteristics;
    g_methods.xShmMap = xShmMap;
    g_methods.xShmLock = xShmLock;
    g_methods.xShmBarrier = xShmBarrier;
    g_methods.xShmUnmap = xShmUnmap;
    g_methods.xFetch = xFetch;
    g_methods.xUnfetch = xUnfetch;

    g_vfs = {};
    g_vfs.iVersion = 2;
    // Room for both objects in one block; xOpen places the wrapped one at file + 1.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.mxPathname = g_real->mxPathname;
    g_vfs.zName = "kpdv-fault";
    g_vfs.xOpen = xOpen;
    g_vfs.xDelete = xDelete;
    g_vfs.xAccess = xAccess;
    g_vfs.xFullPathname = xFullPathname;
    g_vfs.xDlOpen = xDlOpen;
    g_vfs.xDlError = xDlError;
    g_vfs.xDlSym = xDlSym;
    g_vfs.xDlClose = xDlClose;
    g_vfs.xRandomness = xRandomness;
    g_vfs.xSleep = xSleep;
    g_vfs.xCurrentTime = xCurrentTime;
    g_vfs.xGetLastError = xGetLastError;
    g_vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    if (sqlite3_vfs_register(&g_vfs, 1) != SQLITE_OK)
        throw std::runtime_error("cannot register the fault VFS");
}

void FaultVfs::arm(int nth, bool persistent) {
    // Disarmed first and armed last, so an operation on another thread cannot fail against
    // half-reset counters.
    g_nth = 0;
    g_persistent = persistent;
    g_injected = 0;
    g_firstKind = "";
    g_count = 0;
    g_nth = nth;
}

// Leaves the injected count and first kind as they were; only arm() clears those.
void FaultVfs::disarm() {
    g_nth = 0;
    g_count = 0;
}

int FaultVfs::counted() {
    return g_count.load();
}
int FaultVfs::injected() {
    return g_injected.load();
}
std::string FaultVfs::firstInjected() {
    return g_firstKind.load();
}

void copyFolder(const QString& from, const QString& to) {
    QDir target(to);
    // QFile::copy refuses to overwrite, so leftovers in the target would make the copy fail, and
    // files absent from the source would survive.
    if (target.exists() && !target.removeRecursively())
        throw std::runtime_error("cannot empty " + to.toStdString());
    QDir().mkpath(to);
    const QDir source(from);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // For from = /a and to = /b, the path /a/sub/x.db becomes /b/sub/x.db.
        const QString dest = QDir(to).filePath(source.relativeFilePath(path));
        if (it.fileInfo().isDir()) {
            QDir().mkpath(dest);
        } else if (!QFile::copy(path, dest)) {
            throw std::runtime_error("cannot copy " + path.toStdString());
        }
    }
}

std::string SweepFigures::report() const {
    std::ostringstream s;
    s << "[fault sweep] " << operation << ": calls=" << calls << " with-failure-injected=" << injected
      << " reported-failed=" << failedCalls << " success-without-data=" << succeededWithoutData
      << " changes-left-by-failed-call=" << failedWithChanges
      << " failed-sync-found-committed=" << failedSyncFoundCommitted;
    for (const std::string& a : anomalies)
        s << "\n  " << a;
    return s.str();
}

// With 5 operations in the clean run, N goes from 1 to 6 in both modes, giving 12 calls in the
// figures; the clean run is not among them. Throws if the clean run fails or has no visible
// effect.
SweepFigures Sweep::run(const std::string& operation) const {
    FaultVfs::install();
    SweepFigures fig;
    fig.operation = operation;

    // A clean run tells how many operations there are to fail and what a
    // success leaves.
    FaultVfs::disarm();
    setup();
    const std::string before = check();
    // The measured call must start from what setup() makes, as in the loop below, not from what
    // check() left behind. The disarm() that follows drops setup's own operations from the count.
    setup();
    FaultVfs::disarm();
    if (!call()) throw std::runtime_error(operation + ": fails without injected faults");
    const int total = FaultVfs::counted();
    const std::string good = check();
    // If both fingerprints were equal, a lost change could not be told from a finished one.
    if (good == before) throw std::runtime_error(operation + ": changes nothing that check() sees");

    for (const bool persistent : {false, true}) {
        // The extra N lies past the last operation of the clean run, so a call that repeats the
        // same operations meets no fault and should succeed.
        for (int n = 1; n <= total + 1; ++n) {
            FaultVfs::disarm();
            setup();
            // Armed only after setup() and disarmed before check(), so faults hit the call alone.
            FaultVfs::arm(n, persistent);
            bool ok = false;
            try {
                ok = call();
            } catch (...) {
                ok = false;
            }
            const bool hit = FaultVfs::injected() > 0;
            const std::string kind = FaultVfs::firstInjected();
            FaultVfs::disarm();
            const std::string after = check();
            ++fig.calls;
            if (hit) ++fig.injected;
            const std::string at = std::string(persistent ? "persistent" : "transient") +
                                   " N=" + std::to_string(n) + " (" + kind + ")";
            if (ok && after != good) {
                ++fig.succeededWithoutData;
                fig.anomalies.push_back("success without its data at " + at + ": " + after);
            }
            if (!ok) {
                ++fig.failedCalls;
                if (after == good && kind == "sync") {
                    // The commit record was written and only its sync failed:
                    // whether it is durable is unknown to anyone, as with any
                    // failed fsync. Whole, never partial.
                    ++fig.failedSyncFoundCommitted;
                    fig.anomalies.push_back("failed sync found committed at " + at);
                } else if (after != before) {
                    // Reached for a partial state after any fault, and also for a complete change
                    // when the first fault was not a sync, since good differs from before.
                    ++fig.failedWithChanges;
                    fig.anomalies.push_back("failure with changes at " + at + ": " + after);
                }
            }
        }
    }
    return fig;
}

} // namespace kpdv::test
