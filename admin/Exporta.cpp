/*
 * Writes the sales of one day or of a period to an export file. The first word picks the kind of
 * export, the remaining words are read as option and value pairs, and the dates are checked before
 * the database is opened. Both kinds end in the same result line. Wrong arguments leave as
 * exceptions, while an error raised by the export itself is printed on the error stream and gives
 * 1.
 */
#include "admin/Exporta.h"

#include "integration/GerArqRem.h"
#include "integration/GerMovTxt.h"
#include "platform/db/Connection.h"
#include "platform/os/Os.h"

#include <QHash>
#include <stdexcept>

namespace kpdv::admin {

namespace {

const char* const kUsoExporta = "Uso: export movement --date AAAA-MM-DD [--out ARQUIVO] | "
                                "export remittance --from AAAA-MM-DD --to AAAA-MM-DD [--out ARQUIVO]";

[[noreturn]] void falha(const QString& mensagem) {
    throw std::runtime_error(mensagem.toStdString());
}

// Options with one value each, only the ones allowed.
QHash<QString, QString> opcoes(const QStringList& args, const QStringList& permitidas) {
    // Each turn uses up two words, so "--date 2024-03-05 --out f.txt" gives two entries. A
    // repeated option keeps its last value, and a value that starts with two dashes counts as
    // missing.
    QHash<QString, QString> r;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (!permitidas.contains(a)) falha(QStringLiteral("Argumento inesperado: ") + a);
        if (i + 1 >= args.size() || args[i + 1].startsWith(QLatin1String("--")))
            falha(QStringLiteral("Falta o valor de ") + a);
        r.insert(a, args[++i]);
    }
    return r;
}

// AAAA-MM-DD as the windows' dd/MM/yyyy text; anything else is left as typed
// so the period check names it.
QString textoData(const QString& iso) {
    // The ISO parser also takes a date followed by more text, so the length of 10 is checked too.
    // 2024-03-05 becomes 05/03/2024.
    const QDate d = QDate::fromString(iso, Qt::ISODate);
    return d.isValid() && iso.size() == 10 ? d.toString(QStringLiteral("dd/MM/yyyy")) : iso;
}

void informa(const integration::ResultadoExportacao& r, QTextStream& saida) {
    if (r.semVendas)
        saida << "Não há vendas executadas nesta data" << Qt::endl;
    else
        saida << "Arquivo gerado: " << r.arquivo << " (" << r.vendas << " venda(s), " << r.itens
              << " item(ns))" << Qt::endl;
}

} // namespace

int Exporta(const QStringList& resto, QTextStream& saida, QTextStream& err) {
    if (resto.isEmpty()) falha(QString::fromUtf8(kUsoExporta));
    const QString tipo = resto.first();
    const QStringList args = resto.mid(1);
    db::Connection local(os::programPath(QStringLiteral("KestroPdv.udl")));
    try {
        if (tipo == QLatin1String("movement")) {
            const auto o = opcoes(args, {QStringLiteral("--date"), QStringLiteral("--out")});
            const QString dia = o.value(QStringLiteral("--date"));
            if (dia.isEmpty()) falha(QStringLiteral("Informe a data de referência (--date AAAA-MM-DD)"));
            const QDate d = QDate::fromString(dia, Qt::ISODate);
            if (!d.isValid() || dia.size() != 10)
                falha(QStringLiteral("A data ") + dia + QStringLiteral(" é inválida."));
            // Opened only now, so a bad date never touches the database.
            local.open();
            // Without --out the file name passed on is empty.
            informa(integration::GeraMovimentoTxt(local, d, o.value(QStringLiteral("--out"))), saida);
            return 0;
        }
        if (tipo == QLatin1String("remittance")) {
            const auto o =
                opcoes(args, {QStringLiteral("--from"), QStringLiteral("--to"), QStringLiteral("--out")});
            // A missing --from or --to arrives here as an empty text and is left to the period
            // check.
            const integration::ValidacaoPeriodo v = integration::ValidaPeriodo(
                textoData(o.value(QStringLiteral("--from"))), textoData(o.value(QStringLiteral("--to"))));
            if (!v.ok) falha(v.mensagem);
            local.open();
            informa(integration::GeraArquivoRemessa(local, v.inicio, v.fim, o.value(QStringLiteral("--out"))),
                    saida);
            return 0;
        }
    } catch (const integration::ErroExportacao& e) {
        err << e.mensagem << Qt::endl;
        return 1;
    }
    // Reached only by an unknown kind, since both branches above return. No return value is needed
    // because falha always throws.
    falha(QStringLiteral("Exportação desconhecida: ") + tipo + QLatin1Char('\n') +
          QString::fromUtf8(kUsoExporta));
}

} // namespace kpdv::admin
