/*
 * Checks the text of the offline NFC-e QR codes. Version 2 ends in a hash that takes in the CSC
 * and is compared with a fixed string; version 3 ends in a signature, which the tests cut off and
 * verify against the signed text. The constants describe one document shared by the tests, and one
 * signer, made on first use, provides the certificate. Incomplete or inconsistent arguments must
 * raise std::invalid_argument.
 */
#include "tests/fiscal/nfce/Pki.h"

#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/QrCode.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <stdexcept>

using namespace kpdv;
using namespace kpdv::nfce;

namespace {

const QString kUrl = QStringLiteral("https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
const QString kChave = QStringLiteral("35261203123456000190650010000001239123456780");
const QString kCsc = QStringLiteral("0123456789ABCDEF0123456789ABCDEF0123");
// 23:30 in São Paulo is already the next day in UTC: the day printed is the
// document's own.
const QDateTime kDhEmi(QDate(2026, 11, 30), QTime(23, 30), QTimeZone(-3 * 3600));
// Given with one decimal on purpose: the codes must print 1234.50.
const Decimal kVNF = Decimal::parse(QStringLiteral("1234.5"));

// The order of the members matters. They are initialised in the order declared: the certificate
// reads the key pair, and the pair is issued by the CA.
struct Assinante {
    test::Pki pki;
    test::ParChave par = pki.emite(QStringLiteral("MERCADO TESTE LTDA"), QStringLiteral("03123456000190"));
    CertificadoA1 certificado = CertificadoA1::dePem(par.chavePem, par.certificadoPem);
};

Assinante& assinante() {
    static Assinante a;
    return a;
}

} // namespace

TEST(QrCodeOffline, V2HashDoManualComDigestEmHex) {
    // Hash computed by hand (sha1 of the parameters followed by the CSC).
    const QString qr = QrCodeV2Offline(kUrl, kChave, 2, kDhEmi, kVNF,
                                       QStringLiteral("Lq2bTBDXCV7uQfJxC2p1Lz5Rx0g="), 1, kCsc);
    // The digest goes in as the hexadecimal of its base64 characters, not of the decoded bytes:
    // "Lq2b" becomes 4c713262. The day is 30, where the UTC date would give 1.
    EXPECT_EQ(qr, kUrl + QStringLiteral("?p=35261203123456000190650010000001239123456780|2|2|30|1234.50|"
                                        "4c713262544244584356377551664a78433270314c7a35527830673d|1|"
                                        "FE506BD9981F05A394BAC5FDD211A0AB28987357"));
    // An empty digest, an empty CSC and an invalid date are refused in turn, as the code cannot be
    // made without them.
    EXPECT_THROW(QrCodeV2Offline(kUrl, kChave, 2, kDhEmi, kVNF, QString(), 1, kCsc), std::invalid_argument);
    EXPECT_THROW(QrCodeV2Offline(kUrl, kChave, 2, kDhEmi, kVNF, QStringLiteral("x="), 1, QString()),
                 std::invalid_argument);
    EXPECT_THROW(QrCodeV2Offline(kUrl, kChave, 2, QDateTime(), kVNF, QStringLiteral("x="), 1, kCsc),
                 std::invalid_argument);
}

TEST(QrCodeOffline, V3AssinadoComOCertificadoDoEmitente) {
    // Without a buyer the type and the id are empty but their separators stay, so the signed text
    // ends in "||" and the fields keep their positions.
    struct Caso {
        QString tipo, id, parametros;
    } casos[] = {
        {"", "", "|30|1234.50||"},
        {"1", "03123456000190", "|30|1234.50|1|03123456000190"},
        {"2", "12345678909", "|30|1234.50|2|12345678909"},
        {"3", "87654321", "|30|1234.50|3|87654321"},
    };
    const CertificadoA1& cert = assinante().certificado;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.tipo.toStdString());
        const QString qr = QrCodeV3Offline(kUrl, kChave, 2, kDhEmi, kVNF, c.tipo, c.id, cert);
        const QString assinado = kChave + QStringLiteral("|3|2") + c.parametros;
        ASSERT_TRUE(qr.startsWith(kUrl + QStringLiteral("?p=") + assinado + QLatin1Char('|')))
            << qr.toStdString();
        // Base64 has no "|", so the last section is the whole signature. A stray character makes
        // the decoding return nothing, and the size check below then fails.
        const QByteArray assinatura = QByteArray::fromBase64(qr.section(QLatin1Char('|'), -1).toLatin1(),
                                                             QByteArray::AbortOnBase64DecodingErrors);
        EXPECT_EQ(assinatura.size(), 256); // the 2048-bit key
        // The signature covers the parameters from the key onwards, without the address or the
        // separator before the signature. It must verify with the certificate as PEM and as DER.
        EXPECT_TRUE(VerificaSha1(assinante().par.certificadoPem, assinado.toUtf8(), assinatura));
        EXPECT_TRUE(VerificaSha1(cert.certificadoDer(), assinado.toUtf8(), assinatura));
        // Another total, or another signer, does not verify.
        EXPECT_FALSE(VerificaSha1(cert.certificadoDer(),
                                  QString(assinado).replace("1234.50", "1234.60").toUtf8(), assinatura));
        EXPECT_FALSE(VerificaSha1(assinante().pki.ac().certificadoPem, assinado.toUtf8(), assinatura));
    }
}

TEST(QrCodeOffline, V3RecusaDestinatarioIncoerente) {
    // A type without an id, an id without a type, an unknown type, and an id containing the
    // separator, which would shift the fields after it.
    const std::pair<QString, QString> ruins[] = {
        {"1", ""}, {"", "03123456000190"}, {"4", "123"}, {"2", "123|4"}};
    for (const auto& [tipo, id] : ruins)
        EXPECT_THROW(QrCodeV3Offline(kUrl, kChave, 2, kDhEmi, kVNF, tipo, id, assinante().certificado),
                     std::invalid_argument)
            << tipo.toStdString() << "/" << id.toStdString();
}
