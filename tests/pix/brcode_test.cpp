#include "fiscal/pix/BrCode.h"

#include <gtest/gtest.h>

using namespace kpdv::pix;

// Expected values worked out by hand, bit by bit, outside this code.
TEST(BrCode, CrcDoPadraoCcittFalse) {
    EXPECT_EQ(Crc16("123456789"), 0x29B1);
    EXPECT_EQ(Crc16(""), 0xFFFF);
}

TEST(BrCode, MontaOBrCodeDinamicoCampoACampo) {
    struct Caso {
        BrCodeDinamico dados;
        const char* esperado;
    } casos[] = {
        {{QStringLiteral("pix.example.com/qr/93598be0-1bd0-4997-8318-81776a1d8a99"),
          QStringLiteral("Empresa"),
          QStringLiteral("São Paulo"),
          {}},
         "00020101021226770014br.gov.bcb.pix2555pix.example.com/qr/93598be0-1bd0-4997-8318-81776a1d8a99"
         "5204000053039865802BR5907EMPRESA6009SAO PAULO62070503***6304C009"},
        // Accents folded, amount in field 54.
        {{QStringLiteral("qr.pixsim.test/qr/v2/0123456789abcdef0123456789abcdef"),
          QStringLiteral("Padaria São João Ltda"), QStringLiteral("são paulo"), QStringLiteral("12.34")},
         "00020101021226750014br.gov.bcb.pix2553qr.pixsim.test/qr/v2/0123456789abcdef0123456789abcdef"
         "520400005303986540512.345802BR5921PADARIA SAO JOAO LTDA6009SAO PAULO62070503***6304FCCB"},
    };
    for (const Caso& c : casos) {
        const QString br = MontaBrCode(c.dados);
        EXPECT_EQ(br, QLatin1String(c.esperado));
        const BrCodeLido lido = LeBrCode(br);
        EXPECT_EQ(lido.location(), c.dados.location);
        EXPECT_EQ(lido.valor(), c.dados.valor);
    }
}

TEST(BrCode, NomeECidadeCortadosAoLimite) {
    const QString br = MontaBrCode({QStringLiteral("x.test/qr/1"),
                                    QString(40, QLatin1Char('a')),
                                    QStringLiteral("Cidade Com Nome Muito Comprido"),
                                    {}});
    const BrCodeLido lido = LeBrCode(br);
    EXPECT_EQ(lido.campos.value(QStringLiteral("59")), QString(25, QLatin1Char('A')));
    EXPECT_EQ(lido.campos.value(QStringLiteral("60")).size(), 15);
}

TEST(BrCode, RecusaOQueNaoCabe) {
    EXPECT_THROW(MontaBrCode({QString(78, QLatin1Char('x')), QStringLiteral("A"), QStringLiteral("B"), {}}),
                 std::invalid_argument);
    EXPECT_THROW(MontaBrCode({QStringLiteral("x.test/1"), QStringLiteral("A"), QStringLiteral("B"),
                              QStringLiteral("1,00")}),
                 std::invalid_argument);
    EXPECT_THROW(MontaBrCode({QStringLiteral("x.test/1"), QStringLiteral("日本"), QStringLiteral("B"), {}}),
                 std::invalid_argument);
}

TEST(BrCode, LeituraRecusaBrCodeAlterado) {
    const QString bom = MontaBrCode({QStringLiteral("x.test/qr/1"), QStringLiteral("LOJA"),
                                     QStringLiteral("SP"), QStringLiteral("10.00")});
    QString valorTrocado = bom;
    valorTrocado.replace(QStringLiteral("10.00"), QStringLiteral("90.00"));
    QString semPix = bom;
    semPix.replace(QStringLiteral("br.gov.bcb.pix"), QStringLiteral("br.gov.bcb.xyz"));
    const auto comCrc = [](QString s) {
        s.chop(4);
        return s + QStringLiteral("%1").arg(Crc16(s.toUtf8()), 4, 16, QLatin1Char('0')).toUpper();
    };
    const QString casos[] = {
        valorTrocado,             // CRC no longer matches
        bom.left(bom.size() - 1), // truncated
        comCrc(semPix),           // another scheme, CRC recomputed
        comCrc(QString(bom).replace(QStringLiteral("2511"), QStringLiteral("2599"))), // length past the end
        QString(),
    };
    for (const QString& c : casos)
        EXPECT_THROW(LeBrCode(c), ErroBrCode) << c.toStdString();
    // The identifier is compared without case, as published examples write it upper case.
    EXPECT_NO_THROW(LeBrCode(QStringLiteral(
        "00020101021226770014BR.GOV.BCB.PIX2555pix.example.com/qr/93598be0-1bd0-4997-8318-81776a1d8a99"
        "5204000053039865802BR5907EMPRESA6009SAO PAULO62070503***6304EEAB")));
}
