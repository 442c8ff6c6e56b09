#pragma once

// Receipts of the SAT documents on the printer of PARAMETROS_SAT.

#include "fiscal/ParametrosSAT.h"
#include "platform/sat/cfe/CFe.h"
#include "platform/sat/cfe/CFeCanc.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace kpdv::db {
class Connection;
}

namespace kpdv::fiscal {

// The card slips to print with sale `vennum`'s receipt (customer's copy,
// then the store's); none when they cannot be read, which is logged: the
// receipt is printed all the same.
QStringList ComprovantesCartao(db::Connection& c, int vennum);

// `destino` replaces IMP_IMPRESSORA when not empty. Throw ErroSAT when the
// receipt cannot be made or printed. `comprovantes` (the card slips, each a
// text of lines) follow the sale's receipt in the same print job.
void ImprimeExtratoVenda(const ImpressoraSAT& impressora, const sat::CFe& cfe, bool resumido,
                         const QString& destino = {}, const QStringList& comprovantes = {});
void ImprimeExtratoCancelamento(const ImpressoraSAT& impressora, const sat::CFe& cfe,
                                const sat::CFeCanc& canc, const QString& destino = {});
// The DANFE NFC-e of a procNFe (or of an NFe issued offline), or its
// cancellation receipt when `procEventoNFe` is not empty; `vias` copies in
// one print job (below 1 counts as 1).
void ImprimeDanfeNFCe(const ImpressoraSAT& impressora, const QByteArray& procNFe,
                      const QByteArray& procEventoNFe, const QString& mensagemConsumidor,
                      const QString& destino = {}, int vias = 1, const QStringList& comprovantes = {});

} // namespace kpdv::fiscal
