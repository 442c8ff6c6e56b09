#pragma once

// What the device does with the data of a sale: validates it against its own
// activation and link, computes the item values and totals, and completes the
// document it authorises.

#include "platform/sat/cfe/CFe.h"
#include "satemu/Estado.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kpdv::satemu {

// A refusal: the return code (6010 for a content error) with the rejection
// code and a message that names the element at fault.
struct Rejeicao {
    int codigo = 0;
    QString alerta = QStringLiteral("0000");
    QString mensagem;
};

// The checks a sale passes before it is numbered: the application link
// (ide/CNPJ, ide/signAC), the issuer, the buyer and the items' values.
std::optional<Rejeicao> validaVenda(const sat::CFe& cfe, const Estado& estado);

// Fills vProd, the apportioned subtotal discount or surcharge, vItem, the tax
// values, ICMSTot, vCFe, vCFeLei12741 and vTroco. Refuses payments below the
// coupon's total and values out of range.
std::optional<Rejeicao> calculaTotais(sat::CFe& cfe);

// The device's identification, issuer data, access key and QR code
// signature. nCFe 0 is a test coupon (not numbered).
void autoriza(sat::CFe& cfe, const Estado& estado, const QDateTime& emissao, int nCFe, int cNF);

// key|yyyyMMddHHmmss|vCFe|CPF or CNPJ: the data the QR code signature covers.
QByteArray dadosQrCode(const QString& chave, const QDateTime& emissao, const QString& vCFe,
                       const QString& cpfCnpj);

} // namespace kpdv::satemu
