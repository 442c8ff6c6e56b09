/*
 * Turns the sales of a period into a remittance file. The typed dates go through ValidaPeriodo,
 * which answers with a message and the field to focus; GeraArquivoRemessa then reads the
 * destination, has linhasDoPeriodo build all the lines in memory and writes them in one go. The
 * lines come from LinhasDasVendas, driven by the layout tables, with two callbacks that supply the
 * value of each sale or item field and step in where a plain column value won't do. A failure
 * while generating is logged with the period and leaves as ErroExportacao.
 */
#include "integration/GerArqRem.h"

#include "integration/CRN_Retaguarda.h"
#include "platform/core/Decimal.h"
#include "platform/db/Dataset.h"

namespace kpdv::integration {

namespace {

// "dd/MM/yy" takes the century that puts the year within 50 years of today.
QDate leData(const QString& texto) {
    const QString t = texto.trimmed();
    if (t.size() == 10) return QDate::fromString(t, QStringLiteral("dd/MM/yyyy"));
    if (t.size() != 8) return {};
    const QDate curta = QDate::fromString(t, QStringLiteral("dd/MM/yy"));
    if (!curta.isValid()) return {};
    const int base = QDate::currentDate().year() - 50;
    // Only the last two digits of the parsed year are used, so the century Qt picks is irrelevant.
    // With today in 2025, base is 1975: "80" gives 1980 and stays, "30" gives 1930, below base,
    // and becomes 2030. The result runs from base to base + 99.
    int ano = (base / 100) * 100 + curta.year() % 100;
    if (ano < base) ano += 100;
    return QDate(ano, curta.month(), curta.day());
}

// A masked field left blank reads as its separators only.
bool vazia(const QString& texto) {
    // One digit is enough to count as filled, so a half-typed date such as "1 /  /" goes on to
    // leData and is refused as invalid, not as missing. An empty string is blank too.
    for (const QChar c : texto)
        if (c.isDigit()) return false;
    return true;
}

QString br(const QDate& d) {
    return d.toString(QStringLiteral("dd/MM/yyyy"));
}

// Mode of each payment field of the sale record.
int modoDoCampo(const QString& nome) {
    // Zero stands for "not a payment field"; the sale callback relies on it to fall through to the
    // other sources.
    if (nome == QLatin1String("VENDIN")) return 1;
    if (nome == QLatin1String("VENCHE")) return 2;
    if (nome == QLatin1String("VENCAR")) return 5;
    if (nome == QLatin1String("VENTIC")) return 3;
    if (nome == QLatin1String("VENCNV")) return 4;
    return 0;
}

QVariant pagamento(db::Connection& local, int modo, int venda) {
    // Every card payment counts, so the file's payments add up to the sale.
    if (modo == 5)
        return Decimal::fromVariant(local.scalar(QStringLiteral("SELECT SUM(VALOR) FROM PAGTO_VENDA "
                                                                "WHERE VENNUM = ? AND COD_MODPAGTO = 5"),
                                                 {venda}))
            .toVariant();
    return ValorPagoPorModalidade(local, modo, venda).toVariant();
}

// The fields of an NFC-e where the file has the CF-e's. Its number may pass
// the field's 6 places: refused, never cut, since the record's width is fixed.
// Its key goes without the "NFe" prefix, so all 44 characters fit.
QVariant valorNFCe(db::Query& venda, const CampoLeiaute& c) {
    const QString texto = venda.asString(c.nome).trimmed();
    if (c.nome == QLatin1String("VENCFE_IDE_NCFE") && texto.size() > c.tamanho)
        throw ErroLeiaute(
            QStringLiteral("o número da NFC-e %1 passa das %2 posições do campo VENCFE_IDE_NCFE do "
                           "arquivo de remessa.")
                .arg(texto)
                .arg(c.tamanho));
    if (c.nome == QLatin1String("VENCFE_INFCFE_ID") && texto.startsWith(QLatin1String("NFe")))
        return texto.mid(3);
    // Any other field gets the column value as stored, not the trimmed text used for the tests
    // above.
    return venda.value(c.nome);
}

QStringList linhasDoPeriodo(db::Connection& local, const QDate& inicio, const QDate& fim, int caixa,
                            ResultadoExportacao& r) {
    // The first ten characters of VENDAT are compared as ISO text, whose order is the date order,
    // so the time of day is ignored and both end days count in full. The inner join drops sales
    // that have no VENDA_CFE row.
    db::Query vendas(local, QStringLiteral("SELECT * FROM VENDA V INNER JOIN VENDA_CFE C ON (V.VENNUM = "
                                           "C.VENCFE_NUM) WHERE substr(V.VENDAT, 1, 10) >= :ini AND "
                                           "substr(V.VENDAT, 1, 10) <= :fim ORDER BY V.VENNUM"));
    vendas.setParam(QStringLiteral("ini"), inicio.toString(Qt::ISODate));
    vendas.setParam(QStringLiteral("fim"), fim.toString(Qt::ISODate));
    vendas.open();
    // A product missing from PRODUTOS leaves its three fields zero and blank.
    db::Query itens(
        local,
        QStringLiteral("SELECT M.*, C.*, P.PROVRCUSTO, P.PROVRCMS, CASE WHEN P.PROCODINT IS NULL THEN NULL "
                       "ELSE COALESCE(NULLIF(P.PROUND, ''), 'UN') END AS PROUND FROM MOVIMENTO M "
                       "INNER JOIN MOVIMENTO_CFE C ON (M.MOVNUM = C.MOVCFE_NUM AND M.MOVITE = C.MOVCFE_ITE) "
                       "LEFT JOIN PRODUTOS P ON P.PROCODINT = M.MOVPRO WHERE M.MOVNUM = :venda "
                       "ORDER BY M.MOVITE"));
    // The callbacks read the current row of the two queries through references to locals, so they
    // are valid only until this function returns. The :venda parameter of the item query is not
    // set here.
    return LinhasDasVendas(
        vendas, itens, LeiauteVendaRemessa(), LeiauteItemRemessa(),
        [&](const CampoLeiaute& c) {
            if (c.nome == QLatin1String("PARCODCAIXA")) return QVariant(caixa);
            // Payments are tested before the document model, so they are worked out the same way
            // for a CF-e and an NFC-e.
            if (const int modo = modoDoCampo(c.nome))
                return pagamento(local, modo, vendas.asInt(QStringLiteral("VENNUM")));
            // Model 65 is the NFC-e; its number and key need the handling in valorNFCe.
            if (vendas.asString(QStringLiteral("VENCFE_IDE_MOD")).trimmed() == QLatin1String("65"))
                return valorNFCe(vendas, c);
            return vendas.value(c.nome);
        },
        [&](const CampoLeiaute& c) {
            // A cancelled item moves no stock.
            if (c.nome == QLatin1String("MOVQTD") && itens.asString(QStringLiteral("MOVATUFLG")) == u"2")
                return QVariant(0);
            return itens.value(c.nome);
        },
        r);
}

} // namespace

// The checks run in the order the user fills the fields and the first failure wins, so a bad final
// date still comes back with a valid inicio. Callers must look at ok before using the dates.
ValidacaoPeriodo ValidaPeriodo(const QString& inicial, const QString& final) {
    using Campo = ValidacaoPeriodo::Campo;
    ValidacaoPeriodo v;
    // Fills the shared result and returns a copy of it; ok keeps its initial false.
    const auto recusa = [&v](const QString& mensagem, bool aviso, Campo foco) {
        v.mensagem = mensagem;
        v.aviso = aviso;
        v.foco = foco;
        return v;
    };
    if (vazia(inicial)) return recusa(QStringLiteral("Informe a data inicial"), true, Campo::Inicial);
    v.inicio = leData(inicial);
    if (!v.inicio.isValid())
        return recusa(QStringLiteral("A data ") + inicial + QStringLiteral(" é inválida."), false,
                      Campo::Inicial);
    if (vazia(final)) return recusa(QStringLiteral("Informe a data final"), true, Campo::Final);
    v.fim = leData(final);
    if (!v.fim.isValid())
        return recusa(QStringLiteral("A data ") + final + QStringLiteral(" é inválida."), false,
                      Campo::Final);
    // Equal dates pass: a period of one day.
    if (v.fim < v.inicio)
        return recusa(QStringLiteral("A data inicial é maior que a data final"), true, Campo::Inicial);
    v.ok = true;
    return v;
}

ResultadoExportacao GeraArquivoRemessa(db::Connection& local, const QDate& inicio, const QDate& fim,
                                       const QString& arquivo, const QDate& hoje) {
    // Declared outside the try so that the error log can name the file; the name is still empty
    // when the failure comes before it is chosen.
    ResultadoExportacao r;
    const QString periodo = QStringLiteral("Período de ") + br(inicio) + QStringLiteral(" a ") + br(fim);
    try {
        // Checked here as well because the dates may not have come through ValidaPeriodo. Thrown
        // inside the try, so this refusal is logged like the others.
        if (!inicio.isValid() || !fim.isValid() || fim < inicio)
            throw ErroExportacao(QStringLiteral("Período inválido: ") + br(inicio) + QStringLiteral(" a ") +
                                 br(fim));
        const DestinoExportacao destino = LeDestino(local);
        // All lines are ready before the file is touched, so a failed query or a refused value
        // cannot leave a half-written file.
        const QStringList linhas = linhasDoPeriodo(local, inicio, fim, destino.caixa, r);
        if (linhas.isEmpty()) {
            // No sale is not an error: the caller learns it from semVendas, and neither a file nor
            // a log line is made.
            r.semVendas = true;
            return r;
        }
        // Only a log entry: generation goes on with the folder as registered. An explicit file
        // name makes the folder irrelevant, so it is not checked then.
        if (arquivo.isEmpty() && !destino.pasta.trimmed().isEmpty() && PastaSemSeparador(destino.pasta))
            RegistraLog(
                QStringLiteral("Geração do Arquivo de Remessa - Diretório cadastrado incorretamente! - ") +
                destino.pasta);
        r.arquivo = arquivo.isEmpty() ? NomeArquivoExportacao(destino.pasta, hoje, destino.caixa) : arquivo;
        GravaArquivo(r.arquivo, TextoArquivo(linhas));
    } catch (const std::exception& e) {
        const QString motivo = MotivoDoErro(e);
        RegistraLog(QStringLiteral("Erro ao Criar Arquivo de Remessa - ") + periodo +
                    QStringLiteral(", em: ") + r.arquivo + QStringLiteral(" - Mensagem original: ") + motivo);
        throw ErroExportacao(motivo);
    }
    RegistraLog(QStringLiteral("Geração do Arquivo de Remessa - ") + periodo + QStringLiteral(", em: ") +
                r.arquivo);
    return r;
}

} // namespace kpdv::integration
