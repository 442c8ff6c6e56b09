#pragma once

// Withdrawals, removals and supplies: their tables, rules and vouchers,
// without windows (tillfront-admin runs the same rules).

#include "platform/core/Decimal.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace kpdv::db {
class Connection;
}
namespace kpdv::sat {
struct LayoutExtrato;
}

namespace kpdv::cash {

enum class TipoMovimento { Sangria, Retirada, Abastecimento };

struct DefinicaoMovimento {
    QString tabela, colData, colValor, colObs, colUsuario;
    QString rotina;            // access and audit routine: "LanSan", ...
    QString tituloJanela;      // ":: Sangrias ::"
    QString tituloComprovante; // ":: Sangria de Caixa ::"
    QString rotuloObs;         // "Obs" / "Observação"
    QString avisoData;         // the date differs from PARDATCXA
    bool alterarTrocaUsuario = false;
    bool enterAvanca = false; // Enter also moves Data -> Valor -> Obs
};
const DefinicaoMovimento& Definicao(TipoMovimento tipo);

struct Movimento {
    qint64 id = 0; // 0: a new row
    QDateTime data;
    Decimal valor;
    QString obs;
    QString usuario;
    // Dated by the local clock because the back office was away: storing a
    // new movement says so in the general log.
    bool relogioLocal = false;
};

// The date and time of a new movement: the back office's clock, or the local
// one (relogioLocal set) when `retaguarda` is null or does not answer.
void DataHoraMovimento(Movimento& m, db::Connection& local, db::Connection* retaguarda);
inline const QString kMovimentoRelogioLocal =
    QStringLiteral("Retaguarda sem conexão: lançamento com a data e hora deste computador.");

inline const Decimal kValorMaximoMovimento = Decimal::parse(QStringLiteral("9999999999999.99"));
inline constexpr int kTamanhoObs = 100;

// PARDATCXA: the cash operation date.
QDate DataOperacaoCaixa(db::Connection& c);

// The refusal for the value and the observation, or an empty text.
QString ValidaMovimento(const Movimento& m);

// Inserts (id 0) or updates the row, with its audit record, in one
// transaction. The observation is stored in upper case. Returns the row's id.
// A new row dated by the local clock adds a general-log line naming it.
qint64 GravaMovimento(db::Connection& c, TipoMovimento tipo, const Movimento& m,
                      const QString& usuarioLogado);
// Deletes the row with its audit record, in one transaction.
void ExcluiMovimento(db::Connection& c, TipoMovimento tipo, qint64 id, const QString& usuarioLogado);
// The stored row; id 0 when it does not exist.
Movimento LeMovimento(db::Connection& c, TipoMovimento tipo, qint64 id);

// The voucher of a movement, and its printing on the receipt printer of
// PARAMETROS_SAT (`destino` replaces IMP_IMPRESSORA when not empty): ESC/POS
// destinations get the bytes, any other a page 86.36 mm wide and
// IMP_LARGURA_BOBINA hundredths of an inch high. False with *erro set.
sat::LayoutExtrato LayoutComprovante(TipoMovimento tipo, const Movimento& m, const QDateTime& emissao);
bool ImprimeComprovante(db::Connection& c, TipoMovimento tipo, const Movimento& m, const QString& destino,
                        QString* erro);

} // namespace kpdv::cash
