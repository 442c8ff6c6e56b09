/*
 * Runs a private PostgreSQL server in a temporary folder and hands out databases on it to tests.
 * The constructor does all the setup through init(): find the binaries, create the folder, start a
 * watchdog, get a data directory by initdb or by copying a shared model, write the settings, start
 * the server and create the login role. After that, SQL goes through psql() over the Unix socket,
 * while link() describes the TCP connection with the password. m_running follows startServer() and
 * stopServer(), and psql() refuses to work while it is false. Errors surface as std::runtime_error
 * from fail().
 */
#include "tests/support/PgCluster.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kpdv::test {

namespace {

[[noreturn]] void fail(const QString& what) {
    throw std::runtime_error(("PostgreSQL de teste: " + what).toStdString());
}

// The environment variable wins and is taken as it is; then comes version 15, then the highest
// installed version that has initdb.
QString findBinDir() {
    const QString env = qEnvironmentVariable("KPDV_PG_BIN");
    if (!env.isEmpty()) return env;
    const QString preferred = QStringLiteral("/usr/lib/postgresql/15/bin");
    if (QFileInfo::exists(preferred + QStringLiteral("/initdb"))) return preferred;
    QDir base(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, so 16 comes before 9, which text order would reverse. A name that is
    // not a whole number, such as 9.6, counts as 0 and goes last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = base.filePath(v + QStringLiteral("/bin"));
        if (QFileInfo::exists(bin + QStringLiteral("/initdb"))) return bin;
    }
    fail(QStringLiteral("initdb não encontrado em /usr/lib/postgresql/*/bin"));
}

// Binding to port 0 lets the kernel choose a free port. The socket is closed before the server
// takes the port over, so another process can grab it in between; init() retries for that case.
int freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) fail(QStringLiteral("socket() falhou"));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        fail(QStringLiteral("bind() na porta 0 falhou"));
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

struct Run {
    // Stays -1 when the program could not start, ran out of time or crashed, so a test against 0
    // covers those cases too.
    int code = -1;
    QString out;
    QString err;
};

Run runTool(const QStringList& command, const QByteArray& input = {}, int timeoutMs = 120000) {
    QProcess p;
    p.setProgram(command.first());
    p.setArguments(command.mid(1));
    p.start();
    Run r;
    if (!p.waitForStarted(10000)) {
        r.err = QStringLiteral("não foi possível executar %1: %2").arg(command.first(), p.errorString());
        return r;
    }
    if (!input.isEmpty()) p.write(input);
    // Sends end of file once the input is written; a psql reading its script from standard input
    // would otherwise wait until the timeout.
    p.closeWriteChannel();
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("tempo esgotado: %1").arg(command.join(u' '));
        return r;
    }
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString readTail(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray all = f.readAll();
    // The last 4000 bytes are enough for an error message; a file that cannot be opened gives an
    // empty string.
    return QString::fromUtf8(all.right(4000));
}

} // namespace

PgCluster& PgCluster::shared() {
    // A failed start throws out of the initialisation, so the next test
    // tries again and fails with the same clear message.
    static PgCluster cluster;
    return cluster;
}

// If init() throws, the destructor does not run, because the object was never completed. Whatever
// exists by then is left to the watchdog, which acts once this process ends.
PgCluster::PgCluster() {
    init();
}

// As root, a call for initdb becomes "/usr/sbin/runuser -u postgres -- <bin>/initdb ...", where
// "--" keeps runuser from reading the tool's options as its own. For other users the tool is run
// directly.
QStringList PgCluster::asOwner(const QString& tool, const QStringList& args) const {
    // initdb and postgres refuse to run as root.
    QStringList cmd;
    if (m_runAsPostgres)
        cmd << QStringLiteral("/usr/sbin/runuser") << QStringLiteral("-u") << QStringLiteral("postgres")
            << QStringLiteral("--");
    cmd << QDir(m_binDir).filePath(tool);
    cmd << args;
    return cmd;
}

