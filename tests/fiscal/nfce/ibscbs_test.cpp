/*
 * Builds whole NFC-e documents from a fixed three-item sale and checks the IBS/CBS groups in them.
 * venda() gives the sale and dados() the issuer data, whose class list runs parallel to the items;
 * the NFCe constructor checks both and xml() gives the text. The tests then cut that text down
 * with item() and bloco() until campo() can read a single value. They cover a normal-regime issuer
 * with item values and totals, issuers whose CRT leaves the groups out, and class codes that make
 * the constructor throw.
 */
#include "tests/fiscal/nfce/Venda.h"

#include "fiscal/nfce/Esquema.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace kpdv;
using namespace kpdv::nfce;

namespace {

// Returns the first match in the text, so a tag that occurs both in the items and in the totals,
// such as vIBSUF, has to be isolated with bloco() first. The tag name must match whole: vIBS does
// not pick up vIBSUF. A missing tag gives an empty string, which then fails against the expected
// value.
QString campo(const QString& xml, const QString& nome) {
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(nome));
    return re.match(xml).captured(1);
}

// The result starts at the opening mark and stops just before the closing one, which is searched
// for from the opening onwards. Either mark missing gives an empty string rather than the rest of
// the document.
QString bloco(const QString& xml, const QString& abre, const QString& fecha) {
    const qsizetype i = xml.indexOf(abre);
    if (i < 0) return {};
    const qsizetype f = xml.indexOf(fecha, i);
    return f < 0 ? QString() : xml.mid(i, f - i);
}

// Items are numbered from 1 in the XML, while v.det and classesIBSCBS are indexed from 0.
QString item(const QString& xml, int n) {
    return bloco(xml, QStringLiteral("<det nItem=\"%1\">").arg(n), QStringLiteral("</det>"));
}

// Three items: a taxed one bearing ICMS, PIS and COFINS (deducted from the
// IBS/CBS base), a taxed one bearing none, and an immune one.
sat::CFe venda() {
    sat::CFe v;
    // The item values are 3 x 45.90 = 137.70, 0.755 x 12.99 = 9.80745, rounded to 9.81, and 10.00.
    v.det = {test::itemNFCe(QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("45.90"),
                            QStringLiteral("00"), QStringLiteral("18")),
             test::itemNFCe(QStringLiteral("2"), QStringLiteral("0.755"), QStringLiteral("12.99"),
                            QStringLiteral("60")),
             test::itemNFCe(QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("10.00"),
                            QStringLiteral("40"))};
    // PIS and COFINS rates are fractions here, while the ICMS rate above is a percentage. 137.70 x
    // 0.0165 = 2.27205 gives 2.27, 137.70 x 0.0760 = 10.4652 gives 10.47, and 18% ICMS is 24.786,
    // so 24.79.
    v.det[0].imposto.PIS =
        sat::Pis{sat::CstPis::pis01, Decimal::parse("137.70"), Decimal::parse("0.0165"), {}, {}, {}};
    v.det[0].imposto.COFINS =
        sat::Cofins{sat::CstCofins::cof01, Decimal::parse("137.70"), Decimal::parse("0.0760"), {}, {}, {}};
    // The payment has to cover the 157.51 of the items; the 2.49 left over is change.
    v.pgto.MPs = {sat::MP{sat::CodigoMP::mpDinheiro, Decimal::parse("160.00"), {}}};
    return v;
}

DadosNFCe dados(int crt = 3) {
    DadosNFCe d = test::dadosNFCe();
    d.emitente.CRT = crt;
    // One CST and class pair for each item of venda(), in the same order. The class begins with
    // the digits of its CST, a rule the invalid-class test breaks on purpose.
    d.classesIBSCBS = {{QStringLiteral("000"), QStringLiteral("000001")},
                       {QStringLiteral("000"), QStringLiteral("000001")},
                       {QStringLiteral("410"), QStringLiteral("410999")}};
    return d;
}

} // namespace

