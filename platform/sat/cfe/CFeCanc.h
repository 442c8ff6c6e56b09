#pragma once

// The cancellation CF-e: the data-entry document the checkout sends with
// CancelarUltimaVenda and the authorised one the device returns.

#include "platform/sat/cfe/CFe.h"

namespace kpdv::sat {

struct CFeCanc {
    // Filled by the checkout.
    QString chCanc; // "CFe" + the 44 digits of the coupon to cancel
    Ide ide;        // CNPJ, signAC, numeroCaixa (+ device fields)
    Dest dest;      // the cancelled coupon's buyer, when identified
    // Filled by the device.
    QString Id; // "CFe" + the cancellation's 44 digits
    std::optional<Decimal> versao;
    QDate dEmi; // issue date and time of the cancelled coupon
    QTime hEmi;
    Emit emit_; // the layout's emit: CNPJ, names, address, IE, IM
    std::optional<Decimal> vCFe;
    QList<ObsFisco> obsFisco;
    QString signature; // <Signature> kept as XML text

    // The 44 digits of Id / of chCanc, or empty.
    QString chave() const;
    QString chaveCancelada() const;
    void clear() { *this = CFeCanc{}; }

    // The cancellation of a loaded coupon: the key to cancel, its issue date
    // and time, the software house CNPJ, signAC, register number and the
    // buyer's CPF/CNPJ are copied.
    static CFeCanc deCFe(const CFe& cfe);

    bool operator==(const CFeCanc&) const = default;
};

} // namespace kpdv::sat
