#pragma once

// The fiscal document of a sale behind one interface: the SAT implementation
// (CRN_SAT) today, another document kind beside it later, without touching
// the sale screen or tillfront-admin. No widgets: messages go through the
// Prompt of foundation/Prompt.h.

#include <QString>

#include <memory>

namespace kpdv::fiscal {

class EmissorFiscal {
public:
    virtual ~EmissorFiscal() = default;

    // Issues the document of a paid sale (EmiteCFe). Empty: nothing to report
    // (accepted and stored, or refused with the code stored in VENDA);
    // otherwise the error of storing a document the device accepted. Errors
    // before the device answered are thrown. Never sends a sale whose document
    // was already accepted.
    virtual QString EmiteVenda(int vennum) = 0;
    // The return code of the last emission (6000 accepted), 0 before one.
    virtual int UltimoCodigoRetorno() const = 0;
    // Prints the full receipt of the document last issued or loaded.
    virtual void ImprimeUltimoDocumento() = 0;

    // Pending-sale check before a new sale: true when it may start.
    virtual bool VerificaUltimaVenda() = 0;
    // The document folders exist (shows which is missing).
    virtual bool VerificaPastas() = 0;

    // Ctrl+F1: reprints the last document (sale or cancellation).
    virtual void ReimprimeUltimaVenda() = 0;
    // Ctrl+F2 after the manager's release: cancels the last accepted sale.
    // Returns the cancellation's access key, or empty when refused (the
    // reason was shown).
    virtual QString CancelaUltimaVenda(int pedidoVinculado) = 0;
};

// The emitter of this process (set by the fiscal subsystem when the SAT
// component is created); nullptr before.
EmissorFiscal* Emissor();
void DefineEmissor(std::unique_ptr<EmissorFiscal> emissor);

} // namespace kpdv::fiscal
