#pragma once

// PARAMETROS_PIX as the PIX payment applies it: the provider's addresses and
// credentials, the store's certificate for mutual TLS, the store's PIX key,
// how long a charge lives and how often it is polled. The client secret and
// the certificate password are opened with the key file and never leave
// this process.

#include "fiscal/nfce/Certificado.h"
#include "fiscal/pix/ClientePix.h"

#include <QString>

namespace kpdv::db {
class Connection;
}

namespace kpdv::pix {

struct ParametrosPix {
    ConfigPix cliente;          // addresses, client id and opened secret, CA bundle, time limit
    QString cnpjPsp;            // the provider's CNPJ (the payment's card group)
    QString arquivoCertificado; // PKCS#12
    QString senhaCertificado;   // opened
    QString chave;              // the store's PIX key
    int expiracaoS = 600;
    int intervaloMs = 700; // first poll interval
};

// True when the table has its row with a provider address: PIX is offered.
bool PixConfigurado(db::Connection& conexao);

// The store's certificate for the provider, opened with its password.
// Throws std::runtime_error (never with the password).
nfce::CertificadoA1 AbreCertificadoPix(const ParametrosPix& p);

// The row of PARAMETROS_PIX. Throws std::runtime_error naming the first
// missing or invalid setting, or a sealed secret that does not open. The
// message never carries a secret.
ParametrosPix LeParametrosPix(db::Connection& conexao);

} // namespace kpdv::pix
