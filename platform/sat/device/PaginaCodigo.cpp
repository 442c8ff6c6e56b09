#include "platform/sat/device/PaginaCodigo.h"

#include "platform/core/Cp1252.h"

#include <QStringDecoder>

namespace kpdv::sat {

std::optional<PaginaCodigo> PaginaCodigo::deConfiguracao(bool utf8, int paginaDeCodigo) {
    if (utf8) return PaginaCodigo(Tipo::Utf8);
    switch (paginaDeCodigo) {
    case 0:
    case 1252:
        return PaginaCodigo(Tipo::Cp1252);
    case 65001:
        return PaginaCodigo(Tipo::Utf8);
    case 28591:
        return PaginaCodigo(Tipo::Latin1);
    default:
        return std::nullopt;
    }
}

QByteArray PaginaCodigo::codifica(const QString& texto) const {
    switch (m_tipo) {
    case Tipo::Utf8:
        return texto.toUtf8();
    case Tipo::Latin1:
        return texto.toLatin1();
    case Tipo::Cp1252:
        break;
    }
    return toCp1252(texto);
}

QString PaginaCodigo::decodifica(const QByteArray& bytes) const {
    // Libraries answer in UTF-8 or in the station's code page whatever the
    // setting says, so the bytes decide: accented text in UTF-8 is a run of
    // bytes above 0x7F that Windows-1252 or Latin-1 text almost never forms.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString texto = utf8(bytes);
    if (!utf8.hasError()) return texto;
    if (m_tipo == Tipo::Latin1) return QString::fromLatin1(bytes);
    return fromCp1252(bytes);
}

} // namespace kpdv::sat
