// The provider client against a real pixsim on the loopback: mutual TLS,
// the token's life, each failure switch, a restart.

#include "tests/pix/Pixsim.h"

#include "fiscal/pix/BrCode.h"

#include <QRegularExpression>
#include <QThread>

using namespace kpdv;
using namespace kpdv::test;
using pix::ClientePix;
using pix::ErroPix;

namespace {

const Decimal kValor(1990, 2);

class ClientePixTest : public PixsimProcesso {
protected:
    void SetUp() override {
        PixsimProcesso::SetUp();
        inicia();
    }
    pix::Cobranca cria(ClientePix& c, const QString& txid, int expiracao = 600) {
        return c.criaCobranca(txid, kValor, kChavePix,
                              pix::Devedor{QStringLiteral("12345678909"), QStringLiteral("Fulano")},
                              QStringLiteral("Venda 42"), expiracao);
    }
    // What the client throws, or nothing.
    template <typename F> std::optional<ErroPix> erro(F&& f) {
        try {
            f();
        } catch (const ErroPix& e) {
            return e;
        }
        return std::nullopt;
    }
};

} // namespace

TEST_F(ClientePixTest, CobrancaPagaEDevolvida) {
    ClientePix cliente(ambientePix().loja, config());
    const QString txid = pix::NovoTxid();
    ASSERT_TRUE(pix::TxidValido(txid));
    const pix::Cobranca criada = cria(cliente, txid);
    EXPECT_EQ(criada.status, QLatin1String("ATIVA"));
    EXPECT_EQ(criada.valor, kValor);
    const pix::BrCodeLido br = pix::LeBrCode(criada.pixCopiaECola);
    EXPECT_EQ(br.location(), criada.location);
    EXPECT_EQ(br.valor(), QLatin1String("19.90"));
    // A retry after a lost answer is the same charge.
    EXPECT_EQ(cria(cliente, txid).location, criada.location);
    EXPECT_EQ(cliente.consultaCobranca(txid).status, QLatin1String("ATIVA"));

    QString linha;
    ASSERT_EQ(paga({QStringLiteral("pay"), txid, QStringLiteral("--after"), QStringLiteral("50")}, &linha), 0)
        << linha.toStdString();
    const pix::Cobranca paga = cliente.consultaCobranca(txid);
    ASSERT_EQ(paga.status, QLatin1String("CONCLUIDA"));
    ASSERT_EQ(paga.pix.size(), 1);
    const QString e2e = paga.pix.first().endToEndId;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^E\\d{8}\\d{12}[A-Za-z0-9]{11}$")).match(e2e).hasMatch());
    EXPECT_TRUE(linha.contains(e2e));
    EXPECT_EQ(paga.pix.first().valor, kValor);
    // Paid meanwhile: removing it leaves the payment standing.
    EXPECT_EQ(cliente.removeCobranca(txid).status, QLatin1String("CONCLUIDA"));

    const pix::Devolucao d = cliente.devolve(e2e, QStringLiteral("D1"), kValor);
    EXPECT_EQ(d.status, QLatin1String("EM_PROCESSAMENTO"));
    // The same refund asked again (first answer lost) is the one made.
    EXPECT_EQ(cliente.devolve(e2e, QStringLiteral("D1"), kValor).rtrId, d.rtrId);
    QThread::msleep(300);
    const pix::Devolucao feita = cliente.consultaDevolucao(e2e, QStringLiteral("D1"));
    EXPECT_EQ(feita.status, QLatin1String("DEVOLVIDO"));
    EXPECT_TRUE(feita.liquidacao.isValid());
    const auto alem = erro([&] { cliente.devolve(e2e, QStringLiteral("D2"), Decimal(1, 2)); });
    ASSERT_TRUE(alem);
    EXPECT_EQ(alem->tipo(), ErroPix::Tipo::Recusa);
    EXPECT_EQ(alem->problema(), QLatin1String("PixDevolucaoInvalida"));
    EXPECT_EQ(cliente.tokensObtidos(), 1);
}

