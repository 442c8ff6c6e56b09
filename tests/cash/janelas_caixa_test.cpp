// The closing, movement and query windows driven by keys, as the person at
// the checkout uses them.

#include "tests/shell/Fixture.h"
#include "tests/support/Janelas.h"

#include "cash/EmiMovTot.h"
#include "cash/FchCxa.h"
#include "cash/LanMovimento.h"
#include "cash/RegistraCaixa.h"
#include "data/DataModRetaguarda.h"
#include "data/ResumoDia.h"
#include "widgets/controls/EditNumerico.h"

#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>

using namespace kpdv;

namespace {

// Opens the cash windows over a logged-in menu, presses their shortcut keys, and checks focus,
// message boxes and the rows left in the database. JanelasCaixa prepares the login and an open
// day; each test then shows a window with mostra, sends keys, and reads caixas, which records the
// message boxes and gives preset answers to the questions. The manager fixture changes only who
// logs in. The tests use today's date because the windows take theirs from a clock, and the
// operation date is set to match it.
QDate hoje() {
    return QDate::currentDate();
}

// The order in SetUp matters: the connection file is copied and the cash windows registered before
// the base class starts up, then comes the login, and the day's rows are written last.
class JanelasCaixa : public test::Checkout {
protected:
    // A QPointer turns null by itself when the window is destroyed, so TearDown can tell whether
    // there is still a menu to close.
    QPointer<shell::TfrmMenuPrin> menu;
    // Read by SetUp at login. A derived fixture must set them in its constructor, which runs
    // before SetUp.
    QString usuario = QStringLiteral("CAIXA1");
    QString senha = QStringLiteral("CX123");

    void SetUp() override {
        // The back office stands in with the local file: the windows read its clock.
        ASSERT_TRUE(QFile::copy(pasta.dir.file(QStringLiteral("KestroPdv.udl")),
                                pasta.dir.file(QStringLiteral("KestroRetaguarda.udl"))));
        cash::RegistraCaixa();
        Checkout::SetUp();
        menu = entra(usuario, senha);
        ASSERT_NE(menu, nullptr);
        // One open day with a fund of 80.00; the amounts expected in the tests start from it.
        sql(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, '80.00', 'A')"),
            {hoje().startOfDay()});
        // The operation date is today, so a movement dated today is accepted and one dated
        // yesterday is refused.
        sql(QStringLiteral("UPDATE PARAMETRO SET PARDATCXA = ?, PAREMP = '1', Filial = 1, PARCODCAIXA = 1"),
            {hoje().startOfDay()});
        // Forgets the boxes recorded during start-up and login, so that the tests can count from
        // zero.
        caixas.clear();
    }
    void TearDown() override {
        // The answer is preset before closing, so a question raised by the menu gets a No and does
        // not hold up the run. The base class is torn down after the menu has gone.
        if (menu) {
            caixas.answerConfirm(false);
            menu->close();
        }
        Checkout::TearDown();
    }

    // Takes ownership of the window: it is destroyed when the returned pointer leaves the test,
    // before TearDown closes the menu that is its parent. Modality is set before show because Qt
    // does not apply it to a visible window. The wait is needed because focusWidget and the
    // shortcuts only work in the active window.
    template <typename J> std::unique_ptr<J> mostra(J* j) {
        std::unique_ptr<J> janela(j);
        janela->setWindowModality(Qt::ApplicationModal);
        janela->show();
        janela->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(janela.get()));
        return janela;
    }

    // Every visible control inside the window, at both screen sizes.
    static void cabeNaTela(QWidget* j, const char* nome) {
        for (const QSize tela : {QSize(1024, 768), QSize(1920, 1080)}) {
            EXPECT_LE(j->minimumSizeHint().width(), tela.width()) << nome;
            EXPECT_LE(j->minimumSizeHint().height(), tela.height()) << nome;
            // Preferred size, cut to the screen, but never below the minimum. A window that
            // prefers 1200 x 700 gets 1024 x 700 on the smaller screen. The checks above ensure
            // that the minimum itself fits.
            j->resize(j->sizeHint().boundedTo(tela).expandedTo(j->minimumSizeHint()));
            // Lets the layout place the controls for the new size before their positions are read.
            QApplication::processEvents();
            for (QWidget* w : j->findChildren<QWidget*>()) {
                // Hidden controls may keep an old position, and a child that is a window of its
                // own is not bound to this one's area.
                if (!w->isVisible() || w->isWindow()) continue;
                // A control's own position is relative to its parent, which may be a nested panel,
                // so it is mapped to the window first.
                const QRect r(w->mapTo(j, QPoint(0, 0)), w->size());
                EXPECT_TRUE(j->rect().contains(r)) << nome << " " << w->objectName().toStdString();
            }
        }
    }
    // Pictures are taken only when KPDV_SCREENSHOTS names a folder. The folder must exist, since
    // saving does not create it, and a failed save does not fail the test.
    static void retrata(QWidget* j, const QString& arquivo) {
        const QString pasta = qEnvironmentVariable("KPDV_SCREENSHOTS");
        if (!pasta.isEmpty()) j->grab().save(QDir(pasta).filePath(arquivo));
    }
};

