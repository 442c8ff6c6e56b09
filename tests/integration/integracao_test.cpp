// Staging and posting of sales into the reference back office, the cycle of
// the automatic integration, its thread and the admin command, against a
// private PostgreSQL server.

#include "admin/Admin.h"
#include "data/DataModRetaguarda.h"
#include "foundation/BiblioPDV.h"
#include "integration/ThreadIntegracaoAutomatica.h"
#include "platform/core/Decimal.h"
#include "tests/integration/AmbienteIntegracao.h"
#include "tests/support/PgCluster.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QThread>

#include <iostream>

using namespace kpdv;
using integration::IntegracaoAutomatica;
using test::ItemTeste;
using test::VendaTeste;

namespace {

// Fixes the number of decimals before comparing as text, so 40 and 40.0 both read 40.000 with
// three places.
QString dec(const QVariant& v, int casas) {
    return Decimal::fromVariant(v).rounded(casas, Rounding::HalfUp).toString();
}

// Searches the lines held in memory. AmbienteIntegracao clears them when it is built, so they
// belong to the current test.
bool logContem(const QString& trecho) {
    for (const QString& l : LogGeral::instance().lines())
        if (l.contains(trecho)) return true;
    return false;
}

// Counts lines, not occurrences: a line that contains the text twice adds one.
int logConta(const QString& trecho) {
    int n = 0;
    for (const QString& l : LogGeral::instance().lines())
        n += l.contains(trecho) ? 1 : 0;
    return n;
}

// Each test gets its own amb, hence its own folder and databases, so sale numbers can start at 1
// again everywhere.
class Integracao : public ::testing::Test {
protected:
    test::AmbienteIntegracao amb;

    void TearDown() override {
        // The integration reports its errors in the log rather than to the caller, so a failed
        // test prints the log to show the cause.
        if (HasFailure()) std::cerr << LogGeral::instance().lines().join(u'\n').toStdString() << std::endl;
    }

