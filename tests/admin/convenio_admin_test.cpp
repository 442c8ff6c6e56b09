// An agreement sale sold by `sell` on the SAT emulator, then posted by
// `integrate` to the reference back office: the coupon, the order, its
// receivable, the movement query and the closing all tell the same amounts.
#include "admin/Admin.h"
#include "cash/RegraFechamento.h"
#include "data/ProcedimentosLocais.h"
#include "platform/db/Connection.h"
#include "tests/fiscal/ApoioSAT.h"
#include "tests/support/PgCluster.h"

#include <QDate>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

class admin_Convenio : public ::testing::Test {
protected:
    test::PastaSAT pasta;
    std::unique_ptr<db::Connection> c;

    void SetUp() override {
        pasta.ativa();
        c = std::make_unique<db::Connection>(pasta.dir.file(QStringLiteral("KestroPdv.udl")));
        c->open();
        // The movement and closing calculations at the end of the test run on this same
        // connection, so it is given the local procedures here.
        c->setProcedures(data::ProcedimentosLocais());
        // Prices where each item's 5 % rounded to the cent and the order's
        // shares of the discount part by cents: 24,69 + 8,50 + 17,50.
        produto(1001, QStringLiteral("5001"), QStringLiteral("24.69"));
        // 5 % of the three prices is 1,2345, 0,425 and 0,875. Rounded item by item with halves up,
        // that gives 1,23 + 0,43 + 0,88 = 2,54, while 5 % of the sum 50,69 is 2,5345, or 2,53. A
        // total worked out the other way would differ by a cent, so changing these prices can make
        // the test blind to it.
        produto(1002, QStringLiteral("5002"), QStringLiteral("8.50"));
        produto(1005, QStringLiteral("5005"), QStringLiteral("17.50"));
        // The demo store: company 1, branch 1, cashier 1, consumer 1.
        c->exec(QStringLiteral(
            "UPDATE PARAMETRO SET PAREMP = '1', Filial = 1, PARCODCAIXA = 1, CliCons = 1, VendPdr = 1, "
            "VDRPADRAO_CONVENIO = 'N', CPG_PDV_Dinheiro = 1, CPG_PDV_Cheque = 2, CPG_PDV_Cartao = 3, "
            "CPG_PDV_Ticket = 4, CPG_PDV_Convenio = 5"));
    }
    // The code also serves as both descriptions. The price is bound as text, so no binary fraction
    // is made of it on the way in.
    void produto(int codInt, const QString& cod, const QString& preco) {
        c->exec(QStringLiteral(
                    "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, PRONCM, "
                    "PROCST_ICMS, PROCFOP, PROORIGEM_MERC, PROALI, PROCST_PIS, PROCST_COFINS, PROALIQ_PIS, "
                    "PROALIQ_COFINS) VALUES (?, ?, ?, ?, ?, 'UN', '10063021', '102', '5102', '0', 0, '49', "
                    "'49', 0, 0)"),
                {codInt, cod, cod, cod, preco});
    }
    test::Admin roda(const QStringList& args) { return test::admin(pasta.dir.path(), args); }
    QVariant valor(const QString& sql) { return c->scalar(sql); }
};

