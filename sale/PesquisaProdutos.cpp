#include "sale/PesquisaProdutos.h"

#include "data/Migrations.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "sale/RegrasItem.h"

#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>

namespace kpdv::sale {

namespace {

// One row past the list: the dataset keeps the list's rows and tells
// whether more matched, with no second query.
const QString kLimite = QStringLiteral("LIMIT %1").arg(kLinhasLista + 1);

// Returns whether more rows matched than the list holds. The dataset keeps
// its prepared statement while the text stays the same.
bool abre(db::Dataset& consulta, const QStringList& linhas, const QVariantList& valores) {
    consulta.close();
    consulta.clearSql();
    for (const QString& l : linhas)
        consulta.addSql(l);
    for (int i = 0; i < valores.size(); ++i)
        consulta.setParam(QStringLiteral("p%1").arg(i), valores.at(i));
    consulta.setRowLimit(kLinhasLista);
    consulta.open();
    consulta.first();
    return consulta.moreRows();
}

} // namespace

bool PesquisaCompleta(db::Dataset& consulta) {
    return abre(consulta,
                {QStringLiteral("SELECT * FROM PRODUTOS"), QStringLiteral("ORDER BY PRODES"), kLimite}, {});
}

bool PesquisaCodigo(db::Dataset& consulta, const QString& texto) {
    return abre(consulta,
                {QStringLiteral("SELECT * FROM PRODUTOS"), QStringLiteral("WHERE PROCOD = :p0"),
                 QStringLiteral("OR PROCODBARPE = :p1"), kLimite},
                {texto, texto});
}

void PesquisaCodigoInt(db::Dataset& consulta, qint64 codigo) {
    abre(consulta, {QStringLiteral("SELECT * FROM PRODUTOS"), QStringLiteral("WHERE PROCODINT = :p0")},
         {codigo});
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

bool PesquisaDescricao(db::Dataset& consulta, const QString& padraoDigitado) {
    // Accents are folded in the typed text exactly as in the index.
    const QString padrao = data::SemAcento(padraoDigitado);
    const QString texto = TextoParaIndice(padrao);
    // Walking the descriptions in order stops at the first page: cheap when
    // matches are dense, as they are for text too short for a trigram (the
    // first keystrokes) and for common words. LIKE folds only ASCII case, as
    // the index does once accents are gone.
    const auto percorre = [&] {
        return abre(consulta,
                    {QStringLiteral("SELECT P.* FROM %1 B INDEXED BY IX_PRODUTOS_BUSCA_ORDEM")
                         .arg(QLatin1String(data::TabelaDescricaoSemAcento)),
                     QStringLiteral("CROSS JOIN PRODUTOS P ON P.PROCODINT = B.PROCODINT"),
                     QStringLiteral("WHERE B.PRODES LIKE :p0"), QStringLiteral("ORDER BY B.ORDEM"), kLimite},
                    {padrao});
    };
    if (texto.isEmpty()) return percorre();
    const QString fts = QLatin1String(data::TabelaBuscaDescricao);
    const QString padraoFts = data::PadraoBuscaDescricao(texto);

    // The index hands matches out in rowid order and stops at the limit, so
    // common text costs little here; rare text is matched once, completely.
    QSqlQuery sonda(consulta.connection().database());
    sonda.setForwardOnly(true);
    if (!sonda.prepare(
            QStringLiteral("SELECT rowid FROM %1 WHERE %1 MATCH ? LIMIT %2").arg(fts).arg(kLimiteOrdenacao)))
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
        return abre(consulta,
                    {QStringLiteral("SELECT * FROM PRODUTOS"),
                     QStringLiteral("WHERE PROCODINT IN (SELECT value FROM json_each(:p0))"),
                     QStringLiteral("ORDER BY PRODES"), kLimite},
                    {ids});
    }
    // Many matches: walk in order. Text beyond ASCII keeps the index's own
    // case folding.
    const bool ascii = std::all_of(texto.cbegin(), texto.cend(), [](QChar c) { return c.unicode() < 0x80; });
    if (ascii) return percorre();
    return abre(consulta,
                {QStringLiteral("SELECT * FROM PRODUTOS INDEXED BY IX_PRODUTOS_PRODES"),
                 QStringLiteral("WHERE PROCODINT IN (SELECT rowid FROM %1 WHERE %1 MATCH :p0)").arg(fts),
                 QStringLiteral("ORDER BY PRODES"), kLimite},
                {padraoFts});
}

bool PesquisaDigitada(db::Dataset& consulta, const QString& texto) {
    if (EhNumero(texto)) return PesquisaCodigo(consulta, texto);
    return PesquisaDescricao(consulta, QLatin1Char('%') + texto + QLatin1Char('%'));
}

} // namespace kpdv::sale
