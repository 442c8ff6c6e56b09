#pragma once

#include <QString>

namespace kpdv::db {
class Dataset;
}

namespace kpdv::shell {

enum class ResultadoLogin { Aceito, UsuarioDesconhecido, SenhaIncorreta };

// Checks a login as typed (the dialog upper-cases while typing; both texts are
// trimmed here). On success `usuarios` stays open on the user's row. Texts that
// cannot be a name or a password (data/Validacao.h) are refused as an unknown
// user without touching the database. An old clear password that
// matches is replaced by its verifier.
ResultadoLogin ConfereLogin(db::Dataset& usuarios, const QString& nome, const QString& senha);

// The same check for a manager (USUTIP "G"), on a dataset of its own.
bool ConfereGerente(db::Dataset& consulta, const QString& nome, const QString& senha);

} // namespace kpdv::shell
