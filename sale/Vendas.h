#pragma once

#include "platform/core/Decimal.h"
#include "sale/Balanca.h"
#include "sale/ClientePedido.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

namespace Ui {
class TfrmVendas;
}
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStandardItemModel;
class QKeyEvent;
class QTableView;

namespace kpdv::widgets {
class EditNumerico;
}

namespace kpdv::sale {

class TfrmVendas;

// What the later sale steps plug into the screen. An empty hook leaves its
// key without effect.
struct GanchosVenda {
    // The buyer identification dialog shown when a sale opens; returns the
    // document typed (and may set the linked order).
    std::function<QString(TfrmVendas& tela, int& pedidoVinculado)> identificaComprador;
    // The linked order's items into the sale just opened.
    std::function<CargaPedido(TfrmVendas& tela)> incluiItensPedido;
    // F8 in the ticket field: the cash and ticket amounts when confirmed.
    std::function<void(TfrmVendas& tela, Decimal& dinheiro, Decimal& ticket)> detalheTicket;
    // F10 in the cheque field (PARDIGCHC "S"): the cheques of the sale.
    std::function<void(TfrmVendas& tela)> detalheCheque;
    // F9 in the cash field: the amount confirmed, zero when none.
    std::function<Decimal(TfrmVendas& tela)> descontoIncondicional;
    // An agreement amount at F5: the customer search; fills the agreement
    // data and the sale's discount total.
    std::function<void(TfrmVendas& tela, DadosConvenio& dados, Decimal& descontos)> pesquisaCliente;
};
GanchosVenda& Ganchos();

// The sale screen, worked from the keyboard all day: opening a sale, finding
// products, adding and cancelling items, cancelling the sale, resuming an
// interrupted one.
class TfrmVendas : public QDialog {
    Q_OBJECT
public:
    enum class Estado { Ocioso, Itens, Pagamento };

    explicit TfrmVendas(QWidget* parent = nullptr);
    ~TfrmVendas() override;

    // Operations of the screen.
    void InicializaVenda();
    void IncluiItem();
    void CancelaVenda();
    void CancelaItem();
    void TestExit();
    void PesquisaProdutos_Codigo(const QString& texto);
    void PesquisaProdutos_CodigoInt(qint64 codigo);
    void PesquisaProdutos_Descricao(const QString& padrao);
    void PesquisaProdutos_Completa();
    void ObtemPesoBalancaToledo();
    void ZeraVariaveis();
    // The payment step.
    void FechaVenda();
    void FinalizaPagto();
    void CancelaPagto();
    void CalculaDesconto();
    void DescontoIncondicional();
    // The last completed sale (idle state).
    void ReimprimeUltimaVenda();
    void CancelaUltimaVenda();
    // The status line: size 14, or 20 for "Item não cadastrado".
    void MostraMensagem(const QString& texto, int tamanho = 14);
    // A refusal: the same line in red, with a beep.
    void MostraRecusa(const QString& texto, int tamanho = 14);
    void AplicaEstado(Estado estado);

    // Sale state.
    bool vendaAberta() const { return m_vendaAberta; }
    void setVendaAberta(bool aberta) { m_vendaAberta = aberta; }
    int numeroVenda() const { return m_vennum; }
    int contadorItens() const { return m_item; }
    Decimal totalVenda() const { return m_total; }
    void setTotalVenda(const Decimal& total);
    Decimal totalDescontos() const { return m_descontos; }
    Decimal descontoIncondicional() const { return m_descontoIncondicional; }
    QString documentoComprador() const { return m_documento; }
    int pedidoVinculado() const { return m_pedido; }
    const DadosConvenio& convenio() const { return m_convenio; }
    Estado estado() const { return m_estado; }
    QString usuarioLogado() const;
    // The access record of a routine; a failure goes to the error hook.
    void registraAcesso(const QString& rotina);

    // Controls the other steps and the tests reach.
    QLineEdit* edtProduto() const;
    QTableView* dbgProdutos() const;
    widgets::EditNumerico* edtQtde() const;
    widgets::EditNumerico* edtVlrVenda() const;
    QLineEdit* edtTotal() const;
    QPlainTextEdit* mmVendas() const;
    QLabel* lblMensagem() const;
    QLabel* lblTotVen() const;
    QLabel* lblNumVen() const;
    QLabel* imLFriJun() const;
    widgets::EditNumerico* edtPagtoDin() const;
    widgets::EditNumerico* edtPagtoCheq() const;
    widgets::EditNumerico* edtPagtoCar() const;
    widgets::EditNumerico* edtPagtoTic() const;
    widgets::EditNumerico* edtPagtoCnv() const;
    QComboBox* cbbTipoCartao() const;
    QComboBox* cbbAdminCartoes() const;
    QLabel* lblVlrDesconto() const;
    QWidget* lblDesconto() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override; // Esc belongs to the item cancellation
    bool eventFilter(QObject* objeto, QEvent* evento) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void FormShow();
    bool TeclaGeral(int tecla, Qt::KeyboardModifiers mods); // F12, Ctrl+F1, Ctrl+F2
    void RetomaVenda();
    void CarregaLogo();
    void PreencheAdministradoras();
    void AtualizaLista(bool mais = false);
    void edtProdutoChange(const QString& texto);
    bool edtProdutoExit();
    bool edtProdutoKeyDown(int tecla, Qt::KeyboardModifiers mods);
    bool dbgProdutosKeyDown(int tecla);
    void dbgProdutosKeyUp(int tecla);
    bool edtQtdeKeyDown(int tecla);
    void edtQtdeExit();
    bool edtVlrVendaKeyDown(int tecla);
    void EnterNaLista();
    void EntradaQuantidade(bool lerBalanca, bool precoDoProduto);
    void DescontoItem();
    void IniciaPagamento();
    // The manager release dialog and its check; false when refused.
    bool LiberacaoGerente();
    bool TeclaPagamento(QObject* objeto, int tecla);
    void MostraPagamentoGravado(int vennum);
    QList<QWidget*> camposPagamento() const;
    void FocaProduto();
    void EscreveBloco(const QString& titulo);
    void AtualizaRotuloTotal();
    QString parametro(const QString& nome) const;
    int parametroInt(const QString& nome) const;
    bool etiquetaPorLer() const;
    bool temProduto() const;
    Decimal produtoDecimal(const QString& campo) const;
    QString usuarioRegistro() const;

    std::unique_ptr<Ui::TfrmVendas> ui;
    QStandardItemModel* m_modelo = nullptr;
    std::unique_ptr<BibliotecaBalanca> m_balanca;
    ConfigBalanca m_cfgBalanca;
    Estado m_estado = Estado::Ocioso;
    bool m_vendaAberta = false;
    int m_vennum = 0;
    int m_item = 0;
    Decimal m_total;
    Decimal m_descontos;
    Decimal m_descontoIncondicional;
    QString m_documento;
    int m_pedido = 0;
    DadosConvenio m_convenio;
    bool m_saidaRecusada = false; // the last leaving of the product field refused
    QString m_textoLido;          // product field text that leaving the field has read
    bool m_saindoDoProduto = false;
    bool m_fechando = false;
};

// The long-lived sale screen (created at start-up), or nullptr.
TfrmVendas* frmVendas();

} // namespace kpdv::sale
