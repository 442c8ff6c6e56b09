#pragma once

// The text of the NFC-e QR code. Version 3 (online: key, version,
// environment; nothing secret) and version 2 with the taxpayer's security
// code (CSC), which some states still ask for. An offline document
// (tpEmis 9) carries more: the day of emission and the total, so a
// consumer can check a document the state has not seen yet, and a proof
// that the issuer made it (the certificate's signature in version 3, the
// CSC hash in version 2).

#include "platform/core/Decimal.h"

#include <QDateTime>
#include <QString>

namespace kpdv::nfce {

class CertificadoA1;

// "<url>?p=<key>|3|<tpAmb>".
QString QrCodeV3(const QString& urlQrCode, const QString& chave, int tpAmb);

// "<url>?p=<key>|2|<tpAmb>|<idCsc>|<hash>": the hash is the SHA-1 (upper-case
// hex) of the parameters before it followed by the CSC. `idCsc` is written
// without leading zeros. Throws std::invalid_argument for an empty CSC or
// an id outside 1..999999.
QString QrCodeV2(const QString& urlQrCode, const QString& chave, int tpAmb, int idCsc, const QString& csc);

// The signed part of an offline version 3 code:
// "<key>|3|<tpAmb>|<DD>|<vNF>|<tpIdDest>|<idDest>", DD the day of dhEmi as
// the document writes it, vNF with a point and two places. `idDestTipo` is
// "1" (CNPJ), "2" (CPF), "3" (foreign id) or empty with an empty `idDest`
// (no buyer). Throws std::invalid_argument for a type and id that disagree.
QString ParametrosQrCodeV3Offline(const QString& chave, int tpAmb, const QDateTime& dhEmi, const Decimal& vNF,
                                  const QString& idDestTipo, const QString& idDest);

// "<url>?p=<signed part>|<signature>": the RSA-SHA1 signature of the signed
// part with the issuer's certificate, in Base64.
QString QrCodeV3Offline(const QString& urlQrCode, const QString& chave, int tpAmb, const QDateTime& dhEmi,
                        const Decimal& vNF, const QString& idDestTipo, const QString& idDest,
                        const CertificadoA1& certificado);

// "<url>?p=<key>|2|<tpAmb>|<DD>|<vNF>|<digVal>|<idCsc>|<hash>": `digVal` is
// the document's DigestValue as its signature writes it (Base64), put in
// the code as the hex of those characters; the hash as in QrCodeV2, over
// every parameter before it. Same errors as QrCodeV2, and for an empty
// digest.
QString QrCodeV2Offline(const QString& urlQrCode, const QString& chave, int tpAmb, const QDateTime& dhEmi,
                        const Decimal& vNF, const QString& digVal, int idCsc, const QString& csc);

} // namespace kpdv::nfce
