#pragma once

// A throw-away certificate authority made at run time: issuer certificates
// with the CNPJ in the common name as ICP-Brasil issues them, server
// certificates for the loopback, PKCS#12 files. Nothing here is kept.

#include <QByteArray>
#include <QString>

#include <memory>

namespace kpdv::test {

struct ParChave {
    QByteArray chavePem;
    QByteArray certificadoPem;
};

class Pki {
public:
    explicit Pki(const QString& nome = QStringLiteral("AC TESTE KPDV"));
    ~Pki();
    const ParChave& ac() const;
    // An issuer certificate "NAME:CNPJ", `dias` days valid from now
    // (negative: already expired).
    ParChave emite(const QString& nome, const QString& cnpj, int dias = 365) const;
    // A TLS server certificate for localhost and 127.0.0.1.
    ParChave servidor() const;
    // PKCS#12 of a pair with the CA in its chain.
    QByteArray pkcs12(const ParChave& par, const QByteArray& senha) const;

private:
    struct Dados;
    std::unique_ptr<Dados> m_d;
};

// The verdict of xmlsec1 --verify on the signature of `elemento` (an
// element of the NF-e namespace with an Id), the CA as its only trust.
bool Xmlsec1Verifica(const QByteArray& xml, const QByteArray& acPem, const char* elemento);

} // namespace kpdv::test
