/*
 * Exercises the opening of a cash day from the window's buttons down to the CAIXA and PARAMETRO
 * rows, and the gate that lets sales start or blocks them. The shared fixture logs a cashier in,
 * seeds CAIXA with SQL and drives the window through its shortcuts, while a recording prompt
 * supplies the answers and keeps the messages for checking. Two state checks, browsing and
 * editing, are applied around the steps to show which side of the window's cycle it is on. Results
 * are read both from the tables and from the datasets in memory, because an unsaved row shows up
 * only in the latter. Answers to the question have to be set before the shortcut that raises it.
 */
#include "tests/shell/Captura.h"
#include "tests/shell/Fixture.h"
#include "tests/support/Janelas.h"

#include "cash/AbeCxa.h"
#include "cash/RegistraCaixa.h"
#include "cash/RegraCaixa.h"
#include "cash/VerificaCaixa.h"
#include "widgets/controls/EditNumerico.h"

#include <QAction>
#include <QDateEdit>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

using namespace kpdv;
using kpdv::cash::TfrmAbeCxa;

namespace {

QDate hoje() {
    return QDate::currentDate();
}
QString br(const QDate& d) {
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

// Checkout logged in as the cashier, with the cash windows registered.
class Caixa : public test::Checkout {
protected:
    // Becomes null by itself when the menu is destroyed, which is what TearDown tests before
    // closing it.
    QPointer<shell::TfrmMenuPrin> menu;

    // The back office stands in with the local SQLite file: the opening only
    // reads its clock.
    virtual bool comRetaguarda() const { return true; }

    // Runs as a virtual call after construction, so a derived fixture's comRetaguarda() decides
    // whether the second connection file exists. The file is copied and the cash windows are
    // registered before the base SetUp and the login, so both are in place when the menu appears.
    void SetUp() override {
        if (comRetaguarda()) {
            ASSERT_TRUE(QFile::copy(pasta.dir.file(QStringLiteral("KestroPdv.udl")),
                                    pasta.dir.file(QStringLiteral("KestroRetaguarda.udl"))));
        }
        cash::RegistraCaixa();
        Checkout::SetUp();
        menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
        ASSERT_NE(menu, nullptr);
        // Drops whatever the login recorded, so the prompt counts in the tests start at zero.
        caixas.clear();
    }
    void TearDown() override {
        // TearDown also runs after a fatal failure in SetUp, when there may be no menu. The answer
        // is set first so that a question raised by closing does not meet a leftover yes.
        if (menu) {
            caixas.answerConfirm(false);
            menu->close();
        }
        Checkout::TearDown();
    }

    // Seeds a day at midnight. The initial fund is fixed at 100.00, so an opening that proposes
    // another amount must have taken it from fundoFim, the closing fund.
    static void insereDia(const QDate& dia, const QString& status,
                          const QString& fundoFim = QStringLiteral("0")) {
        sql(QStringLiteral(
                "INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaFunCxaFim, CxaSta) VALUES (?, ?, ?, ?)"),
            {dia.startOfDay(), QStringLiteral("100.00"), fundoFim, status});
    }
    // Counts rows in the table itself, so a row still being edited in the window is not included.
    static int dias() { return valor(QStringLiteral("SELECT COUNT(*) FROM CAIXA")).toInt(); }
    // Keeps the first ten characters, the yyyy-MM-dd part, and drops any time after them. A null
    // value gives an invalid QDate, which still compares equal to another invalid one in the
    // before and after checks.
    static QDate pardatcxa() {
        return QDate::fromString(valor(QStringLiteral("SELECT PARDATCXA FROM PARAMETRO")).toString().left(10),
                                 Qt::ISODate);
    }

    // Shows the window without blocking, so the test body can go on driving it, unlike the menu
    // entry. The caller owns it although the menu is its parent: the pointer must go out of scope
    // before the menu is destroyed, as it does when it is local to a test.
    std::unique_ptr<TfrmAbeCxa> mostraJanela() {
        auto janela = std::make_unique<TfrmAbeCxa>(menu);
        janela->setWindowModality(Qt::ApplicationModal); // as the menu shows it
        janela->show();
        janela->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(janela.get()));
        return janela;
    }

    // Browsing: only Abrir and Sair are available and both fields are locked. It is the exact
    // opposite of esperaEdicao, so a control that misses the switch fails one of the two.
    static void esperaNavegacao(TfrmAbeCxa* j) {
        EXPECT_FALSE(j->Editando());
        EXPECT_TRUE(j->btnAbrir()->isEnabled());
        EXPECT_TRUE(j->btnSair()->isEnabled());
        EXPECT_FALSE(j->btnSalvar()->isEnabled());
        EXPECT_FALSE(j->btnCancelar()->isEnabled());
        EXPECT_FALSE(j->edtCxaDat()->isEnabled());
        EXPECT_FALSE(j->edtCxaFunCxaIni()->isEnabled());
    }
    static void esperaEdicao(TfrmAbeCxa* j) {
        EXPECT_TRUE(j->Editando());
        EXPECT_FALSE(j->btnAbrir()->isEnabled());
        EXPECT_FALSE(j->btnSair()->isEnabled());
        EXPECT_TRUE(j->btnSalvar()->isEnabled());
        EXPECT_TRUE(j->btnCancelar()->isEnabled());
        EXPECT_TRUE(j->edtCxaDat()->isEnabled());
        EXPECT_TRUE(j->edtCxaFunCxaIni()->isEnabled());
    }
};

// Same checkout, but KestroRetaguarda.udl is not created, so the opening cannot get the back
// office's clock.
class CaixaSemRetaguarda : public Caixa {
protected:
    bool comRetaguarda() const override { return false; }
};

} // namespace

