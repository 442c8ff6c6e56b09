/*
 * Checks three small widget helpers: a label that triggers an action, a numeric edit in Brazilian
 * notation and the conversion of VCL colour names. The edit's tests share a form with a second
 * field, because the edit changes its text with the focus: plain digits while editing, grouped and
 * rounded after leaving. Typing and leaving are therefore separate steps, each followed by
 * processEvents so the focus change is complete before anything is read.
 */
#include "widgets/controls/CoresVcl.h"
#include "widgets/controls/EditNumerico.h"
#include "widgets/controls/RotuloAtalho.h"

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "tests/shell/Apoio.h"

using kpdv::Decimal;
using namespace kpdv::widgets;

namespace {

// A form with the numeric edit and a second field to move the focus to.
struct Formulario {
    // Declared first, since the two edits take its address as parent when they are built; it also
    // deletes them.
    QWidget janela;
    EditNumerico* edit = new EditNumerico(&janela);
    QLineEdit* outro = new QLineEdit(&janela);
    // The second field is moved down so it does not cover the edit, and both exist before show()
    // so they appear with the window.
    Formulario() {
        outro->move(0, 40);
        janela.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&janela));
    }
    // Gaining the focus can rewrite the text, so that is let through before selectAll. The first
    // key then replaces the whole selection; with no keys the old text stays.
    void digita(const QString& teclas) {
        edit->setFocus();
        QApplication::processEvents();
        edit->selectAll();
        QTest::keyClicks(edit, teclas);
    }
    // Leaving the edit is what applies the range and shows the formatted value.
    void sai() {
        outro->setFocus();
        QApplication::processEvents();
    }
};

} // namespace

TEST(controls_RotuloAtalho, ClickRunsTheKeysActionOnlyWhenEnabled) {
    QWidget janela;
    auto* acao = new QAction(&janela);
    acao->setShortcut(Qt::Key_F2);
    // The shortcut works only once the action belongs to a widget of the window; the label's click
    // does not depend on it.
    janela.addAction(acao);
    int vezes = 0;
    QObject::connect(acao, &QAction::triggered, [&] { ++vezes; });
    auto* rotulo = new RotuloAtalho(QStringLiteral("Nova <F2>"), &janela);
    rotulo->setAcao(acao);
    rotulo->resize(100, 20);
    janela.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&janela));

    QTest::mouseClick(rotulo, Qt::LeftButton);
    EXPECT_EQ(vezes, 1);
    QTest::keyClick(&janela, Qt::Key_F2); // the key reaches the same handler
    EXPECT_EQ(vezes, 2);
    QTest::mouseClick(rotulo, Qt::RightButton);
    EXPECT_EQ(vezes, 2);
    acao->setEnabled(false);
    QTest::mouseClick(rotulo, Qt::LeftButton);
    EXPECT_EQ(vezes, 2);
}

TEST(controls_EditNumerico, TypedInBrazilianNotationShownWithThousands) {
    Formulario f;
    // Four places are kept and two shown: 1234,5678 becomes 1.234,57 on leaving, while the value
    // keeps all four.
    f.edit->setCasasEdicao(4);
    f.edit->setCasasExibicao(2);
    f.digita(QStringLiteral("1234.5678")); // the point key types the decimal comma
    EXPECT_EQ(f.edit->text(), QStringLiteral("1234,5678"));
    f.sai();
    EXPECT_EQ(f.edit->valor(), Decimal::parse(QStringLiteral("1234.5678")));
    EXPECT_EQ(f.edit->text(), QStringLiteral("1.234,57"));
    f.edit->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(f.edit->text(), QStringLiteral("1234,5678")); // editing shows every typed place
}

TEST(controls_EditNumerico, RefusesWhatIsNotANumberOrHasTooManyPlaces) {
    struct Caso {
        const char* teclas;
        const char* texto;
    };
    const Caso casos[] = {
        {"12a,3", "12,3"},  // letters are refused
        {"1,2345", "1,23"}, // no more places than the edit takes
        {"1,2,3", "1,23"},  // one decimal comma
        {"-5", "5"},        // no sign when the minimum is not negative
        {"1.000", "1,00"},  // thousands are never typed
    };
    for (const auto& c : casos) {
        // A new form for each case, so no text or state carries over.
        Formulario f;
        f.edit->setCasasEdicao(2);
        f.edit->setFaixa(Decimal(), std::nullopt);
        f.digita(QString::fromUtf8(c.teclas));
        EXPECT_EQ(f.edit->text(), QString::fromUtf8(c.texto)) << c.teclas;
    }
}