    // Without an argument each call uses a new object, so only the databases carry over from one
    // cycle to the next. Tests about reconnecting, growing waits or messages said once pass the
    // same object again.
    IntegracaoAutomatica::Resumo ciclo(IntegracaoAutomatica* i = nullptr) {
        if (i) return i->IntegraVendas();
        IntegracaoAutomatica nova(amb.pasta());
        return nova.IntegraVendas();
    }
    // NULL is read as an empty text, so a sale not yet exported compares equal to QString().
    QString exportado(int venda) {
        return amb
            .loc(QStringLiteral("SELECT COALESCE(VENEXPORTADO, '') FROM VENDA WHERE VENNUM = ?"), {venda})
            .toString();
    }
    // The order is found by its control number, the sale number followed by -1. The result is 0
    // when there is no such order.
    int pedidoDe(int venda) {
        return amb
            .bo(QStringLiteral("SELECT COD_PED FROM PV_PEDIDO WHERE NUMVENPDV = ?"),
                {QStringLiteral("%1-1").arg(venda)})
            .toInt();
    }
};

// The agreement sale of the edge cases: items 3 x 10.00 and 1 x 20.00, an
// unconditional discount of 10.00, customer 2 (seller 2, condition 6: 50 % at
// 30 and 60 days), paid on agreement.
VendaTeste vendaConvenio() {
    VendaTeste v;
    v.cliente = 2;
    v.dscInc = QStringLiteral("10.00");
    v.itens = {ItemTeste{1001, QStringLiteral("3"), QStringLiteral("10.00")},
               ItemTeste{1002, QStringLiteral("1"), QStringLiteral("20.00")}};
    // The items make 50.00, less the discount of 10.00, so the two payments add up to the 40.00
    // due.
    v.pagamentos = {{1, QStringLiteral("5.00")}, {4, QStringLiteral("35.00")}};
    return v;
}

TEST_F(Integracao, PostaAVendaComoPedidoCompletoUmaSoVez) {
    amb.CriaVenda(vendaConvenio());
    const auto r = ciclo();
    EXPECT_EQ(r.aguardando, 1);
    EXPECT_EQ(r.integradas, 1);
    EXPECT_FALSE(r.interrompido);
    EXPECT_EQ(exportado(1), QStringLiteral("S"));

    const int ped = pedidoDe(1);
    ASSERT_GT(ped, 1); // order 1 is the demo's own
    // The column name is put into the SQL text, so only fixed names may be passed here.
    const auto h = [&](const char* col) {
        return amb.bo(QStringLiteral("SELECT %1 FROM PV_PEDIDO WHERE COD_EMP = 1 AND COD_PED = ?")
                          .arg(QLatin1String(col)),
                      {ped});
    };
    // The order value is net: 30.00 plus 20.00 less 10.00. The cost below is four units at the
    // 4.50 that CriaVenda writes.
    EXPECT_EQ(dec(h("VR_PEDIDO"), 3), QStringLiteral("40.000"));
    EXPECT_EQ(dec(h("VR_DESC"), 4), QStringLiteral("10.0000"));
    EXPECT_EQ(dec(h("VR_CUSTO"), 3), QStringLiteral("18.000"));
    // Product rule "P": 1 % on both products' net values.
    EXPECT_EQ(dec(h("VR_COMISSAO"), 3), QStringLiteral("0.400"));
    EXPECT_EQ(h("SITUACAO").toString(), QStringLiteral("F"));
    EXPECT_EQ(h("COD_CLI").toInt(), 2);
    EXPECT_EQ(h("COD_VEND").toInt(), 2);  // the customer's seller (VDRPADRAO_CONVENIO "N")
    EXPECT_EQ(h("COD_FORMA").toInt(), 5); // cash then agreement: the agreement's condition
    EXPECT_EQ(h("COD_PAGTO").toInt(), 6);
    EXPECT_EQ(h("COD_CAIXA").toInt(), 1);
    EXPECT_EQ(h("DATA").toDate(), QDate(2026, 12, 14));

    // The discount is shared by value and kept per unit. Item 1 has 30 of 50, so 6.00 over three
    // units gives 2.0000; item 2 has 20 of 50, so 4.00 on one unit.
    EXPECT_EQ(amb.bo(QStringLiteral(
                         "SELECT string_agg(ITEM || ':' || VR_TOTAL || ':' || DESCONTO || ':' || "
                         "QTD || ':' || CANCELADO, ' ' ORDER BY ITEM) FROM PV_PED_ITEM WHERE COD_PED = ?"),
                     {ped})
                  .toString(),
              QStringLiteral("1:30.000:2.0000:3.000:N 2:20.000:4.0000:1.000:N"));
    // SIT_TRIB joins the origin '0' and the code '102' of the sale item. The tax base is the
    // item's value before the shared discount, 30.00 and 20.00.
    EXPECT_EQ(amb.bo(QStringLiteral(
                         "SELECT string_agg(ITEM || ':' || SIT_TRIB || ':' || BC_ICMS || ':' || CFOP, ' ' "
                         "ORDER BY ITEM) FROM PV_PED_ITEM_IMPOSTO WHERE COD_PED = ?"),
                     {ped})
                  .toString(),
              QStringLiteral("1:0102:30.00:5102 2:0102:20.00:5102"));
    EXPECT_EQ(amb.bo(QStringLiteral(
                         "SELECT NCFE || '/' || CHAVE_ACESSO FROM PV_PEDIDO_AUX_CUPOM WHERE COD_PED = ?"),
                     {ped})
                  .toString(),
              QStringLiteral("000123/35261212345678000195599000000001000000000001"));
    // Stock out with the write-off kind of model "0".
    EXPECT_EQ(amb.bo(QStringLiteral(
                         "SELECT string_agg(COD_PROD || ':' || QTD_MOVTO || ':' || TIPO_BAIXA, ' ' ORDER BY "
                         "COD_PROD) FROM CE_MOVTO_ESTOQUE WHERE HISTORICO = ?"),
                     {QStringLiteral("Faturamento pelo PDV pedido de venda %1 filial 1").arg(ped)})
                  .toString(),
              QStringLiteral("1001:3.000:0 1002:1.000:0"));
    // The last price is the item's unit price, not reduced by the discount of 2.00 per unit.
    EXPECT_EQ(
        dec(amb.bo(QStringLiteral("SELECT VR_VENDA FROM PV_ULTPRECO WHERE COD_CLI = 2 AND COD_PROD = 1001")),
            2),
        QStringLiteral("10.00"));
    // Receivable: the title and two halves at 30 and 60 days.
    EXPECT_EQ(dec(amb.bo(QStringLiteral("SELECT VALOR FROM CR_TITULO WHERE TITULO = ?"), {ped}), 2),
              QStringLiteral("40.00"));
    // The due dates count calendar days from the sale on 2026-12-14: 30 days lead to 2027-01-13
    // and 60 days to 2027-02-12.
    EXPECT_EQ(
        amb.bo(QStringLiteral("SELECT string_agg(PARCELA || ':' || VR_PAR || ':' || DT_VECTO, ' ' ORDER BY "
                              "PARCELA) FROM CR_PARCELAS WHERE TITULO = ?"),
               {ped})
            .toString(),
        QStringLiteral("1:20.00:2027-01-13 2:20.00:2027-02-12"));
    EXPECT_EQ(amb.TransacoesDoPedido(ped), 1);
    EXPECT_TRUE(logContem(
        QStringLiteral("Integração Automática - Integrada Venda PDV: 1 - Pedido: %1 criado no ERP-Kestro.")
            .arg(ped)));

    // Exported: never selected again.
    const auto r2 = ciclo();
    // This cycle ran on a new object, so the sale is left out because of its mark in the local
    // database, not because of anything remembered.
    EXPECT_EQ(r2.aguardando, 0);
    EXPECT_EQ(amb.pedidos(), 1);
}

// An NFC-e sale beside a CF-e sale: the order's coupon row carries its number
// (past the CF-e's 6 digits) and its key, and a repeat cycle knows it posted.
TEST_F(Integracao, VendaComNFCePostaNumeroEChaveComoACFe) {
    // The first sale keeps the defaults of VendaTeste and so shows the CF-e form. The second has a
    // number of seven digits and a key with the prefix NFe, and both must arrive uncut.
    amb.CriaVenda(VendaTeste{});
    VendaTeste nfce;
    nfce.numero = 2;
    nfce.ncfe = QStringLiteral("1234567");
    nfce.chave = QStringLiteral("NFe35261212345678000195650010012345671000000010");
    amb.CriaVenda(nfce);
    // CriaVenda writes every sale as a CF-e, so the model and series are changed afterwards. The
    // call to loc serves only to run the statement; its result isn't used.
    amb.loc(QStringLiteral("UPDATE VENDA_CFE SET VENCFE_IDE_MOD = '65', VENCFE_IDE_NSERIESAT = '001' "
                           "WHERE VENCFE_NUM = 2"));
    const auto r = ciclo();
    EXPECT_EQ(r.integradas, 2);
    // NCFE is sorted as text, which puts 000123 before 1234567.
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT string_agg(NCFE || '/' || CHAVE_ACESSO, ' ' ORDER BY NCFE) "
                                    "FROM PV_PEDIDO_AUX_CUPOM WHERE COD_PED IN (?, ?)"),
                     {pedidoDe(1), pedidoDe(2)})
                  .toString(),
              QStringLiteral("000123/35261212345678000195599000000001000000000001 ") + nfce.ncfe + u'/' +
                  nfce.chave);
    // Marked as not posted again: the order is recognised by its key.
    amb.loc(QStringLiteral("UPDATE VENDA SET VENEXPORTADO = NULL WHERE VENNUM = 2"));
    // A sale recognised as already posted counts as integrated too, although the number of orders
    // stays at 2.
    EXPECT_EQ(ciclo().integradas, 1);
    EXPECT_EQ(amb.pedidos(), 2);
    EXPECT_EQ(exportado(2), QStringLiteral("S"));
}