TEST_F(Caixa, GateFollowsTheLatestDayAndTheServerClock) {
    // An empty CAIXA passes: no latest date, no rule refuses.
    EXPECT_TRUE(cash::VerificaCaixa());
    EXPECT_EQ(caixas.count(), 0);

    struct Caso {
        const char* nome;
        QDate dia;
        QString status;
        bool liberado;
        QString mensagem;
    };
    const QDate ontem = hoje().addDays(-1);
    const QTime agora = QTime::currentTime();
    // Yesterday's open day is still accepted up to 120 minutes past midnight: 02:00 gives 120 and
    // passes, 02:01 gives 121 and is refused.
    const bool depoisDasDuas = agora.hour() * 60 + agora.minute() > 120;
    const QList<Caso> casos = {
        {"hoje aberto", hoje(), QStringLiteral("A"), true, {}},
        {"hoje fechado", hoje(), QStringLiteral("F"), false,
         QStringLiteral("Data-Caixa atual(") + hoje().toString(Qt::ISODate) +
             QStringLiteral(") já finalizado. Venda bloqueada!")},
        {"ontem fechado", ontem, QStringLiteral("F"), false, cash::kCaixaRealizeAbertura},
        {"ontem aberto", ontem, QStringLiteral("A"), !depoisDasDuas,
         depoisDasDuas ? cash::kCaixaTolerancia + u'\r' + cash::kCaixaRealizeFechamento : QString()},
    };
    for (const Caso& c : casos) {
        // The clock may move on between reading agora and calling the gate. Read at 02:00 the case
        // expects release, yet a gate running at 02:01 would refuse, so both minutes are skipped.
        if (QStringLiteral("ontem aberto") == QLatin1String(c.nome) && agora.hour() == 2 &&
            agora.minute() <= 1)
            continue; // the tolerance's own minute: the table of the rule covers it
        sql(QStringLiteral("DELETE FROM CAIXA"));
        insereDia(c.dia.addDays(-3), QStringLiteral("F")); // only the latest day counts
        insereDia(c.dia, c.status);
        caixas.clear();
        // A marker no date can match: it must be replaced when the gate passes and must survive
        // when the gate refuses.
        menu->lblParDatCxa()->setText(QStringLiteral("-"));
        EXPECT_EQ(cash::VerificaCaixa(), c.liberado) << c.nome;
        if (c.liberado) {
            EXPECT_EQ(caixas.count(), 0) << c.nome;
            EXPECT_NE(menu->lblParDatCxa()->text(), QStringLiteral("-")) << c.nome;
        } else {
            // Fatal, because last() below needs a recorded prompt.
            ASSERT_EQ(caixas.count(), 1) << c.nome;
            EXPECT_EQ(caixas.last().text, c.mensagem) << c.nome;
            EXPECT_EQ(caixas.last().caption, QStringLiteral("Aviso do Sistema")) << c.nome;
            EXPECT_EQ(menu->lblParDatCxa()->text(), QStringLiteral("-")) << c.nome;
        }
    }
}

