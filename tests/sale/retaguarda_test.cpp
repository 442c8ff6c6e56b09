// Customers, credit and order links against the reference back office on the
// private PostgreSQL cluster.

#include "data/DataModRetaguarda.h"
#include "sale/ClientePedido.h"
#include "sale/Venda.h"
#include "tests/sale/Base.h"
#include "tests/support/PgCluster.h"

#include <QDate>

using namespace kpdv;
using namespace kpdv::sale;
using kpdv::test::PgCluster;

namespace {

// Expected amounts go in as decimal text and are compared as Decimal, so no binary rounding enters
// the checks.
Decimal d(const char* texto) {
    return Decimal::parse(QString::fromLatin1(texto));
}

// KPDV_SOURCE_DIR must be set in the environment of the test run. Unset, it reads as an empty
// string and the path would start at /backoffice/.
QString script(const char* nome) {
    return qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/backoffice/") + QLatin1String(nome);
}

// Fixture that builds a back office database from the SQL scripts, beside the local sale database
// BaseVenda prepares. The two sides meet only in the code under test: bo reaches PostgreSQL and dm
// the checkout's own tables.
class Retaguarda : public kpdv::test::BaseVenda {
protected:
    QString banco;
    std::unique_ptr<data::TdmRetaguarda> bo;

    void SetUp() override {
        BaseVenda::SetUp();
        PgCluster& pg = PgCluster::shared();
        // The cluster is shared between tests and some of them stop it, so it is started only when
        // found down.
        if (!pg.isRunning()) pg.startServer();
        banco = pg.createDatabase(QStringLiteral("vinculo"));
        // The order counts: the schema has to exist before the seed fills it. Customers 2, 3 and 4
        // and order 1, which the tests rely on without inserting them, come from these scripts.
        for (const char* s : {"schema.sql", "procedures.sql", "seed-demo.sql"})
            pg.runSqlFile(banco, script(s));
        // The UDL goes into the same folder the data module is given on the next line, so it has
        // to be written before that module is built.
        pg.writeUdl(pasta.dir.path(), banco);
        bo = std::make_unique<data::TdmRetaguarda>(pasta.dir.path());
    }
    void TearDown() override {
        bo.reset();
        // Tests that stop the server do not all restart it, so it is brought back here for
        // whatever uses the cluster next.
        if (!PgCluster::shared().isRunning()) PgCluster::shared().startServer();
        BaseVenda::TearDown();
    }
    // Reads one value from the back office through the connection the code under test uses, not
    // through a separate one.
    QVariant remoto(const QString& consulta, const QVariantList& valores = {}) {
        return bo->adoconRetaguarda->scalar(consulta, valores);
    }
};

// Keeps the order and any repeats of the search result, so comparing the names also checks the
// sorting and that nobody is listed twice.
QStringList nomes(const QList<ClienteConvenio>& clientes) {
    QStringList r;
    for (const ClienteConvenio& c : clientes)
        r << c.nome;
    return r;
}

} // namespace

