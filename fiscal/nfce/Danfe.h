#pragma once

// The DANFE NFC-e: the consumer's receipt of an NFC-e, read from its XML and
// laid out as receipt lines for the printers of platform/sat/extrato
// (ExtratoEscPos, ExtratoGrafico, criaExtrato), on 58 mm or 80 mm paper.
//
// In the order of the receipt: the issuer; the fixed title; the items (left
// out of the summarised receipt); totals, payments and change; the taxes of
// Lei 12.741; the fiscal messages (homologation, contingency); the lookup
// address and the key in groups of four; the consumer; number, series, date
// and the authorisation protocol; the QR code (at least 25 mm); the issuer's
// message to the consumer.

#include "platform/sat/extrato/Extrato.h"

#include <QByteArray>
#include <QString>

namespace kpdv::nfce {

struct OpcoesDanfe {
    sat::ExtratoOpcoes extrato;
    QString mensagemConsumidor; // NFCE_MENSAGEM_CONSUMIDOR, printed after the QR code
    bool resumido = false;      // no item lines
};

// The smallest side of the QR code on paper.
inline constexpr int kLadoMinimoQRDanfeMm = 25;

// The DANFE NFC-e of an authorised procNFe, or of an NFe issued offline in
// contingency (tpEmis 9) that has no protocol yet ("Pendente de
// autorização"). The layout's ESC/POS columns follow the paper width
// (extrato.larguraBobina); the QR code is always printed (extrato.imprimeQRCode
// is for the CF-e). Throws sat::ExtratoErro for a file that is not an
// NFC-e, an NFC-e not authorised (a refused protocol, or no protocol outside
// contingency), a protocol of another key, or a missing QR code. The
// layout's copies are extrato.numeroCopias (an offline receipt is printed
// for the consumer and kept by the store); its job title names the NFC-e.
sat::LayoutExtrato MontaDanfeNFCe(const QByteArray& procNFeOuNFe, const OpcoesDanfe& opcoes);

// The cancellation receipt of an NFC-e: the procEventoNFe of a registered
// cancellation (110111) or cancellation by substitution (110112) of the
// NFC-e in procNFe. Throws sat::ExtratoErro when the event is not a
// registered cancellation of that NFC-e.
sat::LayoutExtrato MontaDanfeCancelamento(const QByteArray& procNFe, const QByteArray& procEventoNFe,
                                          const OpcoesDanfe& opcoes);

} // namespace kpdv::nfce
