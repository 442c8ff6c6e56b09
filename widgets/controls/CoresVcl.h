#pragma once

#include <QColor>
#include <QString>
#include <optional>

namespace kpdv::widgets {

// The colour names stored in the label colour setting ("clGreen", "clBlue",
// ...). Names compare case-insensitively; the "$00BBGGRR" hexadecimal form
// written for unnamed colours by the older program is read too.
std::optional<QColor> CorPorNome(const QString& nome);

// The colour for a stored name, or `padrao` when the name is unknown or empty.
QColor CorVcl(const QString& nome, const QColor& padrao = QColor(0, 128, 0));

// The name of a colour, or "clGreen" when the colour has no name (what the
// parameters screen stores for an unnamed choice).
QString NomeCorVcl(const QColor& cor);

} // namespace kpdv::widgets
