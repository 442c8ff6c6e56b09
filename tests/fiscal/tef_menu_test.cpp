/*
 * Starts the checkout with two approved cards still open in TRANS_TEF and checks that logging in
 * settles both with the simulated manager. The sale without a row in PAGTO_VENDA is undone with
 * NCN, the one with a row is confirmed with CNF.
 */
#include "tests/fiscal/ApoioTef.h"
#include "tests/shell/Fixture.h"

using namespace kpdv;

namespace {

// The checkout started with its exchange folder watched by tefsim.
class TefNoMenu : public test::Checkout {
protected:
    test::TempDir troca;
    std::unique_ptr<test::Tefsim> sim;

    // The folder variable is set and tefsim is running before the base SetUp, so the checkout
    // finds both from its first step; TearDown goes in the reverse order.
    void SetUp() override {
        qputenv("TEF_DIAL", troca.path().toUtf8());
        sim = std::make_unique<test::Tefsim>(troca.path());
        sim->inicia();
        Checkout::SetUp();
    }
    void TearDown() override {
        Checkout::TearDown();
        sim.reset();
        qunsetenv("TEF_DIAL");
    }
    // NSU is "0000" followed by the sale number, so sale 7 gets 00007, the value expected back in
    // field 012.
    static void transacaoAberta(int vennum, const QString& identificacao) {
        sql(QStringLiteral(
                "INSERT INTO TRANS_TEF (VENNUM, DATA, DESC_PAGTO, VALOR, IDENTIFICACAO, DOCUMENTO, REDE, "
                "NSU, CONTROLE, SITUACAO) VALUES (?, '2026-12-14 18:00:00', 'CARTÃO', 10, ?, ?, "
                "'REDESIM', ?, 'CTRL', 'A')"),
            {vennum, identificacao, QString::number(vennum), QStringLiteral("0000%1").arg(vennum)});
    }
};

} // namespace

TEST_F(TefNoMenu, StartUpSettlesTheOpenCardsAtTheManager) {
    transacaoAberta(7, QStringLiteral("180000")); // its sale was never paid
    transacaoAberta(8, QStringLiteral("180100")); // paid, the confirmation did not go out
    sql(QStringLiteral("INSERT INTO PAGTO_VENDA (VENNUM, SEQ, COD_MODPAGTO, VALOR) VALUES (8, 1, 5, 10)"));

    shell::TfrmMenuPrin* menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(caixas.texts(), (QStringList{test::kSemRetaguarda, test::kCartaoDesfeito}));
    EXPECT_EQ(sim->pedidos(),
              (QStringList{QStringLiteral("NCN 001=180000 002=7 010=REDESIM 012=00007 027=CTRL"),
                           QStringLiteral("CNF 001=180100 002=8 010=REDESIM 012=00008 027=CTRL")}));
    // Undone and confirmed rows both end as 'F'; only the request sent tells them apart.
    EXPECT_EQ(valor(QStringLiteral("SELECT GROUP_CONCAT(SITUACAO, '') FROM TRANS_TEF")).toString(),
              QStringLiteral("FF"));
    caixas.answerConfirm(false);
    menu->close();
}
