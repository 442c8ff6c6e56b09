/*
 * Builds the text that goes into an NFC-e QR code, online or offline, in versions 2 and 3. Both
 * version 2 forms check the CSC with confereCsc and finish in comHashCsc, while the offline
 * version 3 form signs the exact text that ParametrosQrCodeV3Offline returns. Nothing here keeps
 * state, and a failed check throws before any text is returned.
 */
#include "fiscal/nfce/QrCode.h"

#include "fiscal/nfce/Certificado.h"

#include <QCryptographicHash>

#include <stdexcept>

namespace kpdv::nfce {

namespace {

void confereCsc(int idCsc, const QString& csc) {
    if (csc.trimmed().isEmpty()) throw std::invalid_argument("CSC não configurado");
    if (idCsc < 1 || idCsc > 999999) throw std::invalid_argument("identificador do CSC inválido");
}

// Parameters, "|", then the SHA-1 of the parameters followed by the CSC.
QString comHashCsc(const QString& urlQrCode, const QString& parametros, const QString& csc) {
    // The CSC goes only into the hash input, with no separator before it, and never into the
    // returned text. It is trimmed, so spaces around a configured code do not change the hash.
    const QByteArray hash =
        QCryptographicHash::hash((parametros + csc.trimmed()).toUtf8(), QCryptographicHash::Sha1)
            .toHex()
            .toUpper();
    return urlQrCode + QStringLiteral("?p=") + parametros + QLatin1Char('|') + QString::fromLatin1(hash);
}

QString diaDeEmissao(const QDateTime& dhEmi) {
    if (!dhEmi.isValid()) throw std::invalid_argument("data de emissão inválida");
    // The day is read in the offset dhEmi itself carries, with no conversion to UTC, so a
    // late-evening emission keeps its own day. The 3rd gives "03".
    return QStringLiteral("%1").arg(dhEmi.date().day(), 2, 10, QLatin1Char('0'));
}

} // namespace

QString QrCodeV3(const QString& urlQrCode, const QString& chave, int tpAmb) {
    return QStringLiteral("%1?p=%2|3|%3").arg(urlQrCode, chave).arg(tpAmb);
}

QString QrCodeV2(const QString& urlQrCode, const QString& chave, int tpAmb, int idCsc, const QString& csc) {
    confereCsc(idCsc, csc);
    return comHashCsc(urlQrCode, QStringLiteral("%1|2|%2|%3").arg(chave).arg(tpAmb).arg(idCsc), csc);
}

QString ParametrosQrCodeV3Offline(const QString& chave, int tpAmb, const QDateTime& dhEmi, const Decimal& vNF,
                                  const QString& idDestTipo, const QString& idDest) {
    const bool semComprador = idDestTipo.isEmpty();
    // Type and id must be both empty or both filled. A "|" inside the id would shift the fields
    // for whoever splits the text, so it is refused too.
    if (semComprador != idDest.isEmpty() ||
        (!semComprador && idDestTipo != QLatin1String("1") && idDestTipo != QLatin1String("2") &&
         idDestTipo != QLatin1String("3")) ||
        idDest.contains(QLatin1Char('|')))
        throw std::invalid_argument("identificação do destinatário inválida no QR code");
    return QStringLiteral("%1|3|%2|%3|%4|%5|%6")
        .arg(chave)
        .arg(tpAmb)
        .arg(diaDeEmissao(dhEmi), vNF.toString(2), idDestTipo, idDest);
}

QString QrCodeV3Offline(const QString& urlQrCode, const QString& chave, int tpAmb, const QDateTime& dhEmi,
                        const Decimal& vNF, const QString& idDestTipo, const QString& idDest,
                        const CertificadoA1& certificado) {
    const QString parametros = ParametrosQrCodeV3Offline(chave, tpAmb, dhEmi, vNF, idDestTipo, idDest);
    // The signature covers the UTF-8 bytes of the same string written into the URL below; changing
    // one without the other would make it fail.
    const QByteArray assinatura = certificado.assinaSha1(parametros.toUtf8()).toBase64();
    return urlQrCode + QStringLiteral("?p=") + parametros + QLatin1Char('|') +
           QString::fromLatin1(assinatura);
}

QString QrCodeV2Offline(const QString& urlQrCode, const QString& chave, int tpAmb, const QDateTime& dhEmi,
                        const Decimal& vNF, const QString& digVal, int idCsc, const QString& csc) {
    confereCsc(idCsc, csc);
    if (digVal.trimmed().isEmpty()) throw std::invalid_argument("NFC-e sem DigestValue para o QR code");
    // Each character of the digest becomes two lower-case hex digits: "aB=" is written 61423d.
    const QString parametros = QStringLiteral("%1|2|%2|%3|%4|%5|%6")
                                   .arg(chave)
                                   .arg(tpAmb)
                                   .arg(diaDeEmissao(dhEmi), vNF.toString(2),
                                        QString::fromLatin1(digVal.trimmed().toLatin1().toHex()))
                                   .arg(idCsc);
    return comHashCsc(urlQrCode, parametros, csc);
}

} // namespace kpdv::nfce