// Same windows and same day, but with a user who sees the follow-up button that cashiers do not.
class JanelasCaixaGerente : public JanelasCaixa {
protected:
    JanelasCaixaGerente() {
        usuario = QStringLiteral("GERENTE");
        senha = QStringLiteral("SEGREDO1");
    }
};

TEST_F(JanelasCaixa, WithdrawalByKeysWithItsDateCheck) {
    auto j = mostra(new cash::TfrmLanSan(menu));
    EXPECT_EQ(j->windowTitle(), QStringLiteral(":: Sangrias ::"));
    cabeNaTela(j.get(), "TfrmLanSan");
    EXPECT_EQ(QApplication::focusWidget(), j->btnNovo);

    // N starts a new record with the logged-in user and today's date filled in, and locks the exit
    // button until it is saved or cancelled.
    test::TeclaAtalho(j.get(), Qt::Key_N);
    ASSERT_TRUE(j->Editando());
    EXPECT_EQ(QApplication::focusWidget(), j->edtData);
    EXPECT_EQ(j->edtUsuario->text(), QStringLiteral("CAIXA1"));
    EXPECT_EQ(j->edtData->date(), hoje());
    EXPECT_FALSE(j->btnSair->isEnabled());

    // A date off the cash operation date is refused when the field is left.
    j->edtData->setDate(hoje().addDays(-1));
    // Tab walks the date's sections, then leaves the field.
    for (int i = 0; i < 7 && caixas.count() == 0; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // The loop stops at the first box, so the date field is left only once; seven presses are
    // merely the upper limit.
    ASSERT_GE(caixas.count(), 1);
    EXPECT_EQ(caixas.last().text,
              QStringLiteral("Data para lançamento da sangria diferente da data de operação do caixa !"));
    EXPECT_EQ(QApplication::focusWidget(), j->edtData);
    // The right date goes back first, or leaving the field in the steps below would raise the same
    // refusal again.
    j->edtData->setDate(hoje());
    caixas.clear();

    // Closing while editing is refused.
    j->close();
    ASSERT_EQ(caixas.count(), 1);
    EXPECT_EQ(caixas.last().text, QStringLiteral("Cancele a edição para poder fechar o formulário."));
    EXPECT_EQ(caixas.last().caption, QStringLiteral("Atenção"));
    EXPECT_TRUE(j->isVisible());

    // The message box may have taken the activation; without it back, the keys and focus checks
    // that follow would miss the window.
    test::AtivaJanela(j.get());
    j->edtValor->setFocus();
    // Typed with a comma, held as the Decimal 123.45.
    QTest::keyClicks(j->edtValor, QStringLiteral("123,45"));
    ASSERT_EQ(j->edtValor->valor(), Decimal::parse(QStringLiteral("123.45")));
    j->edtObs->setFocus();
    QTest::keyClicks(j->edtObs, QStringLiteral("malote d'agua"));
    // The field turns typing into capitals. The apostrophe is there on purpose: it must reach the
    // SANGRIA row unchanged, which is checked after saving.
    EXPECT_EQ(j->edtObs->text(), QStringLiteral("MALOTE D'AGUA"));
    QTest::keyClick(j->edtObs, Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), j->btnSalvar);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    // If saving is refused the window stays in edit mode, and the text of the last box is printed
    // as the reason.
    ASSERT_FALSE(j->Editando()) << (caixas.count() ? caixas.last().text.toStdString() : std::string());
    EXPECT_EQ(j->Registros(), 1);
    retrata(j.get(), QStringLiteral("sangria.png"));
    EXPECT_EQ(valor(QStringLiteral("SELECT SanObs FROM SANGRIA")).toString(),
              QStringLiteral("MALOTE D'AGUA"));
    EXPECT_EQ(Decimal::fromVariant(valor(QStringLiteral("SELECT SanVlr FROM SANGRIA"))),
              Decimal::parse(QStringLiteral("123.45")));
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO WHERE ROTINA = 'LanSan'")).toInt(), 1);

    // Deleting asks first; No keeps the row.
    caixas.clear();
    caixas.answerConfirm(false);
    test::TeclaAtalho(j.get(), Qt::Key_E);
    ASSERT_EQ(caixas.count(), 1);
    EXPECT_EQ(caixas.last().text, QStringLiteral("Deseja excluir este registro ?"));
    EXPECT_EQ(j->Registros(), 1);
    caixas.answerConfirm(true);
    test::TeclaAtalho(j.get(), Qt::Key_E);
    EXPECT_EQ(j->Registros(), 0);
    test::TeclaAtalho(j.get(), Qt::Key_R);
    EXPECT_FALSE(j->isVisible());
}

