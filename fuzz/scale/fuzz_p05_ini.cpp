// P05.INI: any bytes, any port number.
#include "platform/scale/P05Ini.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int porta = data[0];
    const QByteArrayView ini(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));
    const kpdv::scale::ConfiguracaoP05Ini c = kpdv::scale::LeP05Ini(ini, porta);
    if (c.tempoResposta < 10 || c.tempoResposta > 30000 || c.tempoEstabilizacao < 0 ||
        c.tempoEstabilizacao > 60000)
        __builtin_trap(); // the library's waits rely on these ranges
    volatile qsizetype n = c.dispositivo.size();
    (void)n;
    return 0;
}
