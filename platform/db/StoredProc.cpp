#include "platform/db/StoredProc.h"

#include "platform/core/Decimal.h"
#include "platform/db/Internal.h"

#include <QRegularExpression>
#include <QSqlQuery>

namespace kpdv::db {

namespace {

// "SP_ERP_GETPROXNUMPEDVENDA;1" is the procedure SP_ERP_GETPROXNUMPEDVENDA.
QString baseName(const QString& name) {
    static const QRegularExpression suffix(QStringLiteral(";\\s*\\d+\\s*$"));
    QString n = name.trimmed();
    n.remove(suffix);
    return n.trimmed();
}

QString procKey(const QString& name) {
    return baseName(name).toLower();
}

QString paramKey(const QString& name) {
    QString k = name.trimmed().toLower();
    if (k.startsWith(u'@')) k.remove(0, 1);
    return k;
}

ProcParam* findParam(QVector<ProcParam>& params, const QString& name) {
    const QString key = paramKey(name);
    for (ProcParam& p : params)
        if (paramKey(p.name) == key) return &p;
    return nullptr;
}

const ProcParam* findParam(const QVector<ProcParam>& params, const QString& name) {
    return findParam(const_cast<QVector<ProcParam>&>(params), name);
}

QVariant normalized(const QVariant& v) {
    if (v.isValid() && v.metaType() == QMetaType::fromType<Decimal>()) return v.value<Decimal>().toString();
    return v;
}

} // namespace

// ---- ProcCall --------------------------------------------------------------

QVariant ProcCall::in(const QString& name) const {
    const ProcParam* p = findParam(m_params, name);
    if (!p) throw Error(QStringLiteral("Parâmetro não informado: %1").arg(name));
    return p->value;
}

void ProcCall::setOut(const QString& name, const QVariant& value) {
    ProcParam* p = findParam(m_params, name);
    if (!p) {
        m_params.append(ProcParam{name, ParamDirection::Out, normalized(value)});
        return;
    }
    p->value = normalized(value);
}

void ProcCall::returnRows(const QString& selectSql, const QVariantMap& values) {
    m_result.setSql(selectSql);
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        m_result.setParam(it.key(), it.value());
    m_result.open();
}

// ---- ProcedureRegistry -----------------------------------------------------

void ProcedureRegistry::add(const QString& name, ProcedureBody body) {
    m_bodies.insert(procKey(name), std::move(body));
}

const ProcedureBody* ProcedureRegistry::find(const QString& name) const {
    const auto it = m_bodies.constFind(procKey(name));
    return it == m_bodies.constEnd() ? nullptr : &it.value();
}

// ---- StoredProc ------------------------------------------------------------

StoredProc::StoredProc(Connection& connection, QString name)
    : m_connection(connection), m_name(std::move(name)), m_result(std::make_unique<Dataset>(connection)) {}

void StoredProc::setName(const QString& name) {
    m_name = name;
}

void StoredProc::addParam(const QString& name, ParamDirection direction, const QVariant& value) {
    if (ProcParam* p = findParam(m_params, name)) {
        p->direction = direction;
        p->value = normalized(value);
        return;
    }
    m_params.append(ProcParam{name, direction, normalized(value)});
}

void StoredProc::clearParams() {
    m_params.clear();
}

void StoredProc::setParam(const QString& name, const QVariant& value) {
    if (ProcParam* p = findParam(m_params, name)) {
        p->value = normalized(value);
        return;
    }
    m_params.append(ProcParam{name, ParamDirection::In, normalized(value)});
}

void StoredProc::setParam(const QString& name, const Decimal& value) {
    setParam(name, QVariant(value.toString()));
}

QVariant StoredProc::param(const QString& name) const {
    const ProcParam* p = findParam(m_params, name);
    if (!p) throw Error(QStringLiteral("Parâmetro não encontrado: %1").arg(name));
    return p->value;
}

void StoredProc::execProc() {
    run();
}

void StoredProc::open() {
    run();
}

void StoredProc::run() {
    m_result->close();
    const QString base = baseName(m_name);
    if (base.isEmpty()) throw Error(QStringLiteral("Nome do procedimento não informado"));
    if (ProcedureRegistry* reg = m_connection.procedures()) {
        if (const ProcedureBody* body = reg->find(base)) {
            m_connection.ensureOpen();
            ProcCall call(m_connection, m_params, *m_result);
            (*body)(call);
            return;
        }
    }
    m_connection.ensureOpen();
    // The name comes from the program, but it is put into the text: allow
    // nothing but a plain (optionally schema-qualified) name.
    if (!detail::isPlainName(base))
        throw Error(QStringLiteral("Nome de procedimento inválido: %1").arg(m_name));

    switch (m_connection.provider()) {
    case Provider::SQLite:
        throw Error(QStringLiteral("Procedimento não encontrado: %1").arg(base));
    case Provider::PostgreSQL: {
        QStringList marks;
        QVariantList values;
        for (const ProcParam& p : std::as_const(m_params)) {
            if (p.direction == ParamDirection::Out) continue;
            values << p.value;
            marks << QStringLiteral(":p%1").arg(values.size());
        }
        m_result->setSql(
            QStringLiteral("SELECT * FROM %1(%2)").arg(base.toLower(), marks.join(QLatin1String(", "))));
        for (int i = 0; i < values.size(); ++i)
            m_result->setParam(QStringLiteral("p%1").arg(i + 1), values.at(i));
        m_result->open();
        break;
    }
    case Provider::Odbc: {
        QStringList marks;
        for (int i = 0; i < m_params.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery q(m_connection.database());
        q.setNumericalPrecisionPolicy(QSql::HighPrecision);
        if (!q.prepare(QStringLiteral("{CALL %1(%2)}").arg(base, marks.join(u','))))
            throw Error(detail::serverMessage(q.lastError()));
        for (int i = 0; i < m_params.size(); ++i) {
            const ProcParam& p = m_params.at(i);
            const QSql::ParamType type = p.direction == ParamDirection::In    ? QSql::In
                                         : p.direction == ParamDirection::Out ? QSql::Out
                                                                              : QSql::InOut;
            q.bindValue(i, detail::bindable(p.value, Provider::Odbc), type);
        }
        if (!q.exec()) {
            const QSqlError err = q.lastError();
            q.finish();
            throw Error(detail::serverMessage(err));
        }
        if (q.isSelect()) m_result->loadResult(q);
        for (int i = 0; i < m_params.size(); ++i)
            if (m_params.at(i).direction != ParamDirection::In) m_params[i].value = q.boundValue(i);
        q.finish();
        return;
    }
    }

    // Result columns named like out parameters fill them from the first row.
    Dataset& r = *m_result;
    if (r.recordCount() == 0) return;
    for (ProcParam& p : m_params) {
        if (p.direction == ParamDirection::In) continue;
        const int f = r.fieldIndex(paramKey(p.name));
        if (f >= 0) p.value = r.m_rows.at(0).current.at(f);
    }
}

} // namespace kpdv::db
