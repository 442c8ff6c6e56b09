// The simulator as a test oracle, without the network: what it refuses and
// how (the API's problem format), what it keeps across a restart.

#include "pixsim/Provedor.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace kpdv;
using namespace kpdv::pixsim;

namespace {

const QString kTxid = QStringLiteral("Tx0123456789abcdefghijABCDEFGHIJ");
const QString kChave = QStringLiteral("loja@example.com");
const QByteArray kCertificado = "certificado do cliente (DER)";

class ProvedorTest : public ::testing::Test {
protected:
    Configuracao config() const {
        Configuracao c;
        c.pastaEstado = m_dir.file(QStringLiteral("estado"));
        c.clientId = QStringLiteral("loja");
        c.clientSecret = QStringLiteral("segredo");
        c.chaves = {kChave};
        c.liquidacaoMs = 0;
        return c;
    }
    QByteArray token(Provedor& p, const QByteArray& certificado = kCertificado) {
        const Resposta r = p.atende(
            {"POST", QStringLiteral("/oauth/token"), "Basic " + QByteArray("loja:segredo").toBase64(),
             "grant_type=client_credentials&scope=cob.write%20cob.read%20pix.read%20pix.write", certificado});
        EXPECT_EQ(r.status, 200) << r.corpo.toStdString();
        return "Bearer " + QJsonDocument::fromJson(r.corpo)
                               .object()
                               .value(QLatin1String("access_token"))
                               .toString()
                               .toLatin1();
    }
    Resposta pede(const QByteArray& metodo, const QString& caminho, const QByteArray& corpo = {}) {
        return m_provedor.atende({metodo, caminho, m_token, corpo, kCertificado});
    }
    static QJsonObject objeto(const Resposta& r) { return QJsonDocument::fromJson(r.corpo).object(); }
    static QString propriedade(const Resposta& r) {
        return objeto(r)
            .value(QLatin1String("violacoes"))
            .toArray()
            .at(0)
            .toObject()
            .value(QLatin1String("propriedade"))
            .toString();
    }

    test::TempDir m_dir;
    Provedor m_provedor{config()};
    QByteArray m_token = token(m_provedor);
};

const QString kCob = QStringLiteral("/api/v2/cob/") + kTxid;
const QByteArray kCorpo =
    R"({"calendario":{"expiracao":600},"valor":{"original":"10.00"},"chave":"loja@example.com"})";

} // namespace

TEST_F(ProvedorTest, CorposForaDoEsquemaRecusadosComAViolacao) {
    struct Caso {
        const char* corpo;
        const char* propriedade;
    } casos[] = {
        {R"({"calendario":{},"chave":"loja@example.com"})", "cob.valor"},
        {R"({"calendario":{},"valor":{"original":"10"},"chave":"loja@example.com"})", "cob.valor.original"},
        {R"({"calendario":{},"valor":{"original":"0.00"},"chave":"loja@example.com"})", "cob.valor.original"},
        {R"({"calendario":{},"valor":{"original":10.0},"chave":"loja@example.com"})", "cob.valor.original"},
        {R"({"calendario":{"expiracao":0},"valor":{"original":"1.00"},"chave":"loja@example.com"})",
         "cob.calendario.expiracao"},
        {R"({"calendario":{"expiracao":"600"},"valor":{"original":"1.00"},"chave":"loja@example.com"})",
         "cob.calendario.expiracao"},
        {R"({"valor":{"original":"1.00"},"chave":"loja@example.com"})", "cob.calendario"},
        {R"({"calendario":{},"valor":{"original":"1.00"}})", "cob.chave"},
        {R"({"calendario":{},"valor":{"original":"1.00"},"chave":"outra@example.com"})", "cob.chave"},
        {R"({"calendario":{},"valor":{"original":"1.00"},"chave":"loja@example.com","devedor":{"cpf":"12345678909"}})",
         "cob.devedor"},
        {R"({"calendario":{},"valor":{"original":"1.00"},"chave":"loja@example.com","devedor":{"cpf":"12345678909","cnpj":"12345678000195","nome":"A"}})",
         "cob.devedor"},
        {R"({"calendario":{},"valor":{"original":"1.00"},"chave":"loja@example.com","devedor":{"cpf":"123.456.789-09","nome":"A"}})",
         "cob.devedor"},
        {R"({"calendario":{},"valor":{"original":"1.00","modalidadeAlteracao":2},"chave":"loja@example.com"})",
         "cob.valor.modalidadeAlteracao"},
        {R"({"calendario":{},"valor":{"original":"1.00"},"chave":"loja@example.com","infoAdicionais":[{"nome":"a"}]})",
         "cob.infoAdicionais"},
        {R"({"calendario":{},"valor":{"original":"1.00"},"chave":"loja@example.com","loc":{"id":7}})",
         "cob.loc.id"},
        {"[1,2]", "cob"},
        {"{nao e json", "cob"},
    };
    for (const Caso& c : casos) {
        const Resposta r = pede("PUT", kCob, c.corpo);
        EXPECT_EQ(r.status, 400) << c.corpo;
        EXPECT_EQ(r.tipo, "application/problem+json");
        EXPECT_EQ(objeto(r).value(QLatin1String("type")).toString(),
                  QLatin1String("https://pix.bcb.gov.br/api/v2/error/CobOperacaoInvalida"));
        EXPECT_EQ(propriedade(r), QLatin1String(c.propriedade)) << c.corpo;
    }
    const QByteArray longa =
        R"({"calendario":{},"valor":{"original":"1.00"},"chave":"loja@example.com","solicitacaoPagador":")" +
        QByteArray(141, 'a') + "\"}";
    EXPECT_EQ(propriedade(pede("PUT", kCob, longa)), QLatin1String("cob.solicitacaoPagador"));
    // Nothing refused was kept.
    EXPECT_EQ(pede("GET", kCob).status, 404);
    const Resposta curto = pede("PUT", QStringLiteral("/api/v2/cob/") + kTxid.left(25), kCorpo);
    EXPECT_EQ(curto.status, 400);
    EXPECT_EQ(propriedade(curto), QLatin1String("txid"));
}