// Typing beyond the range is allowed; the correction comes on leaving. 1500 becomes 999.999 and
// the signal carries the 1500 that was typed, 0 rises to 0.001 with a second signal, and 12,5
// passes unchanged, so the count stays at 2.
TEST(controls_EditNumerico, OutOfRangeIsBroughtToTheLimitAndReported) {
    Formulario f;
    f.edit->setCasasEdicao(3);
    f.edit->setFaixa(Decimal::parse(QStringLiteral("0.001")), Decimal::parse(QStringLiteral("999.999")));
    QSignalSpy fora(f.edit, &EditNumerico::foraDaFaixa);
    f.digita(QStringLiteral("1500"));
    f.sai();
    EXPECT_EQ(f.edit->valor(), Decimal::parse(QStringLiteral("999.999")));
    ASSERT_EQ(fora.count(), 1);
    EXPECT_EQ(fora.at(0).at(0).value<Decimal>(), Decimal::fromInt(1500));

    f.digita(QStringLiteral("0"));
    f.sai();
    EXPECT_EQ(f.edit->valor(), Decimal::parse(QStringLiteral("0.001")));
    f.digita(QStringLiteral("12,5"));
    f.sai();
    EXPECT_EQ(f.edit->valor(), Decimal::parse(QStringLiteral("12.5")));
    EXPECT_EQ(fora.count(), 2);
}

// The value is read with the focus still in the edit, so half-typed text must already give a
// number: a lone "-" is 0 and "-,25" is -0.25. The open range is what lets the sign in.
TEST(controls_EditNumerico, EmptyAndPartialTextsReadAsNumbers) {
    Formulario f;
    f.edit->setFaixa(std::nullopt, std::nullopt);
    for (const auto& [texto, esperado] :
         {std::pair{"", "0"}, {",5", "0.5"}, {"7,", "7"}, {"-", "0"}, {"-,25", "-0.25"}}) {
        f.digita(QString::fromUtf8(texto));
        // The empty case sends no keys and would otherwise leave the earlier text selected in
        // place.
        if (QString::fromUtf8(texto).isEmpty()) f.edit->clear();
        EXPECT_EQ(f.edit->valor(), Decimal::parse(QString::fromUtf8(esperado))) << texto;
    }
    // The focus has to leave first, as a focused edit would show the ungrouped editing form.
    f.sai();
    f.edit->setValor(Decimal::parse(QStringLiteral("-1234567.891")));
    EXPECT_EQ(f.edit->text(), QStringLiteral("-1.234.567,89"));
}

TEST(controls_CoresVcl, NamesAndValues) {
    // Names are matched whatever their case. CorPorNome gives nothing for an unknown name, while
    // CorVcl falls back to the colour passed to it.
    EXPECT_EQ(CorVcl(QStringLiteral("clGreen")), QColor(0, 128, 0));
    EXPECT_EQ(CorVcl(QStringLiteral("CLBLUE")), QColor(0, 0, 255));
    EXPECT_EQ(CorVcl(QStringLiteral("clMaroon")), QColor(128, 0, 0));
    // The lowest byte is red, so FF at the end is pure red and not blue.
    EXPECT_EQ(CorVcl(QStringLiteral("$000000FF")), QColor(255, 0, 0)); // BGR byte order
    EXPECT_FALSE(CorPorNome(QStringLiteral("verde")).has_value());
    EXPECT_EQ(CorVcl(QStringLiteral("verde"), Qt::black), QColor(Qt::black));
    EXPECT_EQ(CorVcl(QString()), QColor(0, 128, 0));

    EXPECT_EQ(NomeCorVcl(QColor(0, 0, 255)), QStringLiteral("clBlue"));
    EXPECT_EQ(NomeCorVcl(QColor(255, 255, 0)), QStringLiteral("clYellow"));
    // A colour without a name comes back as clGreen, so turning it into a name and back loses it.
    EXPECT_EQ(NomeCorVcl(QColor(1, 2, 3)), QStringLiteral("clGreen")); // unnamed colours
}
