#pragma once

// The client of the state's web services: SOAP 1.2 over HTTPS with mutual
// TLS (libcurl). The issuer's certificate and key go from memory, never to
// a file; the server is checked against the configured CA bundle and its
// name, TLS 1.2 or newer. Certificate checks cannot be switched off.

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace kpdv::nfce {

class CertificadoA1;

// No answer: no connection, TLS refused, time-out or an HTTP error. The
// document may or may not have reached the state when `tempoEsgotado`.
class ErroComunicacao : public std::runtime_error {
public:
    ErroComunicacao(const QString& mensagem, bool tempoEsgotado)
        : std::runtime_error(mensagem.toStdString()), m_tempoEsgotado(tempoEsgotado) {}
    bool tempoEsgotado() const { return m_tempoEsgotado; }

private:
    bool m_tempoEsgotado;
};

class ClienteSefaz {
public:
    // `bundleAc`: file with the CAs that sign the state's servers (PEM).
    ClienteSefaz(const CertificadoA1& certificado, QString bundleAc, int tempoLimiteMs = 30000);

    // Sends the message (enviNFe, consStatServ...) to the service at `url`
    // and returns the answer inside nfeResultMsg. Throws ErroComunicacao,
    // and std::runtime_error for an answer that is not SOAP.
    QByteArray chama(const QString& url, const QString& servico, const QByteArray& mensagem) const;

private:
    const CertificadoA1& m_certificado;
    QString m_bundleAc;
    int m_tempoLimiteMs;
};

// The messages.
QByteArray MensagemEnviNFe(qint64 idLote, const QByteArray& nfeAssinada);
QByteArray MensagemConsStatServ(int tpAmb, int cUF);
QByteArray MensagemConsSitNFe(int tpAmb, const QString& chave);
// The distribution file: the signed NF-e and its protocol.
QByteArray ProcNFe(const QByteArray& nfeAssinada, const QByteArray& protNFe);

} // namespace kpdv::nfce
