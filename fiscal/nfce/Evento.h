#pragma once

// The messages of the NF-e events (cancellation 110111, cancellation by
// substitution 110112), of the inutilização of numbers and of the query by
// receipt, and their distribution files. The client (AutorizadorNFCe) and
// the simulator build and read them with the same code.

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace kpdv::nfce {

inline constexpr int EventoCancelamento = 110111;
inline constexpr int EventoCancelamentoSubstituicao = 110112;

// Schemas of the events (the batch, the event alone, the answer, the
// distribution file) by type; the generic ones accept any detEvento.
inline constexpr const char* EsquemaEnvEvento = "envEvento_v1.00.xsd";
inline constexpr const char* EsquemaRetEnvEvento = "retEnvEvento_v1.00.xsd";
inline constexpr const char* EsquemaInutNFe = "inutNFe_v4.00.xsd";
inline constexpr const char* EsquemaRetInutNFe = "retInutNFe_v4.00.xsd";
inline constexpr const char* EsquemaProcInutNFe = "procInutNFe_v4.00.xsd";
inline constexpr const char* EsquemaConsReciNFe = "consReciNFe_v4.00.xsd";
inline constexpr const char* EsquemaRetConsReciNFe = "retConsReciNFe_v4.00.xsd";

struct EsquemasEvento {
    const char* envEvento;
    const char* evento;
    const char* retEnvEvento;
    const char* procEvento;
};
// Nullptr members for a type this program does not send.
EsquemasEvento EsquemasDoEvento(int tpEvento);

struct DadosEvento {
    int tpEvento = EventoCancelamento;
    int cOrgao = 0; // IBGE code of the state that receives it
    int tpAmb = 2;
    QString cnpj; // the author: the NF-e's issuer
    QString chave;
    QDateTime dhEvento;
    int nSeqEvento = 1;
    QString nProt; // the NF-e's authorisation protocol
    QString xJust;
    QString chaveSubstituta; // 110112 only
    QString verAplic;        // 110112 only
};

// "ID" + tpEvento + key + nSeqEvento in two digits.
QString IdEvento(int tpEvento, const QString& chave, int nSeqEvento);
// The evento element, unsigned (AssinaXml signs its infEvento).
QByteArray XmlEvento(const DadosEvento& dados);
QByteArray MensagemEnvEvento(qint64 idLote, const QByteArray& eventoAssinado);
QByteArray ProcEventoNFe(const QByteArray& eventoAssinado, const QByteArray& retEvento);

// A justification as the layout wants it; throws ErroDocumento when it
// has fewer than 15 or more than 255 characters once blanks are folded.
QString Justificativa(const QString& xJust);

struct DadosInutilizacao {
    int cUF = 0;
    int ano = 0; // 2 digits
    QString cnpj;
    int serie = 0;
    int de = 0, ate = 0;
    int tpAmb = 2;
    QString xJust;
};

// "ID" + cUF + ano + CNPJ + model 65 + series (3) + first and last (9 each).
QString IdInutilizacao(const DadosInutilizacao& dados);
// The inutNFe element, unsigned (AssinaXml signs its infInut).
QByteArray XmlInutilizacao(const DadosInutilizacao& dados);
QByteArray ProcInutNFe(const QByteArray& inutAssinada, const QByteArray& retInutNFe);

QByteArray MensagemConsReciNFe(int tpAmb, const QString& nRec);

} // namespace kpdv::nfce
