#include "platform/sat/device/PaginaCodigo.h"

#include "platform/core/Cp1252.h"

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
    switch (m_tipo) {
    case Tipo::Utf8:
        return QString::fromUtf8(bytes);
    case Tipo::Latin1:
        return QString::fromLatin1(bytes);
    case Tipo::Cp1252:
        break;
    }
    return fromCp1252(bytes);
}

} // namespace kpdv::sat
