#pragma once

// The payment detail dialogs' rules without widgets (ticket calculator,
// cheques, unconditional discount): the dialogs and tillfront-admin share them.

#include "platform/core/Decimal.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace kpdv::db {
class Connection;
}

namespace kpdv::sale {

// ---- ticket calculator ----

struct CalculoTicket {
    Decimal totalVenda;
    Decimal descontoTicket; // PARDESCTICKET, percent
    Decimal ultimaLinha;    // "Valor Total" of the last line
    Decimal acumulado;
    Decimal diferenca;
    QStringList linhas;

    CalculoTicket(const Decimal& total, const Decimal& desconto);
    // Enter in the unit value: quantity x unit value less the ticket discount,
    // added to the accumulated amount. False (nothing added) unless both are
    // above zero.
    bool Acrescenta(const Decimal& quantidade, const Decimal& unitario);
    // F3.
    void Limpa();
};

// A confirmed calculator: a positive difference becomes the cash amount and a
// positive accumulated amount the ticket amount.
void AplicaTicket(const CalculoTicket& calculo, Decimal& dinheiro, Decimal& ticket);

// ---- cheques ----

inline constexpr int kMaxCheques = 5;
inline const QString kCincoCheques = QStringLiteral("Já foram inseridos cinco Cheques");

struct Cheque {
    QString banco, agencia, conta, numero, cmc7;
    Decimal valor;
};

// The sequence the next cheque of the sale takes; nothing when it has five.
std::optional<int> ProximaSequenciaCheque(db::Connection& c, int vennum);

// The first field missing or too long, in the dialog's order (0 bank, 1
// agency, 2 account, 3 number, 4 value) and what to tell; campo -1 when the
// cheque is complete.
struct FaltaCheque {
    int campo = -1;
    QString mensagem;
};
FaltaCheque ConfereCheque(const Cheque& cheque);

// Saves a complete cheque as the next of the sale (sequence taken in the same
// transaction). Returns the refusal (a missing field, five cheques already);
// empty when saved. Database errors are thrown.
QString GravaCheque(db::Connection& c, int vennum, const Cheque& cheque);

// "SELECT SUM(VALOR) ... " of the sale; nothing when it has no cheques.
std::optional<Decimal> SomaCheques(db::Connection& c, int vennum);

// The bank, agency, account and number of a CMC-7 line whose check digits
// hold, with the line kept for the row; nothing when it cannot be read.
std::optional<Cheque> ChequeDoCMC7(const QString& linha);
inline const QString kErroCMC7 = QStringLiteral("Erro na leitura do CMC7");

// ---- unconditional discount ----

inline const QString kDescontoIgualVenda = QStringLiteral("Valor Desconto igual ao valor da venda");

struct RespostaDesconto {
    QString mensagem;         // for the dialog's message label; empty when accepted
    bool senhaErrada = false; // the focus goes back to the password
};
// Enter in the amount: the password against PARSENDSCINC (an old clear value
// is replaced by its verifier when it matches), then the amount, both rounded
// to two places, below the total.
RespostaDesconto ConfereDescontoIncondicional(db::Connection& c, const QString& senha, const Decimal& valor,
                                              const Decimal& total);

// ---- agreement after a sale discount ----

// An agreement sale's discount total is the agreement's own item discounts:
// a discount given before it (F7 or F9) would be dropped without a word. The
// question that lets the cashier take it back first; empty when none was given.
QString PerguntaDescontoAntesDoConvenio(const Decimal& descontos);
inline const QString kConfiraConvenio =
    QStringLiteral("Desconto retirado. Confira o valor do convênio e tecle <F5>.");

} // namespace kpdv::sale
