#pragma once

#include <QChar>
#include <QString>
#include <stdexcept>

namespace kpdv {

// The cipher's key setting is missing, invalid or cannot be written.
class ChaveCriptoError : public std::runtime_error {
public:
    explicit ChaveCriptoError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The one key character every caller of Criptografa passes. It lives in the
// settings file <program folder>/KestroPdv.ini, group [Criptografia], key
// Chave, and must never change once data has been enciphered with it.

// The settings file of the program folder.
QString ArquivoChaveCriptografia();
// The key, read once from ArquivoChaveCriptografia() unless
// CarregaChaveCriptografia chose another file; throws ChaveCriptoError.
QChar ChaveCriptografia();
// Reads the key from `iniPath` and keeps it for ChaveCriptografia().
void CarregaChaveCriptografia(const QString& iniPath);
// A random key: a letter or digit, so that the file stays easy to edit.
QChar GeraChaveCriptografia();
// Writes a new random key to `iniPath` when it has none and returns the key
// now in the file. An existing valid key is never replaced; an invalid one
// throws (fix it by hand: data may depend on it).
QChar CriaChaveCriptografia(const QString& iniPath);

} // namespace kpdv
