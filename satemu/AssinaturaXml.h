#pragma once

// The XML digital signature a device puts on every CF-e and cancellation it
// issues: enveloped, RSA-SHA256 over the canonical (C14N 1.0) infCFe, found
// by its Id, with the device's certificate in KeyInfo. The emulator signs
// with a test certificate of its own, created on first use in the state
// folder: it has no fiscal value.

#include <QByteArray>
#include <QString>

namespace kpdv::satemu {

struct Certificado {
    QByteArray chavePrivadaPem;
    QByteArray certificadoPem;
};

// Loads the folder's certificate ("certificado.pem" and the owner-only
// "chave_privada.pem"), creating an RSA-2048 key and a self-signed
// certificate naming the serial number and the taxpayer's CNPJ when missing.
// Throws std::runtime_error.
Certificado certificadoDoEmulador(const QString& pasta, const QString& numeroSerie, const QString& cnpj);

// The document (UTF-8) with the Signature appended as the root's last child.
// Throws std::runtime_error.
QByteArray assinaDocumento(const QByteArray& xml, const Certificado& certificado);

} // namespace kpdv::satemu
