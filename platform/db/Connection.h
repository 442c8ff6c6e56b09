#pragma once

#include "DataLink.h"
#include "Error.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kpdv::db {

class ProcedureRegistry;

// One database connection named by a data link file ("FILE NAME=KestroPdv.udl").
// Not opened at construction: open() reads the data link file and connects, so a
// missing file fails there with an error naming it. A connection belongs to the
// thread that opens it (Qt Sql's rule); each thread makes its own.
class Connection {
public:
    // linkFile: path of the .udl file; relative "Data Source" values of SQLite
    // links resolve against the link file's folder.
    explicit Connection(QString linkFile);
    // A connection from an already loaded link (tests, the admin tool).
    explicit Connection(DataLink link);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // SQLite: a missing database file is refused unless this is set (only the
    // tool that creates a fresh database sets it).
    void setCreateIfMissing(bool create) { m_createIfMissing = create; }
    bool createIfMissing() const { return m_createIfMissing; }

    void open(); // throws Error; no-op when already open
    void close();
    bool isOpen() const;
    // Opens when not open: the "connect on first use, retry on each later use"
    // rule of the back-office module. Throws Error when it still fails.
    void ensureOpen();

    Provider provider() const; // valid after open()
    const DataLink& link() const { return m_link; }
    QSqlDatabase database() const;
    QString connectionName() const { return m_name; }

    // "SELECT <now> AS DT_SRV" in the engine's dialect.
    QString serverClockSql() const;
    // The server's current local date and time.
    QDateTime serverNow();

    // Runs one statement with bound positional ('?') or named (':name') values.
    // Without values the text is sent as it is: a colon in it is plain text.
    void exec(const QString& sql, const QVariantList& values = {});
    // Runs a script of several statements as plain text (update scripts).
    void execScript(const QString& script);
    // First column of the first row, or an invalid QVariant for no row.
    QVariant scalar(const QString& sql, const QVariantList& values = {});

    // The ODBC connection string a SQL Server data link stands for.
    static QString odbcConnectionString(const DataLink& link);

    // Changes each time the connection is (re)opened; prepared statements
    // made before are stale then.
    quint64 generation() const { return m_generation; }

    // C++ bodies of the procedures of an engine that has none (SQLite).
    ProcedureRegistry* procedures() const { return m_procedures.get(); }
    void setProcedures(std::shared_ptr<ProcedureRegistry> registry) { m_procedures = std::move(registry); }

private:
    QString m_linkFile;
    DataLink m_link;
    bool m_linkLoaded = false;
    QString m_name;
    std::optional<Provider> m_provider;
    std::shared_ptr<ProcedureRegistry> m_procedures;
    bool m_createIfMissing = false;
    bool m_fromFile = false;
    quint64 m_generation = 0;
    int m_transactionDepth = 0; // open Transaction objects; inner ones are savepoints
    friend class Transaction;

    void openSqlite(QSqlDatabase& db);
    void openPostgres(QSqlDatabase& db);
    void openOdbc(QSqlDatabase& db);
};

// Rolls back unless committed. SQLite takes the write lock at once
// (BEGIN IMMEDIATE) so that a transaction never fails half-way on a busy lock.
// One opened while another is active on the connection is a savepoint of it:
// a procedure with its own transaction can run inside a caller's.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit(); // throws Error
    void rollback();
    bool active() const { return m_active; }

private:
    Connection& m_connection;
    bool m_active = false;
    int m_level = 0; // 0: the outer transaction
};

} // namespace kpdv::db
