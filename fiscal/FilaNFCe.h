#pragma once

// The NFC-e issued offline (TPEMIS 9) and not yet authorised by the state:
// what the main menu shows and the deadline alert reads.

#include <QDateTime>

namespace kpdv::db {
class Connection;
}

namespace kpdv::fiscal {

struct SituacaoFilaNFCe {
    int pendentes = 0;      // documents waiting to be transmitted
    QDateTime maisAntiga;   // the oldest one's emission; invalid when none
};

// A database without the NFC-e tables has an empty queue.
SituacaoFilaNFCe LeSituacaoFilaNFCe(db::Connection& conexao);

} // namespace kpdv::fiscal
