#include "platform/db/Connection.h"

#include "platform/core/Decimal.h"
#include "platform/db/Internal.h"
#include "platform/db/StoredProc.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <atomic>
#include <sqlite3.h>

namespace kpdv::db {

namespace detail {

QString cleanPostgresMessage(const QString& text, const QString& sqlState) {
    QString msg = text.trimmed();
    if (!sqlState.isEmpty() && msg.endsWith(u'(' + sqlState + u')')) msg.chop(sqlState.size() + 2);
    // libpq puts "SEVERITY:  " in front, in the server's language.
    static const QRegularExpression severity(QStringLiteral("^[A-ZÀ-Ý]+:  "));
    msg.remove(severity);
    // DETAIL, HINT, CONTEXT, LINE... follow on lines of their own.
    static const QRegularExpression extra(QStringLiteral("\\n[A-ZÀ-Ý]+( [0-9]+)?:  ?"));
    const QRegularExpressionMatch m = extra.match(msg);
    if (m.hasMatch()) msg.truncate(m.capturedStart());
    return msg.trimmed();
}

QString serverMessage(const QSqlError& error) {
    const QString db = error.databaseText();
    const QString drv = error.driverText();
    if (drv.startsWith(QLatin1String("QPSQL")) || error.text().startsWith(QLatin1String("QPSQL"))) {
        const QString m = cleanPostgresMessage(db, error.nativeErrorCode());
        if (!m.isEmpty()) return m;
    }
    if (!db.trimmed().isEmpty()) return db.trimmed();
    return drv.trimmed();
}

QVariant bindable(const QVariant& value, Provider provider) {
    if (!value.isValid()) return value;
    if (value.metaType() == QMetaType::fromType<Decimal>()) return value.value<Decimal>().toString();
    if (provider == Provider::Odbc || value.isNull()) return value;
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime().toLocalTime();
        if (provider == Provider::SQLite) return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // Untyped text takes the column's type, with no time-zone shift.
        return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QTime:
        return value.toTime().toString(QStringLiteral("HH:mm:ss"));
    default:
        return value;
    }
}

void throwIfFailed(const QSqlQuery& query) {
    const QSqlError err = query.lastError();
    if (err.isValid() && err.type() != QSqlError::NoError) throw Error(serverMessage(err));
}

void completeStatement(QSqlQuery& query, Provider provider) {
    // Other engines return the whole result, commit included, from exec().
    if (provider == Provider::SQLite && query.isActive()) {
        sqlite3_stmt* stmt = nullptr;
        if (const QSqlResult* r = query.result()) {
            const QVariant h = r->handle();
            if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
                stmt = *static_cast<sqlite3_stmt* const*>(h.constData());
        }
        if (!stmt || !sqlite3_stmt_readonly(stmt)) {
            while (query.next()) {
            }
            try {
                throwIfFailed(query);
            } catch (...) {
                query.finish();
                throw;
            }
        }
    }
}

bool isPlainName(const QString& name) {
    static const QRegularExpression re(
        QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]*(\\.[A-Za-z_][A-Za-z0-9_$]*)?$"));
    return re.match(name).hasMatch();
}

} // namespace detail

