/*
 * Checks the rules for a sale item, none of which needs a database: its price and value, the
 * labels printed by a scale, the minimum price, quantities by unit and by multiple, and the texts
 * shown to the user. Most tests walk a table of inputs and expected results and print the inputs
 * of a failing row. The rounded unit price feeds the item value, so the order of the two roundings
 * is part of what is tested.
 */
#include "foundation/Biblio.h"
#include "sale/RegrasItem.h"
#include "tests/shell/Apoio.h"

#include <gtest/gtest.h>

using namespace kpdv;
using namespace kpdv::sale;

namespace {
Decimal d(const char* s) {
    return Decimal::parse(QString::fromLatin1(s));
}
} // namespace

// One value per item for the screen, the sale row and the coupon: the unit
// price in cents, times the quantity, rounded as the fiscal device rounds.
TEST(sale_Regras, ItemValueIsTheDevicesRoundingOfTheCentPrice) {
    struct Caso {
        const char *qtd, *preco, *percentual, *unitario, *valor;
    } casos[] = {
        {"3", "24.90", "5", "23.66", "70.98"},      // 23.655 in cents first, not 70.965
        {"2", "8.49", "1", "8.41", "16.82"},        // 8.4051: not 16.81
        {"1", "1.11", "5", "1.05", "1.05"},         // 1.0545 rounds down
        {"3", "0.415", "0", "0.42", "1.26"},        // a price of three places is a price in cents
        {"0.5", "2.41", "0", "2.41", "1.20"},       // 1.205: a tie goes to the even cent
        {"0.5", "2.43", "0", "2.43", "1.22"},       // 1.215
        {"2", "617.12", "10", "555.41", "1110.82"}, // 555.408
        {"1.5", "10.00", "12.5", "8.75", "13.12"},  // 13.125: even
    };
    for (const Caso& c : casos) {
        // The computed price, not the expected one, goes on to ValorItem, so a wrong rounding here
        // can also show up in the value.
        const Decimal unitario = PrecoComDesconto(d(c.preco), d(c.percentual));
        EXPECT_EQ(unitario, d(c.unitario)) << c.preco << " -" << c.percentual << "%";
        EXPECT_EQ(ValorItem(d(c.qtd), unitario), d(c.valor)) << c.qtd << " x " << c.unitario;
    }
    // The item's own discount comes off its value.
    EXPECT_EQ(ValorItem(d("2"), d("10.00"), d("1.50")), d("18.50"));
}

TEST(sale_Regras, ScaleLabels) {
    struct Caso {
        const char* texto;
        int digitos; // QTD_CARACT_COD_ETIQUETA
        int campo;   // CAMPO_VARIAVEL_ETIQUETA
        const char* codigo;
        CampoVariavel tipo;
        // The code is chars 2 to 5 with digitos 0 and chars 2 to 7 with 1, without leading zeros:
        // 0007 gives 7. campo 0 reads an amount with two decimals, campo 1 a quantity with three.
        // The last char is not part of the value. In "2000056012345" chars 8 to 12 hold 01234,
        // which is 1.234.
        const char* valor;
    } casos[] = {
        {"2123400123457", 0, 0, "1234", CampoVariavel::Valor, "123.45"},
        {"2123400012345", 0, 1, "1234", CampoVariavel::Quantidade, "1.234"},
        {"2001234567890", 1, 0, "1234", CampoVariavel::Valor, "4567.89"}, // char 7 is code and amount
        {"2000056012345", 1, 1, "56", CampoVariavel::Quantidade, "1.234"},
        {"2000700000000", 0, 0, "7", CampoVariavel::Valor, "0"},
    };
    for (const Caso& c : casos) {
        const auto e = LeEtiqueta(QString::fromLatin1(c.texto), c.digitos, c.campo);
        ASSERT_TRUE(e.has_value()) << c.texto;
        EXPECT_EQ(e->codigo, QString::fromLatin1(c.codigo)) << c.texto;
        EXPECT_EQ(e->campo, c.tipo) << c.texto;
        EXPECT_EQ(e->valor, d(c.valor)) << c.texto;
    }
    // Refused in turn: a first digit other than 2, too short, letters in the code, and two more
    // that fall short of 13 digits.
    for (const char* naoEtiqueta : {"1234567890123", "212345", "2AB3400123457", "2123400", "21234001234"})
        EXPECT_FALSE(LeEtiqueta(QString::fromLatin1(naoEtiqueta), 0, 0).has_value()) << naoEtiqueta;
}

