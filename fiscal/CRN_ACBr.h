#pragma once

// The item and payment codes kept in the local database as the CF-e model
// wants them. Texts are compared exactly as stored: "0" is not "00".

#include "platform/sat/cfe/CFe.h"

#include <QString>

namespace kpdv::fiscal {

sat::TpcnCSTIcms ConverteCSTICMS(const QString& cst);     // unknown: cst00
sat::TpcnCSOSNIcms ConverteCSOSN(const QString& csosn);   // unknown: csosnVazio
sat::TpcnCstPis ConverteCSTPIS(const QString& cst);       // unknown: pis01
sat::TpcnCstCofins ConverteCSTCOFINS(const QString& cst); // unknown: cof01

// COD_MODPAGTO (1 cash, 2 cheque, 3 ticket, 4 agreement, 5 card) and, for
// cards, TIPO_OPERACAO (1 and 3 credit; anything else debit). A kind outside
// 1 to 5 counts as "other" (99).
sat::TpcnCodigoMP ConverteFormaPagto(int formaPagto, int tipoOperacao);

} // namespace kpdv::fiscal
