#pragma once

#include "platform/core/Decimal.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace kpdv::db {
class Dataset;
}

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

// The day a stored CxaDat value stands for, whatever form the engine gave.
QDate DiaDe(const db::Dataset& ds, const QString& campo);

} // namespace kpdv::cash
