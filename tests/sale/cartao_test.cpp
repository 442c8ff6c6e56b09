// A card sale on the real checkout, as the cashier does it: login, the
// menu's sale entry, F2, an item, F4, the card amount, F5, then Ctrl+F1.
// The SAT emulator issues the coupon, tefsim approves the card and the
// receipt printer writes a PDF.

#include "data/DataMod.h"
#include "fiscal/AdministracaoSAT.h"
#include "foundation/BiblioPDV.h"
#include "platform/db/Connection.h"
#include "sale/Cursor.h"
#include "sale/Dialogos.h"
#include "sale/RegistraVendas.h"
#include "sale/Vendas.h"
#include "shell/Aplicacao.h"
#include "shell/ExtensoesMenu.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "shell/Tillfront.h"
#include "tests/fiscal/ApoioSAT.h"
#include "tests/fiscal/ApoioTef.h"
#include "tests/shell/Captura.h"
#include "tests/support/Janelas.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"
#include "widgets/controls/EditNumerico.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace kpdv;

namespace {

// Heading looked for in the printed text to find where the card slip starts.
const QString kSlip = QStringLiteral("COMPROVANTE DE CARTAO");

// Runs pdftotext with "-" as its output file, so the text comes back on standard output, with
// -layout to keep the lines as they stand on the page. A program that does not start or takes over
// 30 seconds gives an empty text, which the test then reports as a coupon that was not found.
QString textoPdf(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000)) return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The XML viewers that are up on the screen.
QStringList visualizadoresVisiveis() {
    // Only top-level windows that are visible count, matched by the start of their title; a viewer
    // that was created but kept hidden is not listed.
    QStringList r;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("XML - "))) r << w->windowTitle();
    return r;
}

// Runs the real checkout in the test process against a temporary folder. Much of what it sets up
// is global (the extension table, the environment, the termination state), so TearDown has to undo
// it before another test runs in the same process.
class sale_Cartao : public ::testing::Test {
protected:
    test::PastaSAT pasta;
    // Exchange folder for the card messages: the checkout learns of it through TEF_DIAL and the
    // simulator through its constructor, and both must be given the same path.
    test::TempDir troca;
    test::RecordingPrompt caixas;
    std::unique_ptr<test::Tefsim> tefsim;
    std::unique_ptr<shell::Inicio> inicio;

    QString pdf() const { return pasta.dir.file(QStringLiteral("extrato.pdf")); }

    void SetUp() override {
        shell::ReiniciaTerminacao();
        LogGeral::instance().reset();
        fiscal::RegistraSAT();
        sale::RegistraVendas();
        pasta.ativa();
        pasta.param(QStringLiteral("PARTIMEOUTCAPMON"), QStringLiteral("3600"));
        pasta.param(QStringLiteral("PARHABTEF"), QStringLiteral("S"));
        // The printer setting is a file path here, so what is printed lands in a PDF that the test
        // can read back and delete.
        pasta.param(QStringLiteral("IMP_IMPRESSORA"), pdf());
        pasta.param(QStringLiteral("IMP_MOSTRA_PREVIEW"), QStringLiteral("N"));
        // Set before the simulator starts and before any test starts the checkout, so the folder
        // is already known when the first card request is made.
        qputenv("TEF_DIAL", troca.path().toUtf8());
        tefsim = std::make_unique<test::Tefsim>(troca.path());
        tefsim->inicia();
    }
    void TearDown() override {
        // The checkout goes first, while the hooks, the SAT component and the simulator that it
        // may still use are in place.
        inicio.reset();
        // Objects released with deleteLater() wait for an event loop, and none runs any more at
        // this point. Sending the deferred deletions by hand destroys them now, before the things
        // they may refer to are taken away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // This is a reference to the shared table, not a copy. Entries left in it would still be
        // there for the next test in the process.
        shell::ExtensoesMenu& ext = shell::Extensoes();
        ext.criaServicoSAT = nullptr;
        ext.entradaVendas = nullptr;
        ext.formulariosIniciais.remove(QStringLiteral("TfrmVendas"));
        ext.janelas.remove(QStringLiteral("Vendas"));
        fiscal::LiberaComponenteSAT();
        sale::RestauraCursor();
        shell::ReiniciaTerminacao();
        tefsim.reset();
        qunsetenv("TEF_DIAL");
    }

    // Goes through the global module, so it can be used only while a checkout is open; both tests
    // start one before their first call.
    static void sql(const QString& comando, const QVariantList& valores = {}) {
        data::dmVDA->adoconnVendas->exec(comando, valores);
    }
    static QVariant valor(const QString& consulta, const QVariantList& valores = {}) {
        return data::dmVDA->adoconnVendas->scalar(consulta, valores);
    }