TEST_F(Retaguarda, CustomerSearchByPrefixOnActiveAgreementCustomers) {
    // Customers 10 and 11 also begin with MAR and differ from a valid one in a single flag, ATIVO
    // or CLIGERCR, so a search that ignored either flag would list them. Customer 12 carries an
    // apostrophe, doubled here for SQL.
    PgCluster::shared().runSql(
        banco, QStringLiteral("INSERT INTO TCLIENTES (COD_CLI, RAZAO_SOCIAL, NOME_FANTASIA, VENDEDOR, CPG, "
                              "DESCONTO, ATIVO, CLIGERVDA, "
                              "CLIGERCR, BLOQUEADO) VALUES "
                              "(10, 'MARTA INATIVA', 'MARTA INATIVA', 1, 5, 0, 'N', 'S', 'S', 'N'), "
                              "(11, 'MARIO SEM PRAZO', 'MARIO SEM PRAZO', 1, 5, 0, 'S', 'S', 'N', 'N'), "
                              "(12, 'D''AVILA COMERCIO', 'D''AVILA COMERCIO', 3, 5, 0, 'S', 'S', 'S', 'N')"));
    // Typed in lower case against names stored in capitals: the prefix must match whatever the
    // case.
    const QList<ClienteConvenio> mar = PesquisaClientes(*bo, QStringLiteral("mar"));
    EXPECT_EQ(nomes(mar), (QStringList{QStringLiteral("MARCOS FICTICIO"), QStringLiteral("MARIA EXEMPLO")}));
    // Customer 2 pays in two instalments: listed once, due at the first.
    const ClienteConvenio& maria = mar.at(1);
    EXPECT_EQ(maria.codigo, 2);
    EXPECT_EQ(maria.desconto, d("5"));
    EXPECT_EQ(maria.vencimento, QDate::currentDate().addDays(30));
    EXPECT_EQ(maria.condicao, 6);

    EXPECT_EQ(nomes(PesquisaClientes(*bo, QStringLiteral("D'A"))),
              QStringList{QStringLiteral("D'AVILA COMERCIO")});
    // The quote has to stay part of the searched text. If it ended the SQL string, the OR would
    // hold for every row and the list would not be empty.
    EXPECT_TRUE(PesquisaClientes(*bo, QStringLiteral("X' OR '1'='1")).isEmpty());
    // Nothing typed finds nobody, instead of counting as a prefix of every name.
    EXPECT_TRUE(PesquisaClientes(*bo, QString()).isEmpty());

    // What is typed matches itself, wildcards and the escape included.
    PgCluster::shared().runSql(
        banco, QStringLiteral("INSERT INTO TCLIENTES (COD_CLI, RAZAO_SOCIAL, NOME_FANTASIA, VENDEDOR, CPG, "
                              "DESCONTO, ATIVO, CLIGERVDA, "
                              "CLIGERCR, BLOQUEADO) VALUES "
                              "(20, '50% OFF', '50% OFF', 1, 5, 0, 'S', 'S', 'S', 'N'), "
                              "(21, '500 MERCADO', '500 MERCADO', 1, 5, 0, 'S', 'S', 'S', 'N'), "
                              "(22, 'A_B LTDA', 'A_B LTDA', 1, 5, 0, 'S', 'S', 'S', 'N'), "
                              "(23, 'AXB LTDA', 'AXB LTDA', 1, 5, 0, 'S', 'S', 'S', 'N'), "
                              "(24, 'OI!% LOJA', 'OI!% LOJA', 1, 5, 0, 'S', 'S', 'S', 'N'), "
                              "(25, 'OI!X LOJA', 'OI!X LOJA', 1, 5, 0, 'S', 'S', 'S', 'N')"));
    // Each special character has a decoy among the rows: 50% would also bring 500 MERCADO if the
    // percent sign were a wildcard, A_B would bring AXB LTDA, and OI!% would bring OI!X LOJA. A
    // lone % or _ finds nothing because no name starts with it.
    const struct {
        const char* digitado;
        QStringList achados;
    } literais[] = {
        {"50%", {QStringLiteral("50% OFF")}},
        {"50", {QStringLiteral("50% OFF"), QStringLiteral("500 MERCADO")}},
        {"A_B", {QStringLiteral("A_B LTDA")}},
        {"OI!%", {QStringLiteral("OI!% LOJA")}},
        {"%", {}},
        {"_", {}},
    };
    for (const auto& caso : literais)
        EXPECT_EQ(nomes(PesquisaClientes(*bo, QString::fromLatin1(caso.digitado))), caso.achados)
            << caso.digitado;

    // A second company with the same conditions: each customer still once.
    PgCluster::shared().runSql(
        banco,
        QStringLiteral(
            "INSERT INTO TEMPRESA (COD_EMP, RAZAO_SOCIAL, FANTASIA) VALUES (2, 'SEGUNDA', 'SEGUNDA');"
            "INSERT INTO TCPG (COD_EMP, COD_PAGTO, DESCRICAO, PARCELAS) SELECT 2, COD_PAGTO, DESCRICAO, "
            "PARCELAS "
            "FROM TCPG WHERE COD_EMP = 1;"
            "INSERT INTO TCPG_ITENS (COD_EMP, COD_PAGTO, PARCELA, PERC_PARCELA, INTERVALO) "
            "SELECT 2, COD_PAGTO, PARCELA, PERC_PARCELA, INTERVALO + 5 FROM TCPG_ITENS WHERE COD_EMP = 1;"));
    // The second company's intervals are 5 days longer, so a due date taken from its rows would
    // come out at 35 days instead of 30, and a join on both companies would list MARIA twice.
    const QList<ClienteConvenio> duas = PesquisaClientes(*bo, QStringLiteral("MARIA"));
    ASSERT_EQ(nomes(duas), QStringList{QStringLiteral("MARIA EXEMPLO")});
    EXPECT_EQ(duas.at(0).vencimento, QDate::currentDate().addDays(30));
    EXPECT_EQ(ClientePorCodigo(*bo, 2)->vencimento, QDate::currentDate().addDays(30));

    // Five rows more than the limit, with codes from 100 up to stay clear of those already
    // inserted. One arg() call fills both %1 marks, the code and the name.
    for (int i = 0; i < data::kLinhasClientes + 5; ++i)
        PgCluster::shared().runSql(
            banco, QStringLiteral("INSERT INTO TCLIENTES (COD_CLI, RAZAO_SOCIAL, NOME_FANTASIA, "
                                  "VENDEDOR, CPG, DESCONTO, ATIVO, CLIGERVDA, CLIGERCR, BLOQUEADO) "
                                  "VALUES (%1, 'ZE', 'ZE %1', 1, 5, 0, 'S', 'S', 'S', 'N')")
                       .arg(100 + i));
    EXPECT_EQ(PesquisaClientes(*bo, QStringLiteral("ZE")).size(), data::kLinhasClientes);

    ASSERT_TRUE(ClientePorCodigo(*bo, 3));
    EXPECT_FALSE(ClientePorCodigo(*bo, 10)); // inactive
}