TEST_F(Caixa, MenuEntryOpensADayWithTheLastClosingFund) {
    const QDate ontem = hoje().addDays(-1);
    insereDia(ontem, QStringLiteral("F"), QStringLiteral("250.50"));

    bool rodou = false;
    // The menu entry runs the window modally and trigger() does not return until it closes, so the
    // checks are queued first and run inside the window's own event loop. Capturing locals by
    // reference works for the same reason.
    QTimer::singleShot(0, menu, [&] {
        auto* j = qobject_cast<TfrmAbeCxa*>(QApplication::activeModalWidget());
        ASSERT_NE(j, nullptr);
        // An ASSERT inside the lambda leaves only the lambda. The flag lets the test body notice
        // that the window never came up.
        rodou = true;
        // Closes the window on early returns too; otherwise a failed ASSERT would leave trigger()
        // waiting forever.
        const auto sai = qScopeGuard([j] { j->close(); });
        test::AtivaJanela(j);
        EXPECT_EQ(j->windowTitle(), QStringLiteral("Abertura do Caixa"));
        esperaNavegacao(j);
        EXPECT_EQ(QApplication::focusWidget(), j->btnAbrir());
        EXPECT_EQ(j->edtCxaDat()->date(), ontem); // the latest row

        test::TeclaAtalho(j, Qt::Key_A);
        esperaEdicao(j);
        EXPECT_EQ(QApplication::focusWidget(), j->edtCxaDat());
        EXPECT_EQ(j->edtCxaDat()->date(), hoje());
        // The proposed fund is yesterday's closing 250.50, not its initial 100.00.
        EXPECT_EQ(j->edtCxaFunCxaIni()->valor(), Decimal::parse(QStringLiteral("250.50")));

        // One Tab leaves the date, unchanged, for the fund; Shift+Tab comes back.
        QTest::keyClick(j->edtCxaDat(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), j->edtCxaFunCxaIni());
        QTest::keyClick(j->edtCxaFunCxaIni(), Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), j->edtCxaDat());
        QTest::keyClick(j->edtCxaDat(), Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), j->edtCxaFunCxaIni());
        EXPECT_EQ(j->edtCxaDat()->date(), hoje());
        // With the proposal selected, typing replaces it. The comma is the decimal mark: 1234,5 is
        // displayed as 1.234,50 and stored as 1234.50.
        j->edtCxaFunCxaIni()->selectAll();
        QTest::keyClicks(j->edtCxaFunCxaIni(), QStringLiteral("1234,5"));
        caixas.answerConfirm(true);
        test::TeclaAtalho(j, Qt::Key_S);

        ASSERT_GE(caixas.count(), 1);
        EXPECT_EQ(caixas.last().kind, test::RecordingPrompt::Kind::Confirm);
        EXPECT_EQ(caixas.last().text, QStringLiteral("Confirma abertura do Caixa ?"));
        // The question defaults to No, so opening the day takes a deliberate yes.
        EXPECT_FALSE(caixas.last().defaultYes);
        esperaNavegacao(j);
        EXPECT_EQ(QApplication::focusWidget(), j->btnSair());
        EXPECT_EQ(j->edtCxaFunCxaIni()->text(), QStringLiteral("1.234,50"));

        // A second opening of the same date is refused.
        caixas.clear();
        test::TeclaAtalho(j, Qt::Key_A);
        ASSERT_EQ(caixas.count(), 1);
        EXPECT_EQ(caixas.last().text, cash::kDiaJaAberto);
        esperaNavegacao(j);
    });
    menu->acao(QStringLiteral("actAberturaCaixa"))->trigger();
    ASSERT_TRUE(rodou);

    // Yesterday's row plus the one just saved; the refused second opening added none.
    EXPECT_EQ(dias(), 2);
    db::Dataset ds(*data::dmVDA->adoconnVendas, QStringLiteral("SELECT * FROM CAIXA WHERE CxaSta = 'A'"));
    ds.open();
    ASSERT_EQ(ds.recordCount(), 1);
    EXPECT_EQ(cash::DiaDe(ds, QStringLiteral("CxaDat")), hoje());
    // The day is stored at midnight, while the moment of opening goes to ABERTURA_DT.
    EXPECT_EQ(ds.asDateTime(QStringLiteral("CxaDat")).time(), QTime(0, 0));
    EXPECT_EQ(ds.asDecimal(QStringLiteral("CxaFunCxaIni")), Decimal::parse(QStringLiteral("1234.50")));
    EXPECT_EQ(ds.asString(QStringLiteral("ABERTURA_USUARIO")), QStringLiteral("CAIXA1"));
    EXPECT_TRUE(ds.asDateTime(QStringLiteral("ABERTURA_DT")).isValid());
    EXPECT_EQ(pardatcxa(), hoje());
    EXPECT_FALSE(data::dmVDA->tblCaixa->isOpen()); // closing the window closes CAIXA
    EXPECT_TRUE(rotinasRegistradas().contains(QStringLiteral("CAIXA1:AbeCxa")));

    // The day just opened lets sales start, and the menu shows its date.
    caixas.clear();
    EXPECT_TRUE(cash::VerificaCaixa());
    EXPECT_EQ(menu->lblParDatCxa()->text(), br(hoje()));
}

