// What the customer is told and what the coupon says: sales keyed on the sale
// screen as the cashier keys them, with the SAT emulator issuing the coupon
// and the receipt printed to a PDF. The screen's total, the stored coupon, the
// payments and the receipt's change must agree to the cent.

#include "data/DataMod.h"
#include "fiscal/AdministracaoSAT.h"
#include "fiscal/ComponenteSAT.h"
#include "fiscal/EmissorFiscal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "sale/Vendas.h"
#include "tests/fiscal/ApoioSAT.h"
#include "tests/support/Janelas.h"
#include "tests/support/RecordingPrompt.h"
#include "widgets/controls/EditNumerico.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

using namespace kpdv;
using namespace kpdv::sale;

namespace {

struct Item {
    const char* codigo;
    const char* quantidade = nullptr; // typed after F11; none: 1
    const char* desconto = nullptr;   // percent typed after F10; none: no discount
};

class sale_Valores : public ::testing::Test {
protected:
    test::PastaSAT pasta;
    test::RecordingPrompt caixas;
    std::unique_ptr<data::TdmVDA> dm;
    std::unique_ptr<TfrmVendas> tela;

    void SetUp() override {
        pasta.ativa();
        pasta.param(QStringLiteral("IMP_IMPRESSORA"), extrato());
        pasta.param(QStringLiteral("IMP_MOSTRA_PREVIEW"), QStringLiteral("N"));
        dm = std::make_unique<data::TdmVDA>(pasta.dir.path());
        data::dmVDA = dm.get();
        dm->tblUsuarios->setSql(QStringLiteral("SELECT * FROM USUARIOS WHERE USUNOM = 'CAIXA1'"));
        dm->tblUsuarios->open();
        sql(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, 0, 'A')"),
            {QDateTime(QDate::currentDate(), QTime(0, 0))});
        sql(QStringLiteral("UPDATE PARAMETRO SET HAB_DESCONTO_ITEM = 'S', PARHABDIGPRCVDA = 'N', "
                           "PARDESCVLR = 10, PARDESCMAX = 5"));
        dm->tblParametro->close();
        dm->tblParametro->open();
        produto(1001, QStringLiteral("ARROZ BRANCO TIPO 1 5KG"), QStringLiteral("24.90"));
        produto(1002, QStringLiteral("FEIJAO CARIOCA TIPO 1 1KG"), QStringLiteral("8.49"));
        produto(1003, QStringLiteral("MACARRAO ESPAGUETE 500G"), QStringLiteral("4.99"));
        produto(1004, QStringLiteral("QUEIJO PRATO"), QStringLiteral("2.41"), QStringLiteral("KG"));
        produto(1006, QStringLiteral("AZEITE EXTRA VIRGEM 500ML"), QStringLiteral("23.66"));

        dm->adodtsSATParam->open();
        fiscal::Componente().ConfiguraSAT();
        fiscal::Componente().Inicializar();
        ASSERT_NE(fiscal::Emissor(), nullptr);
    }
    void TearDown() override {
        tela.reset();
        fiscal::LiberaComponenteSAT();
        data::dmVDA = nullptr;
        dm.reset();
    }

    QString extrato() const { return pasta.dir.file(QStringLiteral("extrato.pdf")); }
    void sql(const QString& comando, const QVariantList& valores = {}) {
        dm->adoconnVendas->exec(comando, valores);
    }
    QVariant valor(const QString& consulta, const QVariantList& valores = {}) {
        return dm->adoconnVendas->scalar(consulta, valores);
    }
    void parametro(const QString& coluna, const QVariant& v) {
        sql(QStringLiteral("UPDATE PARAMETRO SET %1 = ?").arg(coluna), {v});
        dm->tblParametro->close();
        dm->tblParametro->open();
    }
    void produto(int cod, const QString& des, const QString& preco, const QString& unidade = "UN") {
        sql(QStringLiteral(
                "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, PRODESC, "
                "PRONCM, "
                "PROCST_ICMS, PROCFOP, PROORIGEM_MERC, PROALI, PROCST_PIS, PROCST_COFINS, PROALIQ_PIS, "
                "PROALIQ_COFINS) VALUES (?, ?, ?, ?, ?, ?, 10, '10063021', '102', '5102', '0', 0, '49', "
                "'49', 0, 0)"),
            {cod, QString::number(cod), des, des, preco, unidade});
    }

