#pragma once

// The 44-character access key of an NF-e/NFC-e, always text: the issuer's
// CNPJ may carry letters, so the key is never a number.

#include <QDate>
#include <QString>

#include <optional>

namespace kpdv::nfce {

struct PartesChave {
    int cUF = 0;   // IBGE state code
    QDate emissao; // year and month used
    QString cnpj;  // 14 characters, [0-9A-Z]{12}[0-9]{2}
    int modelo = 65;
    int serie = 0;  // 0..999
    int numero = 0; // 1..999999999
    int tpEmis = 1;
    QString cNF; // 8 digits
};

// Check digit over the 43 first characters: modulo 11, weights 2..9 from the
// right, each character worth its code minus 48 (digits keep their value,
// letters of an alphanumeric CNPJ count 17 and up); a remainder of 0 or 1
// gives 0. Returns -1 when a character is neither a digit nor A-Z.
int DigitoChave(const QString& chave43);

// The whole key with its check digit. Throws std::invalid_argument naming
// the field out of range.
QString MontaChave(const PartesChave& partes);

// True when the text has the key's shape (the CNPJ part may carry letters)
// and its last digit checks.
bool ChaveValida(const QString& chave);

// IBGE code of a state's two letters ("SP" -> 35); nullopt when unknown.
std::optional<int> CodigoUF(const QString& uf);

} // namespace kpdv::nfce
