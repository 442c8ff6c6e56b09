/*
 * Common helpers of the station: messages, dataset handling, fixed-width text, dates, rounding,
 * checks of documents and cheque lines, and a reversible masking of short texts. They are free
 * functions that keep no state between calls; what outlives a call is the change made to a Dataset
 * passed in. Numbers as text follow the Brazilian notation, with a decimal comma. Failures are
 * reported in different ways, by a dialog, a marker such as "!", an empty result or a
 * DecimalError, so a caller must know which one applies.
 */
#include "foundation/Biblio.h"

#include "foundation/Prompt.h"
#include "platform/core/Cp1252.h"
#include "platform/core/DigitoVerificador.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"

#include <QDate>
#include <QLocale>
#include <QRandomGenerator>

namespace kpdv {

namespace {

const QString kCaptionAviso = QStringLiteral("Aviso do Sistema");

// Trim as the station does: every byte up to the blank goes at both ends.
QByteArray trimBytes(const QByteArray& b) {
    // The bytes are compared as unsigned because a plain char may be signed, and accented letters
    // would then count as below the blank. Text made only of blanks gives an empty result.
    qsizetype start = 0;
    qsizetype end = b.size();
    while (start < end && static_cast<unsigned char>(b[start]) <= 0x20)
        ++start;
    while (end > start && static_cast<unsigned char>(b[end - 1]) <= 0x20)
        --end;
    return b.mid(start, end - start);
}

// A null QChar counts as blank too. For Criptografa a blank key means "draw one" when encoding and
// "take it from the text" when decoding.
bool isBlankKey(QChar c) {
    return c.unicode() <= 0x20;
}

unsigned char keyByte(QChar c) {
    const int b = cp1252Byte(c.unicode());
    return static_cast<unsigned char>(b < 0 ? '?' : b);
}

// A number as the station's notation writes it when taken as text.
QString variantText(const QVariant& v, bool& ok) {
    ok = true;
    // Decimal is not a built-in metatype with a constant id, so it is tested before the switch. It
    // keeps its own scale.
    if (v.metaType() == QMetaType::fromType<Decimal>()) {
        const Decimal d = v.value<Decimal>();
        return d.toBr(d.scale(), false);
    }
    switch (v.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits hide binary noise: 0.1 + 0.2 comes out as 0,3 in a comma
        // locale.
        return QLocale().toString(v.toDouble(), 'g', 15).remove(QLocale().groupSeparator());
    case QMetaType::QDate:
        return v.toDate().toString(QStringLiteral("dd/MM/yyyy"));
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        // Midnight is taken as "no time given", so a moment at exactly 00:00:00 is written as a
        // date alone.
        if (dt.time() == QTime(0, 0)) return dt.toString(QStringLiteral("dd/MM/yyyy"));
        return dt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    default:
        break;
    }
    if (!v.canConvert<QString>()) {
        ok = false;
        return {};
    }
    return v.toString();
}

// The value as a number; false when it is not one.
bool variantNumber(const QVariant& v, Decimal& out) {
    if (v.isNull() || !v.isValid()) return false;
    try {
        switch (v.metaType().id()) {
        case QMetaType::QString:
        case QMetaType::QByteArray: {
            // Text in the station's notation: decimal comma, point thousands.
            const QString t = v.toString().trimmed();
            bool ok = false;
            // Only tests the syntax; the value comes from parseBr, so it never passes through a
            // double. The default locale has to be Brazilian for both to read the text alike.
            QLocale().toDouble(t, &ok);
            if (!ok) return false;
            out = Decimal::parseBr(t);
            return true;
        }
        default:
            break;
        }
        if (v.metaType() != QMetaType::fromType<Decimal>() && !v.canConvert<double>()) return false;
        out = Decimal::fromVariant(v);
        return true;
    } catch (const DecimalError&) {
        return false;
    }
}

} // namespace

// A tipo other than "I" or "E" shows nothing.
void MostraAviso(const QString& texto, const QString& tipo) {
    if (tipo == QLatin1String("I"))
        prompt().show(kCaptionAviso, texto, Prompt::Icon::Information);
    else if (tipo == QLatin1String("E"))
        prompt().show(kCaptionAviso, texto, Prompt::Icon::Error);
}

// Only "N" passes false as the last argument; an empty padrao counts as yes.
bool Confirma(const QString& texto, const QString& padrao) {
    return prompt().confirm(QStringLiteral("Confirmação do Sistema"), texto, padrao != QLatin1String("N"));
}

// The parts are joined as they stand: condicao must bring its own WHERE or ORDER BY. The dataset
// stays open for the caller to read.
bool AbreConsulta(db::Dataset& consulta, const QString& tabela, const QString& campos,
                  const QString& condicao) {
    consulta.close();
    QString sql = QStringLiteral("SELECT ") + campos + QStringLiteral(" FROM ") + tabela;
    if (!condicao.isEmpty()) sql += u' ' + condicao;
    consulta.setSql(sql);
    consulta.open();
    return !consulta.isEmpty();
}

// Replaces the dataset's SQL, so a later ReabreConsulta on it would ask for the clock again. The
// clock SQL must name its column DT_SRV.
QDateTime DataHoraServidor(db::Dataset& consulta) {
    consulta.close();
    consulta.setSql(consulta.connection().serverClockSql());
    consulta.open();
    return consulta.asDateTime(QStringLiteral("DT_SRV"));
}

void ReabreConsulta(db::Dataset& consulta) {
    consulta.close();
    consulta.open();
}

// Zero and negative counts give an empty string, so callers may pass a difference of widths
// unchecked.
QString Espacos(int quantidade) {
    return quantidade > 0 ? QString(quantidade, u' ') : QString();
}

// Zero-padded number in which largura counts digits and not the comma: 12.5 with largura 6 and 2
// decimals gives "12,50", four digits, then two zeros in front, "0012,50". A value that is not a
// number, or that cannot be written, gives "!".
QString FormataNumero(const QVariant& valor, int largura, int decimais) {
    Decimal v;
    if (!variantNumber(valor, v)) return QStringLiteral("!");
    // Negatives are written as zero; otherwise the padding would put zeros in front of the minus
    // sign.
    if (v.isNegative()) v = Decimal();
    const int places = std::clamp(decimais, 0, Decimal::MaxScale);
    QString texto;
    try {
        texto = v.toBr(places, false);
    } catch (const DecimalError&) {
        return QStringLiteral("!");
    }
    // The width counts digits; a number with more digits widens the field.
    int width = largura;
    const int digitos = int(texto.size()) - (decimais > 0 ? 1 : 0);
    if (digitos > width) width = int(texto.size());
    const int zeros = width + (decimais > 0 ? 1 : 0) - int(texto.size());
    return QString(std::max(zeros, 0), u'0') + texto;
}

// "D" puts the blanks after the text, any other modo before it: "AB" in 5 gives "AB   " or "
// AB". Longer text loses its right end, so a number that is too wide loses its last digits. Null
// gives a field of blanks.
QString AlinhaTexto(const QVariant& valor, int largura, const QString& modo) {
    if (valor.isNull() || !valor.isValid()) return Espacos(largura);
    bool ok = false;
    const QString texto = variantText(valor, ok);
    if (!ok || texto.isEmpty()) return Espacos(largura);
    if (texto.size() > largura) return texto.left(std::max(largura, 0));
    if (modo == QLatin1String("D")) return texto + Espacos(largura - int(texto.size()));
    return Espacos(largura - int(texto.size())) + texto;
}

QString DataSQL(const QString& data) {
    const QString t = data.trimmed();
    QDate d = QDate::fromString(t, QStringLiteral("d/M/yyyy"));
    if (!d.isValid()) {
        // Two-digit years fall within 50 years of the current one.
        const QDate shortYear = QDate::fromString(t, QStringLiteral("d/M/yy"));
        if (shortYear.isValid()) {
            // Example with 2030 as the current year: base is 1980, so "80" stays 1980, while "79"
            // gives 1979, below base, and moves to 2079.
            const int base = QDate::currentDate().year() - 50;
            int year = (base / 100) * 100 + shortYear.year() % 100;
            if (year < base) year += 100;
            d = QDate(year, shortYear.month(), shortYear.day());
        }
    }
    // The user is told here, so the caller only has to stop on the empty result. Blank text ends
    // here too.
    if (!d.isValid()) {
        MostraAviso(QStringLiteral("Data Inválida !"), QStringLiteral("E"));
        return {};
    }
    return d.toString(QStringLiteral("yyyy-MM-dd"));
}

// Catches nothing, unlike variantNumber: a DecimalError from the parse reaches the caller.
Decimal TextoParaNumero(const QString& texto) {
    return Decimal::parseBr(texto);
}

// Thousands points are not removed: "1.234,50" becomes "1.234.50", so pass text without them.
QString VirgulaParaPonto(const QString& texto) {
    return QString(texto).replace(u',', u'.');
}

QString PontoParaVirgula(const QString& texto) {
    return QString(texto).replace(u'.', u',');
}

// The sign of decimais is ignored: -2 rounds to two places just as 2 does.
Decimal Arredonda(const Decimal& valor, int decimais) {
    return valor.rounded(decimais < 0 ? -decimais : decimais, Rounding::Arredonda);
}

Decimal PrecoUnitario(const Decimal& preco) {
    return preco.rounded(2, Rounding::HalfUp);
}

Decimal ValorItem(const Decimal& quantidade, const Decimal& preco, const Decimal& desconto) {
    return Arredonda(quantidade.rounded(3, Rounding::HalfUp) * PrecoUnitario(preco), 2) -
           desconto.rounded(2, Rounding::Arredonda);
}

namespace {

// Plain ASCII on purpose: QChar::isDigit also accepts digits of other scripts, which would break
// the subtractions of '0' below.
bool ehDigito(QChar c) {
    return c >= u'0' && c <= u'9';
}
bool ehLetraMaiuscula(QChar c) {
    return c >= u'A' && c <= u'Z';
}

} // namespace

// Expects bare characters, without points, bars or dashes, and capitals only.
TipoDocumento ClassificaCpfCnpj(const QString& texto) {
    const qsizetype n = texto.size();
    if (n != 11 && n != 14) return TipoDocumento::Invalido;
    bool letras = false;
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = texto.at(i);
        if (ehDigito(c)) continue;
        // Letters only in the root and order of a CNPJ; the check digits stay digits.
        if (n == 14 && i < 12 && ehLetraMaiuscula(c)) {
            letras = true;
            continue;
        }
        return TipoDocumento::Invalido;
    }
    // Repeated digits pass the arithmetic but are never issued.
    if (texto.count(texto.at(0)) == n) return TipoDocumento::Invalido;
    // The CPF's weights run up to 11 without restarting; the CNPJ's restart after 9.
    const int pesoMaximo = n == 11 ? 11 : 9;
    // Computes the digit over the first quantos characters and compares it with the next one. For
    // a CPF that is characters 0 to 8 against 9, then 0 to 9 against 10, so the second check also
    // covers the first check digit.
    auto confere = [&](qsizetype quantos) {
        return DigitoModulo11(QStringView(texto).first(quantos), pesoMaximo) ==
               texto.at(quantos).unicode() - u'0';
    };
    if (!confere(n - 2) || !confere(n - 1)) return TipoDocumento::Invalido;
    if (n == 11) return TipoDocumento::CPF;
    return letras ? TipoDocumento::CNPJAlfanumerico : TipoDocumento::CNPJ;
}

