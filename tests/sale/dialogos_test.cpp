// The payment detail, buyer, order and customer dialogs driven by keys.

#include "data/DataModRetaguarda.h"
#include "data/Senha.h"
#include "sale/Dialogos.h"
#include "sale/Pagamento.h"
#include "sale/Venda.h"
#include "tests/sale/Base.h"
#include "tests/support/Janelas.h"
#include "tests/support/PgCluster.h"
#include "widgets/controls/EditNumerico.h"
#include "widgets/controls/RotuloAtalho.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>

using namespace kpdv;
using namespace kpdv::sale;
using kpdv::test::BaseVenda;
using kpdv::test::PgCluster;

namespace {

Decimal d(const char* texto) {
    return Decimal::parse(QString::fromLatin1(texto));
}

QString script(const char* nome) {
    return qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/backoffice/") + QLatin1String(nome);
}

class Dialogos : public BaseVenda {
protected:
    int vennum = 0;
    QStringList situacao; // what went to the sale screen's status line
    void SetUp() override {
        BaseVenda::SetUp();
        vennum = AbreVenda(*dm, QStringLiteral("CAIXA"), QString(), QDateTime::currentDateTime());
    }
    std::function<void(const QString&)> status() {
        return [this](const QString& t) { situacao << t; };
    }
    static void mostra(QDialog& dialogo) {
        dialogo.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialogo));
    }
    static void tecla(QDialog& dialogo, Qt::Key k) { QTest::keyClick(dialogo.focusWidget(), k); }
    static void digita(QDialog& dialogo, const QString& texto) {
        QTest::keyClicks(dialogo.focusWidget(), texto);
    }
    // Every visible control inside the window, the window inside both monitors.
    static void confereLayout(QDialog& dialogo) {
        for (const QSize tela : test::kTelasCheckout)
            EXPECT_EQ(test::ProblemasDeTamanho(&dialogo, tela, false), QStringList()) << tela.width();
    }
};

class DialogosRetaguarda : public Dialogos {
protected:
    QString banco;
    std::unique_ptr<data::TdmRetaguarda> bo;
    void SetUp() override {
        Dialogos::SetUp();
        PgCluster& pg = PgCluster::shared();
        if (!pg.isRunning()) pg.startServer();
        banco = pg.createDatabase(QStringLiteral("dialogos"));
        for (const char* s : {"schema.sql", "procedures.sql", "seed-demo.sql"})
            pg.runSqlFile(banco, script(s));
        pg.writeUdl(pasta.dir.path(), banco);
        bo = std::make_unique<data::TdmRetaguarda>(pasta.dir.path());
    }
    void TearDown() override {
        bo.reset();
        if (!PgCluster::shared().isRunning()) PgCluster::shared().startServer();
        Dialogos::TearDown();
    }
};

} // namespace

TEST_F(Dialogos, TicketCalculatorByKeys) {
    TfrmDetPagTck t(d("100"), d("5"));
    mostra(t);
    confereLayout(t);
    EXPECT_EQ(t.edtDif->text(), "100,00");
    EXPECT_EQ(t.focusWidget(), t.edtQtd);
    digita(t, QStringLiteral("10"));
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(t.focusWidget(), t.edtVlrUnit);
    digita(t, QStringLiteral("8"));
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(t.edtVlrTot->text(), "76,00");
    EXPECT_EQ(t.edtVlrAcum->text(), "76,00");
    EXPECT_EQ(t.edtDif->text(), "24,00");
    EXPECT_EQ(t.mmCalculo->toPlainText(), QStringLiteral("Quantidade : 10 X Vlr.Unitário : 8,00 = 76,00"));
    EXPECT_EQ(t.focusWidget(), t.edtQtd);
    tecla(t, Qt::Key_F2);
    EXPECT_EQ(t.result(), QDialog::Accepted);
    EXPECT_TRUE(t.confirmado());

    TfrmDetPagTck esc(d("100"), d("0"));
    mostra(esc);
    digita(esc, QStringLiteral("1"));
    tecla(esc, Qt::Key_Return);
    digita(esc, QStringLiteral("30"));
    tecla(esc, Qt::Key_Return);
    tecla(esc, Qt::Key_F3);
    EXPECT_EQ(esc.edtVlrAcum->text(), "0,00");
    EXPECT_TRUE(esc.mmCalculo->toPlainText().isEmpty());
    tecla(esc, Qt::Key_Escape);
    EXPECT_FALSE(esc.confirmado());
}

