/*
 * Declares the period dialog, whose getters hand out the inner widgets and actions so that outside
 * code can fill in dates and trigger them.
 */
#pragma once

#include <QDialog>

class QAction;
class QLineEdit;
class QStatusBar;

namespace kpdv::db {
class Connection;
}

namespace kpdv::integration {

// Asks for a period and writes its remittance file. Freed when closed.
class TfrmGerArqRem : public QDialog {
    Q_OBJECT
public:
    TfrmGerArqRem(db::Connection& local, QWidget* pai = nullptr);

    QLineEdit* mskDtIni() const { return m_inicio; }
    QLineEdit* mskDtFim() const { return m_fim; }
    QAction* actGerar() const { return m_gerar; }
    QAction* actFechar() const { return m_fechar; }
    QStatusBar* stbStatus() const { return m_status; }

private:
    void GerarArquivoRemessa();

    // Held by reference, so the connection has to outlive the dialog.
    db::Connection& m_local;
    QLineEdit* m_inicio;
    QLineEdit* m_fim;
    QAction* m_gerar;
    QAction* m_fechar;
    QStatusBar* m_status;
};

} // namespace kpdv::integration
