#include "fiscal/EmissorFiscal.h"

namespace kpdv::fiscal {

namespace {

std::unique_ptr<EmissorFiscal>& emissor() {
    static std::unique_ptr<EmissorFiscal> e;
    return e;
}

} // namespace

EmissorFiscal* Emissor() {
    return emissor().get();
}

void DefineEmissor(std::unique_ptr<EmissorFiscal> e) {
    emissor() = std::move(e);
}

} // namespace kpdv::fiscal
