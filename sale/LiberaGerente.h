#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmLiberaGerente;
}
class QLineEdit;

namespace kpdv::sale {

// Collects a manager's name and password; the caller reads (and trims) them
// after it closes, however it was closed.
class TfrmLiberaGerente : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLiberaGerente(QWidget* parent = nullptr);
    ~TfrmLiberaGerente() override;

    QString Usuario() const;
    QString Senha() const;
    QLineEdit* edtUsuario() const;
    QLineEdit* edtSenha() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    std::unique_ptr<Ui::TfrmLiberaGerente> ui;
};

} // namespace kpdv::sale
