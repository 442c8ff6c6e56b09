// The keyboard follows the window in front with nobody else to move it.

#include "widgets/FocoJanelas.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using kpdv::widgets::FocoJanelas;

QWidget* ativaApos(int ms = 50) {
    QTest::qWait(ms);
    QApplication::processEvents();
    return QApplication::activeWindow();
}

TEST(shell_FocoJanelas, JanelaQueApareceEQueFicaNaFrenteRecebemOTeclado) {
    FocoJanelas foco;
    qApp->installEventFilter(&foco);

    QWidget login;
    auto* campo = new QLineEdit(&login);
    (new QVBoxLayout(&login))->addWidget(campo);
    login.show();
    campo->setFocus();
    EXPECT_EQ(ativaApos(), &login);

    // A box over it, then gone: the login is in front again and its field
    // takes the next keys.
    QDialog caixa(&login);
    caixa.show();
    EXPECT_EQ(ativaApos(), &caixa);
    caixa.hide();
    ASSERT_EQ(ativaApos(), &login);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("GERENTE"));
    EXPECT_EQ(campo->text(), QStringLiteral("GERENTE"));

    // Two windows: closing the newest leaves the older one with the keyboard.
    QWidget menu;
    menu.show();
    EXPECT_EQ(ativaApos(), &menu);
    menu.hide();
    EXPECT_EQ(ativaApos(), &login);

    qApp->removeEventFilter(&foco);
}

} // namespace
