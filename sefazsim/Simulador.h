#pragma once

// The state's NFC-e web services as the simulator answers them, without the
// network: a SOAP 1.2 request in, a SOAP 1.2 answer out. It validates every
// message against the official schemas, checks the document's signature and
// signer, its access key, environment, QR code addresses (and the CSC hash
// of version 2), the numbering already authorised, and answers with the
// cStat codes of the layout manual, the protocol signed with its own
// certificate. The failure switch (falha.ini in the state folder, the SAT
// emulator's format) forces a code per service.

#include "fiscal/nfce/Certificado.h"

#include <QByteArray>
#include <QHash>
#include <QString>

class QXmlStreamWriter;

namespace kpdv::sefazsim {

struct Configuracao {
    QString pastaEstado;        // authorised documents, falha.ini
    QString uf = QStringLiteral("SP");
    int tpAmb = 2;
    QByteArray autoridadesPem;  // CAs the signers' certificates must chain to
    QString urlQrCode, urlConsulta;
    int idCsc = 0;              // 0: version 2 QR codes are refused
    QString csc;
};

class Simulador {
public:
    Simulador(Configuracao config, nfce::CertificadoA1 assinante);

    // `servico`: "NFeAutorizacao4", "NFeConsultaProtocolo4",
    // "NFeStatusServico4". Answers every
    // request, a malformed one with the schema rejection.
    QByteArray atende(const QString& servico, const QByteArray& envelope);

    const Configuracao& configuracao() const { return m_config; }

private:
    struct Autorizada {
        QString chave;
        QString nProt;
        QString dhRecbto;
    };
    QByteArray autorizacao(const QByteArray& mensagem);
    QByteArray statusServico(const QByteArray& mensagem);
    QByteArray consultaProtocolo(const QByteArray& mensagem);
    // cStat and reason for one NF-e (100 when authorised).
    std::pair<int, QString> examina(const QByteArray& nfe, QString& chave);
    QByteArray protocolo(const QString& chave, int cStat, const QString& xMotivo, const QString& nProt,
                         const QString& dhRecbto, const QString& digVal);
    QByteArray retEnvi(int cStat, const QString& xMotivo, const QByteArray& protNFe = {});
    // The fields every answer starts with, its root left open.
    void inicioRetorno(QXmlStreamWriter& w, const QString& raiz, int cStat, const QString& xMotivo) const;
    void carrega();
    void registra(const Autorizada& a, const QString& numero);

    Configuracao m_config;
    nfce::CertificadoA1 m_assinante;
    QHash<QString, Autorizada> m_porChave;
    QHash<QString, QString> m_chavePorNumero; // "CNPJ|serie|nNF" -> key
    qint64 m_ultimoProtocolo = 0;
};

// The reason text of a cStat the simulator gives.
QString Motivo(int cStat);

} // namespace kpdv::sefazsim
