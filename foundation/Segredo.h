#pragma once

#include <QString>

namespace kpdv {

// Secrets kept at rest (the SAT activation code, network passwords) are sealed
// with a key held in a file outside the database, so a copy of the database
// alone does not give them away. Sealed values are stored as "enc1:" + Base64
// of nonce and cipher text; a value without that prefix is a clear value from
// before, read as it is and sealed on its next save.
class Segredo {
public:
    // The key file: KESTROPDV_KEYFILE, else "KestroPdv.key" in the program folder.
    static QString arquivoChave();
    // Creates the key file (mode 0600) when missing. Throws std::runtime_error.
    static void criaChaveSeFaltar(const QString& arquivo = arquivoChave());

    // Throws std::runtime_error when the key file is missing or unreadable.
    static QString sela(const QString& claro, const QString& arquivo = arquivoChave());
    // Throws std::runtime_error for a sealed value that does not open with the key.
    static QString abre(const QString& guardado, const QString& arquivo = arquivoChave());
    static bool selado(const QString& guardado);
    // What every sealed value starts with ("enc1:"), for finding them in SQL.
    static QString prefixo();
};

} // namespace kpdv
