#pragma once

// What the main menu tells the person at the screen on the NFC-e path: the
// offline documents still to be transmitted and the A1 certificate about to
// expire. No widgets: the menu shows the texts.

#include <QDateTime>
#include <QList>
#include <QString>

namespace kpdv::db {
class Connection;
}

namespace kpdv::fiscal {

// The state takes an offline document up to 24 hours after its issue; the
// alert leaves a working shift to act.
inline constexpr int kHorasAlertaFila = 20;
// The certificate is announced this many days before it expires.
inline constexpr int kDiasAvisoCertificado = 30;

struct AvisoNFCe {
    QString texto;
    bool alerta = false; // needs action: shown in red
};

// On the NFC-e path (NFCE_EMISSAO "NFCE"), at `agora`: the offline queue
// (how many wait and the oldest one's age, an alert past kHorasAlertaFila)
// and the certificate when it expires within kDiasAvisoCertificado days, has
// expired or cannot be read. Empty on the SAT path. A failure to read becomes
// an alert; nothing is thrown.
QList<AvisoNFCe> LeAvisosNFCe(db::Connection& conexao, const QDateTime& agora);

} // namespace kpdv::fiscal
