#include "sale/Cursor.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>

namespace kpdv::sale {

namespace {

bool g_oculto = false;

// The first mouse move anywhere brings the pointer back.
class FiltroMovimento : public QObject {
public:
    bool eventFilter(QObject* objeto, QEvent* evento) override {
        if (evento->type() == QEvent::MouseMove) RestauraCursor();
        return QObject::eventFilter(objeto, evento);
    }
};

FiltroMovimento& filtro() {
    static FiltroMovimento f;
    return f;
}

} // namespace

void OcultaCursor() {
    if (g_oculto) return;
    QApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    qApp->installEventFilter(&filtro());
    g_oculto = true;
}

void RestauraCursor() {
    if (!g_oculto) return;
    g_oculto = false;
    qApp->removeEventFilter(&filtro());
    QApplication::restoreOverrideCursor();
}

bool CursorOculto() {
    return g_oculto;
}

} // namespace kpdv::sale
