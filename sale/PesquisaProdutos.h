#pragma once

#include <QString>

namespace kpdv::db {
class Dataset;
}

namespace kpdv::sale {

// Rows a search brings to the product list: what the list can show and a
// little scrolling. The result is read completely, so an open list never
// holds a read lock against the integration thread's writes.
inline constexpr int kLinhasLista = 100;
// Fewer description matches than this are fetched by code and sorted; more
// make walking the description index in order cheaper.
inline constexpr int kLimiteOrdenacao = 500;

// Each search closes the dataset, sets its statement, opens it and makes the
// first row current. Typed text is always bound, never written into the SQL.
// Searches that return bool tell whether more rows matched than the list holds.
bool PesquisaCompleta(db::Dataset& consulta);
// PROCOD or PROCODBARPE equal to the text (both indexed).
bool PesquisaCodigo(db::Dataset& consulta, const QString& texto);
void PesquisaCodigoInt(db::Dataset& consulta, qint64 codigo);
// PRODES LIKE the pattern, ordered by description, ignoring accents and case
// ("acucar" finds AÇÚCAR). A pattern "%text%" whose text has 3 or more
// characters and no wildcard of its own goes through the trigram index;
// anything else is a LIKE over the descriptions walked in order, which stops
// at the first page.
bool PesquisaDescricao(db::Dataset& consulta, const QString& padrao);

// What typing `texto` in the product field lists: a number by code or
// barcode, anything else by description.
bool PesquisaDigitada(db::Dataset& consulta, const QString& texto);

// The text the trigram index can answer for a LIKE pattern, or empty.
QString TextoParaIndice(const QString& padrao);

} // namespace kpdv::sale
