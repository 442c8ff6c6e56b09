#pragma once

#include "platform/core/Decimal.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

namespace kpdv::db {
class Connection;
class Dataset;
} // namespace kpdv::db
namespace kpdv::data {
class TdmVDA;
}

namespace kpdv::sale {

// The product file has at least one product.
bool ExistemProdutos(db::Connection& conexao);

// Appends the VENDA row of a new sale through tblVenda ("0", the station's
// time) and returns its number.
int AbreVenda(data::TdmVDA& dm, const QString& usuario, const QString& documento, const QDateTime& agora);

// Points tblMovimento at the items of a sale (ordered by item number).
void AbreItensVenda(data::TdmVDA& dm, int vennum);

struct NovoItem {
    int vennum = 0;
    int item = 0;
    Decimal quantidade;
    Decimal preco;
    QString usuario;
    QDateTime agora;
};
// Appends the MOVIMENTO row through tblMovimento, copying the product's
// columns from the current row of `produto` (text trimmed).
void GravaItem(data::TdmVDA& dm, const db::Dataset& produto, const NovoItem& item);

// A local cancellation refused because a fiscal document may exist for the
// sale (fiscal::DocumentoFiscalPossivel); what() tells why.
class CancelamentoRecusado : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The sale and all its items cancelled, its cheques deleted: one transaction.
// Throws CancelamentoRecusado, with nothing written, while a fiscal document
// may exist for the sale. tblVenda must be on the sale's row; tblMovimento is
// refreshed.
void CancelaVendaBanco(data::TdmVDA& dm, int vennum, const QString& usuario);

// The payment of the sale is recorded (VENATUFLG other than "0"), as stored now.
bool PagamentoRegistrado(db::Connection& conexao, int vennum);

// The last sale of tblVenda is open and unpaid, as stored now (the dataset's
// row may predate the payment).
bool VendaAbertaSemPagamento(data::TdmVDA& dm);

// The newest sale not cancelled that blocks the next one (no accepted
// document); 0 when none.
int VendaPendenteDeDocumento(db::Connection& conexao);

// A sale left without an issued CF-e, as the screen resumes it.
struct VendaRetomada {
    int vennum = 0;
    int ultimoItem = 0; // highest MOVITE, cancelled items included
    Decimal total;      // the items' values, less the discounts once paid
    Decimal descontos;  // once paid, VENDSC and VENDSCINC as recorded
    QStringList linhas; // journal lines of the items not cancelled
};
// Reopens tblVenda on the newest sale not cancelled; when it has no CF-e,
// opens tblMovimento on its items and returns what the screen shows.
std::optional<VendaRetomada> VendaInterrompida(data::TdmVDA& dm);

// An item of tblMovimento chosen for cancellation.
struct ItemEscolhido {
    int item = 0;
    int produto = 0; // MOVPRO
    Decimal valor;   // ValorItem of MOVQTD and MOVVEN
    bool jaCancelado = false;
};
// The row of `item` in the current sale (0: the last row of the dataset);
// nothing when it is absent or belongs to another sale.
std::optional<ItemEscolhido> LocalizaItem(data::TdmVDA& dm, int vennum, int item);
// Marks the item cancelled ("2") and refreshes tblMovimento onto its last row.
// Throws db::Error.
void MarcaItemCancelado(data::TdmVDA& dm, int vennum, int item, int produto);

} // namespace kpdv::sale
