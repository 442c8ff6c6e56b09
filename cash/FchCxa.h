#pragma once

#include "cash/RegraFechamento.h"

#include <QDate>
#include <QDialog>

class QDateEdit;
class QLabel;
class QPushButton;
class QStatusBar;
class QTableWidget;

namespace kpdv::widgets {
class EditNumerico;
}

namespace kpdv::cash {

// "Fechamento do Caixa": closes the open cash day with its totals and the
// day summary; managers also print the follow-up report for any date.
class TfrmFchCxa : public QDialog {
    Q_OBJECT
public:
    explicit TfrmFchCxa(QWidget* parent = nullptr);

    QPushButton *btnFechar, *btnAcomp, *btnSalvar, *btnCancelar, *btnSair, *btnRelatorio;
    QDateEdit *dtpDataBase, *edtCxaDat;
    widgets::EditNumerico *edtFundoIni, *edtDinheiro, *edtCheque, *edtTicket, *edtConvenio, *edtCartao,
        *edtSangrias, *edtRetiradas, *edtAbastecimentos, *edtFundoFim;
    QLabel* lblTroco;
    QTableWidget* grdCartoes;
    QStatusBar* stbFchCxa;
    bool Editando() const { return m_editando; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormShow();
    void btnFecharClick();
    void btnSalvarClick();
    void btnCancelarClick();
    void btnAcompClick();
    void btnRelatorioClick();
    void EstadoNavegacao();
    void EstadoEdicao();
    void MostraTotais(const TotaisFechamento& t);
    void LeDia();

    bool m_editando = false;
    QDate m_dia;
    QString m_status;
};

} // namespace kpdv::cash