// Two kinds of failure: a character that can never occur, such as a dash or a small letter,
// throws, while a wrong length or check digit returns a blank. Empty text also returns a blank.
QChar ValidaCpfCnpj(const QString& numero) {
    for (const QChar c : numero) {
        if (!ehDigito(c) && !ehLetraMaiuscula(c))
            throw DecimalError(QStringLiteral("'%1' não é um valor inteiro válido").arg(c).toStdString());
    }
    switch (ClassificaCpfCnpj(numero)) {
    case TipoDocumento::CPF:
        return u'F';
    case TipoDocumento::CNPJ:
    case TipoDocumento::CNPJAlfanumerico:
        return u'J';
    case TipoDocumento::Invalido:
        break;
    }
    return u' ';
}

namespace {

// The banks' modulus 10: weights 2 and 1 from the right, the digits of each
// product added, ten minus the remainder (0 for 10).
int modulo10(QStringView digitos) {
    // Example "18": 8 x 2 = 16 adds 1 + 6, 1 x 1 adds 1, the sum is 8 and the digit 2.
    int soma = 0;
    int peso = 2;
    for (qsizetype i = digitos.size() - 1; i >= 0; --i) {
        const int p = (digitos.at(i).unicode() - u'0') * peso;
        soma += p / 10 + p % 10;
        peso = peso == 2 ? 1 : 2;
    }
    const int dv = 10 - soma % 10;
    return dv == 10 ? 0 : dv;
}

} // namespace

