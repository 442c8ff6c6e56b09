#pragma once

#include "platform/core/Decimal.h"

#include <QDate>
#include <QString>
#include <QVector>
#include <functional>
#include <optional>

namespace kpdv::db {
class Connection;
}
namespace kpdv::data {
class TdmRetaguarda;
}

namespace kpdv::integration {

// The checkout settings that staging and posting read (PARAMETRO).
struct ParametrosIntegracao {
    int empresa = 0; // PAREMP
    int filial = 0;  // Filial
    int caixa = 0;   // PARCODCAIXA
    int cliCons = 0;
    int vendPdr = 0;
    QString vdrPadraoConvenio;
    int cpgDinheiro = 0, cpgCheque = 0, cpgCartao = 0, cpgTicket = 0, cpgConvenio = 0;
    int pausaSegundos = 0; // PARTIMEOUTCAPMON; 0 or less: no pause

    // The control number that keeps a sale from being posted twice.
    QString Controle(int venda) const { return QStringLiteral("%1-%2").arg(venda).arg(caixa); }
};

// Reads PARAMETRO; a company that is not a number is refused (db::Error).
ParametrosIntegracao LeParametros(db::Connection& local);

// Amount paid in one payment mode (1 cash, 2 cheque, 3 ticket, 4 agreement,
// 5 card) of one sale; 0 when none.
Decimal ValorPagoPorModalidade(db::Connection& local, int modo, int venda);

// What the sale's CF-e record gives the posting.
struct DadosCFe {
    QString numero;  // VENCFE_IDE_NCFE
    QString cnpjCpf; // VENCFE_DEST_CNPJCPF
    QString chave;   // VENCFE_INFCFE_ID
};

// An order that already carries the sale's control number.
struct Duplicidade {
    enum class Situacao { Nenhuma, MesmaVenda, OutraVenda };
    Situacao situacao = Situacao::Nenhuma;
    int pedido = 0;
    QDate dataPedido; // the order's date and CF-e key
    QString chavePedido;
    QString mensagem; // the refusal, for OutraVenda
};

// Looks for an order of the company with the control number. It is this
// sale's own order (posted, but the local marking was lost) when its date and
// its CF-e key are the sale's; any other order with that number refuses the
// posting. Errors of the query pass to the caller.
Duplicidade VerificaPedidoDuplicado(data::TdmRetaguarda& bo, int empresa, const QString& controle,
                                    const QDate& data, const QString& chaveAcesso);

// Next order number of the company.
int ProximoNumeroPedido(data::TdmRetaguarda& bo, int empresa);

// Moves the stock of one item through the back office's stock procedure.
void MovimentaEstoque(data::TdmRetaguarda& bo, int empresa, int filial, int produto, const QString& unidade,
                      const QString& tipoMovto, const Decimal& quantidade, const QString& historico,
                      const QString& usuario, const QString& tipoBaixa);

// One stock movement of an order.
struct MovimentoItem {
    int produto = 0;
    QString unidade;
    Decimal quantidade;
};

// Moves the stock of several items in product order (the lock order of the
// stock rows), on PostgreSQL in one statement. Errors of the procedure pass
// to the caller.
void MovimentaEstoqueItens(data::TdmRetaguarda& bo, int empresa, int filial, QVector<MovimentoItem> itens,
                           const QString& tipoMovto, const QString& historico, const QString& usuario,
                           const QString& tipoBaixa);

struct ResultadoGravacao {
    QString erro;   // empty on success (without the "Integração Automática - " prefix)
    int pedido = 0; // the order number, once obtained
};

// Hooks of one posting: `aoEnviar` runs before each back-office statement
// (named by its step); `confirma` runs last inside the transaction and returns
// a reason to abandon the posting, or nothing.
struct GanchosGravacao {
    std::function<void(const QString& etapa)> aoEnviar;
    std::function<QString()> confirma;
};

// An item's share of the order total: quantity x (unit price - discount per
// unit), both at four places, rounded to cents.
Decimal TotalLiquidoItem(const Decimal& quantidade, const Decimal& unitario, const Decimal& desconto);

// The discount per unit, four places, closest to `desconto` that makes
// TotalLiquidoItem equal `liquido` (the item's value on the coupon); nothing
// when no such discount exists (a quantity so large that a ten-thousandth
// per unit moves the total by more than a cent).
std::optional<Decimal> DescontoParaLiquido(const Decimal& quantidade, const Decimal& unitario,
                                           const Decimal& desconto, const Decimal& liquido);

// Writes the staged order (bo.tbPedido, tbPed_item, tbPed_item_imposto, the
// customer in bo.adodtsClientes) in one back-office transaction: either the
// whole order is there, or nothing is. Step failures come back as messages;
// errors of the stock procedure and lost connections pass to the caller, with
// the transaction rolled back.
ResultadoGravacao GravaPedidoERP(data::TdmRetaguarda& bo, const QString& tipoBaixa, const DadosCFe& cfe,
                                 int cliCons, const GanchosGravacao& ganchos = {});

} // namespace kpdv::integration
