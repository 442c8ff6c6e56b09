#pragma once

#include "platform/db/Connection.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace kpdv::test {

// Sales written straight into the local database, as the sale screen and the
// CF-e emission leave them. Columns not given stay NULL.
inline void Insere(db::Connection& c, const QString& tabela, const QVariantHash& valores) {
    QStringList colunas, marcas;
    QVariantList dados;
    for (auto it = valores.cbegin(); it != valores.cend(); ++it) {
        colunas << it.key();
        marcas << QStringLiteral("?");
        dados << it.value();
    }
    c.exec(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)").arg(tabela, colunas.join(u','), marcas.join(u',')),
        dados);
}

// The day's two sales and a sale of the next day. Sale 1: cash 12.50, no
// customer, a weighed item of 1.5; sale 2: cancelled, card, a customer, an
// operator name longer than its field and an item whose product is gone.
inline void VendasDoDia(db::Connection& c) {
    Insere(c, QStringLiteral("PRODUTOS"),
           {{"PROCODINT", 1001},
            {"PROCOD", "A1"},
            {"PROUND", "UN"},
            {"PROVRCUSTO", "3.33"},
            {"PROVRCMS", "1.5"}});
    Insere(c, QStringLiteral("PRODUTOS"), {{"PROCODINT", 1002}, {"PROCOD", "A2"}, {"PROUND", "KG"}});
    Insere(c, QStringLiteral("VENDA"),
           {{"VENNUM", 1},
            {"VENATUFLG", "1"},
            {"VENDAT", "2026-12-14T10:30:00.000"},
            {"VENGERCR", "N"},
            {"VDRCOD", 7},
            {"VENDSC", "0"},
            {"VENCMS", "0.5"},
            {"VENTRC", "2.5"},
            {"VENDSCINC", "0"},
            {"VENUSU", "OPERADOR"},
            {"VENDIN", "12.5"},
            {"VENCHE", "0"},
            {"VENCAR", "0"},
            {"VENTIC", "0"},
            {"VENCNV", "0"}});
    Insere(c, QStringLiteral("MOVIMENTO"),
           {{"MOVNUM", 1},
            {"MOVITE", 1},
            {"MOVDAT", "2026-12-14T10:30:00.000"},
            {"MOVPRO", 1001},
            {"MOVQTD", "1.5"},
            {"MOVVEN", "5"},
            {"MOVUSU", "CAIXA1"},
            {"MOVATUFLG", "1"},
            {"MOVCUSTO", "3.1"},
            {"MOVDESC", "0"},
            {"MOVCMS", "0.05"},
            {"MOVALIQ", "18"},
            {"MOVREDICM", "0"}});
    Insere(c, QStringLiteral("MOVIMENTO"),
           {{"MOVNUM", 1},
            {"MOVITE", 2},
            {"MOVDAT", "2026-12-14T10:30:00.000"},
            {"MOVPRO", 1002},
            {"MOVQTD", "1"},
            {"MOVVEN", "5"},
            {"MOVUSU", "CAIXA1"},
            {"MOVATUFLG", "1"}});
    Insere(c, QStringLiteral("VENDA"),
           {{"VENNUM", 2},
            {"VENATUFLG", "2"},
            {"VENDAT", "2026-12-14T18:05:09.000"},
            {"VENGERCR", "S"},
            {"CLICOD", 55},
            {"VENDSC", "1.234"},
            {"VENDATVCT", "2027-01-13T00:00:00.000"},
            {"VENCPG", 4},
            {"VENDSCINC", "0.125"},
            {"VENUSU", QStringLiteral("JOÃO DA SILVA SAURO MACHADO PEREIRA JUNIOR NETO")},
            {"VENCAR", "20"}});
    Insere(c, QStringLiteral("MOVIMENTO"),
           {{"MOVNUM", 2},
            {"MOVITE", 1},
            {"MOVDAT", "2026-12-14T18:05:09.000"},
            {"MOVPRO", 9999},
            {"MOVQTD", "2"},
            {"MOVVEN", "10"},
            {"MOVUSU", "CAIXA2"},
            {"MOVATUFLG", "2"}});
    Insere(c, QStringLiteral("MOVIMENTO"),
           {{"MOVNUM", 2},
            {"MOVITE", 2},
            {"MOVDAT", "2026-12-14T18:05:09.000"},
            {"MOVPRO", 1001},
            {"MOVQTD", "0.0005"},
            {"MOVVEN", "10"},
            {"MOVUSU", "CAIXA2"},
            {"MOVATUFLG", "1"}});
    Insere(c, QStringLiteral("VENDA"),
           {{"VENNUM", 3}, {"VENATUFLG", "1"}, {"VENDAT", "2026-12-15T08:00:00.000"}});
    Insere(c, QStringLiteral("MOVIMENTO"),
           {{"MOVNUM", 3},
            {"MOVITE", 1},
            {"MOVDAT", "2026-12-15T08:00:00.000"},
            {"MOVPRO", 1001},
            {"MOVQTD", "1"}});
}