void PgCluster::init() {
    m_binDir = findBinDir();
    QByteArray tmpl = QDir::tempPath().toLocal8Bit() + "/kpdv-pg-XXXXXX";
    // mkdtemp replaces the six X characters in the buffer itself, so tmpl holds the real path
    // afterwards.
    if (!::mkdtemp(tmpl.data())) fail(QStringLiteral("não foi possível criar a pasta temporária"));
    m_root = QString::fromLocal8Bit(tmpl);
    m_dataDir = m_root + QStringLiteral("/data");
    m_socketDir = m_root + QStringLiteral("/sock");
    QDir().mkpath(m_socketDir);

    m_runAsPostgres = ::geteuid() == 0;
    if (m_runAsPostgres) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw) fail(QStringLiteral("rodando como root e o usuário do sistema \"postgres\" não existe"));
        // The server runs as postgres and must be able to enter the root and create its data, log
        // and socket inside.
        for (const QString& d : {m_root, m_socketDir}) {
            if (::chown(QFile::encodeName(d).constData(), pw->pw_uid, pw->pw_gid) != 0)
                fail(QStringLiteral("chown de %1 falhou").arg(d));
        }
    }
    ::chmod(QFile::encodeName(m_root).constData(), 0700);
    // Started before the slow steps, so a process killed during initdb or the copy still gets its
    // folder removed.
    startWatchdog();

    // initdb takes seconds; the processes of one test run copy one model made
    // by the first of them (KPDV_PG_MODELO names its folder).
    const QString modelo = qEnvironmentVariable("KPDV_PG_MODELO");
    if (modelo.isEmpty()) {
        initdb(m_dataDir);
    } else {
        const QString pronto = preparaModelo(modelo);
        // The -a option keeps owner and permissions; PostgreSQL refuses a data directory that
        // belongs to another user or is open to everyone.
        const Run copia = runTool({QStringLiteral("cp"), QStringLiteral("-a"), pronto, m_dataDir});
        if (copia.code != 0) fail(QStringLiteral("cópia do modelo %1 falhou: %2").arg(pronto, copia.err));
    }

    // 24 hexadecimal digits carry 96 random bits and need no escaping inside the quoted SQL
    // literal below.
    QByteArray password(24, Qt::Uninitialized);
    static const char hex[] = "0123456789abcdef";
    for (char& c : password)
        c = hex[QRandomGenerator::system()->bounded(16)];
    m_password = QString::fromLatin1(password);

    // At most three tries, each with a new port. startServer() sets m_running, which ends the
    // loop.
    for (int attempt = 0; attempt < 3 && !m_running; ++attempt) {
        m_port = freeLoopbackPort();
        // The server reads this file after postgresql.conf, so its values win. It is rewritten in
        // full on each try, which drops the port of the previous one.
        QFile conf(m_dataDir + QStringLiteral("/postgresql.auto.conf"));
        if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("não foi possível escrever %1").arg(conf.fileName()));
        QString tz = QString::fromUtf8(QTimeZone::systemTimeZoneId());
        // A quote in the name would end the string in the settings file early.
        if (tz.isEmpty() || tz.contains(u'\'')) tz = QStringLiteral("UTC");
        // The durability settings are off for speed, since the data is thrown away after the run.
        // lc_messages = 'C' keeps the server's messages in English, which the search for "could
        // not bind" below relies on.
        const QString settings = QStringLiteral("listen_addresses = '127.0.0.1'\n"
                                                "port = %1\n"
                                                "unix_socket_directories = '%2'\n"
                                                "fsync = off\n"
                                                "synchronous_commit = off\n"
                                                "full_page_writes = off\n"
                                                "max_connections = 40\n"
                                                "shared_buffers = 32MB\n"
                                                "timezone = '%3'\n"
                                                "lc_messages = 'C'\n")
                                     .arg(m_port)
                                     .arg(m_socketDir, tz);
        conf.write(settings.toUtf8());
        conf.close();
        if (m_runAsPostgres) {
            const passwd* pw = ::getpwnam("postgres");
            if (!pw || ::chown(QFile::encodeName(conf.fileName()).constData(), pw->pw_uid, pw->pw_gid) != 0)
                fail(QStringLiteral("chown de %1 falhou").arg(conf.fileName()));
        }
        try {
            startServer();
        } catch (const std::runtime_error&) {
            // Only a port that was taken is worth another try; other failures, and the third one
            // in a row, go to the caller.
            if (attempt == 2 ||
                !readTail(m_root + QStringLiteral("/server.log")).contains(QLatin1String("could not bind")))
                throw;
        }
    }

    // The application's login, by password over TCP like the real back office.
    psql({QStringLiteral("-d"), QStringLiteral("postgres")},
         QStringLiteral("CREATE ROLE kpdv LOGIN CREATEDB PASSWORD '%1';\n").arg(m_password).toUtf8(),
         QStringLiteral("postgres"));
}

// Local socket connections need no password, which lets psql() log in under any role, while TCP
// connections must authenticate with SCRAM. Also used for the shared model, hence the folder as a
// parameter.
void PgCluster::initdb(const QString& dataDir) const {
    const Run init =
        runTool(asOwner(QStringLiteral("initdb"),
                        {QStringLiteral("-D"), dataDir, QStringLiteral("-U"), QStringLiteral("postgres"),
                         QStringLiteral("--auth-local=trust"), QStringLiteral("--auth-host=scram-sha-256"),
                         QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                         QStringLiteral("--no-sync"), QStringLiteral("--no-instructions")}));
    if (init.code != 0) fail(QStringLiteral("initdb falhou: %1%2").arg(init.err, init.out));
}