// Only finished or cancelled sales with their CF-e record and every item
// marked wait; an open sale, one without CF-e and one with an unmarked item do not.
TEST_F(Integracao, ListaDeEspera) {
    // Four equal sales are created and the first three are each spoiled in one way, so a missing
    // condition in the selection would show up as one more sale waiting.
    for (int n = 1; n <= 4; ++n) {
        VendaTeste v;
        v.numero = n;
        amb.CriaVenda(v);
    }
    amb.local().exec(QStringLiteral("UPDATE VENDA SET VENATUFLG = '0' WHERE VENNUM = 1"));
    amb.local().exec(QStringLiteral("DELETE FROM VENDA_CFE WHERE VENCFE_NUM = 2"));
    amb.local().exec(QStringLiteral("UPDATE MOVIMENTO SET MOVATUFLG = NULL WHERE MOVNUM = 3"));
    const auto r = ciclo();
    EXPECT_EQ(r.aguardando, 1);
    EXPECT_EQ(r.integradas, 1);
    EXPECT_EQ(exportado(4), QStringLiteral("S"));
    EXPECT_EQ(amb.pedidos(), 1);
}

// Three sales go through a single cycle, each covering its own group of rules. The checks that
// follow read the orders in the same sequence.
TEST_F(Integracao, RegrasDeEstagio) {
    // Three items of 1 x 10.00 with a sale discount of 1.00: shares of 0.33.
    VendaTeste a;
    a.numero = 1;
    a.dsc = QStringLiteral("1.00");
    a.itens = {ItemTeste{1001}, ItemTeste{1002}, ItemTeste{1003}};
    amb.CriaVenda(a);
    // A cancelled sale with a discount: zero shares, "C", no stock, no receivable.
    VendaTeste b;
    b.numero = 2;
    b.flag = QStringLiteral("2");
    b.cliente = 3;
    b.dsc = QStringLiteral("2.00");
    b.itens = {ItemTeste{1001, QStringLiteral("2"), QStringLiteral("5.00")}};
    amb.CriaVenda(b);
    // A cancelled item of an active sale and a product the back office lacks;
    // customer 1 is the consumer itself: no commission, no receivable.
    VendaTeste c;
    c.numero = 3;
    c.cliente = 1;
    c.itens = {ItemTeste{1001, QStringLiteral("1"), QStringLiteral("4.00")},
               ItemTeste{9999, QStringLiteral("2"), QStringLiteral("3.00"), QStringLiteral("2")}};
    // Without payments there is no payment condition to derive, so COD_FORMA must stay NULL, as
    // the last check of this test expects.
    c.pagamentos = {};
    amb.CriaVenda(c);

    ASSERT_EQ(ciclo().integradas, 3);
    const int pa = pedidoDe(1), pb = pedidoDe(2), pc = pedidoDe(3);

    // One third of 1.00 is cut to 0.33 for every item. The shares make 0.99, and the missing cent
    // isn't moved to an item.
    EXPECT_EQ(
        amb.bo(QStringLiteral(
                   "SELECT string_agg(DESCONTO::TEXT, ' ' ORDER BY ITEM) FROM PV_PED_ITEM WHERE COD_PED = ?"),
               {pa})
            .toString(),
        QStringLiteral("0.3300 0.3300 0.3300"));
    // Sale 1 has customer 0, so the seller comes from the parameter VendPdr instead of a customer
    // record.
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT COD_VEND FROM PV_PEDIDO WHERE COD_PED = ?"), {pa}).toInt(),
              1); // VendPdr
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT COD_FORMA FROM PV_PEDIDO WHERE COD_PED = ?"), {pa}).toInt(), 1);

    EXPECT_EQ(amb.bo(QStringLiteral("SELECT SITUACAO FROM PV_PEDIDO WHERE COD_PED = ?"), {pb}).toString(),
              QStringLiteral("C"));
    // A cancelled sale keeps its item row, but with discount and quantity at zero and CANCELADO
    // set to S.
    EXPECT_EQ(
        amb.bo(QStringLiteral(
                   "SELECT DESCONTO || '/' || QTD || '/' || CANCELADO FROM PV_PED_ITEM WHERE COD_PED = ?"),
               {pb})
            .toString(),
        QStringLiteral("0.0000/0.000/S"));
    // The blank after the number keeps the pattern exact: without it, order 2 would also match
    // order 20.
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT COUNT(*) FROM CE_MOVTO_ESTOQUE WHERE HISTORICO LIKE ?"),
                     {QStringLiteral("%pedido de venda ") + QString::number(pb) + QStringLiteral(" %")})
                  .toInt(),
              0);
    EXPECT_EQ(
        amb.bo(QStringLiteral("SELECT COUNT(*) FROM CR_TITULO WHERE TITULO IN (?, ?)"), {pb, pc}).toInt(), 0);
    // The cancelled sale still leaves a last-price row for its customer, with a quantity of zero.
    EXPECT_EQ(
        dec(amb.bo(QStringLiteral("SELECT QTD FROM PV_ULTPRECO WHERE COD_CLI = 3 AND COD_PROD = 1001")), 3),
        QStringLiteral("0.000"));

    // The cancelled item has quantity 0 but keeps the requested 2 and its value of 6.00. Its unit
    // is an empty text, not NULL, since NULL would show as a dash, as it does for the commission.
    EXPECT_EQ(
        amb.bo(QStringLiteral(
                   "SELECT string_agg(ITEM || ':' || COALESCE(UNID, '-') || ':' || QTD || ':' || QTD_SOLIC "
                   "|| ':' || VR_TOTAL || ':' || CANCELADO || ':' || COALESCE(COMISSAO::TEXT, '-'), ' ' "
                   "ORDER BY ITEM) FROM PV_PED_ITEM WHERE COD_PED = ?"),
               {pc})
            .toString(),
        QStringLiteral("1:UN:1.000:1.000:4.000:N:- 2::0.000:2.000:6.000:S:-"));
    // Only the active item counts towards the order, so the 6.00 of the cancelled one is missing
    // from the total.
    EXPECT_EQ(dec(amb.bo(QStringLiteral("SELECT VR_PEDIDO FROM PV_PEDIDO WHERE COD_PED = ?"), {pc}), 3),
              QStringLiteral("4.000"));
    EXPECT_TRUE(amb.bo(QStringLiteral("SELECT COD_FORMA FROM PV_PEDIDO WHERE COD_PED = ?"), {pc}).isNull());
}