TEST_F(Dialogos, ChequesByCMC7AndByHandThenEscRemovesThemAll) {
    db::Connection& c = *dm->adoconnVendas;
    TfrmInfDadosChc ch(c, vennum, true);
    mostra(ch);
    confereLayout(ch);
    EXPECT_EQ(ch.focusWidget(), ch.edtCMC7);
    digita(ch, QStringLiteral("<23712341<0180001235>276543210125:")); // bad check digit
    tecla(ch, Qt::Key_Return);
    EXPECT_EQ(caixas.last().text, kErroCMC7);
    EXPECT_TRUE(ch.edtBanco->text().isEmpty());
    ch.edtCMC7->clear();
    digita(ch, QStringLiteral("<23712341<0180001235>276543210124:"));
    tecla(ch, Qt::Key_Return);
    EXPECT_EQ(ch.edtBanco->text(), "237");
    EXPECT_EQ(ch.edtAgencia->text(), "1234");
    EXPECT_EQ(ch.edtConta->text(), "432101");
    EXPECT_EQ(ch.edtNumCheque->text(), "000123");
    EXPECT_FALSE(ch.pnlCMC7->isVisible());
    EXPECT_EQ(ch.focusWidget(), ch.edtValor);
    digita(ch, QStringLiteral("35,50"));
    tecla(ch, Qt::Key_Return);
    EXPECT_EQ(ch.grdCheques->rowCount(), 1);
    EXPECT_EQ(ch.lblTotal->text(), "35,50");
    EXPECT_EQ(ch.focusWidget(), ch.edtBanco);

    // By hand: a field left empty is named and focused.
    digita(ch, QStringLiteral("001"));
    tecla(ch, Qt::Key_Return);
    digita(ch, QStringLiteral("0001"));
    tecla(ch, Qt::Key_Return);
    tecla(ch, Qt::Key_Return); // no account
    tecla(ch, Qt::Key_Return);
    ch.edtValor->setFocus();
    digita(ch, QStringLiteral("10"));
    tecla(ch, Qt::Key_Return);
    EXPECT_EQ(caixas.last().text, QStringLiteral("Favor preencher o campo Número da Conta"));
    EXPECT_EQ(ch.focusWidget(), ch.edtConta);
    EXPECT_EQ(SomaCheques(c, vennum), std::optional<Decimal>(d("35.5")));

    tecla(ch, Qt::Key_Escape);
    EXPECT_EQ(ch.result(), QDialog::Rejected);
    EXPECT_FALSE(SomaCheques(c, vennum));
}

TEST_F(Dialogos, ASixthChequeIsRefused) {
    db::Connection& c = *dm->adoconnVendas;
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(GravaCheque(c, vennum,
                              {QStringLiteral("1"),
                               QStringLiteral("2"),
                               QStringLiteral("3"),
                               QString::number(i),
                               {},
                               d("10")}),
                  QString());
    TfrmInfDadosChc ch(c, vennum, false);
    mostra(ch);
    EXPECT_EQ(ch.lblTotal->text(), "50,00");
    EXPECT_EQ(ch.grdCheques->rowCount(), 5);
    ch.edtValor->setFocus();
    digita(ch, QStringLiteral("10"));
    tecla(ch, Qt::Key_Return);
    EXPECT_EQ(caixas.last().text, kCincoCheques);
    // F2 closes and keeps them; F3 would have cleared them.
    tecla(ch, Qt::Key_F2);
    EXPECT_EQ(ch.result(), QDialog::Accepted);
    EXPECT_EQ(SomaCheques(c, vennum), std::optional<Decimal>(d("50")));
}

