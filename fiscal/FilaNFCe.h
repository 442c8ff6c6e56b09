#pragma once

// The NFC-e issued offline (TPEMIS 9) and not yet authorised by the state:
// what the main menu shows and the deadline alert reads.

#include <QDateTime>
#include <QStringList>

namespace kpdv::db {
class Connection;
}

namespace kpdv::fiscal {

struct SituacaoFilaNFCe {
    int pendentes = 0;    // documents waiting to be transmitted
    QDateTime maisAntiga; // the oldest one's emission; invalid when none
    int rejeitadas = 0;   // offline documents the state refused, kept for support
    int tentativas = 0;   // online attempts not yet settled with the state
    // The state allows 24 hours: warn well before.
    bool prazoVencendo(const QDateTime& agora = QDateTime::currentDateTime()) const {
        return maisAntiga.isValid() && maisAntiga.secsTo(agora) > 20 * 3600;
    }
};

// A database without the NFC-e tables has an empty queue.
SituacaoFilaNFCe LeSituacaoFilaNFCe(db::Connection& conexao);

// One pass over the queue and the attempts.
struct ResultadoFila {
    int autorizadas = 0;     // offline documents authorised (or denied) now
    int rejeitadas = 0;      // refused and left for correction
    int resolvidas = 0;      // attempts settled now
    QStringList linhas;      // one line per document or attempt handled
    QString interrompida;    // why the pass stopped early, empty when it did not
    SituacaoFilaNFCe depois; // what is left
    bool restaAlgo() const { return depois.pendentes || depois.rejeitadas || depois.tentativas; }
};

// The NFC-e emitter's pass over `conexao` (settings from PARAMETROS_NFCE).
// Throws std::runtime_error for incomplete settings.
ResultadoFila TransmiteFilaNFCe(db::Connection& conexao);

} // namespace kpdv::fiscal
