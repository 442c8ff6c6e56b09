// Product files: any bytes, split into lines as the import reads them.
#include "shell/CapturaProdutosRegistro.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kpdv::shell;
    if (size < 1) return 0;
    const bool leTributoLei = data[0] & 1;
    QByteArrayView resto(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    int numero = 0;
    while (!resto.isEmpty()) {
        qsizetype fim = resto.indexOf('\n');
        QByteArrayView linha = fim < 0 ? resto : resto.first(fim);
        resto = fim < 0 ? QByteArrayView() : resto.sliced(fim + 1);
        if (linha.endsWith('\r')) linha.chop(1);
        try {
            const LinhaProduto r = LeLinhaProduto(linha, ++numero, leTributoLei);
            // Touch everything the import binds.
            volatile qsizetype n = r.campo.size();
            for (const QVariant& v : r.valores)
                n = n + v.toString().size();
            (void)n;
        } catch (const ErroCaptura& e) {
            volatile qsizetype n = e.mensagem.size();
            (void)n;
            return 0; // the file stops here
        }
    }
    return 0;
}
