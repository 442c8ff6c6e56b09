/*
 * Drives the access-audit viewer as a manager would: the fixture seeds an access log, logs in,
 * triggers the menu action and then works the window with simulated clicks and keys. Helpers find
 * controls by object name and read results from the window's item model, so the expected lists
 * also fix the order of the rows, oldest access first. Opening the viewer logs one more access
 * dated today, which the counts have to include. Message boxes are recorded in `caixas`, emptied
 * once the window is up, so each test counts its own. The last test checks the typed-date
 * functions without a window.
 */
#include "tests/shell/Captura.h"
#include "tests/shell/Fixture.h"
#include "tests/support/Janelas.h"

#include "audit/ConsultaAuditoria.h"
#include "audit/UF_frmAuditoria.h"

#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTimer>

using namespace kpdv;
using namespace kpdv::audit;
using kpdv::test::Checkout;

namespace {

// The viewer opened by a manager from the menu, over a known access log.
class Auditoria : public Checkout {
protected:
    // Stays null when the login fails; TearDown still runs then and tests it before closing.
    shell::TfrmMenuPrin* menu = nullptr;
    TfrmAuditoriaAcesso* janela = nullptr;

    // The rows go in before the login, so the access logged by opening the viewer comes on top of
    // these five. A failed ASSERT here keeps the test body from running, so the tests can use
    // `menu` and `janela` without checking them.
    void SetUp() override {
        Checkout::SetUp();
        // Inserted out of date order on purpose, so a list in log order cannot pass for a sorted
        // one. The rows also hold the edge cases: a routine (VEN) that begins another's name
        // (Vendas), a user with a quote, doubled here for SQL, and an access at 23:59 for the end
        // of a day.
        sql(QStringLiteral("INSERT INTO TAUDITORIA_USUARIOS (USUARIO, DATA, HORA, ROTINA, ESTACAO) VALUES "
                           "('JOAO', '2024-03-01 08:00:00', '08:00:00', 'Vendas', 'CX01'),"
                           "('MARIA', '2024-03-02 23:59:00', '23:59:00', 'AbeCxa', 'CX02'),"
                           "('D''AVILA', '2024-03-02 09:00:00', '09:00:00', 'FchCxa', 'CX01'),"
                           "('JOAO', '2024-03-03 10:00:00', '10:00:00', 'UF_frmParametro', 'CX01'),"
                           "('JOAO', '2024-02-29 07:00:00', '07:00:00', 'VEN', 'CX01')"));
        menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
        ASSERT_NE(menu, nullptr);
        menu->acao(QStringLiteral("actAuditoriaAcesso"))->trigger();
        janela = qobject_cast<TfrmAuditoriaAcesso*>(menu->janelaAuditoria());
        ASSERT_NE(janela, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(janela));
        // Drops whatever boxes the login and the opening produced.
        caixas.clear();
    }
    // The menu is closed while the base fixture is still up, and a question asked on closing is
    // answered no.
    void TearDown() override {
        if (menu) {
            caixas.answerConfirm(false);
            menu->close();
        }
        Checkout::TearDown();
    }

    // A missing control is reported by name but does not stop the test: the null pointer goes back
    // to the caller, which uses it at once.
    template <typename T> T* controle(const char* nome) const {
        T* c = janela->findChild<T*>(QString::fromLatin1(nome));
        EXPECT_NE(c, nullptr) << nome;
        return c;
    }
    // The texts of one column, top to bottom. Column 1 is the date, 2 the time and 3 the routine.
    // Each cell must have an item, since item() gives null for one that was never set.
    QStringList coluna(int c) const {
        QStringList r;
        for (int i = 0; i < janela->modelo()->rowCount(); ++i)
            r << janela->modelo()->item(i, c)->text();
        return r;
    }
    QStringList rotinas() const { return coluna(3); }
    // A click on the box itself: wide check and radio buttons take clicks
    // only on their indicator and caption.
    template <typename T> void marca(const char* nome) {
        T* botao = controle<T>(nome);
        // Six pixels from the left edge and half way down falls on the indicator. The default
        // point would be the centre, which on a wide button can lie past the caption.
        QTest::mouseClick(botao, Qt::LeftButton, {}, QPoint(6, botao->height() / 2));
    }
    // No button is pressed afterwards: the search follows the text, and the tests read the rows
    // straight after this call. Clearing first keeps the new keys from being added to the last
    // search.
    void digitaPesquisa(const QString& texto) {
        auto* edt = controle<QLineEdit>("edtPesquisa");
        edt->clear();
        QTest::keyClicks(edt, texto);
    }
    // Takes bare digits, as the field supplies the slashes: 010324 reads back as 01/03/24. The
    // cursor is put at 0 after clearing so the first digit lands in the first place of the day. An
    // empty string types nothing and leaves that date blank, and the search runs only at the
    // button.
    void pesquisaDatas(const QString& inicio, const QString& fim) {
        auto* ini = controle<QLineEdit>("edtDataInicial");
        auto* final = controle<QLineEdit>("edtDataFinal");
        ini->clear();
        final->clear();
        ini->setCursorPosition(0);
        QTest::keyClicks(ini, inicio);
        final->setCursorPosition(0);
        QTest::keyClicks(final, fim);
        QTest::mouseClick(controle<QPushButton>("btnPesquisar"), Qt::LeftButton);
    }
};

} // namespace

