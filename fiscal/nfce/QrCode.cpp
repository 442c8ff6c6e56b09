#include "fiscal/nfce/QrCode.h"

#include <QCryptographicHash>

#include <stdexcept>

namespace kpdv::nfce {

QString QrCodeV3(const QString& urlQrCode, const QString& chave, int tpAmb) {
    return QStringLiteral("%1?p=%2|3|%3").arg(urlQrCode, chave).arg(tpAmb);
}

QString QrCodeV2(const QString& urlQrCode, const QString& chave, int tpAmb, int idCsc, const QString& csc) {
    if (csc.trimmed().isEmpty()) throw std::invalid_argument("CSC não configurado");
    if (idCsc < 1 || idCsc > 999999) throw std::invalid_argument("identificador do CSC inválido");
    const QString parametros = QStringLiteral("%1|2|%2|%3").arg(chave).arg(tpAmb).arg(idCsc);
    const QByteArray hash =
        QCryptographicHash::hash((parametros + csc.trimmed()).toUtf8(), QCryptographicHash::Sha1).toHex().toUpper();
    return urlQrCode + QStringLiteral("?p=") + parametros + QLatin1Char('|') + QString::fromLatin1(hash);
}

} // namespace kpdv::nfce
