#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmMensagem;
}
class QLabel;

namespace kpdv::shell {

// The small always-on-top window shown, without blocking, while a product
// file is loaded. A new one is made for each load.
class TfrmMensagem : public QDialog {
    Q_OBJECT
public:
    explicit TfrmMensagem(QWidget* parent = nullptr);
    ~TfrmMensagem() override;

    QLabel* lblTitulo() const;
    QLabel* lblMensagem() const;
    // Shows the window and paints it at once: the load that follows runs
    // without returning to the event loop.
    void Exibe();

private:
    std::unique_ptr<Ui::TfrmMensagem> ui;
};

} // namespace kpdv::shell
