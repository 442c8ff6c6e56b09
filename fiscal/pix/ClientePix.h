#pragma once

// The client of the store's PIX provider (the Central Bank's API Pix):
// OAuth2 client credentials and the immediate-charge and refund endpoints,
// JSON over HTTPS with mutual TLS (libcurl). The store's certificate and key
// go from memory, never to a file; the server is checked against the
// configured CA bundle and its name, TLS 1.2 or newer, and the checks cannot
// be switched off. The access token is kept in memory until it expires and
// never appears in a message.

#include "platform/core/Decimal.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>

namespace kpdv::nfce {
class CertificadoA1;
}

namespace kpdv::pix {

struct ConfigPix {
    QString urlBase;  // e.g. https://psp.example/api/v2 (paths go after it)
    QString urlToken; // e.g. https://psp.example/oauth/token
    QString clientId;
    QString clientSecret;
    QString bundleAc; // PEM file with the CAs that sign the provider's servers
    int tempoLimiteMs = 10000;
};

class ErroPix : public std::runtime_error {
public:
    enum class Tipo {
        Comunicacao,     // no answer: connection, TLS or time-out
        Recusa,          // the provider answered with an error
        RespostaInvalida // an answer that is not what the API defines
    };
    ErroPix(Tipo tipo, const QString& mensagem, int status = 0, QString problema = {},
            bool tempoEsgotado = false)
        : std::runtime_error(mensagem.toStdString()), m_tipo(tipo), m_status(status),
          m_problema(std::move(problema)), m_tempoEsgotado(tempoEsgotado) {}
    Tipo tipo() const { return m_tipo; }
    int status() const { return m_status; }                // HTTP status of a refusal
    const QString& problema() const { return m_problema; } // "CobOperacaoInvalida"...
    bool tempoEsgotado() const { return m_tempoEsgotado; }
    QString mensagem() const { return QString::fromUtf8(what()); }

private:
    Tipo m_tipo;
    int m_status;
    QString m_problema;
    bool m_tempoEsgotado;
};

struct Devolucao {
    QString id;
    QString rtrId;
    Decimal valor;
    QString status; // EM_PROCESSAMENTO, DEVOLVIDO, NAO_REALIZADO
    QString motivo;
    QDateTime solicitacao, liquidacao;
};

struct PixRecebido {
    QString endToEndId;
    Decimal valor;
    QDateTime horario;
    QList<Devolucao> devolucoes;
};

struct Cobranca {
    QString txid;
    QString status; // ATIVA, CONCLUIDA, REMOVIDA_PELO_USUARIO_RECEBEDOR, REMOVIDA_PELO_PSP
    int revisao = 0;
    Decimal valor;
    QString chave;
    QDateTime criacao;
    int expiracao = 0; // seconds after criacao
    QString location;
    QString pixCopiaECola;
    QList<PixRecebido> pix;

    QDateTime expiraEm() const { return criacao.addSecs(expiracao); }
};

// The buyer named on the charge: CPF (11 digits) or CNPJ (14) and a name,
// both required by the API when the buyer is given.
struct Devedor {
    QString documento;
    QString nome;
};

// A new txid: 35 letters and digits from the system's random source.
QString NovoTxid();
bool TxidValido(const QString& txid);

class ClientePix {
public:
    ClientePix(const nfce::CertificadoA1& certificado, ConfigPix config);
    ~ClientePix();
    ClientePix(const ClientePix&) = delete;
    ClientePix& operator=(const ClientePix&) = delete;

    // PUT /cob/{txid}. The same txid and body again return the same charge
    // (a retry after a lost answer). Checks the BR Code of the answer.
    Cobranca criaCobranca(const QString& txid, const Decimal& valor, const QString& chave,
                          const std::optional<Devedor>& devedor, const QString& solicitacao, int expiracaoS);
    // GET /cob/{txid}.
    Cobranca consultaCobranca(const QString& txid);
    // PATCH /cob/{txid} to REMOVIDA_PELO_USUARIO_RECEBEDOR. A charge that is
    // no longer active (paid meanwhile) is not an error: its state is
    // returned as the provider has it.
    Cobranca removeCobranca(const QString& txid);
    // PUT /pix/{e2eid}/devolucao/{id}. Asked again with the same id (the
    // first answer lost), the refund already made is returned.
    Devolucao devolve(const QString& e2eid, const QString& id, const Decimal& valor);
    // GET /pix/{e2eid}/devolucao/{id}.
    Devolucao consultaDevolucao(const QString& e2eid, const QString& id);

    // Requests made for a token (for the tests and the figures).
    int tokensObtidos() const { return m_tokensObtidos; }

private:
    struct Resposta {
        long status = 0;
        QByteArray corpo;
    };
    Resposta envia(const QByteArray& metodo, const QString& url, const QByteArray& corpo,
                   const QList<QByteArray>& cabecalhos, const QByteArray& usuario = {},
                   const QByteArray& senha = {});
    void obtemToken();
    // A call on the API: a token that the provider refuses is fetched again
    // once and the call repeated.
    Resposta chama(const QByteArray& metodo, const QString& caminho, const QByteArray& corpo = {});

    const nfce::CertificadoA1& m_certificado;
    ConfigPix m_config;
    QByteArray m_token;
    QDateTime m_tokenExpira;
    int m_tokensObtidos = 0;
};

} // namespace kpdv::pix
