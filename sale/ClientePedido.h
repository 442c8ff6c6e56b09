#pragma once

// Outside data attached to a sale, without widgets: the buyer document, the
// agreement customer and its credit, and a back-office order billed at the
// checkout. The dialogs and tillfront-admin run the same rules.

#include "platform/core/Decimal.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kpdv::db {
class Connection;
}
namespace kpdv::data {
class TdmVDA;
class TdmRetaguarda;
} // namespace kpdv::data

namespace kpdv::sale {

// ---- buyer document ----

// Enter in the buyer identification: the status text that refuses the
// document, or empty when it may go on the fiscal document (empty, a CPF or a
// CNPJ; an alphanumeric CNPJ only when `nfce`, the CF-e carries digits only).
// Blanks are ignored.
QString RecusaDocumentoComprador(const QString& texto, bool nfce);

// ---- agreement ----

// The agreement data of the current sale.
struct DadosConvenio {
    bool confirmado = false; // "S"
    int cliente = 0;
    QString nome;
    QString geraReceber; // cligercr, to VENGERCR
    int vendedor = 0;    // to VDRCOD
    Decimal desconto;    // percent
    QDate vencimento;
    int condicao = 0; // cpg, to VENCPG
    bool bloqueado = false;
    bool descontoPorItem = false; // HAB_DESC_ITEM_CONVENIO "S" when the discount was worked out
    void Limpa() { *this = DadosConvenio(); }
};

// A row of the customer search.
struct ClienteConvenio {
    int codigo = 0;
    QString nome;
    QString geraReceber;
    Decimal desconto;
    int vendedor = 0;
    int condicao = 0;
    QDate vencimento;
};
// Active agreement customers whose name begins with `prefixo` (upper case),
// by name, at most kLinhasClientes, read completely. Empty text gives none.
// Back-office errors are thrown (db::Error).
QList<ClienteConvenio> PesquisaClientes(data::TdmRetaguarda& retaguarda, const QString& prefixo);
// The same customer by code; nothing when it is not an active agreement customer.
std::optional<ClienteConvenio> ClientePorCodigo(data::TdmRetaguarda& retaguarda, int codigo);

// The customer chosen: the seller is VendPdr when VDRPADRAO_CONVENIO is not
// "N" and VendPdr is set, otherwise the customer's own.
DadosConvenio EscolheCliente(const ClienteConvenio& cliente, const QString& vdrPadraoConvenio, int vendPdr);

// The credit check: empty when the customer may buy on credit, otherwise the
// reason (the error's text after its first "#", trimmed; the whole text when
// it has none). A lost connection counts as a refusal.
QString ValidaCredito(data::TdmRetaguarda& retaguarda, int cliente);
QString MotivoRecusa(const QString& erro);

// The agreement discount of each item of the sale in state `situacao`
// (MOVATUFLG): quantity x price x PRODESC % when HAB_DESC_ITEM_CONVENIO is
// "S", the customer's percentage on items without PRODESC; in cents.
struct DescontoItem {
    int item = 0;
    Decimal valor;
};
QList<DescontoItem> DescontosItensConvenio(db::Connection& local, int vennum, const QString& situacao,
                                           bool descontoPorItem, const Decimal& percentual);
// Their sum over the open items: the sale's discount total.
Decimal DescontoConvenio(db::Connection& local, int vennum, bool descontoPorItem, const Decimal& percentual);

// The whole agreement detail for a chosen customer: blocked, the credit check,
// the discount. Returns the refusal text (empty when confirmed) and sets the
// sale's discount total.
QString ConfirmaConvenio(data::TdmRetaguarda& retaguarda, db::Connection& local, int vennum,
                         DadosConvenio& dados, Decimal& descontoVenda);
inline const QString kClienteBloqueado =
    QStringLiteral("Cliente bloqueado, venda não permitida!\nTecle ESC para cancelar a forma de pagamento e "
                   "comunique o Administrador para a liberação da venda.");

// ---- order link ----

struct ItemPedidoVinculado {
    int produto = 0; // COD_PROD, the local ProCodInt
    Decimal quantidade;
    Decimal preco;
};
struct PedidoVinculado {
    int empresa = 0;
    int filial = 0; // COD_DIV of the rows
    int pedido = 0;
    QList<ItemPedidoVinculado> itens;
};
struct ConsultaVinculo {
    std::optional<PedidoVinculado> pedido;
    QString erro; // status line text; empty with no order: nothing happens
};
// Enter in the order link: the branch entry ("code-name") and the typed order
// number; the order's rows are read completely.
ConsultaVinculo ConsultaPedido(data::TdmRetaguarda& retaguarda, const QString& filial, const QString& pedido);

struct CargaPedido {
    int itens = 0;       // items added
    QList<int> ausentes; // products missing from the local catalogue
    Decimal total;       // of the items added
    QStringList linhas;  // journal lines of the items added
    QString erroVinculo; // the link row could not be written
};
// Loads the order's items into the open sale (one local transaction, items
// numbered after `ultimoItem`; products missing locally skipped), then, when
// the sale total is not zero, records PV_PEDIDO_VINC_ECF in its own
// transaction. A failing back office leaves the items as ordinary ones.
// Removes the link of a sale that is being cancelled (only that sale's).
void DesfazVinculoPedido(data::TdmRetaguarda& retaguarda, const PedidoVinculado& pedido, int vennum);

CargaPedido IncluiItensPedido(data::TdmVDA& dm, data::TdmRetaguarda* retaguarda, int vennum, int ultimoItem,
                              const PedidoVinculado& pedido, const QString& usuario);

} // namespace kpdv::sale