// Strict entry to LeCMC7: the line must have 30 digits, with or without separators, and all three
// check digits must match; otherwise it returns nullopt.
std::optional<CMC7> LeCMC7Conferido(const QString& linha) {
    QString digitos;
    for (const QChar c : linha) {
        if (ehDigito(c))
            digitos += c;
        else if (c != u'<' && c != u'>' && c != u':' && c != u' ')
            return std::nullopt;
    }
    if (digitos.size() != 30) return std::nullopt;
    const QStringView d(digitos);
    // Group 1 (bank, agency) is checked by the first digit of group 3, group 2
    // (clearing, cheque number, kind) by the last of group 1, the account by
    // the last of group 3.
    const auto dv = [&](int pos) { return d.at(pos).unicode() - u'0'; };
    // Within the 30 digits, group 1 is 0 to 7, group 2 is 8 to 17 and group 3 is 18 to 29.
    if (modulo10(d.mid(0, 7)) != dv(18) || modulo10(d.mid(8, 10)) != dv(7) ||
        modulo10(d.mid(19, 10)) != dv(29))
        return std::nullopt;
    // The separators are put back because LeCMC7 cuts by fixed positions that count them.
    return LeCMC7(QStringLiteral("<%1<%2>%3:").arg(d.mid(0, 8), d.mid(8, 10), d.mid(18, 12)));
}

