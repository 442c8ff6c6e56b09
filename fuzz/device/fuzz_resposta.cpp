// Device answers: any bytes, any function, any code page.
#include "platform/sat/device/PaginaCodigo.h"
#include "platform/sat/device/RespostaSAT.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kpdv::sat;
    if (size < 1) return 0;
    const auto funcao = static_cast<FuncaoSAT>(data[0] % kQuantidadeFuncoesSAT);
    const PaginaCodigo pagina((data[0] & 0x80) ? PaginaCodigo::Tipo::Utf8 : PaginaCodigo::Tipo::Cp1252);
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const RespostaSAT r = RespostaSAT::parse(funcao, pagina.decodifica(bytes));
    if (r.ok()) {
        // Touch everything a caller reads.
        volatile qsizetype n =
            r.campos().size() + r.arquivo().size() + r.mensagem().size() + r.campo(40).size();
        (void)n;
        (void)r.sucesso();
        (void)r.emProcessamento();
    }
    return 0;
}
