#pragma once

// The enveloped XML signature of the NF-e layout: inclusive C14N 1.0,
// RSA-SHA1, SHA-1 digest, one Reference to the signed element's Id, the
// certificate in KeyInfo, an unprefixed Signature as the last child of the
// signed element's parent.

#include <QByteArray>
#include <QString>

namespace kpdv::nfce {

class CertificadoA1;

// Signs the first element named `elemento` ("infNFe", "infEvento", ...),
// filling the empty Signature template beside it or appending a new one.
// Nothing else in the document changes. Throws std::runtime_error.
QByteArray AssinaXml(const QByteArray& xml, const char* elemento, const CertificadoA1& certificado);

struct Verificacao {
    bool valida = false;
    QString motivo;            // why not, when not
    QByteArray certificadoDer; // the signer's certificate from KeyInfo
};

// Checks the signature of the first element named `elemento` with the
// certificate the document carries: exactly one Reference, to that
// element's Id; digest and signature value. Says nothing about who signed:
// see CadeiaConfiavel.
Verificacao VerificaXml(const QByteArray& xml, const char* elemento);

// True when the certificate (DER) chains to one of the CA certificates
// (PEM, one or more) and is within its validity; otherwise false with the
// reason.
bool CadeiaConfiavel(const QByteArray& certificadoDer, const QByteArray& autoridadesPem, QString* motivo);

// An answer of the state taken as the state's: the signature of `elemento`
// holds (VerificaXml) and its signer chains to the CAs (CadeiaConfiavel).
// Empty when it does; otherwise why not.
QString ProblemaAssinaturaConfiavel(const QByteArray& xml, const char* elemento,
                                    const QByteArray& autoridadesPem);

} // namespace kpdv::nfce
