/*
 * Supplies the settings a test needs to configure an issuer, as one flat list in which names and
 * values alternate; the issuer's CNPJ comes from the caller and the rest is constant.
 */
#pragma once

// The test store's issuer and technical contact as PARAMETROS_NFCE pairs
// (column, value), for the tests that set up the NFC-e path.

#include <QString>
#include <QStringList>

namespace kpdv::test {

// Names sit at even positions and values at odd ones, 13 pairs in 26 strings. A new entry must add
// both halves, or the pairs after it shift.
inline QStringList EmitenteNFCe(const QString& cnpj) {
    return {
        QStringLiteral("NFCE_EMIT_CNPJ"),       cnpj,
        QStringLiteral("NFCE_EMIT_IE"),         QStringLiteral("111111111119"),
        QStringLiteral("NFCE_EMIT_XNOME"),      QStringLiteral("MERCADO TESTE LTDA"),
        QStringLiteral("NFCE_EMIT_XLGR"),       QStringLiteral("RUA DAS FLORES"),
        QStringLiteral("NFCE_EMIT_NRO"),        QStringLiteral("100"),
        QStringLiteral("NFCE_EMIT_XBAIRRO"),    QStringLiteral("CENTRO"),
        QStringLiteral("NFCE_EMIT_CMUN"),       QStringLiteral("3550308"),
        QStringLiteral("NFCE_EMIT_XMUN"),       QStringLiteral("SAO PAULO"),
        QStringLiteral("NFCE_EMIT_CEP"),        QStringLiteral("01001000"),
        QStringLiteral("NFCE_RESPTEC_CNPJ"),    QStringLiteral("11222333000181"),
        QStringLiteral("NFCE_RESPTEC_CONTATO"), QStringLiteral("SUPORTE"),
        QStringLiteral("NFCE_RESPTEC_EMAIL"),   QStringLiteral("suporte@example.com"),
        QStringLiteral("NFCE_RESPTEC_FONE"),    QStringLiteral("1130000000"),
    };
}

} // namespace kpdv::test
