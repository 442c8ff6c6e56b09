#pragma once

#include "platform/db/Connection.h"
#include "tests/support/TempDir.h"

#include <QString>
#include <memory>

namespace kpdv::test {

// Writes "<pasta>/<udl>" naming a SQLite file of that folder.
void EscreveLinkSqlite(const QString& pasta, const QString& arquivoBanco,
                       const QString& udl = QStringLiteral("KestroPdv.udl"));

// A program folder with KestroPdv.udl and an empty database file.
std::unique_ptr<db::Connection> NovoBanco(const TempDir& pasta);

// The same, migrated, with the local procedures installed.
std::unique_ptr<db::Connection> BancoMigrado(const TempDir& pasta);

} // namespace kpdv::test
