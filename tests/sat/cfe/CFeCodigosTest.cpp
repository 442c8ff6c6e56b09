#include "platform/sat/cfe/CFe.h"

#include <gtest/gtest.h>

using namespace kpdv::sat;

TEST(SatCFeCodigos, GrupoDoIcmsPelaSituacao) {
    struct Caso {
        CstIcms cst;
        Csosn csosn;
        GrupoIcms grupo;
    };
    const Caso casos[] = {
        {CstIcms::cst00, Csosn::csosnVazio, GrupoIcms::ICMS00},
        {CstIcms::cst20, Csosn::csosnVazio, GrupoIcms::ICMS00},
        {CstIcms::cst90, Csosn::csosnVazio, GrupoIcms::ICMS00},
        {CstIcms::cst40, Csosn::csosnVazio, GrupoIcms::ICMS40},
        {CstIcms::cst41, Csosn::csosnVazio, GrupoIcms::ICMS40},
        {CstIcms::cst50, Csosn::csosnVazio, GrupoIcms::ICMS40},
        {CstIcms::cst60, Csosn::csosnVazio, GrupoIcms::ICMS40},
        {CstIcms::cst00, Csosn::csosn102, GrupoIcms::ICMSSN102},
        {CstIcms::cst40, Csosn::csosn300, GrupoIcms::ICMSSN102},
        {CstIcms::cst00, Csosn::csosn500, GrupoIcms::ICMSSN102},
        {CstIcms::cst00, Csosn::csosn900, GrupoIcms::ICMSSN900},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(grupoIcms(c.cst, c.csosn), c.grupo)
            << cstIcmsCodigo(c.cst).toStdString() << "/" << csosnCodigo(c.csosn).toStdString();
}

TEST(SatCFeCodigos, GrupoDoPisECofinsPeloCst) {
    const std::pair<const char*, GrupoPis> casos[] = {
        {"01", GrupoPis::Aliq}, {"02", GrupoPis::Aliq}, {"05", GrupoPis::NT},   {"03", GrupoPis::Qtde},
        {"04", GrupoPis::NT},   {"06", GrupoPis::NT},   {"07", GrupoPis::NT},   {"08", GrupoPis::NT},
        {"09", GrupoPis::NT},   {"49", GrupoPis::SN},   {"99", GrupoPis::Outr}, {"50", GrupoPis::Outr},
    };
    for (const auto& [codigo, grupo] : casos) {
        const QString c = QString::fromLatin1(codigo);
        EXPECT_EQ(grupoPis(*cstPisDeCodigo(c)), grupo) << codigo;
        EXPECT_EQ(static_cast<int>(grupoCofins(*cstCofinsDeCodigo(c))), static_cast<int>(grupo)) << codigo;
    }
}

TEST(SatCFeCodigos, CodigosDoLeiauteIdaEVolta) {
    for (int i = 0; i <= static_cast<int>(CstPis::pis99); ++i) {
        const QString c = cstPisCodigo(static_cast<CstPis>(i));
        EXPECT_EQ(c.size(), 2);
        EXPECT_EQ(cstPisDeCodigo(c), static_cast<CstPis>(i));
        EXPECT_EQ(cstCofinsDeCodigo(c), static_cast<CstCofins>(i));
    }
    for (int i = 0; i <= static_cast<int>(CstIcms::cst90); ++i)
        EXPECT_EQ(cstIcmsDeCodigo(cstIcmsCodigo(static_cast<CstIcms>(i))), static_cast<CstIcms>(i));
    for (int i = 1; i <= static_cast<int>(Csosn::csosn900); ++i)
        EXPECT_EQ(csosnDeCodigo(csosnCodigo(static_cast<Csosn>(i))), static_cast<Csosn>(i));
    for (int i = 0; i <= static_cast<int>(CodigoMP::mpOutros); ++i)
        EXPECT_EQ(codigoMPDeCodigo(codigoMPCodigo(static_cast<CodigoMP>(i))), static_cast<CodigoMP>(i));

    EXPECT_EQ(codigoMPCodigo(CodigoMP::mpValeAlimentacao), QStringLiteral("10"));
    EXPECT_EQ(codigoMPCodigo(CodigoMP::mpOutros), QStringLiteral("99"));
    EXPECT_EQ(csosnCodigo(Csosn::csosnVazio), QString());
    EXPECT_EQ(cstIcmsCodigo(CstIcms::cstVazio), QString());
    // Exact texts only.
    for (const char* t : {"", "0", " 00", "1", "00 ", "abc"}) {
        EXPECT_FALSE(cstPisDeCodigo(QString::fromLatin1(t))) << t;
        EXPECT_FALSE(csosnDeCodigo(QString::fromLatin1(t))) << t;
        EXPECT_FALSE(codigoMPDeCodigo(QString::fromLatin1(t))) << t;
    }
    EXPECT_FALSE(cstIcmsDeCodigo(QStringLiteral("0")));
}

TEST(SatCFeCodigos, ChaveDeAcesso) {
    // Modulo 11 with weights 2..9 from the right; remainders 0 and 1 give 0.
    EXPECT_EQ(digitoChave(QStringLiteral("3524071111111111111159900004019000123654321")), 6);
    EXPECT_EQ(digitoChave(QStringLiteral("3524071111111111111159900004019000124111222")), 8);
    EXPECT_EQ(digitoChave(QString(43, u'0')), 0);
    EXPECT_TRUE(chaveValida(QStringLiteral("35240711111111111111599000040190001236543216")));
    EXPECT_FALSE(chaveValida(QStringLiteral("3524071111111111111159900004019000123654321")));
    EXPECT_FALSE(chaveValida(QStringLiteral("3524071111111111111159900004019000123654321X")));

    CFe c;
    c.infCFe.Id = QStringLiteral("CFe35240711111111111111599000040190001236543216");
    EXPECT_EQ(c.chave(), QStringLiteral("35240711111111111111599000040190001236543216"));
    c.infCFe.Id = QStringLiteral("35240711111111111111599000040190001236543216");
    EXPECT_EQ(c.chave(), QString());
}
