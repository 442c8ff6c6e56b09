#pragma once

#include <QDialog>

class QTableWidget;

namespace kpdv::integration {

// The layout of the daily movement file, from the writer's own tables.
class TfrmLayMov : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLayMov(QWidget* pai = nullptr);
    QTableWidget* grdVenda() const { return m_venda; }
    QTableWidget* grdMovimento() const { return m_movimento; }

protected:
    void showEvent(QShowEvent* evento) override;

private:
    QTableWidget* m_venda;
    QTableWidget* m_movimento;
};

} // namespace kpdv::integration