TEST(sale_Regras, MinimumPriceUnitAndMultiples) {
    // 10 % off 10.00 puts the minimum at 9.00; a price equal to it is still allowed.
    EXPECT_TRUE(AbaixoDoMinimo(d("8.99"), d("10.00"), d("10")));
    EXPECT_FALSE(AbaixoDoMinimo(d("9.00"), d("10.00"), d("10")));
    EXPECT_TRUE(AbaixoDoMinimo(d("9.99"), d("10.00"), d("0")));   // no discount allowed
    EXPECT_FALSE(AbaixoDoMinimo(d("1.00"), d("10.00"), d("-1"))); // negative: no minimum
    // The full discount in cents is allowed even a fraction below the exact minimum.
    EXPECT_FALSE(AbaixoDoMinimo(PrecoComDesconto(d("1.11"), d("5")), d("1.11"), d("5")));
    // 5 % off 1.11 rounds to 1.05, so 1.04 is one cent too low.
    EXPECT_TRUE(AbaixoDoMinimo(d("1.04"), d("1.11"), d("5")));

    EXPECT_FALSE(QuantidadeValidaParaUnidade(QStringLiteral("UN"), d("2.5")));
    EXPECT_TRUE(QuantidadeValidaParaUnidade(QStringLiteral("KG"), d("2.5")));
    // The value decides, not the decimals written: 3.000 is whole.
    EXPECT_TRUE(QuantidadeValidaParaUnidade(QStringLiteral("UN"), d("3.000")));

    // A fator above zero multiplies the quantity, 2 x 12 = 24; zero leaves it as it is. With pe 4,
    // 1.5 x 6 = 9 is refused and 2 x 6 = 12 is accepted.
    struct Caso {
        const char *qtd, *fator, *pe;
        const char* gravado; // nullptr: refused
    } casos[] = {
        {"2", "12", "0", "24"},     {"1.5", "12", "0", "18"},                       // A false: accepted
        {"1.5", "6", "4", nullptr}, {"2", "6", "4", "12"},    {"5", "0", "2", "5"}, // only A: accepted
        {"3", "0", "0", "3"},
    };
    for (const Caso& c : casos) {
        // An unexpected refusal is compared as -1, which matches no expected quantity, so the row
        // fails without reading an empty optional.
        const auto q = AplicaMultiplos(d(c.qtd), d(c.fator), d(c.pe));
        if (!c.gravado)
            EXPECT_FALSE(q.has_value()) << c.qtd << " " << c.fator << " " << c.pe;
        else
            EXPECT_EQ(q.value_or(d("-1")), d(c.gravado)) << c.qtd << " " << c.fator << " " << c.pe;
    }
}

TEST(sale_Regras, NumbersWeightsAndTexts) {
    // The comma is the decimal separator here, so "1.5" below is not a number. Outer spaces and a
    // minus sign are accepted.
    for (const char* s : {"123", "7891234567890", "1,5", ",5", "-2", " 12 "})
        EXPECT_TRUE(EhNumero(QString::fromLatin1(s))) << s;
    for (const char* s : {"", "ARROZ", "1.5", "12A", "1,2,3", ","})
        EXPECT_FALSE(EhNumero(QString::fromLatin1(s))) << s;

    // Five digits with three implied decimals. Any other content tested here gives no value, so a
    // bad reading cannot pass for a weight of zero.
    EXPECT_EQ(PesoDoBuffer("01234"), d("1.234"));
    EXPECT_EQ(PesoDoBuffer("99999"), d("99.999"));
    EXPECT_FALSE(PesoDoBuffer("0123").has_value());
    EXPECT_FALSE(PesoDoBuffer("01a34").has_value());

    // Trailing zeros are dropped, while the price in LinhaItem keeps two places.
    EXPECT_EQ(FormataQtde(d("1")), QStringLiteral("1"));
    EXPECT_EQ(FormataQtde(d("1.500")), QStringLiteral("1,5"));
    EXPECT_EQ(FormataQtde(d("1234.567")), QStringLiteral("1.234,567"));
    EXPECT_EQ(LinhaItem(3, QStringLiteral(" ARROZ 5KG "), d("2"), d("10.5")),
              QStringLiteral("3 ARROZ 5KG 2x R$ 10,50"));
    EXPECT_EQ(NumeroVendaRotulo(12), QStringLiteral("Efetuando Venda Nº 000012"));
    // The titles share a fixed width of 36 characters; a change of wording has to keep it.
    EXPECT_EQ(kTituloInicializada.size(), 36);
    EXPECT_EQ(kTituloReiniciada.size(), 36);
    EXPECT_EQ(kTituloCancelada.size(), 36);
}
