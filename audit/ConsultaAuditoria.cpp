/*
 * Builds and runs the searches of the access log and reads the dates typed for them. The search
 * writes a WHERE clause for the chosen field, binds the values under the names that clause uses,
 * and leaves the dataset open for the caller to read. The date helpers let a form tell an empty
 * field from a wrong one before it fills the filter.
 */
#include "audit/ConsultaAuditoria.h"

#include "platform/db/Dataset.h"

namespace kpdv::audit {

void PesquisaAuditoria(db::Dataset& consulta, const FiltroAuditoria& filtro) {
    QString sql = QStringLiteral("SELECT * FROM TAUDITORIA_USUARIOS ");
    consulta.close();
    if (filtro.filtrado) {
        QString condicao;
        // A new PesquisaPor value needs its own case: with condicao left empty the statement would
        // end up with a bare WHERE.
        switch (filtro.por) {
        // The text is typed in upper case and routine names are mixed case:
        // compare without case, as the original database's collation did.
        case PesquisaPor::Usuario:
            condicao = filtro.semelhanca ? QStringLiteral("UPPER(USUARIO) LIKE UPPER(:texto)")
                                         : QStringLiteral("UPPER(USUARIO) = UPPER(:texto)");
            break;
        case PesquisaPor::Rotina:
            condicao = filtro.semelhanca ? QStringLiteral("UPPER(ROTINA) LIKE UPPER(:texto)")
                                         : QStringLiteral("UPPER(ROTINA) = UPPER(:texto)");
            break;
        case PesquisaPor::Data:
            // DATA carries the time of the access: the range ends before the
            // day after the end date.
            condicao = QStringLiteral("DATA >= :inicio AND DATA < :fimSeguinte");
            break;
        }
        sql += QStringLiteral(" WHERE ") + condicao;
    }
    sql += QStringLiteral(" ORDER BY DATA, HORA ");
    consulta.setSql(sql);
    // The names bound must follow the clause chosen above: inicio and fimSeguinte for dates, texto
    // for user and routine, none when unfiltered.
    if (filtro.filtrado) {
        if (filtro.por == PesquisaPor::Data) {
            consulta.setParam(QStringLiteral("inicio"), filtro.inicio.toString(QStringLiteral("yyyy-MM-dd")));
            // An end date of 2024-07-15 binds 2024-07-16, so an access at 23:59 on the 15th is
            // still found.
            consulta.setParam(QStringLiteral("fimSeguinte"),
                              filtro.fim.isValid()
                                  ? filtro.fim.addDays(1).toString(QStringLiteral("yyyy-MM-dd"))
                                  : QString());
        } else {
            // VENDA becomes %VENDA%; an empty text becomes %%, which matches any value that isn't
            // null.
            consulta.setParam(QStringLiteral("texto"),
                              filtro.semelhanca ? QLatin1Char('%') + filtro.texto + QLatin1Char('%')
                                                : filtro.texto);
        }
    }
    consulta.open();
}

QDate DataDigitada(const QString& texto) {
    const QString t = texto.trimmed();
    // The yyyy format takes four-digit years only, so 15/07/24 fails here and goes on to the
    // two-digit reading below.
    QDate d = QDate::fromString(t, QStringLiteral("d/M/yyyy"));
    if (d.isValid()) return d;
    const QStringList partes = t.split(QLatin1Char('/'));
    if (partes.size() != 3 || partes[2].trimmed().size() != 2) return {};
    bool okD = false, okM = false, okA = false;
    const int dia = partes[0].trimmed().toInt(&okD);
    const int mes = partes[1].trimmed().toInt(&okM);
    const int aa = partes[2].trimmed().toInt(&okA);
    if (!okD || !okM || !okA) return {};
    // In 2024 the base is 1974: 80 gives 1980 and stays, while 24 gives 1924, lies before the base
    // and becomes 2024. The window runs from 1974 to 2073 and moves on with the current year.
    const int base = QDate::currentDate().year() - 50;
    int ano = (base / 100) * 100 + aa;
    if (ano < base) ano += 100;
    // A day that doesn't exist, such as 31/02, gives an invalid QDate, so the caller's isValid()
    // check covers it too.
    return QDate(ano, mes, dia);
}

bool DataVazia(const QString& texto) {
    for (const QChar c : texto)
        if (c != QLatin1Char('/') && c != QLatin1Char('_') && !c.isSpace()) return false;
    return true;
}

} // namespace kpdv::audit
