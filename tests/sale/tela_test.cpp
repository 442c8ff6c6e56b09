// The sale screen at the smallest checkout monitor, driven by keys: the
// payment fields stay put whatever discount caption shows, and a manager
// releases Ctrl+F2 with the longest name and password the register takes.

#include "data/Validacao.h"
#include "sale/LiberaGerente.h"
#include "sale/Vendas.h"
#include "tests/sale/Base.h"
#include "tests/sale/Emissor.h"
#include "tests/shell/Captura.h"
#include "tests/support/Janelas.h"
#include "widgets/controls/EditNumerico.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTimer>

using namespace kpdv;
using namespace kpdv::sale;

namespace {

// Fixture for the sale screen with a fake issuer in place of the SAT, so the tests can read what
// the screen asked of it.
class sale_TelaMonitor : public test::BaseVenda {
protected:
    std::unique_ptr<TfrmVendas> tela;
    // Borrowed: the issuer belongs to the fiscal module once DefineEmissor takes it, and the
    // pointer is invalid after DefineEmissor(nullptr).
    test::EmissorFalso* emissor = nullptr;

    void SetUp() override {
        BaseVenda::SetUp();
        produto(1, QStringLiteral("1001"), QStringLiteral("ARROZ TIPO 1"), QStringLiteral("21.90"));
        produto(2, QStringLiteral("1002"), QStringLiteral("FEIJAO CARIOCA"), QStringLiteral("8.50"));
        dm->tblUsuarios->setSql(QStringLiteral("SELECT * FROM USUARIOS WHERE USUNOM = 'CAIXA1'"));
        dm->tblUsuarios->open();
        auto e = std::make_unique<test::EmissorFalso>();
        // The raw pointer has to be taken before the move empties e.
        emissor = e.get();
        fiscal::DefineEmissor(std::move(e));
    }
    void TearDown() override {
        tela.reset();
        fiscal::DefineEmissor(nullptr);
        BaseVenda::TearDown();
    }

    void abreTela() {
        tela = std::make_unique<TfrmVendas>();
        tela->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tela.get()));
        tela->resize(test::kTelasCheckout[0]);
        // Lets the layout follow the new size before anything is measured or typed.
        QApplication::processEvents();
        tela->edtProduto()->setFocus();
    }
    QWidget* foco() const { return tela->focusWidget(); }
    void tecla(Qt::Key k, Qt::KeyboardModifiers m = {}) { QTest::keyClick(foco(), k, m); }
    void item(const char* codigo) {
        tela->edtProduto()->setFocus();
        tela->edtProduto()->selectAll();
        QTest::keyClicks(tela->edtProduto(), QString::fromLatin1(codigo));
        tecla(Qt::Key_Return);
    }
    // Where each payment field sits in the window.
    QList<QRect> camposPagamento() const {
        QApplication::processEvents();
        QList<QRect> r;
        for (QWidget* w :
             std::initializer_list<QWidget*>{tela->edtPagtoDin(), tela->edtPagtoCheq(), tela->edtPagtoCar(),
                                             tela->edtPagtoTic(), tela->edtPagtoCnv(), tela->cbbTipoCartao()})
            r << QRect(w->mapTo(tela.get(), QPoint(0, 0)), w->size());
        return r;
    }
};

} // namespace

// The F7 caption shows only from PARDESCVLR on: 30,40 without it, 38,90 with it.
TEST_F(sale_TelaMonitor, PaymentFieldsStayPutWithOrWithoutTheDiscountCaption) {
    parametro(QStringLiteral("PARDESCVLR"), QStringLiteral("35"));
    abreTela();
    tecla(Qt::Key_F2);
    item("1001");
    item("1002");
    tecla(Qt::Key_F4);
    ASSERT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);
    // Both visibility checks are ASSERTs because the comparison only means something if the
    // caption was really hidden in the first measurement and shown in the second.
    ASSERT_FALSE(tela->lblDesconto()->isVisible());
    const QList<QRect> sem = camposPagamento();
    test::CapturaTela(tela.get(), QStringLiteral("pagamento-sem-desconto-1024"));

    // F6 goes back from payment to the items, so a third one can take the same sale past the
    // limit.
    tecla(Qt::Key_F6);
    item("1002");
    tecla(Qt::Key_F4);
    ASSERT_TRUE(tela->lblDesconto()->isVisible());
    EXPECT_EQ(camposPagamento(), sem);
    test::CapturaTela(tela.get(), QStringLiteral("pagamento-com-desconto-1024"));
}

TEST_F(sale_TelaMonitor, ManagerWithTheLongestNameAndPasswordReleasesCtrlF2) {
    const QString nome = QStringLiteral("G").repeated(data::kTamanhoMaxNomeUsuario);
    // Letters and digits alternate so that the password meets the rules checked below. With an odd
    // maximum it would be one character shorter.
    const QString senha = QStringLiteral("S3").repeated(data::kTamanhoMaxSenha / 2);
    ASSERT_EQ(data::ProblemaSenha(senha), QString());
    pasta.admin({QStringLiteral("user"), QStringLiteral("add"), nome, QStringLiteral("--manager")}, senha);
    // A completed sale with an accepted coupon gives Ctrl+F2 something to cancel.
    sql(QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG, VENCFE_COD_RET_SAT) VALUES (7, '1', 6000)"));
    abreTela();

    // Shows that the dialog did open; an ASSERT failing inside the lambda leaves only the lambda.
    // Capturing by reference works because the timer fires while the Ctrl+F2 key press below is
    // still running.
    bool digitado = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<TfrmLiberaGerente*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        digitado = true;
        QTest::keyClicks(d->edtUsuario(), nome);
        QTest::keyClick(d->edtUsuario(), Qt::Key_Tab);
        QTest::keyClicks(d->edtSenha(), senha);
        QTest::keyClick(d->edtSenha(), Qt::Key_Return);
    });
    tecla(Qt::Key_F2, Qt::ControlModifier);
    ASSERT_TRUE(digitado);
    EXPECT_EQ(caixas.texts(), QStringList());
    // One cancellation reached the issuer, under the name of the cashier at the checkout and not
    // that of the manager who released it.
    EXPECT_EQ(emissor->cancelamentos, QStringList{QStringLiteral("CAIXA1/0")});
}