TEST_F(admin_Convenio, OrderReceivableMovementAndClosingAgreeWithTheCoupon) {
    ASSERT_EQ(roda({QStringLiteral("cash"), QStringLiteral("open")}).rc, 0);
    // The server is shared, but the test gets a database of its own. The scripts run in this order
    // because the procedures and the demo rows need the tables of the schema. KPDV_SOURCE_DIR must
    // be set, or the paths would start at /backoffice/.
    test::PgCluster& pg = test::PgCluster::shared();
    const QString banco = pg.createDatabase(QStringLiteral("convenio_admin"));
    for (const char* s : {"schema.sql", "procedures.sql", "seed-demo.sql"})
        pg.runSqlFile(banco, qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/backoffice/") +
                                 QLatin1String(s));
    // Leaves the link to the back office in the program folder, which has to be there before
    // integrate runs.
    pg.writeUdl(pasta.dir.path(), banco);

    // Customer 2 takes 5 % off each item; 10,00 in cash, the rest on agreement.
    const test::Admin venda = roda(
        {QStringLiteral("sell"), QStringLiteral("--customer"), QStringLiteral("2"), QStringLiteral("--item"),
         QStringLiteral("5001"), QStringLiteral("--item"), QStringLiteral("5002"), QStringLiteral("--item"),
         QStringLiteral("5005"), QStringLiteral("--pay"), QStringLiteral("1=10"), QStringLiteral("--pay"),
         QStringLiteral("4=40,69")});
    // The amounts handed over, 10,00 + 40,69, make 50,69, the sum before the discount. What was
    // stored for the agreement is therefore read back below and not taken from the arguments.
    ASSERT_EQ(venda.rc, 0) << venda.erro.toStdString();
    // Amounts are compared as text with two decimals, the same form to_char gives on the back
    // office side.
    const QString cupom =
        valor(QStringLiteral("SELECT printf('%.2f', VENCFE_TOTAL_VCFE) FROM VENDA_CFE")).toString();
    const QString convenio =
        valor(QStringLiteral("SELECT printf('%.2f', VALOR) FROM PAGTO_VENDA WHERE COD_MODPAGTO = 4"))
            .toString();
    // The agreement owes the coupon's total less the cash.
    EXPECT_EQ(
        valor(QStringLiteral("SELECT printf('%.2f', VENCFE_TOTAL_VCFE - 10) FROM VENDA_CFE")).toString(),
        convenio);

    const test::Admin integra = roda({QStringLiteral("integrate"), QStringLiteral("--once")});
    ASSERT_EQ(integra.rc, 0) << integra.saida.toStdString() << integra.erro.toStdString();
    db::Connection bo(pg.link(banco));
    bo.open();
    // The back office knows the sale by its number followed by "-1", so sale 1 is looked up as
    // "1-1". The query needs no WHERE because the folder holds a single sale.
    const QString controle = valor(QStringLiteral("SELECT VENNUM || '-1' FROM VENDA")).toString();
    const int pedido =
        bo.scalar(QStringLiteral("SELECT COD_PED FROM PV_PEDIDO WHERE NUMVENPDV = ?"), {controle}).toInt();
    // An order that was not found reads as 0, which would make the queries below compare against
    // nothing.
    ASSERT_GT(pedido, 0);
    // Binds the order number to the query's one parameter. It serves the receivable too, whose
    // TITULO equals COD_PED.
    const auto noPedido = [&](const char* sql) {
        return bo.scalar(QString::fromLatin1(sql), {pedido}).toString();
    };
    // FM drops the padding blanks that to_char would put in front, so the text can equal the one
    // from printf.
    EXPECT_EQ(noPedido("SELECT to_char(VR_PEDIDO, 'FM999990.00') FROM PV_PEDIDO WHERE COD_PED = ?"), cupom);
    EXPECT_EQ(noPedido("SELECT to_char(VALOR, 'FM999990.00') FROM CR_TITULO WHERE TITULO = ?"), cupom);
    // The instalments are summed, so a cent lost or gained in splitting the receivable would show
    // here.
    EXPECT_EQ(noPedido("SELECT to_char(SUM(VR_PAR), 'FM999990.00') FROM CR_PARCELAS WHERE TITULO = ?"),
              cupom);

    // The same day in the movement query and in the closing.
    const QDate hoje = QDate::currentDate();
    // Two separate calculations over the same day must agree, since one is what the operator
    // consults and the other what the closing uses. The agreement amount is also tied to the
    // payment row read above, so both being wrong by the same amount would be noticed.
    const cash::MovimentoFinanceiro m = cash::ConsultaMovimento(*c, hoje);
    const cash::TotaisFechamento f = cash::CalculaTotaisFechamento(*c, hoje);
    EXPECT_EQ(m.convenio.toString(), Decimal::parse(convenio).toString());
    EXPECT_EQ(m.convenio, f.convenio);
    EXPECT_EQ(m.dinheiro, f.dinheiro);
    EXPECT_EQ(m.totalCaixa(), f.fundoProposto());
}

} // namespace
