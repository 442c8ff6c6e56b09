#pragma once

#include "platform/db/DataLink.h"

#include <QString>
#include <QStringList>

namespace kpdv::test {

// A private PostgreSQL server for the tests of this process: initdb into a
// temporary folder, loopback only, on a free port, with password login for
// the user "kpdv". Started on first use, stopped and removed at process exit
// (and by a watchdog should the process die first). Failing to start throws
// std::runtime_error with the reason; no test is skipped silently.
class PgCluster {
public:
    static PgCluster& shared();

    QString host() const { return QStringLiteral("127.0.0.1"); }
    int port() const { return m_port; }
    QString user() const { return QStringLiteral("kpdv"); }
    QString password() const { return m_password; }

    // A fresh, empty database owned by user(); its unique name is returned.
    QString createDatabase(const QString& prefix);
    // A data link to that database (provider PostgreSQL, password login).
    db::DataLink link(const QString& database) const;
    // Writes that data link into folder and returns the file's path.
    QString writeUdl(const QString& folder, const QString& database,
                     const QString& fileName = QStringLiteral("KestroRetaguarda.udl")) const;
    // psql -v ON_ERROR_STOP=1 -q -f path as user(); throws with psql's stderr.
    void runSqlFile(const QString& database, const QString& path) const;
    // Runs SQL text the same way (for small fixtures).
    void runSql(const QString& database, const QString& sql) const;

    // For "server down" tests: the port stays the same across a restart.
    void stopServer();
    void startServer();
    bool isRunning() const { return m_running; }

    ~PgCluster();
    PgCluster(const PgCluster&) = delete;
    PgCluster& operator=(const PgCluster&) = delete;

private:
    PgCluster();
    void init();
    void startWatchdog();
    void initdb(const QString& dataDir) const;
    QString preparaModelo(const QString& pasta) const;
    QStringList asOwner(const QString& tool, const QStringList& args) const;
    QString psql(const QStringList& args, const QByteArray& input, const QString& asUser) const;

    QString m_root; // the temporary folder
    QString m_dataDir;
    QString m_socketDir;
    QString m_binDir;
    QString m_password;
    int m_port = 0;
    bool m_running = false;
    bool m_runAsPostgres = false;
    int m_dbCounter = 0;
};

} // namespace kpdv::test
