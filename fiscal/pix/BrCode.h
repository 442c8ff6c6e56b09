#pragma once

// The BR Code of a dynamic PIX charge: EMV merchant-presented QR code
// fields (ID, two-digit length, value), the PIX account template (26) with
// the payload location (25), and the CRC16 (63) over everything before it.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <stdexcept>

namespace kpdv::pix {

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, no reflection.
quint16 Crc16(const QByteArray& dados);

struct BrCodeDinamico {
    QString location; // without the scheme, e.g. "psp.example/qr/v2/abc"
    QString nome;     // receiver's name (25 at most, folded to ASCII)
    QString cidade;   // receiver's city (15 at most, folded to ASCII)
    QString valor;    // "10.00"; empty leaves field 54 out
};

// The "copia e cola" text. Throws std::invalid_argument for a field that
// does not fit its length.
QString MontaBrCode(const BrCodeDinamico& dados);

// A BR Code taken apart: the top-level fields and those of template 26.
struct BrCodeLido {
    QHash<QString, QString> campos;
    QHash<QString, QString> conta; // template 26
    QString location() const { return conta.value(QStringLiteral("25")); }
    QString valor() const { return campos.value(QStringLiteral("54")); }
};

class ErroBrCode : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads a dynamic PIX BR Code, checking its structure, the PIX template and
// the CRC. Throws ErroBrCode naming what is wrong.
BrCodeLido LeBrCode(const QString& texto);

} // namespace kpdv::pix