TEST_F(Integracao, ParcelasSomamOTituloEClienteSemCondicaoTemTitulo) {
    // CPG 0 gives customer 7 no payment condition. The sale must still produce a receivable title,
    // but no instalments.
    amb.retaguarda().exec(QStringLiteral("INSERT INTO TCLIENTES (COD_CLI, RAZAO_SOCIAL, NOME_FANTASIA, "
                                         "VENDEDOR, CPG) VALUES (7, 'SEM CONDICAO', 'SEM', 1, 0)"));
    VendaTeste a;
    a.cliente = 2; // 50 % / 50 %
    a.itens = {ItemTeste{1001, QStringLiteral("1"), QStringLiteral("10.01")}};
    amb.CriaVenda(a);
    VendaTeste b;
    b.numero = 2;
    b.cliente = 7;
    amb.CriaVenda(b);
    ASSERT_EQ(ciclo().integradas, 2);
    // Half of 10.01 isn't a whole number of cents. The first instalment is 5.00 and the last takes
    // the rest, 5.01, so that together they equal the title.
    EXPECT_EQ(
        amb.bo(QStringLiteral(
                   "SELECT string_agg(VR_PAR::TEXT, ' ' ORDER BY PARCELA) FROM CR_PARCELAS WHERE TITULO = ?"),
               {pedidoDe(1)})
            .toString(),
        QStringLiteral("5.00 5.01"));
    EXPECT_EQ(dec(amb.bo(QStringLiteral("SELECT VALOR FROM CR_TITULO WHERE TITULO = ?"), {pedidoDe(2)}), 2),
              QStringLiteral("10.00"));
    EXPECT_EQ(
        amb.bo(QStringLiteral("SELECT COUNT(*) FROM CR_PARCELAS WHERE TITULO = ?"), {pedidoDe(2)}).toInt(),
        0);
}

TEST_F(Integracao, TextosComAspasELetrasAcentuadasChegamIntactos) {
    VendaTeste v;
    // The apostrophe, semicolon and dashes would break or change a statement built by joining
    // text. They must reach the back office as plain characters.
    v.usuario = QStringLiteral("D'ÁVILA; DROP--");
    v.destino = QStringLiteral("12345678909");
    v.ncfe = QStringLiteral("0'1é");
    amb.CriaVenda(v);
    ASSERT_EQ(ciclo().integradas, 1);
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT USUARIO FROM PV_PEDIDO WHERE NUMVENPDV = '1-1'")).toString(),
              QStringLiteral("D'ÁVILA; DROP--"));
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT NCFE || CNPJCPF_DEST FROM PV_PEDIDO_AUX_CUPOM WHERE COD_PED = ?"),
                     {pedidoDe(1)})
                  .toString(),
              QStringLiteral("0'1é12345678909"));
}

