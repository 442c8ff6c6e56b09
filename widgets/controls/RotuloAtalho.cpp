#include "widgets/controls/RotuloAtalho.h"

#include <QAction>
#include <QMouseEvent>

namespace kpdv::widgets {

RotuloAtalho::RotuloAtalho(QWidget* parent) : QLabel(parent) {
    setCursor(Qt::PointingHandCursor);
}

RotuloAtalho::RotuloAtalho(const QString& texto, QWidget* parent) : QLabel(texto, parent) {
    setCursor(Qt::PointingHandCursor);
}

void RotuloAtalho::setAcao(QAction* acao) {
    m_acao = acao;
}

void RotuloAtalho::mousePressEvent(QMouseEvent* event) {
    m_pressionado = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

// A click is a press and a release inside the caption, as for a button.
void RotuloAtalho::mouseReleaseEvent(QMouseEvent* event) {
    const bool clique =
        m_pressionado && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressionado = false;
    QLabel::mouseReleaseEvent(event);
    if (!clique || !isEnabled()) return;
    emit clicado();
    if (m_acao && m_acao->isEnabled()) m_acao->trigger();
}

} // namespace kpdv::widgets
