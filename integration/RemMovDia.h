/*
 * Declares the dialog that exports one day's movement. It works on a connection lent by its
 * creator and exposes its widgets through read-only accessors, while the folder and the displayed
 * path are kept up to date internally.
 */
#pragma once

#include <QDialog>

class QDateEdit;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kpdv::db {
class Connection;
}

namespace kpdv::integration {

// Writes the daily movement file of the chosen day.
class TfrmRemMovDia : public QDialog {
    Q_OBJECT
public:
    TfrmRemMovDia(db::Connection& local, QWidget* pai = nullptr);

    QDateEdit* dtpDatRef() const { return m_data; }
    QLineEdit* edtDirGer() const { return m_diretorio; }
    QPushButton* btnExecutar() const { return m_executar; }
    QPushButton* btnCancelar() const { return m_cancelar; }
    QProgressBar* anmExport() const { return m_animacao; }

protected:
    void showEvent(QShowEvent* evento) override;

private:
    void AtualizaDiretorio();
    void btnExecutarClick();

    // Not owned; must stay alive as long as the dialog.
    db::Connection& m_local;
    // Read from the destination settings at each opening; empty when that read failed.
    QString m_pasta;
    QDateEdit* m_data;
    QLineEdit* m_diretorio;
    QPushButton* m_executar;
    QPushButton* m_cancelar;
    QProgressBar* m_animacao;
};

} // namespace kpdv::integration
