#pragma once

#include <QDate>
#include <QDialog>
#include <memory>

namespace Ui {
class TfrmAbeCxa;
}
class QDateEdit;
class QPushButton;
class QStatusBar;

namespace kpdv::widgets {
class EditNumerico;
}

namespace kpdv::cash {

// "Abertura do Caixa": opens a new cash day on the CAIXA table of the local
// data module, with its opening fund. Created once by the menu and shown
// modally each time.
class TfrmAbeCxa : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAbeCxa(QWidget* parent = nullptr);
    ~TfrmAbeCxa() override;

    QDateEdit* edtCxaDat() const;
    widgets::EditNumerico* edtCxaFunCxaIni() const;
    QPushButton* btnAbrir() const;
    QPushButton* btnSalvar() const;
    QPushButton* btnCancelar() const;
    QPushButton* btnSair() const;
    QStatusBar* stbAbeCxa() const;
    bool Editando() const { return m_editando; }

public slots:
    void done(int resultado) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private slots:
    void FormShow();
    void btnAbrirClick();
    void btnSalvarClick();
    void btnCancelarClick();
    void btnSairClick();

private:
    void EstadoNavegacao();
    void EstadoEdicao();
    void MostraRegistroAtual();
    bool ValidaCampos();

    std::unique_ptr<Ui::TfrmAbeCxa> ui;
    bool m_editando = false;
    QDate m_ultimoDia; // the latest stored day when the new row was started
};

} // namespace kpdv::cash
