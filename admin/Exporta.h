#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "export movement --date D [--out F]" and "export remittance --from D --to D
// [--out F]": the export files, written as the windows write them. 0 when the
// file was written or there was no sale to write; 1 on an error (on `err`).
int Exporta(const QStringList& resto, QTextStream& saida, QTextStream& err);

} // namespace kpdv::admin
