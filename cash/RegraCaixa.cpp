#include "cash/RegraCaixa.h"

#include "foundation/BiblioPDV.h"
#include "foundation/Biblio_LOG.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"

#include <stdexcept>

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

QString AbreDiaCaixa(db::Connection& c, const AberturaCaixa& a, Decimal* fundoGravado) {
    db::Transaction t(c);
    db::Dataset consulta(c);
    if (!a.dia.isValid()) return QStringLiteral("Data do caixa inválida !");
    if (const QString recusa = RecusaAbertura(consulta, a.dia); !recusa.isEmpty()) return recusa;

    consulta.setSql(QStringLiteral("SELECT CxaDat, CxaFunCxaFim FROM CAIXA ORDER BY CxaDat DESC LIMIT 1"));
    consulta.open();
    Decimal fundo;
    if (!consulta.isEmpty()) {
        // Days are added in date order: the gate and the closing take the last one as the current day.
        const QDate ultimo = DiaDe(consulta, QStringLiteral("CxaDat"));
        if (ultimo.isValid() && a.dia <= ultimo)
            return QStringLiteral("Data do caixa inválida !\rInforme uma data posterior a ") +
                   ultimo.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(".");
        fundo = consulta.asDecimal(QStringLiteral("CxaFunCxaFim"));
    }
    if (a.fundo) fundo = *a.fundo;
    if (fundo.isNegative() || fundo > kFundoMaximoCaixa)
        return QStringLiteral("Valor do Fundo Caixa (Inicial) inválido !");
    fundo = fundo.rounded(2, Rounding::HalfUp);

    if (!c.scalar(QStringLiteral("SELECT COUNT(*) FROM PARAMETRO")).toInt())
        throw std::runtime_error("Tabela PARAMETRO sem registro.");
    c.exec(QStringLiteral("UPDATE PARAMETRO SET PARDATCXA = ?"), {a.dia.startOfDay()});
    c.exec(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta, ABERTURA_DT, ABERTURA_USUARIO) "
                          "VALUES (?, ?, 'A', ?, ?)"),
           {a.dia.startOfDay(), fundo.toVariant(), a.abertura, a.usuario});
    if (a.relogioLocal) {
        db::Dataset depois(c, QStringLiteral("SELECT * FROM CAIXA WHERE rowid = last_insert_rowid()"));
        depois.open();
        const QString conta = QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO");
        const qlonglong logs = c.scalar(conta).toLongLong();
        db::Dataset query(c);
        db::StoredProc proc(c, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"));
        GravaLogCadastro(QStringLiteral("AbeCxa"), QStringLiteral("CAIXA"), a.usuario,
                         ImagemRegistro(depois, QStringLiteral("VA")), QString(), query, proc, a.abertura,
                         kAcaoAberturaRelogioLocal);
        if (c.scalar(conta).toLongLong() <= logs)
            throw std::runtime_error("O registro de auditoria não pôde ser gravado: o caixa não foi aberto.");
    }
    t.commit();
    if (fundoGravado) *fundoGravado = fundo;
    if (a.relogioLocal) {
        AdicionaLogGeral(false, QStringLiteral("Caixa de %1 aberto por %2 com a data e hora deste computador "
                                               "(%3): retaguarda sem conexão.")
                                    .arg(a.dia.toString(QStringLiteral("dd/MM/yyyy")), a.usuario,
                                         a.abertura.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
        try {
            GravaLogGeral();
        } catch (const std::exception&) {
            // The line stays pending in the log and is written with the next one.
        }
    }
    return {};
}

bool UsuarioGerente(db::Connection& c, const QString& usuario) {
    return c.scalar(QStringLiteral("SELECT USUTIP FROM USUARIOS WHERE USUNOM = ?"), {usuario}).toString() ==
           QLatin1String("G");
}

} // namespace kpdv::cash
