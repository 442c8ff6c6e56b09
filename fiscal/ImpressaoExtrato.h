#pragma once

// Receipts of the SAT documents on the printer of PARAMETROS_SAT.

#include "fiscal/ParametrosSAT.h"
#include "platform/sat/cfe/CFe.h"
#include "platform/sat/cfe/CFeCanc.h"

#include <QByteArray>
#include <QString>

namespace kpdv::fiscal {

// `destino` replaces IMP_IMPRESSORA when not empty. Throw ErroSAT when the
// receipt cannot be made or printed.
void ImprimeExtratoVenda(const ImpressoraSAT& impressora, const sat::CFe& cfe, bool resumido,
                         const QString& destino = {});
void ImprimeExtratoCancelamento(const ImpressoraSAT& impressora, const sat::CFe& cfe,
                                const sat::CFeCanc& canc, const QString& destino = {});
// The DANFE NFC-e of a procNFe (or of an NFe issued offline), or its
// cancellation receipt when `procEventoNFe` is not empty; `vias` copies in
// one print job (below 1 counts as 1).
void ImprimeDanfeNFCe(const ImpressoraSAT& impressora, const QByteArray& procNFe,
                      const QByteArray& procEventoNFe, const QString& mensagemConsumidor,
                      const QString& destino = {}, int vias = 1);

} // namespace kpdv::fiscal