QString PgCluster::preparaModelo(const QString& pasta) const {
    // One model per server version; the first process makes it under a lock,
    // the others wait and copy it.
    const QString raiz = pasta + u'-' + QFileInfo(m_binDir).dir().dirName();
    const QString dados = raiz + QStringLiteral("/data");
    QDir().mkpath(QFileInfo(raiz).absolutePath());
    QLockFile trava(raiz + QStringLiteral(".lock"));
    // Turns off expiry by age, so a slow initdb in one process does not make the others treat its
    // lock as abandoned. The lock is released when trava goes out of scope, on return or on an
    // exception.
    trava.setStaleLockTime(0);
    if (!trava.lock()) fail(QStringLiteral("trava do modelo %1 falhou").arg(raiz));
    // The model is renamed into place only when complete, so this file at its final path means
    // that initdb had finished.
    if (QFileInfo::exists(dados + QStringLiteral("/PG_VERSION"))) return dados;

    const QString temp = raiz + QStringLiteral(".tmp");
    std::error_code ec;
    // Clears what an interrupted attempt may have left, as initdb refuses a data directory that is
    // not empty.
    std::filesystem::remove_all(QFile::encodeName(temp).toStdString(), ec);
    if (!QDir().mkpath(temp)) fail(QStringLiteral("não foi possível criar %1").arg(temp));
    if (m_runAsPostgres) {
        const passwd* pw = ::getpwnam("postgres");
        if (!pw || ::chown(QFile::encodeName(temp).constData(), pw->pw_uid, pw->pw_gid) != 0)
            fail(QStringLiteral("chown de %1 falhou").arg(temp));
    }
    initdb(temp + QStringLiteral("/data"));
    // rename() cannot replace a folder with content, so an incomplete one at the final path has to
    // go first. Both paths share a parent, which makes the rename a single step.
    std::filesystem::remove_all(QFile::encodeName(raiz).toStdString(), ec);
    if (::rename(QFile::encodeName(temp).constData(), QFile::encodeName(raiz).constData()) != 0)
        fail(QStringLiteral("não foi possível renomear %1").arg(temp));
    return dados;
}

// The shell receives this process's id as $1, the root as $2 and the data directory as $3. It
// probes the id once a second with signal 0; when the process is gone, it sends SIGQUIT to the
// server named in the first line of postmaster.pid and deletes the root.
void PgCluster::startWatchdog() {
    // Should this process die without running destructors, the server and
    // its folder go with it anyway.
    const QString script = QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 1; done; "
                                          "if [ -f \"$3/postmaster.pid\" ]; then kill -QUIT \"$(head -n 1 "
                                          "\"$3/postmaster.pid\")\" 2>/dev/null; sleep 1; fi; "
                                          "rm -rf \"$2\"");
    QProcess p;
    p.setProgram(QStringLiteral("/bin/sh"));
    p.setArguments({QStringLiteral("-c"), script, QStringLiteral("kpdv-pg-watchdog"),
                    QString::number(::getpid()), m_root, m_dataDir});
    // With inherited streams the detached shell would hold the test's output pipe open, and a
    // runner reading it to the end would keep waiting.
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.startDetached();
}

