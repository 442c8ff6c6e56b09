#include "widgets/FocoJanelas.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace kpdv::widgets {

namespace {

bool janelaDeTrabalho(const QWidget* w) {
    if (!w || !w->isWindow()) return false;
    const Qt::WindowType tipo = w->windowType();
    return tipo == Qt::Window || tipo == Qt::Dialog;
}

// Waits for the event loop: the window must be mapped before it can take the
// keyboard, and a closing dialog must be gone before the one behind it asks.
void ativaDepois(QWidget* w) {
    QTimer::singleShot(0, w, [janela = QPointer<QWidget>(w)] {
        if (janela && janela->isVisible() && !QApplication::activePopupWidget()) {
            janela->raise();
            janela->activateWindow();
        }
    });
}

QWidget* janelaDaFrente(const QWidget* saindo) {
    if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != saindo) return modal;
    // The newest visible window: top-level widgets are listed in creation order.
    const QWidgetList todas = QApplication::topLevelWidgets();
    for (auto it = todas.crbegin(); it != todas.crend(); ++it)
        if (*it != saindo && janelaDeTrabalho(*it) && (*it)->isVisible()) return *it;
    return nullptr;
}

} // namespace

bool FocoJanelas::eventFilter(QObject* objeto, QEvent* evento) {
    if (evento->type() == QEvent::Show || evento->type() == QEvent::Hide) {
        auto* w = qobject_cast<QWidget*>(objeto);
        if (janelaDeTrabalho(w)) {
            if (evento->type() == QEvent::Show)
                ativaDepois(w);
            else if (QWidget* frente = janelaDaFrente(w))
                ativaDepois(frente);
        }
    }
    return QObject::eventFilter(objeto, evento);
}

} // namespace kpdv::widgets