TEST_F(Retaguarda, SellerOfAnAgreementSale) {
    // value(0) gives a default customer when the list is empty, so a failed search shows up as a
    // wrong seller and not as an out-of-range access.
    const ClienteConvenio c = PesquisaClientes(*bo, QStringLiteral("MARIA")).value(0);
    // The seller passed in, 7, is kept for S and for an empty setting. With N, or when the seller
    // passed is 0, the result is 2, which comes with the customer.
    EXPECT_EQ(EscolheCliente(c, QStringLiteral("S"), 7).vendedor, 7);
    EXPECT_EQ(EscolheCliente(c, QStringLiteral(""), 7).vendedor, 7);
    EXPECT_EQ(EscolheCliente(c, QStringLiteral("N"), 7).vendedor, 2);
    EXPECT_EQ(EscolheCliente(c, QStringLiteral("S"), 0).vendedor, 2);
}

TEST_F(Retaguarda, CreditCheckAcceptsRefusesAndSurvivesALostServer) {
    // An empty text means the credit was accepted; otherwise the text is the reason to show.
    EXPECT_EQ(ValidaCredito(*bo, 3), QString());
    EXPECT_EQ(ValidaCredito(*bo, 4), QStringLiteral("Cliente bloqueado: Cadastro em revisão"));
    EXPECT_EQ(ValidaCredito(*bo, 999), QStringLiteral("Cliente 999 não cadastrado."));
    // The reason is what follows the first #, so later ones stay in it. Without any #, the whole
    // text is used with its outer spaces trimmed.
    EXPECT_EQ(MotivoRecusa(QStringLiteral("sem cerquilha ")), QStringLiteral("sem cerquilha"));
    EXPECT_EQ(MotivoRecusa(QStringLiteral("a#b#c")), QStringLiteral("b#c"));

    // The agreement detail: blocked until the credit is accepted.
    produto(1, QStringLiteral("1"), QStringLiteral("ITEM"), QStringLiteral("10"), QStringLiteral("UN"),
            {{QStringLiteral("PRODESC"), QVariant()}});
    const int vennum = AbreVenda(*dm, QStringLiteral("CAIXA"), QString(), QDateTime::currentDateTime());
    // The sale needs its item before the agreement is confirmed, because the discount is worked
    // out on it: 2 units at 10 make 20, and the customer's 5 % gives 1.
    sql(QStringLiteral("INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVPRO, MOVQTD, MOVVEN, MOVATUFLG) VALUES (?, "
                       "1, 1, 2, 10, '0')"),
        {vennum});
    DadosConvenio maria =
        EscolheCliente(PesquisaClientes(*bo, QStringLiteral("MARIA")).value(0), QStringLiteral("N"), 0);
    Decimal desconto;
    // Acceptance is reported in three places: an empty return text, the flags in maria, and the
    // discount written to the last argument.
    EXPECT_EQ(ConfirmaConvenio(*bo, *dm->adoconnVendas, vennum, maria, desconto), QString());
    EXPECT_TRUE(maria.confirmado);
    EXPECT_FALSE(maria.bloqueado);
    EXPECT_EQ(desconto, d("1")); // 5 % of 20

    PgCluster::shared().stopServer();
    // The copy starts out confirmed and not blocked, so the checks below show that a failed
    // attempt takes back an earlier acceptance.
    DadosConvenio outra = maria;
    const QString recusa = ConfirmaConvenio(*bo, *dm->adoconnVendas, vennum, outra, desconto);
    EXPECT_FALSE(recusa.isEmpty());
    EXPECT_FALSE(outra.confirmado);
    EXPECT_TRUE(outra.bloqueado);
    // The search handles a lost server differently from the confirmation: it lets db::Error reach
    // the caller instead of returning a refusal text.
    EXPECT_THROW(PesquisaClientes(*bo, QStringLiteral("MAR")), db::Error);
}

