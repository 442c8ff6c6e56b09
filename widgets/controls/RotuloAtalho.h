#pragma once

#include <QLabel>
#include <QPointer>

class QAction;

namespace kpdv::widgets {

// A caption that shows a key ("Nova <F2>") and runs the same action when
// clicked, so the mouse and the keyboard reach one handler.
class RotuloAtalho : public QLabel {
    Q_OBJECT
public:
    explicit RotuloAtalho(QWidget* parent = nullptr);
    explicit RotuloAtalho(const QString& texto, QWidget* parent = nullptr);

    // The action run on a click; its shortcut is the key the caption shows.
    void setAcao(QAction* acao);
    QAction* acao() const { return m_acao; }

signals:
    void clicado();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<QAction> m_acao;
    bool m_pressionado = false;
};

} // namespace kpdv::widgets