TEST(IbsCbsNFCe, RegimeNormalLevaGruposComValoresDosItens) {
    struct Item {
        const char *vBC, *vIBSUF, *vIBSMun, *vIBS, *vCBS;
    };
    // Rates are given as typed and expected as printed, with four decimals. The totals are sums of
    // the rounded item values, not a rounding of the exact sum: with 9.95 the items give 9.97 +
    // 0.98 = 10.95, while 9.966915 + 0.976095 = 10.94301 would print 10.94.
    struct Caso {
        const char *pIBSUF, *pIBSMun, *pCBS;
        const char *textoUF, *textoMun, *textoCBS;
        Item a, b;
        const char *totUF, *totMun, *totIBS, *totCBS;
    };
    // Item 1: 137.70 less ICMS 24.79, PIS 2.27 and COFINS 10.47 = 100.17.
    // Item 2: 0.755 x 12.99 = 9.81, no other tax. Item 3 is immune.
    const Caso casos[] = {
        {"0.10",
         "0",
         "0.90",
         "0.1000",
         "0.0000",
         "0.9000",
         {"100.17", "0.10", "0.00", "0.10", "0.90"}, // 0.10017, 0, 0.90153
         {"9.81", "0.01", "0.00", "0.01", "0.09"},   // 0.00981, 0, 0.08829
         "0.11",
         "0.00",
         "0.11",
         "0.99"},
        {"9.95",
         "7.75",
         "8.8",
         "9.9500",
         "7.7500",
         "8.8000",
         {"100.17", "9.97", "7.76", "17.73", "8.81"}, // 9.966915, 7.763175, 8.81496
         {"9.81", "0.98", "0.76", "1.74", "0.86"},    // 0.976095, 0.760275, 0.86328
         "10.95",
         "8.52",
         "19.47",
         "9.67"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.pCBS);
        DadosNFCe d = dados();
        // The order is state IBS, municipal IBS, CBS; the two IBS shares add up to vIBS, as in
        // 9.97 + 7.76 = 17.73.
        d.aliquotasIBSCBS = {Decimal::parse(c.pIBSUF), Decimal::parse(c.pIBSMun), Decimal::parse(c.pCBS)};
        const NFCe nota(venda(), d);
        const QByteArray bytes = nota.xml();
        EXPECT_EQ(ErrosEsquema(bytes, EsquemaNFe), QStringList());
        const QString xml = QString::fromUtf8(bytes);

        int n = 1;
        for (const Item& esperado : {c.a, c.b}) {
            const QString det = item(xml, n++);
            // Matching one unbroken string also fixes the order of the elements and shows that
            // nothing stands between them.
            EXPECT_TRUE(det.contains(
                QStringLiteral("<IBSCBS><CST>000</CST><cClassTrib>000001</cClassTrib><gIBSCBS>")))
                << det.toStdString();
            // The cut runs to the end of the outer IBSCBS element, so the nested state, municipal
            // and CBS groups are all inside it.
            const QString g = bloco(det, QStringLiteral("<gIBSCBS>"), QStringLiteral("</IBSCBS>"));
            EXPECT_EQ(campo(g, QStringLiteral("vBC")), QLatin1String(esperado.vBC));
            EXPECT_EQ(campo(g, QStringLiteral("pIBSUF")), QLatin1String(c.textoUF));
            EXPECT_EQ(campo(g, QStringLiteral("vIBSUF")), QLatin1String(esperado.vIBSUF));
            EXPECT_EQ(campo(g, QStringLiteral("pIBSMun")), QLatin1String(c.textoMun));
            EXPECT_EQ(campo(g, QStringLiteral("vIBSMun")), QLatin1String(esperado.vIBSMun));
            EXPECT_EQ(campo(g, QStringLiteral("vIBS")), QLatin1String(esperado.vIBS));
            EXPECT_EQ(campo(g, QStringLiteral("pCBS")), QLatin1String(c.textoCBS));
            EXPECT_EQ(campo(g, QStringLiteral("vCBS")), QLatin1String(esperado.vCBS));
        }
        // The immune item carries its code and class only.
        EXPECT_TRUE(item(xml, 3).contains(
            QStringLiteral("<IBSCBS><CST>410</CST><cClassTrib>410999</cClassTrib></IBSCBS>")));

        const QString tot = bloco(xml, QStringLiteral("<IBSCBSTot>"), QStringLiteral("</IBSCBSTot>"));
        // 100.17 + 9.81 = 109.98: the 10.00 of the immune item stays out of the base.
        EXPECT_EQ(campo(tot, QStringLiteral("vBCIBSCBS")), QStringLiteral("109.98"));
        EXPECT_EQ(campo(bloco(tot, QStringLiteral("<gIBSUF>"), QStringLiteral("</gIBSUF>")),
                        QStringLiteral("vIBSUF")),
                  QLatin1String(c.totUF));
        EXPECT_EQ(campo(bloco(tot, QStringLiteral("<gIBSMun>"), QStringLiteral("</gIBSMun>")),
                        QStringLiteral("vIBSMun")),
                  QLatin1String(c.totMun));
        EXPECT_EQ(campo(tot, QStringLiteral("vIBS")), QLatin1String(c.totIBS));
        EXPECT_EQ(
            campo(bloco(tot, QStringLiteral("<gCBS>"), QStringLiteral("</gCBS>")), QStringLiteral("vCBS")),
            QLatin1String(c.totCBS));
        // The new taxes are informed, not charged: the total stays the items' value.
        EXPECT_EQ(campo(xml, QStringLiteral("vNF")), QStringLiteral("157.51"));
    }
}

