#pragma once

// The text of the NFC-e QR code. Version 3 (online: key, version,
// environment; nothing secret) and version 2 with the taxpayer's security
// code (CSC), which some states still ask for.

#include <QString>

namespace kpdv::nfce {

// "<url>?p=<key>|3|<tpAmb>".
QString QrCodeV3(const QString& urlQrCode, const QString& chave, int tpAmb);

// "<url>?p=<key>|2|<tpAmb>|<idCsc>|<hash>": the hash is the SHA-1 (upper-case
// hex) of the parameters before it followed by the CSC. `idCsc` is written
// without leading zeros. Throws std::invalid_argument for an empty CSC or
// an id outside 1..999999.
QString QrCodeV2(const QString& urlQrCode, const QString& chave, int tpAmb, int idCsc, const QString& csc);

} // namespace kpdv::nfce
