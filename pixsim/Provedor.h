#pragma once

// The provider side of the API Pix as the simulator answers it, without the
// network: OAuth2 client credentials with expiring tokens bound to the
// client's certificate, immediate charges (PUT, GET, PATCH /cob/{txid}) and
// refunds (PUT, GET /pix/{e2eid}/devolucao/{id}). Request bodies are checked
// against the schemas of those operations and refused in the API's problem
// format. Every charge is a file in the state folder, so a restart keeps
// them and the control commands (the customer's phone) can pay them.
//
// The failure switch is falha.ini in the state folder (the SAT emulator's
// format), sections [token], [cob], [devolucao], [pagamento] or [*]:
//   codigo=500|503|504  answer that error without processing
//   recusar=S           [token]: refuse the credentials (401 invalid_client);
//                       [devolucao]: the refund ends NAO_REALIZADO with
//                       `mensagem` as its reason
//   expires_in=S        [token]: report this lifetime while the token keeps
//                       its real one (a token that dies before its time)
//   apos_expirar=S      [pagamento]: a charge can be paid after its expiry
//   resposta=TEXTO      answer 200 with this exact body (a malformed answer)
//   inchar=N            a valid answer followed by N blanks (an oversized one)
// atraso, travar and fora (drop the connection unanswered) are the server's.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kpdv::pixsim {

struct Configuracao {
    QString pastaEstado;
    QString clientId;
    QString clientSecret;
    QStringList chaves; // the receiver's PIX keys
    QString ispb = QStringLiteral("99999999");
    QString nome = QStringLiteral("LOJA EXEMPLO");
    QString cidade = QStringLiteral("SAO PAULO");
    QString dominio = QStringLiteral("qr.pixsim.test"); // of the payload locations
    int validadeTokenS = 3600;
    int liquidacaoMs = 300; // a refund stays EM_PROCESSAMENTO this long
};

struct Pedido {
    QByteArray metodo;
    QString caminho; // without the query
    QByteArray autorizacao;
    QByteArray corpo;
    QByteArray certificadoDer; // the client's, from the TLS session
};

struct Resposta {
    Resposta(int s = 200, QByteArray c = {}, QList<QByteArray> h = {}, QByteArray t = "application/json")
        : status(s), corpo(std::move(c)), cabecalhos(std::move(h)), tipo(std::move(t)) {}
    int status;
    QByteArray corpo;
    QList<QByteArray> cabecalhos; // "Name: value"
    QByteArray tipo;
};

class Provedor {
public:
    explicit Provedor(Configuracao config);
    Resposta atende(const Pedido& p);
    // The failure switch section of a request: token, cob, devolucao.
    static QString secao(const QString& caminho);
    const Configuracao& configuracao() const { return m_config; }

private:
    Resposta atendeValido(const Pedido& p, const QString& secao);
    Resposta token(const Pedido& p);
    Resposta cob(const Pedido& p, const QString& txid);
    Resposta devolucao(const Pedido& p, const QString& e2eid, const QString& id);
    // The scopes of a valid bearer token for this client certificate;
    // nullopt when there is none.
    std::optional<QStringList> escopos(const Pedido& p) const;
    QByteArray segredo() const;

    Configuracao m_config;
    QByteArray m_segredo;
};

// The customer's phone: pays the charge (status CONCLUIDA, one pix with a
// new endToEndId). `valor` pays another amount, `e2eid` forces the id.
// Throws std::runtime_error when the charge cannot be paid.
struct Pago {
    QString txid;
    QString endToEndId;
    QString valor;
};
Pago Paga(const QString& pastaEstado, const QString& txid, const QString& ispb, const QString& valor = {},
          const QString& e2eid = {});
// The newest active charge that can still be paid; empty when none.
QString ProximaAPagar(const QString& pastaEstado);

// A new identifier of the public format: the letter, the ISPB, yyyyMMddHHmm
// (UTC) and 11 letters and digits.
QString NovoIdFimAFim(QChar letra, const QString& ispb);

} // namespace kpdv::pixsim