// Cashier 99 isn't known to the back office, so the cycle stops before any order is written. The
// same object runs twice, because this message must be repeated in every cycle.
TEST_F(Integracao, CaixaDesconhecidoNaoPostaNadaECadaCicloAvisa) {
    amb.CriaVenda(VendaTeste{});
    amb.Parametro(QStringLiteral("PARCODCAIXA"), 99);
    IntegracaoAutomatica i(amb.pasta());
    for (int n = 0; n < 2; ++n) {
        const auto r = ciclo(&i);
        EXPECT_TRUE(r.interrompido);
        EXPECT_EQ(r.naoIntegradas, 1);
    }
    EXPECT_EQ(logConta(QStringLiteral(
                  "Integração Automática - Erro ao realizar pesquisa do Modelo do Caixa! Contate o "
                  "SUPORTE TÉCNICO!")),
              2);
    EXPECT_EQ(amb.pedidos(), 0);
    EXPECT_EQ(exportado(1), QString());
}

TEST_F(Integracao, RetaguardaInacessivelNoInicioEDepoisDeVolta) {
    amb.CriaVenda(VendaTeste{});
    const QString udl = amb.pasta() + QStringLiteral("/KestroRetaguarda.udl");
    // Without its link file the back office can't be reached. The integration object is created in
    // that state and must recover without being built again.
    QFile::rename(udl, udl + QStringLiteral(".bak"));
    IntegracaoAutomatica i(amb.pasta());
    EXPECT_TRUE(ciclo(&i).interrompido);
    EXPECT_TRUE(
        logContem(QStringLiteral("Erro ao realizar pesquisa do Modelo do Caixa! Contate o SUPORTE TÉCNICO! "
                                 "Msg.Original: ")));
    QFile::rename(udl + QStringLiteral(".bak"), udl);
    EXPECT_EQ(ciclo(&i).integradas, 1); // the same objects connect now
    EXPECT_EQ(amb.pedidos(), 1);
}

// A cycle that loses the back office stops there instead of trying every
// waiting sale, and the wait before the next one grows, with a random share,
// until the back office answers again.
TEST_F(Integracao, RetaguardaQueCaiEncerraOCicloEEsperaCresce) {
    // With the configured pause at 0, the waits measured below come from the growing steps alone.
    amb.Parametro(QStringLiteral("PARTIMEOUTCAPMON"), 0);
    for (int v = 1; v <= 3; ++v) {
        VendaTeste venda;
        venda.numero = v;
        amb.CriaVenda(venda);
    }
    test::PgCluster& pg = test::PgCluster::shared();
    // The cluster is shared with the other tests, so the guard starts it again even when this test
    // ends early.
    const auto religa = qScopeGuard([&] {
        if (!pg.isRunning()) pg.startServer();
    });
    IntegracaoAutomatica i(amb.pasta());
    int cabecalhos = 0;
    i.ganchos.aoEnviar = [&](const QString& etapa) {
        // The counter rises only for the header stage, thanks to the order of the conditions. The
        // server stops at the first header, and a final count of 1 shows that the other two sales
        // weren't tried.
        if (etapa == QLatin1String("PV_PEDIDO") && ++cabecalhos == 1) pg.stopServer();
    };
    const auto fora = i.IntegraVendas();
    EXPECT_TRUE(fora.retaguardaFora);
    EXPECT_EQ(fora.integradas, 0);
    EXPECT_EQ(cabecalhos, 1);

    // 1 s doubling to 64 s, each wait between half and all of its step.
    for (const qint64 teto : {1000, 2000, 4000, 8000, 16000, 32000, 64000, 64000}) {
        // Each call with a failed summary moves the object one step further, so the calls can't be
        // reordered. The third must give 2000 to 4000 ms, and the repeated 64000 at the end shows
        // the upper limit.
        const qint64 espera = i.EsperaMs(fora);
        EXPECT_GE(espera, teto / 2);
        EXPECT_LE(espera, teto);
    }
    IntegracaoAutomatica::Resumo lenta = fora;
    // The parameter is in seconds: 100 becomes 100000 ms, which is above the longest step of
    // 64000.
    amb.Parametro(QStringLiteral("PARTIMEOUTCAPMON"), 100);
    EXPECT_EQ(i.EsperaMs(lenta), 100000); // a longer pause wins

    pg.startServer();
    const auto volta = i.IntegraVendas();
    EXPECT_FALSE(volta.retaguardaFora);
    // All three sales are still waiting, because the failed cycle marked none of them.
    EXPECT_EQ(volta.integradas, 3);
    EXPECT_EQ(i.EsperaMs(volta), 100000);
    amb.Parametro(QStringLiteral("PARTIMEOUTCAPMON"), 0);
    // After a cycle that posted sales and with no pause configured, the next one may start at
    // once. Only an empty waiting list brings the minimum of 1000 ms.
    EXPECT_EQ(i.EsperaMs(volta), 0);
    EXPECT_EQ(i.EsperaMs(i.IntegraVendas()), 1000); // nothing waiting: no busy polling
    EXPECT_EQ(amb.pedidos(), 3);
}

