#pragma once

// The dialogs the payment step and the opening of a sale show: ticket
// calculator, cheque details, unconditional discount, agreement detail, buyer
// identification, order link and customer search. Borderless, centred,
// worked from the keyboard; their rules are in DetalhesPagamento and
// ClientePedido.

#include "sale/ClientePedido.h"
#include "sale/DetalhesPagamento.h"

#include <QDialog>
#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QTableWidget;
class QWidget;

namespace kpdv::widgets {
class EditNumerico;
class RotuloAtalho;
} // namespace kpdv::widgets

namespace kpdv::sale {

// Keys go to Tecla() from every child; the captions take PARCORLBL.
class DialogoTeclado : public QDialog {
    Q_OBJECT
public:
    explicit DialogoTeclado(QWidget* parent, const QString& titulo);

protected:
    virtual bool Tecla(QObject* origem, int tecla) = 0;
    bool eventFilter(QObject* objeto, QEvent* evento) override;
    void showEvent(QShowEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    void paintEvent(QPaintEvent* evento) override;
    // Filters every line edit and list now in the window.
    void FiltraTeclas();
    widgets::RotuloAtalho* Rotulo(const QString& texto, std::function<void()> acao);
};

class TfrmDetPagTck : public DialogoTeclado {
    Q_OBJECT
public:
    TfrmDetPagTck(const Decimal& totalVenda, const Decimal& descontoTicket, QWidget* parent = nullptr);
    bool confirmado() const { return m_confirmado; }
    const CalculoTicket& calculo() const { return m_calculo; }
    widgets::EditNumerico* edtQtd;
    widgets::EditNumerico* edtVlrUnit;
    QLineEdit* edtVlrTot;
    QLineEdit* edtVlrAcum;
    QLineEdit* edtDif;
    QPlainTextEdit* mmCalculo;

protected:
    bool Tecla(QObject* origem, int tecla) override;

private:
    void Mostra();
    CalculoTicket m_calculo;
    bool m_confirmado = false;
};

class TfrmInfDadosChc : public DialogoTeclado {
    Q_OBJECT
public:
    TfrmInfDadosChc(db::Connection& conexao, int vennum, bool cmc7, QWidget* parent = nullptr);
    QLineEdit* edtBanco;
    QLineEdit* edtAgencia;
    QLineEdit* edtConta;
    QLineEdit* edtNumCheque;
    widgets::EditNumerico* edtValor;
    QLineEdit* edtCMC7;
    QWidget* pnlCMC7;
    QTableWidget* grdCheques;
    QLabel* lblTotal;

protected:
    bool Tecla(QObject* origem, int tecla) override;

private:
    void Acrescenta();
    void LeCMC7();
    void Atualiza();
    void LimpaLinha();
    db::Connection& m_conexao;
    int m_vennum;
};

class TfrmDescIncond : public DialogoTeclado {
    Q_OBJECT
public:
    TfrmDescIncond(db::Connection& conexao, const Decimal& totalVenda, QWidget* parent = nullptr);
    // The amount confirmed; zero when the dialog was left.
    Decimal valor() const { return m_valor; }
    QLineEdit* edtSenha;
    widgets::EditNumerico* edtDesconto;
    QLabel* lblInforme;

protected:
    bool Tecla(QObject* origem, int tecla) override;

private:
    db::Connection& m_conexao;
    Decimal m_total;
    Decimal m_valor;
};

// The agreement detail of a customer just chosen.
class TfrmDetVenCnv : public DialogoTeclado {
    Q_OBJECT
public:
    TfrmDetVenCnv(data::TdmRetaguarda& retaguarda, db::Connection& local, int vennum, DadosConvenio& dados,
                  const Decimal& valorConvenio, Decimal& descontoVenda, QWidget* parent = nullptr);
    QLabel* lblCliente;
    QLabel* lblVencimento;
    QLabel* lblValor;
    QLabel* lblDesconto;
    QLabel* lblInforme;
    widgets::RotuloAtalho* lblConfirmar;
    // What the credit check said (empty when accepted).
    QString recusa() const { return m_recusa; }
    void Executa(); // runs the check; exec() afterwards unless only consulting

protected:
    bool Tecla(QObject* origem, int tecla) override;

private:
    data::TdmRetaguarda& m_retaguarda;
    db::Connection& m_local;
    int m_vennum;
    DadosConvenio& m_dados;
    Decimal m_valor;
    Decimal& m_desconto;
    QString m_recusa;
};

class TfrmPesqCliente : public DialogoTeclado {
    Q_OBJECT
public:
    // `vennum` 0 and `soConsulta`: the credit query of the buyer identification.
    TfrmPesqCliente(data::TdmRetaguarda& retaguarda, db::Connection& local, int vennum,
                    const Decimal& valorConvenio, DadosConvenio& dados, Decimal& descontoVenda,
                    bool soConsulta, QWidget* parent = nullptr);
    QLineEdit* edtNomFantasia;
    QTableWidget* grdClientes;
    QLabel* lblMensagem;
    // Records a screen's access in the audit trail (the agreement detail).
    std::function<void(const QString&)> registraAcesso;

protected:
    bool Tecla(QObject* origem, int tecla) override;

private:
    void Pesquisa();
    void Confirma();
    data::TdmRetaguarda& m_retaguarda;
    db::Connection& m_local;
    int m_vennum;
    Decimal m_valor;
    DadosConvenio& m_dados;
    Decimal& m_desconto;
    bool m_soConsulta;
    QList<ClienteConvenio> m_clientes;
};

class TfrmVincPed : public DialogoTeclado {
    Q_OBJECT
public:
    TfrmVincPed(data::TdmRetaguarda& retaguarda, std::function<void(const QString&)> status,
                QWidget* parent = nullptr);
    const std::optional<PedidoVinculado>& pedido() const { return m_pedido; }
    QComboBox* cbbFilial;
    QLineEdit* edtPedido;

protected:
    bool Tecla(QObject* origem, int tecla) override;

private:
    data::TdmRetaguarda& m_retaguarda;
    std::function<void(const QString&)> m_status;
    std::optional<PedidoVinculado> m_pedido;
};

// The buyer identification; `retaguarda` may be null (no back office).
class TfrmAbreCupomMfd : public DialogoTeclado {
    Q_OBJECT
public:
    TfrmAbreCupomMfd(data::TdmRetaguarda* retaguarda, db::Connection& local, bool vinculaPedido,
                     std::function<void(const QString&)> status, std::function<void(const QString&)> acesso,
                     QWidget* parent = nullptr);
    QString documento() const;
    const std::optional<PedidoVinculado>& pedido() const { return m_pedido; }
    QLineEdit* edtCNPJCPF;
    widgets::RotuloAtalho* lblVincPed;

protected:
    bool Tecla(QObject* origem, int tecla) override;
    void reject() override; // no key leaves without Enter

private:
    void Confirma();
    data::TdmRetaguarda* m_retaguarda;
    db::Connection& m_local;
    bool m_vinculaPedido;
    std::function<void(const QString&)> m_status;
    std::function<void(const QString&)> m_acesso;
    std::optional<PedidoVinculado> m_pedido;
};

// Plugs these dialogs into the sale screen's hooks (Ganchos()).
void RegistraDialogosVenda();

} // namespace kpdv::sale
