/*
 * Checks signing, certificate opening and chain validation against certificates made at run time.
 * One shared Ambiente holds the CA and the issuer; assinada() signs the fixed sale with them, and
 * the tests then inspect, alter or verify the result. Verdicts of the project's own verifier are
 * compared with those of xmlsec1, and an old-format file is produced with the openssl command, so
 * both tools must be installed.
 */
#include "tests/fiscal/nfce/Pki.h"
#include "tests/fiscal/nfce/Venda.h"

#include "fiscal/nfce/Assinatura.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/Esquema.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QProcess>

using namespace kpdv;
using namespace kpdv::nfce;

namespace {

const QByteArray kSenha = "s3nh@ de teste";

// One CA and one issuer for the whole suite: RSA keys are slow to make.
struct Ambiente {
    // Declaration order is initialisation order: the CA issues the pair, and the pair is packed
    // and reopened as the certificate.
    test::Pki pki;
    test::ParChave emissor =
        pki.emite(QStringLiteral("MERCADO TESTE LTDA"), QStringLiteral("03123456000190"));
    CertificadoA1 certificado = CertificadoA1::abre(pki.pkcs12(emissor, kSenha), kSenha);
};

// Created by the first test that asks for it and kept until the process ends.
Ambiente& ambiente() {
    static Ambiente a;
    return a;
}

// Sale and document data are constants, so a test can rebuild the unsigned counterpart and compare
// the two.
QByteArray assinada() {
    const NFCe nota(test::vendaNFCe(), test::dadosNFCe());
    return AssinaXml(nota.xml(), "infNFe", ambiente().certificado);
}

// The reference tool's verdict, with the test CA as the only trust.
bool xmlsec1Verifica(const QByteArray& xml) {
    return test::Xmlsec1Verifica(xml, ambiente().pki.ac().certificadoPem, "infNFe");
}

} // namespace

TEST(AssinaturaNFCe, AssinadaValidaEVerificaComAFerramentaDeReferencia) {
    const QByteArray xml = assinada();
    // An empty error list means the signed document conforms to the schema.
    EXPECT_EQ(ErrosEsquema(xml, EsquemaNFe), QStringList());
    // Unprefixed, last child of NFe, values on one line.
    EXPECT_TRUE(xml.contains("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\">"));
    EXPECT_TRUE(xml.endsWith("</Signature></NFe>"));
    EXPECT_FALSE(xml.contains('\n'));
    // An empty digest would mean that the signature template was never filled in.
    EXPECT_FALSE(xml.contains("<DigestValue></DigestValue>"));

    const Verificacao v = VerificaXml(xml, "infNFe");
    EXPECT_TRUE(v.valida) << v.motivo.toStdString();
    // The certificate comes out of the signature itself, which shows that the signer's own one was
    // embedded.
    EXPECT_EQ(CnpjDoCertificado(v.certificadoDer), QStringLiteral("03123456000190"));
    EXPECT_TRUE(xmlsec1Verifica(xml));

    // Only the signature was added: the signed part is byte for byte the
    // one written.
    const QByteArray original = NFCe(test::vendaNFCe(), test::dadosNFCe()).xml();
    // The signature follows </infNFe>, so the bytes up to that tag must be equal in the signed and
    // unsigned documents.
    const qsizetype fim = original.indexOf("</infNFe>");
    EXPECT_EQ(xml.left(fim), original.left(fim));
}

TEST(AssinaturaNFCe, RecusaDocumentoAlteradoDepoisDeAssinado) {
    const QByteArray xml = assinada();
    struct Caso {
        const char* nome;
        QByteArray de, para;
    };
    // Each case replaces one piece of text: the first turns a total of 26.81 into 126.81, the
    // third makes the reference point to an Id that does not exist.
    const Caso casos[] = {
        {"valor", "<vNF>", "<vNF>1"},
        {"item", "<qCom>2.0000</qCom>", "<qCom>3.0000</qCom>"},
        {"referência a outro Id", "URI=\"#NFe", "URI=\"#NFx"},
        {"assinatura trocada", "<SignatureValue>", "<SignatureValue>AAAA"},
    };
    for (const Caso& c : casos) {
        QByteArray alterado = xml;
        alterado.replace(c.de, c.para);
        // Guards against a pattern that no longer occurs: the document would stay intact and the
        // case would test nothing.
        ASSERT_NE(alterado, xml) << c.nome;
        EXPECT_FALSE(VerificaXml(alterado, "infNFe").valida) << c.nome;
    }
    // Cutting at the signature and closing NFe again leaves well-formed XML, so what is refused is
    // the absent signature and not a syntax error.
    QByteArray semAssinatura = xml.left(xml.indexOf("<Signature")) + "</NFe>";
    EXPECT_FALSE(VerificaXml(semAssinatura, "infNFe").valida);

    QByteArray valor = xml;
    valor.replace("<vNF>", "<vNF>1");
    EXPECT_FALSE(xmlsec1Verifica(valor));
}