// Changing a removal takes the current user; changing a withdrawal keeps the recorded one.
TEST_F(JanelasCaixa, ChangingKeepsOrReplacesTheUser) {
    // The row is recorded by OUTRO while CAIXA1 is logged in, so the user shown tells which of the
    // two the window took.
    for (const char* tabela : {"SANGRIA", "RETIRADACAIXA"}) {
        const bool retirada = QLatin1String(tabela) == QLatin1String("RETIRADACAIXA");
        sql(retirada ? QStringLiteral(
                           "INSERT INTO RETIRADACAIXA (Data, Valor, Obs, Usuario) VALUES (?, '5.00', 'A', "
                           "'OUTRO')")
                     : QStringLiteral(
                           "INSERT INTO SANGRIA (SanDat, SanVlr, SanObs, SanUsu) VALUES (?, '5.00', 'A', "
                           "'OUTRO')"),
            {QDateTime(hoje(), QTime(9, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
        // Both windows derive from TfrmLanMovimento, so one pointer of the base type serves
        // either; that is why mostra is given its type explicitly.
        std::unique_ptr<cash::TfrmLanMovimento> j;
        if (retirada)
            j = mostra<cash::TfrmLanMovimento>(new cash::TfrmLanRetCxa(menu));
        else
            j = mostra<cash::TfrmLanMovimento>(new cash::TfrmLanSan(menu));
        test::TeclaAtalho(j.get(), Qt::Key_A);
        ASSERT_TRUE(j->Editando()) << tabela;
        EXPECT_EQ(QApplication::focusWidget(), j->edtValor) << tabela;
        EXPECT_EQ(j->edtUsuario->text(), retirada ? QStringLiteral("CAIXA1") : QStringLiteral("OUTRO"))
            << tabela;
        if (retirada) {
            // Enter walks Valor -> Obs in the removal window.
            QTest::keyClick(j->edtValor, Qt::Key_Return);
            EXPECT_EQ(QApplication::focusWidget(), j->edtObs);
        }
        // C cancels the edit, so the window can then be left with R; closing it while editing
        // would be refused.
        test::TeclaAtalho(j.get(), Qt::Key_C);
        EXPECT_FALSE(j->Editando());
        test::TeclaAtalho(j.get(), Qt::Key_R);
    }
}

TEST_F(JanelasCaixa, VoucherPageHeightFollowsThePaperSetting) {
    sql(QStringLiteral("INSERT INTO SANGRIA (SanDat, SanVlr, SanObs, SanUsu) VALUES (?, '5.00', 'A', 'X')"),
        {QDateTime(hoje(), QTime(9, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    const QString pdf = pasta.dir.file(QStringLiteral("comprovante.pdf"));
    // A file path as the printer makes the voucher a PDF. The 300 is taken as hundredths of an
    // inch and becomes the page height: 300 / 100 = 3 in, times 72 = 216 points.
    sql(QStringLiteral("UPDATE PARAMETROS_SAT SET IMP_IMPRESSORA = ?, IMP_LARGURA_BOBINA = 300"), {pdf});
    auto j = mostra(new cash::TfrmLanSan(menu));
    test::TeclaAtalho(j.get(), Qt::Key_I);
    // The voucher printed without a message.
    EXPECT_EQ(caixas.count(), 0);
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_TRUE(info.waitForFinished(30000));
    // 86.36 mm x 3 in = 244.8 x 216 points (pdfinfo rounds).
    const QString saida = QString::fromUtf8(info.readAllStandardOutput());
    EXPECT_TRUE(saida.contains(QStringLiteral("245 x 216 pts"))) << saida.toStdString();

    // An ESC/POS printer file gets the bytes, title and amount included.
    const QString bruto = pasta.dir.file(QStringLiteral("escpos.bin"));
    // The escpos: prefix selects raw output to the path after it. The window stays open between
    // the two prints, so the printer setting is read again at each one.
    sql(QStringLiteral("UPDATE PARAMETROS_SAT SET IMP_IMPRESSORA = ?"), {QStringLiteral("escpos:") + bruto});
    test::TeclaAtalho(j.get(), Qt::Key_I);
    QFile f(bruto);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.contains(":: Sangria de Caixa ::"));
    EXPECT_TRUE(bytes.contains("5,00"));
    test::TeclaAtalho(j.get(), Qt::Key_R);
}

TEST_F(JanelasCaixa, ClosingByKeysProposesTheFundAndClosesTheDay) {
    sql(QStringLiteral("INSERT INTO SANGRIA (SanDat, SanVlr, SanObs, SanUsu) VALUES (?, '30.00', 'A', 'X')"),
        {QDateTime(hoje(), QTime(9, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    // The back office away: the summary waits.
    data::dmRetaguarda->adoconRetaguarda->close();
    auto j = mostra(new cash::TfrmFchCxa(menu));
    cabeNaTela(j.get(), "TfrmFchCxa");
    EXPECT_FALSE(j->btnAcomp->isVisible()); // cashiers do not see it
    EXPECT_EQ(QApplication::focusWidget(), j->btnFechar);
    test::TeclaAtalho(j.get(), Qt::Key_F);
    ASSERT_TRUE(j->Editando());
    EXPECT_EQ(QApplication::focusWidget(), j->edtFundoFim);
    // With no sales, the proposal is the fund of 80.00 less the 30.00 withdrawn. The card list
    // stays hidden for the same reason.
    EXPECT_EQ(j->edtFundoFim->valor(), Decimal::parse(QStringLiteral("50.00")));
    EXPECT_EQ(j->edtSangrias->valor(), Decimal::parse(QStringLiteral("30.00")));
    EXPECT_FALSE(j->grdCartoes->isVisible());
    EXPECT_EQ(j->lblTroco->text(), QStringLiteral("Troco"));
    retrata(j.get(), QStringLiteral("fechamento.png"));

    // No keeps the day open.
    caixas.answerConfirm(false);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    EXPECT_TRUE(j->Editando());
    EXPECT_EQ(valor(QStringLiteral("SELECT CxaSta FROM CAIXA")).toString(), QStringLiteral("A"));

    // Selecting first makes the typed amount replace the proposed 50,00 instead of being added to
    // it.
    j->edtFundoFim->selectAll();
    QTest::keyClicks(j->edtFundoFim, QStringLiteral("45,5"));
    caixas.clear();
    caixas.answerConfirm(true);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    // More boxes may follow, so the first one is checked: it must be the warning, with No as its
    // default button, since closing a day is not something to confirm by a stray Enter.
    ASSERT_GE(caixas.count(), 1);
    EXPECT_TRUE(caixas.calls().first().text.startsWith(QStringLiteral("Ao fechar o caixa")));
    EXPECT_FALSE(caixas.calls().first().defaultYes);
    EXPECT_FALSE(j->Editando());
    // Once the day is closed the focus goes to the exit button, the next step left to the cashier.
    EXPECT_EQ(QApplication::focusWidget(), j->btnSair);
    EXPECT_EQ(valor(QStringLiteral("SELECT CxaSta FROM CAIXA")).toString(), QStringLiteral("F"));
    EXPECT_EQ(Decimal::fromVariant(valor(QStringLiteral("SELECT CxaFunCxaFim FROM CAIXA"))),
              Decimal::parse(QStringLiteral("45.50")));
    EXPECT_EQ(valor(QStringLiteral("SELECT FECHTO_USUARIO FROM CAIXA")).toString(), QStringLiteral("CAIXA1"));
    EXPECT_EQ(data::ResumosPendentes(*data::dmVDA->adoconnVendas), 1);

    caixas.clear();
    test::TeclaAtalho(j.get(), Qt::Key_F);
    // F on the closed day brings one box, with the same text the admin command gives.
    ASSERT_EQ(caixas.count(), 1);
    EXPECT_EQ(caixas.last().text, cash::kDiaCaixaFechado);
}

TEST_F(JanelasCaixaGerente, FollowUpOpensThePreviewOrSaysThereIsNoData) {
    auto j = mostra(new cash::TfrmFchCxa(menu));
    ASSERT_TRUE(j->btnAcomp->isVisible());
    // Thirty days back there is neither a CAIXA row nor a movement, so the follow-up has nothing
    // to print.
    j->dtpDataBase->setDate(hoje().addDays(-30));
    test::TeclaAtalho(j.get(), Qt::Key_A);
    ASSERT_EQ(caixas.count(), 1);
    EXPECT_EQ(caixas.last().text, cash::kSemDadosImpressao);

    // The closing report of the open day: the preview, closed by the test.
    bool previa = false;
    // The timer must be set before the key is pressed: the preview is modal and keeps TeclaAtalho
    // from returning until it is closed. The timer fires inside that wait, notes whether the
    // window is the preview, and closes whichever modal window it finds so that the test can go
    // on.
    QTimer::singleShot(500, j.get(), [&] {
        QWidget* w = QApplication::activeModalWidget();
        previa = w && w->objectName() == QLatin1String("PreviewRelatorio");
        if (w) {
            retrata(w, QStringLiteral("preview.png"));
            w->close();
        }
    });
    test::TeclaAtalho(j.get(), Qt::Key_R);
    EXPECT_TRUE(previa);
}

TEST_F(JanelasCaixa, MovementQueryShowsTheOperationDay) {
    sql(QStringLiteral("INSERT INTO SANGRIA (SanDat, SanVlr, SanObs, SanUsu) VALUES (?, '30.00', 'A', 'X')"),
        {QDateTime(hoje(), QTime(9, 0)).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
    auto j = mostra(new cash::TfrmEmiMovTot(menu));
    cabeNaTela(j.get(), "TfrmEmiMovTot");
    // The date comes from the operation date in PARAMETRO, without being typed.
    EXPECT_EQ(j->dtpDataCaixa->date(), hoje());
    test::TeclaAtalho(j.get(), Qt::Key_P);
    EXPECT_EQ(j->edtFundo->valor(), Decimal::parse(QStringLiteral("80.00")));
    EXPECT_EQ(j->edtSangria->valor(), Decimal::parse(QStringLiteral("30.00")));
    // 80.00 of fund less 30.00 withdrawn; with no other receipts the cash total and the overall
    // total are equal.
    EXPECT_EQ(j->edtTotalDinheiro->valor(), Decimal::parse(QStringLiteral("50.00")));
    EXPECT_EQ(j->edtTotalCaixa->text(), QStringLiteral("50,00"));
    retrata(j.get(), QStringLiteral("movimento.png"));
    // In this window S leaves, whereas in the movement and closing windows it saves.
    test::TeclaAtalho(j.get(), Qt::Key_S);
    EXPECT_FALSE(j->isVisible());
}

} // namespace