    // The cashier logged in, today's cash day open and one product.
    shell::TfrmMenuPrin* caixa() {
        inicio = std::make_unique<shell::Inicio>(pasta.dir.path());
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // must return a pointer. The caller checks for null instead.
        EXPECT_EQ(shell::IniciaCheckout(*inicio), 0);
        shell::TfrmPedSenha* login = inicio->login();
        QTest::keyClicks(login->edtUsuNom(), QStringLiteral("CAIXA1"));
        QTest::keyClicks(login->edtUsuSen(), QStringLiteral("CX123"));
        QTest::keyClick(login->edtUsuSen(), Qt::Key_Return);
        // Lets the work queued by the login run before the menu is asked for.
        QApplication::processEvents();
        shell::TfrmMenuPrin* menu = login->menu();
        if (!menu) return nullptr;
        sql(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, 0, 'A')"),
            {QDateTime(QDate::currentDate(), QTime(0, 0))});
        sql(QStringLiteral(
            "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, PRONCM, "
            "PROCST_ICMS, PROCFOP, PROORIGEM_MERC, PROALI, PROCST_PIS, PROCST_COFINS, PROALIQ_PIS, "
            "PROALIQ_COFINS) VALUES (1001, '1001', 'ARROZ TIPO 1', 'ARROZ TIPO 1', '21.90', 'UN', "
            "'10063021', '102', '5102', '0', 0, '49', '49', 0, 0)"));
        // Forgets the boxes shown up to here, so that the test can compare the full list with what
        // the sale alone brought up.
        caixas.clear();
        return menu;
    }

    // The menu's sale entry; `naTela` drives the open screen, then F12 leaves it.
    bool vendas(shell::TfrmMenuPrin* menu, std::function<void(sale::TfrmVendas*)> naTela) {
        // The sale screen is modal, so the code that drives it has to run from inside its event
        // loop. A timer looks every 10 ms for a visible TfrmVendas as the active modal window and
        // then calls `naTela`. The lambda holds locals by reference, which is sound because the
        // timer is a local too and dies with them. The result is false when the screen never came
        // up.
        bool exibida = false;
        QTimer vigia;
        vigia.setInterval(10);
        QObject::connect(&vigia, &QTimer::timeout, [&] {
            auto* tela = qobject_cast<sale::TfrmVendas*>(QApplication::activeModalWidget());
            if (!tela || !tela->isVisible()) return;
            // Stopped before the callback, since keys pressed there can open dialogs that run the
            // event loop again, and a further tick could start the whole script a second time.
            vigia.stop();
            exibida = true;
            naTela(tela);
            QTest::keyClick(tela->focusWidget() ? tela->focusWidget() : tela, Qt::Key_F12);
            // Whatever F12 decides, the test is over: the screen goes.
            if (tela->isVisible()) tela->hide();
        });
        vigia.start();
        menu->acao(QLatin1String("actVendas"))->trigger();
        QApplication::processEvents();
        return exibida;
    }

    // Enter on the buyer dialog when F2 opens it.
    static void semComprador() {
        // Call it before pressing F2, because the key press may not return until the dialog is
        // closed. The timer is on the heap since this method returns long before the dialog
        // appears; it stops and releases itself once it has found the dialog, so Enter is pressed
        // only once.
        auto* vigia = new QTimer;
        vigia->setInterval(10);
        QObject::connect(vigia, &QTimer::timeout, vigia, [vigia] {
            auto* d = qobject_cast<sale::TfrmAbreCupomMfd*>(QApplication::activeModalWidget());
            if (!d || !d->isVisible()) return;
            vigia->stop();
            vigia->deleteLater();
            QTest::keyClick(d->focusWidget() ? d->focusWidget() : d, Qt::Key_Return);
        });
        vigia->start();
    }
};

} // namespace

