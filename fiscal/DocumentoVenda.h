#pragma once

// Whether a sale may be cancelled locally: only when no fiscal document can
// exist for it. Read from what the local database holds of both paths, so
// it answers without the device or the state's service.

#include <QString>

namespace kpdv::db {
class Connection;
}

namespace kpdv::fiscal {

// Empty when no fiscal document can exist for the sale: never sent, refused
// by the SAT, or rejected or denied online by the state. Otherwise why one
// may exist: issued (accepted, or offline and not yet transmitted), or an
// emission whose answer is still unknown (the SAT's pending sending, an
// NFC-e sent without answer or an online attempt still to settle).
QString DocumentoFiscalPossivel(db::Connection& conexao, int vennum);

// The sale was cancelled (VENATUFLG "2"): no document may be issued for it.
// The emitters ask inside the transaction that records a sending, so a
// local cancellation and a sending never cross.
bool VendaCancelada(db::Connection& conexao, int vennum);

} // namespace kpdv::fiscal
