#include "widgets/controls/CoresVcl.h"

#include <array>

namespace kpdv::widgets {

namespace {

struct CorNomeada {
    const char* nome;
    QRgb rgb;
};

// The named colours of the older toolkit, with its own values (clGreen is
// 0x008000, not the web's lime).
constexpr std::array<CorNomeada, 22> kCores{{
    {"clBlack", 0x000000},      {"clMaroon", 0x800000},  {"clGreen", 0x008000}, {"clOlive", 0x808000},
    {"clNavy", 0x000080},       {"clPurple", 0x800080},  {"clTeal", 0x008080},  {"clGray", 0x808080},
    {"clSilver", 0xC0C0C0},     {"clRed", 0xFF0000},     {"clLime", 0x00FF00},  {"clYellow", 0xFFFF00},
    {"clBlue", 0x0000FF},       {"clFuchsia", 0xFF00FF}, {"clAqua", 0x00FFFF},  {"clWhite", 0xFFFFFF},
    {"clMoneyGreen", 0xC0DCC0}, {"clSkyBlue", 0xA6CAF0}, {"clCream", 0xFFFBF0}, {"clMedGray", 0xA0A0A4},
    {"clLtGray", 0xC0C0C0},     {"clDkGray", 0x808080},
}};

} // namespace

std::optional<QColor> CorPorNome(const QString& nome) {
    const QString n = nome.trimmed();
    if (n.isEmpty()) return std::nullopt;
    for (const auto& c : kCores)
        if (n.compare(QLatin1String(c.nome), Qt::CaseInsensitive) == 0) return QColor::fromRgb(c.rgb);
    // "$00BBGGRR": the byte order of the older toolkit's colour values.
    if (n.startsWith(QLatin1Char('$')) && n.size() == 9) {
        bool ok = false;
        const uint v = n.mid(1).toUInt(&ok, 16);
        if (ok && (v >> 24) == 0) return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
    }
    return std::nullopt;
}

QColor CorVcl(const QString& nome, const QColor& padrao) {
    return CorPorNome(nome).value_or(padrao);
}

QString NomeCorVcl(const QColor& cor) {
    const QRgb rgb = cor.rgb() & 0xFFFFFF;
    for (const auto& c : kCores)
        if (c.rgb == rgb) return QString::fromLatin1(c.nome);
    return QStringLiteral("clGreen");
}

} // namespace kpdv::widgets
