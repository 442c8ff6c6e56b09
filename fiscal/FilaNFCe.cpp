#include "fiscal/FilaNFCe.h"

#include "fiscal/CRN_NFCe.h"

#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

namespace kpdv::fiscal {

SituacaoFilaNFCe LeSituacaoFilaNFCe(db::Connection& conexao) {
    SituacaoFilaNFCe s;
    if (!conexao
             .scalar(QStringLiteral(
                 "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'VENDA_NFCE'"))
             .toInt())
        return s;
    db::Dataset q(conexao, QStringLiteral("SELECT COUNT(*) AS N, MIN(DH_EMI) AS DH FROM VENDA_NFCE "
                                          "WHERE TPEMIS = 9 AND SITUACAO = 'CONTINGENCIA'"));
    q.open();
    s.pendentes = q.asInt(QStringLiteral("N"));
    // DH_EMI carries its UTC offset: comparable as a moment whatever the zone.
    if (s.pendentes > 0) s.maisAntiga = QDateTime::fromString(q.asString(QStringLiteral("DH")), Qt::ISODate);
    s.rejeitadas = conexao
                       .scalar(QStringLiteral(
                           "SELECT COUNT(*) FROM VENDA_NFCE WHERE TPEMIS = 9 AND SITUACAO = 'REJEITADA'"))
                       .toInt();
    if (conexao
            .scalar(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND "
                                   "name = 'TENTATIVA_NFCE'"))
            .toInt())
        s.tentativas =
            conexao.scalar(QStringLiteral("SELECT COUNT(*) FROM TENTATIVA_NFCE WHERE SITUACAO = 'PENDENTE'"))
                .toInt();
    return s;
}

ResultadoFila TransmiteFilaNFCe(db::Connection& conexao) {
    CRN_NFCe emissor(conexao);
    return emissor.TransmiteFila();
}

} // namespace kpdv::fiscal
