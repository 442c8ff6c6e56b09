#pragma once

// One NFC-e from the sale's document to the state's answer: QR code,
// schema check before signing, signature, schema check of the signed
// document, synchronous authorisation, the answer's cStat sorted into the
// outcomes the checkout acts on, and the distribution file (procNFe) of an
// authorised or denied document. No database, no widgets.

#include "fiscal/nfce/ClienteSefaz.h"
#include "fiscal/nfce/Enderecos.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kpdv::nfce {

class CertificadoA1;
class NFCe;

struct ConfigAutorizacao {
    QString uf = QStringLiteral("SP");
    int tpAmb = 2;
    QString bundleAc; // CAs of the state's servers (PEM file)
    // CAs the state's signed answers must chain to (PEM file, the ICP-Brasil
    // chain); empty: bundleAc.
    QString bundleAssinaturas;
    QString arquivoEnderecos; // empty: the built-in table
    int versaoQrCode = 3;     // 3, or 2 with the CSC
    int idCsc = 0;
    QString csc;
    int tempoLimiteMs = 30000;
    QString cnpj; // the issuer's, for the inutilização; empty: the certificate's
    QString verAplic = QStringLiteral("KestroPDV"); // author's application in a 110112
};

enum class Situacao {
    Autorizada,        // 100, 150: procNFe ready
    Denegada,          // 110, 301, 302: the number is spent, procNFe ready
    Rejeitada,         // fix the document and send again
    Duplicidade,       // 204, 539: already there; settle by querying the key
    ServicoParalisado, // 108, 109: the service is down (contingency)
    ConsumoIndevido,   // 656: no more requests before `naoAntesDe`
    SemResposta,       // no answer; the document may have arrived if `tempoEsgotado`
    NaoConsta,         // 217 to a query: the state never received the key
    Cancelada,         // 101, 151, 155 to a query: authorised, then cancelled
    Inutilizada,       // 206: the number was voided, never to be used
};

struct Resultado {
    Situacao situacao = Situacao::SemResposta;
    int cStat = 0;
    QString xMotivo;
    QString chave;
    QString nProt;
    QByteArray nfeAssinada;
    QByteArray procNFe;
    bool tempoEsgotado = false;
    QString nRec; // the receipt of a batch still being processed (105)
};

// The outcome of a cStat of the authorisation.
Situacao SituacaoDoCodigo(int cStat);

struct ResultadoEvento {
    Situacao situacao = Situacao::SemResposta; // Autorizada: event registered (135, 136, 155)
    int cStat = 0; // the event's cStat (retEvento/infEvento), or the batch's when it was refused
    QString xMotivo;
    QString nProt;            // the event's protocol
    QByteArray procEventoNFe; // the distribution file of a registered event
    bool tempoEsgotado = false;
};

// The outcome of an event's cStat: 135, 136, 155 registered; 573 (the same
// event) and 218 (already cancelled) Duplicidade; 217, 236 NaoConsta. A 573
// found registered by the query by key is returned as Autorizada.
Situacao SituacaoDoEvento(int cStat);

struct ResultadoInutilizacao {
    Situacao situacao = Situacao::SemResposta; // Autorizada: 102, the numbers are void
    int cStat = 0;
    QString xMotivo, nProt;
    QByteArray procInutNFe;
    bool tempoEsgotado = false;
};

struct DadosEvento;

class AutorizadorNFCe {
public:
    // Throws std::runtime_error when the state has no addresses in the table.
    AutorizadorNFCe(ConfigAutorizacao config, const CertificadoA1& certificado);

    // The signed document with its QR code, schema-checked before and after
    // signing. Throws ErroDocumento for a document the schema refuses or a
    // certificate that cannot sign for the issuer.
    QByteArray Assina(const NFCe& nota) const;
    // Assina, then the synchronous authorisation. Never throws for the
    // state's answer or its absence: see Resultado.
    // A duplicate of the same key (204) is settled by Consulta.
    Resultado Autoriza(const NFCe& nota);
    // The synchronous authorisation of a document already signed by Assina
    // (the emitter keeps it before sending, so a lost answer is settled with
    // the same document). Same answers as Autoriza.
    Resultado Envia(const QString& chave, const QByteArray& nfeAssinada);
    // What the state knows of a key already sent (NFeConsultaProtocolo4).
    // Authorised or denied: procNFe of `nfeAssinada` when the protocol's
    // digest is that document's; a protocol for other content with the
    // same key is reported as Duplicidade. Never throws for the answer.
    Resultado Consulta(const QString& chave, const QByteArray& nfeAssinada);
    // The service status (cStat 107 in operation). Throws ErroComunicacao.
    std::pair<int, QString> Status() const;

    // NFeRetAutorizacao4: the answer of an asynchronous batch by its
    // receipt number, sorted as Consulta sorts it; 105 (still processing)
    // and 106 (receipt unknown: query the key) are SemResposta. Throws
    // ErroDocumento for a receipt number that is not 15 digits.
    Resultado ConsultaRecibo(const QString& nRec, const QByteArray& nfeAssinada);

    // NFeRecepcaoEvento4, cancellation (110111) of an authorised NFC-e.
    // Throws ErroDocumento for a justification outside 15 to 255 characters,
    // a malformed key or protocol, or a certificate that cannot sign for the
    // key's issuer; never throws for the answer.
    ResultadoEvento Cancela(const QString& chave, const QString& nProt, const QString& xJust,
                            const QDateTime& dhEvento, int nSeqEvento = 1);
    // Cancellation by substitution (110112): chaveSubstituta is the NFC-e
    // that replaces it.
    ResultadoEvento CancelaPorSubstituicao(const QString& chave, const QString& nProt,
                                           const QString& chaveSubstituta, const QString& xJust,
                                           const QDateTime& dhEvento, int nSeqEvento = 1);

    // NFeInutilizacao4 of the numbers [de, ate] of a series of model 65 in
    // the year `ano` (2 digits). Throws ErroDocumento for bad arguments;
    // never throws for the answer.
    ResultadoInutilizacao Inutiliza(int serie, int de, int ate, const QString& xJust, int ano);

    // After a 656, no request before this moment (invalid: none pending).
    QDateTime naoAntesDe() const { return m_naoAntesDe; }

private:
    // Refuses a certificate of another company or an expired one.
    void confereCertificado(const QString& cnpj) const;
    // The reason no request may go now (after a 656), empty when one may.
    QString motivoDaEspera() const;
    void aplicaProtocolo(Resultado& r, const QByteArray& protNFe) const;
    // Why the signature of `elemento` in an answer is not the state's;
    // empty when it is.
    QString problemaNaAssinatura(const QByteArray& resposta, const char* elemento) const;
    // A protocol whose signature fails is no answer: true, with `r` left
    // without one (SemResposta), the document still to be settled.
    bool recusaProtocolo(Resultado& r, const QByteArray& protNFe) const;
    ResultadoEvento enviaEvento(const DadosEvento& dados);
    // After a 573: the event as registered, from the query by key.
    void registrado(const DadosEvento& dados, ResultadoEvento& r);

    ConfigAutorizacao m_config;
    const CertificadoA1& m_certificado;
    EnderecosUF m_enderecos;
    ClienteSefaz m_cliente;
    QDateTime m_naoAntesDe;
};

} // namespace kpdv::nfce