TEST_F(Dialogos, UnconditionalDiscountByKeys) {
    parametro(QStringLiteral("PARSENDSCINC"), data::CriaVerificador(QStringLiteral("DESC")));
    TfrmDescIncond t(*dm->adoconnVendas, d("50"));
    mostra(t);
    confereLayout(t);
    digita(t, QStringLiteral("errada"));
    tecla(t, Qt::Key_Return);
    digita(t, QStringLiteral("10"));
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(t.lblInforme->text(), "Senha incorreta");
    EXPECT_EQ(t.focusWidget(), t.edtSenha);
    t.edtSenha->clear();
    digita(t, QStringLiteral("desc")); // the field is upper case
    tecla(t, Qt::Key_Return);
    t.edtDesconto->selectAll();
    digita(t, QStringLiteral("50,01"));
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(t.lblInforme->text(), "Valor Desconto superior ao valor da venda");
    EXPECT_EQ(t.focusWidget(), t.edtDesconto);
    t.edtDesconto->selectAll();
    digita(t, QStringLiteral("50"));
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(t.lblInforme->text(), kDescontoIgualVenda);
    EXPECT_TRUE(t.isVisible());
    t.edtDesconto->selectAll();
    digita(t, QStringLiteral("49,99"));
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(t.result(), QDialog::Accepted);
    EXPECT_EQ(t.valor(), d("49.99"));
}

TEST_F(Dialogos, BuyerIdentificationStaysUntilAValidDocument) {
    TfrmAbreCupomMfd t(nullptr, *dm->adoconnVendas, false, status(), [](const QString&) {});
    mostra(t);
    confereLayout(t);
    EXPECT_FALSE(t.lblVincPed->isVisible());
    digita(t, QStringLiteral("52998224726"));
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(situacao.last(), "Erro: CPF inválido");
    EXPECT_TRUE(t.isVisible());
    tecla(t, Qt::Key_Escape); // no leaving without Enter
    tecla(t, Qt::Key_F4);     // no order link here
    EXPECT_TRUE(t.isVisible());
    tecla(t, Qt::Key_F3);
    EXPECT_TRUE(t.edtCNPJCPF->text().isEmpty());
    digita(t, QStringLiteral("11.222.333/0001-81xyz")); // punctuation is not taken
    EXPECT_EQ(t.edtCNPJCPF->text(), "11222333000181");
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(t.result(), QDialog::Accepted);
    EXPECT_EQ(t.documento(), "11222333000181");

    TfrmAbreCupomMfd vazio(nullptr, *dm->adoconnVendas, true, status(), [](const QString&) {});
    mostra(vazio);
    EXPECT_TRUE(vazio.lblVincPed->isVisible());
    tecla(vazio, Qt::Key_Return);
    EXPECT_EQ(vazio.result(), QDialog::Accepted);
    EXPECT_TRUE(vazio.documento().isEmpty());
}

TEST_F(Dialogos, AlphanumericCnpjGoesOnTheNfceOnly) {
    for (const bool nfce : {false, true}) {
        SCOPED_TRACE(nfce ? "NFC-e" : "SAT");
        dm->adoconnVendas->exec(QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_EMISSAO = ?"),
                                {nfce ? QStringLiteral("NFCE") : QStringLiteral("SAT")});
        TfrmAbreCupomMfd t(nullptr, *dm->adoconnVendas, false, status(), [](const QString&) {});
        mostra(t);
        digita(t, QStringLiteral("12abc34501de35"));
        EXPECT_EQ(t.edtCNPJCPF->text(), "12ABC34501DE35");
        tecla(t, Qt::Key_Return);
        if (nfce) {
            EXPECT_EQ(t.result(), QDialog::Accepted);
            EXPECT_EQ(t.documento(), "12ABC34501DE35");
        } else {
            EXPECT_EQ(situacao.last(), "Erro: CNPJ alfanumérico não é aceito no CF-e");
            EXPECT_TRUE(t.isVisible());
        }
    }
}

TEST_F(DialogosRetaguarda, OrderLinkByKeys) {
    TfrmVincPed t(*bo, status());
    mostra(t);
    confereLayout(t);
    ASSERT_GE(t.cbbFilial->count(), 1);
    EXPECT_TRUE(t.cbbFilial->currentText().startsWith(QStringLiteral("1-")));
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(situacao.last(), "Erro: Informe número do Pedido a ser Vinculado");
    digita(t, QStringLiteral("7a7"));
    EXPECT_EQ(t.edtPedido->text(), "77");
    tecla(t, Qt::Key_Return);
    EXPECT_TRUE(situacao.last().contains(QStringLiteral("não encontrado")));
    EXPECT_TRUE(t.isVisible());
    t.edtPedido->clear();
    digita(t, QStringLiteral("1"));
    tecla(t, Qt::Key_Return);
    EXPECT_EQ(t.result(), QDialog::Accepted);
    ASSERT_TRUE(t.pedido());
    EXPECT_EQ(t.pedido()->itens.size(), 3);

    TfrmVincPed cancela(*bo, status());
    mostra(cancela);
    digita(cancela, QStringLiteral("1"));
    tecla(cancela, Qt::Key_F6);
    EXPECT_EQ(cancela.result(), QDialog::Rejected);
    EXPECT_FALSE(cancela.pedido());
}