// Does nothing if already running. The settings are not rewritten here, so a start after
// stopServer() returns on the same port with the same data, and links handed out earlier remain
// valid.
void PgCluster::startServer() {
    if (m_running) return;
    const QString log = m_root + QStringLiteral("/server.log");
    // pg_ctl waits up to 60 seconds for the server to accept connections, which is within
    // runTool's limit of 120 seconds.
    const Run r = runTool(
        asOwner(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"), m_dataDir, QStringLiteral("-l"), log, QStringLiteral("-w"),
                 QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-s"), QStringLiteral("start")}));
    if (r.code != 0) fail(QStringLiteral("pg_ctl start falhou: %1\n%2").arg(r.err, readTail(log)));
    m_running = true;
}

// Fast mode disconnects clients and rolls back their open transactions instead of waiting for them
// to leave. m_running changes only after pg_ctl reports success.
void PgCluster::stopServer() {
    if (!m_running) return;
    const Run r =
        runTool(asOwner(QStringLiteral("pg_ctl"),
                        {QStringLiteral("-D"), m_dataDir, QStringLiteral("-m"), QStringLiteral("fast"),
                         QStringLiteral("-w"), QStringLiteral("-s"), QStringLiteral("stop")}));
    if (r.code != 0) fail(QStringLiteral("pg_ctl stop falhou: %1").arg(r.err));
    m_running = false;
}

PgCluster::~PgCluster() {
    // Plain system calls: the application object may be gone already.
    if (m_running) {
        QFile pidFile(m_dataDir + QStringLiteral("/postmaster.pid"));
        if (pidFile.open(QIODevice::ReadOnly)) {
            const pid_t pid = pidFile.readLine().trimmed().toInt();
            // SIGQUIT ends the server at once without a checkpoint, which is fine for data about
            // to be deleted. The loop then waits up to 100 times 20 ms, or 2 seconds, for the
            // process to vanish before its folder is removed.
            if (pid > 0 && ::kill(pid, SIGQUIT) == 0) {
                for (int i = 0; i < 100 && ::kill(pid, 0) == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    if (!m_root.isEmpty()) {
        std::error_code ec;
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(QFile::encodeName(m_root).toStdString(), ec);
    }
}

// Runs under the test's own account, not through asOwner(), so it can read the test's files;
// asUser is only the database role. ON_ERROR_STOP turns an SQL error into a nonzero exit code, and
// -X skips personal psql settings. A host that is a folder path selects the Unix socket.
QString PgCluster::psql(const QStringList& args, const QByteArray& input, const QString& asUser) const {
    if (!m_running) fail(QStringLiteral("o servidor está parado"));
    QStringList cmd{QDir(m_binDir).filePath(QStringLiteral("psql")),
                    QStringLiteral("-X"),
                    QStringLiteral("-q"),
                    QStringLiteral("-v"),
                    QStringLiteral("ON_ERROR_STOP=1"),
                    QStringLiteral("-h"),
                    m_socketDir,
                    QStringLiteral("-p"),
                    QString::number(m_port),
                    QStringLiteral("-U"),
                    asUser};
    cmd << args;
    const Run r = runTool(cmd, input);
    if (r.code != 0) fail(QStringLiteral("psql falhou (%1): %2").arg(r.code).arg(r.err.trimmed()));
    return r.out;
}

// "Vendas-2024" becomes something like vendas_2024_1_48213, and "9x" starts with db_9x. Only
// lower-case ASCII letters, digits and underscores remain, so the name needs no quoting. Cutting
// the base to 40 characters keeps the whole below PostgreSQL's limit of 63 bytes, and the counter
// keeps names distinct within this cluster.
QString PgCluster::createDatabase(const QString& prefix) {
    QString base = prefix.toLower();
    base.replace(QRegularExpression(QStringLiteral("[^a-z0-9_]")), QStringLiteral("_"));
    if (base.isEmpty() || !base.at(0).isLetter()) base.prepend(QStringLiteral("db_"));
    const QString name = QStringLiteral("%1_%2_%3")
                             .arg(base.left(40))
                             .arg(++m_dbCounter)
                             .arg(QRandomGenerator::global()->bounded(100000));
    psql({QStringLiteral("-d"), QStringLiteral("postgres")},
         QStringLiteral("CREATE DATABASE %1 OWNER kpdv;\n").arg(name).toUtf8(), QStringLiteral("postgres"));
    return name;
}

// Only builds the description and opens no connection, so it works while the server is stopped
// too.
db::DataLink PgCluster::link(const QString& database) const {
    db::DataLink l;
    l.setValue(QStringLiteral("Provider"), QStringLiteral("PostgreSQL"));
    l.setValue(QStringLiteral("Data Source"), QStringLiteral("%1:%2").arg(host()).arg(m_port));
    l.setValue(QStringLiteral("Initial Catalog"), database);
    l.setValue(QStringLiteral("User ID"), user());
    l.setValue(QStringLiteral("Password"), m_password);
    return l;
}

// An absolute fileName replaces folder altogether, as QDir::filePath returns it unchanged.
QString PgCluster::writeUdl(const QString& folder, const QString& database, const QString& fileName) const {
    const QString path = QDir(folder).filePath(fileName);
    link(database).save(path);
    return path;
}

void PgCluster::runSqlFile(const QString& database, const QString& path) const {
    if (!QFileInfo::exists(path)) fail(QStringLiteral("arquivo SQL não encontrado: %1").arg(path));
    psql({QStringLiteral("-d"), database, QStringLiteral("-f"), QFileInfo(path).absoluteFilePath()}, {},
         user());
}

// The text reaches psql as a script on standard input, so each statement commits by itself unless
// the script opens a transaction. After an error the earlier statements stay in effect and the
// rest are skipped.
void PgCluster::runSql(const QString& database, const QString& sql) const {
    psql({QStringLiteral("-d"), database}, sql.toUtf8(), user());
}

} // namespace kpdv::test