TEST_F(Caixa, OpeningRefusedWhileADayIsOpenOrTodayIsTaken) {
    struct Caso {
        const char* nome;
        QDate dia;
        QString status;
        QString mensagem;
    };
    // A row dated today decides the message before its status does: today's open day gives
    // kDiaJaAberto, not the general kExisteDiaAberto. An open day from an earlier date blocks
    // whatever its age, one day or nine.
    const QList<Caso> casos = {
        {"hoje aberto", hoje(), QStringLiteral("A"), cash::kDiaJaAberto},
        {"hoje fechado", hoje(), QStringLiteral("F"), cash::kDiaJaFechado},
        {"ontem aberto", hoje().addDays(-1), QStringLiteral("A"), cash::kExisteDiaAberto},
        {"antigo aberto", hoje().addDays(-9), QStringLiteral("A"), cash::kExisteDiaAberto},
    };
    for (const Caso& c : casos) {
        sql(QStringLiteral("DELETE FROM CAIXA"));
        insereDia(c.dia, c.status);
        caixas.clear();
        // Created after the row is seeded, so that it loads this case's CAIXA.
        auto j = mostraJanela();
        test::TeclaAtalho(j.get(), Qt::Key_A);
        ASSERT_EQ(caixas.count(), 1) << c.nome;
        EXPECT_EQ(caixas.last().text, c.mensagem) << c.nome;
        EXPECT_EQ(caixas.last().icon, Prompt::Icon::Information) << c.nome;
        esperaNavegacao(j.get());
        // The refusal comes before a new row is started, so the dataset holds no pending row
        // either.
        EXPECT_EQ(data::dmVDA->tblCaixa->recordCount(), 1) << c.nome;
        j->close();
        EXPECT_EQ(dias(), 1) << c.nome;
    }
}

TEST_F(Caixa, BadInputIsRefusedBeforeTheQuestionAndCancelDiscardsTheRow) {
    const QDate ontem = hoje().addDays(-1);
    insereDia(ontem, QStringLiteral("F"), QStringLiteral("80"));
    const QDate antes = pardatcxa();
    auto j = mostraJanela();
    test::TeclaAtalho(j.get(), Qt::Key_A);
    esperaEdicao(j.get());

    // Letters and a minus sign do not go in.
    j->edtCxaFunCxaIni()->setFocus();
    j->edtCxaFunCxaIni()->selectAll();
    QTest::keyClicks(j->edtCxaFunCxaIni(), QStringLiteral("-1a2,3x"));
    // The filter drops single characters and keeps the rest in order, so -1a2,3x leaves 12,3.
    EXPECT_EQ(j->edtCxaFunCxaIni()->text(), QStringLiteral("12,3"));

    // Beyond what CAIXA's money column holds.
    j->edtCxaFunCxaIni()->selectAll();
    // Fourteen digits are accepted while typing and refused only on saving. The single prompt
    // shows that the question was not reached, and focus goes back to the field at fault.
    QTest::keyClicks(j->edtCxaFunCxaIni(), QStringLiteral("99999999999999"));
    test::TeclaAtalho(j.get(), Qt::Key_S);
    ASSERT_EQ(caixas.count(), 1);
    EXPECT_EQ(caixas.last().text, QStringLiteral("Valor do Fundo Caixa (Inicial) inválido !"));
    EXPECT_EQ(QApplication::focusWidget(), j->edtCxaFunCxaIni());
    esperaEdicao(j.get());

    // A date that is not after the latest day would break the date order.
    j->edtCxaFunCxaIni()->selectAll();
    QTest::keyClicks(j->edtCxaFunCxaIni(), QStringLiteral("10"));
    // The same date and an earlier one are both refused, so the new day must be strictly later.
    // The fund was made valid first, leaving the date as the only reason.
    for (const QDate& d : {ontem, ontem.addDays(-5)}) {
        caixas.clear();
        j->edtCxaDat()->setDate(d);
        test::TeclaAtalho(j.get(), Qt::Key_S);
        ASSERT_EQ(caixas.count(), 1);
        EXPECT_EQ(caixas.last().text,
                  QStringLiteral("Data do caixa inválida !\rInforme uma data posterior a ") + br(ontem) +
                      QStringLiteral("."));
        EXPECT_EQ(QApplication::focusWidget(), j->edtCxaDat());
    }

    // No to the question keeps the row in editing, unsaved.
    caixas.clear();
    j->edtCxaDat()->setDate(hoje());
    caixas.answerConfirm(false);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    esperaEdicao(j.get());
    EXPECT_EQ(dias(), 1);

    test::TeclaAtalho(j.get(), Qt::Key_C);
    esperaNavegacao(j.get());
    // Cancelling drops the new row and the window shows the latest saved day again.
    EXPECT_EQ(j->edtCxaDat()->date(), ontem);
    EXPECT_EQ(data::dmVDA->tblCaixa->recordCount(), 1);
    EXPECT_EQ(QApplication::focusWidget(), j->btnAbrir());
    j->close();
    EXPECT_EQ(dias(), 1);
    EXPECT_EQ(pardatcxa(), antes);
}