TEST(CertificadoA1, AbreSoComASenhaELeOCnpj) {
    Ambiente& a = ambiente();
    EXPECT_EQ(a.certificado.cnpj(), QStringLiteral("03123456000190"));
    // The certificate is issued for 365 days, so 300 leaves ample margin.
    EXPECT_GT(a.certificado.validoAte(), QDateTime::currentDateTimeUtc().addDays(300));
    const QByteArray p12 = a.pki.pkcs12(a.emissor, kSenha);
    try {
        CertificadoA1::abre(p12, "errada");
        ADD_FAILURE() << "abriu com a senha errada";
    } catch (const std::runtime_error& e) {
        // The error text must not repeat the password that was tried.
        EXPECT_EQ(std::string(e.what()).find("errada"), std::string::npos);
    }
    EXPECT_THROW(CertificadoA1::abre("não é PKCS#12", kSenha), std::runtime_error);

    // A CNPJ may contain letters, so reading it must not assume digits.
    const CertificadoA1 alfa = CertificadoA1::abre(
        a.pki.pkcs12(a.pki.emite(QStringLiteral("LOJA NOVA"), QStringLiteral("12ABC34501DE35")), kSenha),
        kSenha);
    EXPECT_EQ(alfa.cnpj(), QStringLiteral("12ABC34501DE35"));
}

TEST(CertificadoA1, AbreArquivoDoFormatoAntigo) {
    Ambiente& a = ambiente();
    test::TempDir dir;
    const QString chave = dir.write(QStringLiteral("chave.pem"), a.emissor.chavePem);
    const QString cert = dir.write(QStringLiteral("cert.pem"), a.emissor.certificadoPem);
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-legacy"),
             QStringLiteral("-in"), cert, QStringLiteral("-inkey"), chave, QStringLiteral("-passout"),
             QStringLiteral("pass:antiga")});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const CertificadoA1 antigo = CertificadoA1::abre(p.readAllStandardOutput(), "antiga");
    EXPECT_EQ(antigo.cnpj(), QStringLiteral("03123456000190"));
}

TEST(CadeiaConfiavel, SoAutoridadeConfiguradaECertificadoValido) {
    Ambiente& a = ambiente();
    const QByteArray der = a.certificado.certificadoDer();
    QString motivo;
    EXPECT_TRUE(CadeiaConfiavel(der, a.pki.ac().certificadoPem, &motivo)) << motivo.toStdString();

    // The second CA is a valid authority too, but it did not issue this certificate.
    test::Pki outra(QStringLiteral("OUTRA AC"));
    EXPECT_FALSE(CadeiaConfiavel(der, outra.ac().certificadoPem, &motivo));
    // An empty bundle must mean that nobody is trusted, not that the check is skipped.
    EXPECT_FALSE(CadeiaConfiavel(der, QByteArray(), &motivo));

    // With -1 the validity ended a day ago; the CA is the right one, so expiry alone causes the
    // refusal.
    const test::ParChave vencido =
        a.pki.emite(QStringLiteral("VENCIDA"), QStringLiteral("03123456000190"), -1);
    const CertificadoA1 c = CertificadoA1::abre(a.pki.pkcs12(vencido, kSenha), kSenha);
    EXPECT_FALSE(CadeiaConfiavel(c.certificadoDer(), a.pki.ac().certificadoPem, &motivo));
    EXPECT_FALSE(motivo.isEmpty());
}
