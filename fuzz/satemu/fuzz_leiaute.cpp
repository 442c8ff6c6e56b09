// Any text goes through the layout check as a sale and as a cancellation: a
// refusal is an answer naming an element, never a crash.

#include "satemu/Leiaute.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString xml = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const int codigo : {6010, 7007}) {
        const auto r = kpdv::satemu::validaLeiaute(xml, codigo);
        if (r && (r->codigo != codigo || !r->mensagem.startsWith(QStringLiteral("Rejeição: "))))
            __builtin_trap();
    }
    return 0;
}
