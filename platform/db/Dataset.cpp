/*
 * Runs a SQL text with named parameters, copies the result into memory and lets the caller walk,
 * read and edit the rows, writing changes back through statements it builds itself. A run prepares
 * or reuses the statement and binds the parameters; loading then copies the rows and finishes the
 * query, so navigation and field access work on the copy. Each row holds its current values and
 * the original ones as last read or posted: posting compares the two to find changed columns and
 * identifies the database row by the originals. Navigation posts a pending edit before it moves.
 * Changing the SQL text closes the dataset, while a changed parameter takes effect at the next
 * run.
 */
#include "platform/db/Dataset.h"

#include "platform/core/Decimal.h"
#include "platform/db/Internal.h"

#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlResult>
#include <sqlite3.h>

namespace kpdv::db {

// A statement kept between runs, together with what run() needs to decide whether it still fits
// the current text and connection.
struct Dataset::Prepared {
    QSqlQuery query;
    QString sql;              // the text as written, with :names
    // Repeated names appear once per occurrence, so the index in this list is also the bind
    // position.
    QStringList placeholders; // lower-case names in the order of the '?'
    quint64 generation = 0;
};

namespace {

// Turns ":name" placeholders into '?' outside literals and "::" casts, so
// names bind case-insensitively and the same way on every driver.
QString toPositional(const QString& sql, QStringList& names) {
    // For example "a=:Id OR b=:id" becomes "a=? OR b=?" with the names {"id", "id"}, and both
    // positions later receive the same parameter value.
    QString out;
    out.reserve(sql.size());
    const qsizetype n = sql.size();
    qsizetype i = 0;
    auto isStart = [](QChar c) { return c.isLetter() || c == u'_'; };
    auto isPart = [](QChar c) { return c.isLetterOrNumber() || c == u'_'; };
    while (i < n) {
        const QChar c = sql.at(i);
        // Literals and quoted names are copied unchanged, so a colon inside '10:30' or [a:b] is
        // not taken for a placeholder. An unterminated one runs to the end of the text.
        if (c == u'\'' || c == u'"' || c == u'[') {
            const QChar close = c == u'[' ? QChar(u']') : c;
            out += c;
            ++i;
            while (i < n) {
                out += sql.at(i);
                if (sql.at(i) == close) {
                    ++i;
                    // A doubled quote, as in 'it''s', is an escaped quote and the literal goes on
                    // after it. A bracketed name ends at its first ']'.
                    if (i < n && sql.at(i) == close && close != u']') {
                        out += sql.at(i++);
                        continue;
                    }
                    break;
                }
                ++i;
            }
            continue;
        }
        // Comments are dropped: the driver would count a ":word" in them.
        if (c == u'-' && i + 1 < n && sql.at(i + 1) == u'-') {
            const qsizetype e = sql.indexOf(u'\n', i);
            i = e < 0 ? n : e;
            // The space keeps the words on both sides of a comment apart; the line break itself is
            // copied by the next pass of the loop.
            out += u' ';
            continue;
        }
        if (c == u'/' && i + 1 < n && sql.at(i + 1) == u'*') {
            const qsizetype e = sql.indexOf(QLatin1String("*/"), i + 2);
            i = e < 0 ? n : e + 2;
            out += u' ';
            continue;
        }
        if (c == u':') {
            // Both colons are consumed together; taken singly, the second one in "x::text" would
            // be looked at again as a possible placeholder.
            if (i + 1 < n && sql.at(i + 1) == u':') {
                out += QLatin1String("::");
                i += 2;
                continue;
            }
            // A name must start with a letter or underscore and the colon must not follow a word
            // character, so ":1" and "a:b" are copied as they are.
            if (i + 1 < n && isStart(sql.at(i + 1)) && (i == 0 || !isPart(sql.at(i - 1)))) {
                qsizetype j = i + 1;
                while (j < n && isPart(sql.at(j)))
                    ++j;
                names << sql.mid(i + 1, j - i - 1).toLower();
                out += u'?';
                i = j;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}

bool isNull(const QVariant& v) {
    return !v.isValid() || v.isNull();
}

bool isIntegerType(int id) {
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// "2024-05-01 10:20:30" as SQLite keeps it, or ISO with 'T' and an offset.
QDateTime parseDateTimeText(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return {};
    static const char* const formats[] = {"yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-dd HH:mm:ss",
                                          "yyyy-MM-dd HH:mm", "yyyy-MM-dd"};
    // These formats carry no zone, so a match is taken as local time. The whole text has to fit,
    // which is why the variants with and without seconds are listed apart.
    for (const char* f : formats) {
        QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
        if (dt.isValid()) return dt;
    }
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    // A value with an offset or 'Z' is converted to local time, so that results of this function
    // can be compared and shown without regard to their source.
    if (dt.isValid()) return dt.timeSpec() == Qt::LocalTime ? dt : dt.toLocalTime();
    return {};
}

QString decimalDisplay(const Decimal& d) {
    QString s = d.toString();
    // Trailing zeros are cut only after a decimal point: "12.500" becomes "12,5" and "3.00"
    // becomes "3", while "100" keeps its zeros.
    if (s.contains(u'.')) {
        while (s.endsWith(u'0'))
            s.chop(1);
        if (s.endsWith(u'.')) s.chop(1);
    }
    // Trimming a text such as "-0.00" leaves "-0", which is shown without the sign.
    if (s == QLatin1String("-0")) s = QStringLiteral("0");
    s.replace(u'.', u',');
    return s;
}

QString dateTimeDisplay(const QDateTime& dt) {
    if (!dt.isValid()) return {};
    // Midnight is shown as a plain date, so a date-time of exactly 00:00:00 looks the same as a
    // date without a time.
    if (dt.time() == QTime(0, 0)) return dt.toString(QStringLiteral("dd/MM/yyyy"));
    return dt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

QString display(const QVariant& v, QMetaType::Type fieldType) {
    // The type of the value itself picks the format. The field type matters only for text, which
    // may hold a date or number when the column was declared as one; text that does not parse is
    // shown unchanged.
    if (isNull(v)) return {};
    const int t = v.metaType().id();
    if (v.metaType() == QMetaType::fromType<Decimal>()) return decimalDisplay(v.value<Decimal>());
    switch (t) {
    case QMetaType::QDateTime:
        return dateTimeDisplay(v.toDateTime().toLocalTime());
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QTime:
        return v.toTime().toString(QStringLiteral("HH:mm:ss"));
    case QMetaType::Double:
    case QMetaType::Float:
        return decimalDisplay(Decimal::fromDouble(v.toDouble()));
    case QMetaType::QString: {
        const QString s = v.toString();
        if (fieldType == QMetaType::QDateTime || fieldType == QMetaType::QDate) {
            const QDateTime dt = parseDateTimeText(s);
            if (dt.isValid())
                return fieldType == QMetaType::QDate ? dt.toString(QStringLiteral("dd/MM/yyyy"))
                                                     : dateTimeDisplay(dt);
        } else if (fieldType == QMetaType::Double) {
            Decimal d;
            if (Decimal::tryParse(s.trimmed(), d)) return decimalDisplay(d);
        }
        return s;
    }
    default:
        if (isIntegerType(t)) return QString::number(v.toLongLong());
        return v.toString();
    }
}

// The type a SQLite column was declared with; Qt only tells int, double or text.
QMetaType::Type sqliteDeclaredType(const char* decl, QMetaType::Type fallback) {
    // SQLite reports no declared type for a column that is an expression, and the type Qt gave is
    // kept then.
    if (!decl || !*decl) return fallback;
    const QByteArray d = QByteArray(decl).toUpper();
    // This test has to precede the two prefix tests: "DATETIME" also starts with "DATE", and
    // "TIMESTAMP" with "TIME", so they would lose their date or time part.
    if (d.contains("DATETIME") || d.contains("TIMESTAMP")) return QMetaType::QDateTime;
    if (d.startsWith("DATE")) return QMetaType::QDate;
    if (d.startsWith("TIME")) return QMetaType::QTime;
    if (d.contains("INT")) return QMetaType::LongLong;
    if (d.contains("CHAR") || d.contains("TEXT") || d.contains("CLOB")) return QMetaType::QString;
    if (d.contains("NUMERIC") || d.contains("DECIMAL") || d.contains("MONEY") || d.contains("REAL") ||
        d.contains("FLOA") || d.contains("DOUB"))
        return QMetaType::Double;
    if (d.contains("BOOL")) return QMetaType::Bool;
    if (d.contains("BLOB")) return QMetaType::QByteArray;
    return fallback;
}

bool sameValue(const QVariant& a, const QVariant& b) {
    // Two nulls count as equal, and a null differs from every real value. Setting a field to null
    // is therefore seen as a change by post().
    if (isNull(a) || isNull(b)) return isNull(a) && isNull(b);
    const int ta = a.metaType().id();
    const int tb = b.metaType().id();
    const bool da = ta == QMetaType::QDateTime || ta == QMetaType::QDate;
    const bool db = tb == QMetaType::QDateTime || tb == QMetaType::QDate;
    // Exactly one side is a date here. The other must be text that parses to the same local
    // moment, so the text "2024-05-01" equals the date 2024-05-01, taken as the start of that day.
    if (da != db) {
        // SQLite keeps date-times as text.
        const QVariant& text = da ? b : a;
        const QVariant& date = da ? a : b;
        if (text.metaType().id() != QMetaType::QString) return false;
        const QDateTime dt = parseDateTimeText(text.toString());
        const QDateTime other = date.metaType().id() == QMetaType::QDate ? date.toDate().startOfDay()
                                                                         : date.toDateTime().toLocalTime();
        return dt.isValid() && dt == other;
    }
    if (a.metaType() == QMetaType::fromType<Decimal>() || b.metaType() == QMetaType::fromType<Decimal>()) {
        Decimal x, y;
        try {
            x = Decimal::fromVariant(a);
            y = Decimal::fromVariant(b);
        } catch (const DecimalError&) {
            // A value that cannot be read as a decimal is simply different; the comparison does
            // not fail.
            return false;
        }
        return x == y;
    }
    return a == b;
}

QVariant normalized(const QVariant& v) {
    // Decimals set as parameters or field values are held as text, which keeps their digits exact.
    // Results of calculated fields do not pass through here and may still be Decimal.
    if (v.isValid() && v.metaType() == QMetaType::fromType<Decimal>()) return v.value<Decimal>().toString();
    return v;
}

QString quoteName(const QSqlDatabase& db, const QString& name) {
    return db.driver()->escapeIdentifier(name, QSqlDriver::FieldName);
}

} // namespace

Dataset::Dataset(Connection& connection, QString sql) : m_connection(connection) {
    if (!sql.isEmpty()) setSql(sql);
}

Dataset::~Dataset() = default;

// ---- SQL text and parameters ---------------------------------------------

void Dataset::invalidateSql() {
    // The prepared statement is not dropped here. run() compares texts, so setting the same SQL
    // again can still reuse it.
    close();
    m_sqlText = m_sqlLines.join(u'\n');
}

void Dataset::clearSql() {
    m_sqlLines.clear();
    invalidateSql();
}

void Dataset::addSql(const QString& line) {
    m_sqlLines << line;
    invalidateSql();
}

void Dataset::setSql(const QString& sql) {
    // An empty text leaves no lines at all, so that a following addSql() does not begin with a
    // blank line.
    m_sqlLines = sql.isEmpty() ? QStringList() : QStringList{sql};
    invalidateSql();
}

QString Dataset::sql() const {
    return m_sqlText;
}

static QString paramKey(const QString& name) {
    // Gives the same lower-case form that toPositional() collects, so " :Id ", "id" and "ID" name
    // one parameter.
    QString k = name.trimmed().toLower();
    if (k.startsWith(u':')) k.remove(0, 1);
    return k;
}

void Dataset::setParam(const QString& name, const QVariant& value) {
    // Parameters outlive close() and a change of the SQL text. One that the text does not mention
    // stays unused, and rows already loaded are not affected.
    m_params.insert(paramKey(name), normalized(value));
}

QVariant Dataset::param(const QString& name) const {
    return m_params.value(paramKey(name));
}

void Dataset::setUpdateTable(const QString& table, const QStringList& keyFields) {
    m_updateTable = table.trimmed();
    m_keyFields = keyFields;
    // An empty marker cannot equal a cache key, which contains a separator, so keyFields() works
    // the keys out again.
    m_keyCacheFor.clear();
}

// ---- Running ---------------------------------------------------------------

QSqlQuery& Dataset::run() {
    // A statement prepared on the current connection proves it is open; a
    // close or reopen changes the generation.
    const bool reuse =
        m_prepared && m_prepared->generation == m_connection.generation() && m_prepared->sql == m_sqlText;
    if (!reuse) m_connection.ensureOpen();
    const Provider provider = m_connection.provider();
    if (!reuse) {
        if (m_sqlText.trimmed().isEmpty()) throw Error(QStringLiteral("Comando SQL não informado"));
        auto p = std::make_unique<Prepared>();
        p->query = QSqlQuery(m_connection.database());
        // loadResult() reads the rows once, in order, and keeps its own copy, so the driver need
        // not cache them for moving back.
        p->query.setForwardOnly(true);
        // NUMERIC as text, so Decimal reads it exactly.
        if (provider != Provider::SQLite) p->query.setNumericalPrecisionPolicy(QSql::HighPrecision);
        const QString positional = toPositional(m_sqlText, p->placeholders);
        if (!p->query.prepare(positional)) throw Error(detail::serverMessage(p->query.lastError()));
        p->sql = m_sqlText;
        p->generation = m_connection.generation();
        // Stored only after prepare() has succeeded. After a failure the former statement stays,
        // and the reuse test decides about it at the next run.
        m_prepared = std::move(p);
    }
    QSqlQuery& q = m_prepared->query;
    // Values are bound anew at each run, also when the statement is reused. A placeholder whose
    // parameter was never set passes an invalid variant to bindable().
    for (int i = 0; i < m_prepared->placeholders.size(); ++i)
        q.bindValue(i, detail::bindable(m_params.value(m_prepared->placeholders.at(i)), provider));
    if (!q.exec()) {
        // The error is copied before finish(), which may reset it. finish() ends this execution
        // but keeps the statement prepared for the next one.
        const QSqlError err = q.lastError();
        q.finish();
        throw Error(detail::serverMessage(err));
    }
    return q;
}

void Dataset::open() {
    // Opening an open dataset does nothing, so new parameter values need close() or refresh()
    // before they show in the rows.
    if (isOpen()) return;
    loadResult(run());
}

void Dataset::loadResult(QSqlQuery& q) {
    const QSqlRecord rec = q.record();
    QVector<Field> fields;
    fields.reserve(rec.count() + m_calcNames.size());
    sqlite3_stmt* stmt = nullptr;
    // The declared column types are available only through SQLite's own statement handle. The type
    // name is checked before the cast, and without a handle the types reported by Qt remain.
    if (m_connection.provider() == Provider::SQLite && q.result()) {
        const QVariant h = q.result()->handle();
        if (h.isValid() && qstrcmp(h.typeName(), "sqlite3_stmt*") == 0)
            stmt = *static_cast<sqlite3_stmt* const*>(h.constData());
    }
    for (int i = 0; i < rec.count(); ++i) {
        Field f;
        f.name = rec.fieldName(i);
        f.type = static_cast<QMetaType::Type>(rec.field(i).metaType().id());
        if (stmt) f.type = sqliteDeclaredType(sqlite3_column_decltype(stmt, i), f.type);
        fields << f;
    }
    QVector<Row> rows;
    const int n = rec.count();
    bool more = false;
    while (q.next()) {
        // The limit is tested after fetching one row more than allowed. With a limit of 100, a
        // result of exactly 100 rows leaves the flag false, and the 101st row sets it without
        // being kept. Zero or less means no limit.
        if (m_rowLimit > 0 && rows.size() == m_rowLimit) {
            more = true;
            break;
        }
        Row r;
        // Room for the calculated columns is made at the end of the row; they stay invalid until
        // computeCalculated() fills them.
        r.current.resize(n + m_calcNames.size());
        for (int i = 0; i < n; ++i)
            r.current[i] = q.value(i);
        rows << r;
    }
    // next() returns false on an error just as at the end of the data. The check comes before the
    // members are touched, so a read that breaks off does not leave a partial result in the
    // dataset.
    const QSqlError err = q.lastError();
    q.finish();
    if (err.isValid() && err.type() != QSqlError::NoError) throw Error(detail::serverMessage(err));

    m_fields = fields;
    m_fieldIndex.clear();
    // If two columns share a name apart from case, the later one is found by name; the earlier one
    // is reachable by index.
    for (int i = 0; i < m_fields.size(); ++i)
        m_fieldIndex.insert(m_fields.at(i).name.toLower(), i);
    // Calculated columns always follow the query's columns, in the order of their definition;
    // computeCalculated() relies on this to find them.
    for (const QString& name : std::as_const(m_calcNames)) {
        Field f;
        f.name = name;
        f.calculated = true;
        m_fieldIndex.insert(name.toLower(), int(m_fields.size()));
        m_fields << f;
    }
    m_rows = std::move(rows);
    m_moreRows = more;
    // The state must be set before the formulas run, since they read fields through accessors that
    // reject a closed dataset.
    m_state = State::Browse;
    for (int i = 0; i < m_rows.size(); ++i) {
        m_rows[i].original = m_rows[i].current;
        computeCalculated(i);
    }
    // setCurrent() clears both end flags, so they are set after it.
    setCurrent(m_rows.isEmpty() ? -1 : 0);
    m_bof = true;
    m_eof = m_rows.isEmpty();
}

void Dataset::close() {
    // A pending edit is dropped here without being posted. Parameters, formatters, calculated
    // field definitions and the prepared statement are kept for the next open.
    m_state = State::Inactive;
    m_moreRows = false;
    m_rows.clear();
    m_fields.clear();
    m_fieldIndex.clear();
    m_row = -1;
    m_bof = m_eof = true;
}

int Dataset::execSql() {
    // Uses the same parameters and prepared statement as open(), but loads nothing; rows already
    // in memory stay as they were.
    QSqlQuery& q = run();
    detail::completeStatement(q, m_connection.provider());
    const int affected = q.numRowsAffected();
    q.finish();
    return affected;
}

void Dataset::refresh() {
    if (!isOpen()) {
        open();
        return;
    }
    // A pending edit is written first, because close() would discard it. If posting fails, the
    // rows stay loaded.
    checkBrowseMode();
    QVector<int> keyIdx;
    QVector<QVariant> keyVals;
    const int oldRow = m_row;
    // The key values of the current row are remembered so that the same record can be found in the
    // new result, even at another position.
    if (m_row >= 0) {
        for (const QString& k : keyFields()) {
            const int i = fieldIndex(k);
            keyIdx << i;
            keyVals << m_rows.at(m_row).current.at(i);
        }
    }
    close();
    open();
    if (m_rows.isEmpty() || keyIdx.isEmpty()) return;
    for (int i = 0; i < m_rows.size(); ++i) {
        bool all = true;
        for (int k = 0; k < keyIdx.size() && all; ++k)
            all = sameValue(m_rows.at(i).current.at(keyIdx.at(k)), keyVals.at(k));
        if (all) {
            setCurrent(i);
            return;
        }
    }
    // The record is gone or its key has changed, so the old position is used, limited to the last
    // row: position 7 in a result of 5 rows becomes 4.
    setCurrent(std::min(oldRow, int(m_rows.size()) - 1));
}

// ---- Navigation ------------------------------------------------------------

void Dataset::requireOpen() const {
    if (!isOpen()) throw Error(QStringLiteral("Operação não permitida: conjunto de dados fechado"));
}

void Dataset::requireRow() const {
    requireOpen();
    if (m_row < 0 || m_row >= m_rows.size())
        throw Error(QStringLiteral("Operação não permitida: conjunto de dados vazio"));
}

void Dataset::requireEditing() const {
    requireOpen();
    if (m_state != State::Edit && m_state != State::Insert)
        throw Error(QStringLiteral("Conjunto de dados não está em modo de edição ou inclusão"));
}

void Dataset::checkBrowseMode() {
    // post() may throw. Callers run this before they change position, so the row then stays
    // current and in its edit state.
    if (m_state == State::Edit || m_state == State::Insert) post();
}

void Dataset::setCurrent(int row) {
    // Both flags are cleared for any position, even the first or last row. Callers that mean to
    // stand at an end set the flag afterwards, while moveTo() and locate() leave both false.
    m_row = row;
    m_bof = false;
    m_eof = false;
}

int Dataset::recordCount() const {
    return int(m_rows.size());
}

void Dataset::first() {
    requireOpen();
    checkBrowseMode();
    setCurrent(m_rows.isEmpty() ? -1 : 0);
    m_bof = true;
    // The end flag is set only for an empty result, so a loop that starts here and steps with
    // next() until the flag is set visits every row.
    m_eof = m_rows.isEmpty();
}

void Dataset::last() {
    requireOpen();
    checkBrowseMode();
    setCurrent(int(m_rows.size()) - 1);
    m_eof = true;
    m_bof = m_rows.isEmpty();
}

void Dataset::next() {
    requireOpen();
    checkBrowseMode();
    // On the last row the position stays and only the flag changes. With 3 rows, first() and two
    // calls reach row 2; the third call stays there and sets m_eof.
    if (m_row + 1 < m_rows.size()) {
        setCurrent(m_row + 1);
    } else {
        m_eof = true;
    }
}

void Dataset::prior() {
    requireOpen();
    checkBrowseMode();
    // Mirrors next(): on the first row the position stays and m_bof is set, which also covers an
    // empty result with position -1.
    if (m_row > 0) {
        setCurrent(m_row - 1);
    } else {
        m_bof = true;
    }
}

void Dataset::moveTo(int row) {
    requireOpen();
    checkBrowseMode();
    if (m_rows.isEmpty()) return;
    // Positions outside the result are moved to the nearest row instead of being refused.
    setCurrent(std::clamp(row, 0, int(m_rows.size()) - 1));
}

bool Dataset::locateRow(const QVector<int>& fields, const QVector<QVariant>& values) {
    // The values pair with the fields by position, so both lists need the same length. The first
    // matching row wins; without a match, position and flags stay as they were.
    for (int i = 0; i < m_rows.size(); ++i) {
        bool all = true;
        for (int k = 0; k < fields.size() && all; ++k)
            all = sameValue(m_rows.at(i).current.at(fields.at(k)), values.at(k));
        if (all) {
            setCurrent(i);
            return true;
        }
    }
    return false;
}

bool Dataset::locate(const QString& field, const QVariant& value) {
    requireOpen();
    // A pending edit is posted before the search, whether or not a row is found.
    checkBrowseMode();
    return locateRow({fieldOrThrow(field)}, {value});
}

// ---- Fields ----------------------------------------------------------------

int Dataset::fieldIndex(const QString& name) const {
    return m_fieldIndex.value(name.toLower(), -1);
}

int Dataset::fieldOrThrow(const QString& name) const {
    requireOpen();
    const int i = fieldIndex(name);
    if (i < 0) throw Error(QStringLiteral("Campo não encontrado: %1").arg(name));
    return i;
}

QVariant Dataset::value(const QString& name) const {
    return value(fieldOrThrow(name));
}

QVariant Dataset::value(int index) const {
    requireOpen();
    if (index < 0 || index >= m_fields.size())
        throw Error(QStringLiteral("Índice de campo inválido: %1").arg(index));
    // An empty result gives an invalid variant instead of an error. The index is checked first, so
    // a wrong field is still reported.
    if (m_row < 0) return {};
    return m_rows.at(m_row).current.at(index);
}

QVariant Dataset::oldValue(const QString& name) const {
    return oldValue(fieldOrThrow(name));
}

QVariant Dataset::oldValue(int index) const {
    requireOpen();
    if (index < 0 || index >= m_fields.size())
        throw Error(QStringLiteral("Índice de campo inválido: %1").arg(index));
    if (m_row < 0) return {};
    // The value as last loaded or posted, unaffected by setValue(). In a row being inserted, the
    // plain fields have no original value yet.
    return m_rows.at(m_row).original.at(index);
}

QString Dataset::asString(const QString& name) const {
    // This form is for further processing, not for the screen: dates are written year first and
    // numbers skip the display formatting that displayText() applies.
    const QVariant v = value(name);
    if (isNull(v)) return {};
    switch (v.metaType().id()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::Double:
    case QMetaType::Float:
        return Decimal::fromDouble(v.toDouble()).toString();
    default:
        return v.toString();
    }
}

int Dataset::asInt(const QString& name) const {
    const QVariant v = value(name);
    if (isNull(v)) return 0;
    const int t = v.metaType().id();
    if (isIntegerType(t) || t == QMetaType::Bool) return v.toInt();
    try {
        const Decimal d = Decimal::fromVariant(v);
        // Fractions are rounded, not refused, so the text "2.5" gives 3.
        const std::int64_t i = d.toInt64(Rounding::HalfUp);
        // A value that does not fit an int joins the handler below, so a range error and
        // unreadable text produce the same message naming the field.
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max())
            throw DecimalError("fora da faixa");
        return int(i);
    } catch (const DecimalError&) {
        throw Error(QStringLiteral("Valor inteiro inválido no campo %1: '%2'").arg(name, v.toString()));
    }
}

Decimal Dataset::asDecimal(const QString& name) const {
    const QVariant v = value(name);
    try {
        // There is no null test here, unlike in asInt(); what a null field yields is decided by
        // Decimal::fromVariant().
        return Decimal::fromVariant(v);
    } catch (const DecimalError&) {
        throw Error(QStringLiteral("Valor numérico inválido no campo %1: '%2'").arg(name, v.toString()));
    }
}

QDateTime Dataset::asDateTime(const QString& name) const {
    const QVariant v = value(name);
    if (isNull(v)) return {};
    switch (v.metaType().id()) {
    case QMetaType::QDateTime:
        return v.toDateTime().toLocalTime();
    case QMetaType::QDate:
        return v.toDate().startOfDay();
    case QMetaType::QString: {
        // Blank text is treated like null and gives an invalid date-time, whereas other text that
        // cannot be parsed ends in the error below.
        if (v.toString().trimmed().isEmpty()) return {};
        const QDateTime dt = parseDateTimeText(v.toString());
        if (dt.isValid()) return dt;
        break;
    }
    default:
        break;
    }
    throw Error(QStringLiteral("Data e hora inválida no campo %1: '%2'").arg(name, v.toString()));
}

QString Dataset::displayText(const QString& name) const {
    return displayText(fieldOrThrow(name));
}

QString Dataset::displayText(int index) const {
    return displayOf(value(index), index);
}

QString Dataset::oldDisplayText(int index) const {
    return displayOf(oldValue(index), index);
}

QString Dataset::displayOf(const QVariant& v, int index) const {
    const Field& f = m_fields.at(index);
    const auto fmt = m_formatters.constFind(f.name.toLower());
    // A formatter replaces the default display entirely and receives the raw value, nulls
    // included.
    if (fmt != m_formatters.constEnd()) return (*fmt)(v);
    return display(v, f.type);
}

void Dataset::setDisplayFormatter(const QString& name, std::function<QString(const QVariant&)> formatter) {
    // The name is not checked against the fields, so a formatter can be set before the dataset is
    // opened, and it remains after close().
    m_formatters.insert(name.toLower(), std::move(formatter));
}

// ---- Calculated fields -----------------------------------------------------

void Dataset::addCalculatedField(const QString& name, std::function<QVariant(const Dataset&)> compute) {
    int existing = -1;
    for (int i = 0; i < m_calcNames.size() && existing < 0; ++i)
        if (m_calcNames.at(i).compare(name, Qt::CaseInsensitive) == 0) existing = i;
    // Defining a known name again swaps the formula and keeps the column in its place. A new name
    // on a closed dataset gets its column when loadResult() runs.
    if (existing >= 0) {
        m_calc[existing] = std::move(compute);
    } else {
        m_calcNames << name;
        m_calc << std::move(compute);
        if (isOpen()) addCalculatedColumn(int(m_calcNames.size()) - 1);
    }
    if (isOpen()) {
        // Every formula is evaluated again, since others may read the field that was just added or
        // changed.
        for (int i = 0; i < m_rows.size(); ++i)
            computeCalculated(i);
    }
}

void Dataset::addCalculatedColumn(int calcIndex) {
    Field f;
    f.name = m_calcNames.at(calcIndex);
    f.calculated = true;
    m_fieldIndex.insert(f.name.toLower(), int(m_fields.size()));
    m_fields << f;
    for (Row& r : m_rows) {
        r.current.append(QVariant());
        r.original.append(QVariant());
    }
    // cancel() copies this buffer back over the row, so it has to grow with the rows or the
    // restored row would be one column short.
    m_editBuffer.current.append(QVariant());
    m_editBuffer.original.append(QVariant());
}

void Dataset::computeCalculated(int row) {
    if (m_calcNames.isEmpty()) return;
    // The formulas read the row through the public accessors.
    const int saved = m_row;
    m_row = row;
    // With 5 fields of which 2 are calculated, the base is 3 and the results go to columns 3 and
    // 4. Formulas run in definition order, so one can use the fresh result of an earlier one.
    const int base = int(m_fields.size() - m_calcNames.size());
    try {
        for (int c = 0; c < m_calcNames.size(); ++c) {
            const QVariant v = m_calc.at(c) ? m_calc.at(c)(*this) : QVariant();
            m_rows[row].current[base + c] = v;
            // Written to both versions of the row, so a calculated field shows no difference
            // between old and current value.
            m_rows[row].original[base + c] = v;
        }
    } catch (...) {
        // The position was moved only for the formula and must be put back when the formula
        // throws.
        m_row = saved;
        throw;
    }
    m_row = saved;
}

// ---- Editing ---------------------------------------------------------------

void Dataset::append() {
    requireOpen();
    checkBrowseMode();
    Row r;
    r.current.resize(m_fields.size());
    r.original.resize(m_fields.size());
    // Remembered so that cancel() can return to the row that was current before the insert.
    m_rowBeforeInsert = m_row;
    m_rows << r;
    setCurrent(int(m_rows.size()) - 1);
    m_state = State::Insert;
    computeCalculated(m_row);
}

void Dataset::edit() {
    requireOpen();
    // Without this return, a second call would overwrite the buffer with half-edited values and
    // cancel() could no longer restore the row.
    if (m_state == State::Edit || m_state == State::Insert) return;
    // With no row to edit, the call turns into an insert.
    if (m_rows.isEmpty()) {
        append();
        return;
    }
    requireRow();
    m_editBuffer = m_rows.at(m_row);
    m_state = State::Edit;
}

void Dataset::setValue(const QString& name, const QVariant& value) {
    requireEditing();
    const int i = fieldOrThrow(name);
    if (m_fields.at(i).calculated)
        throw Error(QStringLiteral("O campo calculado %1 não pode ser alterado").arg(name));
    m_rows[m_row].current[i] = normalized(value);
    // Formulas are evaluated at once, so that calculated fields follow the new value before it is
    // posted.
    computeCalculated(m_row);
}

void Dataset::setValue(const QString& name, const Decimal& value) {
    setValue(name, QVariant(value.toString()));
}

QString Dataset::updateTable() const {
    if (!m_updateTable.isEmpty()) return m_updateTable;
    // Takes the first FROM that is followed by a name, with an optional schema. "FROM sales.items
    // i JOIN other" gives "sales.items", and in "FROM (SELECT a FROM t)" the bracket does not
    // match, so the result is "t".
    static const QRegularExpression from(
        QStringLiteral("\\bFROM\\s+([A-Za-z_][A-Za-z0-9_$]*(?:\\.[A-Za-z_][A-Za-z0-9_$]*)?)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = from.match(m_sqlText);
    return m.hasMatch() ? m.captured(1) : QString();
}

QStringList Dataset::keyFields() const {
    const QString table = updateTable();
    // The key depends on both the table and the column list, so the SQL text is part of the cache
    // key.
    const QString cacheKey = table + u'\x1f' + m_sqlText;
    if (m_keyCacheFor == cacheKey && !m_keyCache.isEmpty()) return m_keyCache;
    QStringList keys;
    // Stays false for keys named through setUpdateTable() too, which makes requireSingleMatch()
    // count the rows for them as well.
    m_keyIsPrimary = false;
    if (!m_keyFields.isEmpty()) {
        for (const QString& k : m_keyFields) {
            const int i = fieldIndex(k);
            if (i < 0) throw Error(QStringLiteral("Campo chave não encontrado: %1").arg(k));
            keys << m_fields.at(i).name;
        }
    } else {
        if (!table.isEmpty() && detail::isPlainName(table)) {
            const QSqlIndex pk = m_connection.database().primaryIndex(table);
            for (int i = 0; i < pk.count(); ++i) {
                const int f = fieldIndex(pk.fieldName(i));
                // A primary key helps only when all its columns were read. If the key is (a, b)
                // and the query returns just b, the partial key is dropped and the fallback below
                // applies.
                if (f < 0 || m_fields.at(f).calculated) {
                    keys.clear();
                    break;
                }
                keys << m_fields.at(f).name;
            }
        }
        m_keyIsPrimary = !keys.isEmpty();
        if (keys.isEmpty()) {
            // No usable primary key: the row is identified by every column read.
            for (const Field& f : m_fields)
                if (!f.calculated) keys << f.name;
        }
    }
    m_keyCache = keys;
    m_keyCacheFor = cacheKey;
    return keys;
}

QString Dataset::whereByKey(const Row& row, QVariantList& values) const {
    const QSqlDatabase db = m_connection.database();
    QStringList where;
    for (const QString& k : keyFields()) {
        // The original value is used, so a row can be found even when its key was edited: changing
        // id 5 to 6 updates the row where id is 5.
        const QVariant& old = row.original.at(fieldIndex(k));
        // A comparison with "=" never matches NULL in SQL, so such columns need their own test and
        // add no value to bind.
        if (isNull(old)) {
            where << quoteName(db, k) + QStringLiteral(" IS NULL");
        } else {
            where << quoteName(db, k) + QStringLiteral("=?");
            values << old;
        }
    }
    return where.join(QLatin1String(" AND "));
}

// Without a primary key the columns read may match several rows; changing
// them all would alter rows the user never saw.
void Dataset::requireSingleMatch(const QString& table, const QString& where,
                                 const QVariantList& values) const {
    // A primary key identifies at most one row, which saves the extra query. A count of zero
    // passes here and is reported by the caller when no row is affected.
    if (m_keyIsPrimary) return;
    const QVariant n =
        m_connection.scalar(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where), values);
    if (n.toLongLong() > 1)
        throw Error(
            QStringLiteral("Mais de um registro corresponde à linha atual da tabela %1; nada foi alterado.")
                .arg(table));
}

void Dataset::post() {
    requireOpen();
    // Posting without a pending edit does nothing, so callers need not test the state.
    if (m_state != State::Edit && m_state != State::Insert) return;
    const QString table = updateTable();
    if (table.isEmpty() || !detail::isPlainName(table))
        throw Error(QStringLiteral("Não foi possível determinar a tabela a atualizar: %1").arg(m_sqlText));
    m_connection.ensureOpen();
    QSqlDatabase db = m_connection.database();
    const Provider provider = m_connection.provider();
    const bool returning = provider != Provider::Odbc;
    Row& row = m_rows[m_row];

    QString sql;
    QVariantList values;
    if (m_state == State::Insert) {
        QStringList cols, marks;
        for (int i = 0; i < m_fields.size(); ++i) {
            // Null fields are left out of the INSERT so that the database applies its defaults and
            // generates keys.
            if (m_fields.at(i).calculated || isNull(row.current.at(i))) continue;
            cols << quoteName(db, m_fields.at(i).name);
            marks << QStringLiteral("?");
            values << row.current.at(i);
        }
        if (cols.isEmpty())
            sql = QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(table);
        else
            sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                      .arg(table, cols.join(u','), marks.join(u','));
    } else {
        QStringList sets;
        for (int i = 0; i < m_fields.size(); ++i) {
            if (m_fields.at(i).calculated) continue;
            const QVariant& cur = row.current.at(i);
            const QVariant& old = row.original.at(i);
            // Only changed columns are sent. Editing name to X in the row with id 7 sets name
            // alone, and the bound values are X, then 7 for the key.
            if (sameValue(cur, old)) continue;
            sets << quoteName(db, m_fields.at(i).name) + QStringLiteral("=?");
            values << cur;
        }
        // Nothing differs from the original, so no statement is run and the edit simply ends.
        if (sets.isEmpty()) {
            m_state = State::Browse;
            return;
        }
        QVariantList keyValues;
        const QString where = whereByKey(row, keyValues);
        requireSingleMatch(table, where, keyValues);
        // The key values go last because their marks in the WHERE part follow those of the SET
        // part.
        values << keyValues;
        sql = QStringLiteral("UPDATE %1 SET %2 WHERE %3").arg(table, sets.join(u','), where);
    }
    if (returning) sql += QStringLiteral(" RETURNING *");

    QSqlQuery q(db);
    if (provider != Provider::SQLite) q.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!q.prepare(sql)) throw Error(detail::serverMessage(q.lastError()));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, detail::bindable(values.at(i), provider));
    if (!q.exec()) {
        const QSqlError err = q.lastError();
        q.finish();
        throw Error(detail::serverMessage(err));
    }
    int affected = 0;
    if (returning) {
        const QSqlRecord rec = q.record();
        while (q.next()) {
            ++affected;
            // Further rows are counted but not copied; the loop must still run to its end for the
            // write to complete.
            if (affected > 1) continue;
            // What the database stored (defaults, generated keys, its own types).
            for (int c = 0; c < rec.count(); ++c) {
                const int f = fieldIndex(rec.fieldName(c));
                // RETURNING * delivers all columns of the table, and those the query did not
                // select are skipped.
                if (f >= 0 && !m_fields.at(f).calculated) row.current[f] = q.value(c);
            }
        }
        // The write, and in autocommit its commit, ends at the step after the last row.
        detail::throwIfFailed(q);
    } else {
        affected = q.numRowsAffected();
    }
    q.finish();
    // No row matched the original values. The state is not changed, so the caller can still
    // correct the row or cancel().
    if (affected <= 0) {
        throw Error(QStringLiteral("Não foi possível localizar o registro para atualização. "
                                   "Alguns valores podem ter sido alterados desde a última leitura."));
    }
    // The stored values may differ from those entered, so the formulas run again before the row
    // becomes the new original that later edits are compared with.
    computeCalculated(m_row);
    row.original = row.current;
    m_state = State::Browse;
}

void Dataset::cancel() {
    if (m_state == State::Edit) {
        m_rows[m_row] = m_editBuffer;
    } else if (m_state == State::Insert) {
        m_rows.removeAt(m_row);
        // An insert into an empty result leaves nothing to return to, and the position goes back
        // to -1.
        const int back = m_rows.isEmpty() ? -1 : std::clamp(m_rowBeforeInsert, 0, int(m_rows.size()) - 1);
        setCurrent(back);
        m_eof = m_bof = m_rows.isEmpty();
    } else {
        return;
    }
    m_state = State::Browse;
}

void Dataset::remove() {
    requireOpen();
    // A row being inserted is not in the database yet, so removing it only discards it.
    if (m_state == State::Insert) {
        cancel();
        return;
    }
    // The edit is undone first, so that a failed delete leaves the row as it was read and not half
    // edited.
    if (m_state == State::Edit) cancel();
    requireRow();
    const QString table = updateTable();
    if (table.isEmpty() || !detail::isPlainName(table))
        throw Error(QStringLiteral("Não foi possível determinar a tabela a atualizar: %1").arg(m_sqlText));
    m_connection.ensureOpen();
    QSqlDatabase db = m_connection.database();
    const Provider provider = m_connection.provider();
    QVariantList values;
    const QString where = whereByKey(m_rows.at(m_row), values);
    requireSingleMatch(table, where, values);
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, where)))
        throw Error(detail::serverMessage(q.lastError()));
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, detail::bindable(values.at(i), provider));
    if (!q.exec()) {
        const QSqlError err = q.lastError();
        q.finish();
        throw Error(detail::serverMessage(err));
    }
    detail::completeStatement(q, provider);
    const int affected = q.numRowsAffected();
    q.finish();
    // Thrown before the row leaves the list, so the rows in memory stay unchanged when the
    // database deleted nothing.
    if (affected <= 0)
        throw Error(QStringLiteral("Não foi possível localizar o registro para exclusão. "
                                   "Ele pode ter sido alterado ou excluído desde a última leitura."));
    m_rows.removeAt(m_row);
    if (m_rows.isEmpty()) {
        m_row = -1;
        m_eof = m_bof = true;
    } else {
        // The following row moves into the gap and becomes current: after deleting row 2 of 5 the
        // position is still 2, while deleting the last one, row 4, moves it to 3.
        setCurrent(std::min(m_row, int(m_rows.size()) - 1));
    }
}

} // namespace kpdv::db
