#include "sale/PesquisaProdutos.h"

#include "data/Migrations.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"

#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace kpdv::sale {

namespace {

const QString kLimite = QStringLiteral("LIMIT %1").arg(kLinhasLista);

void abre(db::Dataset& consulta, const QStringList& linhas, const QVariantList& valores) {
    consulta.close();
    consulta.clearSql();
    for (const QString& l : linhas)
        consulta.addSql(l);
    for (int i = 0; i < valores.size(); ++i)
        consulta.setParam(QStringLiteral("p%1").arg(i), valores.at(i));
    consulta.open();
    consulta.first();
}

} // namespace

void PesquisaCompleta(db::Dataset& consulta) {
    abre(consulta, {QStringLiteral("SELECT * FROM PRODUTOS"), QStringLiteral("ORDER BY PRODES"), kLimite}, {});
}

void PesquisaCodigo(db::Dataset& consulta, const QString& texto) {
    abre(consulta,
         {QStringLiteral("SELECT * FROM PRODUTOS"), QStringLiteral("WHERE PROCOD = :p0"),
          QStringLiteral("OR PROCODBARPE = :p1"), kLimite},
         {texto, texto});
}

void PesquisaCodigoInt(db::Dataset& consulta, qint64 codigo) {
    abre(consulta, {QStringLiteral("SELECT * FROM PRODUTOS"), QStringLiteral("WHERE PROCODINT = :p0")}, {codigo});
}

QString TextoParaIndice(const QString& padrao) {
    if (padrao.size() < 2 || !padrao.startsWith(QLatin1Char('%')) || !padrao.endsWith(QLatin1Char('%')))
        return {};
    const QString texto = padrao.mid(1, padrao.size() - 2);
    if (texto.contains(QLatin1Char('%')) || texto.contains(QLatin1Char('_'))) return {};
    // A trigram needs three characters (not UTF-16 units).
    if (texto.toUcs4().size() < 3) return {};
    return texto;
}

void PesquisaDescricao(db::Dataset& consulta, const QString& padrao) {
    const QString texto = TextoParaIndice(padrao);
    if (texto.isEmpty()) {
        abre(consulta,
             {QStringLiteral("SELECT * FROM PRODUTOS"), QStringLiteral("WHERE PRODES LIKE :p0"),
              QStringLiteral("ORDER BY PRODES"), kLimite},
             {padrao});
        return;
    }
    const QString fts = QLatin1String(data::TabelaBuscaDescricao);
    const QString padraoFts = data::PadraoBuscaDescricao(texto);

    // The index hands matches out in rowid order and stops at the limit, so
    // common text costs little here; rare text is matched once, completely.
    QSqlQuery sonda(consulta.connection().database());
    sonda.setForwardOnly(true);
    if (!sonda.prepare(QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ? LIMIT %2").arg(fts).arg(kLimiteOrdenacao)))
        throw db::Error(sonda.lastError().text());
    sonda.addBindValue(padraoFts);
    if (!sonda.exec()) throw db::Error(sonda.lastError().text());
    QString ids;
    int achados = 0;
    for (; sonda.next(); ++achados) {
        ids += achados ? QLatin1Char(',') : QLatin1Char('[');
        ids += QString::number(sonda.value(0).toLongLong());
    }
    sonda.finish();

    if (achados < kLimiteOrdenacao) {
        // Every match is known: fetch them by code and sort them.
        ids += achados ? QStringLiteral("]") : QStringLiteral("[]");
        abre(consulta,
             {QStringLiteral("SELECT * FROM PRODUTOS"),
              QStringLiteral("WHERE PROCODINT IN (SELECT value FROM json_each(:p0))"),
              QStringLiteral("ORDER BY PRODES"), kLimite},
             {ids});
        return;
    }
    // Many matches: walk PRODES in order and stop at the first page, which
    // comes soon since matches are dense. LIKE folds only ASCII case, as the
    // index does for ASCII text; other text keeps the index's own match.
    const bool ascii = std::all_of(texto.cbegin(), texto.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii)
        abre(consulta,
             {QStringLiteral("SELECT * FROM PRODUTOS INDEXED BY IX_PRODUTOS_PRODES"),
              QStringLiteral("WHERE PRODES LIKE :p0"), QStringLiteral("ORDER BY PRODES"), kLimite},
             {padrao});
    else
        abre(consulta,
             {QStringLiteral("SELECT * FROM PRODUTOS INDEXED BY IX_PRODUTOS_PRODES"),
              QStringLiteral("WHERE PROCODINT IN (SELECT rowid FROM %1 WHERE %1 MATCH :p0)").arg(fts),
              QStringLiteral("ORDER BY PRODES"), kLimite},
             {padraoFts});
}

} // namespace kpdv::sale