TEST_F(ProvedorTest, CobrancaCriadaRepetidaERevisada) {
    const Resposta criada = pede("PUT", kCob, kCorpo);
    ASSERT_EQ(criada.status, 201) << criada.corpo.toStdString();
    const QJsonObject c = objeto(criada);
    EXPECT_EQ(c.value(QLatin1String("status")).toString(), QLatin1String("ATIVA"));
    EXPECT_EQ(c.value(QLatin1String("revisao")).toInt(), 0);
    EXPECT_EQ(c.value(QLatin1String("loc")).toObject().value(QLatin1String("tipoCob")).toString(),
              QLatin1String("cob"));
    EXPECT_TRUE(c.value(QLatin1String("pixCopiaECola"))
                    .toString()
                    .contains(c.value(QLatin1String("location")).toString()));
    // The same request again: the same charge, not a second one.
    EXPECT_EQ(objeto(pede("PUT", kCob, kCorpo)), c);
    // PATCH revises: amount and BR Code change, the revision goes up.
    const QJsonObject revisada = objeto(pede("PATCH", kCob, R"({"valor":{"original":"12.50"}})"));
    EXPECT_EQ(revisada.value(QLatin1String("revisao")).toInt(), 1);
    EXPECT_TRUE(
        revisada.value(QLatin1String("pixCopiaECola")).toString().contains(QLatin1String("540512.50")));
    // Removal together with other changes is refused; alone it goes through once.
    EXPECT_EQ(
        pede("PATCH", kCob, R"({"status":"REMOVIDA_PELO_USUARIO_RECEBEDOR","valor":{"original":"1.00"}})")
            .status,
        400);
    EXPECT_EQ(propriedade(pede("PATCH", kCob, R"({"status":"CONCLUIDA"})")), QLatin1String("cob.status"));
    const Resposta removida = pede("PATCH", kCob, R"({"status":"REMOVIDA_PELO_USUARIO_RECEBEDOR"})");
    EXPECT_EQ(objeto(removida).value(QLatin1String("status")).toString(),
              QLatin1String("REMOVIDA_PELO_USUARIO_RECEBEDOR"));
    EXPECT_EQ(pede("PATCH", kCob, R"({"status":"REMOVIDA_PELO_USUARIO_RECEBEDOR"})").status, 400);
    EXPECT_THROW(Paga(config().pastaEstado, kTxid, QStringLiteral("99999999")), std::runtime_error);
}