TEST_F(Auditoria, OpeningRecordsTheAccessAndShowsNothingUntilTheFirstSearch) {
    // The opening must be the newest entry, after those of the login.
    EXPECT_EQ(rotinasRegistradas().last(), QStringLiteral("GERENTE:UF_frmAuditoria"));
    EXPECT_EQ(janela->windowTitle(), QStringLiteral(":: Auditoria de Acesso ::"));
    EXPECT_EQ(janela->modelo()->rowCount(), 0);
    EXPECT_TRUE(controle<QRadioButton>("rbRotina")->isChecked());
    // isHidden tells whether the button itself was hidden, whatever the state of its parents; it
    // belongs to the date search.
    EXPECT_TRUE(controle<QPushButton>("btnPesquisar")->isHidden());
    EXPECT_EQ(controle<QLabel>("pnlRotina")->text(), QStringLiteral("UF_frmAuditoria"));
    EXPECT_FALSE(menu->tmrVerifica()->signalsBlocked());
    EXPECT_TRUE(menu->tmrVerifica()->isActive()); // not blocking: the timer runs on
    EXPECT_EQ(QApplication::focusWidget(), controle<QLineEdit>("edtPesquisa"));
}

// Date and time in their own columns, every column whole, at both screen sizes.
TEST_F(Auditoria, GridFitsTheScreen) {
    marca<QCheckBox>("chkTodos");
    auto* grade = controle<QTableView>("grdAuditoria");
    // The oldest row, stored as 2024-02-29 07:00:00, comes first and is split into its day and its
    // time.
    EXPECT_EQ(coluna(1).first(), QStringLiteral("29/02/2024"));
    EXPECT_EQ(coluna(2).first(), QStringLiteral("07:00:00"));
    for (const QSize tela : test::kTelasCheckout) {
        SCOPED_TRACE(tela.width());
        EXPECT_EQ(test::ProblemasDeTamanho(janela, tela), QStringList());
        int direita = 0;
        for (int c = 0; c < janela->modelo()->columnCount(); ++c) {
            const int largura = grade->columnWidth(c);
            for (int l = 0; l < janela->modelo()->rowCount() && c != 3; ++l) { // the routine takes the rest
                EXPECT_GE(largura,
                          grade->fontMetrics().horizontalAdvance(janela->modelo()->item(l, c)->text()))
                    << c;
            }
            direita = std::max(direita, grade->columnViewportPosition(c) + largura);
        }
        // The furthest right edge of the columns must lie inside the viewport, or the grid would
        // need to scroll sideways.
        EXPECT_LE(direita, grade->viewport()->width());
        test::CapturaTela(janela, QStringLiteral("auditoria-%1").arg(tela.width()));
    }
}

// Typed "ven" becomes VEN and matches only the routine of exactly that name. Ticking the likeness
// box searches again with the text already there and adds Vendas, whatever the case of its
// letters.
TEST_F(Auditoria, SearchByRoutineExactOrByLikeness) {
    digitaPesquisa(QStringLiteral("ven"));
    EXPECT_EQ(controle<QLineEdit>("edtPesquisa")->text(), QStringLiteral("VEN"));
    EXPECT_EQ(rotinas(), QStringList{QStringLiteral("VEN")});

    marca<QCheckBox>("chkSemelhanca");
    EXPECT_EQ(rotinas(), (QStringList{QStringLiteral("VEN"), QStringLiteral("Vendas")}));

    // Likeness is still ticked, and VEN does not contain VENDAS, so only one row is left.
    digitaPesquisa(QStringLiteral("VENDAS"));
    EXPECT_EQ(rotinas(), QStringList{QStringLiteral("Vendas")});
    EXPECT_EQ(caixas.count(), 0);
}

