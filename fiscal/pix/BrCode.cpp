/*
 * Writes and reads the text of a dynamic PIX charge as a chain of id, length and value fields
 * closed by a CRC. MontaBrCode builds each field with campo, nesting calls for templates, and
 * computes Crc16 last. LeBrCode goes the other way: it checks the characters and the CRC first,
 * then splits the text with tlv and checks the fields it needs.
 */
#include "fiscal/pix/BrCode.h"

#include <QRegularExpression>

namespace kpdv::pix {

namespace {

const QString kGui = QStringLiteral("br.gov.bcb.pix");

QString campo(const char* id, const QString& valor) {
    // The length is written with two digits, so 99 is the limit. campo("53", "986") gives
    // "5303986".
    if (valor.size() > 99) throw std::invalid_argument(std::string("campo ") + id + " longo demais");
    return QLatin1String(id) + QStringLiteral("%1").arg(valor.size(), 2, 10, QLatin1Char('0')) + valor;
}

// Names and cities go in the EMV alphanumeric-special set: accents dropped,
// upper case, anything else left out.
QString ascii(const QString& texto, qsizetype maximo) {
    // Form D splits an accented letter into its base and a combining mark, and the loop then drops
    // the mark: "São" becomes "SAO".
    const QString decomposto = texto.normalized(QString::NormalizationForm_D);
    QString r;
    for (const QChar c : decomposto)
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F) r += c.toUpper();
    // The cut can fall right after a space, hence the trim after left().
    return r.simplified().left(maximo).trimmed();
}

// The fields of a TLV sequence; throws on a broken one.
QHash<QString, QString> tlv(const QString& texto, const char* onde) {
    QHash<QString, QString> r;
    qsizetype i = 0;
    while (i < texto.size()) {
        if (i + 4 > texto.size()) throw ErroBrCode(std::string("BR Code truncado em ") + onde);
        // "5303986" is read as id 53, length 3 and value "986", and i moves on by 4 + 3. Values
        // are not opened further, so a template such as field 26 needs a call of its own. Empty
        // text gives an empty hash.
        const QString id = texto.mid(i, 2);
        bool ok = false;
        const int n = texto.mid(i + 2, 2).toInt(&ok);
        if (!ok || id.size() != 2 || !id.at(0).isDigit() || !id.at(1).isDigit() || i + 4 + n > texto.size())
            throw ErroBrCode(std::string("BR Code mal formado em ") + onde);
        // Without this check insert would silently replace the earlier value.
        if (r.contains(id))
            throw ErroBrCode(QStringLiteral("BR Code com o campo %1 repetido").arg(id).toStdString());
        r.insert(id, texto.mid(i + 4, n));
        i += 4 + n;
    }
    return r;
}

} // namespace

// Empty input returns 0xFFFF; the bytes of "123456789" give 0x29B1, the usual check value of this
// CRC.
quint16 Crc16(const QByteArray& dados) {
    quint16 crc = 0xFFFF;
    for (const char byte : dados) {
        crc ^= static_cast<quint16>(static_cast<quint8>(byte) << 8);
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<quint16>((crc << 1) ^ 0x1021) : static_cast<quint16>(crc << 1);
    }
    return crc;
}

QString MontaBrCode(const BrCodeDinamico& d) {
    // 77 is what field 26 leaves for the location: 4 + 14 for the identifier, 4 for the header of
    // field 25 and 77 add up to 99.
    if (d.location.isEmpty() || d.location.size() > 77)
        throw std::invalid_argument("location do BR Code vazia ou longa demais");
    static const QRegularExpression valor(QStringLiteral("^\\d{1,10}\\.\\d{2}$"));
    if (!d.valor.isEmpty() && !valor.match(d.valor).hasMatch())
        throw std::invalid_argument("valor do BR Code inválido");
    const QString nome = ascii(d.nome, 25);
    const QString cidade = ascii(d.cidade, 15);
    if (nome.isEmpty() || cidade.isEmpty())
        throw std::invalid_argument("nome e cidade do recebedor são exigidos");
    QString s = campo("00", QStringLiteral("01")) + campo("01", QStringLiteral("12")) +
                campo("26", campo("00", kGui) + campo("25", d.location)) +
                campo("52", QStringLiteral("0000")) + campo("53", QStringLiteral("986"));
    if (!d.valor.isEmpty()) s += campo("54", d.valor);
    // The CRC also covers its own id and length, so "6304" is appended before the sum is taken.
    s += campo("58", QStringLiteral("BR")) + campo("59", nome) + campo("60", cidade) +
         campo("62", campo("05", QStringLiteral("***"))) + QStringLiteral("6304");
    // The CRC takes four digits even when small: 0x1A is written 001A.
    return s + QStringLiteral("%1").arg(Crc16(s.toUtf8()), 4, 16, QLatin1Char('0')).toUpper();
}

BrCodeLido LeBrCode(const QString& texto) {
    if (texto.size() < 8 || texto.size() > 512) throw ErroBrCode("BR Code vazio ou longo demais");
    for (const QChar c : texto)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E) throw ErroBrCode("BR Code com caractere inválido");
    const QString fim = texto.right(8);
    if (!fim.startsWith(QLatin1String("6304"))) throw ErroBrCode("BR Code sem o CRC no fim");
    bool ok = false;
    const uint crc = fim.mid(4).toUInt(&ok, 16);
    // Only the last four characters stay out of the sum. The values are compared as numbers, so
    // lower-case hex digits pass too.
    if (!ok || crc != Crc16(texto.left(texto.size() - 4).toUtf8()))
        throw ErroBrCode("BR Code com CRC que não confere");
    BrCodeLido r;
    r.campos = tlv(texto, "raiz");
    if (r.campos.value(QStringLiteral("00")) != QLatin1String("01"))
        throw ErroBrCode("BR Code sem o indicador de formato 01");
    if (r.campos.value(QStringLiteral("53")) != QLatin1String("986"))
        throw ErroBrCode("BR Code sem a moeda 986");
    if (r.campos.value(QStringLiteral("58")) != QLatin1String("BR"))
        throw ErroBrCode("BR Code sem o país BR");
    for (const char* exigido : {"59", "60"})
        if (r.campos.value(QLatin1String(exigido)).isEmpty())
            throw ErroBrCode(std::string("BR Code sem o campo ") + exigido);
    // A missing field 26 gives an empty hash here and is reported by the identifier check below.
    r.conta = tlv(r.campos.value(QStringLiteral("26")), "campo 26");
    if (r.conta.value(QStringLiteral("00")).compare(kGui, Qt::CaseInsensitive) != 0)
        throw ErroBrCode("BR Code sem o identificador br.gov.bcb.pix");
    if (r.location().isEmpty()) throw ErroBrCode("BR Code dinâmico sem a location (26/25)");
    static const QRegularExpression valor(QStringLiteral("^\\d{1,10}\\.\\d{2}$"));
    // The amount is optional, but a field 54 that is present and empty is refused.
    if (r.campos.contains(QStringLiteral("54")) && !valor.match(r.valor()).hasMatch())
        throw ErroBrCode("BR Code com valor inválido");
    return r;
}

} // namespace kpdv::pix
