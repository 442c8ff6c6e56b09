#include "platform/core/Decimal.h"

#include <QVariant>
#include <gtest/gtest.h>
#include <limits>

using kpdv::Decimal;
using kpdv::DecimalError;
using kpdv::Rounding;

// Readable failure output.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

Decimal D(const char* text) {
    return Decimal::parse(QString::fromUtf8(text));
}

} // namespace

TEST(DecimalParse, PointAndBrazilianNotation) {
    struct Case {
        const char* text;
        bool br;
        const char* expected; // toString()
    };
    const Case cases[] = {
        {"1234.56", false, "1234.56"},
        {"-0.5", false, "-0.5"},
        {"12", false, "12"},
        {"  7.250 ", false, "7.250"},
        {"+3", false, "3"},
        {".5", false, "0.5"},
        {"1.5e3", false, "1500"},
        {"2.50e-1", false, "0.250"},
        {"1E-2", false, "0.01"},
        {"1.234,56", true, "1234.56"},
        {"-0,5", true, "-0.5"},
        {"12", true, "12"},
        {"1.234.567", true, "1234567"},
        {"0,000000000000000001", true, "0.000000000000000001"},
    };
    for (const Case& c : cases) {
        const Decimal d =
            c.br ? Decimal::parseBr(QString::fromUtf8(c.text)) : Decimal::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(d.toString(), QString::fromUtf8(c.expected)) << c.text;
    }
}

TEST(DecimalParse, RejectsWhatIsNotANumber) {
    const char* bad[] = {"", " ", "abc", "1,5", "1.2.3", "12a", "-", "1e", "--1", "1 000"};
    for (const char* t : bad) {
        EXPECT_THROW(Decimal::parse(QString::fromUtf8(t)), DecimalError) << t;
        Decimal out;
        EXPECT_FALSE(Decimal::tryParse(QString::fromUtf8(t), out)) << t;
    }
    const char* badBr[] = {"", "1,2,3", "R$ 5", "x"};
    for (const char* t : badBr)
        EXPECT_THROW(Decimal::parseBr(QString::fromUtf8(t)), DecimalError) << t;
}