// A fatal assertion inside the lambda leaves only the lambda. vendas() still presses F12 and
// closes the screen, and the checks after it then run on whatever texts were collected.
TEST_F(sale_Cartao, CardSlipPrintedAfterTheCouponAndReprintedWithIt) {
    shell::TfrmMenuPrin* menu = caixa();
    ASSERT_NE(menu, nullptr);
    QString vendido, reimpresso;
    QStringList visualizadores;
    ASSERT_TRUE(vendas(menu, [&](sale::TfrmVendas* tela) {
        // Looks up the focus anew at each key, because the focus moves between fields as the sale
        // advances; without a focused field the key goes to the screen itself.
        const auto tecla = [tela](Qt::Key k, Qt::KeyboardModifiers m = {}) {
            QTest::keyClick(tela->focusWidget() ? tela->focusWidget() : tela, k, m);
        };
        semComprador();
        tecla(Qt::Key_F2);
        ASSERT_TRUE(tela->vendaAberta());
        QTest::keyClicks(tela->edtProduto(), QStringLiteral("1001"));
        tecla(Qt::Key_Return);
        tecla(Qt::Key_F4);
        ASSERT_EQ(tela->estado(), sale::TfrmVendas::Estado::Pagamento);
        test::AtivaJanela(tela); // the amount field edits only with the focus in
        tela->edtPagtoCar()->setFocus();
        // Selects what the field holds so that the typed amount replaces it. 21,90 is the price of
        // the single item, so the card pays the sale in full with no change.
        tela->edtPagtoCar()->selectAll();
        QTest::keyClicks(tela->edtPagtoCar(), QStringLiteral("21,90"));
        tecla(Qt::Key_F5);
        EXPECT_EQ(tela->estado(), sale::TfrmVendas::Estado::Ocioso)
            << caixas.texts().join(QLatin1Char('|')).toStdString() << " / "
            << tela->lblMensagem()->text().toStdString();
        // Taken right after F5 and before the reprint, so the list speaks for the sale alone.
        visualizadores = visualizadoresVisiveis();
        vendido = textoPdf(pdf());
        // Without this the second reading could find the first coupon's file again and pass even
        // if Ctrl+F1 printed nothing.
        QFile::remove(pdf());
        tecla(Qt::Key_F1, Qt::ControlModifier);
        reimpresso = textoPdf(pdf());
    }));
    // Compares the complete list, so an extra box from the sale, the reprint or the F12 exit fails
    // as surely as a missing approval.
    EXPECT_EQ(caixas.texts(), QStringList{QStringLiteral("TRANSACAO APROVADA")});
    EXPECT_EQ(valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT FROM VENDA")).toInt(), 6000);
    // The sale's answer stays out of sight.
    EXPECT_EQ(visualizadores, QStringList());

    // indexOf gives -1 for a missing text. With the coupon heading known to be at 0 or later, each
    // "greater than" proves both that the next text is there and that the order is coupon, QR
    // Code, slip. The amount in centavos, 2190, is the 21,90 typed on the screen.
    for (const QString& texto : {vendido, reimpresso}) {
        const qsizetype cupom = texto.indexOf(QStringLiteral("CUPOM FISCAL ELETR"));
        const qsizetype qr = texto.indexOf(QStringLiteral("Consulte o QR Code"));
        const qsizetype slip = texto.indexOf(kSlip);
        ASSERT_GE(cupom, 0) << texto.toStdString();
        ASSERT_GT(qr, cupom);
        EXPECT_GT(slip, qr) << texto.toStdString();
        EXPECT_TRUE(texto.contains(QStringLiteral("VALOR (centavos) 2190"))) << texto.toStdString();
    }
    caixas.answerConfirm(false);
    menu->close();
}

// The manager's menu at the smallest monitor: the status query's last
// coupon (key, date and time) shows whole in its field.
TEST_F(sale_Cartao, LastCouponFieldShowsItsWholeTextAt1024) {
    // Logs in by hand because caixa() enters as CAIXA1, while this test needs the manager's menu
    // with its status button.
    inicio = std::make_unique<shell::Inicio>(pasta.dir.path());
    ASSERT_EQ(shell::IniciaCheckout(*inicio), 0);
    shell::TfrmPedSenha* login = inicio->login();
    QTest::keyClicks(login->edtUsuNom(), QStringLiteral("GERENTE"));
    QTest::keyClicks(login->edtUsuSen(), QStringLiteral("SEGREDO1"));
    QTest::keyClick(login->edtUsuSen(), Qt::Key_Return);
    QApplication::processEvents();
    shell::TfrmMenuPrin* menu = login->menu();
    ASSERT_NE(menu, nullptr);
    // A coupon issued, then the status query.
    sql(QStringLiteral(
        "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, PRONCM, PROCST_ICMS, "
        "PROCFOP, PROORIGEM_MERC, PROALI, PROCST_PIS, PROCST_COFINS, PROALIQ_PIS, PROALIQ_COFINS) VALUES "
        "(1001, '1001', 'ARROZ TIPO 1', 'ARROZ TIPO 1', '21.90', 'UN', '10063021', '102', '5102', '0', 0, "
        "'49', '49', 0, 0)"));
    sql(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, 0, 'A')"),
        {QDateTime(QDate::currentDate(), QTime(0, 0))});
    // The sale is made by the admin command on the folder that the checkout has open, not through
    // the sale screen. It pays 30 for an item of 21,90, so the payment covers the coupon with 8,10
    // to spare.
    const test::Admin venda = test::admin(pasta.dir.path(), {QStringLiteral("sell"), QStringLiteral("--item"),
                                                             QStringLiteral("1001"), QStringLiteral("--pay"),
                                                             QStringLiteral("1=30")});
    ASSERT_EQ(venda.rc, 0) << venda.erro.toStdString();
    menu->acao(QLatin1String("actBtnStatusSAT"))->trigger();
    EXPECT_EQ(test::ProblemasDeTamanho(menu, test::kTelasCheckout[0], false), QStringList());
    auto* campo = menu->findChild<QLineEdit*>(QStringLiteral("edtUltCFe"));
    ASSERT_NE(campo, nullptr);
    // A floor on the length: an empty or cut text would be narrow enough to pass the width check
    // below without proving anything.
    ASSERT_GE(campo->text().size(), 44) << campo->text().toStdString();
    // The text's advance plus the frame and the line edit's own margins.
    const int folga = 2 * campo->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, campo) + 4;
    // With a frame 1 pixel wide the allowance is 2 x 1 + 4 = 6 pixels on top of the text's own
    // width, measured in the field's current font.
    EXPECT_GE(campo->width(), campo->fontMetrics().horizontalAdvance(campo->text()) + folga)
        << campo->text().toStdString();
    test::CapturaTela(menu, QStringLiteral("menu-gerente-1024"));
    caixas.answerConfirm(false);
    menu->close();
}