TEST_F(Retaguarda, OrderLookupRefusals) {
    struct Caso {
        const char* filial;
        const char* pedido;
        const char* erro; // nullptr: found
    };
    // Spaces around the number are accepted. Fourteen nines are all digits but exceed a 32-bit
    // integer, and zero is refused as a number too. Order 77 is well formed, so it gets as far as
    // the lookup and fails there.
    const Caso casos[] = {
        {"1-LOJA", "1", nullptr},
        {"1-LOJA", " 1 ", nullptr},
        {"1-LOJA", "", "Erro: Informe número do Pedido a ser Vinculado"},
        {"1-LOJA", "1 OR 1=1", "Erro: Número do Pedido inválido"},
        {"1-LOJA", "99999999999999", "Erro: Número do Pedido inválido"},
        {"1-LOJA", "0", "Erro: Número do Pedido inválido"},
        {"1-LOJA", "77", "Pedido 77 não encontrado na filial 1."},
        {"9-OUTRA", "1", ""}, // unknown branch: nothing happens
    };
    for (const Caso& c : casos) {
        // The branch comes as code and name together; the refusal for order 77 shows that the code
        // before the hyphen is what counts.
        const ConsultaVinculo r =
            ConsultaPedido(*bo, QString::fromUtf8(c.filial), QString::fromUtf8(c.pedido));
        if (!c.erro) {
            // Stops the test before the order is dereferenced below, and prints the refusal that
            // came in its place.
            ASSERT_TRUE(r.pedido) << c.pedido << r.erro.toStdString();
            EXPECT_EQ(r.pedido->itens.size(), 3);
            EXPECT_EQ(r.pedido->itens.at(2).preco, d("8.42"));
        } else {
            EXPECT_FALSE(r.pedido) << c.pedido;
            EXPECT_TRUE(r.erro.contains(QString::fromUtf8(c.erro)))
                << c.pedido << " " << r.erro.toStdString();
        }
    }
    // Another branch of the same company does not have the order.
    PgCluster::shared().runSql(
        banco, QStringLiteral("INSERT INTO tdivisao SELECT (jsonb_populate_record(NULL::tdivisao, "
                              "to_jsonb(t) || '{\"cod_div\": 2}')).* "
                              "FROM tdivisao t WHERE t.cod_div = 1"));
    // Division 1 is copied with only cod_div changed, so branch 2 is known and order 1 exists, but
    // under the other branch. The refusal therefore comes from the pairing of the two.
    EXPECT_TRUE(ConsultaPedido(*bo, QStringLiteral("2-FILIAL DOIS"), QStringLiteral("1"))
                    .erro.contains("não encontrado"));

    PgCluster::shared().stopServer();
    // With the server down the lookup returns an error text and no order, and no exception leaves
    // it.
    const ConsultaVinculo fora = ConsultaPedido(*bo, QStringLiteral("1-LOJA"), QStringLiteral("1"));
    EXPECT_FALSE(fora.pedido);
    EXPECT_FALSE(fora.erro.isEmpty());
}