TEST_F(ClientePixTest, RemovidaNaoRecebePagamento) {
    ClientePix cliente(ambientePix().loja, config());
    const QString txid = pix::NovoTxid();
    cria(cliente, txid);
    EXPECT_EQ(cliente.removeCobranca(txid).status, QLatin1String("REMOVIDA_PELO_USUARIO_RECEBEDOR"));
    QString linha;
    EXPECT_EQ(paga({QStringLiteral("pay"), txid}, &linha), 1);
    EXPECT_TRUE(linha.contains(QLatin1String("REMOVIDA"))) << linha.toStdString();
    // pay-next pays the newest charge still open.
    const QString a = pix::NovoTxid(), b = pix::NovoTxid();
    cria(cliente, a);
    QThread::msleep(5);
    cria(cliente, b);
    ASSERT_EQ(paga({QStringLiteral("pay-next")}), 0);
    EXPECT_EQ(cliente.consultaCobranca(b).status, QLatin1String("CONCLUIDA"));
    EXPECT_EQ(cliente.consultaCobranca(a).status, QLatin1String("ATIVA"));
}

TEST_F(ClientePixTest, EntradaRuimRecusadaAntesDeSair) {
    ClientePix cliente(ambientePix().loja, config());
    EXPECT_THROW(cliente.consultaCobranca(QStringLiteral("curto")), std::invalid_argument);
    EXPECT_THROW(cliente.consultaCobranca(QStringLiteral("../../oauth/token/abcdefghijklmnopqrstu")),
                 std::invalid_argument);
    EXPECT_THROW(cliente.criaCobranca(pix::NovoTxid(), Decimal(0, 2), kChavePix, std::nullopt, {}, 600),
                 std::invalid_argument);
    EXPECT_THROW(cliente.criaCobranca(pix::NovoTxid(), Decimal(1001, 3), kChavePix, std::nullopt, {}, 600),
                 std::invalid_argument);
    EXPECT_THROW(cliente.criaCobranca(pix::NovoTxid(), kValor, kChavePix,
                                      pix::Devedor{QStringLiteral("12345678909"), {}}, {}, 600),
                 std::invalid_argument);
    EXPECT_EQ(cliente.tokensObtidos(), 0);
    // A key the provider does not hold for this store: its refusal, named.
    const auto outra = erro([&] {
        cliente.criaCobranca(pix::NovoTxid(), kValor, QStringLiteral("outra@x.com"), std::nullopt, {}, 600);
    });
    ASSERT_TRUE(outra);
    EXPECT_EQ(outra->status(), 400);
    EXPECT_TRUE(outra->mensagem().contains(QLatin1String("cob.chave"))) << outra->mensagem().toStdString();
    EXPECT_THROW(ClientePix(ambientePix().loja,
                            [&] {
                                auto c = config();
                                c.urlBase = QStringLiteral("http://localhost/api/v2");
                                return c;
                            }()),
                 std::invalid_argument);
}

