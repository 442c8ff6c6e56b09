#include "cash/RegraFechamento.h"

#include "data/ResumoDia.h"
#include "foundation/Biblio.h"
#include "foundation/BiblioPDV.h"
#include "foundation/Biblio_LOG.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"

#include <stdexcept>

namespace kpdv::cash {

namespace {

const QString kDia = QStringLiteral("yyyy-MM-dd");
const Decimal kFundoMaximo = Decimal::parse(QStringLiteral("9999999999999.99")); // NUMERIC(15,2)

// Sum of one money column over the rows of `sql` (one bound value: the day),
// added up exactly.
Decimal soma(db::Connection& c, const QString& sql, const QDate& dia) {
    db::Dataset q(c, sql);
    q.setParam(QStringLiteral("pDia"), dia.toString(kDia));
    q.open();
    Decimal s;
    for (q.first(); !q.eof(); q.next())
        s += q.asDecimal(q.fields().first().name);
    return s;
}

struct TotalPagto {
    Decimal total, troco;
};

TotalPagto totalPagto(db::Connection& c, int forma, const QDate& dia) {
    db::StoredProc p(c, QStringLiteral("SP_ERP_CONSTOTALPAGTO"));
    p.setParam(QStringLiteral("@PCOD_MODPAGTO"), forma);
    p.setParam(QStringLiteral("@PDATA"), dia.toString(kDia));
    p.open();
    TotalPagto t;
    if (!p.result().isEmpty()) {
        t.total = p.result().asDecimal(QStringLiteral("TOTAL"));
        t.troco = p.result().asDecimal(QStringLiteral("TROCO"));
    }
    return t;
}

Decimal parametroDecimal(db::Connection& c, const char* coluna) {
    db::Dataset p(c, QStringLiteral("SELECT * FROM PARAMETRO"));
    p.open();
    return p.isEmpty() ? Decimal() : p.asDecimal(QLatin1String(coluna));
}

// The CAIXA row of `dia`: its columns, or an unopened dataset when none.
bool leCaixa(db::Dataset& q, const QDate& dia) {
    q.setSql(QStringLiteral("SELECT * FROM CAIXA WHERE substr(CxaDat, 1, 10) = :pDia"));
    q.setParam(QStringLiteral("pDia"), dia.toString(kDia));
    q.open();
    return !q.isEmpty();
}

QString dataHora(const QDateTime& d) {
    return d.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

TotaisFechamento CalculaTotaisFechamento(db::Connection& c, const QDate& dia) {
    TotaisFechamento t;
    t.dia = dia;
    {
        db::Dataset cx(c);
        if (leCaixa(cx, dia)) t.fundoInicial = cx.asDecimal(QStringLiteral("CxaFunCxaIni"));
    }
    t.abastecimentos =
        soma(c, QStringLiteral("SELECT AbaVlr FROM ABASTECIMENTO WHERE substr(AbaDat, 1, 10) = :pDia"), dia);
    t.retiradas =
        soma(c, QStringLiteral("SELECT Valor FROM RETIRADACAIXA WHERE substr(Data, 1, 10) = :pDia"), dia);
    t.sangrias =
        soma(c, QStringLiteral("SELECT SanVlr FROM SANGRIA WHERE substr(SanDat, 1, 10) = :pDia"), dia);
    const TotalPagto dinheiro = totalPagto(c, 1, dia);
    t.dinheiro = dinheiro.total;
    t.troco = dinheiro.troco;
    t.cartao = totalPagto(c, 5, dia).total;
    t.cheque = totalPagto(c, 2, dia).total;
    const Decimal descTicket = parametroDecimal(c, "PARDESCTICKET");
    t.ticket = (totalPagto(c, 3, dia).total *
                (Decimal::fromInt(1) + descTicket.divide(Decimal::fromInt(100), 6, Rounding::HalfUp)))
                   .rounded(2, Rounding::HalfUp);
    t.convenio = totalPagto(c, 4, dia).total;
    if (t.cartao > Decimal()) {
        db::Dataset q(
            c, QStringLiteral(
                   "SELECT CASE P.TIPO_OPERACAO WHEN '1' THEN 'MASTER-CRÉDITO' WHEN '2' THEN "
                   "'MASTER-DÉBITO' WHEN '3' THEN 'VISA-CRÉDITO' WHEN '4' THEN 'VISA-DÉBITO' WHEN '5' "
                   "THEN 'OUTROS' ELSE 'NÃO ESPECIFICADO' END AS CARTAO, P.VALOR "
                   "FROM PAGTO_VENDA P INNER JOIN VENDA V ON (V.VENNUM = P.VENNUM) "
                   "WHERE P.COD_MODPAGTO = 5 AND V.VENATUFLG = '1' AND substr(V.VENDAT, 1, 10) = :pDia "
                   "ORDER BY 1"));
        q.setParam(QStringLiteral("pDia"), dia.toString(kDia));
        q.open();
        for (q.first(); !q.eof(); q.next()) {
            const QString nome = q.asString(QStringLiteral("CARTAO"));
            if (t.cartoes.isEmpty() || t.cartoes.last().cartao != nome) t.cartoes.append({nome, Decimal()});
            t.cartoes.last().valor += q.asDecimal(QStringLiteral("VALOR"));
        }
    }
    return t;
}

std::optional<QDate> DiaAberto(db::Connection& c) {
    db::Dataset q(c, QStringLiteral("SELECT CxaDat, CxaSta FROM CAIXA ORDER BY CxaDat DESC LIMIT 1"));
    q.open();
    if (q.isEmpty() || q.asString(QStringLiteral("CxaSta")) != QLatin1String("A")) return std::nullopt;
    return QDate::fromString(q.asString(QStringLiteral("CxaDat")).left(10), kDia);
}

ResultadoFechamento FechaDiaCaixa(db::Connection& c, const FechamentoCaixa& f) {
    ResultadoFechamento r;
    const std::optional<QDate> aberto = DiaAberto(c);
    if (!aberto) {
        r.recusa = kDiaCaixaFechado;
        return r;
    }
    if (!f.dia.isValid() || f.dia != *aberto) {
        r.recusa = QStringLiteral("O dia em aberto é ") + relatorio::Data(*aberto) +
                   QStringLiteral(": feche esse dia primeiro.");
        return r;
    }
    r.totais = CalculaTotaisFechamento(c, f.dia);
    r.fundoFinal = f.fundo.value_or(r.totais.fundoProposto());
    try {
        if (r.fundoFinal.isNegative() || r.fundoFinal > kFundoMaximo ||
            r.fundoFinal.rounded(2, Rounding::Truncate) != r.fundoFinal)
            throw DecimalError("fora da faixa");
    } catch (const DecimalError&) {
        r.recusa = QStringLiteral("Valor do Fundo de Caixa (Final) inválido: ") + r.fundoFinal.toString();
        return r;
    }

    const data::ChaveResumo chave = data::ChaveResumoDia(c, f.dia);
    try {
        data::GeraResumoDia(c, chave);
        if (f.retaguarda) data::EnviaResumoDia(c, *f.retaguarda, chave);
    } catch (const db::Error& e) {
        r.recusa = QStringLiteral("Erro ao processar fechamento do caixa(RedZ Retaguarda)\rMsg. Orig.: ") +
                   e.message();
        return r;
    }
    r.resumoPendente = f.retaguarda == nullptr;

    db::Dataset antes(c);
    leCaixa(antes, f.dia);
    const QString imagemAntes = ImagemRegistro(antes, QStringLiteral("VA"));
    const QString contaLog = QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO");

    db::Transaction t(c);
    c.exec(
        QStringLiteral("UPDATE CAIXA SET CxaSta = 'F', CxaFunCxaFim = ?, FECHTO_DT = ?, FECHTO_USUARIO = ? "
                       "WHERE substr(CxaDat, 1, 10) = ? AND CxaSta = 'A'"),
        {r.fundoFinal.toString(), dataHora(f.fechamento), f.usuario, f.dia.toString(kDia)});
    if (r.resumoPendente) data::MarcaResumoPendente(c, chave);
    db::Dataset depois(c);
    leCaixa(depois, f.dia);
    if (depois.asString(QStringLiteral("CxaSta")) != QLatin1String("F"))
        throw std::runtime_error("O dia do caixa não pôde ser fechado.");
    const qlonglong logs = c.scalar(contaLog).toLongLong();
    db::Dataset query(c);
    db::StoredProc proc(c, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"));
    GravaLogCadastro(QStringLiteral("FchCxa"), QStringLiteral("CAIXA"), f.usuario,
                     ImagemRegistro(depois, QStringLiteral("VA")), imagemAntes, query, proc, f.fechamento,
                     QStringLiteral("FECHAR"));
    if (c.scalar(contaLog).toLongLong() <= logs)
        throw std::runtime_error("O registro de auditoria não pôde ser gravado: o dia continua aberto.");
    t.commit();

    if (r.resumoPendente) {
        AdicionaLogGeral(false,
                         QStringLiteral("Fechamento do caixa de %1: retaguarda sem conexão; o resumo do dia "
                                        "fica pendente e será enviado pela integração.")
                             .arg(relatorio::Data(f.dia)));
        try {
            GravaLogGeral();
        } catch (const std::exception&) {
            // The line stays pending in the log and is written with the next one.
        }
    }
    return r;
}

Decimal Acompanhamento::totalPagamentos() const {
    Decimal t;
    for (const LinhaPagamento& l : pagamentos)
        t += l.total;
    return t;
}

Acompanhamento LeAcompanhamento(db::Connection& c, db::Connection* retaguarda, const QDate& dia) {
    Acompanhamento a;
    a.dia = dia;
    db::StoredProc formas(c, QStringLiteral("SPR_PDV_ACOMP_FECHAMENTO"));
    formas.setParam(QStringLiteral("@PDATA_BASE"), dia.toString(kDia));
    formas.addParam(QStringLiteral("@PTOTAL_CARTAO"), db::ParamDirection::Out);
    formas.open();
    db::Dataset& f = formas.result();
    for (f.first(); !f.eof(); f.next())
        a.pagamentos.append({f.asString(QStringLiteral("MOD_PAGTO")),
                             f.asDecimal(QStringLiteral("TOTAL_PAGTO")),
                             f.asString(QStringLiteral("TROCO"))});
    a.totalCartao = Decimal::fromVariant(formas.param(QStringLiteral("@PTOTAL_CARTAO")));
    const bool temFormas = !f.isEmpty();

    db::StoredProc totais(c, QStringLiteral("SPR_PDV_ACOMP_FECHAMENTO_TOTAIS"));
    totais.setParam(QStringLiteral("@PDATA_BASE"), dia.toString(kDia));
    totais.open();
    db::Dataset& t = totais.result();
    a.vazio = !temFormas || t.isEmpty();
    if (!t.isEmpty()) {
        a.saldoInicial = t.asDecimal(QStringLiteral("SALDO_INI"));
        a.sangria = t.asDecimal(QStringLiteral("SANGRIA"));
        a.retirada = t.asDecimal(QStringLiteral("RETIRADA"));
        a.abastecimento = t.asDecimal(QStringLiteral("ABASTECIMENTO"));
        a.vendaBruta = t.asDecimal(QStringLiteral("VDA_BRUTA"));
        a.cancelamento = t.asDecimal(QStringLiteral("CANCELAMENTO"));
        a.vendaLiquida = t.asDecimal(QStringLiteral("VDA_LIQ"));
        a.desconto = t.asDecimal(QStringLiteral("DESCONTO"));
    }

    if (retaguarda) {
        try {
            const int caixa = data::ChaveResumoDia(c, dia).caixa;
            const bool sqlServer = retaguarda->provider() == db::Provider::Odbc;
            const QString fn = sqlServer ? QStringLiteral("dbo.FN_PDV_VENDAS_INTEG_CAIXA_ERP")
                                         : QStringLiteral("FN_PDV_VENDAS_INTEG_CAIXA_ERP");
            const QString data =
                sqlServer ? QStringLiteral(":pDATA%1") : QStringLiteral("CAST(:pDATA%1 AS DATE)");
            db::Dataset q(*retaguarda);
            q.addSql(QStringLiteral("SELECT %1(:pCAIXAF,'F',%2) ").arg(fn, data.arg(u'F')));
            q.addSql(QStringLiteral("AS FATURADO_ERP,"));
            q.addSql(QStringLiteral("%1(:pCAIXAC,'C',%2) AS CANCELADO_ERP").arg(fn, data.arg(u'C')));
            q.setParam(QStringLiteral("pCAIXAF"), caixa);
            q.setParam(QStringLiteral("pCAIXAC"), caixa);
            q.setParam(QStringLiteral("pDATAF"), dia.toString(kDia));
            q.setParam(QStringLiteral("pDATAC"), dia.toString(kDia));
            q.open();
            a.faturadoErp = relatorio::Moeda(q.asDecimal(QStringLiteral("FATURADO_ERP")));
            a.canceladoErp = relatorio::Moeda(q.asDecimal(QStringLiteral("CANCELADO_ERP")));
        } catch (const std::exception&) {
            a.faturadoErp = a.canceladoErp = kSemConexaoRetaguarda;
        }
    }
    return a;
}

MovimentoFinanceiro ConsultaMovimento(db::Connection& c, const QDate& dia) {
    const QString vendas = QStringLiteral("FROM VENDA WHERE VenNum IN (SELECT DISTINCT movnum FROM MOVIMENTO "
                                          "WHERE substr(movdat, 1, 10) = :pDia) ");
    auto somaVenda = [&](const char* coluna) {
        const QString col = QLatin1String(coluna);
        return soma(
            c, QStringLiteral("SELECT %1 ").arg(col) + vendas + QStringLiteral("AND %1 <> 0").arg(col), dia);
    };
    MovimentoFinanceiro m;
    m.dinheiro = somaVenda("vendin");
    m.cartao = somaVenda("vencar");
    m.cheque = somaVenda("venche");
    m.ticket = somaVenda("ventic");
    // VENCNV is stored already net of the sale's discount.
    m.convenio = somaVenda("vencnv");
    m.troco = somaVenda("ventrc");
    m.fundo =
        soma(c, QStringLiteral("SELECT CxaFunCxaIni FROM CAIXA WHERE substr(CxaDat, 1, 10) = :pDia"), dia);
    m.sangria =
        soma(c, QStringLiteral("SELECT SanVlr FROM SANGRIA WHERE substr(SanDat, 1, 10) = :pDia"), dia);
    m.retiradas =
        soma(c, QStringLiteral("SELECT Valor FROM RETIRADACAIXA WHERE substr(Data, 1, 10) = :pDia"), dia);
    return m;
}

QString NomeLoja(db::Connection& c) {
    db::Dataset p(c, QStringLiteral("SELECT PARTCKLINHA1, PAREMP FROM PARAMETRO"));
    p.open();
    if (p.isEmpty()) return {};
    const QString nome = p.asString(QStringLiteral("PARTCKLINHA1")).trimmed();
    // The receipt's first header line names the store; without it, the company code.
    return !nome.isEmpty() ? nome
                           : QStringLiteral("Empresa ") + p.asString(QStringLiteral("PAREMP")).trimmed();
}

namespace {

using relatorio::Linha;
using relatorio::Moeda;

relatorio::Relatorio base(const QString& titulo, const QString& loja, const QDate& dia) {
    relatorio::Relatorio r;
    r.titulo = titulo;
    r.loja = loja;
    r.dia = dia;
    r.colunas = {{3, Qt::AlignLeft}, {2, Qt::AlignRight}, {3, Qt::AlignLeft}};
    return r;
}

} // namespace

relatorio::Relatorio RelatorioAcompanhamento(const Acompanhamento& a, const QString& loja) {
    relatorio::Relatorio r =
        base(QStringLiteral(":: Relatório - Acompanhamento para Fechamento de Caixa ::"), loja, a.dia);
    if (a.vazio) return r;
    r.linhas << Linha::texto({QStringLiteral("SALDO INICIAL"), Moeda(a.saldoInicial)});
    for (const LinhaPagamento& p : a.pagamentos)
        r.linhas << Linha::texto({p.forma, Moeda(p.total), p.troco}, false);
    r.linhas << Linha::traco() << Linha::texto({QStringLiteral("SANGRIA"), Moeda(a.sangria)})
             << Linha::texto({QStringLiteral("RETIRADA"), Moeda(a.retirada)})
             << Linha::texto({QStringLiteral("ABASTECIMENTO"), Moeda(a.abastecimento)})
             << Linha::texto({QStringLiteral("FUNDO DO CAIXA"), Moeda(a.fundoCaixa())}) << Linha::traco()
             << Linha::texto({QStringLiteral("SALDO FINAL"), Moeda(a.saldoFinal())}, true) << Linha::traco()
             << Linha::texto({QStringLiteral("VENDA BRUTA"), Moeda(a.vendaBruta)})
             << Linha::texto({QStringLiteral("CANCELAMENTOS"), Moeda(a.cancelamento)})
             << Linha::texto({QStringLiteral("DESCONTOS"), Moeda(a.desconto)})
             << Linha::texto({QStringLiteral("VENDA LÍQUIDA"), Moeda(a.vendaLiquida)}) << Linha::traco()
             << Linha::texto({QStringLiteral("INTEGRAÇÃO CAIXA x ERP")}, true) << Linha::traco()
             << Linha::texto({QStringLiteral("VENDAS"), a.faturadoErp})
             << Linha::texto({QStringLiteral("CANCELAMENTOS"), a.canceladoErp});
    return r;
}

relatorio::Relatorio RelatorioFechamento(db::Connection& c, const QDate& dia) {
    relatorio::Relatorio r = base(QStringLiteral(":: Relatório - Fechamento de Caixa ::"), NomeLoja(c), dia);
    r.rotuloDia = QStringLiteral("Data do Caixa :");
    db::Dataset cx(c);
    if (!leCaixa(cx, dia)) return r;
    const TotaisFechamento t = CalculaTotaisFechamento(c, dia);
    const bool fechado = cx.asString(QStringLiteral("CxaSta")) == QLatin1String("F");
    r.linhas << Linha::texto({QStringLiteral("SITUAÇÃO"),
                              fechado ? QStringLiteral("FECHADO") : QStringLiteral("ABERTO")})
             << Linha::texto({QStringLiteral("FUNDO CAIXA (INICIAL)"), Moeda(t.fundoInicial)})
             << Linha::traco()
             << Linha::texto({QStringLiteral("+ DINHEIRO"), Moeda(t.dinheiro),
                              t.troco.isZero() ? QString() : QStringLiteral("Troco R$: ") + Moeda(t.troco)})
             << Linha::texto({QStringLiteral("+ CHEQUE"), Moeda(t.cheque)})
             << Linha::texto({QStringLiteral("+ TICKET"), Moeda(t.ticket)})
             << Linha::texto({QStringLiteral("+ CONVÊNIO"), Moeda(t.convenio)})
             << Linha::texto({QStringLiteral("+ CARTÃO"), Moeda(t.cartao)});
    for (const CartaoDia& k : t.cartoes)
        r.linhas << Linha::texto({QStringLiteral("      ") + k.cartao, Moeda(k.valor)});
    r.linhas << Linha::texto({QStringLiteral("- SANGRIAS"), Moeda(t.sangrias)})
             << Linha::texto({QStringLiteral("- RETIRADAS"), Moeda(t.retiradas)})
             << Linha::texto({QStringLiteral("+ ABASTECIMENTOS"), Moeda(t.abastecimentos)}) << Linha::traco()
             << Linha::texto(
                    {QStringLiteral("FUNDO DE CAIXA (FINAL)"),
                     Moeda(fechado ? cx.asDecimal(QStringLiteral("CxaFunCxaFim")) : t.fundoProposto())},
                    true);
    if (fechado)
        r.linhas << Linha::texto(
            {QStringLiteral("FECHADO POR"), QString(),
             cx.asString(QStringLiteral("FECHTO_USUARIO")) + QStringLiteral(" em ") +
                 cx.asDateTime(QStringLiteral("FECHTO_DT")).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))});
    return r;
}

relatorio::Relatorio RelatorioMovimento(const MovimentoFinanceiro& m, const QDate& dia, const QString& loja) {
    relatorio::Relatorio r = base(QStringLiteral(":: Relatório - Movimento Financeiro ::"), loja, dia);
    r.rotuloDia = QStringLiteral("Data Caixa :");
    r.linhas << Linha::texto({QStringLiteral("Fundo de Caixa"), Moeda(m.fundo)})
             << Linha::texto({QStringLiteral("Dinheiro"), Moeda(m.dinheiro)})
             << Linha::texto({QStringLiteral("Cheque"), Moeda(m.cheque)})
             << Linha::texto({QStringLiteral("Ticket"), Moeda(m.ticket)})
             << Linha::texto({QStringLiteral("Cartão"), Moeda(m.cartao)})
             << Linha::texto({QStringLiteral("Convênio"), Moeda(m.convenio)})
             << Linha::texto({QStringLiteral("Troco"), Moeda(m.troco)})
             << Linha::texto({QStringLiteral("Sangria"), Moeda(m.sangria)})
             << Linha::texto({QStringLiteral("Retiradas"), Moeda(m.retiradas)}) << Linha::traco()
             << Linha::texto({QStringLiteral("Total em Dinheiro"), Moeda(m.totalDinheiro())}, true)
             << Linha::texto({QStringLiteral("Total outros Recebimentos"), Moeda(m.outrosRecebimentos())},
                             true)
             << Linha::texto({QStringLiteral("Valor Total Caixa"), Moeda(m.totalCaixa())}, true);
    return r;
}

} // namespace kpdv::cash