TEST_F(DialogosRetaguarda, CustomerSearchListsAndLeavesWithEsc) {
    DadosConvenio dados;
    dados.confirmado = true;
    Decimal desconto = d("9");
    TfrmPesqCliente t(*bo, *dm->adoconnVendas, vennum, d("20"), dados, desconto, false);
    mostra(t);
    confereLayout(t);
    EXPECT_FALSE(dados.confirmado); // cleared on showing
    digita(t, QStringLiteral("mar"));
    EXPECT_EQ(t.edtNomFantasia->text(), "MAR");
    ASSERT_EQ(t.grdClientes->rowCount(), 2);
    EXPECT_EQ(t.grdClientes->item(0, 1)->text(), "MARCOS FICTICIO");
    tecla(t, Qt::Key_Down);
    EXPECT_EQ(t.focusWidget(), t.grdClientes);
    tecla(t, Qt::Key_Escape);
    EXPECT_EQ(t.result(), QDialog::Rejected);
    EXPECT_FALSE(dados.confirmado);

    // The back office gone while the search is open: said in the window, no list.
    TfrmPesqCliente fora(*bo, *dm->adoconnVendas, vennum, d("20"), dados, desconto, false);
    mostra(fora);
    PgCluster::shared().stopServer();
    digita(fora, QStringLiteral("M"));
    EXPECT_EQ(fora.grdClientes->rowCount(), 0);
    EXPECT_TRUE(fora.lblMensagem->text().startsWith(QStringLiteral("Retaguarda indisponível")));
    tecla(fora, Qt::Key_Return); // nothing chosen: no effect
    EXPECT_TRUE(fora.isVisible());
}

TEST_F(DialogosRetaguarda, AgreementDetailRefusedCreditOnlyLeavesByEsc) {
    produto(1, QStringLiteral("1"), QStringLiteral("ITEM"), QStringLiteral("10"), QStringLiteral("UN"),
            {{QStringLiteral("PRODESC"), QVariant()}});
    sql(QStringLiteral("INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVPRO, MOVQTD, MOVVEN, MOVATUFLG) VALUES (?, "
                       "1, 1, 2, 10, '0')"),
        {vennum});
    DadosConvenio joao = EscolheCliente(ClientePorCodigo(*bo, 4).value(), QStringLiteral("N"), 0);
    Decimal desconto;
    TfrmDetVenCnv t(*bo, *dm->adoconnVendas, vennum, joao, d("20"), desconto);
    t.Executa();
    mostra(t);
    confereLayout(t);
    EXPECT_EQ(t.lblInforme->text(), "Cliente bloqueado: Cadastro em revisão");
    EXPECT_FALSE(t.lblConfirmar->isVisible());
    EXPECT_EQ(t.lblValor->text(), "20,00");
    QTest::keyClick(&t, Qt::Key_Return);
    EXPECT_TRUE(t.isVisible());
    QTest::keyClick(&t, Qt::Key_Escape);
    EXPECT_EQ(t.result(), QDialog::Rejected);
    EXPECT_FALSE(joao.confirmado);
    EXPECT_TRUE(desconto.isZero());

    DadosConvenio maria = EscolheCliente(ClientePorCodigo(*bo, 2).value(), QStringLiteral("N"), 0);
    TfrmDetVenCnv ok(*bo, *dm->adoconnVendas, vennum, maria, d("20"), desconto);
    ok.Executa();
    mostra(ok);
    EXPECT_EQ(ok.lblDesconto->text(), "1,00");
    QTest::keyClick(&ok, Qt::Key_Return);
    EXPECT_EQ(ok.result(), QDialog::Accepted);
    EXPECT_TRUE(maria.confirmado);
}
