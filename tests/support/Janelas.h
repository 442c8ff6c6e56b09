#pragma once

// Window checks for GUI tests: does everything fit a checkout monitor?

#include <QApplication>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace kpdv::test {

// The monitors a checkout runs on, smallest and largest.
inline const QSize kTelasCheckout[] = {QSize(1024, 768), QSize(1920, 1080)};

// Resizes `janela` to `tela` (a maximized window fills it; a dialog keeps its
// own size, which must fit), lets the layouts settle and lists what does not
// fit: the window itself when its layout needs more than the screen, and
// each visible control that lies partly outside the window or is squeezed
// to nothing. Empty when everything fits.
inline QStringList ProblemasDeTamanho(QWidget* janela, QSize tela, bool preenche = true) {
    if (preenche) janela->resize(tela);
    QApplication::processEvents();
    QStringList problemas;
    if (janela->width() > tela.width() || janela->height() > tela.height())
        problemas << QStringLiteral("janela %1x%2 maior que a tela %3x%4")
                         .arg(janela->width())
                         .arg(janela->height())
                         .arg(tela.width())
                         .arg(tela.height());
    const QRect area = janela->rect();
    for (const QWidget* w : janela->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(janela) || w->isWindow()) continue;
        const QRect r(w->mapTo(janela, QPoint(0, 0)), w->size());
        if (!area.contains(r) || r.isEmpty())
            problemas << QStringLiteral("%1 (%2) em %3,%4 %5x%6")
                             .arg(w->objectName(), QString::fromLatin1(w->metaObject()->className()))
                             .arg(r.x())
                             .arg(r.y())
                             .arg(r.width())
                             .arg(r.height());
    }
    return problemas;
}

// Makes the window active: the offscreen platform does not hand activation
// over by itself, and keys reach only the active window.
inline void AtivaJanela(QWidget* janela) {
    if (QApplication::activeWindow() != janela->window()) {
        QApplication::setActiveWindow(janela->window());
        janela->window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(janela));
    }
}

// Alt + the underlined letter of a button, typed where the focus is.
inline void TeclaAtalho(QWidget* janela, Qt::Key letra) {
    AtivaJanela(janela);
    QWidget* alvo = janela->focusWidget() ? janela->focusWidget() : janela;
    QTest::keyClick(alvo, letra, Qt::AltModifier);
    QTest::qWait(200); // a mnemonic clicks its button after a short animation
}

} // namespace kpdv::test
