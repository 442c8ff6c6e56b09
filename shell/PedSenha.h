#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

namespace Ui {
class TfrmPedSenha;
}
class QLineEdit;
class QPushButton;

namespace kpdv::shell {

class TfrmMenuPrin;

// The login dialog: the application's main window at start-up, and again,
// modally over the menu, after a logoff.
class TfrmPedSenha : public QDialog {
    Q_OBJECT
public:
    explicit TfrmPedSenha(QWidget* parent = nullptr, bool deLogoff = false);
    ~TfrmPedSenha() override;

    QLineEdit* edtUsuNom() const;
    QLineEdit* edtUsuSen() const;
    QPushButton* BitBtn1() const;
    QPushButton* BitBtn2() const;
    // The menu of this dialog's latest login while it is open.
    TfrmMenuPrin* menu() const { return m_menu; }

    void reject() override; // Esc

signals:
    void menuAberto(kpdv::shell::TfrmMenuPrin* menu);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* alvo, QEvent* event) override;

private slots:
    void BitBtn1Click();
    void BitBtn2Click();
    void MenuFechado();

private:
    std::unique_ptr<Ui::TfrmPedSenha> ui;
    QPointer<TfrmMenuPrin> m_menu;
    bool m_deLogoff;
    bool m_fechandoPeloSistema = false;
};

} // namespace kpdv::shell
