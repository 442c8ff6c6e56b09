/*
 * Drives the sale screen with simulated keys and checks what the cashier would see (status line,
 * journal, totals, focus) together with the rows written to the database. Message boxes, manager
 * releases, the scale library and the coupon emitter are replaced or answered by the test. Answers
 * to boxes and dialogs must be prepared before the key that opens them, because that key press
 * does not return until the dialog closes. The first fixture covers items, and the second adds the
 * payment step with a fake emitter. Destroying the screen and creating it again stands for a
 * restart of the program on the same data.
 */
#include "sale/CanceItem.h"
#include "sale/LiberaGerente.h"
#include "sale/Vendas.h"
#include "tests/sale/Base.h"
#include "tests/sale/Emissor.h"
#include "tests/shell/Captura.h"
#include "tests/support/Janelas.h"
#include "widgets/controls/EditNumerico.h"
#include "widgets/controls/RotuloAtalho.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTimer>

using namespace kpdv;
using namespace kpdv::sale;
using kpdv::test::BaseVenda;

// Holds the screen under test and helpers that act as the cashier. Three products are enough: two
// with plain codes and one sold by KG, whose code 1234 is the one inside the scale labels.
class sale_Tela : public BaseVenda {
protected:
    std::unique_ptr<TfrmVendas> tela;

    void SetUp() override {
        BaseVenda::SetUp();
        produto(1, QStringLiteral("1001"), QStringLiteral("ARROZ TIPO 1"), QStringLiteral("21.90"));
        produto(2, QStringLiteral("1002"), QStringLiteral("FEIJAO CARIOCA"), QStringLiteral("8.50"));
        produto(3, QStringLiteral("1234"), QStringLiteral("QUEIJO PRATO"), QStringLiteral("24.69"),
                QStringLiteral("KG"));
        parametro(QStringLiteral("PARHABDIGPRCVDA"), QStringLiteral("S"));
        // The screen takes its operator from this dataset, so it has to be open on CAIXA1 before
        // the screen is created.
        dm->tblUsuarios->setSql(QStringLiteral("SELECT * FROM USUARIOS WHERE USUNOM = 'CAIXA1'"));
        dm->tblUsuarios->open();
        // Puts the fake scale library in the test's own folder under the name that is looked for;
        // a test can delete it to see what happens without one.
        QFile::copy(QStringLiteral(SALE_P05_FALSO), pasta.dir.file(QStringLiteral("libP05.so")));
    }
    // The screen goes before the base fixture is torn down, since it works on that fixture's data.
    // The weight variable belongs to the process and would otherwise leak into the next test.
    void TearDown() override {
        tela.reset();
        qunsetenv("SALE_P05_PESO");
        BaseVenda::TearDown();
    }

    // Tests call this again after tela.reset() to resume on the same database. The ASSERT leaves
    // only this helper, not the calling test. Events are processed once more so that work queued
    // while showing is done before the first key.
    void abreTela() {
        tela = std::make_unique<TfrmVendas>();
        tela->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tela.get()));
        QApplication::processEvents();
    }
    // The screen's focus, also while the window system has not given it back yet.
    QWidget* foco() const { return tela->focusWidget(); }
    // Sends the key to whichever widget has the focus at that moment, so a series of calls follows
    // the focus moves the screen makes, as a real keyboard would.
    void tecla(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(foco(), k, m); }
    // Types over the product field's text as the cashier does.
    void produtoDigitado(const QString& texto) {
        tela->edtProduto()->setFocus();
        tela->edtProduto()->selectAll();
        QTest::keyClicks(tela->edtProduto(), texto);
    }
    QString status() const { return tela->lblMensagem()->text(); }
    QString diario() const { return tela->mmVendas()->toPlainText(); }
    // The name must be that of an existing child, as the result is used without a check. A widget
    // counts as visible only while its parents are shown too.
    bool visivel(const char* nome) const {
        return tela->findChild<QWidget*>(QLatin1String(nome))->isVisible();
    }
    // Answers the item dialog when it opens.
    void itemNoDialogo(const QString& numero) {
        // Call this before the key that opens the dialog. The timer fires inside the dialog's own
        // event loop; the test's code cannot run there because the key press is still blocked. The
        // lambda holds its own copy of the number, as it runs after this function has returned.
        QTimer::singleShot(0, [numero] {
            auto* d = qobject_cast<TfrmCanceItem*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            QTest::keyClicks(d->edtItem(), numero);
            QTest::keyClick(d->edtItem(), Qt::Key_Return);
        });
    }
    // Counts items by status over all sales: "0" for live ones and "2" for cancelled ones.
    int itens(const char* status) {
        return valor(QStringLiteral("SELECT COUNT(*) FROM MOVIMENTO WHERE MOVATUFLG = ?"),
                     {QString::fromLatin1(status)})
            .toInt();
    }
};

