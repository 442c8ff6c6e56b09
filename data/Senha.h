#pragma once

#include <QString>

namespace kpdv::data {

// Password verifiers kept in USUARIOS.USUSEN and PARAMETRO.PARSENDSCINC:
// salted one-way hashes (Argon2id, libsodium's "$argon2id$..." string form),
// never the password itself.

// The verifier of a password as the login dialog delivers it (the caller
// upper-cases and trims). Throws std::runtime_error when hashing fails
// (out of memory).
QString CriaVerificador(const QString& senha);

// Whether a stored value is in verifier form (as opposed to an old clear value).
bool EhVerificador(const QString& armazenado);

// Checks a typed password against a stored value. A verifier is checked by
// hashing; an old clear value (from a CHAR(15) column, trailing blanks ignored)
// is accepted when it equals the typed text, and then *precisaAtualizar is set
// so that the caller stores CriaVerificador(digitado) in its place. It is also
// set when a verifier was made with weaker settings than today's.
bool ConfereSenha(const QString& armazenado, const QString& digitado, bool* precisaAtualizar = nullptr);

// How a stored value is shown: one "*" per stored character; empty stays empty.
QString SenhaOculta(const QString& armazenado);

} // namespace kpdv::data
