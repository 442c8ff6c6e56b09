#pragma once

#include <QString>
#include <QVariant>
#include <compare>
#include <cstdint>
#include <iosfwd>
#include <stdexcept>

namespace kpdv {

// Thrown when a result does not fit, or a text is not a number.
class DecimalError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class Rounding {
    HalfUp,    // 2.345 -> 2.35, -2.345 -> -2.35 (away from zero on a tie)
    Truncate,  // toward zero
    Arredonda, // the fiscal rule: two digits past the cut, ties to even,
               // negatives truncated toward zero
};

// Exact fixed-point number: a signed 64-bit mantissa and a scale of 0 to 18
// decimal places. Money has two places, quantities three; arithmetic keeps
// the larger scale (products add the scales) and every rounding names its rule.
// Results that do not fit throw DecimalError instead of wrapping.
class Decimal {
public:
    static constexpr int MaxScale = 18;

    constexpr Decimal() = default;
    Decimal(std::int64_t units, int scale); // value = units / 10^scale
    static Decimal fromInt(std::int64_t v) { return Decimal(v, 0); }
    // From a double, through its shortest 15-significant-digit text (removes
    // binary noise such as 0.30000000000000004).
    static Decimal fromDouble(double v);

    // "1234.56", "-0.5", "12": point notation of SQL and fiscal files.
    static Decimal parse(const QString& text); // throws DecimalError
    // "1.234,56": Brazilian notation; points are thousands separators.
    static Decimal parseBr(const QString& text); // throws DecimalError
    static bool tryParse(const QString& text, Decimal& out);
    static bool tryParseBr(const QString& text, Decimal& out);
    // Numbers from the database: int, double, or numeric text.
    static Decimal fromVariant(const QVariant& v); // null -> 0

    std::int64_t units() const { return m_units; }
    int scale() const { return m_scale; }
    bool isZero() const { return m_units == 0; }
    bool isNegative() const { return m_units < 0; }

    Decimal rounded(int places, Rounding rule) const; // to exactly `places` places
    Decimal withScale(int places) const;              // widen only; throws if that would lose digits
    Decimal abs() const;

    // "1234.56": exactly scale() places, point, no thousands separator.
    QString toString() const;
    // toString() with exactly `places` places (rounded half up when needed).
    QString toString(int places) const;
    // "1.234,56": Brazilian notation with `places` places (half up).
    QString toBr(int places = 2, bool thousands = true) const;
    double toDouble() const;
    std::int64_t toInt64(Rounding rule = Rounding::Truncate) const;
    QVariant toVariant() const { return QVariant(toString()); }

    Decimal operator-() const;
    Decimal operator+(const Decimal& o) const;
    Decimal operator-(const Decimal& o) const;
    Decimal operator*(const Decimal& o) const;
    Decimal& operator+=(const Decimal& o) { return *this = *this + o; }
    Decimal& operator-=(const Decimal& o) { return *this = *this - o; }
    Decimal& operator*=(const Decimal& o) { return *this = *this * o; }
    // Product rounded to `places` places with the given rule, computed on the
    // exact product (never fails for lack of places, only when too large).
    Decimal multiply(const Decimal& o, int places, Rounding rule) const;
    // Division to `places` places with the given rule; throws on a zero divisor.
    Decimal divide(const Decimal& divisor, int places, Rounding rule) const;

    bool operator==(const Decimal& o) const;
    std::strong_ordering operator<=>(const Decimal& o) const;

private:
    std::int64_t m_units = 0;
    int m_scale = 0;
};

// Test and diagnostics output: the toString() text.
std::ostream& operator<<(std::ostream& os, const Decimal& d);

} // namespace kpdv

Q_DECLARE_METATYPE(kpdv::Decimal)
