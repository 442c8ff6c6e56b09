#pragma once

// The payment step of a sale and its completion, without widgets: the sale
// screen and tillfront-admin both run these rules.

#include "fiscal/TEF.h"
#include "platform/core/Decimal.h"
#include "sale/ClientePedido.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kpdv::db {
class Connection;
class Dataset;
} // namespace kpdv::db
namespace kpdv::fiscal {
class EmissorFiscal;
}

namespace kpdv::sale {

// The settings of PARAMETRO the payment step reads.
struct ParametrosPagamento {
    Decimal difAce;    // PARDIFACE: shortfall accepted, percent
    Decimal difAceVlr; // PARDIFACEVLR: shortfall accepted, amount
    Decimal descVlr;   // PARDESCVLR: lowest total for the F7 discount
    Decimal descMax;   // PARDESCMAX: F7 discount, percent
    bool tef = false;  // PARHABTEF "S": card payments through the manager

    static ParametrosPagamento Le(db::Dataset& parametro);
};

// The five payment fields and the two lists.
struct ValoresPagamento {
    Decimal dinheiro, cheque, cartao, ticket, convenio;
    QString tipoCartao;    // text of the card kind list ("2-Ma-Deb")
    QString credenciadora; // text of the administrator list ("001 - ...")

    bool todosZero() const;
    Decimal recebido() const;
};

// An entry of the administrator list: CODIGO + " - " + EMPRESA of the current row.
QString TextoCredenciadora(const db::Dataset& administradora);

// The card kinds of the list; the first character is TIPO_OPERACAO.
QStringList TiposCartao();
// The list entry of a card kind ("1".."5"), or empty (kind 9, unknown).
QString TipoCartaoDoCodigo(const QString& codigo);

// What the screen holds of the sale while it is paid.
struct VendaEmPagamento {
    int vennum = 0;
    Decimal total;
    Decimal descontos;             // goes to VENDSC
    Decimal descontoIncondicional; // goes to VENDSCINC
};

// Largest amount a payment field takes (the columns keep 7 whole digits).
inline const Decimal kValorMaximoPagamento = Decimal(999999999, 2);
// A typed amount in Brazilian notation: at most four decimals, not negative,
// within kValorMaximoPagamento; empty is zero. Nothing for anything else.
std::optional<Decimal> LeValorPagamento(const QString& texto);

// F4, step 1: the sale has at least one item row (cancelled ones count).
bool VendaTemItens(db::Connection& c, int vennum);
// F4, step 4: the payments recorded earlier for the sale, as the fields show
// them; nothing when there are none.
std::optional<ValoresPagamento> PagamentosGravados(db::Connection& c, int vennum);
// F4, step 5: the F7 caption is offered.
bool DescontoDisponivel(const ParametrosPagamento& p, const Decimal& total);

// F7: removes an applied sale-total discount, or applies PARDESCMAX percent
// when PARDESCVLR <= total. Resets the unconditional discount. Returns the
// text of the discount value label ("Vlr.Orig.: ..." or empty); nothing
// when the sale was left as it was.
std::optional<QString> CalculaDesconto(VendaEmPagamento& venda, const ParametrosPagamento& p);
// F9: the amount becomes the discount total and the unconditional discount.
// Returns the refusal's text for an amount not above zero or not below the
// total; empty when applied.
QString AplicaDescontoIncondicional(VendaEmPagamento& venda, const Decimal& valor);

// Checks of F5 before anything is written (steps B to E).
struct Conferencia {
    QString recusa; // status text when refused
    Decimal recebido;
    Decimal total;     // rounded to two places
    Decimal descontos; // with an accepted shortfall
    Decimal troco;     // four places
};
// An agreement amount needs a confirmed customer (`convenio`); the sale is then
// an agreement sale, without change.
Conferencia ConfereRecebido(const ValoresPagamento& v, const VendaEmPagamento& venda,
                            const ParametrosPagamento& p, const DadosConvenio* convenio = nullptr);

// Steps G to I in one local transaction: the sale row paid, one PAGTO_VENDA
// row per field above zero (cash, cheque, card, ticket, and agreement in an
// agreement sale, less the discount total), the items paid (with the
// agreement's item discounts and commissions). An error rolls everything back
// and is thrown.
void GravaPagamentos(db::Connection& c, int vennum, const ValoresPagamento& v, const Conferencia& conf,
                     const Decimal& descontoIncondicional, const QString& usuario,
                     const DadosConvenio* convenio = nullptr);

// The newest sale with an accepted coupon that is not cancelled; 0 when none.
int UltimaVendaAceita(db::Connection& c);

// "DELETE FROM CHEQUES" of the sale.
void ExcluiCheques(db::Connection& c, int vennum);

// The card step of a payment through the card-payment manager: approval
// before the payment is recorded, confirmation or undoing after.
class CartaoPagamento {
public:
    virtual ~CartaoPagamento() = default;
    // Approval of the amount for the sale; false when refused or failed
    // (the reason was shown).
    virtual bool Aprova(int vennum, const Decimal& valor) = 0;
    // The payment was recorded: confirm the approved transaction.
    virtual void Confirma() = 0;
    // The payment could not be recorded: undo the approved transaction.
    virtual void Desfaz() = 0;
};

// The card-payment manager in that role.
class CartaoGerenciador : public CartaoPagamento {
public:
    explicit CartaoGerenciador(db::Connection& c) : m_tef(c) {}
    bool Aprova(int vennum, const Decimal& valor) override { return m_tef.Aprova(vennum, valor); }
    void Confirma() override { m_tef.Confirma(); }
    void Desfaz() override { m_tef.Desfaz(); }

private:
    fiscal::tef::CartaoTEF m_tef;
};

// Everything F5 needs besides the fields.
struct ContextoPagamento {
    db::Connection* conexao = nullptr;
    ParametrosPagamento parametros;
    QString usuario;
    fiscal::EmissorFiscal* emissor = nullptr;
    CartaoPagamento* cartao = nullptr;       // needed when PARHABTEF is "S" and a card amount is given
    const DadosConvenio* convenio = nullptr; // the customer search's result, for an agreement amount
    bool nfce = false; // the checkout issues NFC-e (fiscal::EmiteNFCe): the texts name it, not the SAT
};

struct ResultadoFinalizacao {
    enum class Situacao {
        Recusada,       // a check refused it: nothing written
        CartaoRecusado, // the manager did not approve: nothing written
        Emitida,        // coupon issued and stored: the screen goes idle
        NaoEmitida,     // the device refused: the sale stays pending, the screen goes idle
        ErroRegistro,   // the device accepted but the record failed: payment state kept
    };
    Situacao situacao = Situacao::Recusada;
    QString status;     // status line text
    QStringList diario; // journal lines to append, in order
    QString erro;       // the emission's error (ErroRegistro)
    Decimal descontos;
    Decimal troco;
    bool pagoAntes = false; // the sale was already paid (step A)
    bool idle() const { return situacao == Situacao::Emitida || situacao == Situacao::NaoEmitida; }
};

inline const QString kTituloFinalizada = QStringLiteral("   V E N D A  F I N A L I Z A D A   ");
inline const QString kTituloCFeEmitido = QStringLiteral("    C F E  S @ T  E M I T I D O     ");
inline const QString kTituloCFeNaoEmitido = QStringLiteral("  C F E  S @ T  NÃO  E M I T I D O  ");
inline const QString kTituloNFCeEmitida = QStringLiteral("      N F C - e  E M I T I D A      ");
inline const QString kTituloNFCeNaoEmitida = QStringLiteral("   N F C - e  NÃO  E M I T I D A    ");
inline const QString kConvenioNaoConfirmado = QStringLiteral("Venda Convênio não confirmada");

// F5 (FinalizaPagto, steps A to K). `venda` gets the accepted discount.
// Errors raised before the device answered (database, device) are thrown
// with nothing more written than what the steps committed.
ResultadoFinalizacao FinalizaPagto(ContextoPagamento& ctx, VendaEmPagamento& venda,
                                   const ValoresPagamento& v);

} // namespace kpdv::sale
