#include "platform/core/Decimal.h"

#include <QMetaType>
#include <cmath>
#include <iterator>
#include <limits>
#include <ostream>

namespace kpdv {

namespace {

__extension__ typedef __int128 i128;

constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
// Intermediate values stay far below the int128 limit (about 1.7e38), so that
// one more digit can always be appended before the check.
constexpr i128 kGuard = static_cast<i128>(kMax64) * static_cast<i128>(1000000000000000000LL);

i128 pow10(int n) {
    i128 r = 1;
    for (int i = 0; i < n; ++i)
        r *= 10;
    return r;
}

[[noreturn]] void overflow(const char* what) {
    throw DecimalError(std::string("Valor fora da faixa em ") + what);
}

std::int64_t fit64(i128 v, const char* what) {
    if (v > kMax64 || v < kMin64) overflow(what);
    return static_cast<std::int64_t>(v);
}

void checkScale(int scale) {
    if (scale < 0 || scale > Decimal::MaxScale)
        throw DecimalError("Número de casas decimais inválido: " + std::to_string(scale));
}

i128 abs128(i128 v) {
    return v < 0 ? -v : v;
}

// Rounds `units` at `from` places to `to` places (to < from) by the given rule.
i128 dropDigits(i128 units, int from, int to, Rounding rule) {
    const int d = from - to;
    if (d <= 0) return units * pow10(-d);
    const i128 div = pow10(d);
    const i128 q = units / div; // toward zero
    const i128 rem = units % div;
    const i128 sign = units < 0 ? -1 : 1;
    switch (rule) {
    case Rounding::Truncate:
        return q;
    case Rounding::HalfUp:
        return abs128(rem) * 2 >= div ? q + sign : q;
    case Rounding::Arredonda: {
        // The fiscal rule removes noise at the ninth place past the cut first.
        i128 u = units;
        int places = d;
        if (places > 9) {
            u = dropDigits(units, from, to + 9, Rounding::HalfUp);
            places = 9;
        }
        const i128 pd = pow10(places);
        const i128 e = u / pd;
        const i128 frac = u % pd;
        if (frac <= 0) // negative values come back truncated toward zero
            return e;
        const i128 f = frac * 100 / pd; // the two digits past the cut
        if (f > 50) return e + 1;
        if (f < 50) return e;
        return (e % 2 != 0) ? e + 1 : e;
    }
    }
    return q;
}

i128 alignUnits(const Decimal& d, int scale) {
    return static_cast<i128>(d.units()) * pow10(scale - d.scale());
}

// Removes trailing zeros while the scale is above `minScale`.
void stripZeros(i128& units, int& scale, int minScale) {
    while (scale > minScale && units % 10 == 0) {
        units /= 10;
        --scale;
    }
}

// Parses [sign] digits [sep digits] [e|E [sign] digits]; `group` characters are
// dropped first when given. Returns false for anything else.
bool parseText(const QString& input, QChar sep, QChar group, bool allowExponent, bool roundExcess,
               Decimal& out, bool& tooLarge) {
    tooLarge = false;
    QString t = input.trimmed();
    if (!group.isNull()) t.remove(group);
    int i = 0;
    const int n = int(t.size());
    bool neg = false;
    if (i < n && (t[i] == u'-' || t[i] == u'+')) {
        neg = t[i] == u'-';
        ++i;
    }
    i128 mant = 0;
    int scale = 0;
    int digits = 0;
    bool seenSep = false;
    for (; i < n; ++i) {
        const QChar c = t[i];
        if (c >= u'0' && c <= u'9') {
            ++digits;
            if (mant == 0 && c == u'0' && !seenSep) continue;
            if (mant > kGuard) {
                tooLarge = true;
                return false;
            }
            mant = mant * 10 + (c.unicode() - u'0');
            if (seenSep) ++scale;
        } else if (c == sep && !seenSep) {
            seenSep = true;
        } else {
            break;
        }
    }
    if (digits == 0) return false;
    int exponent = 0;
    if (i < n && allowExponent && (t[i] == u'e' || t[i] == u'E')) {
        ++i;
        bool eneg = false;
        if (i < n && (t[i] == u'-' || t[i] == u'+')) {
            eneg = t[i] == u'-';
            ++i;
        }
        int edigits = 0;
        for (; i < n && t[i] >= u'0' && t[i] <= u'9'; ++i) {
            if (exponent < 1000) exponent = exponent * 10 + (t[i].unicode() - u'0');
            ++edigits;
        }
        if (edigits == 0) return false;
        if (eneg) exponent = -exponent;
    }
    if (i != n) return false;
    scale -= exponent;
    while (scale < 0) {
        if (mant > kGuard) {
            tooLarge = true;
            return false;
        }
        mant *= 10;
        ++scale;
    }
    // The written places are kept unless they do not fit.
    if (scale > Decimal::MaxScale || mant > kMax64) stripZeros(mant, scale, 0);
    if (scale > Decimal::MaxScale) {
        if (!roundExcess) {
            tooLarge = true;
            return false;
        }
        if (scale > Decimal::MaxScale + 36) {
            mant = 0;
            scale = 0;
        } else {
            mant = dropDigits(mant, scale, Decimal::MaxScale, Rounding::HalfUp);
            scale = Decimal::MaxScale;
            stripZeros(mant, scale, 0);
        }
    }
    if (neg) mant = -mant;
    if (mant > kMax64 || mant < kMin64) {
        tooLarge = true;
        return false;
    }
    out = Decimal(static_cast<std::int64_t>(mant), scale);
    return true;
}

Decimal parseOrThrow(const QString& text, QChar sep, QChar group) {
    Decimal d;
    bool tooLarge = false;
    if (!parseText(text, sep, group, true, false, d, tooLarge)) {
        if (tooLarge)
            throw DecimalError(QStringLiteral("'%1' está fora da faixa de valores").arg(text).toStdString());
        throw DecimalError(QStringLiteral("'%1' não é um valor numérico válido").arg(text).toStdString());
    }
    return d;
}

// Built backwards in a local buffer: one allocation for the result.
QString digitsText(i128 units, int scale, QChar sep, QChar group) {
    // 39 digits at most, a separator every three, the point and the sign.
    char16_t buf[80];
    char16_t* const end = buf + std::size(buf);
    char16_t* p = end;
    i128 u = abs128(units);
    int n = 0;
    do {
        if (n > scale && (n - scale) % 3 == 0 && !group.isNull()) *--p = group.unicode();
        *--p = char16_t(u'0' + int(u % 10));
        u /= 10;
        if (++n == scale) *--p = sep.unicode();
    } while (u != 0 || n <= scale);
    if (units < 0) *--p = u'-';
    return QString(reinterpret_cast<const QChar*>(p), end - p);
}

[[maybe_unused]] const int kMetaTypeId = [] {
    const int id = qRegisterMetaType<Decimal>("kpdv::Decimal");
    // A loaded library with its own copy of this code (the SAT emulator) must
    // not register the conversions a second time.
    if (!QMetaType::hasRegisteredConverterFunction<Decimal, QString>())
        QMetaType::registerConverter<Decimal, QString>([](const Decimal& d) { return d.toString(); });
    if (!QMetaType::hasRegisteredConverterFunction<Decimal, double>())
        QMetaType::registerConverter<Decimal, double>([](const Decimal& d) { return d.toDouble(); });
    return id;
}();

} // namespace

Decimal::Decimal(std::int64_t units, int scale) : m_units(units), m_scale(scale) {
    checkScale(scale);
}

Decimal Decimal::fromDouble(double v) {
    if (!std::isfinite(v)) throw DecimalError("Valor numérico inválido (infinito ou NaN)");
    Decimal d;
    bool tooLarge = false;
    if (!parseText(QString::number(v, 'g', 15), u'.', QChar(), true, true, d, tooLarge))
        throw DecimalError(QStringLiteral("Valor %1 fora da faixa").arg(v, 0, 'g', 15).toStdString());
    return d;
}

Decimal Decimal::parse(const QString& text) {
    return parseOrThrow(text, u'.', QChar());
}

Decimal Decimal::parseBr(const QString& text) {
    return parseOrThrow(text, u',', u'.');
}

bool Decimal::tryParse(const QString& text, Decimal& out) {
    bool tooLarge = false;
    return parseText(text, u'.', QChar(), true, false, out, tooLarge);
}

bool Decimal::tryParseBr(const QString& text, Decimal& out) {
    bool tooLarge = false;
    return parseText(text, u',', u'.', true, false, out, tooLarge);
}

Decimal Decimal::fromVariant(const QVariant& v) {
    if (v.isNull() || !v.isValid()) return Decimal();
    if (v.metaType() == QMetaType::fromType<Decimal>()) return v.value<Decimal>();
    switch (v.metaType().id()) {
    case QMetaType::Bool:
        return fromInt(v.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return fromInt(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong u = v.toULongLong();
        if (u > static_cast<qulonglong>(kMax64)) overflow("conversão de inteiro");
        return fromInt(static_cast<std::int64_t>(u));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        return fromDouble(v.toDouble());
    case QMetaType::QByteArray:
        return parse(QString::fromLatin1(v.toByteArray()));
    default:
        return parse(v.toString());
    }
}

Decimal Decimal::rounded(int places, Rounding rule) const {
    checkScale(places);
    if (places >= m_scale) return withScale(places);
    return Decimal(fit64(dropDigits(m_units, m_scale, places, rule), "arredondamento"), places);
}

Decimal Decimal::withScale(int places) const {
    checkScale(places);
    if (places < m_scale) {
        if (m_units % static_cast<std::int64_t>(pow10(m_scale - places)) != 0)
            throw DecimalError("Redução de casas decimais perderia dígitos");
        return Decimal(m_units / static_cast<std::int64_t>(pow10(m_scale - places)), places);
    }
    return Decimal(fit64(alignUnits(*this, places), "ajuste de casas decimais"), places);
}

Decimal Decimal::abs() const {
    if (m_units == kMin64) overflow("valor absoluto");
    return Decimal(m_units < 0 ? -m_units : m_units, m_scale);
}

QString Decimal::toString() const {
    return digitsText(m_units, m_scale, u'.', QChar());
}

QString Decimal::toString(int places) const {
    return rounded(places, Rounding::HalfUp).toString();
}

QString Decimal::toBr(int places, bool thousands) const {
    const Decimal r = rounded(places, Rounding::HalfUp);
    return digitsText(r.m_units, r.m_scale, u',', thousands ? QChar(u'.') : QChar());
}

double Decimal::toDouble() const {
    return toString().toDouble();
}

std::int64_t Decimal::toInt64(Rounding rule) const {
    return rounded(0, rule).m_units;
}

Decimal Decimal::operator-() const {
    if (m_units == kMin64) overflow("troca de sinal");
    return Decimal(-m_units, m_scale);
}

Decimal Decimal::operator+(const Decimal& o) const {
    const int s = std::max(m_scale, o.m_scale);
    return Decimal(fit64(alignUnits(*this, s) + alignUnits(o, s), "soma"), s);
}

Decimal Decimal::operator-(const Decimal& o) const {
    const int s = std::max(m_scale, o.m_scale);
    return Decimal(fit64(alignUnits(*this, s) - alignUnits(o, s), "subtração"), s);
}

Decimal Decimal::operator*(const Decimal& o) const {
    // |units| < 2^63 each, so the product fits in 127 bits.
    i128 p = static_cast<i128>(m_units) * static_cast<i128>(o.m_units);
    int s = m_scale + o.m_scale;
    // Trailing zeros of the exact product may go when the full scale does not fit.
    if (s > MaxScale || p > kMax64 || p < kMin64) stripZeros(p, s, std::max(m_scale, o.m_scale));
    if (s > MaxScale)
        throw DecimalError("Produto exige mais de 18 casas decimais; use multiply() com arredondamento");
    return Decimal(fit64(p, "multiplicação"), s);
}

Decimal Decimal::multiply(const Decimal& o, int places, Rounding rule) const {
    checkScale(places);
    const i128 p = static_cast<i128>(m_units) * static_cast<i128>(o.m_units);
    const int s = m_scale + o.m_scale;
    if (places >= s) {
        if (abs128(p) > kGuard / pow10(places - s)) overflow("multiplicação");
        return Decimal(fit64(p * pow10(places - s), "multiplicação"), places);
    }
    return Decimal(fit64(dropDigits(p, s, places, rule), "multiplicação"), places);
}

Decimal Decimal::divide(const Decimal& divisor, int places, Rounding rule) const {
    checkScale(places);
    if (divisor.m_units == 0) throw DecimalError("Divisão por zero");
    const bool neg = (m_units < 0) != (divisor.m_units < 0);
    const i128 num = abs128(m_units);
    const i128 den = abs128(divisor.m_units);
    // Digits past the cut: half up needs one, Arredonda removes noise at the
    // ninth place using the tenth; the rest of the quotient never matters.
    const int extra = 10;
    const int target = places + extra;
    // value = num/den * 10^(ds - s); wanted: floor(num * 10^(ds - s + target) / den)
    const int k = divisor.m_scale - m_scale + target;
    i128 q = 0;
    if (k >= 0) {
        q = num / den;
        i128 r = num % den;
        for (int i = 0; i < k; ++i) {
            if (q > kGuard) overflow("divisão");
            r *= 10;
            q = q * 10 + r / den;
            r %= den;
        }
    } else {
        const i128 d2 = den * pow10(-k);
        q = num / d2;
    }
    if (neg) q = -q;
    return Decimal(fit64(dropDigits(q, target, places, rule), "divisão"), places);
}

bool Decimal::operator==(const Decimal& o) const {
    const int s = std::max(m_scale, o.m_scale);
    return alignUnits(*this, s) == alignUnits(o, s);
}

std::strong_ordering Decimal::operator<=>(const Decimal& o) const {
    const int s = std::max(m_scale, o.m_scale);
    const i128 a = alignUnits(*this, s);
    const i128 b = alignUnits(o, s);
    if (a < b) return std::strong_ordering::less;
    if (a > b) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

std::ostream& operator<<(std::ostream& os, const Decimal& d) {
    return os << d.toString().toStdString();
}

} // namespace kpdv
