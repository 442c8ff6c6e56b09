// The SAT session file: any bytes. What is accepted must be written back and
// read again as the same history and pending session.
#include "platform/sat/device/SessoesSAT.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool iguais(const kpdv::sat::ConteudoSessoes& a, const kpdv::sat::ConteudoSessoes& b) {
    if (a.historico != b.historico || a.pendente.has_value() != b.pendente.has_value()) return false;
    if (!a.pendente) return true;
    const auto& p = *a.pendente;
    const auto& q = *b.pendente;
    // The time is kept to the second (ISO text without milliseconds).
    return p.numero == q.numero && p.funcao == q.funcao && p.inicio.isValid() == q.inicio.isValid() &&
           (!p.inicio.isValid() || p.inicio.toSecsSinceEpoch() == q.inicio.toSecsSinceEpoch());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using kpdv::sat::SessoesSAT;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QString detalhe;
    const auto conteudo = SessoesSAT::interpreta(bytes, &detalhe);
    if (!conteudo) {
        if (detalhe.isEmpty()) std::abort(); // a refusal always says why
        return 0;
    }
    if (conteudo->historico.size() > SessoesSAT::kHistorico) std::abort();
    const auto relido = SessoesSAT::interpreta(SessoesSAT::serializa(*conteudo), nullptr);
    if (!relido || !iguais(*conteudo, *relido)) std::abort();
    return 0;
}
