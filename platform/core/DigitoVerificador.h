#pragma once

// The modulus-11 check digit shared by the CPF, the CNPJ (numeric and
// alphanumeric) and the NF-e access key.

#include <QStringView>

namespace kpdv {

// Check digit over `texto`: weights 2, 3, ... from the right, back to 2 after
// `pesoMaximo`; each character counts its code minus 48 (a digit its own
// value, 'A' 17, 'Z' 42). A remainder of 0 or 1 gives 0. Returns -1 when a
// character is neither a digit nor an upper case letter A-Z.
int DigitoModulo11(QStringView texto, int pesoMaximo = 9);

} // namespace kpdv