// The CF-e data of sales 1 and 2, their payments (sale 1: cash and two card
// payments) and a sale without coupon, which the remittance leaves out.
inline void CFeDasVendas(db::Connection& c) {
    for (int venda : {1, 2})
        Insere(c, QStringLiteral("VENDA_CFE"),
               {{"VENCFE_NUM", venda},
                {"VENCFE_IDE_NSERIESAT", "900004019"},
                {"VENCFE_IDE_NCFE", QStringLiteral("00012%1").arg(venda)},
                {"VENCFE_DEST_CNPJCPF", venda == 2 ? QVariant("12345678909") : QVariant()},
                {"VENCFE_INFCFE_ID", QStringLiteral("3526121234567800019959900004019000012") +
                                         QString::number(venda) + QStringLiteral("123456")}});
    Insere(c, QStringLiteral("PAGTO_VENDA"),
           {{"VENNUM", 1}, {"SEQ", 1}, {"COD_MODPAGTO", 1}, {"VALOR", "12.5"}});
    Insere(c, QStringLiteral("PAGTO_VENDA"),
           {{"VENNUM", 1}, {"SEQ", 2}, {"COD_MODPAGTO", 5}, {"VALOR", "10"}});
    Insere(c, QStringLiteral("PAGTO_VENDA"),
           {{"VENNUM", 1}, {"SEQ", 3}, {"COD_MODPAGTO", 5}, {"VALOR", "5"}});
    Insere(c, QStringLiteral("PAGTO_VENDA"),
           {{"VENNUM", 2}, {"SEQ", 1}, {"COD_MODPAGTO", 5}, {"VALOR", "20"}});
    c.exec(
        QStringLiteral("UPDATE MOVIMENTO SET MOVCST_ICMS = '00', MOVCST_PIS = '01', MOVALIQ_PIS = '0.0165', "
                       "MOVCST_COFINS = '01', MOVALIQ_COFINS = '0.076', MOVFATOR_QTD_TRIB = '1', "
                       "MOVORIGEM_MERC = '0', MOVCFOP = '5102'"));
    for (const auto& [venda, item, nitem] : {std::tuple{1, 1, 1}, {1, 2, 2}, {2, 1, 1}, {2, 2, 2}})
        Insere(c, QStringLiteral("MOVIMENTO_CFE"),
               {{"MOVCFE_NUM", venda},
                {"MOVCFE_ITE", item},
                {"MOVCFE_DET_NITEM", nitem},
                {"MOVCFE_DET_VPROD", "7.5"},
                {"MOVCFE_DET_ICMS_VICMS", "0.9"},
                {"MOVCFE_DET_PIS_VPIS", "0.12"},
                {"MOVCFE_DET_COFINS_VCOFINS", "0.57"}});
}

} // namespace kpdv::test
