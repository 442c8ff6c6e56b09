#pragma once

#include <QDialog>

class QDateEdit;
class QPushButton;

namespace kpdv::widgets {
class EditNumerico;
}

namespace kpdv::cash {

// ":: Consulta Movimento Financeiro ::": the day's receipts per payment
// method, the fund, the withdrawals, removals and change, and their totals.
class TfrmEmiMovTot : public QDialog {
    Q_OBJECT
public:
    explicit TfrmEmiMovTot(QWidget* parent = nullptr);

    QDateEdit* dtpDataCaixa;
    QPushButton *btnPesquisar, *btnImprimir, *btnSair;
    widgets::EditNumerico *edtFundo, *edtDinheiro, *edtCheque, *edtTicket, *edtCartao, *edtConvenio,
        *edtTroco, *edtSangria, *edtRetiradas, *edtTotalDinheiro, *edtOutros, *edtTotalCaixa;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void Pesquisar();
    void Imprimir();
};

} // namespace kpdv::cash
