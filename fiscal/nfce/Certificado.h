#pragma once

// The issuer's A1 certificate: a PKCS#12 file with the private key, opened
// in memory with its password (older files use algorithms that OpenSSL 3
// keeps in its legacy provider, loaded on demand).

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <memory>

namespace kpdv::nfce {

class CertificadoA1 {
public:
    // Throws std::runtime_error for a wrong password or an unreadable file
    // (the message never carries the password).
    static CertificadoA1 abre(const QByteArray& pkcs12, const QByteArray& senha);
    // From an unencrypted PEM key and its PEM certificate (the simulator's
    // own pair). Throws std::runtime_error.
    static CertificadoA1 dePem(const QByteArray& chavePem, const QByteArray& certificadoPem);

    CertificadoA1(CertificadoA1&&) noexcept;
    CertificadoA1& operator=(CertificadoA1&&) noexcept;
    ~CertificadoA1();

    // The CNPJ in the subject's common name ("NAME:CNPJ", as ICP-Brasil
    // certificates carry it); empty when none.
    QString cnpj() const;
    QString nome() const;
    QDateTime validoAte() const;
    // The certificate, DER and PEM; the chain's other certificates as PEM.
    QByteArray certificadoDer() const;
    QByteArray certificadoPem() const;
    QByteArray cadeiaPem() const;
    // The private key as unencrypted PEM, for handing to a library in this
    // process only; the caller wipes it after use.
    QByteArray chavePrivadaPem() const;
    // RSA-SHA1 signature of the bytes (QR code parameters).
    QByteArray assinaSha1(const QByteArray& dados) const;

    struct Dados;

private:
    explicit CertificadoA1(std::unique_ptr<Dados> d);
    std::unique_ptr<Dados> m_d;
};

// The CNPJ in a DER or PEM certificate's common name, empty when none.
QString CnpjDoCertificado(const QByteArray& certificado);

// True when `assinatura` is the RSA-SHA1 signature of `dados` by the key of
// the certificate (DER or PEM); false for any other signature or an
// unreadable certificate.
bool VerificaSha1(const QByteArray& certificado, const QByteArray& dados, const QByteArray& assinatura);

} // namespace kpdv::nfce