// Last prices and stock are written in product order; a product bought twice
// in one sale ends as if its items had been written one by one.
TEST_F(Integracao, ProdutoRepetidoNaVendaUltimoPrecoEEstoque) {
    // Product 1002 starts with a last price of 7, which must move to VR_ANTER. Product 1001 has no
    // earlier row for this customer.
    amb.bo(QStringLiteral("INSERT INTO PV_ULTPRECO VALUES (2, 1002, 7, 0, getdate(), 1)"));
    VendaTeste v;
    v.cliente = 2;
    v.itens = {ItemTeste{1001, QStringLiteral("1"), QStringLiteral("10.00")},
               ItemTeste{1002, QStringLiteral("1"), QStringLiteral("5.00")},
               ItemTeste{1001, QStringLiteral("2"), QStringLiteral("12.00")}};
    // The payment covers 10.00, 5.00 and twice 12.00, which is 39.00.
    v.pagamentos = {{1, QStringLiteral("39.00")}};
    amb.CriaVenda(v);
    EXPECT_EQ(ciclo().integradas, 1);
    const auto preco = [&](int produto) {
        return amb
            .bo(QStringLiteral("SELECT VR_VENDA::NUMERIC(15,2) || '/' || VR_ANTER::NUMERIC(15,2) || '/' || "
                               "QTD FROM PV_ULTPRECO WHERE COD_CLI = 2 AND COD_PROD = ?"),
                {produto})
            .toString();
    };
    // The second item of product 1001 replaces the first: 12.00 is the price, 10.00 the previous
    // one, and 2 the quantity of the last item, not the sum of 3.
    EXPECT_EQ(preco(1001), QStringLiteral("12.00/10.00/2.000"));
    EXPECT_EQ(preco(1002), QStringLiteral("5.00/7.00/1.000"));
    // Sorting by falling balance shows both movements of product 1001 in turn: one unit leaves
    // 119, then two more leave 117.
    EXPECT_EQ(amb.bo(QStringLiteral(
                         "SELECT string_agg(COD_PROD || ':' || QTD_MOVTO || ':' || SALDO_ATUAL, ' ' ORDER "
                         "BY SALDO_ATUAL DESC) FROM CE_MOVTO_ESTOQUE"))
                  .toString(),
              QStringLiteral("1002:1.000:199.000 1001:1.000:119.000 1001:2.000:117.000"));
}

TEST_F(Integracao, ProcedimentoDeEstoqueQueFalhaNaoDeixaPedidoParcial) {
    // Branch 7 does not exist: the stock procedure raises for every item.
    amb.Parametro(QStringLiteral("Filial"), 7);
    amb.CriaVenda(VendaTeste{});
    VendaTeste cancelada;
    cancelada.numero = 2;
    cancelada.flag = QStringLiteral("2");
    // With no stock to move, this sale never reaches the failing procedure. It shows that one
    // sale's error doesn't hold up the next.
    amb.CriaVenda(cancelada); // moves no stock
    const auto r = ciclo();
    EXPECT_EQ(r.integradas, 1);
    EXPECT_TRUE(
        logContem(QStringLiteral("Integração Automática - Erro na integração da venda PDV: 1! Msg.Original: "
                                 "Filial 7 da empresa 1 não cadastrada.")));
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT COUNT(*) FROM PV_PEDIDO WHERE NUMVENPDV = '1-1'")).toInt(), 0);
    // Looks for items whose order is missing, which would remain if the header had been undone but
    // the items kept.
    EXPECT_EQ(amb.bo(QStringLiteral(
                         "SELECT COUNT(*) FROM PV_PED_ITEM I WHERE NOT EXISTS (SELECT 1 FROM PV_PEDIDO P "
                         "WHERE P.COD_PED = I.COD_PED)"))
                  .toInt(),
              0);
    EXPECT_EQ(exportado(1), QString());
    EXPECT_EQ(exportado(2), QStringLiteral("S"));

    // Once the branch is right again, the failed sale is posted in the normal way, since it was
    // never marked as exported.
    amb.Parametro(QStringLiteral("Filial"), 1);
    EXPECT_EQ(ciclo().integradas, 1); // posted afresh
    EXPECT_EQ(amb.pedidos(), 2);
}

TEST_F(Integracao, NumeroDeControleDeOutraVendaRecusaEmTodoCiclo) {
    // The planted order has the control number of sale 1 but an older date and no coupon row, so
    // it can't be taken for that sale's own order.
    amb.retaguarda().exec(QStringLiteral("INSERT INTO PV_PEDIDO (COD_EMP, COD_PED, COD_DIV, DATA, NUMVENPDV) "
                                         "VALUES (1, 500, 1, '2020-01-02', '1-1')"));
    amb.CriaVenda(VendaTeste{});
    // One object serves both cycles, since the message is expected once for two refusals.
    IntegracaoAutomatica i(amb.pasta());
    ciclo(&i);
    ciclo(&i);
    // Refused in every cycle, said once.
    EXPECT_EQ(
        logConta(QStringLiteral("Integração Automática - Existe na data pedido(500) com o mesmo número de "
                                "controle(1-1). Captura desta venda cancelada")),
        1);
    EXPECT_EQ(exportado(1), QString());
    // The one order counted is the planted one, as pedidos counts every order that has a control
    // number.
    EXPECT_EQ(amb.pedidos(), 1);
}

