#include "data/Validacao.h"

#include <gtest/gtest.h>

using namespace kpdv::data;

namespace {

struct Caso {
    const char* coluna;
    const char* tipo;
    QString texto;
    const char* guardado; // nullptr: refused
};

TEST(Validacao, TypedValuesFollowTheColumnsRule) {
    const QString zw = QStringLiteral("ANA\u200BMARIA");
    const QString rlo = QStringLiteral("JOAO\u202EGNP");
    const Caso casos[] = {
        {"PARDESCMAX", "NUMERIC(9,2)", "12,5", "12.50"},
        {"PARDESCMAX", "NUMERIC(9,2)", "0", "0.00"},
        {"PARDESCMAX", "NUMERIC(9,2)", "-1", nullptr},
        {"PARDESCMAX", "NUMERIC(9,2)", "9999999.99", "9999999.99"},
        {"PARDESCMAX", "NUMERIC(9,2)", "9999999.995", nullptr}, // rounds to 10 digits
        {"PARDESCMAX", "NUMERIC(9,2)", "doze", nullptr},
        {"CXAFUNCXAINI", "NUMERIC(15,2)", "-0,01", nullptr},
        {"PARCODCAIXA", "INTEGER", "7", "7"},
        {"PARCODCAIXA", "INTEGER", "7.5", nullptr},
        {"PARDATCXA", "DATETIME", "02/03/2026", "2026-03-02 00:00:00"},
        {"PARDATCXA", "DATETIME", "31/02/2026", nullptr},
        {"PAREMP", "VARCHAR(40)", QString(40, u'X'), "XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX"},
        {"PAREMP", "VARCHAR(40)", QString(41, u'X'), nullptr},
        {"PAREMP", "VARCHAR(40)", "LOJA\nB", nullptr},
        {"PARLOGEXT", "CHAR(1)", "S", "S"},
        {"PARLOGEXT", "CHAR(1)", "SN", nullptr},
        {"PARSENDSCINC", "VARCHAR(128)", QString(64, u'S'),
         "SSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSSS"},
        {"PARSENDSCINC", "VARCHAR(128)", QString(65, u'S'), nullptr},
        {"SAT_COD_ATIVACAO", "VARCHAR(300)", "12345678", "12345678"},
        {"SAT_COD_ATIVACAO", "VARCHAR(300)", "1234567", nullptr},
        {"SAT_COD_ATIVACAO", "VARCHAR(300)", QString(33, u'1'), nullptr},
        {"SAT_COD_ATIVACAO", "VARCHAR(300)", QString(100000, u'1'), nullptr},
        {"SAT_COD_ATIVACAO", "VARCHAR(300)", "1234|5678", nullptr},
        {"USUNOM", "VARCHAR(15)", zw, nullptr},
        {"USUNOM", "VARCHAR(15)", rlo, nullptr},
        {"USUNOM", "VARCHAR(15)", "MARIA", "MARIA"},
    };
    for (const Caso& c : casos) {
        const ColunaDeclarada col{QString::fromLatin1(c.coluna), QString::fromLatin1(c.tipo)};
        const std::string onde = std::string(c.coluna) + " <- " + c.texto.left(40).toStdString();
        if (c.guardado) {
            QVariant v;
            ASSERT_NO_THROW(v = ValorDigitado(col, c.texto)) << onde;
            EXPECT_EQ(v.toString(), QString::fromUtf8(c.guardado)) << onde;
        } else {
            try {
                ValorDigitado(col, c.texto);
                ADD_FAILURE() << "accepted: " << onde;
            } catch (const ErroValidacao& e) {
                EXPECT_FALSE(e.mensagem().isEmpty());
            }
        }
    }
    EXPECT_TRUE(
        ValorDigitado({QStringLiteral("PARDESCMAX"), QStringLiteral("NUMERIC(9,2)")}, QString()).isNull());
}

TEST(Validacao, NamesAndPasswords) {
    EXPECT_TRUE(ProblemaNomeUsuario(QStringLiteral("GERENTE")).isEmpty());
    for (const QString& ruim :
         {QString(), QString(16, u'A'), QStringLiteral("A\tB"), QStringLiteral("A\u200DB"),
          QStringLiteral("\u2066ADM"), QStringLiteral("ADM\u200F"), QStringLiteral("A\u2028B")})
        EXPECT_FALSE(ProblemaNomeUsuario(ruim).isEmpty()) << ruim.toStdString();
    EXPECT_TRUE(ProblemaSenha(QString(64, u'x')).isEmpty());
    for (const QString& ruim :
         {QString(), QString(65, u'x'), QStringLiteral("a\u0000b"), QStringLiteral("a\uFEFFb")})
        EXPECT_FALSE(ProblemaSenha(ruim).isEmpty());
}

} // namespace