TEST(DecimalParse, ExtremesAndOutOfRange) {
    EXPECT_EQ(D("9223372036854775807").units(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(D("-9223372036854775808").units(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(D("-9.223372036854775808").scale(), 18);
    EXPECT_THROW(D("9223372036854775808"), DecimalError);
    EXPECT_THROW(D("99999999999999999999999999999999999999999999"), DecimalError);
    // 19 places cannot be held exactly.
    EXPECT_THROW(D("0.0000000000000000001"), DecimalError);
    // Trailing zeros beyond 18 places are harmless.
    EXPECT_EQ(D("1.50000000000000000000000"), D("1.5"));
    EXPECT_THROW(Decimal(1, 19), DecimalError);
    EXPECT_THROW(Decimal(1, -1), DecimalError);
}

TEST(DecimalText, ShowsExactPlaces) {
    EXPECT_EQ(Decimal(123456, 2).toString(), "1234.56");
    EXPECT_EQ(Decimal(-5, 3).toString(), "-0.005");
    EXPECT_EQ(Decimal(5, 0).toString(2), "5.00");
    EXPECT_EQ(D("2.345").toString(2), "2.35");
    EXPECT_EQ(D("1234567.891").toBr(2), "1.234.567,89");
    EXPECT_EQ(D("-1234.5").toBr(2), "-1.234,50");
    EXPECT_EQ(D("999.5").toBr(0), "1.000");
    EXPECT_EQ(D("1234.5").toBr(3, false), "1234,500");
    EXPECT_EQ(D("0.05").toBr(2), "0,05");
    const Decimal min(std::numeric_limits<std::int64_t>::min(), 18);
    EXPECT_EQ(min.toString(), "-9.223372036854775808");
    EXPECT_EQ(Decimal::parse(min.toString()), min);
}

TEST(DecimalConvert, DoubleGoesThroughFifteenDigits) {
    EXPECT_EQ(Decimal::fromDouble(0.1 + 0.2).toString(), "0.3");
    EXPECT_EQ(Decimal::fromDouble(1.005).toString(), "1.005");
    EXPECT_EQ(Decimal::fromDouble(-12.5).toString(), "-12.5");
    EXPECT_EQ(Decimal::fromDouble(1e-20), Decimal());
    EXPECT_THROW(Decimal::fromDouble(1e30), DecimalError);
    EXPECT_THROW(Decimal::fromDouble(std::numeric_limits<double>::quiet_NaN()), DecimalError);
    EXPECT_DOUBLE_EQ(D("1234.56").toDouble(), 1234.56);
}

TEST(DecimalConvert, FromVariant) {
    EXPECT_EQ(Decimal::fromVariant(QVariant()), Decimal());
    EXPECT_EQ(Decimal::fromVariant(QVariant(42)), Decimal::fromInt(42));
    EXPECT_EQ(Decimal::fromVariant(QVariant(qlonglong(-7))), Decimal::fromInt(-7));
    EXPECT_EQ(Decimal::fromVariant(QVariant(2.5)), D("2.5"));
    EXPECT_EQ(Decimal::fromVariant(QVariant(QStringLiteral("10.125"))), D("10.125"));
    EXPECT_EQ(Decimal::fromVariant(QVariant::fromValue(D("3.3"))), D("3.3"));
    EXPECT_THROW(Decimal::fromVariant(QVariant(QStringLiteral("abc"))), DecimalError);
    EXPECT_THROW(Decimal::fromVariant(QVariant(qulonglong(std::numeric_limits<qulonglong>::max()))),
                 DecimalError);
}

TEST(DecimalConvert, MetatypeRoundTripsAndConvertsToText) {
    const QVariant v = QVariant::fromValue(D("12.34"));
    EXPECT_EQ(v.value<Decimal>(), D("12.34"));
    EXPECT_EQ(v.toString(), "12.34");
    EXPECT_EQ(D("-12.7").toInt64(), -12);
    EXPECT_EQ(D("-12.5").toInt64(Rounding::HalfUp), -13);
}

TEST(DecimalArithmetic, KeepsScalesExact) {
    EXPECT_EQ((D("0.1") + D("0.2")).toString(), "0.3");
    EXPECT_EQ((D("1.50") + D("2")).toString(), "3.50");
    EXPECT_EQ((D("1") - D("0.001")).toString(), "0.999");
    EXPECT_EQ((D("1.25") * D("2.000")).toString(), "2.50000");
    EXPECT_EQ((D("-1.5") * D("1.5")).toString(), "-2.25");
    EXPECT_EQ((-D("3.10")).toString(), "-3.10");
    EXPECT_EQ(D("-4.2").abs(), D("4.2"));
    EXPECT_TRUE(D("1.10") == D("1.1"));
    EXPECT_TRUE(D("-0.01") < D("0"));
    EXPECT_TRUE(D("2") > D("1.999999999999999999"));
    Decimal acc;
    for (int i = 0; i < 10; ++i)
        acc += D("0.1");
    EXPECT_EQ(acc, Decimal::fromInt(1));
}

TEST(DecimalArithmetic, OverflowThrowsNeverWraps) {
    const Decimal max(std::numeric_limits<std::int64_t>::max(), 0);
    const Decimal min(std::numeric_limits<std::int64_t>::min(), 0);
    EXPECT_THROW(max + Decimal::fromInt(1), DecimalError);
    EXPECT_THROW(min - Decimal::fromInt(1), DecimalError);
    EXPECT_THROW(-min, DecimalError);
    EXPECT_THROW(min.abs(), DecimalError);
    EXPECT_THROW(max * Decimal::fromInt(2), DecimalError);
    EXPECT_THROW(Decimal(4000000000LL, 0) * Decimal(4000000000LL, 0) * Decimal(4000000000LL, 0),
                 DecimalError);
    // Aligning scales can overflow too: 10 with 18 places does not fit.
    EXPECT_THROW(Decimal::fromInt(10) + Decimal(1, 18), DecimalError);
    EXPECT_THROW(Decimal::fromInt(10).withScale(18), DecimalError);
    EXPECT_EQ(max - Decimal::fromInt(1) + Decimal::fromInt(1), max);
}

TEST(DecimalArithmetic, ProductBeyondEighteenPlaces) {
    // Exact when trailing zeros can go.
    EXPECT_EQ((Decimal(5, 10) * Decimal(2, 9)).toString(), "0.000000000000000001");
    EXPECT_THROW(Decimal(3, 10) * Decimal(3, 10), DecimalError);
    EXPECT_EQ(Decimal(3, 10).multiply(Decimal(3, 10), 18, Rounding::HalfUp), Decimal());
    // Price with four places times a quantity with three, rounded once.
    EXPECT_EQ(D("3.4567").multiply(D("1.235"), 2, Rounding::HalfUp).toString(), "4.27");
    EXPECT_EQ(D("3.4567").multiply(D("1.235"), 2, Rounding::Truncate).toString(), "4.26");
    EXPECT_EQ(D("2").multiply(D("3"), 2, Rounding::HalfUp).toString(), "6.00");
    // The exact product overflows 64 bits but its rounded value fits.
    EXPECT_EQ(D("99999999999.99").multiply(D("1.123456"), 2, Rounding::HalfUp).toString(), "112345599999.99");
}

TEST(DecimalRounding, Policies) {
    struct Case {
        const char* value;
        int places;
        Rounding rule;
        const char* expected;
    };
    const Case cases[] = {
        {"2.345", 2, Rounding::HalfUp, "2.35"},
        {"-2.345", 2, Rounding::HalfUp, "-2.35"},
        {"2.344", 2, Rounding::HalfUp, "2.34"},
        {"2.349", 2, Rounding::Truncate, "2.34"},
        {"-2.349", 2, Rounding::Truncate, "-2.34"},
        {"2.5", 0, Rounding::HalfUp, "3"},
        {"1.5", 4, Rounding::Truncate, "1.5000"},
        // The fiscal rule: two digits past the cut, ties to the even neighbour.
        {"2.345", 2, Rounding::Arredonda, "2.34"},
        {"2.355", 2, Rounding::Arredonda, "2.36"},
        {"0.12503", 2, Rounding::Arredonda, "0.12"},
        {"0.13503", 2, Rounding::Arredonda, "0.14"},
        {"0.12510", 2, Rounding::Arredonda, "0.13"},
        {"0.12499", 2, Rounding::Arredonda, "0.12"},
        {"12.5", 0, Rounding::Arredonda, "12"},
        {"13.5", 0, Rounding::Arredonda, "14"},
        {"2.34", 2, Rounding::Arredonda, "2.34"},
        {"-2.345", 2, Rounding::Arredonda, "-2.34"},
        {"-2.359", 2, Rounding::Arredonda, "-2.35"},
        // Noise at the ninth place past the cut is removed first.
        {"0.1349999999995", 2, Rounding::Arredonda, "0.14"},
        {"0.134999999994", 2, Rounding::Arredonda, "0.13"},
        {"9.223372036854775807", 0, Rounding::Arredonda, "9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(D(c.value).rounded(c.places, c.rule).toString(), QString::fromUtf8(c.expected))
            << c.value << " to " << c.places;
    EXPECT_THROW(D("1").rounded(19, Rounding::HalfUp), DecimalError);
    EXPECT_THROW(Decimal(std::numeric_limits<std::int64_t>::max(), 0).rounded(1, Rounding::HalfUp),
                 DecimalError);
}

TEST(DecimalDivision, RoundsByRule) {
    struct Case {
        const char* a;
        const char* b;
        int places;
        Rounding rule;
        const char* expected;
    };
    const Case cases[] = {
        {"10", "3", 2, Rounding::HalfUp, "3.33"},
        {"20", "3", 2, Rounding::HalfUp, "6.67"},
        {"20", "3", 2, Rounding::Truncate, "6.66"},
        {"-20", "3", 2, Rounding::HalfUp, "-6.67"},
        {"1", "-8", 2, Rounding::HalfUp, "-0.13"},
        {"1", "8", 2, Rounding::Arredonda, "0.12"},
        {"3", "8", 2, Rounding::Arredonda, "0.38"},
        {"0.05", "0.001", 0, Rounding::Truncate, "50"},
        {"123.456", "1000", 6, Rounding::HalfUp, "0.123456"},
        {"1", "3", 18, Rounding::HalfUp, "0.333333333333333333"},
        {"7", "0.000000000000000001", 0, Rounding::HalfUp, "7000000000000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(D(c.a).divide(D(c.b), c.places, c.rule).toString(), QString::fromUtf8(c.expected))
            << c.a << " / " << c.b;
    EXPECT_THROW(D("1").divide(Decimal(), 2, Rounding::HalfUp), DecimalError);
    EXPECT_THROW(D("10").divide(D("0.000000000000000001"), 0, Rounding::HalfUp), DecimalError);
}