TEST_F(Integracao, PedidoJaCompletoMarcaAVendaSemPostarDeNovo) {
    amb.CriaVenda(VendaTeste{});
    ASSERT_EQ(ciclo().integradas, 1);
    // The marking was lost after the commit.
    amb.local().exec(QStringLiteral("UPDATE VENDA SET VENEXPORTADO = NULL"));
    const auto r = ciclo();
    EXPECT_EQ(r.integradas, 1);
    EXPECT_EQ(exportado(1), QStringLiteral("S"));
    EXPECT_EQ(amb.pedidos(), 1);
}

TEST_F(Integracao, VendaCanceladaDuranteAPostagemVoltaComoCancelada) {
    amb.CriaVenda(VendaTeste{});
    IntegracaoAutomatica i(amb.pasta());
    bool cancelou = false;
    i.ganchos.aoEnviar = [&](const QString& etapa) {
        // The sale changes once, while its items are being sent. The flag keeps the hook from
        // doing it again in the second cycle, which has to post undisturbed.
        if (etapa != QLatin1String("PV_PED_ITEM") || cancelou) return;
        cancelou = true;
        amb.local().exec(QStringLiteral("UPDATE VENDA SET VENATUFLG = '2' WHERE VENNUM = 1"));
        amb.local().exec(QStringLiteral("UPDATE MOVIMENTO SET MOVATUFLG = '2' WHERE MOVNUM = 1"));
    };
    EXPECT_EQ(ciclo(&i).integradas, 0);
    // The header had already been sent by then, so no order here means that the whole transaction
    // was undone.
    EXPECT_EQ(amb.pedidos(), 0);
    EXPECT_TRUE(logContem(QStringLiteral("Venda PDV: 1 alterada durante a integração")));
    EXPECT_EQ(ciclo(&i).integradas, 1);
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT SITUACAO FROM PV_PEDIDO WHERE NUMVENPDV = '1-1'")).toString(),
              QStringLiteral("C"));
}

// The connection is cut between two statements of the posting: nothing of the
// order stays, and the next cycle reconnects and posts it once.
TEST_F(Integracao, ConexaoDerrubadaEntreDoisComandos) {
    // The cuts fall on the header, the taxes, the stock procedure and the commit itself, so both
    // an early and a very late loss are covered.
    for (const char* etapa : {"PV_PEDIDO", "PV_PED_ITEM_IMPOSTO", "SP_ERP_ALTCE_PRODUTO_ESTOQUE", "COMMIT"}) {
        SCOPED_TRACE(etapa);
        test::AmbienteIntegracao a;
        a.CriaVenda(VendaTeste{});
        IntegracaoAutomatica i(a.pasta());
        bool feito = false;
        i.ganchos.aoEnviar = [&](const QString& e) {
            // Only the first time at this stage cuts the connections. Otherwise the second cycle
            // would be cut as well and could never post.
            if (feito || e != QLatin1String(etapa)) return;
            feito = true;
            a.DerrubaConexoes();
        };
        EXPECT_EQ(i.IntegraVendas().integradas, 0);
        EXPECT_TRUE(feito);
        EXPECT_EQ(a.pedidos(), 0);
        // Order 1 belongs to the demo rows and is left out of the count.
        EXPECT_EQ(a.bo(QStringLiteral("SELECT COUNT(*) FROM PV_PED_ITEM WHERE COD_PED > 1")).toInt(), 0);
        EXPECT_EQ(i.IntegraVendas().integradas, 1);
        EXPECT_EQ(a.pedidos(), 1);
        EXPECT_EQ(a.bo(QStringLiteral("SELECT COUNT(*) FROM PV_PED_ITEM WHERE COD_PED > 1")).toInt(), 1);
    }
}

