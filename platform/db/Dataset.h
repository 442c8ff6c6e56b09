#pragma once

#include "Connection.h"

#include <QDateTime>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

class QSqlQuery;

namespace kpdv {
class Decimal;
}

namespace kpdv::db {

struct Field {
    QString name;
    QMetaType::Type type = QMetaType::UnknownType;
    bool calculated = false;
};

// A query or table dataset as the screens use them: SQL text set by lines,
// bound parameters, a result read completely into memory (so an open dataset
// never holds a read lock), a current row, the value each field had when read
// or last posted, and append/edit/post/cancel/delete.
//
// Statement errors throw db::Error; nothing is caught here.
class Dataset {
public:
    enum class State { Inactive, Browse, Edit, Insert };

    explicit Dataset(Connection& connection, QString sql = {});
    virtual ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    Connection& connection() const { return m_connection; }

    // SQL text: clear then add lines; lines are joined with line breaks.
    void clearSql();
    void addSql(const QString& line);
    void setSql(const QString& sql);
    QString sql() const;

    // Named parameters written ":name" in the text; bound, never quoted in.
    void setParam(const QString& name, const QVariant& value);
    QVariant param(const QString& name) const;

    // Where post() writes: the table and its key. When not set, the table is
    // the first name after FROM and the key is every column read.
    void setUpdateTable(const QString& table, const QStringList& keyFields = {});

    // A field computed from the others on each read; never written.
    void addCalculatedField(const QString& name, std::function<QVariant(const Dataset&)> compute);

    void open(); // runs the SELECT and reads every row; first row current
    // Later opens keep at most n rows (0: all). moreRows() then tells whether
    // the statement had another: a list that asks for one row past what it
    // shows learns that more matched without a second query.
    void setRowLimit(int n) { m_rowLimit = n; }
    bool moreRows() const { return m_moreRows; }
    void close();
    bool isOpen() const { return m_state != State::Inactive; }
    int execSql();  // runs a statement without a result; returns rows affected
    void refresh(); // reopens, keeping the current row by key when it still exists

    // Navigation.
    int recordCount() const;
    int recNo() const { return m_row; } // 0-based; -1 when empty
    bool isEmpty() const { return recordCount() == 0; }
    bool eof() const { return m_eof; }
    bool bof() const { return m_bof; }
    void first();
    void last();
    void next();
    void prior();
    void moveTo(int row);
    bool locate(const QString& field, const QVariant& value);

    // Fields of the current row. Names compare case-insensitively.
    const QVector<Field>& fields() const { return m_fields; }
    int fieldIndex(const QString& name) const; // -1 when absent
    bool hasField(const QString& name) const { return fieldIndex(name) >= 0; }
    QVariant value(const QString& name) const; // throws Error for an unknown field
    QVariant value(int index) const;
    QVariant oldValue(const QString& name) const; // value when read or last posted
    QVariant oldValue(int index) const;
    QString asString(const QString& name) const; // null as empty text; numbers in point notation
    int asInt(const QString& name) const;
    Decimal asDecimal(const QString& name) const;
    QDateTime asDateTime(const QString& name) const;
    // The value as the station shows it (pt_BR dates and numbers; null empty).
    QString displayText(const QString& name) const;
    QString displayText(int index) const;
    // The value the field had when read or last posted, shown the same way.
    QString oldDisplayText(int index) const;
    // Overrides how a field is shown (USUSEN as "*" characters).
    void setDisplayFormatter(const QString& name, std::function<QString(const QVariant&)> formatter);

    // Editing.
    State state() const { return m_state; }
    void append();
    void edit();
    void setValue(const QString& name, const QVariant& value);
    void setValue(const QString& name, const Decimal& value);
    void post(); // INSERT or UPDATE with bound values; the posted values become the old values
    void cancel();
    void remove(); // DELETE the current row by key

private:
    QString displayOf(const QVariant& value, int index) const;
    struct Row {
        QVector<QVariant> current;
        QVector<QVariant> original;
    };
    struct Prepared; // the reused statement and its placeholder order

    void requireOpen() const;
    void requireRow() const;
    void requireEditing() const;
    void checkBrowseMode(); // a pending edit is posted before moving, as screens expect
    void computeCalculated(int row);
    void addCalculatedColumn(int calcIndex);
    ::QSqlQuery& run();                  // prepares (or reuses), binds and executes
    void loadResult(::QSqlQuery& query); // reads every row; the dataset is then open
    friend class StoredProc;
    int fieldOrThrow(const QString& name) const;
    QString updateTable() const;
    QStringList keyFields() const;
    bool locateRow(const QVector<int>& fields, const QVector<QVariant>& values);
    void setCurrent(int row);
    void invalidateSql();

    Connection& m_connection;
    QStringList m_sqlLines;
    QString m_sqlText;
    QHash<QString, QVariant> m_params; // key: lower-case name without ':'
    QString m_updateTable;
    QStringList m_keyFields;
    QVector<Field> m_fields;
    QHash<QString, int> m_fieldIndex; // key: lower-case name
    QStringList m_calcNames;
    QVector<std::function<QVariant(const Dataset&)>> m_calc; // parallel to m_calcNames
    QHash<QString, std::function<QString(const QVariant&)>> m_formatters;
    QVector<Row> m_rows;
    Row m_editBuffer;
    int m_rowBeforeInsert = -1;
    int m_row = -1;
    bool m_eof = true;
    bool m_bof = true;
    int m_rowLimit = 0;
    bool m_moreRows = false;
    State m_state = State::Inactive;
    std::unique_ptr<Prepared> m_prepared;
    mutable QStringList m_keyCache;
    mutable QString m_keyCacheFor;
    mutable bool m_keyIsPrimary = false;

    QString whereByKey(const Row& row, QVariantList& values) const;
    void requireSingleMatch(const QString& table, const QString& where, const QVariantList& values) const;
};

// ADO's query and table objects behave alike here.
using Query = Dataset;

} // namespace kpdv::db
