#pragma once

// An authorised sale and its cancellation, built in code so that each test
// changes only what it checks.

#include "platform/sat/cfe/CFe.h"
#include "platform/sat/cfe/CFeCanc.h"

namespace kpdv::sat::test {

inline Decimal dec(const char* t) {
    return Decimal::parse(QString::fromLatin1(t));
}

inline const QString kChave = QStringLiteral("35240711111111111111599000040190001236543216");
inline const QString kChaveCanc = QStringLiteral("35240711111111111111599000040190001241112228");
inline const QString kAssinatura = QStringLiteral("QUJDREVGR0g=");

inline CFe cfeAutorizado() {
    CFe c;
    c.infCFe.Id = QStringLiteral("CFe") + kChave;
    c.ide.nCFe = 123;
    c.ide.nserieSAT = QStringLiteral("900004019");
    c.ide.dEmi = QDate(2024, 7, 15);
    c.ide.hEmi = QTime(14, 32, 5);
    c.ide.tpAmb = TipoAmbiente::taProducao;
    c.ide.assinaturaQRCODE = kAssinatura;
    c.emit_.CNPJ = QStringLiteral("11111111000191");
    c.emit_.IE = QStringLiteral("111111111111");
    c.emit_.xNome = QStringLiteral("MERCADO EXEMPLO LTDA");
    c.emit_.xFant = QStringLiteral("MERCADO EXEMPLO");
    c.emit_.enderEmit =
        EnderEmit{QStringLiteral("RUA DAS FLORES"), QStringLiteral("100"),       QString(),
                  QStringLiteral("CENTRO"),         QStringLiteral("SAO PAULO"), QStringLiteral("01001000")};
    c.dest.cnpjCpf = QStringLiteral("12345678909");

    Det a;
    a.nItem = 1;
    a.prod.cProd = QStringLiteral("123");
    a.prod.xProd = QStringLiteral("ARROZ TIPO 1 5KG");
    a.prod.uCom = QStringLiteral("UN");
    a.prod.qCom = dec("2.0000");
    a.prod.vUnCom = dec("21.90");
    a.prod.vProd = dec("43.80");
    a.imposto.vItem12741 = dec("6.57");
    Det b;
    b.nItem = 2;
    b.prod.cProd = QStringLiteral("77");
    b.prod.xProd = QStringLiteral("BANANA NANICA KG");
    b.prod.uCom = QStringLiteral("KG");
    b.prod.qCom = dec("1.2350");
    b.prod.vUnCom = dec("4.99");
    b.prod.vProd = dec("6.16");
    b.prod.vDesc = dec("0.16");
    c.det = {a, b};

    ICMSTot t;
    t.vProd = dec("49.96");
    t.vDesc = dec("0.16");
    c.total.icmsTot = t;
    c.total.vCFe = dec("49.80");
    c.total.vCFeLei12741 = dec("6.57");
    c.pgto.MPs = {MP{CodigoMP::mpCartaodeCredito, dec("50.00"), QStringLiteral("999")}};
    c.pgto.vTroco = dec("0.20");
    return c;
}

inline CFeCanc cancelamento() {
    CFeCanc k = CFeCanc::deCFe(cfeAutorizado());
    k.Id = QStringLiteral("CFe") + kChaveCanc;
    k.ide.nCFe = 124;
    k.ide.nserieSAT = QStringLiteral("900004019");
    k.ide.dEmi = QDate(2024, 7, 15);
    k.ide.hEmi = QTime(14, 40, 10);
    k.ide.assinaturaQRCODE = QStringLiteral("Q0FOQw==");
    k.vCFe = dec("49.80");
    return k;
}

} // namespace kpdv::sat::test
