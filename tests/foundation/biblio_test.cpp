#include "foundation/Biblio.h"
#include "platform/core/Cp1252.h"
#include "tests/support/RecordingPrompt.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace kpdv;
using kpdv::test::RecordingPrompt;

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

Decimal D(const char* t) {
    return Decimal::parse(QString::fromUtf8(t));
}

} // namespace

TEST(FoundationMessages, MostraAvisoKinds) {
    RecordingPrompt p;
    MostraAviso(QStringLiteral("Informação\rsegunda linha"), QStringLiteral("I"));
    MostraAviso(QStringLiteral("Falhou"), QStringLiteral("E"));
    MostraAviso(QStringLiteral("nada"), QStringLiteral("X"));
    MostraAviso(QStringLiteral("nada"), QStringLiteral("i"));
    MostraAviso(QStringLiteral("nada"), QString());
    const auto calls = p.calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].caption, "Aviso do Sistema");
    EXPECT_EQ(calls[0].text, "Informação\rsegunda linha");
    EXPECT_EQ(calls[0].icon, Prompt::Icon::Information);
    EXPECT_EQ(calls[1].caption, "Aviso do Sistema");
    EXPECT_EQ(calls[1].icon, Prompt::Icon::Error);
}

TEST(FoundationMessages, ConfirmaDefaultFollowsTheLetter) {
    RecordingPrompt p;
    p.answerConfirm(true);
    p.answerConfirm(false);
    p.answerConfirm(true);
    EXPECT_TRUE(Confirma(QStringLiteral("Confirma?"), QStringLiteral("N")));
    EXPECT_FALSE(Confirma(QStringLiteral("Confirma?"), QStringLiteral("Y")));
    EXPECT_TRUE(Confirma(QStringLiteral("Confirma?"), QStringLiteral("S")));
    const auto calls = p.calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].caption, "Confirmação do Sistema");
    EXPECT_EQ(calls[0].kind, RecordingPrompt::Kind::Confirm);
    EXPECT_FALSE(calls[0].defaultYes);
    EXPECT_TRUE(calls[1].defaultYes);
    EXPECT_TRUE(calls[2].defaultYes);
}

TEST(FoundationMessages, DefaultPromptAnswersWithTheDefault) {
    // No prompt installed: the standard-error prompt takes the default answer.
    EXPECT_FALSE(Confirma(QStringLiteral("Sem janela?"), QStringLiteral("N")));
    EXPECT_TRUE(Confirma(QStringLiteral("Sem janela?"), QStringLiteral("Y")));
    EXPECT_FALSE(prompt().input(QStringLiteral("Senha"), QStringLiteral("Senha:"), {}, true).has_value());
}