// Follows one sale from opening to cancellation. Steps build on each other: the totals, item
// numbers and journal counts further down depend on all the items before them.
TEST_F(sale_Tela, SaleTypedFromTheKeyboard) {
    parametro(QStringLiteral("HAB_DESCONTO_ITEM"), QStringLiteral("N"));
    abreTela();
    EXPECT_TRUE(visivel("lblNova"));
    EXPECT_FALSE(visivel("lblCancela"));
    EXPECT_FALSE(visivel("lblDescontoItem"));
    EXPECT_EQ(tela->dbgProdutos()->model()->rowCount(), 3);

    // Enter while idle only moves to the list; F2 opens the sale.
    tela->edtProduto()->setFocus();
    tecla(Qt::Key_F2);
    EXPECT_EQ(status(), QStringLiteral("Aberta Venda Nº1"));
    EXPECT_EQ(tela->lblNumVen()->text(), QStringLiteral("Efetuando Venda Nº 000001"));
    EXPECT_TRUE(diario().contains(QStringLiteral("         VENDA INICIALIZADA         ")));
    EXPECT_TRUE(visivel("lblCancela"));
    EXPECT_FALSE(visivel("lblNova"));
    EXPECT_EQ(foco(), tela->edtProduto());

    // By code.
    produtoDigitado(QStringLiteral("1001"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item adicionado"));
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 21,90"));

    // By description, through the list.
    produtoDigitado(QStringLiteral("FEIJ"));
    EXPECT_EQ(tela->dbgProdutos()->model()->rowCount(), 1);
    // Down moves to the list, the first Enter copies the chosen code into the product field, and
    // only the second Enter, back in that field, adds the item: 21.90 + 8.50 = 30.40.
    tecla(Qt::Key_Down);
    EXPECT_EQ(foco(), tela->dbgProdutos());
    tecla(Qt::Key_Return);
    EXPECT_EQ(tela->edtProduto()->text(), QStringLiteral("1002"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 30,40"));

    // F11: quantity, Enter to the price, Enter back to the product.
    produtoDigitado(QStringLiteral("1001"));
    tecla(Qt::Key_F11);
    EXPECT_EQ(foco(), tela->edtQtde());
    QTest::keyClicks(foco(), QStringLiteral("3"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(foco(), tela->edtVlrVenda());
    tecla(Qt::Key_Return);
    EXPECT_EQ(foco(), tela->edtProduto());
    EXPECT_FALSE(tela->edtQtde()->isEnabled());
    tecla(Qt::Key_Return);
    // Three at 21.90 make 65.70, added to 30.40. The quantity then falls back to 1, so the next
    // scan does not repeat the 3.
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 96,10"));
    EXPECT_EQ(tela->edtQtde()->valor(), Decimal::fromInt(1));

    // A fraction of a unit product, and a price under the minimum, are refused.
    tecla(Qt::Key_F11);
    QTest::keyClicks(foco(), QStringLiteral("2,5"));
    tecla(Qt::Key_Return);
    tecla(Qt::Key_Return);
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Qtd.Venda Inválida para Unidade"));
    tecla(Qt::Key_F11);
    QTest::keyClicks(foco(), QStringLiteral("1"));
    tecla(Qt::Key_Return);
    // One cent under 19.71, which is 21.90 less 10 percent and the price that ItemDiscountWithF10
    // gets accepted.
    QTest::keyClicks(foco(), QStringLiteral("19,70"));
    tecla(Qt::Key_Return);
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Valor de Venda abaixo do permitido!"));
    // The two refused attempts wrote no row and used up no item number.
    EXPECT_EQ(itens("0"), 3);
    EXPECT_EQ(tela->contadorItens(), 3);

    // Esc with an empty item field cancels the last item; item 2 then once only.
    itemNoDialogo(QString());
    caixas.answerConfirm(true);
    tecla(Qt::Key_Escape);
    EXPECT_EQ(status(), QStringLiteral("Item cancelado"));
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 30,40"));
    itemNoDialogo(QStringLiteral("2"));
    caixas.answerConfirm(true);
    tecla(Qt::Key_Escape);
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 21,90"));
    // A second cancellation of item 2 must leave the total alone, or 8.50 would be taken off
    // twice. Item 9 does not exist and changes nothing either, so the journal ends with two
    // cancellations.
    itemNoDialogo(QStringLiteral("2"));
    caixas.answerConfirm(true);
    tecla(Qt::Key_Escape);
    EXPECT_EQ(status(), QStringLiteral("Item 2 já cancelado !"));
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 21,90"));
    itemNoDialogo(QStringLiteral("9"));
    caixas.answerConfirm(true);
    tecla(Qt::Key_Escape);
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 21,90"));
    EXPECT_EQ(diario().count(QStringLiteral(" **=== ITEM CANCELADO ===** ")), 2);
    EXPECT_EQ(itens("2"), 2);

    // F12 with the sale open is refused; F3 cancels it; F12 then closes.
    tecla(Qt::Key_F12);
    EXPECT_EQ(status(), QStringLiteral("Finalize a venda"));
    EXPECT_TRUE(tela->isVisible());
    caixas.answerConfirm(true);
    tecla(Qt::Key_F3);
    EXPECT_EQ(caixas.last().text, QStringLiteral("Confirma o CANCELAMENTO da Venda por Completo ?"));
    EXPECT_EQ(status(), QStringLiteral("Venda Nº 1 cancelada"));
    EXPECT_TRUE(
        diario().endsWith(QStringLiteral("    V E N D A  C A N C E L A D A    \n") + QString(36, u'=')));
    EXPECT_TRUE(tela->lblNumVen()->text().isEmpty());
    EXPECT_TRUE(visivel("lblNova"));
    EXPECT_EQ(valor(QStringLiteral("SELECT VENATUFLG FROM VENDA")).toString(), QStringLiteral("2"));
    // Two items were cancelled one by one before; cancelling the sale marks the remaining one.
    EXPECT_EQ(itens("2"), 3);
    tecla(Qt::Key_F12);
    EXPECT_FALSE(tela->isVisible());
}

// F10 asks for a percentage and applies it to the price field before the item is added, so the row
// stores the reduced price.
TEST_F(sale_Tela, ItemDiscountWithF10) {
    parametro(QStringLiteral("HAB_DESCONTO_ITEM"), QStringLiteral("S"));
    abreTela();
    EXPECT_TRUE(visivel("lblDescontoItem"));
    tecla(Qt::Key_F2);
    produtoDigitado(QStringLiteral("1001"));
    // Answers are used up in the order given, one for each F10 below: too high, not a number,
    // negative, dialog cancelled, and finally a valid 10.
    for (const char* resposta : {"15", "abc", "-5"})
        caixas.answerInput(QString::fromLatin1(resposta));
    caixas.answerInput(std::nullopt);
    caixas.answerInput(QStringLiteral("10"));
    tecla(Qt::Key_F10);
    EXPECT_EQ(status(), QStringLiteral("Desconto informado superior ao permitido !"));
    EXPECT_EQ(caixas.last().caption, QStringLiteral("Vlr Venda Orig.:21,90"));
    EXPECT_EQ(caixas.last().text, QStringLiteral("Informe o Desconto desejado (% Máximo 10,00 )"));
    tecla(Qt::Key_F10);
    EXPECT_EQ(status(), QStringLiteral("Desconto informado incorreto !"));
    tecla(Qt::Key_F10);
    EXPECT_EQ(status(), QStringLiteral("Desconto informado incorreto !"));
    tecla(Qt::Key_F10); // cancelled: nothing changes
    EXPECT_EQ(tela->edtVlrVenda()->valor(), Decimal::parse(QStringLiteral("21.90")));
    tecla(Qt::Key_F10);
    // 21.90 less 10 percent is 19.71. The refused and cancelled answers before it left the
    // original price in place, so the discount is not applied on top of another.
    EXPECT_EQ(tela->edtVlrVenda()->valor(), Decimal::parse(QStringLiteral("19.71")));
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item adicionado"));
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 19,71"));
    EXPECT_EQ(valor(QStringLiteral("SELECT MOVVEN FROM MOVIMENTO")).toString(), QStringLiteral("19.71"));
}

TEST_F(sale_Tela, ResumesAfterARestartAndRefusesANewSale) {
    abreTela();
    tecla(Qt::Key_F2);
    produtoDigitado(QStringLiteral("1002"));
    tecla(Qt::Key_Return);
    produtoDigitado(QStringLiteral("1001"));
    tecla(Qt::Key_Return);
    // Cancels FEIJAO, item 1, so that the resumed sale has a gap at the start: only item 2 is
    // listed and only its 21.90 counted.
    itemNoDialogo(QStringLiteral("1"));
    caixas.answerConfirm(true);
    tecla(Qt::Key_Escape);
    // Only the screen is destroyed; the sale stays open in the database, and that is all the next
    // screen has to resume from.
    tela.reset(); // the program ends with the sale open

    abreTela();
    EXPECT_TRUE(
        diario().startsWith(QString(36, u'=') + QStringLiteral("\n   V E N D A  R E I N I C I A D A   ")));
    EXPECT_TRUE(diario().endsWith(QStringLiteral("2 ARROZ TIPO 1 1x R$ 21,90")));
    EXPECT_FALSE(diario().contains(QStringLiteral("FEIJAO")));
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 21,90"));
    EXPECT_EQ(tela->lblNumVen()->text(), QStringLiteral("Efetuando Venda Nº 000001"));
    EXPECT_TRUE(tela->vendaAberta());
    EXPECT_TRUE(visivel("lblCancela"));

    produtoDigitado(QStringLiteral("1002"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(valor(QStringLiteral("SELECT MAX(MOVITE) FROM MOVIMENTO")).toInt(), 3); // numbering goes on
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 30,40"));

    // Paid but refused by the device: resumed again, and F2 stays refused.
    sql(QStringLiteral("UPDATE VENDA SET VENATUFLG = '1', VENCFE_COD_RET_SAT = 1999"));
    tela.reset();
    abreTela();
    EXPECT_TRUE(tela->vendaAberta());
    // With the sale marked open, F2 would not get as far as checking the latest sale. Clearing the
    // flag lets the key reach that check, which refuses, and no second sale is created.
    tela->setVendaAberta(false); // as after the payment step
    caixas.clear();
    tecla(Qt::Key_F2);
    EXPECT_TRUE(
        caixas.last().text.startsWith(QStringLiteral("Últ.Venda nº 000001 não foi aceita pelo SEFAZ.")));
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA")).toInt(), 1);
}

// Two separate reasons for F2 to open nothing, one with a message and one without.
TEST_F(sale_Tela, NothingOpensWithoutProductsOrCashDay) {
    sql(QStringLiteral("UPDATE CAIXA SET CxaSta = 'F'"));
    abreTela();
    tecla(Qt::Key_F2);
    EXPECT_FALSE(tela->vendaAberta());
    EXPECT_EQ(caixas.count(), 1); // the gate's own message
    sql(QStringLiteral("DELETE FROM PRODUTOS"));
    caixas.clear();
    // The cash day is still closed at this point, yet no box appears: the empty catalogue is
    // noticed before the cash gate is asked.
    tecla(Qt::Key_F2);
    EXPECT_EQ(caixas.count(), 0); // an empty catalogue refuses silently
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA")).toInt(), 0);
}

// Covers the two ways a weight reaches the item: worked out from the value on a label, or read
// from the scale with F11.
TEST_F(sale_Tela, ScaleLabelsAndScaleReadings) {
    parametro(QStringLiteral("PARHABBALANCA"), QStringLiteral("S"));
    abreTela();
    tecla(Qt::Key_F2);

    // A total-value label: 123.45 / 24.69 = 5 kg.
    produtoDigitado(QStringLiteral("2123400123457"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item adicionado"));
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 123,45"));
    EXPECT_EQ(Decimal::fromVariant(valor(QStringLiteral("SELECT MOVQTD FROM MOVIMENTO"))),
              Decimal::fromInt(5));

    // Same layout, but 9999 is not the code of any product, so nothing is added.
    produtoDigitado(QStringLiteral("2999900123457"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item não cadastrado"));
    EXPECT_EQ(tela->lblMensagem()->font().pointSize(), 20);

    // F11 reads the scale.
    produtoDigitado(QStringLiteral("1234"));
    // The fake library hands over this text as the weight; 01234 is read as thousandths, 1.234.
    qputenv("SALE_P05_PESO", "01234");
    tecla(Qt::Key_F11);
    EXPECT_EQ(tela->edtQtde()->valor(), Decimal::parse(QStringLiteral("1.234")));
    // Quantity to price, price to product, then the item is added. It becomes item 2, because the
    // refused label took no number.
    tecla(Qt::Key_Return);
    tecla(Qt::Key_Return);
    tecla(Qt::Key_Return);
    EXPECT_EQ(Decimal::fromVariant(valor(QStringLiteral("SELECT MOVQTD FROM MOVIMENTO WHERE MOVITE = 2"))),
              Decimal::parse(QStringLiteral("1.234")));

    // A reading that is not a weight must leave the quantity empty. If the earlier weight stayed
    // there, the next item could be sold with it.
    qputenv("SALE_P05_PESO", "ERRO");
    caixas.clear();
    tecla(Qt::Key_F11);
    EXPECT_EQ(caixas.last().text, QStringLiteral("Erro na leitura da balança"));
    EXPECT_TRUE(tela->edtQtde()->text().isEmpty());
}

// Item discounts on: a label is still a label, and a discount given after
// leaving the field survives Enter. A refused code is replaced by the next scan.
TEST_F(sale_Tela, LabelsWithItemDiscountAndRefusedCodesReplaced) {
    parametro(QStringLiteral("HAB_DESCONTO_ITEM"), QStringLiteral("S"));
    abreTela();
    tecla(Qt::Key_F2);
    produtoDigitado(QStringLiteral("2123400123457"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item adicionado"));
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 123,45"));

    produtoDigitado(QStringLiteral("2123400123457"));
    // Moving the focus away makes the screen turn the label into a product and quantity, before
    // Enter is pressed. The discount is then given on that product's price.
    tela->dbgProdutos()->setFocus(); // leaving the field reads the label
    tela->edtProduto()->setFocus();
    caixas.answerInput(QStringLiteral("10"));
    tecla(Qt::Key_F10);
    // Enter must not read the label a second time, as that would restore 24.69. The row shows
    // 22.22, which is 24.69 less 10 percent, 22.221, rounded to cents.
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item adicionado"));
    EXPECT_EQ(valor(QStringLiteral("SELECT MOVVEN FROM MOVIMENTO WHERE MOVITE = 2")).toString(),
              QStringLiteral("22.22"));

    produtoDigitado(QStringLiteral("2999900123457"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item não cadastrado"));
    // The refused text is left selected, so whatever comes next replaces it. For that reason the
    // following codes are typed directly, without produtoDigitado, which would select the text
    // itself and hide a failure.
    EXPECT_EQ(tela->edtProduto()->selectedText(), QStringLiteral("2999900123457"));
    QTest::keyClicks(tela->edtProduto(), QStringLiteral("999"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item não cadastrado !"));
    EXPECT_EQ(tela->edtProduto()->selectedText(), QStringLiteral("999"));
    QTest::keyClicks(tela->edtProduto(), QStringLiteral("1002"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item adicionado"));
    // Two labels and product 1002; the refused codes added nothing.
    EXPECT_EQ(itens("0"), 3);
}

// The file is removed before the screen exists, so the library is missing from the first attempt
// to use it. F11 must end in a message and the screen must go on running.
TEST_F(sale_Tela, MissingScaleLibraryIsAMessage) {
    parametro(QStringLiteral("PARHABBALANCA"), QStringLiteral("S"));
    QFile::remove(pasta.dir.file(QStringLiteral("libP05.so")));
    abreTela();
    tecla(Qt::Key_F2);
    produtoDigitado(QStringLiteral("1234"));
    tecla(Qt::Key_F11);
    EXPECT_TRUE(caixas.last().text.startsWith(QStringLiteral("Biblioteca da balança não encontrada")));
}

// The dialogs run on their own here, without fixture or database, and are shown without blocking,
// so the test can send keys directly.
TEST(sale_Dialogos, ItemFieldTakesThreeDigitsAndReleaseClosesOnEnter) {
    sale::TfrmCanceItem item;
    item.show();
    // Letters are dropped and input stops at three digits, so the 4 is lost as well.
    QTest::keyClicks(item.edtItem(), QStringLiteral("1a2b34"));
    EXPECT_EQ(item.edtItem()->text(), QStringLiteral("123"));
    QTest::keyClick(item.edtItem(), Qt::Key_Escape);
    EXPECT_TRUE(item.isVisible()); // no key abandons it
    QTest::keyClick(item.edtItem(), Qt::Key_F3);
    EXPECT_TRUE(item.edtItem()->text().isEmpty());
    QTest::keyClick(item.edtItem(), Qt::Key_Return);
    EXPECT_FALSE(item.isVisible());
    // An empty field gives 0, the number that LocalizaItem takes as the last item.
    EXPECT_EQ(item.NumeroItem(), 0);

    sale::TfrmLiberaGerente libera;
    libera.show();
    QTest::keyClicks(libera.edtUsuario(), QStringLiteral("gerente"));
    // Enter in the user field is enough to close the dialog, even with no password. Checking the
    // pair is left to the caller, who receives the user in capitals.
    QTest::keyClick(libera.edtUsuario(), Qt::Key_Return);
    EXPECT_FALSE(libera.isVisible());
    EXPECT_EQ(libera.Usuario(), QStringLiteral("GERENTE"));
    EXPECT_TRUE(libera.Senha().isEmpty());
}

// ---- the payment step ----

class sale_TelaPagamento : public sale_Tela {
protected:
    // Not owned: DefineEmissor receives the object, and this pointer serves only to inspect it. It
    // must not be used after TearDown has replaced the emitter.
    test::EmissorFalso* emissor = nullptr;

    void SetUp() override {
        sale_Tela::SetUp();
        auto e = std::make_unique<test::EmissorFalso>();
        // The pointer is taken before the move, since e is empty afterwards.
        emissor = e.get();
        fiscal::DefineEmissor(std::move(e));
    }
    void TearDown() override {
        // The base TearDown destroys the screen first, so the emitter is removed only when no
        // screen is left to use it.
        sale_Tela::TearDown();
        fiscal::DefineEmissor(nullptr);
    }
    // F2 and two items: 21,90 + 8,50.
    void vendaDeDoisItens() {
        abreTela();
        tela->edtProduto()->setFocus();
        tecla(Qt::Key_F2);
        for (const char* codigo : {"1001", "1002"}) {
            produtoDigitado(QString::fromLatin1(codigo));
            tecla(Qt::Key_Return);
        }
        ASSERT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 30,40"));
    }
    void digita(const QString& texto) { QTest::keyClicks(foco(), texto); }
    // Joins the stored payments as mode=amount pairs. Amounts appear as the database writes
    // numbers, without trailing zeros, so 11.90 reads 11.9.
    QString pagamentos() {
        return valor(
                   QStringLiteral("SELECT GROUP_CONCAT(COD_MODPAGTO || '=' || VALOR, ' ') FROM PAGTO_VENDA"))
            .toString();
    }
};

TEST_F(sale_TelaPagamento, F4RingAndF5WithChange) {
    vendaDeDoisItens();
    tecla(Qt::Key_F4);
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);
    EXPECT_TRUE(visivel("lblConfirmaPagto"));
    EXPECT_TRUE(visivel("lblDesconto")); // PARDESCVLR 0 <= total
    EXPECT_FALSE(visivel("lblFecha"));
    EXPECT_EQ(foco(), tela->edtPagtoDin());

    // Enter walks the ring back to cash.
    const QList<QWidget*> anel = {tela->edtPagtoCar(),  tela->cbbTipoCartao(), tela->cbbAdminCartoes(),
                                  tela->edtPagtoCheq(), tela->edtPagtoTic(),   tela->edtPagtoCnv(),
                                  tela->edtPagtoDin()};
    for (QWidget* proximo : anel) {
        tecla(Qt::Key_Return);
        EXPECT_EQ(foco(), proximo) << proximo->objectName().toStdString();
    }
    // With no amount typed F5 only asks for one; the sale stays in payment and nothing is emitted.
    tecla(Qt::Key_F5);
    EXPECT_EQ(status(), QStringLiteral("Digite o valor recebido"));
    digita(QStringLiteral("50"));
    tecla(Qt::Key_F5);
    EXPECT_EQ(status(), QStringLiteral("Troco >>> R$ 19,60"));
    EXPECT_TRUE(diario().contains(QStringLiteral("   V E N D A  F I N A L I Z A D A   ")));
    EXPECT_TRUE(
        diario().endsWith(QStringLiteral("    C F E  S @ T  E M I T I D O     \n") + QString(36, u'=')));
    EXPECT_EQ(emissor->emitidas, QList<int>{1});
    // The row keeps the 50 that was handed over, not the 30.40 owed; the change of 19.60 appears
    // only on the screen.
    EXPECT_EQ(pagamentos(), QStringLiteral("1=50"));
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Ocioso);
    EXPECT_FALSE(tela->vendaAberta());
    EXPECT_TRUE(visivel("lblNova"));
    EXPECT_TRUE(tela->lblTotVen()->text().isEmpty());
    EXPECT_EQ(foco(), tela->edtProduto());
}

// The screen at both monitor sizes, with items and in payment: everything
// inside, numbers readable, the total and the change the largest text.
TEST_F(sale_TelaPagamento, FitsTheMonitorWithReadableNumbers) {
    vendaDeDoisItens();
    // Checks and captures the screen at each size in kTelasCheckout. The sizes must come from
    // narrow to wide, because each left column has to be over 200 wider than the one before; the
    // first is compared only with zero.
    const auto confere = [this](const QString& nome) {
        int larguraEsquerda = 0;
        for (const QSize tela_ : test::kTelasCheckout) {
            SCOPED_TRACE(tela_.width());
            EXPECT_EQ(test::ProblemasDeTamanho(tela.get(), tela_), QStringList());
            test::CapturaTela(tela.get(), QStringLiteral("%1-%2").arg(nome).arg(tela_.width()));
            // The journal and payment column grows with the screen too, not only the list.
            const int largura = tela->findChild<QWidget*>(QStringLiteral("colEsquerda"))->width();
            EXPECT_GT(largura, larguraEsquerda + (larguraEsquerda ? 200 : 0));
            larguraEsquerda = largura;
        }
    };
    confere(QStringLiteral("venda-itens"));
    for (QLineEdit* campo :
         std::initializer_list<QLineEdit*>{tela->edtQtde(), tela->edtVlrVenda(), tela->edtTotal()}) {
        const QPalette& p = campo->palette();
        // These fields are disabled for part of the sale. Their numbers must not fade to the usual
        // grey, so both states need the same text colour.
        EXPECT_EQ(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Active, QPalette::Text))
            << campo->objectName().toStdString();
    }
    int maior = 0;
    // The status label is left out along with the total, because it grows as large as the total
    // when it shows the change, as checked at the end.
    for (const QLabel* l : tela->findChildren<QLabel*>())
        if (l != tela->lblTotVen() && l != tela->lblMensagem())
            maior = std::max(maior, l->font().pointSize());
    EXPECT_GT(tela->lblTotVen()->font().pointSize(), maior);

    // A refusal is red, a confirmation green.
    produtoDigitado(QStringLiteral("999"));
    tecla(Qt::Key_Return);
    // Keep the colour now: the next message repaints the same label.
    const QColor recusa = tela->lblMensagem()->palette().color(QPalette::WindowText);
    produtoDigitado(QStringLiteral("1001"));
    tecla(Qt::Key_Return);
    EXPECT_EQ(status(), QStringLiteral("Item adicionado"));
    EXPECT_NE(tela->lblMensagem()->palette().color(QPalette::WindowText), recusa);
    EXPECT_GT(recusa.red(), recusa.green());

    tecla(Qt::Key_F4);
    confere(QStringLiteral("venda-pagamento"));
    // The extra 1001 brought the total to 52.30, so 100 leaves change and F5 shows the change
    // message being measured.
    digita(QStringLiteral("100"));
    tecla(Qt::Key_F5);
    EXPECT_TRUE(status().startsWith(QStringLiteral("Troco >>> ")));
    EXPECT_EQ(tela->lblMensagem()->font().pointSize(), tela->lblTotVen()->font().pointSize());
}

TEST_F(sale_TelaPagamento, F6BackToItemsF7AndF9Discounts) {
    // The first parameter is the total from which a discount is offered, which 30.40 passes; the
    // second is the percentage that F7 applies.
    parametro(QStringLiteral("PARDESCVLR"), QStringLiteral("10"));
    parametro(QStringLiteral("PARDESCMAX"), QStringLiteral("10"));
    vendaDeDoisItens();
    tecla(Qt::Key_F4);
    tecla(Qt::Key_F7);
    // 30.40 less 10 percent is 27.36. Pressing F7 again removes the discount and does not apply a
    // second one to the reduced total.
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("27,36"));
    EXPECT_EQ(tela->lblVlrDesconto()->text(), QStringLiteral("Vlr.Orig.: 30,40"));
    EXPECT_EQ(foco(), tela->edtPagtoDin());
    tecla(Qt::Key_F7);
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("30,40"));

    // F6: items again; an item typed now counts.
    tecla(Qt::Key_F6);
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Itens);
    EXPECT_FALSE(tela->edtPagtoDin()->isEnabled());
    EXPECT_EQ(foco(), tela->edtProduto());
    produtoDigitado(QStringLiteral("1002"));
    tecla(Qt::Key_Return);
    // The full 30.40 plus 8.50: going back to the items carries no discount along.
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("R$ 38,90"));

    // F9 in the cash field: an amount through the input box, then paid without a shortfall check.
    tecla(Qt::Key_F4);
    caixas.answerInput(QStringLiteral("abc"));
    tecla(Qt::Key_F9);
    EXPECT_EQ(status(), QStringLiteral("Desconto informado incorreto !"));
    caixas.answerInput(QStringLiteral("3,90"));
    tecla(Qt::Key_F9);
    EXPECT_EQ(tela->lblTotVen()->text(), QStringLiteral("35,00"));
    // Decimal(90, 2) is 90 with two decimal places, 0.90, so the sum is 3.90.
    EXPECT_EQ(tela->descontoIncondicional(), Decimal::fromInt(3) + Decimal(90, 2));
    digita(QStringLiteral("35"));
    tecla(Qt::Key_F5);
    // 35 pays the reduced total exactly, so there is no change and the status line shows the
    // discount instead.
    EXPECT_EQ(status(), QStringLiteral("Desconto >>> R$ 3,90"));
    EXPECT_EQ(Decimal::fromVariant(valor(QStringLiteral("SELECT VENDSCINC FROM VENDA"))), Decimal(390, 2));
    // The F7 discount was taken back before payment, so its column stays null; only the F9 amount
    // is stored.
    EXPECT_TRUE(valor(QStringLiteral("SELECT VENDSC FROM VENDA")).isNull());
}

TEST_F(sale_TelaPagamento, F4WithoutItemsAndAPaidSaleResumed) {
    abreTela();
    tela->edtProduto()->setFocus();
    tecla(Qt::Key_F2);
    tecla(Qt::Key_F4);
    EXPECT_EQ(status(), QStringLiteral("Venda sem item(ns), cancele a Venda"));
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Itens);
    produtoDigitado(QStringLiteral("1001"));
    tecla(Qt::Key_Return);
    tecla(Qt::Key_F4);
    // 10 in cash, then Enter to the card field for the remaining 11.90 of 21.90.
    digita(QStringLiteral("10"));
    tecla(Qt::Key_Return);
    digita(QStringLiteral("11,90"));
    // The coupon was accepted but not stored: the sale stays in payment, paid.
    emissor->erroRegistro = QStringLiteral("Falha ao gravar VENDA_CFE");
    tecla(Qt::Key_F5);
    EXPECT_EQ(status(), QStringLiteral("Erro Venda S@T"));
    EXPECT_EQ(caixas.last().text, QStringLiteral("Falha ao gravar VENDA_CFE"));
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);
    // The payment is already recorded, so the fields are locked and the amounts cannot be changed
    // for a second attempt.
    EXPECT_FALSE(tela->edtPagtoDin()->isEnabled());

    // A restart: the screen resumes it; F4 shows what was paid, F5 completes it without paying again.
    tela.reset();
    // The emitter outlives the screen, so its error has to be cleared here for the next F5 to
    // succeed.
    emissor->erroRegistro.clear();
    abreTela();
    EXPECT_TRUE(diario().contains(QStringLiteral("   V E N D A  R E I N I C I A D A   ")));
    tecla(Qt::Key_F4);
    EXPECT_FALSE(visivel("lblDesconto"));
    EXPECT_EQ(tela->edtPagtoDin()->valor(), Decimal::fromInt(10));
    EXPECT_EQ(tela->edtPagtoCar()->valor(), Decimal(1190, 2));
    EXPECT_EQ(tela->cbbTipoCartao()->currentText(), QStringLiteral("1-Ma-Cred"));
    EXPECT_FALSE(tela->edtPagtoCar()->isEnabled());
    tecla(Qt::Key_F5);
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Ocioso);
    // Sale 1 went to the emitter twice, but the payments below are still the two original rows:
    // the retry repeats the coupon, not the payment.
    EXPECT_EQ(emissor->emitidas, (QList<int>{1, 1}));
    EXPECT_EQ(pagamentos(), QStringLiteral("1=10 5=11.9"));
}

TEST_F(sale_TelaPagamento, CtrlF1ReprintsCtrlF2CancelsWithTheManager) {
    abreTela();
    tela->edtProduto()->setFocus();
    tecla(Qt::Key_F1, Qt::ControlModifier);
    EXPECT_EQ(emissor->reimpressoes, 1);

    // Answers the manager dialog from inside its event loop, in the same way as itemNoDialogo, and
    // must likewise be called before the key. Both strings are captured by value because the timer
    // outlives the call.
    const auto gerente = [](const QString& usuario, const QString& senha) {
        QTimer::singleShot(0, [usuario, senha] {
            auto* d = qobject_cast<TfrmLiberaGerente*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            d->edtUsuario()->setText(usuario);
            d->edtSenha()->setText(senha);
            QTest::keyClick(d->edtSenha(), Qt::Key_Return);
        });
    };
    // With a wrong password the request must stop at the message, before the emitter is asked to
    // cancel.
    gerente(QStringLiteral("GERENTE"), QStringLiteral("ERRADA"));
    tecla(Qt::Key_F2, Qt::ControlModifier);
    EXPECT_EQ(caixas.last().text, QStringLiteral("Usuário/Senha de Gerente inválido!"));
    EXPECT_TRUE(emissor->cancelamentos.isEmpty());

    // Gives Ctrl+F2 an accepted sale to cancel. The number 7 sets it apart from a sale opened by
    // the screen, which would have started at 1.
    sql(QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG, VENCFE_COD_RET_SAT) VALUES (7, '1', 6000)"));
    gerente(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    tecla(Qt::Key_F2, Qt::ControlModifier);
    // The cancellation goes out under CAIXA1, the operator on the screen, although GERENTE
    // released it.
    EXPECT_EQ(emissor->cancelamentos, QStringList{QStringLiteral("CAIXA1/0")});
    EXPECT_EQ(status(), QStringLiteral("Venda Nº 7 cancelada"));
    // The count follows one refused and one accepted release and expects two rows, so a failed
    // attempt is on record too.
    EXPECT_EQ(
        valor(QStringLiteral("SELECT COUNT(*) FROM TAUDITORIA_USUARIOS WHERE ROTINA = 'UF_frmLiberaGerente'"))
            .toInt(),
        2);

    // Not while a sale is open.
    tecla(Qt::Key_F2);
    tecla(Qt::Key_F1, Qt::ControlModifier);
    // The count is still the 1 from the start of the test, so the key did nothing while the sale
    // was open.
    EXPECT_EQ(emissor->reimpressoes, 1);
}