TEST_F(Auditoria, SearchByUserWithAQuoteAndAll) {
    marca<QRadioButton>("rbUsuario");
    // The quote belongs to the name and must reach the query as data: D'AVILA finds its one row.
    digitaPesquisa(QStringLiteral("D'AVILA"));
    EXPECT_EQ(rotinas(), QStringList{QStringLiteral("FchCxa")});
    // Pasted into the SQL text this would make the condition true for every row; taken as a plain
    // user name it matches nobody.
    digitaPesquisa(QStringLiteral("' OR '1'='1"));
    EXPECT_EQ(janela->modelo()->rowCount(), 0);

    // Ticking this lists everything even though the search box still holds a text that matches
    // nothing.
    marca<QCheckBox>("chkTodos");
    // On 2 March FchCxa at 09:00 comes before AbeCxa at 23:59, though it was inserted later: the
    // order is by date and time. Today's access sorts last, so the first five are the seeded rows.
    EXPECT_EQ(rotinas().mid(0, 5),
              (QStringList{QStringLiteral("VEN"), QStringLiteral("Vendas"), QStringLiteral("FchCxa"),
                           QStringLiteral("AbeCxa"), QStringLiteral("UF_frmParametro")}));
    EXPECT_EQ(janela->modelo()->rowCount(), 6); // and today's own access
}

TEST_F(Auditoria, SearchByDateTakesWholeDays) {
    marca<QRadioButton>("rbData");
    EXPECT_TRUE(controle<QLineEdit>("edtPesquisa")->isHidden());
    EXPECT_FALSE(controle<QPushButton>("btnPesquisar")->isHidden());
    EXPECT_EQ(QApplication::focusWidget(), controle<QLineEdit>("edtDataInicial"));

    // From 1 to 2 March leaves out the rows of 29 February and 3 March on either side.
    pesquisaDatas(QStringLiteral("010324"), QStringLiteral("020324"));
    EXPECT_EQ(controle<QLineEdit>("edtDataInicial")->text(), QStringLiteral("01/03/24"));
    // The end date's own accesses, up to 23:59, are inside the range.
    EXPECT_EQ(rotinas(),
              (QStringList{QStringLiteral("Vendas"), QStringLiteral("FchCxa"), QStringLiteral("AbeCxa")}));
    EXPECT_EQ(caixas.count(), 0);
}

TEST_F(Auditoria, DateSearchErrors) {
    marca<QRadioButton>("rbData");
    struct Caso {
        QString inicio, fim, mensagem;
        bool pesquisou;
    };
    // A blank or impossible start date is refused before any search. A bad end date is reported
    // too, but the search has then run and emptied the grid, which `pesquisou` marks.
    const Caso casos[] = {
        {QString(), QStringLiteral("020324"), QStringLiteral("Informe a data inicial"), false},
        {QStringLiteral("310224"), QStringLiteral("020324"), QStringLiteral("A data 31/02/24 é inválida."),
         false},
        {QStringLiteral("010324"), QStringLiteral("320324"), QStringLiteral("Data Inválida !"), true},
    };
    for (const Caso& c : casos) {
        caixas.clear();
        // The marker row tells the two outcomes apart: it survives a refusal and disappears when a
        // search refills the model. The model owns the item.
        janela->modelo()->setRowCount(0);
        janela->modelo()->appendRow(new QStandardItem(QStringLiteral("marca"))); // left as is when refused
        pesquisaDatas(c.inicio, c.fim);
        // Fatal, because last() below needs a box to read; one mistake must also give exactly one
        // message.
        ASSERT_EQ(caixas.count(), 1) << c.mensagem.toStdString();
        EXPECT_EQ(caixas.last().text, c.mensagem);
        if (c.pesquisou) {
            EXPECT_EQ(janela->modelo()->rowCount(), 0); // an invalid end date finds nothing
        } else {
            EXPECT_EQ(janela->modelo()->rowCount(), 1);
            EXPECT_EQ(QApplication::focusWidget(), controle<QLineEdit>("edtDataInicial"));
        }
    }
}

