#pragma once

#include <QByteArray>
#include <QString>

namespace kpdv {

// Windows-1252, one byte per character: the code page of the files exchanged
// with other systems and of the text cipher. The five bytes the code page
// leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control
// characters of the same number, so every byte survives a round trip.
// A character outside the code page is written as '?'.
QByteArray toCp1252(const QString& text);
QString fromCp1252(const QByteArray& bytes);

// One character: its byte, or -1 when the code page has no such character.
int cp1252Byte(char32_t codePoint);

} // namespace kpdv