TEST_F(Retaguarda, LinkedOrderFillsTheSaleAndRecordsTheLink) {
    produto(1001, QStringLiteral("1001"), QStringLiteral("ARROZ"), QStringLiteral("24.90"));
    produto(1002, QStringLiteral("1002"), QStringLiteral("FEIJAO"), QStringLiteral("7.99"));
    // 1005 is missing from the local catalogue.
    const ConsultaVinculo c = ConsultaPedido(*bo, QStringLiteral("1-LOJA"), QStringLiteral("1"));
    ASSERT_TRUE(c.pedido);
    const int vennum = AbreVenda(*dm, QStringLiteral("CAIXA"), QString(), QDateTime::currentDateTime());
    AbreItensVenda(*dm, vennum);
    // The order is loaded into an open sale, with its item set opened first. Products found
    // locally become items, and the others are only reported.
    const CargaPedido r = IncluiItensPedido(*dm, bo.get(), vennum, 0, *c.pedido, QStringLiteral("CAIXA"));
    EXPECT_EQ(r.itens, 2);
    EXPECT_EQ(r.ausentes, QList<int>{1005});
    // Only the items that went in count: 2 x 24.90 + 7.99 = 57.79. Product 1005 adds nothing.
    EXPECT_EQ(r.total, d("57.79"));
    EXPECT_EQ(r.erroVinculo, QString());
    // The items are numbered 1 and 2 without a gap. The inner ORDER BY hands the rows over in item
    // order so that the joined text can be compared.
    EXPECT_EQ(valor(QStringLiteral("SELECT group_concat(MOVITE || ':' || MOVPRO || 'x' || MOVQTD, ';') FROM "
                                   "(SELECT * FROM MOVIMENTO WHERE MOVNUM = ? ORDER BY MOVITE)"),
                    {vennum})
                  .toString(),
              "1:1001x2;2:1002x1");
    // The link lives in the back office and carries the local sale number, which is what makes the
    // next lookup refuse the order.
    EXPECT_EQ(
        remoto(QStringLiteral("SELECT COD_NUMECF FROM PV_PEDIDO_VINC_ECF WHERE COD_EMP = 1 AND COD_PED = 1"))
            .toInt(),
        vennum);
    // Linked once: the order is refused for another sale.
    EXPECT_TRUE(
        ConsultaPedido(*bo, QStringLiteral("1-LOJA"), QStringLiteral("1")).erro.contains("já vinculado"));
}

TEST_F(Retaguarda, LinkLostWithTheServerLeavesOrdinaryItems) {
    produto(1001, QStringLiteral("1001"), QStringLiteral("ARROZ"), QStringLiteral("24.90"));
    const ConsultaVinculo c = ConsultaPedido(*bo, QStringLiteral("1-LOJA"), QStringLiteral("1"));
    ASSERT_TRUE(c.pedido);
    const int vennum = AbreVenda(*dm, QStringLiteral("CAIXA"), QString(), QDateTime::currentDateTime());
    AbreItensVenda(*dm, vennum);
    // The server goes down after the order was read, so the items can still be loaded from
    // c.pedido and only recording the link fails.
    PgCluster::shared().stopServer();
    const CargaPedido r = IncluiItensPedido(*dm, bo.get(), vennum, 0, *c.pedido, QStringLiteral("CAIXA"));
    // Only product 1001 is in the local catalogue here. Its item stays in the sale although
    // erroVinculo reports the lost link.
    EXPECT_EQ(r.itens, 1);
    EXPECT_FALSE(r.erroVinculo.isEmpty());
    PgCluster::shared().startServer();
    // This query uses the connection that was open when the server stopped, so it also needs that
    // connection to work again after the restart.
    EXPECT_EQ(remoto(QStringLiteral("SELECT COUNT(*) FROM PV_PEDIDO_VINC_ECF")).toInt(), 0);

    // None of the order's products here: nothing added, nothing linked.
    const int outra = AbreVenda(*dm, QStringLiteral("CAIXA"), QString(), QDateTime::currentDateTime());
    // The server is up again at this point, so the zero links counted below come from the lack of
    // items and not from a failed connection.
    sql(QStringLiteral("DELETE FROM PRODUTOS"));
    const CargaPedido vazio = IncluiItensPedido(*dm, bo.get(), outra, 0, *c.pedido, QStringLiteral("CAIXA"));
    EXPECT_EQ(vazio.itens, 0);
    EXPECT_EQ(vazio.ausentes.size(), 3);
    EXPECT_EQ(remoto(QStringLiteral("SELECT COUNT(*) FROM PV_PEDIDO_VINC_ECF")).toInt(), 0);
}