namespace {

QString nextConnectionName() {
    static std::atomic<quint64> counter{0};
    return QStringLiteral("kpdv-db-%1").arg(++counter);
}

QString driverFor(Provider p) {
    switch (p) {
    case Provider::SQLite:
        return QStringLiteral("QSQLITE");
    case Provider::PostgreSQL:
        return QStringLiteral("QPSQL");
    case Provider::Odbc:
        return QStringLiteral("QODBC");
    }
    return {};
}

// ODBC values go in braces when they hold characters that end a value.
QString odbcValue(const QString& v) {
    if (!v.contains(u';') && !v.contains(u'{') && !v.contains(u'}') && v == v.trimmed()) return v;
    QString e = v;
    e.replace(u'}', QStringLiteral("}}"));
    return u'{' + e + u'}';
}

void runPragma(QSqlDatabase& db, const QString& sql) {
    QSqlQuery q(db);
    if (!q.exec(sql)) throw Error(detail::serverMessage(q.lastError()));
    q.finish();
}

// SQLite itself reads the header: a descriptor of our own on the file, once
// closed, would drop the POSIX locks that this process's other connections
// hold on it, and the next process to close would take the WAL from under them.
void checkIsSqliteDatabase(const QString& source) {
    sqlite3* probe = nullptr;
    int rc = sqlite3_open_v2(QFile::encodeName(source).constData(), &probe, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(probe, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    const QString message = probe ? QString::fromUtf8(sqlite3_errmsg(probe)) : QString();
    sqlite3_close_v2(probe);
    if ((rc & 0xff) == SQLITE_NOTADB)
        throw Error(QStringLiteral("O arquivo não é um banco de dados SQLite: %1").arg(source));
    if ((rc & 0xff) == SQLITE_CANTOPEN || (rc & 0xff) == SQLITE_PERM)
        throw Error(QStringLiteral("Não foi possível abrir o banco de dados: %1 (%2)").arg(source, message));
    // Anything else (a busy writer, a damaged page) is for the real open to report.
}

} // namespace

Connection::Connection(QString linkFile)
    : m_linkFile(std::move(linkFile)), m_name(nextConnectionName()), m_fromFile(true) {}

Connection::Connection(DataLink link)
    : m_linkFile(link.filePath()), m_link(std::move(link)), m_linkLoaded(true), m_name(nextConnectionName()) {
}

Connection::~Connection() {
    if (QSqlDatabase::contains(m_name)) {
        {
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
}

void Connection::open() {
    if (isOpen()) return;
    // The link file is read again on each attempt: it may have been put in
    // place or corrected since the last failure.
    if (m_fromFile || !m_linkLoaded) {
        m_link = DataLink::load(m_linkFile);
        m_linkLoaded = true;
    }
    const Provider provider = m_link.provider();
    const QString driver = driverFor(provider);
    if (QSqlDatabase::contains(m_name)) {
        bool same;
        { same = QSqlDatabase::database(m_name, false).driverName() == driver; }
        if (!same) QSqlDatabase::removeDatabase(m_name);
    }
    if (!QSqlDatabase::contains(m_name)) {
        QSqlDatabase added = QSqlDatabase::addDatabase(driver, m_name);
        if (!added.isValid())
            throw Error(QStringLiteral("Driver de banco de dados não disponível: %1").arg(driver));
    }
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    switch (provider) {
    case Provider::SQLite:
        openSqlite(db);
        break;
    case Provider::PostgreSQL:
        openPostgres(db);
        break;
    case Provider::Odbc:
        openOdbc(db);
        break;
    }
    m_provider = provider;
    ++m_generation;
}

void Connection::openSqlite(QSqlDatabase& db) {
    QString source = m_link.value(QStringLiteral("Data Source")).trimmed();
    if (source.isEmpty())
        throw Error(QStringLiteral("Arquivo de conexão sem \"Data Source\": %1").arg(m_link.filePath()));
    const bool memory = source == QLatin1String(":memory:");
    if (!memory) {
        if (QFileInfo(source).isRelative()) {
            const QString base = m_link.filePath().isEmpty() ? QDir::currentPath()
                                                             : QFileInfo(m_link.filePath()).absolutePath();
            source = QDir(base).absoluteFilePath(source);
        }
        source = QDir::cleanPath(source);
        const QFileInfo fi(source);
        if (!fi.exists()) {
            // Opening would create an empty database and hide the real fault.
            if (!m_createIfMissing)
                throw Error(QStringLiteral("Banco de dados não encontrado: %1").arg(source));
        } else {
            if (!fi.isFile()) throw Error(QStringLiteral("Banco de dados não encontrado: %1").arg(source));
            if (fi.size() == 0 && !m_createIfMissing)
                throw Error(QStringLiteral("O arquivo não é um banco de dados SQLite: %1").arg(source));
            checkIsSqliteDatabase(source);
        }
    }
    db.setDatabaseName(source);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        throw Error(QStringLiteral("Não foi possível abrir o banco de dados %1: %2")
                        .arg(source, detail::serverMessage(db.lastError())));
    try {
        // Reading the schema proves the file is a usable database now, not at
        // the first statement of some screen.
        runPragma(db, QStringLiteral("SELECT COUNT(*) FROM sqlite_master"));
        runPragma(db, QStringLiteral("PRAGMA busy_timeout=5000"));
        runPragma(db, QStringLiteral("PRAGMA journal_mode=WAL"));
        runPragma(db, QStringLiteral("PRAGMA synchronous=FULL"));
        runPragma(db, QStringLiteral("PRAGMA foreign_keys=ON"));
        // The product search reads its indexes at random: with SQLite's 2 MB
        // default, each keystroke on a large catalogue would read them again
        // from the system. Pages are taken only as they are read.
        runPragma(db, QStringLiteral("PRAGMA cache_size=-32768"));
    } catch (const Error& e) {
        db.close();
        throw Error(
            QStringLiteral("Não foi possível abrir o banco de dados %1: %2").arg(source, e.message()));
    }
}

void Connection::openPostgres(QSqlDatabase& db) {
    QString host = m_link.value(QStringLiteral("Data Source")).trimmed();
    int port = -1;
    // host, host:port, [v6]:port
    if (host.startsWith(u'[')) {
        const qsizetype close = host.indexOf(u']');
        if (close > 0) {
            const QString rest = host.mid(close + 1);
            if (rest.startsWith(u':')) port = rest.mid(1).toInt();
            host = host.mid(1, close - 1);
        }
    } else if (host.count(u':') == 1) {
        const qsizetype colon = host.indexOf(u':');
        bool ok = false;
        port = host.mid(colon + 1).toInt(&ok);
        if (!ok || port <= 0 || port > 65535)
            throw Error(QStringLiteral("Porta inválida no arquivo de conexão: %1").arg(m_link.filePath()));
        host.truncate(colon);
    }
    db.setHostName(host);
    if (port > 0) db.setPort(port);
    db.setDatabaseName(m_link.value(QStringLiteral("Initial Catalog")));
    db.setUserName(m_link.value(QStringLiteral("User ID")));
    db.setPassword(m_link.value(QStringLiteral("Password")));
    db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=KestroPDV"));
    if (!db.open()) throw Error(detail::serverMessage(db.lastError()));
}

QString Connection::odbcConnectionString(const DataLink& link) {
    QString driver = link.value(QStringLiteral("Driver")).trimmed();
    if (driver.isEmpty()) driver = QStringLiteral("ODBC Driver 18 for SQL Server");
    QStringList parts;
    parts << QStringLiteral("Driver={%1}").arg(QString(driver).replace(u'}', QStringLiteral("}}")));
    parts << QStringLiteral("Server=") + odbcValue(link.value(QStringLiteral("Data Source")));
    const QString catalog = link.value(QStringLiteral("Initial Catalog"));
    if (!catalog.isEmpty()) parts << QStringLiteral("Database=") + odbcValue(catalog);
    const QString user = link.value(QStringLiteral("User ID"));
    if (!user.isEmpty()) {
        parts << QStringLiteral("Uid=") + odbcValue(user);
        parts << QStringLiteral("Pwd=") + odbcValue(link.value(QStringLiteral("Password")));
    } else if (link.value(QStringLiteral("Integrated Security"))
                   .compare(QLatin1String("SSPI"), Qt::CaseInsensitive) == 0) {
        parts << QStringLiteral("Trusted_Connection=yes");
    }
    return parts.join(u';') + u';';
}

void Connection::openOdbc(QSqlDatabase& db) {
    db.setDatabaseName(odbcConnectionString(m_link));
    db.setConnectOptions(QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=15"));
    if (!db.open()) throw Error(detail::serverMessage(db.lastError()));
}

void Connection::close() {
    ++m_generation;
    if (!QSqlDatabase::contains(m_name)) return;
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    db.close();
}

bool Connection::isOpen() const {
    if (!QSqlDatabase::contains(m_name)) return false;
    return QSqlDatabase::database(m_name, false).isOpen();
}

void Connection::ensureOpen() {
    if (!isOpen()) open();
}

Provider Connection::provider() const {
    if (m_provider) return *m_provider;
    if (m_linkLoaded) return m_link.provider();
    return DataLink::load(m_linkFile).provider();
}

QSqlDatabase Connection::database() const {
    return QSqlDatabase::database(m_name, false);
}

QString Connection::serverClockSql() const {
    switch (provider()) {
    case Provider::SQLite:
        // The clock of the machine the file lives on, as local time.
        return QStringLiteral("SELECT strftime('%Y-%m-%d %H:%M:%S','now','localtime') AS DT_SRV");
    case Provider::PostgreSQL:
        return QStringLiteral("SELECT LOCALTIMESTAMP(0) AS DT_SRV");
    case Provider::Odbc:
        return QStringLiteral("SELECT GETDATE() AS DT_SRV");
    }
    return {};
}

QDateTime Connection::serverNow() {
    ensureOpen();
    const QVariant v = scalar(serverClockSql());
    if (v.metaType().id() == QMetaType::QDateTime) return v.toDateTime();
    const QDateTime dt = QDateTime::fromString(v.toString(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    if (!dt.isValid()) throw Error(QStringLiteral("Data e hora do servidor inválida: %1").arg(v.toString()));
    return dt;
}

namespace {

QSqlQuery runBound(Connection& c, const QString& sql, const QVariantList& values) {
    c.ensureOpen();
    QSqlQuery q(c.database());
    if (c.provider() != Provider::SQLite) q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (values.isEmpty()) {
        if (!q.exec(sql)) throw Error(detail::serverMessage(q.lastError()));
        return q;
    }
    if (!q.prepare(sql)) throw Error(detail::serverMessage(q.lastError()));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, detail::bindable(values.at(i), c.provider()));
    if (!q.exec()) throw Error(detail::serverMessage(q.lastError()));
    return q;
}

} // namespace

void Connection::exec(const QString& sql, const QVariantList& values) {
    QSqlQuery q = runBound(*this, sql, values);
    detail::completeStatement(q, provider());
    q.finish();
}

QVariant Connection::scalar(const QString& sql, const QVariantList& values) {
    QSqlQuery q = runBound(*this, sql, values);
    QVariant v;
    if (q.next()) v = q.value(0);
    detail::throwIfFailed(q);
    detail::completeStatement(q, provider());
    q.finish();
    return v;
}

void Connection::execScript(const QString& script) {
    ensureOpen();
    QSqlDatabase db = database();
    if (provider() == Provider::SQLite) {
        // The driver runs one statement per call; the engine runs a script.
        const QVariant h = db.driver()->handle();
        if (!h.isValid() || qstrcmp(h.typeName(), "sqlite3*") != 0)
            throw Error(QStringLiteral("Conexão SQLite indisponível"));
        sqlite3* handle = *static_cast<sqlite3* const*>(h.constData());
        char* err = nullptr;
        if (sqlite3_exec(handle, script.toUtf8().constData(), nullptr, nullptr, &err) != SQLITE_OK) {
            const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errmsg(handle));
            sqlite3_free(err);
            throw Error(msg);
        }
        return;
    }
    QSqlQuery q(db);
    if (!q.exec(script)) throw Error(detail::serverMessage(q.lastError()));
    q.finish();
}

Transaction::Transaction(Connection& connection) : m_connection(connection) {
    m_connection.ensureOpen();
    m_level = m_connection.m_transactionDepth;
    if (m_level > 0) {
        m_connection.exec(QStringLiteral("SAVEPOINT kpdv_sp%1").arg(m_level));
    } else if (m_connection.provider() == Provider::SQLite) {
        m_connection.exec(QStringLiteral("BEGIN IMMEDIATE"));
    } else {
        QSqlDatabase db = m_connection.database();
        if (!db.transaction()) throw Error(detail::serverMessage(db.lastError()));
    }
    m_active = true;
    ++m_connection.m_transactionDepth;
}

Transaction::~Transaction() {
    rollback();
}

void Transaction::commit() {
    if (!m_active) throw Error(QStringLiteral("Nenhuma transação ativa para confirmar"));
    if (m_level > 0) {
        m_connection.exec(QStringLiteral("RELEASE SAVEPOINT kpdv_sp%1").arg(m_level));
    } else if (m_connection.provider() == Provider::SQLite) {
        m_connection.exec(QStringLiteral("COMMIT"));
    } else {
        QSqlDatabase db = m_connection.database();
        if (!db.commit()) throw Error(detail::serverMessage(db.lastError()));
    }
    m_active = false;
    --m_connection.m_transactionDepth;
}

void Transaction::rollback() {
    if (!m_active) return;
    m_active = false;
    --m_connection.m_transactionDepth;
    try {
        if (m_level > 0) {
            m_connection.exec(QStringLiteral("ROLLBACK TO SAVEPOINT kpdv_sp%1").arg(m_level));
            m_connection.exec(QStringLiteral("RELEASE SAVEPOINT kpdv_sp%1").arg(m_level));
        } else if (m_connection.provider() == Provider::SQLite) {
            m_connection.exec(QStringLiteral("ROLLBACK"));
        } else {
            QSqlDatabase db = m_connection.database();
            db.rollback();
        }
    } catch (const Error&) {
        // Nothing to undo when the engine already ended the transaction.
    }
}

} // namespace kpdv::db
