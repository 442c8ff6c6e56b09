/*
 * Posts a staged sale to the back-office database and supplies the steps around it: parameters,
 * duplicate check, order number, stock and item arithmetic. GravaPedidoERP takes the order, items
 * and taxes already staged in TdmRetaguarda, works out the totals and then writes everything
 * inside one transaction. The order of its steps matters: the number comes first because the other
 * records carry it, and shared price rows come last so that they stay locked briefly. Database
 * errors in the steps run through etapa become text in the result. The datasets, procedures and
 * staged tables of TdmRetaguarda are shared by these functions.
 */
#include "integration/CRN_Retaguarda.h"

#include "data/DataModRetaguarda.h"
#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"

#include <QStringList>
#include <QVector>
#include <algorithm>
#include <map>
#include <utility>

namespace kpdv::integration {

namespace {

const QString kOriginal = QStringLiteral(" Msg.Original: ");

// Strict reading for a parameter that has no usable default: text such as " 7 " gives 7, while an
// empty value or "7a" throws with the field name and the text found.
int inteiroObrigatorio(const db::Dataset& d, const QString& campo) {
    bool ok = false;
    const int v = d.asString(campo).trimmed().toInt(&ok);
    if (!ok) throw db::Error(QStringLiteral("Parâmetro %1 inválido: \"%2\"").arg(campo, d.asString(campo)));
    return v;
}

// A step of the posting: its failure message and the error it caught.
struct FalhaEtapa {
    QString mensagem;
};

// Runs one step and turns a db::Error into a FalhaEtapa whose text is the step's message, the
// separator and the database's own message. Other exceptions pass through unchanged. FalhaEtapa
// does not derive from std::exception, so a handler for that type does not stop it.
template <typename F> void etapa(const char* mensagem, F&& corpo) {
    try {
        corpo();
    } catch (const db::Error& e) {
        throw FalhaEtapa{QString::fromUtf8(mensagem) + kOriginal + e.message()};
    }
}

using Substituicoes = QHash<QString, QVariant>;

// One INSERT of several staged records: the columns any of them holds, a
// record without a value in one of them takes the column's default. Values
// are bound.
void insereRegistros(
    data::TdmRetaguarda& bo, const QString& tabela,
    const QVector<std::pair<const data::TabelaMemoria::Registro*, Substituicoes>>& registros) {
    // An INSERT needs at least one row after VALUES. The tax list can be empty, when no staged tax
    // record matches an item, and then nothing is sent.
    if (registros.isEmpty()) return;
    QVector<QHash<QString, QVariant>> linhas;
    QStringList colunas;
    for (const auto& [r, substitui] : registros) {
        QStringList cols;
        QVariantList vals;
        r->ParaGravar(cols, vals);
        QHash<QString, QVariant> linha;
        for (int i = 0; i < cols.size(); ++i)
            linha.insert(cols.at(i), vals.at(i));
        // Substitutes are applied after the staged values and win over them, which is how the
        // final COD_PED and ITEM replace those of staging. A column that the record did not hold
        // is added.
        for (auto it = substitui.cbegin(); it != substitui.cend(); ++it) {
            linha.insert(it.key(), it.value());
            if (!cols.contains(it.key())) cols << it.key();
        }
        // Collects the union of the columns in order of first appearance; every row is then laid
        // out in this same order.
        for (const QString& c : std::as_const(cols))
            if (!colunas.contains(c)) colunas << c;
        linhas << linha;
    }
    QStringList grupos;
    QVariantList valores;
    // Markers are numbered across all rows by the count of values so far, and DEFAULT uses up no
    // number. Records {A=1, B=2} and {A=3, C=4} give columns A, B, C and the rows "(:p0, :p1,
    // DEFAULT), (:p2, DEFAULT, :p3)", with the values 1, 2, 3, 4.
    for (const auto& linha : std::as_const(linhas)) {
        QStringList marcas;
        for (const QString& c : std::as_const(colunas)) {
            if (!linha.contains(c)) {
                marcas << QStringLiteral("DEFAULT");
                continue;
            }
            marcas << QStringLiteral(":p%1").arg(valores.size());
            valores << linha.value(c);
        }
        grupos << QLatin1Char('(') + marcas.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    // The text changes with the number of items: a statement of its own, not kept.
    db::Query q(*bo.adoconRetaguarda,
                QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
                    .arg(tabela, colunas.join(QStringLiteral(", ")), grupos.join(QStringLiteral(", "))));
    for (int i = 0; i < valores.size(); ++i)
        q.setParam(QStringLiteral("p%1").arg(i), valores.at(i));
    q.execSql();
}

// Brings a staged number to four decimals, the precision TotalLiquidoItem also works with, so
// totals, prices and stock start from the same figures.
Decimal dec(const data::TabelaMemoria::Registro& r, const QString& campo) {
    return Decimal::fromVariant(r.Valor(campo)).rounded(4, Rounding::HalfUp);
}

// Tells the optional hook which statement is about to run. It is called before the statement, so a
// db::Error thrown by the hook inside etapa is reported as a failure of that step, and the
// transaction is not committed.
void chama(const GanchosGravacao& g, const char* etapaNome) {
    if (g.aoEnviar) g.aoEnviar(QString::fromLatin1(etapaNome));
}

// The receivable of an identified customer: the title for the order amount and
// one instalment per row of the customer's payment condition.
void GeraContasReceber(data::TdmRetaguarda& bo, const data::TabelaMemoria::Registro& pedido, int numero,
                       const GanchosGravacao& g) {
    const QVariant empresa = pedido.Valor(QStringLiteral("COD_EMP"));
    const QVariant divisao = pedido.Valor(QStringLiteral("COD_DIV"));
    const QDate data = pedido.Valor(QStringLiteral("DATA")).toDate();
    // VR_PEDIDO must already hold the computed total, which GravaPedidoERP defines before it opens
    // the transaction. The two decimals fixed here are the amount that the instalments have to add
    // up to.
    const Decimal valor =
        Decimal::fromVariant(pedido.Valor(QStringLiteral("VR_PEDIDO"))).rounded(2, Rounding::HalfUp);
    const QVariant condicao = pedido.Valor(QStringLiteral("COD_PAGTO"));

    db::Dataset& cpg = *bo.AdodtsCPG;
    // The dataset belongs to bo and may still be open from an earlier order, so it is closed
    // before its SQL and parameters change.
    cpg.close();
    cpg.setSql(QStringLiteral("SELECT * FROM TCPG WHERE COD_EMP = :pEmp AND COD_PAGTO = :pCond"));
    cpg.setParam(QStringLiteral("pEmp"), empresa);
    cpg.setParam(QStringLiteral("pCond"), condicao);
    chama(g, "TCPG");
    cpg.open();
    // An unknown condition still gets its title (nothing is lost); it has no
    // instalments, like a condition without instalment rows.
    const QVariant codPagto = cpg.isEmpty() ? QVariant() : cpg.value(QStringLiteral("COD_PAGTO"));

    chama(g, "CR_TITULO");
    db::Query& titulo = bo.Comando(QStringLiteral(
        "INSERT INTO CR_TITULO (COD_EMP,TITULO,TIPO,COD_DIV,COD_CLI,DATA,VALOR,COD_PAGTO,BOLETO,SITUACAO,"
        "USUARIO_INC,DT_INC) VALUES (:emp, :tit, 'PD', :div, :cli, :data, :valor, :pagto, 'N', 'A', "
        "'IMP.AUT.PDV', getdate())"));
    titulo.setParam(QStringLiteral("emp"), empresa);
    titulo.setParam(QStringLiteral("tit"), numero);
    titulo.setParam(QStringLiteral("div"), divisao);
    titulo.setParam(QStringLiteral("cli"), pedido.Valor(QStringLiteral("COD_CLI")));
    titulo.setParam(QStringLiteral("data"), data);
    titulo.setParam(QStringLiteral("valor"), valor.toString());
    titulo.setParam(QStringLiteral("pagto"), codPagto);
    titulo.execSql();
    // Without a known condition the title was written with a null COD_PAGTO and there are no
    // instalment rows to read.
    if (cpg.isEmpty()) return;

    db::Dataset& itens = *bo.ADOdtsCPG_It;
    itens.close();
    itens.setSql(QStringLiteral("SELECT PARCELA, PERC_PARCELA, INTERVALO FROM TCPG_ITENS "
                                "WHERE COD_EMP = :pEmp AND COD_PAGTO = :pCond ORDER BY PARCELA"));
    itens.setParam(QStringLiteral("pEmp"), empresa);
    itens.setParam(QStringLiteral("pCond"), codPagto);
    chama(g, "TCPG_ITENS");
    itens.open();

    // The first pass over the rows only adds up the percentages. The last instalment may take the
    // remainder only when they make exactly 100; with 50 and 40 it must keep its own 40 percent,
    // or the missing 10 would be charged in it.
    Decimal somaPerc;
    for (itens.first(); !itens.eof(); itens.next())
        somaPerc += itens.asDecimal(QStringLiteral("PERC_PARCELA"));
    const bool fechaNoTitulo = somaPerc == Decimal::fromInt(100);

    db::Query& parcela = bo.Comando(QStringLiteral(
        "INSERT INTO CR_PARCELAS (COD_EMP, TITULO, TIPO, PARCELA, VR_PAR, DT_VECTO, DT_VECTO_ORIG, SITUACAO, "
        "COD_DIV) VALUES (:emp, :tit, 'PD', :par, :valor, :vecto, :vecto, 'A', :div)"));
    Decimal distribuido;
    const int total = itens.recordCount();
    int n = 0;
    // The first pass left the dataset at its end, so the second starts again from the first row.
    // PARCELA order decides which instalment is the last.
    for (itens.first(); !itens.eof(); itens.next()) {
        ++n;
        // A title of 10.00 split into 33.33, 33.33 and 33.34 percent gives 3.33 and 3.33. The last
        // would also round to 3.33 and lose a cent, so it takes 10.00 - 6.66 = 3.34.
        Decimal vr = Arredonda((valor * itens.asDecimal(QStringLiteral("PERC_PARCELA")))
                                   .divide(Decimal::fromInt(100), 10, Rounding::HalfUp),
                               2);
        // The instalments add up to the title: the last takes the rounding.
        if (fechaNoTitulo && n == total) vr = valor - distribuido;
        distribuido += vr;
        parcela.setParam(QStringLiteral("emp"), empresa);
        parcela.setParam(QStringLiteral("tit"), numero);
        parcela.setParam(QStringLiteral("par"), itens.value(QStringLiteral("PARCELA")));
        parcela.setParam(QStringLiteral("valor"), vr.rounded(2, Rounding::HalfUp).toString());
        // INTERVALO counts days from the order date, not from the previous instalment: an order of
        // 10 March with an interval of 30 falls due on 9 April. The one value fills both the due
        // date and the original due date.
        parcela.setParam(QStringLiteral("vecto"), data.addDays(itens.asInt(QStringLiteral("INTERVALO"))));
        parcela.setParam(QStringLiteral("div"), divisao);
        chama(g, "CR_PARCELAS");
        parcela.execSql();
    }
}

// The last price of each product the customer bought, as if the items were
// written one by one in staging order: for a product bought twice in the
// sale the previous price is the one of its earlier item.
void AtualizaUltimosPrecos(data::TdmRetaguarda& bo, int cliente, const GanchosGravacao& g) {
    struct Preco {
        QString valor, qtd, anterior; // anterior: null unless the sale repeats the product
    };
    std::map<int, Preco> precos; // in product order: the lock order
    for (int i = 0; i < bo.tbPed_item.Quantidade(); ++i) {
        const auto& item = bo.tbPed_item[i];
        const int produto = item.Valor(QStringLiteral("COD_PROD")).toInt();
        const QString valor = dec(item, QStringLiteral("VR_UNIT")).rounded(2, Rounding::HalfUp).toString();
        const QString qtd = dec(item, QStringLiteral("QTD")).rounded(3, Rounding::HalfUp).toString();
        // One entry per product, updated as its items go by. A product sold at 5.00 and then at
        // 4.50 ends with valor 4.50, anterior 5.00 and the quantity of the second item. A third
        // item would make 4.50 the previous price.
        const auto it = precos.find(produto);
        if (it == precos.end())
            precos.emplace(produto, Preco{valor, qtd, QString()});
        else
            it->second = Preco{valor, qtd, it->second.valor};
    }
    // PostgreSQL refuses an ON CONFLICT DO UPDATE that meets the same row twice in one statement,
    // so the single entry per product in precos is a requirement here and not just a saving.
    if (bo.adoconRetaguarda->provider() == db::Provider::PostgreSQL) {
        // One round trip: insert, or keep the stored price as the previous one.
        QStringList linhas;
        QVariantList valores;
        for (const auto& [produto, p] : precos) {
            // The number of values so far is the first marker of this row, so rows use p0 to p4,
            // p5 to p9 and so on. Values must be appended in the order of the columns of V:
            // customer, product, price, previous price, quantity.
            const int n = static_cast<int>(valores.size());
            linhas << QStringLiteral("(:p%1, :p%2, :p%3, :p%4, :p%5)")
                          .arg(n)
                          .arg(n + 1)
                          .arg(n + 2)
                          .arg(n + 3)
                          .arg(n + 4);
            valores << cliente << produto << p.valor
                    << (p.anterior.isNull() ? QVariant() : QVariant(p.anterior)) << p.qtd;
        }
        // A new row takes 0 when there is no earlier item. For an existing row the subselect goes
        // back to V, because EXCLUDED already holds that 0 and no longer shows that the price was
        // absent. With 5.00 stored, a single item at 6.00 leaves VR_ANTER 5.00; items at 5.50 and
        // then 6.00 leave 5.50. ORDER BY 2 keeps the rows in product order.
        db::Query q(
            *bo.adoconRetaguarda,
            QStringLiteral("WITH V (CLI, PROD, PRECO, ANTERIOR, QTD) AS (VALUES %1) "
                           "INSERT INTO PV_ULTPRECO AS U SELECT V.CLI::INTEGER, V.PROD::INTEGER, "
                           "V.PRECO::NUMERIC, COALESCE(V.ANTERIOR::NUMERIC, 0), getdate(), V.QTD::NUMERIC "
                           "FROM V ORDER BY 2 ON CONFLICT (COD_CLI, COD_PROD) DO UPDATE SET VR_ANTER = "
                           "COALESCE((SELECT V.ANTERIOR::NUMERIC FROM V WHERE V.PROD::INTEGER = "
                           "EXCLUDED.COD_PROD), U.VR_VENDA), VR_VENDA = EXCLUDED.VR_VENDA, "
                           "DATA = EXCLUDED.DATA, QTD = EXCLUDED.QTD")
                .arg(linhas.join(QStringLiteral(", "))));
        for (int i = 0; i < valores.size(); ++i)
            q.setParam(QStringLiteral("p%1").arg(i), valores.at(i));
        chama(g, "PV_ULTPRECO");
        q.execSql();
        return;
    }
    // Other databases try the UPDATE first and insert when it changes no row. The right-hand sides
    // of SET see the row as it was, so VR_ANTER receives the old VR_VENDA even though the same
    // statement replaces it.
    db::Query& atualiza = bo.Comando(
        QStringLiteral("UPDATE PV_ULTPRECO SET VR_ANTER = VR_VENDA, VR_VENDA = :preco, DATA = getdate(), "
                       "QTD = :qtd WHERE COD_CLI = :cli AND COD_PROD = :prod"));
    db::Query& insere = bo.Comando(
        QStringLiteral("INSERT INTO PV_ULTPRECO VALUES (:cli, :prod, :preco, :anterior, getdate(), :qtd)"));
    for (const auto& [produto, p] : precos) {
        if (p.anterior.isNull()) {
            atualiza.setParam(QStringLiteral("preco"), p.valor);
            atualiza.setParam(QStringLiteral("qtd"), p.qtd);
            atualiza.setParam(QStringLiteral("cli"), cliente);
            atualiza.setParam(QStringLiteral("prod"), produto);
            chama(g, "PV_ULTPRECO");
            if (atualiza.execSql() > 0) continue;
        } else {
            // With an earlier item in the same sale, the previous price is that item's and not the
            // stored one, so it is bound instead of copied from VR_VENDA.
            db::Query& repete = bo.Comando(QStringLiteral(
                "UPDATE PV_ULTPRECO SET VR_ANTER = :anterior, VR_VENDA = :preco, DATA = getdate(), "
                "QTD = :qtd WHERE COD_CLI = :cli AND COD_PROD = :prod"));
            repete.setParam(QStringLiteral("anterior"), p.anterior);
            repete.setParam(QStringLiteral("preco"), p.valor);
            repete.setParam(QStringLiteral("qtd"), p.qtd);
            repete.setParam(QStringLiteral("cli"), cliente);
            repete.setParam(QStringLiteral("prod"), produto);
            chama(g, "PV_ULTPRECO");
            if (repete.execSql() > 0) continue;
        }
        // Reached only when no row was updated. The values follow the column order of PV_ULTPRECO,
        // since the INSERT names no columns; a product with no earlier price gets 0 as its
        // previous one.
        insere.setParam(QStringLiteral("cli"), cliente);
        insere.setParam(QStringLiteral("prod"), produto);
        insere.setParam(QStringLiteral("preco"), p.valor);
        insere.setParam(QStringLiteral("anterior"), p.anterior.isNull() ? QStringLiteral("0") : p.anterior);
        insere.setParam(QStringLiteral("qtd"), p.qtd);
        chama(g, "PV_ULTPRECO");
        insere.execSql();
    }
}

} // namespace

// Reads the first row of PARAMETRO and throws when there is none. PAREMP is the only field that
// must hold a valid integer, because the company number goes into the records and queries of a
// posting. vdrPadraoConvenio stays text, without surrounding spaces.
ParametrosIntegracao LeParametros(db::Connection& local) {
    db::Dataset d(local, QStringLiteral("SELECT * FROM PARAMETRO"));
    d.open();
    if (d.isEmpty()) throw db::Error(QStringLiteral("A tabela PARAMETRO não tem registro."));
    ParametrosIntegracao p;
    p.empresa = inteiroObrigatorio(d, QStringLiteral("PAREMP"));
    p.filial = d.asInt(QStringLiteral("Filial"));
    p.caixa = d.asInt(QStringLiteral("PARCODCAIXA"));
    p.cliCons = d.asInt(QStringLiteral("CliCons"));
    p.vendPdr = d.asInt(QStringLiteral("VendPdr"));
    p.vdrPadraoConvenio = d.asString(QStringLiteral("VDRPADRAO_CONVENIO")).trimmed();
    p.cpgDinheiro = d.asInt(QStringLiteral("CPG_PDV_Dinheiro"));
    p.cpgCheque = d.asInt(QStringLiteral("CPG_PDV_Cheque"));
    p.cpgCartao = d.asInt(QStringLiteral("CPG_PDV_Cartao"));
    p.cpgTicket = d.asInt(QStringLiteral("CPG_PDV_Ticket"));
    p.cpgConvenio = d.asInt(QStringLiteral("CPG_PDV_Convenio"));
    p.pausaSegundos = d.asInt(QStringLiteral("PARTIMEOUTCAPMON"));
    return p;
}

// Returns the amount of the payment with the lowest SEQ for this mode and sale. The inner join
// leaves out a payment whose mode is not registered in ECF_MODPAGTO. The list {modo, venda} must
// follow the order of the question marks.
Decimal ValorPagoPorModalidade(db::Connection& local, int modo, int venda) {
    const QVariant v = local.scalar(QStringLiteral("SELECT PG_VENDA.VALOR FROM PAGTO_VENDA PG_VENDA "
                                                   "INNER JOIN ECF_MODPAGTO TIP ON (TIP.COD_MODPAGTO = "
                                                   "PG_VENDA.COD_MODPAGTO) WHERE PG_VENDA.COD_MODPAGTO = ? "
                                                   "AND PG_VENDA.VENNUM = ? ORDER BY PG_VENDA.SEQ LIMIT 1"),
                                    {modo, venda});
    return Decimal::fromVariant(v);
}

// Looks for an order of the company with this control number. None leaves the result as
// constructed; the same date and access key mean that the sale was already posted; a difference in
// either means that another sale holds the number, and only then is a message filled in. For
// example, a matching key with order dates 5 and 6 March is OutraVenda. The LEFT JOIN keeps orders
// that have no cupom record in the search.
Duplicidade VerificaPedidoDuplicado(data::TdmRetaguarda& bo, int empresa, const QString& controle,
                                    const QDate& data, const QString& chaveAcesso) {
    db::Query& q = bo.Comando(QStringLiteral(
        "SELECT P.COD_PED, P.DATA, A.CHAVE_ACESSO FROM PV_PEDIDO P LEFT JOIN PV_PEDIDO_AUX_CUPOM A "
        "ON (A.COD_EMP = P.COD_EMP AND A.COD_PED = P.COD_PED) WHERE P.COD_EMP = :emp AND P.NUMVENPDV = "
        ":ctl"));
    q.close();
    q.setParam(QStringLiteral("emp"), empresa);
    q.setParam(QStringLiteral("ctl"), controle);
    q.open();
    Duplicidade r;
    if (q.isEmpty()) return r;
    r.pedido = q.asInt(QStringLiteral("COD_PED"));
    // The fields are copied before the query is closed, since its row is not to be read
    // afterwards.
    const QDate dataPedido = q.asDateTime(QStringLiteral("DATA")).date();
    const QString chave = q.asString(QStringLiteral("CHAVE_ACESSO")).trimmed();
    q.close();
    r.dataPedido = dataPedido;
    r.chavePedido = chave;
    if (dataPedido == data && chave == chaveAcesso.trimmed()) {
        r.situacao = Duplicidade::Situacao::MesmaVenda;
        return r;
    }
    r.situacao = Duplicidade::Situacao::OutraVenda;
    r.mensagem = QStringLiteral("Existe na data pedido(%1) com o mesmo número de controle(%2). Captura desta "
                                "venda cancelada")
                     .arg(r.pedido)
                     .arg(controle);
    return r;
}

// The number comes back in the same parameter that goes in. It is sent as 0, so a procedure that
// leaves it alone is caught by the check below instead of passing for an order number.
// GravaPedidoERP calls this inside its transaction.
int ProximoNumeroPedido(data::TdmRetaguarda& bo, int empresa) {
    db::StoredProc& p = *bo.prc_GetProxNumPedVenda;
    p.setParam(QStringLiteral("@PEMPCOD"), empresa);
    p.setParam(QStringLiteral("@PPEDNUM"), 0);
    p.execProc();
    bool ok = false;
    const int numero = p.param(QStringLiteral("@PPEDNUM")).toInt(&ok);
    if (!ok || numero <= 0) throw db::Error(QStringLiteral("Número de pedido inválido devolvido pela base."));
    return numero;
}

// Posts one movement through the shared procedure object. Every parameter is set on each call, so
// nothing remains from the previous product.
void MovimentaEstoque(data::TdmRetaguarda& bo, int empresa, int filial, int produto, const QString& unidade,
                      const QString& tipoMovto, const Decimal& quantidade, const QString& historico,
                      const QString& usuario, const QString& tipoBaixa) {
    db::StoredProc& p = *bo.prc_AltCEProdutos_Estoque;
    p.setParam(QStringLiteral("@PCOD_EMP"), empresa);
    p.setParam(QStringLiteral("@PCOD_FIL"), filial);
    p.setParam(QStringLiteral("@PCOD_PROD"), produto);
    p.setParam(QStringLiteral("@PUNID"), unidade);
    p.setParam(QStringLiteral("@PTIPO_MOVTO"), tipoMovto);
    p.setParam(QStringLiteral("@PQTD_MOVTO"), quantidade);
    p.setParam(QStringLiteral("@PHISTORICO"), historico);
    p.setParam(QStringLiteral("@PUSUARIO"), usuario);
    p.setParam(QStringLiteral("@PTIPO_BAIXA"), tipoBaixa);
    p.execProc();
}

// The list comes by value because it is sorted here, and the caller's order stays as it was. The
// sort is stable: two movements of the same product keep their order.
void MovimentaEstoqueItens(data::TdmRetaguarda& bo, int empresa, int filial, QVector<MovimentoItem> itens,
                           const QString& tipoMovto, const QString& historico, const QString& usuario,
                           const QString& tipoBaixa) {
    // Product order is the lock order of the stock rows: two postings never
    // wait for each other crosswise.
    std::stable_sort(itens.begin(), itens.end(),
                     [](const MovimentoItem& a, const MovimentoItem& b) { return a.produto < b.produto; });
    if (itens.isEmpty()) return;
    // Other databases call the procedure once per movement, in the sorted order.
    if (bo.adoconRetaguarda->provider() != db::Provider::PostgreSQL) {
        for (const MovimentoItem& m : std::as_const(itens))
            MovimentaEstoque(bo, empresa, filial, m.produto, m.unidade, tipoMovto, m.quantidade, historico,
                             usuario, tipoBaixa);
        return;
    }
    // One round trip: the procedure runs once per row, in the rows' order.
    QStringList linhas;
    // Markers ending in the row index hold what varies, such as p0, u0 and q0 for the first row;
    // company, branch, type and texts are bound once and used by all rows.
    for (int i = 0; i < itens.size(); ++i)
        linhas << QStringLiteral("(:p%1, :u%1, :q%1)").arg(i);
    db::Query q(
        *bo.adoconRetaguarda,
        QStringLiteral("SELECT E.SALDO_ATUAL FROM (VALUES %1) AS V (PROD, UNID, QTD) CROSS JOIN LATERAL "
                       "sp_erp_altce_produto_estoque(:emp, :fil, V.PROD::INTEGER, V.UNID::VARCHAR, :tipo, "
                       "V.QTD::NUMERIC, :hist, :usu, :baixa) AS E")
            .arg(linhas.join(QStringLiteral(", "))));
    for (int i = 0; i < itens.size(); ++i) {
        q.setParam(QStringLiteral("p%1").arg(i), itens.at(i).produto);
        q.setParam(QStringLiteral("u%1").arg(i), itens.at(i).unidade);
        q.setParam(QStringLiteral("q%1").arg(i), itens.at(i).quantidade.toString());
    }
    q.setParam(QStringLiteral("emp"), empresa);
    q.setParam(QStringLiteral("fil"), filial);
    q.setParam(QStringLiteral("tipo"), tipoMovto);
    q.setParam(QStringLiteral("hist"), historico);
    q.setParam(QStringLiteral("usu"), usuario);
    q.setParam(QStringLiteral("baixa"), tipoBaixa);
    // The statement is a SELECT, so it is opened to run the function. The balances it returns are
    // not used and it is closed at once.
    q.open();
    q.close();
}

// Rounds quantity, price and discount to four decimals before multiplying, and only the product to
// two. For 0.335 at 10.00 less 0.10 it is 0.335 x 9.90 = 3.3165, so 3.32. GravaPedidoERP sums
// these results, and DescontoParaLiquido searches with the same rule; changing it in one place
// only would make the cents differ.
Decimal TotalLiquidoItem(const Decimal& quantidade, const Decimal& unitario, const Decimal& desconto) {
    const auto quatro = [](const Decimal& v) { return v.rounded(4, Rounding::HalfUp); };
    return Arredonda(quatro(quantidade) * (quatro(unitario) - quatro(desconto)), 2);
}

// Finds a unit discount, in four decimals, with which TotalLiquidoItem gives exactly the wanted
// net amount; nullopt when none is found or the quantity is not positive. The given discount is
// kept if it already fits. Otherwise 3 units at 10.00 with a net of 29.99 give 0.01 / 3 = 0.0033,
// and 3 x 9.9967 = 29.9901 rounds to 29.99. A net above the gross gives a negative discount.
std::optional<Decimal> DescontoParaLiquido(const Decimal& quantidade, const Decimal& unitario,
                                           const Decimal& desconto, const Decimal& liquido) {
    if (!(quantidade > Decimal())) return std::nullopt;
    const Decimal alvo = liquido.rounded(2, Rounding::HalfUp);
    Decimal d = desconto.rounded(4, Rounding::HalfUp);
    if (TotalLiquidoItem(quantidade, unitario, d) == alvo) return d;
    // Start from the exact share, then walk a ten-thousandth at a time towards the target.
    d = (Arredonda(quantidade * unitario, 2) - alvo).divide(quantidade, 4, Rounding::HalfUp);
    const Decimal passo = Decimal::parse(QStringLiteral("0.0001"));
    // A larger discount lowers the total, so the side on which the first guess falls fixes the
    // direction of the walk.
    const bool acima = TotalLiquidoItem(quantidade, unitario, d) > alvo;
    // For 1000 units at 1.00 and a net of 999.95 the guess is 0.0001, which gives 999.90; one step
    // back gives 1000.00. Each step moves the total by 0.10, so the target lies between two steps
    // and the result is nullopt. The limit of 10000 steps allows a walk of at most 1.00 in the
    // discount.
    for (int i = 0; i < 10000; ++i) {
        const Decimal total = TotalLiquidoItem(quantidade, unitario, d);
        if (total == alvo) return d;
        if ((total > alvo) != acima) return std::nullopt; // stepped over it
        d = acima ? d + passo : d - passo;
    }
    return std::nullopt;
}

// Success is an empty erro. The pedido number is filled in as soon as it is obtained and stays
// there if a later step fails, so erro must be tested first. The staged order is changed along the
// way: its totals, COD_PED and possibly COD_PAGTO keep their new values even after a rollback.
ResultadoGravacao GravaPedidoERP(data::TdmRetaguarda& bo, const QString& tipoBaixa, const DadosCFe& cfe,
                                 int cliCons, const GanchosGravacao& g) {
    ResultadoGravacao r;
    // Exactly one order and at least one item must be staged. The later steps read tbPedido[0] and
    // build VALUES lists from the items without testing again.
    if (bo.tbPedido.Quantidade() != 1 || bo.tbPed_item.Quantidade() == 0) {
        r.erro = QStringLiteral("Pedido não estagiado.");
        return r;
    }
    data::TabelaMemoria::Registro& pedido = bo.tbPedido[0];
    const int empresa = pedido.Valor(QStringLiteral("COD_EMP")).toInt();
    const int divisao = pedido.Valor(QStringLiteral("COD_DIV")).toInt();
    const int cliente = pedido.Valor(QStringLiteral("COD_CLI")).toInt();
    // Only situation F moves stock and can create a receivable; in any other situation the order,
    // taxes, cupom data and last prices are still written.
    const bool faturado = pedido.Valor(QStringLiteral("SITUACAO")).toString() == QLatin1String("F");

    // Totals over every item, cancelled ones included (their QTD is 0).
    Decimal total, custo, comissao, desconto;
    for (int i = 0; i < bo.tbPed_item.Quantidade(); ++i) {
        const auto& it = bo.tbPed_item[i];
        const Decimal qtd = dec(it, QStringLiteral("QTD"));
        const Decimal liquido = dec(it, QStringLiteral("VR_UNIT")) - dec(it, QStringLiteral("DESCONTO"));
        // Each item is rounded to cents before it is added, so the order amount is the sum of the
        // item totals. For 2 units at 10.00 with discount 1.00, cost 6.00 and commission 5, the
        // item adds 18.00 to the total, 12.00 to the cost and 2.00 to the discount. The commission
        // adds 5 x 18.00 = 90, which the division by 100 further down turns into 0.90.
        total +=
            TotalLiquidoItem(qtd, dec(it, QStringLiteral("VR_UNIT")), dec(it, QStringLiteral("DESCONTO")));
        custo += qtd * dec(it, QStringLiteral("VR_CUSTO"));
        comissao += dec(it, QStringLiteral("COMISSAO")).multiply(qtd * liquido, 8, Rounding::HalfUp);
        desconto += qtd * dec(it, QStringLiteral("DESCONTO"));
    }
    pedido.Define(QStringLiteral("VR_PEDIDO"), QVariant::fromValue(Arredonda(total, 2)));
    pedido.Define(QStringLiteral("VR_CUSTO"), QVariant::fromValue(custo));
    pedido.Define(QStringLiteral("VR_COMISSAO"),
                  QVariant::fromValue(comissao.divide(Decimal::fromInt(100), 8, Rounding::HalfUp)));
    pedido.Define(QStringLiteral("VR_DESC"), QVariant::fromValue(desconto));

    try {
        // Opened before the number is taken, so the number and all records stand or fall together.
        // Leaving the block without commit undoes them.
        db::Transaction transacao(*bo.adoconRetaguarda);

        etapa("Erro ao pesquisar próximo número do pedido de venda na base principal! Contate o Suporte "
              "Técnico "
              "URGENTE!",
              [&] {
                  chama(g, "SP_ERP_GETPROXNUMPEDVENDA");
                  r.pedido = ProximoNumeroPedido(bo, empresa);
              });
        // Must come before the header insert, which takes COD_PED from the staged record.
        pedido.Define(QStringLiteral("COD_PED"), r.pedido);

        // The totals go with the header: inside one transaction nobody sees
        // the order before they are set.
        etapa(
            "Erro ao inserir mestre do pedido de venda na base principal! Contate o Suporte Técnico URGENTE!",
            [&] {
                chama(g, "PV_PEDIDO");
                QHash<QString, QVariant> totais;
                // The rounded figures replace the staged ones in the INSERT only: four decimals
                // for VR_DESC, three for the others. The staged record keeps its own values.
                for (const char* campo : {"VR_PEDIDO", "VR_CUSTO", "VR_COMISSAO", "VR_DESC"}) {
                    const QString nome = QString::fromLatin1(campo);
                    const int casas = nome == QLatin1String("VR_DESC") ? 4 : 3;
                    totais.insert(
                        nome,
                        Decimal::fromVariant(pedido.Valor(nome)).rounded(casas, Rounding::HalfUp).toString());
                }
                insereRegistros(bo, QStringLiteral("PV_PEDIDO"), {{&pedido, totais}});
            });

        // Items and their tax records, numbered 1, 2, 3... in staging order.
        QVector<std::pair<const data::TabelaMemoria::Registro*, Substituicoes>> itens, impostos;
        for (int i = 0; i < bo.tbPed_item.Quantidade(); ++i) {
            const auto& item = bo.tbPed_item[i];
            // The staged ITEM is replaced by the position, for the item and its tax record alike,
            // so the two still match in the database. Staged items 1 and 3 are written as 1 and 2,
            // and the tax record staged for 3 becomes 2.
            const Substituicoes chave{{QStringLiteral("COD_PED"), r.pedido}, {QStringLiteral("ITEM"), i + 1}};
            itens.append({&item, chave});
            for (int t = 0; t < bo.tbPed_item_imposto.Quantidade(); ++t) {
                const auto& imposto = bo.tbPed_item_imposto[t];
                // The match uses the ITEM value of staging and not the position in the table. The
                // first match is taken, and an item without one simply has no tax record. The list
                // holds pointers into the staged tables, which must not change before the inserts
                // below.
                if (imposto.Valor(QStringLiteral("ITEM")) != item.Valor(QStringLiteral("ITEM"))) continue;
                impostos.append({&imposto, chave});
                break;
            }
        }
        etapa(
            "Erro ao inserir itens do pedido de venda na base principal! Contate o Suporte Técnico URGENTE!",
            [&] {
                chama(g, "PV_PED_ITEM");
                insereRegistros(bo, QStringLiteral("PV_PED_ITEM"), itens);
            });
        etapa("Erro ao inserir impostos do pedido de venda na base principal! Contate o Suporte Técnico "
              "URGENTE!",
              [&] {
                  chama(g, "PV_PED_ITEM_IMPOSTO");
                  insereRegistros(bo, QStringLiteral("PV_PED_ITEM_IMPOSTO"), impostos);
              });

        // Stock rows belong to the company, whose postings already queue on
        // its order counter; they are taken in product order all the same.
        if (faturado) {
            QVector<MovimentoItem> saidas;
            for (int i = 0; i < bo.tbPed_item.Quantidade(); ++i) {
                const auto& item = bo.tbPed_item[i];
                // Cancelled items were written with the order but take nothing out of stock. If
                // all are cancelled the list stays empty and MovimentaEstoqueItens returns without
                // a query.
                if (item.Valor(QStringLiteral("CANCELADO")).toString() == QLatin1String("S")) continue;
                saidas.append({item.Valor(QStringLiteral("COD_PROD")).toInt(),
                               item.Valor(QStringLiteral("UNID")).toString(),
                               dec(item, QStringLiteral("QTD")).rounded(3, Rounding::HalfUp)});
            }
            chama(g, "SP_ERP_ALTCE_PRODUTO_ESTOQUE");
            MovimentaEstoqueItens(bo, empresa, divisao, saidas, QStringLiteral("S"),
                                  QStringLiteral("Faturamento pelo PDV pedido de venda %1 filial %2")
                                      .arg(r.pedido)
                                      .arg(divisao),
                                  QStringLiteral("INT.AUT.PDV"), tipoBaixa);
        }
        // A blank CF-e number means that the sale has no cupom data to keep, and no record is
        // created.
        if (!cfe.numero.trimmed().isEmpty()) {
            etapa("Erro ao inserir dados do CFe na base principal! Contate o Suporte Técnico URGENTE!", [&] {
                chama(g, "PV_PEDIDO_AUX_CUPOM");
                db::Query& q = bo.Comando(QStringLiteral(
                    "INSERT INTO PV_PEDIDO_AUX_CUPOM VALUES (:emp, :div, :ped, :ncfe, :dest, :chave)"));
                q.setParam(QStringLiteral("emp"), empresa);
                q.setParam(QStringLiteral("div"), divisao);
                q.setParam(QStringLiteral("ped"), r.pedido);
                q.setParam(QStringLiteral("ncfe"), cfe.numero.trimmed());
                q.setParam(QStringLiteral("dest"), cfe.cnpjCpf.trimmed());
                q.setParam(QStringLiteral("chave"), cfe.chave.trimmed());
                q.execSql();
            });
        }

        // A receivable needs an invoiced order and an identified customer, so customer 0 and the
        // consumer customer given in cliCons are left out.
        if (faturado && cliente != 0 && cliente != cliCons) {
            etapa("Erro ao gerar contas a receber na base principal! Contate o Suporte Técnico URGENTE!",
                  [&] {
                      db::Dataset& cli = *bo.adodtsClientes;
                      // The customer's own payment condition takes the place of the staged one
                      // when the customer dataset has a row. The header is already inserted at
                      // this point, so this decides the title and its instalments and not the
                      // order's COD_PAGTO.
                      if (cli.isOpen() && !cli.isEmpty())
                          pedido.Define(QStringLiteral("COD_PAGTO"), cli.value(QStringLiteral("CPG")));
                      GeraContasReceber(bo, pedido, r.pedido, g);
                  });
        }

        // Last prices are shared by every company (the consumer customer
        // above all): they are locked last, in product order, and held only
        // until the commit.
        if (cliente != 0) {
            etapa("Erro ao inserir atualizar último preço do produto na base principal! Contate o Suporte "
                  "Técnico "
                  "URGENTE!",
                  [&] { AtualizaUltimosPrecos(bo, cliente, g); });
        }

        // The caller's last word, asked when everything is written but not yet committed. Any text
        // it returns becomes the error and cancels the posting; an empty text lets it go on.
        if (g.confirma) {
            const QString motivo = g.confirma();
            if (!motivo.isEmpty()) {
                r.erro = motivo;
                return r; // the transaction rolls back
            }
        }
        chama(g, "COMMIT");
        transacao.commit();
    } catch (const FalhaEtapa& f) {
        // Only failures of the etapa steps end here as text. Other exceptions go on to the caller,
        // and in both cases the transaction has already left its scope without a commit.
        r.erro = f.mensagem;
    }
    return r;
}

} // namespace kpdv::integration
