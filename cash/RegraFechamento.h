#pragma once

// The cash closing, its follow-up report and the financial movement query,
// without windows (tillfront-admin runs the same rules).

#include "foundation/Relatorio.h"
#include "platform/core/Decimal.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace kpdv::db {
class Connection;
}

namespace kpdv::cash {

struct CartaoDia {
    QString cartao;
    Decimal valor;
};

// The day's totals of the closing window.
struct TotaisFechamento {
    QDate dia;
    Decimal fundoInicial;
    Decimal dinheiro, troco, cheque, ticket, convenio, cartao;
    Decimal sangrias, retiradas, abastecimentos;
    QList<CartaoDia> cartoes; // one line per card kind, when cartao > 0
    Decimal fundoProposto() const {
        return fundoInicial + dinheiro + cheque + ticket + cartao + convenio - sangrias - retiradas +
               abastecimentos;
    }
};
TotaisFechamento CalculaTotaisFechamento(db::Connection& local, const QDate& dia);

inline const QString kDiaCaixaFechado = QStringLiteral("Data do caixa fechada !");
inline const QString kSemDadosImpressao = QStringLiteral("Sem dados para impressão");
inline const QString kSemConexaoRetaguarda = QStringLiteral("SEM CONEXÃO COM O SERVIDOR RETAGUARDA");

// The open day (the last CAIXA row when open), or none.
std::optional<QDate> DiaAberto(db::Connection& local);

struct FechamentoCaixa {
    QDate dia;                    // must be the open day
    std::optional<Decimal> fundo; // the proposed fund when none
    QString usuario;
    QDateTime fechamento; // the back office's clock (the local one when it is away)
    // The back office's connection when open; null: the summary waits.
    db::Connection* retaguarda = nullptr;
};

struct ResultadoFechamento {
    QString recusa; // empty when the day was closed
    TotaisFechamento totais;
    Decimal fundoFinal;
    bool resumoPendente = false;
};

// Closes the day: the day summary made and sent (or kept pending when the
// back office is away: the day closes and a general-log line says so), then
// the CAIXA row and its audit record in one transaction. A summary the back
// office refuses leaves the day open with the refusal's text.
ResultadoFechamento FechaDiaCaixa(db::Connection& local, const FechamentoCaixa& f);

// The follow-up report's data.
struct LinhaPagamento {
    QString forma;
    Decimal total;
    QString troco;
};
struct Acompanhamento {
    QDate dia;
    bool vazio = true; // either procedure gave no row
    QList<LinhaPagamento> pagamentos;
    Decimal totalCartao, saldoInicial, sangria, retirada, abastecimento, vendaBruta, cancelamento,
        vendaLiquida, desconto;
    QString faturadoErp = kSemConexaoRetaguarda;
    QString canceladoErp = kSemConexaoRetaguarda;
    Decimal totalPagamentos() const;
    Decimal fundoCaixa() const { return saldoFinal() - totalCartao; }
    Decimal saldoFinal() const {
        return saldoInicial + totalPagamentos() - sangria - retirada + abastecimento - totalCartao;
    }
};
Acompanhamento LeAcompanhamento(db::Connection& local, db::Connection* retaguarda, const QDate& dia);

// The financial movement query.
struct MovimentoFinanceiro {
    Decimal fundo, dinheiro, cheque, ticket, cartao, convenio, troco, sangria, retiradas;
    Decimal totalDinheiro() const { return fundo + dinheiro - sangria - retiradas - troco; }
    Decimal outrosRecebimentos() const { return cheque + ticket + cartao + convenio; }
    Decimal totalCaixa() const { return totalDinheiro() + outrosRecebimentos(); }
};
MovimentoFinanceiro ConsultaMovimento(db::Connection& local, const QDate& dia);

// The reports. The closing report is empty (no lines) when the day has no
// CAIXA row.
QString NomeLoja(db::Connection& local);
relatorio::Relatorio RelatorioAcompanhamento(const Acompanhamento& a, const QString& loja);
relatorio::Relatorio RelatorioFechamento(db::Connection& local, const QDate& dia);
relatorio::Relatorio RelatorioMovimento(const MovimentoFinanceiro& m, const QDate& dia, const QString& loja);

} // namespace kpdv::cash
