#pragma once

// PARAMETROS_NFCE as the NFC-e emitter applies it: the emission path, the
// authorisation settings (state, environment, CA bundles, QR code, CSC) and
// what the document carries beyond the sale (issuer, series, technical
// contact). The certificate password and the CSC are opened with the key file
// and never leave this process.

#include "fiscal/nfce/Autorizacao.h"
#include "fiscal/nfce/NFCe.h"

#include <QString>

namespace kpdv::db {
class Connection;
}

namespace kpdv::fiscal {

struct ParametrosNFCe {
    bool emiteNFCe = false; // NFCE_EMISSAO "NFCE"; otherwise the SAT path
    nfce::ConfigAutorizacao autorizacao;
    nfce::DadosNFCe dados;      // without number, date and key code
    QString arquivoCertificado; // PKCS#12
    QString senhaCertificado;   // opened
    QString pastaXml;           // procNFe and procEventoNFe files
    QString mensagemConsumidor;
};

// True when the checkout issues NFC-e (NFCE_EMISSAO "NFCE"). A database
// without the table or its row issues CF-e.
bool EmiteNFCe(db::Connection& conexao);

// The row of PARAMETROS_NFCE. Throws std::runtime_error naming the first
// missing or invalid setting (certificate, CA bundle, folder, issuer's CNPJ,
// IE or address, CSC for a version 2 QR code...), or a sealed secret that
// does not open. The message never carries a secret.
ParametrosNFCe LeParametrosNFCe(db::Connection& conexao);

} // namespace kpdv::fiscal