TEST_F(Auditoria, DoubleClickShowsTheDetail) {
    marca<QCheckBox>("chkTodos");
    auto* grade = controle<QTableView>("grdAuditoria");
    EXPECT_EQ(grade->toolTip(), QStringLiteral("Duplo clique para mais informações."));
    QString texto, titulo;
    // The detail runs its own event loop, so the double click returns only after it is closed. The
    // zero timer fires inside that loop, reads the dialog and presses its close button; without it
    // the test would hang. `detalhe` is captured by value because the parameter is gone by then,
    // while the two strings are locals, so no detail may be opened after the test body ends.
    QObject::connect(janela, &TfrmAuditoriaAcesso::detalheAberto, janela, [&](QDialog* detalhe) {
        QTimer::singleShot(0, detalhe, [&, detalhe] {
            texto = static_cast<TfrmRotinaAuditoria*>(detalhe)->texto();
            titulo = detalhe->windowTitle();
            test::CapturaTela(detalhe, QStringLiteral("auditoria-detalhe"));
            QTest::mouseClick(detalhe->findChild<QPushButton*>(QStringLiteral("btnFechar")), Qt::LeftButton);
        });
    });
    // Row 3 by date order: 29 February, 1 March, then 2 March at 09:00 and at 23:59. visualRect is
    // in viewport coordinates, which is why the clicks go to the viewport.
    const QRect celula = grade->visualRect(janela->modelo()->index(3, 0)); // MARIA, 2024-03-02 23:59
    QTest::mouseClick(grade->viewport(), Qt::LeftButton, {}, celula.center());
    QTest::mouseDClick(grade->viewport(), Qt::LeftButton, {}, celula.center());
    EXPECT_EQ(titulo, QStringLiteral(":: Rotina Auditoria ::"));
    const QString maria =
        QStringLiteral("Usuario: MARIA\nLocal de acesso: CX02\nData: '2024-03-02'\nHora: 23:59:00\n"
                       "Rotina: AbeCxa");
    EXPECT_EQ(texto, maria);
    // The window lets go of the closed detail.
    EXPECT_EQ(janela->detalhe(), nullptr);

    // From the keyboard: Enter on the current row.
    texto.clear();
    // `texto` was emptied first, so the old value cannot pass for a new one; the connection made
    // above serves this opening as well.
    grade->setFocus();
    grade->setCurrentIndex(janela->modelo()->index(3, 0));
    QTest::keyClick(grade, Qt::Key_Return);
    EXPECT_EQ(texto, maria);
}

TEST_F(Auditoria, CtrlFClosesAndTheNextUseCreatesANewWindow) {
    // A QPointer turns null when its widget is destroyed, which tells destruction from mere
    // hiding. `janela` itself dangles from then on, so the rest of the test goes through the menu.
    QPointer<QWidget> antes = janela;
    QTest::keyClick(janela, Qt::Key_F, Qt::ControlModifier);
    apagaJanelasFechadas();
    EXPECT_TRUE(antes.isNull());
    menu->acao(QStringLiteral("actAuditoriaAcesso"))->trigger();
    ASSERT_NE(menu->janelaAuditoria(), nullptr);
    // Both openings are logged, not only the first.
    EXPECT_EQ(rotinasRegistradas().count(QStringLiteral("GERENTE:UF_frmAuditoria")), 2);
}

TEST(audit_DataDigitada, TwoDigitYearsAndInvalidDays) {
    // Lower bound that does not tie the test to one century: in 2026 it is (2026 - 50) / 100 * 100
    // = 1900, in 2060 it is 2000.
    const int seculo = (QDate::currentDate().year() - 50) / 100 * 100;
    // 29 February exists in 1924 as well as in 2024, so this holds whichever century the two
    // digits are given.
    EXPECT_TRUE(DataDigitada(QStringLiteral("29/02/24")).isValid());
    EXPECT_FALSE(DataDigitada(QStringLiteral("31/02/24")).isValid());
    EXPECT_FALSE(DataDigitada(QStringLiteral("  /  /  ")).isValid());
    EXPECT_EQ(DataDigitada(QStringLiteral("01/03/2024")), QDate(2024, 3, 1));
    EXPECT_EQ(DataDigitada(QStringLiteral("01/03/24")).year() % 100, 24);
    EXPECT_GE(DataDigitada(QStringLiteral("01/03/24")).year(), seculo);
    EXPECT_TRUE(DataVazia(QStringLiteral("  /  /  ")));
    // One typed digit is enough for the date to count as filled in.
    EXPECT_FALSE(DataVazia(QStringLiteral("1 /  /  ")));
}