TEST(IbsCbsNFCe, SimplesNacionalNaoLevaGrupos) {
    for (const int crt : {1, 2, 4}) {
        SCOPED_TRACE(crt);
        sat::CFe v;
        v.det = {test::itemNFCe(QStringLiteral("9"), QStringLiteral("3"), QStringLiteral("1.99"),
                                QStringLiteral("102"))};
        // 3 x 1.99 = 5.97, paid exactly. The sale has one item, and dados() would bring three
        // classes, but the list is replaced below.
        v.pgto.MPs = {sat::MP{sat::CodigoMP::mpDinheiro, Decimal::parse("5.97"), {}}};
        DadosNFCe d = dados(crt);
        // A class the normal regime would refuse is not even looked at.
        d.classesIBSCBS = {{QStringLiteral("999"), QStringLiteral("x")}};
        const NFCe nota(v, d);
        const QByteArray xml = nota.xml();
        EXPECT_EQ(ErrosEsquema(xml, EsquemaNFe), QStringList());
        // The bare name also covers IBSCBSTot, so neither the item groups nor the totals group may
        // appear.
        EXPECT_FALSE(xml.contains("IBSCBS"));
        EXPECT_TRUE(nota.totais().vCBS.isZero());
    }
}

TEST(IbsCbsNFCe, ClasseInvalidaNomeiaItemECampo) {
    struct Caso {
        const char *cst, *classe, *trecho;
    };
    // The rows go from the CST to the class: an unknown, short or empty CST, a CST that is
    // recognised but not issued, a class of the wrong length or with a letter, and last a
    // well-formed class that belongs to another CST.
    const Caso casos[] = {
        {"999", "999001", "CST do IBS/CBS \"999\" desconhecido"},
        {"00", "000001", "CST do IBS/CBS \"00\" desconhecido"},
        {"", "000001", "CST do IBS/CBS \"\" desconhecido"},
        {"200", "200003", "CST do IBS/CBS 200 não é emitido"},
        {"000", "00001", "cClassTrib \"00001\" inválido"},
        {"000", "00000A", "cClassTrib \"00000A\" inválido"},
        {"410", "000001", "cClassTrib 000001 não pertence ao CST do IBS/CBS 410"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.trecho);
        DadosNFCe d = dados();
        // Index 1 is the second item, so the message must begin with item 2 while the classes of
        // its neighbours stay valid.
        d.classesIBSCBS[1] = {QString::fromLatin1(c.cst), QString::fromLatin1(c.classe)};
        try {
            // The constructor itself must throw; xml() is never reached. ADD_FAILURE records an
            // accepted class and lets the remaining rows run.
            NFCe nota(venda(), d);
            ADD_FAILURE() << "aceito";
        } catch (const ErroDocumento& e) {
            EXPECT_TRUE(e.mensagem().startsWith(QStringLiteral("Item 2 (2): "))) << e.what();
            EXPECT_TRUE(e.mensagem().contains(QString::fromUtf8(c.trecho))) << e.what();
        }
    }
}