TEST_F(ProvedorTest, PagamentoEDevolucoes) {
    ASSERT_EQ(pede("PUT", kCob, kCorpo).status, 201);
    const Pago pago = Paga(config().pastaEstado, kTxid, QStringLiteral("12345678"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^E12345678\\d{12}[A-Za-z0-9]{11}$"))
                    .match(pago.endToEndId)
                    .hasMatch())
        << pago.endToEndId.toStdString();
    EXPECT_THROW(Paga(config().pastaEstado, kTxid, QStringLiteral("12345678")),
                 std::runtime_error); // once only
    const QJsonObject cob = objeto(pede("GET", kCob));
    EXPECT_EQ(cob.value(QLatin1String("status")).toString(), QLatin1String("CONCLUIDA"));
    EXPECT_EQ(cob.value(QLatin1String("pix"))
                  .toArray()
                  .at(0)
                  .toObject()
                  .value(QLatin1String("endToEndId"))
                  .toString(),
              pago.endToEndId);
    // A paid charge cannot be changed, but the same request again shows it paid.
    EXPECT_EQ(objeto(pede("PUT", kCob, kCorpo)).value(QLatin1String("status")).toString(),
              QLatin1String("CONCLUIDA"));
    EXPECT_EQ(
        pede("PUT", kCob, R"({"calendario":{},"valor":{"original":"11.00"},"chave":"loja@example.com"})")
            .status,
        400);

    const QString dev = QStringLiteral("/api/v2/pix/%1/devolucao/").arg(pago.endToEndId);
    EXPECT_EQ(pede("PUT", dev + QStringLiteral("D1"), R"({"valor":"10.01"})").status, 400); // beyond the pix
    EXPECT_EQ(pede("PUT", dev + QStringLiteral("D1"), R"({"valor":"4.00","natureza":"RETIRADA"})").status,
              400);
    const Resposta d1 = pede("PUT", dev + QStringLiteral("D1"), R"({"valor":"4.00"})");
    ASSERT_EQ(d1.status, 201) << d1.corpo.toStdString();
    EXPECT_EQ(objeto(d1).value(QLatin1String("status")).toString(), QLatin1String("EM_PROCESSAMENTO"));
    EXPECT_EQ(objeto(pede("GET", dev + QStringLiteral("D1"))).value(QLatin1String("status")).toString(),
              QLatin1String("DEVOLVIDO"));
    const Resposta repetida = pede("PUT", dev + QStringLiteral("D1"), R"({"valor":"4.00"})");
    EXPECT_EQ(objeto(repetida).value(QLatin1String("type")).toString(),
              QLatin1String("https://pix.bcb.gov.br/api/v2/error/PixDevolucaoInvalida"));
    EXPECT_EQ(pede("PUT", dev + QStringLiteral("D2"), R"({"valor":"6.01"})").status,
              400); // 4.00 + 6.01 > 10.00
    EXPECT_EQ(pede("PUT", dev + QStringLiteral("D2"), R"({"valor":"6.00"})").status, 201);
    EXPECT_EQ(pede("GET", dev + QStringLiteral("D3")).status, 404);
    EXPECT_EQ(pede("GET", QStringLiteral("/api/v2/pix/E12345678202601010000abcdefghijk/devolucao/D1")).status,
              404);
}

TEST_F(ProvedorTest, TokenExigidoComEscopoECertificado) {
    const QByteArray semToken = m_token;
    m_token = "Bearer xyz";
    EXPECT_EQ(pede("GET", kCob).status, 401);
    m_token = semToken;
    // Bound to the certificate it was issued to.
    EXPECT_EQ(m_provedor.atende({"GET", kCob, m_token, {}, "outro certificado"}).status, 401);
    const Resposta errado = m_provedor.atende({"POST", QStringLiteral("/oauth/token"),
                                               "Basic " + QByteArray("loja:errado").toBase64(),
                                               "grant_type=client_credentials", kCertificado});
    EXPECT_EQ(errado.status, 401);
    EXPECT_EQ(QJsonDocument::fromJson(errado.corpo).object().value(QLatin1String("error")).toString(),
              QLatin1String("invalid_client"));
    const Resposta leitura = m_provedor.atende(
        {"POST", QStringLiteral("/oauth/token"), "Basic " + QByteArray("loja:segredo").toBase64(),
         "grant_type=client_credentials&scope=cob.read", kCertificado});
    const QByteArray soLeitura = "Bearer " + QJsonDocument::fromJson(leitura.corpo)
                                                 .object()
                                                 .value(QLatin1String("access_token"))
                                                 .toString()
                                                 .toLatin1();
    EXPECT_EQ(m_provedor.atende({"PUT", kCob, soLeitura, kCorpo, kCertificado}).status, 403);
    // A restart keeps the charges and the tokens.
    ASSERT_EQ(pede("PUT", kCob, kCorpo).status, 201);
    Provedor outro(config());
    const Resposta depois = outro.atende({"GET", kCob, m_token, {}, kCertificado});
    EXPECT_EQ(depois.status, 200);
    EXPECT_EQ(objeto(depois).value(QLatin1String("txid")).toString(), kTxid);
}