// A dialog: its own size, which fits the smallest monitor, in browsing and editing.
TEST_F(Caixa, WindowFitsTheMonitor) {
    insereDia(hoje().addDays(-1), QStringLiteral("F"), QStringLiteral("250.50"));
    auto j = mostraJanela();
    for (const QSize tela : test::kTelasCheckout)
        EXPECT_EQ(test::ProblemasDeTamanho(j.get(), tela, false), QStringList()) << tela.width();
    test::CapturaTela(j.get(), QStringLiteral("abertura-caixa"));
    test::TeclaAtalho(j.get(), Qt::Key_A);
    esperaEdicao(j.get());
    // Editing is measured only against the first screen size of the list; browsing was measured
    // against them all.
    EXPECT_EQ(test::ProblemasDeTamanho(j.get(), test::kTelasCheckout[0], false), QStringList());
    test::CapturaTela(j.get(), QStringLiteral("abertura-caixa-edicao"));
    test::TeclaAtalho(j.get(), Qt::Key_C);
    j->close();
}

TEST_F(CaixaSemRetaguarda, UnreachableBackOfficeWritesNothing) {
    const QDate antes = pardatcxa();
    auto j = mostraJanela();
    test::TeclaAtalho(j.get(), Qt::Key_A);
    caixas.answerConfirm(true);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    // Only a manager may open with the local clock: the cashier is told so, with the cause.
    ASSERT_EQ(caixas.count(), 2);
    EXPECT_TRUE(caixas.last().text.startsWith(cash::kAberturaSoGerente)) << caixas.last().text.toStdString();
    EXPECT_TRUE(caixas.last().text.contains(QStringLiteral("KestroRetaguarda.udl")))
        << caixas.last().text.toStdString();
    esperaEdicao(j.get());
    EXPECT_EQ(dias(), 0);
    EXPECT_EQ(pardatcxa(), antes);
    // The dataset in memory must agree with the table, or later code would read an operation date
    // that was never saved. An empty dataset counts as an invalid date, matching what pardatcxa()
    // gives for null.
    EXPECT_EQ(data::dmVDA->tblParametro->isEmpty()
                  ? QDate()
                  : cash::DiaDe(*data::dmVDA->tblParametro, QStringLiteral("PARDATCXA")),
              antes);
    test::TeclaAtalho(j.get(), Qt::Key_C);
    esperaNavegacao(j.get());
    j->close();
    EXPECT_EQ(dias(), 0);
}

TEST_F(Caixa, FailedRowKeepsTheOperationDateUnchanged) {
    // PARDATCXA and the day's row go in together: a refused row leaves neither.
    sql(QStringLiteral("CREATE TRIGGER recusa_caixa BEFORE INSERT ON CAIXA BEGIN "
                       "SELECT RAISE(ABORT, 'gravação recusada'); END"));
    const QDate antes = pardatcxa();
    auto j = mostraJanela();
    test::TeclaAtalho(j.get(), Qt::Key_A);
    caixas.answerConfirm(true);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    EXPECT_TRUE(menu->mLog()->toPlainText().contains(QStringLiteral("gravação recusada")));
    EXPECT_TRUE(caixas.last().text.contains(QStringLiteral("gravação recusada")));
    // The window stays in editing after the failure, so the cashier can try again without
    // retyping.
    esperaEdicao(j.get());
    EXPECT_EQ(dias(), 0);
    EXPECT_EQ(pardatcxa(), antes);
    const db::Dataset& par = *data::dmVDA->tblParametro;
    EXPECT_EQ(par.isEmpty() ? QDate() : cash::DiaDe(par, QStringLiteral("PARDATCXA")), antes);

    // Once the cause is gone the same row saves.
    sql(QStringLiteral("DROP TRIGGER recusa_caixa"));
    // The second attempt asks the question again, so the answer is set once more before the
    // shortcut.
    caixas.answerConfirm(true);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    esperaNavegacao(j.get());
    EXPECT_EQ(dias(), 1);
    EXPECT_EQ(pardatcxa(), hoje());
    j->close();
}
