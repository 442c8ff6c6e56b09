#pragma once

// Helpers shared by the files of platform/db; not part of its interface.

#include "platform/db/DataLink.h"

#include <QSqlError>
#include <QString>
#include <QVariant>

class QSqlQuery;

namespace kpdv::db::detail {

// The server's own message for an error: for PostgreSQL the primary message
// alone (no severity prefix, no DETAIL/CONTEXT lines, no SQLSTATE suffix),
// because callers split messages raised by the back office's functions.
QString serverMessage(const QSqlError& error);
QString cleanPostgresMessage(const QString& text, const QString& sqlState);

// The value as it is sent to the engine: Decimal as point text, and on
// SQLite date-times as "yyyy-MM-dd HH:mm:ss" text so SQL comparisons work.
QVariant bindable(const QVariant& value, Provider provider);

// Reads what is left of an executed statement and throws the error of any
// step. On SQLite a write, and in autocommit its commit, completes only at the
// statement's last step, after the rows of a RETURNING clause; a statement
// reset before then may lose the write without a word. Read-only statements
// are left unread. The query stays active (rows affected can be read) unless
// it throws.
void completeStatement(QSqlQuery& query, Provider provider);
// Throws the error the query's last step left, if any.
void throwIfFailed(const QSqlQuery& query);

// A plain SQL name ("PV_PEDIDO", "public.tcpg"), safe to put in a statement.
bool isPlainName(const QString& name);

} // namespace kpdv::db::detail
