#pragma once

#include "Connection.h"
#include "Dataset.h"

#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>
#include <memory>

namespace kpdv::db {

enum class ParamDirection { In, Out, InOut };

struct ProcParam {
    QString name; // as the procedure declares it, "@PVENNUM"
    ParamDirection direction = ParamDirection::In;
    QVariant value;
};

// What a procedure body sees: the connection, the parameters by name, and an
// optional result set it may fill with a SELECT of its own.
class ProcCall {
public:
    ProcCall(Connection& connection, QVector<ProcParam>& params, Dataset& result)
        : m_connection(connection), m_params(params), m_result(result) {}
    Connection& connection() const { return m_connection; }
    // Parameters by name, with or without the leading '@', case-insensitive.
    QVariant in(const QString& name) const; // throws Error when the caller did not pass it
    void setOut(const QString& name, const QVariant& value);
    // Makes the procedure return rows: the SELECT runs with bound values.
    void returnRows(const QString& selectSql, const QVariantMap& values = {});

private:
    Connection& m_connection;
    QVector<ProcParam>& m_params;
    Dataset& m_result;
};

using ProcedureBody = std::function<void(ProcCall&)>;

// C++ bodies for the procedures of an engine that has none (the local SQLite
// database). Names compare case-insensitively and ignore a ";1" suffix.
class ProcedureRegistry {
public:
    void add(const QString& name, ProcedureBody body);
    const ProcedureBody* find(const QString& name) const;

private:
    QHash<QString, ProcedureBody> m_bodies;
};

// A stored procedure called by name with named in/out parameters.
// On a connection whose registry has the name, the C++ body runs; otherwise
// the server's procedure or function runs (PostgreSQL: SELECT * FROM name(...)
// with the in parameters in the order added; result columns named like out
// parameters fill them; other rows are the result set).
class StoredProc {
public:
    StoredProc(Connection& connection, QString name);

    QString name() const { return m_name; }
    void setName(const QString& name);

    void addParam(const QString& name, ParamDirection direction = ParamDirection::In,
                  const QVariant& value = {});
    void clearParams();
    void setParam(const QString& name, const QVariant& value); // adds an In parameter when unknown
    void setParam(const QString& name, const Decimal& value);
    QVariant param(const QString& name) const;

    void execProc(); // runs; out parameters updated
    void open();     // runs and keeps the rows in result()
    Dataset& result() { return *m_result; }

private:
    void run();

    Connection& m_connection;
    QString m_name;
    QVector<ProcParam> m_params;
    std::unique_ptr<Dataset> m_result;
};

} // namespace kpdv::db
