/*
 * Exports the sales of one day to a text file. GeraMovimentoTxt reads the destination, lets
 * linhasDoDia collect the lines through LinhasDasVendas and writes them only once all are built; a
 * day without sales ends early with semVendas set. DiretorioGeracaoMovimento is apart from that
 * path and only composes a name from folder and day.
 */
#include "integration/GerMovTxt.h"

#include "platform/db/Dataset.h"

namespace kpdv::integration {

namespace {

QStringList linhasDoDia(db::Connection& local, const QDate& dia, int caixa, ResultadoExportacao& r) {
    // A sale is picked by the date of its items, not its own. The item query then filters by sale
    // alone, so items of that sale recorded on another day are written too.
    db::Query vendas(local,
                     QStringLiteral("SELECT * FROM VENDA WHERE VENNUM IN (SELECT DISTINCT MOVNUM "
                                    "FROM MOVIMENTO WHERE substr(MOVDAT, 1, 10) = :dia) ORDER BY VENNUM"));
    vendas.setParam(QStringLiteral("dia"), dia.toString(Qt::ISODate));
    vendas.open();
    // An item whose product is gone still belongs to the sale: blank unit.
    db::Query itens(local,
                    QStringLiteral("SELECT M.*, P.PROUND FROM MOVIMENTO M LEFT JOIN PRODUTOS P "
                                   "ON P.PROCODINT = M.MOVPRO WHERE M.MOVNUM = :venda ORDER BY M.MOVITE"));
    return LinhasDasVendas(
        vendas, itens, LeiauteVendaMovimento(), LeiauteItemMovimento(),
        [&](const CampoLeiaute& c) {
            return c.nome == QLatin1String("PARCODCAIXA") ? QVariant(caixa) : vendas.value(c.nome);
        },
        [&](const CampoLeiaute& c) { return itens.value(c.nome); }, r);
}

} // namespace

QString DiretorioGeracaoMovimento(const QString& pasta, const QDate& dia) {
    // No separator is added, so the folder must bring its own: "C:/mov/" and 5 March 2024 give
    // "C:/mov/05032024.Txt".
    return pasta + dia.toString(QStringLiteral("ddMMyyyy")) + QStringLiteral(".Txt");
}

ResultadoExportacao GeraMovimentoTxt(db::Connection& local, const QDate& dia, const QString& arquivo) {
    ResultadoExportacao r;
    try {
        if (!dia.isValid()) throw ErroExportacao(QStringLiteral("Informe a data de referência."));
        const DestinoExportacao destino = LeDestino(local);
        const QStringList linhas = linhasDoDia(local, dia, destino.caixa, r);
        if (linhas.isEmpty()) {
            r.semVendas = true;
            return r;
        }
        r.arquivo = arquivo.isEmpty() ? NomeArquivoExportacao(destino.pasta, dia, destino.caixa) : arquivo;
        GravaArquivo(r.arquivo, TextoArquivo(linhas));
    } catch (const std::exception& e) {
        const QString motivo = MotivoDoErro(e);
        // The three-argument form of arg fills the places in a single pass, so a "%1" inside the
        // path or the message is not taken for a placeholder.
        RegistraLog(
            QStringLiteral("Erro ao gerar a Remessa do Movimento Diário de %1%2 - Mensagem original: %3")
                .arg(dia.toString(QStringLiteral("dd/MM/yyyy")),
                     r.arquivo.isEmpty() ? QString() : QStringLiteral(", em: ") + r.arquivo, motivo));
        throw ErroExportacao(motivo);
    }
    return r;
}

} // namespace kpdv::integration