TEST(FoundationText, FormataNumero) {
    struct Case {
        QVariant value;
        int width;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {12.5, 8, 2, "000012,50"},
        {7, 10, 0, "0000000007"},
        {-5, 4, 0, "0000"},
        {QVariant::fromValue(D("-0.01")), 3, 2, "0,00"},
        {QStringLiteral("abc"), 5, 0, "!"},
        {QString(), 5, 0, "!"},
        {QVariant(), 5, 0, "!"},
        {123.45, 3, 2, "0123,45"},
        {1234567, 3, 0, "1234567"},
        {QVariant::fromValue(D("1234.565")), 8, 2, "001234,57"},
        // Digits that exactly fill the width keep the field width + 1 long.
        {QVariant::fromValue(D("99.994")), 4, 2, "99,99"},
        {QVariant::fromValue(D("1234.56")), 6, 2, "1234,56"},
        {QStringLiteral("1.234,5"), 7, 2, "01234,50"},
        {QStringLiteral("12,5"), 4, 1, "012,5"},
        {QStringLiteral("12.5"), 3, 1, "!"},
        {qlonglong(42), 6, 0, "000042"},
        {0.1 + 0.2, 1, 2, "00,30"},
        {QVariant::fromValue(D("123456789012345.67")), 18, 2, "0123456789012345,67"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormataNumero(c.value, c.width, c.decimals), QString::fromUtf8(c.expected))
            << c.value.toString().toStdString() << " w=" << c.width << " d=" << c.decimals;
}

TEST(FoundationText, AlinhaTextoAndEspacos) {
    struct Case {
        QVariant value;
        int width;
        const char* mode;
        const char* expected;
    };
    const Case cases[] = {
        {QStringLiteral("ABCDE"), 3, "D", "ABC"},
        {QStringLiteral("ABCDE"), 3, "E", "ABC"},
        {QStringLiteral("AB"), 5, "D", "AB   "},
        {QStringLiteral("AB"), 5, "E", "   AB"},
        {QStringLiteral("AB"), 5, "", "   AB"},
        {QString(), 4, "D", "    "},
        {QVariant(), 4, "E", "    "},
        {QVariant(QMetaType::fromType<QString>()), 2, "D", "  "},
        {123, 6, "E", "   123"},
        {12.5, 6, "D", "12,5  "},
        {QVariant::fromValue(D("3.50")), 6, "E", "  3,50"},
        {QDate(2024, 3, 9), 12, "D", "09/03/2024  "},
        {QStringLiteral("Ação"), 6, "D", "Ação  "},
        {QStringLiteral("AB"), 0, "D", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AlinhaTexto(c.value, c.width, QString::fromUtf8(c.mode)), QString::fromUtf8(c.expected))
            << c.value.toString().toStdString() << " w=" << c.width;
    EXPECT_EQ(Espacos(3), "   ");
    EXPECT_EQ(Espacos(0), "");
    EXPECT_EQ(Espacos(-2), "");
}

TEST(FoundationText, DataSQL) {
    RecordingPrompt p;
    EXPECT_EQ(DataSQL(QStringLiteral("29/02/2024")), "2024-02-29");
    EXPECT_EQ(DataSQL(QStringLiteral("1/3/2024")), "2024-03-01");
    EXPECT_EQ(DataSQL(QStringLiteral("05/06/24")), "2024-06-05");
    EXPECT_EQ(p.count(), 0);
    for (const char* bad : {"31/02/2024", "2024-02-01", "", "abc", "32/01/2024"}) {
        p.clear();
        EXPECT_EQ(DataSQL(QString::fromUtf8(bad)), "") << bad;
        ASSERT_EQ(p.count(), 1) << bad;
        EXPECT_EQ(p.last().text, "Data Inválida !");
        EXPECT_EQ(p.last().caption, "Aviso do Sistema");
        EXPECT_EQ(p.last().icon, Prompt::Icon::Error);
    }
}

TEST(FoundationText, NumberTextConversions) {
    EXPECT_EQ(TextoParaNumero(QStringLiteral("1.234,56")), D("1234.56"));
    EXPECT_EQ(TextoParaNumero(QStringLiteral("-0,5")), D("-0.5"));
    EXPECT_EQ(TextoParaNumero(QStringLiteral("12")), D("12"));
    EXPECT_THROW(TextoParaNumero(QStringLiteral("12,3,4")), DecimalError);
    EXPECT_THROW(TextoParaNumero(QStringLiteral("")), DecimalError);
    EXPECT_THROW(TextoParaNumero(QStringLiteral("R$ 1,00")), DecimalError);
    EXPECT_EQ(VirgulaParaPonto(QStringLiteral("1,5;2,5")), "1.5;2.5");
    EXPECT_EQ(PontoParaVirgula(QStringLiteral("1.234.5")), "1,234,5");
}

TEST(FoundationText, Arredonda) {
    struct Case {
        const char* value;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {"2.345", 2, "2.34"},    {"2.355", 2, "2.36"}, {"0.12503", 2, "0.12"}, {"0.13503", 2, "0.14"},
        {"2.345", -2, "2.34"},   {"12.5", 0, "12"},    {"13.5", 0, "14"},      {"-2.355", 2, "-2.35"},
        {"1.23456", 3, "1.235"}, {"10", 2, "10.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Arredonda(D(c.value), c.decimals), D(c.expected)) << c.value << " " << c.decimals;
    EXPECT_EQ(Arredonda(D("2.345"), 2).scale(), 2);
}

TEST(FoundationIds, ValidaCpfCnpj) {
    struct Case {
        const char* number;
        char16_t expected;
    };
    const Case cases[] = {
        {"52998224725", u'F'}, // valid CPF
        {"11144477735", u'F'},
        {"00000000000", u' '}, // repeated digits satisfy the arithmetic but are never issued
        {"11111111111", u' '},
        {"00000000000000", u' '},
        {"12ABC34501DE35", u'J'}, // alphanumeric CNPJ
        {"12ABC34501DE36", u' '},
        {"12ABC34501D35E", u' '}, // letters only before the check digits
        {"A2998224725", u' '},    // no letters in a CPF
        {"52998224726", u' '},    // wrong second check digit
        {"52998224715", u' '},    // wrong first check digit
        {"11222333000181", u'J'}, // valid CNPJ
        {"11444777000161", u'J'},
        {"11222333000182", u' '},
        {"11222333000171", u' '},
        {"529982247250", u' '}, // 12 digits
        {"5299822472", u' '},   // 10 digits
        {"", u' '},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ValidaCpfCnpj(QString::fromUtf8(c.number)), QChar(c.expected)) << c.number;
    for (const char* bad :
         {"529.982.247-25", "5299822472a", " 52998224725", "11.222.333/0001-81", "12abc34501de35"})
        EXPECT_THROW(ValidaCpfCnpj(QString::fromUtf8(bad)), DecimalError) << bad;
}

TEST(FoundationIds, LeCMC7) {
    struct Case {
        const char* line;
        const char* banco;
        const char* agencia;
        const char* cheque;
        const char* ultimo;
        const char* conta;
    };
    // After the leading "<": 1-3 bank, 4-7 agency, 13-18 cheque, 25-30 account, 31 last digit.
    const Case cases[] = {
        {"<23712345<0180001235>876543210123:", "237", "1234", "000123", "2", "432101"},
        // Without a leading separator, nine characters go from the "<" at position 9.
        {"23712345<0180001235>876543210123:", "237", "1234", "765432", "", ""},
        {"<0010", "001", "0", "", "", ""},
        {"", "", "", "", "", ""},
        {"< 1 2 3  ", "1", "2 3", "", "", ""},
    };
    for (const Case& c : cases) {
        const CMC7 r = LeCMC7(QString::fromUtf8(c.line));
        EXPECT_EQ(r.banco, QString::fromUtf8(c.banco)) << c.line;
        EXPECT_EQ(r.agencia, QString::fromUtf8(c.agencia)) << c.line;
        EXPECT_EQ(r.cheque, QString::fromUtf8(c.cheque)) << c.line;
        EXPECT_EQ(r.ultimoDigito, QString::fromUtf8(c.ultimo)) << c.line;
        EXPECT_EQ(r.conta, QString::fromUtf8(c.conta)) << c.line;
    }
}

TEST(FoundationIds, LeCMC7ConferidoChecksTheThreeDigits) {
    // Check digits: 1 (group 2) at 8, 2 (group 1) at 19, 4 (account) at 30.
    const QString boa = QStringLiteral("<23712341<0180001235>276543210124:");
    const std::optional<CMC7> r = LeCMC7Conferido(boa);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->banco, "237");
    EXPECT_EQ(r->agencia, "1234");
    EXPECT_EQ(r->cheque, "000123");
    EXPECT_EQ(r->conta, "432101");
    // Without separators the fields are the same.
    const std::optional<CMC7> semSeparador =
        LeCMC7Conferido(QStringLiteral("237123410180001235276543210124"));
    ASSERT_TRUE(semSeparador);
    EXPECT_EQ(semSeparador->cheque, "000123");
    for (const char* ruim : {"<23712340<0180001235>276543210124:",  // group 2 digit
                             "<23712341<0180001235>376543210124:",  // group 1 digit
                             "<23712341<0180001235>276543210125:",  // account digit
                             "<23712341<0180001235>27654321012:",   // short
                             "<23712341<0180001235>2765432101244:", // long
                             "<2371234X<0180001235>276543210124:",  // garbage
                             ""})
        EXPECT_FALSE(LeCMC7Conferido(QString::fromUtf8(ruim))) << ruim;
}

TEST(FoundationIds, LeCMC7RemovesAsManyAsTheSeparatorsPosition) {
    // "<" at position 3: three characters go from there.
    const CMC7 r = LeCMC7(QStringLiteral("AB<XY2371234"));
    EXPECT_EQ(r.banco, "AB2");
    EXPECT_EQ(r.agencia, "3712");
}

TEST(FoundationEnvironment, StationAndVersion) {
    EXPECT_LE(NomeEstacao().size(), 15);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$")).match(VersaoPrograma()).hasMatch())
        << VersaoPrograma().toStdString();
}

TEST(FoundationCipher, RoundTripAndLayout) {
    RecordingPrompt p;
    const QChar key = u'K'; // 75: digital root 3, shift 13
    const QString cipher = Criptografa(QStringLiteral("Senha d'Ação 123"), u'E', key);
    EXPECT_EQ(cipher.at(0), key);
    EXPECT_EQ(cipher.size(), 17);
    EXPECT_EQ(cipher.at(1), QChar(u'S' + 13));
    EXPECT_EQ(Criptografa(cipher, u'D', key), "Senha d'Ação 123");
    // Blanks around the input go; a blank key deciphers with the cipher's own first character.
    EXPECT_EQ(Criptografa(QStringLiteral("  abc  "), u'E', key),
              Criptografa(QStringLiteral("abc"), u'E', key));
    EXPECT_EQ(Criptografa(Criptografa(QStringLiteral("  abc  "), u'E', key), u'D', key), "abc");
    EXPECT_EQ(Criptografa(cipher, u'D', u' '), "Senha d'Ação 123");
    // The random key is drawn from 100 to 255.
    const QString random = Criptografa(QStringLiteral("xyz"), u'E', u' ');
    EXPECT_GE(toCp1252(random.left(1)).at(0) & 0xFF, 100);
    EXPECT_EQ(Criptografa(random, u'D', u' '), "xyz");
    EXPECT_EQ(p.count(), 0);
}

TEST(FoundationCipher, WrapsAroundModulo256) {
    RecordingPrompt p;
    // 'z' (122): digital root 5, shift 15. 0xF5 + 15 = 0x104 -> 0x04.
    const QString plain = fromCp1252(QByteArray("a\xF5\xFF"
                                                "b"));
    const QString cipher = Criptografa(plain, u'E', u'z');
    EXPECT_EQ(toCp1252(cipher), QByteArray("z"
                                           "p\x04\x0E"
                                           "q"));
    EXPECT_EQ(Criptografa(cipher, u'D', u'z'), plain);
    // Characters below 256 minus the shift survive for every key.
    QString all;
    for (int c = 0x21; c < 256 - 19; ++c)
        all += fromCp1252(QByteArray(1, char(c)));
    for (const QChar k : {u'A', u'0', u'~', u'\u00E9', u'\u20AC'})
        EXPECT_EQ(Criptografa(Criptografa(all, u'E', k), u'D', k), all) << int(k.unicode());
}

TEST(FoundationCipher, ErrorsAndEmptyInput) {
    RecordingPrompt p;
    EXPECT_EQ(Criptografa(QString(), u'E', u'K'), "");
    EXPECT_EQ(Criptografa(QStringLiteral(" \t "), u'D', u'K'), "");
    EXPECT_EQ(Criptografa(QStringLiteral(" "), u'X', u'K'), "");
    EXPECT_EQ(p.count(), 0);

    const QString cipher = Criptografa(QStringLiteral("abc"), u'E', u'K');
    EXPECT_EQ(Criptografa(cipher, u'D', u'L'), "");
    ASSERT_EQ(p.count(), 1);
    EXPECT_EQ(p.last().caption, "Erro");
    EXPECT_EQ(p.last().text, "Chave de Descriptografia inválida!");
    EXPECT_EQ(p.last().icon, Prompt::Icon::Warning);

    EXPECT_EQ(Criptografa(QStringLiteral("abc"), u'e', u'K'), "");
    ASSERT_EQ(p.count(), 2);
    EXPECT_EQ(p.last().caption, "Aviso");
    EXPECT_EQ(p.last().text, "Modo de Criptografia deve ser \"E\" ou \"D\"!");
    EXPECT_EQ(p.last().icon, Prompt::Icon::Information);
}

TEST(FoundationCipher, RaizDigital) {
    const int cases[][2] = {{0, 0}, {7, 7}, {75, 3}, {99, 9}, {255, 3}, {100, 1}, {199, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(RaizDigital(c[0]), c[1]) << c[0];
}
