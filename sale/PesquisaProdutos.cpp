#include "sale/PesquisaProdutos.h"

#include "data/Migrations.h"
#include "platform/db/Dataset.h"

namespace kpdv::sale {

namespace {

const QString kLimite = QStringLiteral("LIMIT %1").arg(kLinhasLista);
// Up to this many description matches are sorted in memory.
constexpr int kLimiteOrdenacao = 2000;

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
    if (!texto.isEmpty()) {
        const QString fts = QLatin1String(data::TabelaBuscaDescricao);
        const QString padraoFts = data::PadraoBuscaDescricao(texto);
        const QString linhas = QStringLiteral("WHERE PROCODINT IN (SELECT rowid FROM %1 WHERE %1 MATCH :p0)").arg(fts);
        // Few matches: fetch them and sort. Many: walk PRODES in order and
        // stop at the first page, which comes soon since matches are dense.
        const int achados = consulta.connection()
                                .scalar(QStringLiteral("SELECT COUNT(*) FROM (SELECT rowid FROM %1 WHERE %1 MATCH ? "
                                                       "LIMIT %2)")
                                            .arg(fts)
                                            .arg(kLimiteOrdenacao),
                                        {padraoFts})
                                .toInt();
        if (achados < kLimiteOrdenacao)
            abre(consulta, {QStringLiteral("SELECT * FROM PRODUTOS"), linhas, QStringLiteral("ORDER BY +PRODES"), kLimite},
                 {padraoFts});
        else
            abre(consulta,
                 {QStringLiteral("SELECT * FROM PRODUTOS INDEXED BY IX_PRODUTOS_PRODES"), linhas,
                  QStringLiteral("ORDER BY PRODES"), kLimite},
                 {padraoFts});
        return;
    }
    abre(consulta,
         {QStringLiteral("SELECT * FROM PRODUTOS"), QStringLiteral("WHERE PRODES LIKE :p0"),
          QStringLiteral("ORDER BY PRODES"), kLimite},
         {padrao});
}

} // namespace kpdv::sale
