#include "integration/NumeracaoVenda.h"

#include "data/DataModRetaguarda.h"
#include "platform/db/Connection.h"

namespace kpdv::integration {

NumeracaoVenda AcertaNumeracaoVenda(db::Connection& local, data::TdmRetaguarda& bo, int empresa, int caixa) {
    NumeracaoVenda r;
    const QString sufixo = QStringLiteral("-%1").arg(caixa);
    // The number is read here rather than by the engine: its text functions
    // differ between the back offices the checkout speaks to.
    db::Query& q = bo.Comando(
        QStringLiteral("SELECT NUMVENPDV FROM PV_PEDIDO WHERE COD_EMP = :emp AND NUMVENPDV LIKE :sufixo"));
    q.close();
    q.setParam(QStringLiteral("emp"), empresa);
    q.setParam(QStringLiteral("sufixo"), QLatin1Char('%') + sufixo);
    q.open();
    for (q.first(); !q.eof(); q.next()) {
        const QString controle = q.asString(QStringLiteral("NUMVENPDV")).trimmed();
        if (!controle.endsWith(sufixo)) continue;
        bool ok = false;
        const int venda = controle.chopped(sufixo.size()).toInt(&ok);
        if (ok && venda > r.maiorRetaguarda) r.maiorRetaguarda = venda;
    }
    q.close();

    db::Transaction t(local);
    r.base = local.scalar(QStringLiteral("SELECT COALESCE(MAX(PARVENNUMBASE), 0) FROM PARAMETRO")).toInt();
    const int maiorLocal = local.scalar(QStringLiteral("SELECT COALESCE(MAX(VENNUM), 0) FROM VENDA")).toInt();
    // Only when the next local number would be one the back office already has.
    if (r.maiorRetaguarda > qMax(r.base, maiorLocal)) {
        local.exec(QStringLiteral("UPDATE PARAMETRO SET PARVENNUMBASE = ?"), {r.maiorRetaguarda});
        r.base = r.maiorRetaguarda;
        r.elevada = true;
    }
    t.commit();
    return r;
}

} // namespace kpdv::integration
