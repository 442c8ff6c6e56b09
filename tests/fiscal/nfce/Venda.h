/*
 * Builds a fixed three-item sale and the matching document data entirely in memory. itemNFCe makes
 * one item, vendaNFCe combines three with their payments, and dadosNFCe supplies issuer, numbering
 * and date. The receipt tests compare exact text and totals, so a changed price, name or date must
 * be carried over there.
 */
#pragma once

// A small sale as the CF-e path builds it, and the NFC-e data of a test
// issuer in São Paulo.

#include "fiscal/nfce/NFCe.h"

#include <QTimeZone>

namespace kpdv::test {

inline sat::Det itemNFCe(const QString& codigo, const QString& qtd, const QString& preco,
                         const QString& cstIcms, const QString& pIcms = QStringLiteral("0")) {
    sat::Det d;
    d.prod.cProd = codigo;
    d.prod.cEAN = QStringLiteral("7891234567895");
    // The stray spaces and the ampersand exercise clean-up and escaping: the receipt tests expect
    // "PRODUTO 1 & CIA".
    d.prod.xProd = QStringLiteral("  PRODUTO   ") + codigo + QStringLiteral(" & CIA ");
    d.prod.NCM = QStringLiteral("22021000");
    d.prod.CFOP = QStringLiteral("5102");
    d.prod.uCom = QStringLiteral("UN");
    d.prod.qCom = Decimal::parse(qtd).rounded(4, Rounding::Arredonda);
    d.prod.vUnCom = Decimal::parse(preco);
    d.imposto.ICMS = sat::Icms{};
    // The code is tried as a CSOSN first and as a CST otherwise; it must be known to one of the
    // tables, because the second result is dereferenced without a test.
    if (const auto csosn = sat::csosnDeCodigo(cstIcms))
        d.imposto.ICMS->CSOSN = *csosn;
    else
        d.imposto.ICMS->CST = *sat::cstIcmsDeCodigo(cstIcms);
    d.imposto.ICMS->pICMS = Decimal::parse(pIcms);
    d.imposto.PIS.CST = sat::CstPis::pis49;
    d.imposto.COFINS.CST = sat::CstCofins::cof49;
    return d;
}

inline sat::CFe vendaNFCe() {
    sat::CFe v;
    // The items come to 7.00, 9.81 (0.755 x 12.99 = 9.80745) and 10.00, in total 26.81.
    v.det = {
        itemNFCe(QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3.50"), QStringLiteral("00"),
                 QStringLiteral("18")),
        itemNFCe(QStringLiteral("2"), QStringLiteral("0.755"), QStringLiteral("12.99"), QStringLiteral("60")),
        itemNFCe(QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("10.00"), QStringLiteral("40"))};
    // The base of 7.00 repeats the first item's value, 2 x 3.50, and must follow it; rates are
    // fractions, so 0.0165 is 1.65%.
    v.det[0].imposto.PIS =
        sat::Pis{sat::CstPis::pis01, Decimal::parse("7.00"), Decimal::parse("0.0165"), {}, {}, {}};
    v.det[0].imposto.COFINS =
        sat::Cofins{sat::CstCofins::cof01, Decimal::parse("7.00"), Decimal::parse("0.0760"), {}, {}, {}};
    v.det[0].imposto.vItem12741 = Decimal::parse("2.10");
    // The payments add up to 30.00, which leaves 3.19 of change on 26.81.
    v.pgto.MPs = {sat::MP{sat::CodigoMP::mpDinheiro, Decimal::parse("20.00"), {}},
                  sat::MP{sat::CodigoMP::mpCartaodeDebito, Decimal::parse("10.00"), {}}};
    return v;
}

inline nfce::DadosNFCe dadosNFCe(int numero = 123) {
    nfce::DadosNFCe d;
    d.emitente.CNPJ = QStringLiteral("03123456000190");
    d.emitente.xNome = QStringLiteral("MERCADO TESTE LTDA");
    // Punctuated here, while the printed receipt is expected to show 111111111119.
    d.emitente.IE = QStringLiteral("111.111.111.119");
    d.emitente.ender = {QStringLiteral("RUA DAS FLORES"),
                        QStringLiteral("100"),
                        {},
                        QStringLiteral("CENTRO"),
                        QStringLiteral("3550308"),
                        QStringLiteral("SAO PAULO"),
                        QStringLiteral("SP"),
                        QStringLiteral("01001-000"),
                        {}};
    d.respTec = {QStringLiteral("03123456000190"), QStringLiteral("SUPORTE"),
                 QStringLiteral("suporte@example.com"), QStringLiteral("1130000000")};
    d.serie = 1;
    d.numero = numero;
    // Date and cNF are constants, so the access key is the same on each run and varies with
    // numero.
    d.dhEmi = QDateTime(QDate(2026, 12, 15), QTime(10, 30, 0), QTimeZone(-3 * 3600));
    d.cNF = QStringLiteral("12345678");
    d.verProc = QStringLiteral("KestroPDV 1.0");
    return d;
}

} // namespace kpdv::test
