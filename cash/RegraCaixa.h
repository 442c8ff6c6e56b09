#pragma once

#include "platform/core/Decimal.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <optional>

namespace kpdv::db {
class Connection;
class Dataset;
} // namespace kpdv::db

namespace kpdv::cash {

// The latest cash day as the gate reads it.
struct DiaCaixa {
    bool existe = false; // false when CAIXA has no row
    QDate data;          // CXADAT
    QString status;      // CXASTA: "A" open, "F" closed
};

struct ResultadoCaixa {
    bool liberado = true;
    QString mensagem; // shown with MostraAviso kind "I" when not released
};

inline const QString kCaixaTolerancia = QStringLiteral("Tolerância para fechamento do caixa foi atingida!");
inline const QString kCaixaRealizeFechamento =
    QStringLiteral("Realize o fechamento do caixa, para liberação de Vendas.");
inline const QString kCaixaRealizeAbertura =
    QStringLiteral("Realize a abertura do caixa, para liberação de Vendas.");

// The gate's rule. `agora` is the local database server's clock; a day left
// open may still sell until 02:00 (to the minute) of the next date.
ResultadoCaixa AvaliaCaixa(const DiaCaixa& ultimo, const QDateTime& agora);

// The latest row of CAIXA by date, read with `consulta` (its SQL is replaced).
DiaCaixa LeUltimoDia(db::Dataset& consulta);

// Opening a day (the rules of the opening window, without the window).
enum class StatusDia { SemRegistro, Aberto, Fechado, Outro };
// Status of the row of `dia`, looked up with `consulta`.
StatusDia StatusDoDia(db::Dataset& consulta, const QDate& dia);
// True when some day is open.
bool ExisteDiaAberto(db::Dataset& consulta);

inline const QString kDiaJaAberto = QStringLiteral("Dia já aberto !");
inline const QString kDiaJaFechado = QStringLiteral("Dia já fechado !");
inline const QString kExisteDiaAberto =
    QStringLiteral("Existe dia em aberto, favor fechar dia aberto pela rotina de fechamento !");

// The refusal for opening `dia`, or an empty text when it may be opened.
QString RecusaAbertura(db::Dataset& consulta, const QDate& dia);

// Opening a cash day without the window: the refusals of "Abrir" for `dia`,
// a date later than the latest day, a fund from zero to kFundoMaximoCaixa
// (the latest day's closing fund when none is given); then PARDATCXA and the
// CAIXA row in one transaction. `abertura`: the back office's clock. When the
// back office was away a manager may open with the local clock
// (relogioLocal): the opening is then audited in the same transaction and
// said in the general log.
// Returns the refusal's text, empty when the day was opened.
inline const Decimal kFundoMaximoCaixa = Decimal::parse(QStringLiteral("9999999999999.99"));
struct AberturaCaixa {
    QDate dia;
    std::optional<Decimal> fundo;
    QString usuario;
    QDateTime abertura;
    bool relogioLocal = false;
};
QString AbreDiaCaixa(db::Connection& c, const AberturaCaixa& a, Decimal* fundoGravado = nullptr);

// Opening with the local clock: a manager's choice, after this warning.
inline const QString kAberturaSoGerente =
    QStringLiteral("Retaguarda sem conexão: não é possível obter a data e hora do servidor.\r"
                   "Somente um gerente pode abrir o caixa com a data e hora deste computador.");
inline const QString kConfirmaAberturaRelogioLocal =
    QStringLiteral("Retaguarda sem conexão: não é possível obter a data e hora do servidor.\r"
                   "Abrir o caixa com a data e hora deste computador?\r"
                   "Se o relógio deste computador estiver errado, o dia do caixa, as vendas e os lançamentos "
                   "ficarão com a data errada.");
inline const QString kAcaoAberturaRelogioLocal = QStringLiteral("ABRIR RELOGIO LOCAL");
// USUTIP "G".
bool UsuarioGerente(db::Connection& c, const QString& usuario);

// The day a stored CxaDat value stands for, whatever form the engine gave.
QDate DiaDe(const db::Dataset& ds, const QString& campo);

} // namespace kpdv::cash
