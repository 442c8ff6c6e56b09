#include "data/ResumoDia.h"

#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"

#include <QDateTime>
#include <QList>

namespace kpdv::data {

namespace {

const QString kDia = QStringLiteral("yyyy-MM-dd");

// The summary's columns as the back office's procedure takes them, in order.
const QStringList& colunasResumo() {
    static const QStringList c = {QStringLiteral("COD_EMP"),         QStringLiteral("COD_FIL"),
                                  QStringLiteral("COD_CXA"),         QStringLiteral("DATA"),
                                  QStringLiteral("CONT_REDUCAO"),    QStringLiteral("CONT_REINICIO"),
                                  QStringLiteral("CONT_INI"),        QStringLiteral("CONT_FIM"),
                                  QStringLiteral("VLR_TOTAL"),       QStringLiteral("VLR_VENDA_BRT"),
                                  QStringLiteral("VLR_TOT_CANC"),    QStringLiteral("VLR_TOT_DESC"),
                                  QStringLiteral("ALIQ_0_BC_ICMS"),  QStringLiteral("ALIQ_0_IMPOSTO"),
                                  QStringLiteral("ALIQ_7_BC_ICMS"),  QStringLiteral("ALIQ_7_IMPOSTO"),
                                  QStringLiteral("ALIQ_12_BC_ICMS"), QStringLiteral("ALIQ_12_IMPOSTO"),
                                  QStringLiteral("ALIQ_18_BC_ICMS"), QStringLiteral("ALIQ_18_IMPOSTO"),
                                  QStringLiteral("ALIQ_25_BC_ICMS"), QStringLiteral("ALIQ_25_IMPOSTO"),
                                  QStringLiteral("VR_SUBST_TRIB_F"), QStringLiteral("VR_ISENCAO_I"),
                                  QStringLiteral("VR_NAOINCID_N")};
    return c;
}

int inteiroDe(const QVariant& v, const char* nome) {
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    if (!ok)
        throw db::Error(QStringLiteral("Parâmetro %1 inválido: %2").arg(QLatin1String(nome), v.toString()));
    return n;
}

QVariantList chaveSql(const ChaveResumo& k) {
    return {k.empresa, k.filial, k.caixa, k.dia.toString(kDia)};
}

QString texto(const ChaveResumo& k) {
    return k.dia.toString(QStringLiteral("dd/MM/yyyy"));
}

} // namespace

ChaveResumo ChaveResumoDia(db::Connection& local, const QDate& dia) {
    db::Dataset p(local, QStringLiteral("SELECT PAREMP, Filial, PARCODCAIXA FROM PARAMETRO"));
    p.open();
    if (p.isEmpty()) throw db::Error(QStringLiteral("Tabela PARAMETRO sem registro."));
    ChaveResumo k;
    k.empresa = inteiroDe(p.value(QStringLiteral("PAREMP")), "PAREMP");
    k.filial = inteiroDe(p.value(QStringLiteral("Filial")), "Filial");
    k.caixa = inteiroDe(p.value(QStringLiteral("PARCODCAIXA")), "PARCODCAIXA");
    k.dia = dia;
    return k;
}

void GeraResumoDia(db::Connection& local, const ChaveResumo& k) {
    db::StoredProc proc(local, QStringLiteral("PRC_PDV_INSERE_REDZ_SAT"));
    proc.setParam(QStringLiteral("@PCOD_EMP"), k.empresa);
    proc.setParam(QStringLiteral("@PCOD_FIL"), k.filial);
    proc.setParam(QStringLiteral("@PCOD_CXA"), k.caixa);
    proc.setParam(QStringLiteral("@PDATA"), k.dia.startOfDay());
    proc.execProc();
}

void EnviaResumoDia(db::Connection& local, db::Connection& retaguarda, const ChaveResumo& k) {
    db::Dataset r(local,
                  QStringLiteral("SELECT * FROM FECHTO_RESUMO_DIA WHERE COD_EMP = :pEmp AND COD_FIL = :pFil "
                                 "AND COD_CXA = :pCxa AND substr(DATA, 1, 10) = :pDia"));
    const QVariantList chave = chaveSql(k);
    r.setParam(QStringLiteral("pEmp"), chave[0]);
    r.setParam(QStringLiteral("pFil"), chave[1]);
    r.setParam(QStringLiteral("pCxa"), chave[2]);
    r.setParam(QStringLiteral("pDia"), chave[3]);
    r.open();
    if (r.isEmpty()) throw db::Error(kSemResumo);
    db::StoredProc proc(retaguarda, QStringLiteral("PRC_ERP_INSERE_NF_TOTECF"));
    for (const QString& coluna : colunasResumo()) {
        const QString nome = QStringLiteral("@P") + coluna;
        if (coluna == QLatin1String("DATA"))
            proc.setParam(nome, k.dia.startOfDay());
        else if (coluna.startsWith(QLatin1String("COD_")) || coluna.startsWith(QLatin1String("CONT_")))
            proc.setParam(nome, r.asInt(coluna));
        else
            proc.setParam(nome, r.asDecimal(coluna).rounded(2, Rounding::HalfUp));
    }
    proc.execProc();
}

void MarcaResumoPendente(db::Connection& local, const ChaveResumo& k) {
    local.exec(QStringLiteral("INSERT OR REPLACE INTO RESUMO_DIA_PENDENTE (COD_EMP, COD_FIL, COD_CXA, DATA, "
                              "DT_REGISTRO) VALUES (?, ?, ?, ?, ?)"),
               chaveSql(k) << QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

int ResumosPendentes(db::Connection& local) {
    return local.scalar(QStringLiteral("SELECT COUNT(*) FROM RESUMO_DIA_PENDENTE")).toInt();
}

EnvioResumos EnviaResumosPendentes(db::Connection& local, db::Connection& retaguarda) {
    EnvioResumos r;
    QList<ChaveResumo> pendentes;
    {
        db::Dataset q(local, QStringLiteral("SELECT COD_EMP, COD_FIL, COD_CXA, DATA FROM RESUMO_DIA_PENDENTE "
                                            "ORDER BY DATA"));
        q.open();
        for (q.first(); !q.eof(); q.next())
            pendentes.append({q.asInt(QStringLiteral("COD_EMP")), q.asInt(QStringLiteral("COD_FIL")),
                              q.asInt(QStringLiteral("COD_CXA")),
                              QDate::fromString(q.asString(QStringLiteral("DATA")).left(10), kDia)});
    }
    for (const ChaveResumo& k : pendentes) {
        try {
            EnviaResumoDia(local, retaguarda, k);
            local.exec(QStringLiteral("DELETE FROM RESUMO_DIA_PENDENTE WHERE COD_EMP = ? AND COD_FIL = ? AND "
                                      "COD_CXA = ? AND DATA = ?"),
                       chaveSql(k));
            ++r.enviados;
            r.mensagens << QStringLiteral("Resumo do dia %1 enviado à retaguarda.").arg(texto(k));
        } catch (const db::Error& e) {
            ++r.falhas;
            r.mensagens
                << QStringLiteral("Resumo do dia %1 continua pendente: %2").arg(texto(k), e.message());
        }
    }
    return r;
}

} // namespace kpdv::data