// Cuts without checking anything. With "<" in front, that one character goes and the second "<"
// stays at position 8, so the cheque number starts at 12. A short line gives empty fields.
CMC7 LeCMC7(const QString& linha) {
    QString s = linha;
    const qsizetype pos = s.indexOf(u'<');
    if (pos >= 0) s.remove(pos, pos + 1); // as many characters as the separator's position
    CMC7 r;
    r.banco = s.mid(0, 3).trimmed();
    r.agencia = s.mid(3, 4).trimmed();
    r.cheque = s.mid(12, 6).trimmed();
    r.conta = s.mid(24, 6).trimmed();
    r.ultimoDigito = s.mid(30, 1).trimmed();
    return r;
}

QString NomeEstacao() {
    const QString nome = os::computerName();
    return nome.trimmed().isEmpty() ? QString() : nome;
}

QString VersaoPrograma() {
    return os::programVersion();
}

// Adds the digits until one is left: 199 gives 19, then 10, then 1.
int RaizDigital(int numero) {
    int n = numero < 0 ? -numero : numero;
    while (n > 9) {
        int soma = 0;
        for (; n > 0; n /= 10)
            soma += n % 10;
        n = soma;
    }
    return n;
}

// Shifts each byte by the digital root of the key plus 10 and puts the key byte in front. With key
// 'A' (65, root 2, shift 12) "AB" becomes "AMN", and mode 'D' turns that back into "AB". Blanks at
// the ends of the text are not kept. Empty text returns before modo is looked at.
QString Criptografa(const QString& texto, QChar modo, QChar chave) {
    const QByteArray entrada = trimBytes(toCp1252(texto));
    if (entrada.isEmpty()) return {};
    if (modo == u'E') {
        unsigned char k = 0;
        if (isBlankKey(chave)) {
            int n = 0;
            // Drawn again until it is at least 100, which keeps the key byte out of the range that
            // trimBytes strips; losing it would make the text undecodable.
            do {
                n = int(QRandomGenerator::global()->bounded(256));
            } while (n < 100);
            k = static_cast<unsigned char>(n);
        } else {
            k = keyByte(chave);
        }
        const int shift = RaizDigital(k) + 10;
        QByteArray saida;
        saida.reserve(entrada.size() + 1);
        saida.append(char(k));
        for (const char c : entrada)
            saida.append(char((static_cast<unsigned char>(c) + shift) & 0xFF));
        return fromCp1252(trimBytes(saida));
    }
    if (modo == u'D') {
        const auto first = static_cast<unsigned char>(entrada.at(0));
        const unsigned char k = isBlankKey(chave) ? first : keyByte(chave);
        // Can only differ when the caller gave a key, since a blank one was just taken from this
        // same byte.
        if (k != first) {
            prompt().show(QStringLiteral("Erro"), QStringLiteral("Chave de Descriptografia inválida!"),
                          Prompt::Icon::Warning);
            return {};
        }
        const int shift = RaizDigital(k) + 10;
        QByteArray saida;
        saida.reserve(entrada.size() - 1);
        // Starts after the key byte. The mask undoes the wrap of the encoding: with shift 12, 250
        // was stored as 6, and 6 - 12 gives 250 again.
        for (qsizetype i = 1; i < entrada.size(); ++i)
            saida.append(char((static_cast<unsigned char>(entrada.at(i)) - shift) & 0xFF));
        return fromCp1252(trimBytes(saida));
    }
    prompt().show(QStringLiteral("Aviso"), QStringLiteral("Modo de Criptografia deve ser \"E\" ou \"D\"!"),
                  Prompt::Icon::Information);
    return {};
}

} // namespace kpdv
