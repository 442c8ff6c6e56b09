#include "integration/GerMovTxt.h"

#include "platform/db/Dataset.h"

namespace kpdv::integration {

namespace {

QStringList linhasDoDia(db::Connection& local, const QDate& dia, int caixa, ResultadoExportacao& r) {
    db::Query vendas(local,
                     QStringLiteral("SELECT * FROM VENDA WHERE VENNUM IN (SELECT DISTINCT MOVNUM "
                                    "FROM MOVIMENTO WHERE substr(MOVDAT, 1, 10) = :dia) ORDER BY VENNUM"));
    vendas.setParam(QStringLiteral("dia"), dia.toString(Qt::ISODate));
    vendas.open();
    if (vendas.isEmpty()) return {};
    // An item whose product is gone still belongs to the sale: blank unit.
    db::Query itens(local,
                    QStringLiteral("SELECT M.*, P.PROUND FROM MOVIMENTO M LEFT JOIN PRODUTOS P "
                                   "ON P.PROCODINT = M.MOVPRO WHERE M.MOVNUM = :venda ORDER BY M.MOVITE"));
    QStringList linhas;
    for (; !vendas.eof(); vendas.next()) {
        const int numero = vendas.asInt(QStringLiteral("VENNUM"));
        try {
            linhas << MontaRegistro(
                LeiauteVendaMovimento(), QStringLiteral("VDA"), [&](const CampoLeiaute& c) {
                    return c.nome == QLatin1String("PARCODCAIXA") ? QVariant(caixa) : vendas.value(c.nome);
                });
            itens.close();
            itens.setParam(QStringLiteral("venda"), numero);
            itens.open();
            for (; !itens.eof(); itens.next()) {
                linhas << MontaRegistro(LeiauteItemMovimento(), QStringLiteral("MOV"),
                                        [&](const CampoLeiaute& c) { return itens.value(c.nome); });
                ++r.itens;
            }
        } catch (const ErroLeiaute& e) {
            throw ErroExportacao(QStringLiteral("Venda %1: %2").arg(numero).arg(e.mensagem));
        }
        ++r.vendas;
    }
    return linhas;
}

} // namespace

QString DiretorioGeracaoMovimento(const QString& pasta, const QDate& dia) {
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
        RegistraLog(
            QStringLiteral("Erro ao gerar a Remessa do Movimento Diário de %1%2 - Mensagem original: %3")
                .arg(dia.toString(QStringLiteral("dd/MM/yyyy")),
                     r.arquivo.isEmpty() ? QString() : QStringLiteral(", em: ") + r.arquivo, motivo));
        throw ErroExportacao(motivo);
    }
    return r;
}

} // namespace kpdv::integration
