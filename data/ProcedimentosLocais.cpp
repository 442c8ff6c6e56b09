#include "data/ProcedimentosLocais.h"

#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <QVector>
#include <map>

namespace kpdv::data {

namespace {

const QString kFormatoDataHora = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// A parameter the caller may leave out: invalid QVariant then.
QVariant opcional(const db::ProcCall& call, const QString& nome) {
    try {
        return call.in(nome);
    } catch (const db::Error&) {
        return {};
    }
}

QString texto(const db::ProcCall& call, const QString& nome) {
    const QVariant v = opcional(call, nome);
    return v.isValid() && !v.isNull() ? v.toString() : QString(QLatin1String(""));
}

Decimal decimalDe(const QVariant& v, const QString& nome = {}) {
    if (!v.isValid() || v.isNull()) return Decimal();
    if (v.userType() == qMetaTypeId<Decimal>()) return v.value<Decimal>();
    try {
        return Decimal::fromVariant(v);
    } catch (const DecimalError&) {
        Decimal d;
        if (v.userType() == QMetaType::QString && Decimal::tryParseBr(v.toString(), d)) return d;
        throw db::Error(QStringLiteral("Valor numérico inválido em %1: %2").arg(nome, v.toString()));
    }
}

int inteiro(const db::ProcCall& call, const QString& nome) {
    const QVariant v = call.in(nome);
    bool ok = false;
    const int n = v.toInt(&ok);
    if (!ok && !(v.isNull()))
        throw db::Error(QStringLiteral("Valor inteiro inválido em %1: %2").arg(nome, v.toString()));
    return n;
}

// What a bound value becomes: Decimals as exact text (the column's numeric
// affinity stores the number), everything else as it is.
QVariant paraSql(const QVariant& v) {
    if (v.isValid() && v.userType() == qMetaTypeId<Decimal>()) return v.value<Decimal>().toString();
    return v;
}

QVariant dinheiro(const Decimal& d) {
    return d.toDouble();
}

// Cash amounts leave as exact text; the reader takes them as Decimal.
QVariant exato(const Decimal& d) {
    return d.rounded(2, Rounding::HalfUp).toString();
}

QDateTime dataHoraDe(const QVariant& v, const QString& nome) {
    if (v.userType() == QMetaType::QDateTime) return v.toDateTime();
    if (v.userType() == QMetaType::QDate) return v.toDate().startOfDay();
    const QString s = v.toString().trimmed();
    static const char* formatos[] = {
        "yyyy-MM-dd HH:mm:ss", "yyyy-MM-ddTHH:mm:ss", "yyyy-MM-dd HH:mm:ss.zzz", "yyyy-MM-ddTHH:mm:ss.zzz",
        "yyyy-MM-dd HH:mm",    "yyyy-MM-dd",          "dd/MM/yyyy HH:mm:ss",     "dd/MM/yyyy"};
    for (const char* f : formatos) {
        const QDateTime d = QDateTime::fromString(s, QString::fromLatin1(f));
        if (d.isValid()) return d;
    }
    throw db::Error(QStringLiteral("Data inválida em %1: %2").arg(nome, s));
}

QString dataHora(const db::ProcCall& call, const QString& nome) {
    return dataHoraDe(call.in(nome), nome).toString(kFormatoDataHora);
}

QString dia(const db::ProcCall& call, const QString& nome) {
    return dataHoraDe(call.in(nome), nome).toString(QStringLiteral("yyyy-MM-dd"));
}

struct Linhas {
    QStringList colunas;
    QVector<QVector<QVariant>> valores;
};

Linhas consulta(db::Connection& c, const QString& sql, const QVariantList& valores = {}) {
    QSqlQuery q(c.database());
    q.setForwardOnly(true);
    if (!q.prepare(sql)) throw db::Error(q.lastError().text());
    for (const QVariant& v : valores)
        q.addBindValue(paraSql(v));
    if (!q.exec()) throw db::Error(q.lastError().text());
    Linhas r;
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i)
        r.colunas << rec.fieldName(i);
    while (q.next()) {
        QVector<QVariant> linha;
        for (int i = 0; i < rec.count(); ++i)
            linha << q.value(i);
        r.valores << linha;
    }
    // A row that fails to read ends the loop like the last one did.
    const QSqlError erro = q.lastError();
    if (erro.isValid() && erro.type() != QSqlError::NoError) throw db::Error(erro.text());
    return r;
}

// Exact sum of a numeric column (SQLite keeps NUMERIC values as binary floats).
Decimal soma(db::Connection& c, const QString& sql, const QVariantList& valores) {
    Decimal total;
    for (const auto& linha : consulta(c, sql, valores).valores)
        total += decimalDe(linha.value(0));
    return total;
}

// Makes the procedure return computed rows: a VALUES list with every value bound.
void retornaLinhas(db::ProcCall& call, const QStringList& colunas, const QVector<QVector<QVariant>>& linhas) {
    QStringList alias;
    QVariantMap valores;
    if (linhas.isEmpty()) {
        for (const QString& col : colunas)
            alias << QStringLiteral("NULL AS \"%1\"").arg(col);
        call.returnRows(QStringLiteral("SELECT %1 WHERE 0").arg(alias.join(QStringLiteral(", "))));
        return;
    }
    for (int i = 0; i < colunas.size(); ++i)
        alias << QStringLiteral("column%1 AS \"%2\"").arg(i + 1).arg(colunas.at(i));
    QStringList tuplas;
    int n = 0;
    for (const auto& linha : linhas) {
        QStringList marcas;
        for (int i = 0; i < colunas.size(); ++i) {
            const QString nome = QStringLiteral("v%1").arg(n++);
            marcas << QLatin1Char(':') + nome;
            valores.insert(nome, paraSql(linha.value(i)));
        }
        tuplas << QLatin1Char('(') + marcas.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    call.returnRows(QStringLiteral("SELECT %1 FROM (VALUES %2)")
                        .arg(alias.join(QStringLiteral(", ")), tuplas.join(QStringLiteral(", "))),
                    valores);
}

bool identificadorValido(const QString& s) {
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(s).hasMatch();
}

// Writes one row whose columns are the parameters "@P" + column name; the row
// is written again when its key exists (a retried store completes instead of
// failing on the key). Key parameters are required.
void gravaLinha(db::ProcCall& call, const QString& tabela, const QStringList& chave) {
    db::Connection& c = call.connection();
    const Linhas info = consulta(c, QStringLiteral("SELECT name FROM pragma_table_info(?)"), {tabela});
    QStringList colunas;
    QVariantList valores;
    for (const auto& linha : info.valores) {
        const QString col = linha.value(0).toString();
        if (!identificadorValido(col)) continue;
        const QString param = QStringLiteral("@P") + col;
        const QVariant v = chave.contains(col, Qt::CaseInsensitive) ? call.in(param) : opcional(call, param);
        if (!v.isValid()) continue;
        colunas << col;
        valores << v;
    }
    QStringList atualiza;
    for (const QString& col : colunas)
        if (!chave.contains(col, Qt::CaseInsensitive))
            atualiza << QStringLiteral("%1 = excluded.%1").arg(col);
    QString sql = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO ")
                      .arg(tabela, colunas.join(QStringLiteral(", ")),
                           QStringList(colunas.size(), QStringLiteral("?")).join(QStringLiteral(", ")),
                           chave.join(QStringLiteral(", ")));
    sql += atualiza.isEmpty() ? QStringLiteral("NOTHING")
                              : QStringLiteral("UPDATE SET ") + atualiza.join(QStringLiteral(", "));
    QVariantList bind;
    for (const QVariant& v : valores)
        bind << paraSql(v);
    c.exec(sql, bind);
}

// ---------------------------------------------------------------- payments

void incluiPagamento(db::ProcCall& call) {
    db::Connection& c = call.connection();
    const int venda = inteiro(call, QStringLiteral("@PVENNUM"));
    const int seq = inteiro(call, QStringLiteral("@PSEQ"));
    const int tipo = inteiro(call, QStringLiteral("@PCOD_MODPAGTO"));
    const Decimal valor = decimalDe(call.in(QStringLiteral("@PVALOR")), QStringLiteral("@PVALOR"));

    static const std::map<int, QString> colunaDoTipo = {{1, QStringLiteral("VENDIN")},
                                                        {2, QStringLiteral("VENCHE")},
                                                        {3, QStringLiteral("VENTIC")},
                                                        {4, QStringLiteral("VENCNV")},
                                                        {5, QStringLiteral("VENCAR")}};
    const auto it = colunaDoTipo.find(tipo);
    if (it == colunaDoTipo.end())
        throw db::Error(QStringLiteral("Forma de pagamento inválida: %1").arg(tipo));
    const QString& coluna = it->second;

    db::Transaction t(c);
    const QVariant atual =
        c.scalar(QStringLiteral("SELECT COALESCE(%1, 0) FROM VENDA WHERE VENNUM = ?").arg(coluna), {venda});
    if (!atual.isValid()) throw db::Error(QStringLiteral("Venda %1 não encontrada.").arg(venda));
    c.exec(QStringLiteral("INSERT INTO PAGTO_VENDA (VENNUM, SEQ, COD_MODPAGTO, VALOR, OPERADORA_CARTAO, "
                          "TIPO_OPERACAO, COD_CREDENC) VALUES (?, ?, ?, ?, ?, ?, ?)"),
           {venda, seq, tipo, valor.toString(), texto(call, QStringLiteral("@POPERADORA_CARTAO")),
            texto(call, QStringLiteral("@PTIPO_OPERACAO")), texto(call, QStringLiteral("@PCOD_CREDENC"))});
    const Decimal novo = decimalDe(atual) + valor;
    c.exec(QStringLiteral("UPDATE VENDA SET %1 = ? WHERE VENNUM = ?").arg(coluna), {novo.toString(), venda});
    t.commit();
}

// ---------------------------------------------------------------- CF-e

const QStringList kColunasItensCFe = {
    QStringLiteral("VENNUM"),           QStringLiteral("VENCNPJCPF"),
    QStringLiteral("MOVNUM"),           QStringLiteral("MOVITE"),
    QStringLiteral("MOVITE_CFE"),       QStringLiteral("MOVPRO"),
    QStringLiteral("MOVPRODES"),        QStringLiteral("MOVPROCOD"),
    QStringLiteral("MOVPROUND"),        QStringLiteral("MOVPROTXTFISAPLTOD"),
    QStringLiteral("MOVDESCR_IMP"),     QStringLiteral("MOVTRIB_LEI_TRANSP"),
    QStringLiteral("MOVQTD"),           QStringLiteral("MOVVEN"),
    QStringLiteral("MOVDESC"),          QStringLiteral("MOVALIQ"),
    QStringLiteral("MOVREDICM"),        QStringLiteral("MOVNCM"),
    QStringLiteral("MOVCST_ICMS"),      QStringLiteral("MOVCST_PIS"),
    QStringLiteral("MOVCST_COFINS"),    QStringLiteral("MOVALIQ_PIS"),
    QStringLiteral("MOVALIQ_COFINS"),   QStringLiteral("MOVCST_IPI"),
    QStringLiteral("MOVALIQ_IPI"),      QStringLiteral("MOVFATOR_QTD_TRIB"),
    QStringLiteral("MOVVLR_IPI_PAUTA"), QStringLiteral("MOVORIGEM_MERC"),
    QStringLiteral("MOVCFOP")};

void itensCFe(db::ProcCall& call) {
    db::Connection& c = call.connection();
    const int venda = inteiro(call, QStringLiteral("@PNUM_VENDA"));

    // Coupon item numbers: the items that are not cancelled, in item order.
    db::Transaction t(c);
    const Linhas ativos = consulta(c,
                                   QStringLiteral("SELECT MOVITE FROM MOVIMENTO WHERE MOVNUM = ? "
                                                  "AND COALESCE(MOVATUFLG, '') <> '2' ORDER BY MOVITE"),
                                   {venda});
    c.exec(QStringLiteral("UPDATE MOVIMENTO SET MOVITE_CFE = NULL WHERE MOVNUM = ?"), {venda});
    int n = 0;
    for (const auto& linha : ativos.valores)
        c.exec(QStringLiteral("UPDATE MOVIMENTO SET MOVITE_CFE = ? WHERE MOVNUM = ? AND MOVITE = ?"),
               {++n, venda, linha.value(0)});
    t.commit();

    QStringList sel;
    for (const QString& col : kColunasItensCFe)
        sel << (col.startsWith(QLatin1String("VEN")) ? QStringLiteral("V.") : QStringLiteral("M.")) + col;
    Linhas itens =
        consulta(c,
                 QStringLiteral("SELECT %1 FROM MOVIMENTO M INNER JOIN VENDA V ON (V.VENNUM = M.MOVNUM) "
                                "WHERE M.MOVNUM = ? AND M.MOVITE_CFE IS NOT NULL ORDER BY M.MOVITE_CFE")
                     .arg(sel.join(QStringLiteral(", "))),
                 {venda});
    // MOVDESC holds the discount per unit; the coupon wants the item's whole
    // discount, as the sale screen totals it.
    const int iDesc = static_cast<int>(kColunasItensCFe.indexOf(QStringLiteral("MOVDESC")));
    const int iQtd = static_cast<int>(kColunasItensCFe.indexOf(QStringLiteral("MOVQTD")));
    for (auto& linha : itens.valores) {
        const Decimal porUnidade = decimalDe(linha.value(iDesc));
        if (porUnidade.isZero()) {
            linha[iDesc] = QVariant();
        } else {
            const Decimal total = (porUnidade * decimalDe(linha.value(iQtd))).rounded(2, Rounding::Arredonda);
            linha[iDesc] = dinheiro(total);
        }
    }
    retornaLinhas(call, kColunasItensCFe, itens.valores);
}

void insereVendaCFe(db::ProcCall& call) {
    gravaLinha(call, QStringLiteral("VENDA_CFE"), {QStringLiteral("VENCFE_NUM")});
}

void insereMovCFe(db::ProcCall& call) {
    gravaLinha(call, QStringLiteral("MOVIMENTO_CFE"),
               {QStringLiteral("MOVCFE_NUM"), QStringLiteral("MOVCFE_DET_NITEM")});
}

void totalTributos(db::ProcCall& call) {
    db::Connection& c = call.connection();
    const int venda = inteiro(call, QStringLiteral("@PVENDA"));
    const Linhas itens =
        consulta(c,
                 QStringLiteral("SELECT MOVQTD, MOVVEN, MOVDESC, MOVTRIB_LEI_TRANSP FROM MOVIMENTO "
                                "WHERE MOVNUM = ? AND COALESCE(MOVATUFLG, '') <> '2'"),
                 {venda});
    Decimal tributos;
    Decimal total;
    const Decimal cem = Decimal::fromInt(100);
    for (const auto& l : itens.valores) {
        const Decimal qtd = decimalDe(l.value(0));
        const Decimal v = (qtd * decimalDe(l.value(1))).rounded(2, Rounding::Arredonda);
        total += v - (decimalDe(l.value(2)) * qtd).rounded(2, Rounding::Arredonda);
        if (!l.value(3).isNull()) tributos += (v * decimalDe(l.value(3))).divide(cem, 8, Rounding::HalfUp);
    }
    const Decimal valor = tributos.rounded(2, Rounding::Arredonda);
    const Decimal perc = total.isZero() || total.isNegative()
                             ? Decimal(0, 2)
                             : (tributos * cem).divide(total, 2, Rounding::HalfUp);
    retornaLinhas(call, {QStringLiteral("VAL_APROX_TRIB"), QStringLiteral("PERC_TRIB")},
                  {{dinheiro(valor), dinheiro(perc)}});
}

// ---------------------------------------------------------------- day summary

void insereRedZ(db::ProcCall& call) {
    db::Connection& c = call.connection();
    const int emp = inteiro(call, QStringLiteral("@PCOD_EMP"));
    const int fil = inteiro(call, QStringLiteral("@PCOD_FIL"));
    const int cxa = inteiro(call, QStringLiteral("@PCOD_CXA"));
    const QString d = dia(call, QStringLiteral("@PDATA"));

    Decimal bruta, canc, desc, total, substTrib, isencao, naoIncid;
    std::map<int, std::pair<Decimal, Decimal>> porAliquota = {{0, {}}, {7, {}}, {12, {}}, {18, {}}, {25, {}}};
    int contIni = 0, contFim = 0;

    const Linhas vendas = consulta(
        c,
        QStringLiteral("SELECT V.VENNUM, V.VENATUFLG, V.VENCFE_COD_RET_SAT_CANC, C.VENCFE_IDE_NCFE, "
                       "COALESCE(C.VENCFE_IDE_MOD, '') FROM VENDA V "
                       "INNER JOIN VENDA_CFE C ON (C.VENCFE_NUM = V.VENNUM) "
                       "WHERE V.VENCFE_COD_RET_SAT = 6000 AND substr(V.VENDAT, 1, 10) = ? ORDER BY V.VENNUM"),
        {d});
    // CF-e and NFC-e are numbered apart: on the day the checkout changes path
    // the counters follow the model of the day's last document.
    const QString modelo = vendas.valores.isEmpty() ? QString() : vendas.valores.last().value(4).toString();
    for (const auto& venda : vendas.valores) {
        const bool cancelada =
            venda.value(2).toInt() == 7000 || venda.value(1).toString() == QLatin1String("2");
        bool ok = false;
        const int ncfe = venda.value(3).toString().toInt(&ok);
        if (ok && venda.value(4).toString() == modelo) {
            contIni = contIni == 0 ? ncfe : std::min(contIni, ncfe);
            contFim = std::max(contFim, ncfe);
        }
        const Linhas itens = consulta(
            c,
            QStringLiteral("SELECT MC.MOVCFE_DET_VPROD, MC.MOVCFE_DET_VITEM, MC.MOVCFE_DET_ICMS_VICMS, "
                           "MC.MOVCFE_DET_ICMS_PICMS, M.MOVALIQ FROM MOVIMENTO_CFE MC "
                           "LEFT JOIN MOVIMENTO M ON (M.MOVNUM = MC.MOVCFE_NUM AND M.MOVITE = MC.MOVCFE_ITE) "
                           "WHERE MC.MOVCFE_NUM = ?"),
            {venda.value(0)});
        for (const auto& it : itens.valores) {
            const Decimal vProd = decimalDe(it.value(0));
            const Decimal vItem = decimalDe(it.value(1));
            bruta += vProd;
            if (cancelada) {
                canc += vProd;
                continue;
            }
            desc += vProd - vItem;
            total += vItem;
            const Decimal pIcms = decimalDe(it.value(3));
            const int aliquota =
                static_cast<int>((pIcms.isZero() ? decimalDe(it.value(4)) : pIcms).toInt64(Rounding::HalfUp));
            // Special codes of the product file: 97 tax-substituted, 98 exempt, 99 not taxed.
            if (aliquota == 97)
                substTrib += vItem;
            else if (aliquota == 98)
                isencao += vItem;
            else if (aliquota == 99)
                naoIncid += vItem;
            else if (auto p = porAliquota.find(aliquota); p != porAliquota.end()) {
                p->second.first += vItem;
                p->second.second += decimalDe(it.value(2));
            }
        }
    }

    db::Transaction t(c);
    const int anteriores =
        c.scalar(QStringLiteral("SELECT COUNT(*) FROM FECHTO_RESUMO_DIA WHERE COD_EMP = ? AND "
                                "COD_FIL = ? AND COD_CXA = ? AND substr(DATA, 1, 10) < ?"),
                 {emp, fil, cxa, d})
            .toInt();
    c.exec(QStringLiteral("DELETE FROM FECHTO_RESUMO_DIA WHERE COD_EMP = ? AND COD_FIL = ? AND COD_CXA = ? "
                          "AND substr(DATA, 1, 10) = ?"),
           {emp, fil, cxa, d});
    auto r2 = [](const Decimal& x) { return x.rounded(2, Rounding::HalfUp).toString(); };
    c.exec(QStringLiteral(
               "INSERT INTO FECHTO_RESUMO_DIA (COD_EMP, COD_FIL, COD_CXA, DATA, CONT_REDUCAO, "
               "CONT_REINICIO, CONT_INI, CONT_FIM, VLR_TOTAL, VLR_VENDA_BRT, VLR_TOT_CANC, VLR_TOT_DESC, "
               "ALIQ_0_BC_ICMS, ALIQ_0_IMPOSTO, ALIQ_7_BC_ICMS, ALIQ_7_IMPOSTO, ALIQ_12_BC_ICMS, "
               "ALIQ_12_IMPOSTO, ALIQ_18_BC_ICMS, ALIQ_18_IMPOSTO, ALIQ_25_BC_ICMS, ALIQ_25_IMPOSTO, "
               "VR_SUBST_TRIB_F, VR_ISENCAO_I, VR_NAOINCID_N) VALUES "
               "(?, ?, ?, ?, ?, 0, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
           {emp,
            fil,
            cxa,
            d + QStringLiteral(" 00:00:00"),
            anteriores + 1,
            contIni,
            contFim,
            r2(total),
            r2(bruta),
            r2(canc),
            r2(desc),
            r2(porAliquota[0].first),
            r2(porAliquota[0].second),
            r2(porAliquota[7].first),
            r2(porAliquota[7].second),
            r2(porAliquota[12].first),
            r2(porAliquota[12].second),
            r2(porAliquota[18].first),
            r2(porAliquota[18].second),
            r2(porAliquota[25].first),
            r2(porAliquota[25].second),
            r2(substTrib),
            r2(isencao),
            r2(naoIncid)});
    t.commit();
}

// ---------------------------------------------------------------- cash closing

struct TotalForma {
    Decimal total;
    Decimal troco;
    int pagamentos = 0;
};

// Payments of one kind in the finished sales of a day. Cash is counted net of
// the change given, which left the drawer.
TotalForma totalForma(db::Connection& c, int tipo, const QString& d) {
    TotalForma r;
    const Linhas pagtos = consulta(c,
                                   QStringLiteral("SELECT P.VALOR FROM PAGTO_VENDA P INNER JOIN VENDA V ON "
                                                  "(V.VENNUM = P.VENNUM) WHERE P.COD_MODPAGTO = ? AND "
                                                  "V.VENATUFLG = '1' AND substr(V.VENDAT, 1, 10) = ?"),
                                   {tipo, d});
    for (const auto& l : pagtos.valores)
        r.total += decimalDe(l.value(0));
    r.pagamentos = static_cast<int>(pagtos.valores.size());
    if (tipo == 1) {
        r.troco = soma(
            c,
            QStringLiteral("SELECT VENTRC FROM VENDA WHERE VENATUFLG = '1' AND substr(VENDAT, 1, 10) = ? "
                           "AND VENTRC IS NOT NULL"),
            {d});
        r.total -= r.troco;
    }
    return r;
}

void consTotalPagto(db::ProcCall& call) {
    const TotalForma f = totalForma(call.connection(), inteiro(call, QStringLiteral("@PCOD_MODPAGTO")),
                                    dia(call, QStringLiteral("@PDATA")));
    retornaLinhas(call, {QStringLiteral("TOTAL"), QStringLiteral("TROCO")},
                  {{exato(f.total), exato(f.troco)}});
}

void acompFechamento(db::ProcCall& call) {
    db::Connection& c = call.connection();
    const QString d = dia(call, QStringLiteral("@PDATA_BASE"));
    QVector<QVector<QVariant>> linhas;
    Decimal cartao;
    for (int tipo = 1; tipo <= 5; ++tipo) {
        const TotalForma f = totalForma(c, tipo, d);
        if (tipo == 5) cartao = f.total;
        if (f.pagamentos == 0) continue;
        QString nome =
            c.scalar(QStringLiteral("SELECT DESCRICAO FROM ECF_MODPAGTO WHERE COD_MODPAGTO = ?"), {tipo})
                .toString();
        if (nome.isEmpty()) nome = QStringLiteral("FORMA %1").arg(tipo);
        const QString troco =
            f.troco.isZero() ? QString(QLatin1String("")) : QStringLiteral("Troco R$: ") + f.troco.toBr(2);
        linhas.append({nome, exato(f.total), troco});
    }
    call.setOut(QStringLiteral("@PTOTAL_CARTAO"), exato(cartao));
    retornaLinhas(call, {QStringLiteral("MOD_PAGTO"), QStringLiteral("TOTAL_PAGTO"), QStringLiteral("TROCO")},
                  linhas);
}

void acompFechamentoTotais(db::ProcCall& call) {
    db::Connection& c = call.connection();
    const QString d = dia(call, QStringLiteral("@PDATA_BASE"));
    const QStringList colunas = {
        QStringLiteral("SALDO_INI"),     QStringLiteral("SANGRIA"),   QStringLiteral("RETIRADA"),
        QStringLiteral("ABASTECIMENTO"), QStringLiteral("VDA_BRUTA"), QStringLiteral("CANCELAMENTO"),
        QStringLiteral("VDA_LIQ"),       QStringLiteral("DESCONTO"),  QStringLiteral("TOTAL_CARTÃO")};
    const Linhas caixa =
        consulta(c, QStringLiteral("SELECT CxaFunCxaIni FROM CAIXA WHERE substr(CxaDat, 1, 10) = ?"), {d});
    const QVariantList dv{d};
    const Linhas san =
        consulta(c, QStringLiteral("SELECT SanVlr FROM SANGRIA WHERE substr(SanDat, 1, 10) = ?"), dv);
    const Linhas ret =
        consulta(c, QStringLiteral("SELECT Valor FROM RETIRADACAIXA WHERE substr(Data, 1, 10) = ?"), dv);
    const Linhas aba =
        consulta(c, QStringLiteral("SELECT AbaVlr FROM ABASTECIMENTO WHERE substr(AbaDat, 1, 10) = ?"), dv);
    const Linhas vendas =
        consulta(c,
                 QStringLiteral("SELECT V.VENNUM, V.VENATUFLG, V.VENDSC, V.VENDSCINC, "
                                "V.VENCFE_COD_RET_SAT_CANC, C.VENCFE_TOTAL_VPROD FROM VENDA V "
                                "LEFT JOIN VENDA_CFE C ON (C.VENCFE_NUM = V.VENNUM) "
                                "WHERE V.VENATUFLG IN ('1', '2') AND substr(V.VENDAT, 1, 10) = ?"),
                 dv);
    if (caixa.valores.isEmpty() && san.valores.isEmpty() && ret.valores.isEmpty() && aba.valores.isEmpty() &&
        vendas.valores.isEmpty()) {
        retornaLinhas(call, colunas, {});
        return;
    }
    auto somaLinhas = [](const Linhas& l) {
        Decimal s;
        for (const auto& v : l.valores)
            s += decimalDe(v.value(0));
        return s;
    };
    Decimal bruta, cancelamento, desconto;
    for (const auto& v : vendas.valores) {
        if (v.value(1).toString() == QLatin1String("1")) {
            const Linhas itens =
                consulta(c,
                         QStringLiteral("SELECT MOVQTD, MOVVEN, MOVDESC FROM MOVIMENTO WHERE "
                                        "MOVNUM = ? AND COALESCE(MOVATUFLG, '') <> '2'"),
                         {v.value(0)});
            for (const auto& it : itens.valores) {
                const Decimal qtd = decimalDe(it.value(0));
                bruta += (qtd * decimalDe(it.value(1))).rounded(2, Rounding::Arredonda);
                desconto += (qtd * decimalDe(it.value(2))).rounded(2, Rounding::Arredonda);
            }
            desconto += decimalDe(v.value(2)) + decimalDe(v.value(3));
        } else if (v.value(4).toInt() == 7000) {
            // Cancelled after its coupon was issued: sold, then cancelled.
            const Decimal valor = decimalDe(v.value(5));
            bruta += valor;
            cancelamento += valor;
        }
    }
    const Decimal cartao = totalForma(c, 5, d).total;
    retornaLinhas(call, colunas,
                  {{exato(somaLinhas(caixa)), exato(somaLinhas(san)), exato(somaLinhas(ret)),
                    exato(somaLinhas(aba)), exato(bruta), exato(cancelamento),
                    exato(bruta - cancelamento - desconto), exato(desconto), exato(cartao)}});
}

// ---------------------------------------------------------------- audit

void logCadastro(db::ProcCall& call) {
    call.connection().exec(
        QStringLiteral(
            "INSERT INTO TLOG_CADASTRO (ROTINA, TABELA, USUARIO, ESTACAO, DATA, ACAO, FLASH_REG_1_ANT, "
            "FLASH_REG_2_ANT, FLASH_REG_1_ATUAL, FLASH_REG_2_ATUAL, REGISTRO) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {texto(call, QStringLiteral("@PROTINA")), texto(call, QStringLiteral("@PTABELA")),
         texto(call, QStringLiteral("@PUSUARIO")), texto(call, QStringLiteral("@PESTACAO")),
         dataHora(call, QStringLiteral("@PDATA")), texto(call, QStringLiteral("@PACAO")),
         texto(call, QStringLiteral("@PFLASH_REG_1_ANT")), texto(call, QStringLiteral("@PFLASH_REG_2_ANT")),
         texto(call, QStringLiteral("@PFLASH_REG_1_ATUAL")),
         texto(call, QStringLiteral("@PFLASH_REG_2_ATUAL")), texto(call, QStringLiteral("@PREGISTRO"))});
}

void logCaptura(db::ProcCall& call) {
    call.connection().exec(
        QStringLiteral("INSERT INTO TLOG_CAPTURA (USUARIO, ESTACAO, DATA) VALUES (?, ?, ?)"),
        {texto(call, QStringLiteral("@PUSUARIO")), texto(call, QStringLiteral("@PESTACAO")),
         dataHora(call, QStringLiteral("@PDATA"))});
}

void auditoriaUsuarios(db::ProcCall& call) {
    // DATA is the database's: the station's local date and time now.
    call.connection().exec(
        QStringLiteral(
            "INSERT INTO TAUDITORIA_USUARIOS (USUARIO, DATA, HORA, ROTINA, ESTACAO) VALUES (?, ?, ?, ?, ?)"),
        {texto(call, QStringLiteral("@PUSUARIO")), QDateTime::currentDateTime().toString(kFormatoDataHora),
         texto(call, QStringLiteral("@PHORA")), texto(call, QStringLiteral("@PROTINA")),
         texto(call, QStringLiteral("@PESTACAO"))});
}

} // namespace

std::shared_ptr<db::ProcedureRegistry> ProcedimentosLocais() {
    static const std::shared_ptr<db::ProcedureRegistry> registro = [] {
        auto r = std::make_shared<db::ProcedureRegistry>();
        r->add(QStringLiteral("SP_ERP_INCPDV_TIPOPAGTO"), incluiPagamento);
        r->add(QStringLiteral("PRC_CONS_CFE_ITENS_SAT"), itensCFe);
        r->add(QStringLiteral("PRC_PDV_INSERE_VENDA_CFE"), insereVendaCFe);
        r->add(QStringLiteral("PRC_PDV_INSERE_MOV_CFE"), insereMovCFe);
        r->add(QStringLiteral("PRC_PDV_CALC_TOTTRIB_LEITRANSP"), totalTributos);
        r->add(QStringLiteral("PRC_PDV_INSERE_REDZ_SAT"), insereRedZ);
        r->add(QStringLiteral("SP_ERP_CONSTOTALPAGTO"), consTotalPagto);
        r->add(QStringLiteral("SPR_PDV_ACOMP_FECHAMENTO"), acompFechamento);
        r->add(QStringLiteral("SPR_PDV_ACOMP_FECHAMENTO_TOTAIS"), acompFechamentoTotais);
        r->add(QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"), logCadastro);
        r->add(QStringLiteral("PRC_PDV_INSERE_LOG_CAP_ARQ_PROD"), logCaptura);
        r->add(QStringLiteral("PRC_ERP_AUDITORIA_USUARIOS"), auditoriaUsuarios);
        return r;
    }();
    return registro;
}

} // namespace kpdv::data
