/*
 * Checks the conversions from stored tax codes and payment kinds to the enum members used for the
 * fiscal document. Valid codes go to a member and back to text, which must give the same code
 * again; other texts must land on the fallback of their own table. The fallbacks differ: ICMS, PIS
 * and COFINS end on a real code, while CSOSN ends on an empty member.
 */
#include "fiscal/CRN_ACBr.h"
#include "tests/shell/Apoio.h"

#include <gtest/gtest.h>

using namespace kpdv::fiscal;
using namespace kpdv::sat;

// The match is exact. "0", " 00" and "CSTPART10" all miss, the last because case counts, and a
// miss silently becomes cst00. An unknown stored value therefore cannot be told from a real "00"
// after the conversion.
TEST(fiscal_CRN_ACBr, IcmsCodesMapToTheMemberOfTheSameCode) {
    const QStringList codigos = {QStringLiteral("00"), QStringLiteral("10"), QStringLiteral("20"),
                                 QStringLiteral("30"), QStringLiteral("40"), QStringLiteral("41"),
                                 QStringLiteral("45"), QStringLiteral("50"), QStringLiteral("51"),
                                 QStringLiteral("60"), QStringLiteral("70"), QStringLiteral("80"),
                                 QStringLiteral("81"), QStringLiteral("90")};
    for (const QString& c : codigos)
        EXPECT_EQ(cstIcmsCodigo(ConverteCSTICMS(c)), c);

    // These members are reached through their own name as the stored text, not through a two-digit
    // code, so they are checked directly and not by a round trip.
    const std::pair<const char*, CstIcms> porNome[] = {
        {"cstPart10", CstIcms::cstPart10},
        {"cstPart90", CstIcms::cstPart90},
        {"cstRep41", CstIcms::cstRep41},
        {"cstVazio", CstIcms::cstVazio},
        {"cstICMSOutraUF", CstIcms::cstICMSOutraUF},
        {"cstICMSSN", CstIcms::cstICMSSN},
    };
    for (const auto& [texto, membro] : porNome)
        EXPECT_EQ(ConverteCSTICMS(QLatin1String(texto)), membro) << texto;

    // Compared as stored: no trimming, no number conversion.
    for (const char* outro : {"0", " 00", "00 ", "", "cst41", "CSTPART10", "99", "102"})
        EXPECT_EQ(ConverteCSTICMS(QLatin1String(outro)), CstIcms::cst00) << outro;
}

TEST(fiscal_CRN_ACBr, CsosnCodesAndFallback) {
    for (const char* c : {"101", "102", "103", "201", "202", "203", "300", "400", "500", "900"})
        EXPECT_EQ(csosnCodigo(ConverteCSOSN(QLatin1String(c))), QLatin1String(c));
    // Unlike ICMS, a miss gives csosnVazio and not a usable code. "102 " shows that a trailing
    // blank is enough to miss, and "0102" that the text is not read as a number.
    for (const char* outro : {"00", "", "102 ", "0102", "999"})
        EXPECT_EQ(ConverteCSOSN(QLatin1String(outro)), Csosn::csosnVazio) << outro;
}

TEST(fiscal_CRN_ACBr, PisAndCofinsShareTheTableOf33Codes) {
    const QStringList codigos = {
        QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03"), QStringLiteral("04"),
        QStringLiteral("05"), QStringLiteral("06"), QStringLiteral("07"), QStringLiteral("08"),
        QStringLiteral("09"), QStringLiteral("49"), QStringLiteral("50"), QStringLiteral("51"),
        QStringLiteral("52"), QStringLiteral("53"), QStringLiteral("54"), QStringLiteral("55"),
        QStringLiteral("56"), QStringLiteral("60"), QStringLiteral("61"), QStringLiteral("62"),
        QStringLiteral("63"), QStringLiteral("64"), QStringLiteral("65"), QStringLiteral("66"),
        QStringLiteral("67"), QStringLiteral("70"), QStringLiteral("71"), QStringLiteral("72"),
        QStringLiteral("73"), QStringLiteral("74"), QStringLiteral("75"), QStringLiteral("98"),
        QStringLiteral("99")};
    for (const QString& c : codigos) {
        EXPECT_EQ(cstPisCodigo(ConverteCSTPIS(c)), c);
        EXPECT_EQ(cstCofinsCodigo(ConverteCSTCOFINS(c)), c);
    }
    // A round trip would still pass if both directions agreed on the same wrong member, so two
    // codes are also tied to their members by name.
    EXPECT_EQ(ConverteCSTPIS(QStringLiteral("71")), CstPis::pis71);
    EXPECT_EQ(ConverteCSTPIS(QStringLiteral("49")), CstPis::pis49);
    // "1" lacks its leading zero and "10" falls in the gap between 09 and 49. Both tables send
    // such texts to their member for code 01.
    for (const char* outro : {"1", "", "10", " 71", "7 1", "100"}) {
        EXPECT_EQ(ConverteCSTPIS(QLatin1String(outro)), CstPis::pis01) << outro;
        EXPECT_EQ(ConverteCSTCOFINS(QLatin1String(outro)), CstCofins::cof01) << outro;
    }
}

TEST(fiscal_CRN_ACBr, PaymentKindsAndCardOperations) {
    // One row gives the payment kind, the card operation, the expected member and the code written
    // for it. The operation matters only for kind 5: 1 and 3 give credit, and the others tried, 0
    // and 9 included, give debit. Kind 3 gives "10" with operation 1 as well as with 9.
    struct Caso {
        int forma, operacao;
        CodigoMP esperado;
        const char* cMP;
    };
    const Caso casos[] = {
        {1, 2, CodigoMP::mpDinheiro, "01"},
        {1, 1, CodigoMP::mpDinheiro, "01"},
        {2, 2, CodigoMP::mpCheque, "02"},
        {3, 1, CodigoMP::mpValeAlimentacao, "10"},
        {3, 9, CodigoMP::mpValeAlimentacao, "10"},
        {4, 2, CodigoMP::mpOutros, "99"},
        {5, 1, CodigoMP::mpCartaodeCredito, "03"},
        {5, 3, CodigoMP::mpCartaodeCredito, "03"},
        {5, 2, CodigoMP::mpCartaodeDebito, "04"},
        {5, 4, CodigoMP::mpCartaodeDebito, "04"},
        {5, 5, CodigoMP::mpCartaodeDebito, "04"},
        {5, 9, CodigoMP::mpCartaodeDebito, "04"},
        {5, 0, CodigoMP::mpCartaodeDebito, "04"},
        // Kinds the sale screen never records.
        {0, 2, CodigoMP::mpOutros, "99"},
        {6, 1, CodigoMP::mpOutros, "99"},
        {-1, 3, CodigoMP::mpOutros, "99"},
    };
    for (const Caso& c : casos) {
        // The member found is passed on to codigoMPCodigo, so each row checks both steps: 5/9
        // becomes mpCartaodeDebito and then "04".
        const CodigoMP mp = ConverteFormaPagto(c.forma, c.operacao);
        EXPECT_EQ(mp, c.esperado) << c.forma << "/" << c.operacao;
        EXPECT_EQ(codigoMPCodigo(mp), QLatin1String(c.cMP)) << c.forma << "/" << c.operacao;
    }
}
