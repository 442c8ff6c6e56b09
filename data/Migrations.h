#pragma once

#include <QString>

namespace kpdv::db {
class Connection;
}

namespace kpdv::data {

// The local database's schema as numbered migrations. Each step checks before
// it alters (tables created when absent, columns added when missing, indexes
// created when absent), so a step interrupted half-way can simply run again.
// Each step runs in one transaction and records its number in
// PRAGMA user_version.

// The schema number this build brings the database to.
int VersaoEsquemaAtual();

// The schema number recorded in the database (0 for a new file).
int VersaoEsquema(db::Connection& conexao);

// Runs every step above the recorded number, then records this program's
// version in TVERSAO (PRODUTO 5) unless the newest row for product 5 already
// holds it. Returns the schema number reached. Throws db::Error; a failed step
// leaves the database at the previous number. Local (SQLite) databases only.
int MigraBanco(db::Connection& conexao);

// Description search of the sale screen: PRODUTOS_BUSCA holds each
// PRODUTOS.PRODES with accents folded (PROCODINT, PRODES), and the FTS5
// trigram table over it (rowid = PROCODINT); triggers on PRODUTOS keep both in
// step.
//   SELECT P.* FROM PRODUTOS P JOIN PRODUTOS_FTS F ON F.rowid = P.PROCODINT
//   WHERE PRODUTOS_FTS MATCH :padrao ORDER BY P.PRODES
// with :padrao bound to PadraoBuscaDescricao(SemAcento(text)). Patterns
// shorter than 3 characters find nothing there: use PRODUTOS_BUSCA.PRODES
// LIKE the folded pattern instead.
inline constexpr const char* TabelaBuscaDescricao = "PRODUTOS_FTS";
inline constexpr const char* TabelaDescricaoSemAcento = "PRODUTOS_BUSCA";
QString PadraoBuscaDescricao(const QString& texto);

// The one accent folding of descriptions, made from one table of letters:
// ExpressaoSemAcento is the SQL over `argumento` (a column or a parameter)
// that fills PRODUTOS_BUSCA; SemAcento folds typed text the same way in C++,
// with no trip to the database. Case is left alone.
QString ExpressaoSemAcento(const QString& argumento);
QString SemAcento(const QString& texto);
// Refills PRODUTOS_BUSCA and the index from PRODUTOS, for loads that set the
// triggers aside.
void ReconstroiBuscaDescricao(db::Connection& c);

} // namespace kpdv::data
