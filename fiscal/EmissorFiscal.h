#pragma once

// The fiscal document of a sale behind one interface: the SAT implementation
// (CRN_SAT) today, another document kind beside it later, without touching
// the sale screen or tillfront-admin. No widgets: messages go through the
// Prompt of foundation/Prompt.h.

#include <QString>

#include <memory>
#include <stdexcept>

namespace kpdv::fiscal {

// An error before the device answered (bad buyer document, no items, device
// not initialized or busy, no answer in time...). When `pendente` is true the
// document may have been issued: the sale must not be paid again nor resent;
// RecuperaPendente() settles it (the sale screen shows the message and keeps
// the sale as paid).
class ErroEmissao : public std::runtime_error {
public:
    ErroEmissao(const QString& mensagem, bool pendente)
        : std::runtime_error(mensagem.toStdString()), m_pendente(pendente) {}
    bool pendente() const { return m_pendente; }
    QString mensagem() const { return QString::fromUtf8(what()); }

private:
    bool m_pendente;
};

class EmissorFiscal {
public:
    virtual ~EmissorFiscal() = default;

    // Issues the document of a paid sale (EmiteCFe). Empty: nothing to report
    // (accepted and stored, or refused with the code stored in VENDA and
    // shown); otherwise the error of storing a document the device accepted
    // (the answer is kept: RecuperaPendente() or EmiteVenda again completes
    // it without the device). Errors before the device answered throw
    // ErroEmissao. Never sends a sale whose document was already accepted or
    // whose answer is still unknown: for such a sale it recovers instead.
    virtual QString EmiteVenda(int vennum) = 0;
    // The return code of the last emission or recovery (6000 accepted), 0
    // before one.
    virtual int UltimoCodigoRetorno() const = 0;
    // The device's message of that answer.
    virtual QString UltimaMensagemRetorno() const = 0;
    // The last emission or recovery issued the sale's document (each path
    // has its own codes; VENDA stores 6000 for an issued one on both).
    virtual bool UltimaVendaEmitida() const { return UltimoCodigoRetorno() == 6000; }
    // The access key ("CFe" + 44 digits) of the last document accepted in
    // this process, empty before one.
    virtual QString UltimaChave() const = 0;
    // Prints the full receipt of the document last issued or loaded.
    virtual void ImprimeUltimoDocumento() = 0;

    // The sale whose emission was interrupted (kill, power cut, time-out,
    // storing failure) and is not settled yet; 0 when none. While there is
    // one, no other sale is sent.
    virtual int VendaPendente() = 0;
    // Settles it from the kept answer or through ConsultarNumeroSessao: the
    // accepted document is stored (never issued twice), a refusal stored, a
    // document the device never saw forgotten (the sale stays paid without a
    // document and may be sent again). Same result as EmiteVenda; the sale
    // number is VendaPendente() before the call. Throws ErroEmissao when the
    // device still cannot tell.
    virtual QString RecuperaPendente() = 0;

    // Pending-sale check before a new sale: true when it may start.
    virtual bool VerificaUltimaVenda() = 0;
    // The document folders exist (shows which is missing).
    virtual bool VerificaPastas() = 0;

    // Ctrl+F1: reprints the last document (sale or cancellation).
    virtual void ReimprimeUltimaVenda() = 0;
    // Ctrl+F2 after the manager's release: cancels the last accepted sale,
    // marking it cancelled by `usuario` and releasing the back-office order
    // `pedidoVinculado` (0 none). `confirma`: ask the person first (the
    // command line passes false). Returns the cancellation's access key, or
    // empty when refused or not confirmed (the reason was shown).
    virtual QString CancelaUltimaVenda(const QString& usuario, int pedidoVinculado, bool confirma) = 0;
};

// An emitter that passes every call to another one: for owners that keep
// the emitter together with what it stands on.
class EmissorRepassa : public EmissorFiscal {
public:
    QString EmiteVenda(int vennum) override { return alvo().EmiteVenda(vennum); }
    int UltimoCodigoRetorno() const override { return alvo().UltimoCodigoRetorno(); }
    QString UltimaMensagemRetorno() const override { return alvo().UltimaMensagemRetorno(); }
    bool UltimaVendaEmitida() const override { return alvo().UltimaVendaEmitida(); }
    QString UltimaChave() const override { return alvo().UltimaChave(); }
    void ImprimeUltimoDocumento() override { alvo().ImprimeUltimoDocumento(); }
    int VendaPendente() override { return alvo().VendaPendente(); }
    QString RecuperaPendente() override { return alvo().RecuperaPendente(); }
    bool VerificaUltimaVenda() override { return alvo().VerificaUltimaVenda(); }
    bool VerificaPastas() override { return alvo().VerificaPastas(); }
    void ReimprimeUltimaVenda() override { alvo().ReimprimeUltimaVenda(); }
    QString CancelaUltimaVenda(const QString& usuario, int pedido, bool confirma) override {
        return alvo().CancelaUltimaVenda(usuario, pedido, confirma);
    }

protected:
    virtual EmissorFiscal& alvo() const = 0;
};

// The emitter of this process (set by the fiscal subsystem when the SAT
// component is created); nullptr before.
EmissorFiscal* Emissor();
void DefineEmissor(std::unique_ptr<EmissorFiscal> emissor);

} // namespace kpdv::fiscal
