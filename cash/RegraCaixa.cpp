#include "cash/RegraCaixa.h"

#include "platform/db/Dataset.h"

namespace kpdv::cash {

namespace {

const QString kFormatoDia = QStringLiteral("yyyy-MM-dd");

bool usaTop(const db::Dataset& consulta) {
    return consulta.connection().provider() == db::Provider::Odbc;
}

} // namespace

ResultadoCaixa AvaliaCaixa(const DiaCaixa& ultimo, const QDateTime& agora) {
    ResultadoCaixa r;
    if (!ultimo.existe || !ultimo.data.isValid()) return r;
    const QDate hoje = agora.date();
    if (ultimo.data == hoje) {
        if (ultimo.status == QLatin1String("F")) {
            r.liberado = false;
            r.mensagem = QStringLiteral("Data-Caixa atual(") + ultimo.data.toString(kFormatoDia) +
                         QStringLiteral(") já finalizado. Venda bloqueada!");
        }
        return r;
    }
    if (ultimo.data > hoje) return r; // a day ahead of the server passes
    if (ultimo.status == QLatin1String("F")) {
        r.liberado = false;
        r.mensagem = kCaixaRealizeAbertura;
    } else if (ultimo.status == QLatin1String("A")) {
        // Compared to the minute, as the server's "yyyy-mm-dd hh:mi" text is:
        // 02:00:59 still passes.
        const QTime t = agora.time();
        if (t.hour() * 60 + t.minute() > 2 * 60) {
            r.liberado = false;
            r.mensagem = kCaixaTolerancia + u'\r' + kCaixaRealizeFechamento;
        }
    }
    return r;
}

QDate DiaDe(const db::Dataset& ds, const QString& campo) {
    const QDateTime dt = ds.asDateTime(campo);
    if (dt.isValid()) return dt.date();
    return QDate::fromString(ds.asString(campo).left(10), kFormatoDia);
}

DiaCaixa LeUltimoDia(db::Dataset& consulta) {
    consulta.close();
    consulta.clearSql();
    if (usaTop(consulta)) {
        consulta.addSql(QStringLiteral("SELECT TOP 1 CXADAT,CXAFUNCXAINI,CXASTA,"));
        consulta.addSql(QStringLiteral("CXAFUNCXAFIM FROM CAIXA ORDER BY CXADAT DESC"));
    } else {
        consulta.addSql(QStringLiteral("SELECT CXADAT,CXAFUNCXAINI,CXASTA,"));
        consulta.addSql(QStringLiteral("CXAFUNCXAFIM FROM CAIXA ORDER BY CXADAT DESC LIMIT 1"));
    }
    consulta.open();
    DiaCaixa dia;
    if (consulta.isEmpty()) return dia;
    dia.existe = true;
    dia.data = DiaDe(consulta, QStringLiteral("CXADAT"));
    dia.status = consulta.asString(QStringLiteral("CXASTA"));
    return dia;
}

StatusDia StatusDoDia(db::Dataset& consulta, const QDate& dia) {
    consulta.close();
    consulta.clearSql();
    consulta.addSql(QStringLiteral("SELECT CxaSta "));
    consulta.addSql(QStringLiteral("FROM Caixa "));
    // A range on the day finds the row whether its date was stored with a
    // time part or without one.
    consulta.addSql(QStringLiteral("WHERE CxaDat >= :pDia AND CxaDat < :pDiaSeguinte"));
    consulta.setParam(QStringLiteral("pDia"), dia);
    consulta.setParam(QStringLiteral("pDiaSeguinte"), dia.addDays(1));
    consulta.open();
    if (consulta.isEmpty()) return StatusDia::SemRegistro;
    const QString s = consulta.asString(QStringLiteral("CxaSta"));
    if (s == QLatin1String("A")) return StatusDia::Aberto;
    if (s == QLatin1String("F")) return StatusDia::Fechado;
    return StatusDia::Outro;
}

bool ExisteDiaAberto(db::Dataset& consulta) {
    consulta.close();
    consulta.clearSql();
    consulta.addSql(QStringLiteral("SELECT * "));
    consulta.addSql(QStringLiteral("FROM Caixa "));
    consulta.addSql(QStringLiteral("WHERE CxaSta = 'A' "));
    consulta.open();
    return !consulta.isEmpty();
}

QString RecusaAbertura(db::Dataset& consulta, const QDate& dia) {
    switch (StatusDoDia(consulta, dia)) {
    case StatusDia::Aberto:
        return kDiaJaAberto;
    case StatusDia::Fechado:
        return kDiaJaFechado;
    case StatusDia::SemRegistro:
    case StatusDia::Outro:
        break;
    }
    if (ExisteDiaAberto(consulta)) return kExisteDiaAberto;
    return {};
}

} // namespace kpdv::cash