    void abreTela() {
        tela = std::make_unique<TfrmVendas>();
        tela->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tela.get()));
        test::AtivaJanela(tela.get());
        tela->edtProduto()->setFocus();
    }
    QWidget* foco() const { return tela->focusWidget(); }
    void tecla(Qt::Key k) { QTest::keyClick(foco(), k); }
    QString status() const { return tela->lblMensagem()->text(); }
    // The message boxes shown (the item discount's input box is not one).
    QStringList avisos() const {
        QStringList r;
        for (const test::RecordingPrompt::Call& c : caixas.calls())
            if (c.kind == test::RecordingPrompt::Kind::Show) r << c.text;
        return r;
    }
    QString total() const { return tela->lblTotVen()->text(); }

    // F2 and the items: code, F11 and the quantity, F10 and the discount, Enter.
    void vende(const QList<Item>& itens) {
        test::AtivaJanela(tela.get());
        tela->edtProduto()->setFocus();
        tecla(Qt::Key_F2);
        ASSERT_TRUE(tela->vendaAberta());
        for (const Item& i : itens) {
            tela->edtProduto()->selectAll();
            QTest::keyClicks(tela->edtProduto(), QString::fromLatin1(i.codigo));
            if (i.quantidade) {
                tecla(Qt::Key_F11);
                QTest::keyClicks(foco(), QString::fromLatin1(i.quantidade));
                tecla(Qt::Key_Return);
                ASSERT_EQ(foco(), tela->edtProduto());
            }
            if (i.desconto) {
                caixas.answerInput(QString::fromLatin1(i.desconto));
                tecla(Qt::Key_F10);
            }
            tecla(Qt::Key_Return);
            ASSERT_EQ(status(), QStringLiteral("Item adicionado")) << i.codigo;
        }
    }
    // F4, the cash typed in its field; F7 first when asked.
    void pagamento(const QString& dinheiro, bool desconto = false) {
        tecla(Qt::Key_F4);
        ASSERT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);
        if (desconto) tecla(Qt::Key_F7);
        test::AtivaJanela(tela.get());
        tela->edtPagtoDin()->setFocus();
        tela->edtPagtoDin()->selectAll();
        QTest::keyClicks(tela->edtPagtoDin(), dinheiro);
    }

    int retorno(int vennum) {
        return valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT FROM VENDA WHERE VENNUM = ?"), {vennum})
            .toInt();
    }
    // The stored coupon's total, in the screen's notation.
    QString totalCupom(int vennum) {
        return Decimal::fromVariant(
                   valor(QStringLiteral("SELECT VENCFE_TOTAL_VCFE FROM VENDA_CFE WHERE VENCFE_NUM = ?"),
                         {vennum}))
            .toBr(2);
    }
    // What the payments leave once the change is given back.
    QString pagoMenosTroco(int vennum) {
        const Decimal pago = Decimal::fromVariant(
            valor(QStringLiteral("SELECT SUM(VALOR) FROM PAGTO_VENDA WHERE VENNUM = ?"), {vennum}));
        const Decimal troco = Decimal::fromVariant(
            valor(QStringLiteral("SELECT VENTRC FROM VENDA WHERE VENNUM = ?"), {vennum}));
        return (pago - troco).toBr(2);
    }
    // The change printed on the customer's receipt.
    QString trocoImpresso() {
        QProcess p;
        p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), extrato(), QStringLiteral("-")});
        EXPECT_TRUE(p.waitForFinished(30000));
        const QString texto = QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_TRUE(texto.contains(QStringLiteral("CUPOM FISCAL"), Qt::CaseInsensitive))
            << texto.toStdString();
        static const QRegularExpression troco(QStringLiteral("Troco R\\$\\s+([0-9.,]+)"));
        return troco.match(texto).captured(1);
    }
};

} // namespace

