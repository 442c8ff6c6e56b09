#pragma once

// The state's NFC-e web services as the simulator answers them, without the
// network: a SOAP 1.2 request in, a SOAP 1.2 answer out. It validates every
// message against the official schemas, checks the document's signature and
// signer, its access key, environment, QR code addresses (and the CSC hash
// of version 2), the numbering already authorised, and answers with the
// cStat codes of the layout manual, the protocol signed with its own
// certificate. The failure switch (falha.ini in the state folder, the SAT
// emulator's format) forces a code per service, or forges the signature of
// its answers. Offline documents (tpEmis 9) are checked for their
// contingency fields and their offline QR code.

#include "fiscal/nfce/Certificado.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <memory>

class QXmlStreamWriter;

namespace kpdv::sefazsim {

struct Configuracao {
    QString pastaEstado; // authorised documents, falha.ini
    QString uf = QStringLiteral("SP");
    int tpAmb = 2;
    QByteArray autoridadesPem; // CAs the signers' certificates must chain to
    QString urlQrCode, urlConsulta;
    int idCsc = 0; // 0: version 2 QR codes are refused
    QString csc;
    int janelaCancelamentoMin = 30;       // after the authorisation, for a 110111
    int janelaSubstituicaoMin = 168 * 60; // for a 110112
    // Who signs the answers when the failure switch says assinatura=outro
    // (a signer of another CA, or an expired one).
    std::shared_ptr<const nfce::CertificadoA1> outroAssinante;
};

class Simulador {
public:
    Simulador(Configuracao config, nfce::CertificadoA1 assinante);

    // The services answered: NFeAutorizacao4, NFeRetAutorizacao4,
    // NFeConsultaProtocolo4, NFeStatusServico4, NFeRecepcaoEvento4,
    // NFeInutilizacao4.
    static bool atende(const QString& servico);
    // Answers every request of a known service, a malformed one with the
    // schema rejection.
    QByteArray atende(const QString& servico, const QByteArray& envelope);

    const Configuracao& configuracao() const { return m_config; }

private:
    using Servico = QByteArray (Simulador::*)(const QByteArray&);
    static const QHash<QString, Servico>& servicos();
    struct Autorizada {
        QString chave;
        QString nProt;
        QString dhRecbto;
    };
    QByteArray autorizacao(const QByteArray& mensagem);
    QByteArray statusServico(const QByteArray& mensagem);
    QByteArray consultaProtocolo(const QByteArray& mensagem);
    QByteArray retAutorizacao(const QByteArray& mensagem);
    QByteArray recepcaoEvento(const QByteArray& mensagem);
    QByteArray inutilizacao(const QByteArray& mensagem);
    struct Evento {
        QString chave;
        int tpEvento = 0;
        int nSeq = 0;
        QString nProt;
    };
    // cStat and reason for one event (135 when registered).
    std::pair<int, QString> examinaEvento(const QByteArray& evento);
    QByteArray retEvento(const QByteArray& evento, int cStat, const QString& xMotivo, const QString& nProt);
    // Signature, chain to the CA and the certificate's CNPJ base against
    // `cnpj`: 0 when they hold, else the rejection.
    std::pair<int, QString> examinaAssinatura(const QByteArray& xml, const char* elemento,
                                              const QString& cnpj, QByteArray* certificado = nullptr) const;
    // Contingency fields and QR code of one NF-e: 0 when they hold.
    std::pair<int, QString> examinaEmissao(const QByteArray& nfe, const QString& chave, int tpEmis,
                                           const QByteArray& certificado) const;
    // The cStat of the protocol kept for an authorised or denied key, 0 when none.
    int situacaoDaChave(const QString& chave) const;
    QString novoProtocolo();
    void grava(const QString& arquivo, const QByteArray& conteudo, bool acrescenta);
    // cStat and reason for one NF-e (100 when authorised).
    std::pair<int, QString> examina(const QByteArray& nfe, QString& chave);
    QByteArray protocolo(const QString& chave, int cStat, const QString& xMotivo, const QString& nProt,
                         const QString& dhRecbto, const QString& digVal);
    QByteArray retEnvi(int cStat, const QString& xMotivo, const QByteArray& protNFe = {});
    // An answer signed as the state signs it, or by the other signer when
    // the failure switch of the service being answered says so.
    QByteArray assinaResposta(const QByteArray& xml, const char* elemento) const;
    // The fields every answer starts with, its root left open.
    void inicioRetorno(QXmlStreamWriter& w, const QString& raiz, int cStat, const QString& xMotivo) const;
    void carrega();
    // The lines of a state file, each split at ';' (four fields).
    QList<QStringList> linhas(const QString& arquivo) const;
    void registra(const Autorizada& a, const QString& numero);

    Configuracao m_config;
    nfce::CertificadoA1 m_assinante;
    QHash<QString, Autorizada> m_porChave;
    QHash<QString, QString> m_chavePorNumero; // "CNPJ|serie|nNF" -> key
    QList<Evento> m_eventos;
    struct Inutilizada {
        QString cnpjSerie; // "CNPJ|serie"
        int de = 0, ate = 0;
    };
    QList<Inutilizada> m_inutilizadas;
    // Offline keys the switch already refused once (kept in recusadas.txt,
    // like the next member, so a restart changes nothing).
    QSet<QString> m_offlineRecusadas;
    // Refused documents as received, with when: the same bytes again within
    // the hour are undue use (656).
    QHash<QString, QDateTime> m_recusadas;
    qint64 m_ultimoRecibo = 0;
    qint64 m_ultimoProtocolo = 0;
    QString m_servico; // the service being answered
};

// The reason text of a cStat the simulator gives.
QString Motivo(int cStat);

} // namespace kpdv::sefazsim
