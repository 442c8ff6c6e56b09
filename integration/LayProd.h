#pragma once

#include <QDialog>

class QTableWidget;

namespace kpdv::integration {

// The layout of the product file, from the product reader's own table.
class TfrmLayPro : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLayPro(QWidget* pai = nullptr);
    QTableWidget* grdProdutos() const { return m_produtos; }

protected:
    void showEvent(QShowEvent* evento) override;

private:
    QTableWidget* m_produtos;
};

} // namespace kpdv::integration