TEST_F(ClientePixTest, TokenVencidoAntesDaHoraEObtidoDeNovoUmaVez) {
    para();
    inicia({QStringLiteral("--validade-token"), QStringLiteral("1")});
    // The provider says an hour; the token dies in a second.
    falha("[token]\nexpires_in=3600\n");
    ClientePix cliente(ambientePix().loja, config());
    const QString txid = pix::NovoTxid();
    cria(cliente, txid);
    QThread::msleep(1300);
    EXPECT_EQ(cliente.consultaCobranca(txid).status, QLatin1String("ATIVA"));
    EXPECT_EQ(cliente.tokensObtidos(), 2);

    falha("[token]\nrecusar=S\n");
    ClientePix recusado(ambientePix().loja, config());
    const auto e = erro([&] { recusado.consultaCobranca(txid); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tipo(), ErroPix::Tipo::Recusa);
    EXPECT_EQ(e->status(), 401);
    EXPECT_EQ(e->problema(), QLatin1String("invalid_client"));
    // The secret is never part of a message.
    EXPECT_FALSE(e->mensagem().contains(QLatin1String("segredo-da-loja")));
}

TEST_F(ClientePixTest, CadaChaveDeFalhaDaUmErroClaro) {
    struct Caso {
        const char* ini;
        ErroPix::Tipo tipo;
        int status;
        bool tempoEsgotado;
    } casos[] = {
        {"[*]\nfora=S\n", ErroPix::Tipo::Comunicacao, 0, false},
        {"[cob]\natraso=3000\n", ErroPix::Tipo::Comunicacao, 0, true},
        {"[cob]\ntravar=S\n", ErroPix::Tipo::Comunicacao, 0, true},
        {"[cob]\ncodigo=503\n", ErroPix::Tipo::Recusa, 503, false},
        {"[cob]\ncodigo=500\n", ErroPix::Tipo::Recusa, 500, false},
        {"[token]\ncodigo=504\n", ErroPix::Tipo::Recusa, 504, false},
        {"[cob]\nresposta={\"txid\":\"x\"}\n", ErroPix::Tipo::RespostaInvalida, 0, false},
        {"[cob]\nresposta=<html>erro</html>\n", ErroPix::Tipo::RespostaInvalida, 0, false},
        {"[cob]\ninchar=300000\n", ErroPix::Tipo::RespostaInvalida, 0, false},
    };
    for (const Caso& c : casos) {
        falha(c.ini);
        ClientePix cliente(ambientePix().loja, config(800));
        const auto e = erro([&] { cria(cliente, pix::NovoTxid()); });
        ASSERT_TRUE(e) << c.ini;
        EXPECT_EQ(e->tipo(), c.tipo) << c.ini << e->mensagem().toStdString();
        EXPECT_EQ(e->status(), c.status) << c.ini;
        EXPECT_EQ(e->tempoEsgotado(), c.tempoEsgotado) << c.ini;
        EXPECT_FALSE(e->mensagem().isEmpty());
    }
    falha("");
    ClientePix cliente(ambientePix().loja, config());
    EXPECT_EQ(cria(cliente, pix::NovoTxid()).status, QLatin1String("ATIVA"));
}

TEST_F(ClientePixTest, DevolucaoRecusadaEPagamentoAposExpirar) {
    ClientePix cliente(ambientePix().loja, config());
    const QString txid = pix::NovoTxid();
    cria(cliente, txid, 1);
    QThread::msleep(1200);
    QString linha;
    EXPECT_EQ(paga({QStringLiteral("pay"), txid}, &linha), 1);
    EXPECT_TRUE(linha.contains(QLatin1String("expirou"))) << linha.toStdString();
    falha("[pagamento]\napos_expirar=S\n[devolucao]\nrecusar=S\nmensagem=Conta do pagador encerrada\n");
    ASSERT_EQ(paga({QStringLiteral("pay"), txid}), 0);
    // The cashier gave up on an expired charge: the late payment stands.
    const pix::Cobranca c = cliente.removeCobranca(txid);
    ASSERT_EQ(c.status, QLatin1String("CONCLUIDA"));
    const QString e2e = c.pix.first().endToEndId;
    EXPECT_EQ(cliente.devolve(e2e, QStringLiteral("R1"), kValor).status, QLatin1String("EM_PROCESSAMENTO"));
    QThread::msleep(300);
    const pix::Devolucao d = cliente.consultaDevolucao(e2e, QStringLiteral("R1"));
    EXPECT_EQ(d.status, QLatin1String("NAO_REALIZADO"));
    EXPECT_EQ(d.motivo, QLatin1String("Conta do pagador encerrada"));
}

TEST_F(ClientePixTest, CertificadosDesconhecidosRecusados) {
    // The provider's server under a CA the store does not trust.
    auto c = config();
    c.bundleAc = m_outraAc;
    ClientePix desconfia(ambientePix().loja, c);
    const auto e = erro([&] { desconfia.consultaCobranca(pix::NovoTxid()); });
    ASSERT_TRUE(e);
    EXPECT_EQ(e->tipo(), ErroPix::Tipo::Comunicacao);
    EXPECT_TRUE(e->mensagem().contains(QStringLiteral("não reconhecido"))) << e->mensagem().toStdString();
    // A store certificate from another CA: the provider refuses the handshake.
    ClientePix estranho(ambientePix().deOutraAc, config());
    const auto r = erro([&] { estranho.consultaCobranca(pix::NovoTxid()); });
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tipo(), ErroPix::Tipo::Comunicacao);
    // No bundle at all is no trust at all.
    c.bundleAc.clear();
    ClientePix semBundle(ambientePix().loja, c);
    EXPECT_THROW(semBundle.consultaCobranca(pix::NovoTxid()), ErroPix);
}

TEST_F(ClientePixTest, ReinicioGuardaCobrancaEToken) {
    ClientePix cliente(ambientePix().loja, config());
    const QString txid = pix::NovoTxid();
    const pix::Cobranca antes = cria(cliente, txid);
    para();
    const auto fora = erro([&] { cliente.consultaCobranca(txid); });
    ASSERT_TRUE(fora);
    EXPECT_EQ(fora->tipo(), ErroPix::Tipo::Comunicacao);
    ASSERT_EQ(paga({QStringLiteral("pay"), txid}), 0); // paid while the provider's API was down
    inicia();
    const pix::Cobranca depois = cliente.consultaCobranca(txid);
    EXPECT_EQ(depois.status, QLatin1String("CONCLUIDA"));
    EXPECT_EQ(depois.location, antes.location);
    EXPECT_EQ(depois.criacao, antes.criacao);
    EXPECT_EQ(cliente.tokensObtidos(), 1);
}
