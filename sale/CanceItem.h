#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TfrmCanceItem;
}
class QLineEdit;

namespace kpdv::sale {

// Asks which item of the open sale to cancel; 0 stands for the last item.
// There is no key that abandons it: the confirmation that follows does.
class TfrmCanceItem : public QDialog {
    Q_OBJECT
public:
    explicit TfrmCanceItem(QWidget* parent = nullptr);
    ~TfrmCanceItem() override;

    int NumeroItem() const { return m_item; }
    QLineEdit* edtItem() const;

public slots:
    void reject() override {} // Esc and the window manager do not abandon it

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    void Confirma();
    void Limpa();

    std::unique_ptr<Ui::TfrmCanceItem> ui;
    int m_item = 0;
};

} // namespace kpdv::sale
