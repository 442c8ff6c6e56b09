// Answer files of the card-payment manager: any bytes. A record that parses
// must come back the same after writing it out again.
#include "fiscal/TEFRegistro.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kpdv::fiscal::tef;
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const Leitura l = LeRegistro(bytes);
    if (l.valido() != (l.bemFormado && l.completo) || l.valido() != l.erro.isEmpty()) std::abort();
    if (!l.valido()) return 0;
    const QByteArray escrito = EscreveRegistro(l.registro);
    if (escrito.size() > kTamanhoMaximoResposta) return 0;
    const Leitura de_novo = LeRegistro(escrito);
    if (!de_novo.valido() || de_novo.registro.campos.size() != l.registro.campos.size()) std::abort();
    for (qsizetype i = 0; i < l.registro.campos.size(); ++i) {
        const Campo& a = l.registro.campos.at(i);
        const Campo& b = de_novo.registro.campos.at(i);
        if (a.campo != b.campo || a.sequencia != b.sequencia || a.valor != b.valor) std::abort();
    }
    return 0;
}