TEST_F(Integracao, MilVendasAguardando) {
    amb.local().exec(QStringLiteral("PRAGMA synchronous = OFF")); // only to fill faster
    for (int n = 1; n <= 1000; ++n) {
        VendaTeste v;
        v.numero = n;
        // Payments aren't needed for a sale to be selected, so leaving them out saves a thousand
        // procedure calls.
        v.pagamentos = {};
        amb.CriaVenda(v);
    }
    const auto r = ciclo();
    // A single cycle must take the whole list, with no upper limit on the number of sales.
    EXPECT_EQ(r.aguardando, 1000);
    EXPECT_EQ(r.integradas, 1000);
    EXPECT_EQ(amb.pedidos(), 1000);
    EXPECT_EQ(amb.loc(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE VENEXPORTADO = 'S'")).toInt(), 1000);
}

TEST(TipoBaixa, DoModeloDaImpressora) {
    // Model 0 gives 0 and model 3 gives 1, also with blanks around it. Other values, the empty
    // text included, fall to 2.
    const std::pair<const char*, const char*> casos[] = {
        {"0", "0"}, {"3", "1"}, {"", "2"}, {"1", "2"}, {" 3 ", "1"}};
    for (const auto& [modelo, tipo] : casos)
        EXPECT_EQ(integration::TipoBaixa(QString::fromLatin1(modelo)), QString::fromLatin1(tipo)) << modelo;
}

// The thread posts by itself on connections it opened, and stops when asked.
TEST_F(Integracao, ThreadPostaSozinha) {
    amb.CriaVenda(VendaTeste{});
    // A Qt message handler is a plain function pointer, so the lambda can't capture anything and
    // the list has to be static. It is cleared because it outlives a single run of the test.
    static QStringList avisos;
    avisos.clear();
    const QtMessageHandler anterior =
        qInstallMessageHandler([](QtMsgType t, const QMessageLogContext&, const QString& m) {
            if (t != QtDebugMsg) avisos << m;
        });
    auto* t = integration::TThreadIntegracaoAutomatica::Inicia(amb.pasta());
    QElapsedTimer relogio;
    relogio.start();
    // The thread works on its own connections, so its progress is read from the mark in the local
    // database, for at most 30 seconds.
    while (exportado(1) != QLatin1String("S") && relogio.elapsed() < 30000)
        QThread::msleep(50);
    t->requestInterruption();
    EXPECT_TRUE(t->wait(QDeadlineTimer(30000)));
    // No event loop runs in this test, so a pending deleteLater is delivered by hand. It happens
    // before the old handler returns, so that warnings from the destruction are caught too.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qInstallMessageHandler(anterior);
    EXPECT_EQ(exportado(1), QStringLiteral("S"));
    EXPECT_EQ(amb.pedidos(), 1);
    EXPECT_TRUE(avisos.isEmpty()) << avisos.join(u'\n').toStdString();
}

TEST_F(Integracao, ComandoIntegrateOnce) {
    // Runs the command inside the test process on text streams. The output is flushed before it is
    // copied, as QTextStream may still hold some of it.
    const auto roda = [&] {
        QString in, out, err;
        QTextStream sin(&in), sout(&out), serr(&err);
        const int rc = admin::Executa(
            {QStringLiteral("--dir"), amb.pasta(), QStringLiteral("integrate"), QStringLiteral("--once")},
            sin, sout, serr);
        sout.flush();
        return std::make_pair(rc, out);
    };
    amb.CriaVenda(VendaTeste{});
    amb.Parametro(QStringLiteral("PARCODCAIXA"), 99);
    auto [rc1, out1] = roda();
    // A cycle that was interrupted must show in the exit code as 1, so that a calling script
    // notices it.
    EXPECT_EQ(rc1, 1);
    EXPECT_TRUE(out1.contains(QStringLiteral("Modelo do Caixa"))) << out1.toStdString();
    amb.Parametro(QStringLiteral("PARCODCAIXA"), 1);
    amb.Parametro(QStringLiteral("PARTIMEOUTCAPMON"), 600); // --once never pauses
    auto [rc2, out2] = roda();
    EXPECT_EQ(rc2, 0);
    EXPECT_TRUE(out2.contains(QStringLiteral("Integrada Venda PDV: 1 - Pedido: "))) << out2.toStdString();
    EXPECT_EQ(amb.pedidos(), 1);
}

// After the back office is restored to an earlier point, the sales posted
// since a date go back to the waiting list; the order that survived is only
// marked, the lost one is posted again.
TEST_F(Integracao, ComandoIntegrateRepostSince) {
    const auto roda = [&](const QStringList& args) {
        QString in, out, err;
        QTextStream sin(&in), sout(&out), serr(&err);
        const int rc = admin::Executa(
            QStringList{QStringLiteral("--dir"), amb.pasta(), QStringLiteral("integrate")} + args, sin, sout,
            serr);
        sout.flush();
        serr.flush();
        // Normal output and errors are joined, so the checks don't depend on which of the two
        // carries a message.
        return std::make_pair(rc, out + err);
    };
    for (int v = 1; v <= 3; ++v) {
        VendaTeste venda;
        venda.numero = v;
        // The sales fall on 12, 13 and 14 December, so a repost since the 13th must take sales 2
        // and 3 and leave sale 1.
        venda.data = QDateTime(QDate(2026, 12, 11 + v), QTime(10, 30));
        amb.CriaVenda(venda);
    }
    EXPECT_EQ(ciclo().integradas, 3);
    // The number is kept to show later that this order was recognised and not replaced by a new
    // one.
    const int pedido2 =
        amb.bo(QStringLiteral("SELECT COD_PED FROM PV_PEDIDO WHERE NUMVENPDV = '2-1'")).toInt();
    amb.bo(QStringLiteral("DELETE FROM PV_PEDIDO WHERE NUMVENPDV = '3-1'")); // lost with the restore

    // The three cases are a month that doesn't exist, a date with the day first, and an empty
    // text.
    for (const char* ruim : {"2026-13-01", "13/12/2026", ""}) {
        auto [rc, out] = roda({QStringLiteral("--repost-since"), QString::fromLatin1(ruim)});
        EXPECT_NE(rc, 0) << ruim;
        EXPECT_TRUE(out.contains(QStringLiteral("Data inválida"))) << out.toStdString();
    }
    // Sale 3 is still marked, so a refused date changed nothing in the waiting list.
    EXPECT_EQ(exportado(3), QStringLiteral("S"));

    auto [rc, out] =
        roda({QStringLiteral("--repost-since"), QStringLiteral("2026-12-13"), QStringLiteral("--once")});
    EXPECT_EQ(rc, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("Vendas de volta à lista de espera: 2"))) << out.toStdString();
    // The count returns from two to three: sale 3 was posted again, while sale 2 only got its mark
    // back.
    EXPECT_EQ(amb.pedidos(), 3);
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT COD_PED FROM PV_PEDIDO WHERE NUMVENPDV = '2-1'")).toInt(),
              pedido2);
    EXPECT_EQ(exportado(3), QStringLiteral("S"));
}

} // namespace
