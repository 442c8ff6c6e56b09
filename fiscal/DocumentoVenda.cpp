/*
 * Tells whether a fiscal document stands in the way of cancelling a sale, and whether the sale is
 * already cancelled. DocumentoFiscalPossivel goes from issued CF-e to unfinished sends and then to
 * the stored NFC-e state; the first obstacle found supplies the message, and an empty string means
 * none. It only reads the database.
 */
#include "fiscal/DocumentoVenda.h"

#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

namespace kpdv::fiscal {

namespace {

// `sql` must have exactly one placeholder, for the sale number. Callers select the literal 1, so a
// null column cannot be mistaken for a missing row.
bool existe(db::Connection& c, const QString& sql, int vennum) {
    return c.scalar(sql, {vennum}).isValid();
}

} // namespace

QString DocumentoFiscalPossivel(db::Connection& c, int vennum) {
    const auto emitido = [vennum] {
        return QStringLiteral("A venda %1 tem documento fiscal emitido: só o cancelamento do documento a "
                              "cancela.")
            .arg(vennum);
    };
    // A null or non-numeric code converts to 0, which leaves the decision to the VENDA_CFE row.
    const QVariant codigo =
        c.scalar(QStringLiteral("SELECT TRIM(VENCFE_COD_RET_SAT) FROM VENDA WHERE VENNUM = ?"), {vennum});
    if (codigo.toString().toInt() == 6000 ||
        existe(c, QStringLiteral("SELECT 1 FROM VENDA_CFE WHERE VENCFE_NUM = ?"), vennum))
        return emitido();
    // Recorded before the device could see the sale, removed with its answer.
    if (existe(c, QStringLiteral("SELECT 1 FROM VENDA_CFE_ENVIO WHERE VENNUM = ?"), vennum))
        return QStringLiteral("A emissão do CF-e da venda %1 não foi concluída e o cupom pode ter sido "
                              "emitido: conclua a emissão antes de cancelar a venda.")
            .arg(vennum);
    // Asked before VENDA_NFCE, so a pending attempt blocks even when the state there is one that
    // would let the sale go.
    if (existe(c, QStringLiteral("SELECT 1 FROM TENTATIVA_NFCE WHERE VENNUM = ? AND SITUACAO = 'PENDENTE'"),
               vennum))
        return QStringLiteral("Uma NFC-e da venda %1 foi enviada sem resposta e pode ter sido autorizada: "
                              "transmita a fila da NFC-e antes de cancelar a venda.")
            .arg(vennum);
    db::Dataset nfce(c, QStringLiteral("SELECT SITUACAO, TPEMIS FROM VENDA_NFCE WHERE VENNUM = :v"));
    nfce.setParam(QStringLiteral("v"), vennum);
    nfce.open();
    if (nfce.isEmpty()) return {};
    // A state not named below, blank included, ends in the issued message, so a new state blocks
    // until it is handled here.
    const QString situacao = nfce.asString(QStringLiteral("SITUACAO")).trimmed();
    const bool offline = nfce.asInt(QStringLiteral("TPEMIS")) == 9;
    // Not sent yet, or refused online: the state holds no valid document.
    if (situacao == QLatin1String("PREPARADA") || situacao == QLatin1String("DENEGADA") ||
        (situacao == QLatin1String("REJEITADA") && !offline))
        return {};
    if (situacao == QLatin1String("ENVIADA"))
        return QStringLiteral("A NFC-e da venda %1 aguarda a resposta da SEFAZ e pode ter sido autorizada: "
                              "conclua a emissão antes de cancelar a venda.")
            .arg(vennum);
    // Issued offline (handed to the customer), authorised or cancelled by event.
    return emitido();
}

// A missing sale or a null flag also gives false.
bool VendaCancelada(db::Connection& c, int vennum) {
    return c.scalar(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = ?"), {vennum})
               .toString()
               .trimmed() == QLatin1String("2");
}

} // namespace kpdv::fiscal