// Item discounts at quantities 2 and 3, a weighed item whose value ties on the
// half cent, and a product after a discounted one: each sale paid with exactly
// the total the screen shows, which the device must take as the coupon's.
TEST_F(sale_Valores, ItemValuesAgreeFromTheScreenToTheDevice) {
    struct Caso {
        QList<Item> itens;
        const char* total;
    } casos[] = {
        {{{"1001", "3", "5"}}, "70,98"},                     // 24,90 - 5 % = 23,66 each
        {{{"1002", "2", "1"}}, "16,82"},                     // 8,49 - 1 % = 8,41 each
        {{{"1001", "2", "5"}, {"1006", "3"}}, "118,30"},     // the next product at its own price
        {{{"1004", "0,5"}}, "1,20"},                         // 1,205 kg-price: the device's even cent
        {{{"1001"}, {"1002", "2", "1"}, {"1003"}}, "46,71"}, // 24,90 + 16,82 + 4,99
    };
    abreTela();
    for (const Caso& c : casos) {
        vende(c.itens);
        const int vennum = tela->numeroVenda();
        const QString esperado = QString::fromLatin1(c.total);
        EXPECT_EQ(total(), QStringLiteral("R$ ") + esperado);
        pagamento(esperado);
        tecla(Qt::Key_F5);
        EXPECT_EQ(avisos(), QStringList()) << c.total;
        caixas.clear();
        ASSERT_EQ(retorno(vennum), 6000) << c.total;
        EXPECT_EQ(status(), QStringLiteral("Venda finalizada")) << c.total;
        EXPECT_EQ(totalCupom(vennum), esperado);
        EXPECT_EQ(pagoMenosTroco(vennum), esperado);
        EXPECT_EQ(trocoImpresso(), QStringLiteral("0,00")) << c.total;
    }
}

// F7 and an accepted shortfall reach the coupon: its total is what the
// customer paid, and the receipt's change is the one the screen gave.
TEST_F(sale_Valores, SaleDiscountAndShortfallAreTheCouponsSubtotalDiscount) {
    parametro(QStringLiteral("PARDIFACEVLR"), QStringLiteral("0.50"));
    struct Caso {
        const char* dinheiro;
        bool f7;
        const char *status, *cupom, *troco;
    } casos[] = {
        {"30", true, "Troco >>> R$ 1,60", "28,40", "1,60"}, // 29,89 - 1,49
        {"28,40", true, "Desconto >>> R$ 1,49", "28,40", "0,00"},
        {"29,50", false, "Desconto >>> R$ 0,39", "29,50", "0,00"}, // a 0,39 shortfall accepted
        {"50", false, "Troco >>> R$ 20,11", "29,89", "20,11"},
    };
    abreTela();
    for (const Caso& c : casos) {
        vende({{"1001"}, {"1003"}});
        const int vennum = tela->numeroVenda();
        ASSERT_EQ(total(), QStringLiteral("R$ 29,89"));
        pagamento(QString::fromLatin1(c.dinheiro), c.f7);
        if (c.f7) {
            EXPECT_EQ(total(), QStringLiteral("28,40"));
        }
        tecla(Qt::Key_F5);
        EXPECT_EQ(avisos(), QStringList()) << c.dinheiro;
        caixas.clear();
        ASSERT_EQ(retorno(vennum), 6000) << c.dinheiro;
        EXPECT_EQ(status(), QString::fromUtf8(c.status));
        EXPECT_EQ(totalCupom(vennum), QString::fromLatin1(c.cupom)) << c.dinheiro;
        EXPECT_EQ(pagoMenosTroco(vennum), QString::fromLatin1(c.cupom)) << c.dinheiro;
        EXPECT_EQ(trocoImpresso(), QString::fromLatin1(c.troco)) << c.dinheiro;
    }
}

// A sale paid with F7 whose coupon the device refused comes back on the next
// showing of the screen with the discount it was paid with, and its coupon
// then says what was paid.
TEST_F(sale_Valores, ResumedSaleKeepsItsDiscount) {
    abreTela();
    vende({{"1001"}, {"1003"}});
    const int vennum = tela->numeroVenda();
    pagamento(QStringLiteral("28,40"), true);
    pasta.falha("[EnviarDadosVenda]\ncodigo=06010\nmensagem=Erro de validacao do conteudo\n");
    tecla(Qt::Key_F5);
    ASSERT_NE(retorno(vennum), 6000);
    caixas.clear();
    pasta.semFalha();

    tela.reset();
    abreTela();
    ASSERT_TRUE(tela->vendaAberta());
    ASSERT_EQ(tela->numeroVenda(), vennum);
    EXPECT_EQ(total(), QStringLiteral("R$ 28,40"));
    tecla(Qt::Key_F4);
    EXPECT_FALSE(tela->edtPagtoDin()->isEnabled());
    EXPECT_EQ(tela->edtPagtoDin()->text(), QStringLiteral("28,40"));
    tecla(Qt::Key_F5);
    EXPECT_EQ(avisos(), QStringList());
    ASSERT_EQ(retorno(vennum), 6000);
    EXPECT_EQ(totalCupom(vennum), QStringLiteral("28,40"));
    EXPECT_EQ(pagoMenosTroco(vennum), QStringLiteral("28,40"));
}
