/*
 * Runs NFC-e authorisation against a simulator of the state's service. The first tests call
 * Simulador::atende() in the process, mostly through envia(), which separates the batch's status
 * from the document's; the SefazsimRede and AutorizacaoRede tests reach it over TLS with
 * ClienteSefaz or AutorizadorNFCe. The simulator keeps its numbering and refusals in a folder, so
 * a second instance on the same folder carries on from the first. A falha.ini in that folder
 * scripts failures for the requests that follow, until it is rewritten or removed. ambiente()
 * supplies the certificates and CAs.
 */
#include "tests/fiscal/nfce/Sefazsim.h"

#include "fiscal/nfce/Assinatura.h"
#include "fiscal/nfce/Autorizacao.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/ChaveAcesso.h"
#include "fiscal/nfce/ClienteSefaz.h"
#include "fiscal/nfce/Enderecos.h"
#include "fiscal/nfce/Esquema.h"
#include "fiscal/nfce/QrCode.h"
#include "fiscal/nfce/Soap.h"
#include "sefazsim/Simulador.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QThread>

using namespace kpdv;
using namespace kpdv::nfce;
using kpdv::test::ambiente;
using kpdv::test::Ambiente;
using kpdv::test::AutorizacaoRede;
using kpdv::test::configuracao;
using kpdv::test::Nota;
using kpdv::test::SefazsimRede;

namespace {

// An answer has two levels: cStatLote speaks for the batch and cStat for the document. When the
// batch is refused whole there is no protNFe, and cStat stays 0 with the texts empty.
struct Resposta {
    QByteArray ret;
    int cStatLote = 0;
    QByteArray protNFe;
    int cStat = 0;
    QString xMotivo, nProt;
};

// Sends one document and takes the answer apart. A non-empty `envelope` is sent as it stands and
// `nfe` is then ignored, which lets a test send something that is not SOAP.
Resposta envia(sefazsim::Simulador& s, const QByteArray& nfe, const QByteArray& envelope = {}) {
    Resposta r;
    r.ret = ConteudoSoap(s.atende(QStringLiteral("NFeAutorizacao4"),
                                  envelope.isEmpty() ? EnvelopeSoap(QStringLiteral("NFeAutorizacao4"),
                                                                    MensagemEnviNFe(1, nfe), false)
                                                     : envelope),
                         true);
    // cStat occurs at both levels. Read from the whole answer it is the batch's; the document's is
    // read from inside protNFe.
    r.cStatLote = TextoElemento(r.ret, "cStat").toInt();
    const QList<QByteArray> prot = Elementos(r.ret, "protNFe");
    if (!prot.isEmpty()) {
        r.protNFe = prot.first();
        r.cStat = TextoElemento(r.protNFe, "cStat").toInt();
        r.xMotivo = TextoElemento(r.protNFe, "xMotivo");
        r.nProt = TextoElemento(r.protNFe, "nProt");
    }
    return r;
}

} // namespace

TEST(Sefazsim, AutorizaAssinaOProtocoloEGuardaANumeracao) {
    test::TempDir dir;
    sefazsim::Simulador s(configuracao(dir.path()), ambiente().abre(ambiente().servidor));
    Nota nota;
    const QByteArray nfe = nota.assinada();
    const Resposta r = envia(s, nfe);
    EXPECT_EQ(ErrosEsquema(r.ret, EsquemaRetEnviNFe), QStringList());
    // 104 says the batch was processed, not that the document was accepted; that is the 100 below.
    // Both stop the test, since the rest needs a real protocol.
    ASSERT_EQ(r.cStatLote, 104);
    ASSERT_EQ(r.cStat, 100) << r.xMotivo.toStdString();
    EXPECT_EQ(r.nProt.size(), 15);
    EXPECT_EQ(TextoElemento(r.protNFe, "chNFe"), nota.chave);
    // The protocol repeats the digest of the signed document, which ties the authorisation to this
    // content and not just to the key.
    EXPECT_EQ(TextoElemento(r.protNFe, "digVal"), TextoElemento(nfe, "DigestValue"));
    EXPECT_TRUE(VerificaXml(r.protNFe, "infProt").valida);
    EXPECT_EQ(ErrosEsquema(ProcNFe(nfe, r.protNFe), EsquemaProcNFe), QStringList());
    const QByteArray sit = ConteudoSoap(s.atende(QStringLiteral("NFeConsultaProtocolo4"),
                                                 EnvelopeSoap(QStringLiteral("NFeConsultaProtocolo4"),
                                                              MensagemConsSitNFe(2, nota.chave), false)),
                                        true);
    EXPECT_EQ(ErrosEsquema(sit, EsquemaRetConsSitNFe), QStringList());
    EXPECT_EQ(TextoElemento(sit, "nProt"), r.nProt);

    // The same document again, and another with the same number, even
    // after the simulator restarts.
    sefazsim::Simulador depois(configuracao(dir.path()), ambiente().abre(ambiente().servidor));
    const Resposta dup = envia(depois, nfe);
    EXPECT_EQ(dup.cStat, 204);
    EXPECT_TRUE(dup.xMotivo.contains(r.nProt));
    Nota mesmoNumero;
    // A different cNF changes the key but not the series and number, so this is 539 and not 204.
    // The message names the key that already holds the number.
    mesmoNumero.dados.cNF = QStringLiteral("87654321");
    const Resposta outra = envia(depois, mesmoNumero.assinada());
    EXPECT_EQ(outra.cStat, 539);
    EXPECT_TRUE(outra.xMotivo.contains(nota.chave));
    Nota seguinte;
    // A free number still passes, so the two refusals above come from the number being taken.
    seguinte.dados.numero = 124;
    EXPECT_EQ(envia(depois, seguinte.assinada()).cStat, 100);
}

TEST(Sefazsim, RecusaComOCodigoDoManual) {
    Ambiente& a = ambiente();
    // `prepara` changes a valid Nota before it is signed. The signature therefore matches the
    // altered content, and the refusal comes from the rule being tested.
    struct Caso {
        const char* nome;
        int cStat;
        std::function<void(Nota&)> prepara;
    };
    const Caso casos[] = {
        {"assinatura de outra AC", 290, [&](Nota& n) { n.assinante = &a.deOutraAc; }},
        {"certificado de outro CNPJ", 213, [&](Nota& n) { n.assinante = &a.outraEmpresa; }},
        {"ambiente de produção", 252, [](Nota& n) { n.dados.tpAmb = 1; }},
        {"QR code de outro site", 395,
         [](Nota& n) {
             n.qrCode = QStringLiteral("https://example.com/qrcode?p=") + QString(44, u'1') + "|3|2";
         }},
        {"QR code v2 com outro CSC", 464,
         [&](Nota& n) {
             // The key is worked out from the same sale and data because assinada(), after which
             // n.chave is read, has not run yet.
             n.qrCode = QrCodeV2(a.sp.qrCode, NFCe(n.venda, n.dados).chave(), 2, 1, QStringLiteral("OUTRO"));
         }},
        {"QR code v2 com o CSC", 100,
         [&](Nota& n) {
             // Same code as the case above but with the simulator's CSC: the 100 shows that the
             // CSC alone caused the 464.
             n.qrCode = QrCodeV2(a.sp.qrCode, NFCe(n.venda, n.dados).chave(), 2, 1,
                                 QStringLiteral("CSC-DO-SIMULADOR"));
         }},
        {"consulta de outro site", 878,
         [](Nota& n) { n.urlChave = QStringLiteral("https://example.com/consulta"); }},
        {"chave que não é a dos campos", 502,
         [](Nota& n) {
             n.antesDeAssinar = [](QByteArray& x) {
                 // The field changes by one digit while the key in the document keeps the old cNF,
                 // so the two no longer agree.
                 x.replace("<cNF>12345678</cNF>", "<cNF>12345679</cNF>");
             };
         }},
        {"dígito do campo cDV", 253,
         [](Nota& n) {
             n.antesDeAssinar = [](QByteArray& x) {
                 // 5 is the length of "<cDV>", so the index lands on the digit. A 0 becomes 1 and
                 // anything else becomes 0, which guarantees a different digit.
                 const qsizetype i = x.indexOf("<cDV>") + 5;
                 x[i] = x[i] == '0' ? '1' : '0';
             };
         }},
    };
    for (const Caso& c : casos) {
        // Each case gets its own folder. They all use the same number, and in a shared folder the
        // earlier cases would turn later ones into duplicates.
        test::TempDir dir;
        sefazsim::Simulador s(configuracao(dir.path()), a.abre(a.servidor));
        Nota n;
        c.prepara(n);
        const Resposta r = envia(s, n.assinada());
        EXPECT_EQ(r.cStat, c.cStat) << c.nome << ": " << r.xMotivo.toStdString();
    }

    test::TempDir dir;
    sefazsim::Simulador s(configuracao(dir.path()), a.abre(a.servidor));
    Nota n;
    QByteArray alterada = n.assinada();
    // Changed after signing, unlike the cases above, so the digest no longer matches the content.
    // All these attempts share one folder and number, and the final 100 shows that a refusal does
    // not take the number.
    alterada.replace("<qCom>2.0000</qCom>", "<qCom>3.0000</qCom>");
    EXPECT_EQ(envia(s, alterada).cStat, 297);
    QByteArray foraDoEsquema = n.assinada();
    // Without a required element the schema check fails and the whole batch is refused, so the
    // code is read from cStatLote.
    foraDoEsquema.replace("<indTot>1</indTot>", "");
    EXPECT_EQ(envia(s, foraDoEsquema).cStatLote, 215);
    EXPECT_EQ(envia(s, {}, "<isto não é SOAP>").cStatLote, 215);
    // Only the untouched document goes through.
    EXPECT_EQ(envia(s, n.assinada()).cStat, 100);
}

TEST(Sefazsim, ChaveDeFalhas) {
    test::TempDir dir;
    Ambiente& a = ambiente();
    sefazsim::Simulador s(configuracao(dir.path()), a.abre(a.servidor));
    // Opening for writing truncates the file, so each call replaces the earlier switches. The file
    // closes when the lambda returns, before the next request reads it.
    const auto falha = [&](const QByteArray& ini) {
        QFile f(dir.file(QStringLiteral("falha.ini")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(ini);
    };
    const auto status = [&] {
        const QByteArray ret = ConteudoSoap(
            s.atende(QStringLiteral("NFeStatusServico4"),
                     EnvelopeSoap(QStringLiteral("NFeStatusServico4"), MensagemConsStatServ(2, 35), false)),
            true);
        EXPECT_EQ(ErrosEsquema(ret, EsquemaRetConsStatServ), QStringList());
        return TextoElemento(ret, "cStat").toInt();
    };
    EXPECT_EQ(status(), 107);
    // Each section applies to the service it names, so the status query and the authorisation can
    // fail with different codes at once.
    falha("[NFeStatusServico4]\ncodigo=109\n[NFeAutorizacao4]\ncodigo=108\n");
    EXPECT_EQ(status(), 109);
    Nota n;
    // A paused service answers for the batch alone and takes no number: the next attempt with the
    // same document gets its own answer instead of a duplicate.
    const Resposta pausado = envia(s, n.assinada());
    EXPECT_EQ(pausado.cStatLote, 108);
    EXPECT_TRUE(pausado.protNFe.isEmpty());

    // A denial takes the number: the same document is then a duplicate.
    falha("[NFeAutorizacao4]\ncodigo=301\n");
    const Resposta denegada = envia(s, n.assinada());
    EXPECT_EQ(denegada.cStat, 301);
    EXPECT_FALSE(denegada.nProt.isEmpty());
    // With the switch gone, the 204 can only come from the denial that was saved.
    QFile::remove(dir.file(QStringLiteral("falha.ini")));
    EXPECT_EQ(envia(s, n.assinada()).cStat, 204);
}

// The simulator signs its answers with a certificate of its test CA; its
// switch forges them, and the client's rule tells every forgery apart.
TEST(Sefazsim, AssinaComACadeiaDaAcEForjaQuandoMandado) {
    Ambiente& a = ambiente();
    const QByteArray ac = a.pki.ac().certificadoPem;
    // This signer and the next carry the same CNPJ and differ in what makes them unacceptable: one
    // is issued by a CA the client does not trust, the other by the right CA but already expired.
    const test::ParChave estranho =
        a.outraAc.emite(QStringLiteral("SEFAZ FALSA"), QStringLiteral("46377222000129"));
    const test::ParChave vencido =
        a.pki.emite(QStringLiteral("SEFAZ VENCIDA"), QStringLiteral("46377222000129"), -1);
    struct Caso {
        const char* nome;
        const char* assinatura;
        // Points to the pairs declared above, or is null when the simulator signs with its usual
        // certificate.
        const test::ParChave* outro;
        bool aceita;
    };
    const Caso casos[] = {
        {"assinada pelo estado", "", nullptr, true},
        {"alterada depois de assinada", "alterada", nullptr, false},
        {"assinada por outra AC", "outro", &estranho, false},
        {"assinada com certificado vencido", "outro", &vencido, false},
    };
    for (const Caso& c : casos) {
        test::TempDir dir;
        sefazsim::Configuracao cfg = configuracao(dir.path());
        if (c.outro)
            cfg.outroAssinante = std::make_shared<const CertificadoA1>(
                CertificadoA1::dePem(c.outro->chavePem, c.outro->certificadoPem));
        // The [*] section holds for every service. An empty value leaves the signature genuine.
        dir.write(QStringLiteral("falha.ini"), QByteArray("[*]\nassinatura=") + c.assinatura + "\n");
        sefazsim::Simulador s(cfg, a.abre(a.servidor));
        Nota nota;
        const Resposta r = envia(s, nota.assinada());
        // The forged answers also say 100, so the status proves nothing by itself; the signature
        // check on the next line is what tells them apart.
        ASSERT_EQ(r.cStat, 100) << c.nome << " " << r.xMotivo.toStdString();
        // An empty text means no problem was found, and so must agree with `aceita`.
        EXPECT_EQ(ProblemaAssinaturaConfiavel(r.protNFe, "infProt", ac).isEmpty(), c.aceita) << c.nome;
        if (QByteArray(c.assinatura) == "alterada") {
            // Changed on the way only: what the state keeps is what it signed.
            QFile::remove(dir.file(QStringLiteral("falha.ini")));
            // The query runs without the switch, and its protocol must pass the same check that
            // the altered one failed.
            const QByteArray sit =
                ConteudoSoap(s.atende(QStringLiteral("NFeConsultaProtocolo4"),
                                      EnvelopeSoap(QStringLiteral("NFeConsultaProtocolo4"),
                                                   MensagemConsSitNFe(2, nota.chave), false)),
                             true);
            EXPECT_EQ(ProblemaAssinaturaConfiavel(Elementos(sit, "protNFe").value(0), "infProt", ac),
                      QString());
        }
    }
}

// Started for any unit, the simulator answers as that unit's service, with
// the unit's addresses from the table.
TEST(Sefazsim, AtendeComoQualquerUnidade) {
    const char* ufs[] = {"RO", "AC", "AM", "RR", "PA", "AP", "TO", "MA", "PI", "CE", "RN", "PB", "PE", "AL",
                         "SE", "BA", "MG", "ES", "RJ", "SP", "PR", "SC", "RS", "MS", "MT", "GO", "DF"};
    Ambiente& a = ambiente();
    for (const char* sigla : ufs) {
        const QString uf = QString::fromLatin1(sigla);
        test::TempDir dir;
        sefazsim::Configuracao c = configuracao(dir.path());
        // The simulator and the document below take their addresses from this one table entry, so
        // the QR code and lookup checks compare like with like.
        const EnderecosUF e = Enderecos(uf, 2);
        c.uf = uf;
        c.urlQrCode = e.qrCode;
        c.urlConsulta = e.consulta;
        sefazsim::Simulador s(c, a.abre(a.servidor));
        // The dereference relies on every abbreviation in the list having a code.
        const int cUF = *CodigoUF(uf);
        const QByteArray ret = ConteudoSoap(
            s.atende(QStringLiteral("NFeStatusServico4"),
                     EnvelopeSoap(QStringLiteral("NFeStatusServico4"), MensagemConsStatServ(2, cUF), false)),
            true);
        EXPECT_EQ(TextoElemento(ret, "cStat").toInt(), 107) << sigla;
        EXPECT_EQ(TextoElemento(ret, "cUF").toInt(), cUF) << sigla;

        // A store of that unit, with its QR code and lookup addresses.
        Nota nota;
        // Set before the key is computed, because the key begins with the code of the issuer's
        // unit.
        nota.dados.emitente.ender.UF = uf;
        const NFCe n(nota.venda, nota.dados);
        nota.qrCode = QrCodeV3(e.qrCode, n.chave(), 2);
        nota.urlChave = e.consulta;
        const Resposta r = envia(s, nota.assinada());
        EXPECT_EQ(r.cStat, 100) << sigla << " " << r.xMotivo.toStdString();
    }
}

// The version 2 offline code carries the document's digest: made after the
// signature, then put in (infNFeSupl is outside what is signed).
QByteArray comQrV2Offline(Nota& n, const QString& csc, const QString& digest = {}) {
    // The marker holds the place of the code while the document is signed. It must reach the XML
    // unchanged, since the last line finds it by its text.
    n.qrCode = QStringLiteral("QR-A-PREENCHER");
    QByteArray xml = n.assinada();
    // Comes after assinada(), which provides both the digest and n.chave.
    const QString qr =
        QrCodeV2Offline(ambiente().sp.qrCode, n.chave, 2, n.dados.dhEmi, NFCe(n.venda, n.dados).totais().vNF,
                        digest.isEmpty() ? TextoElemento(xml, "DigestValue") : digest, 1, csc);
    return xml.replace("QR-A-PREENCHER", qr.toUtf8());
}

TEST(SefazsimOffline, AceitaComOsCamposEOQrDeContingencia) {
    test::TempDir dir;
    Ambiente& a = ambiente();
    sefazsim::Simulador s(configuracao(dir.path()), a.abre(a.servidor));
    Nota v3;
    v3.offline();
    const QByteArray nfe = v3.assinada();
    EXPECT_EQ(ErrosEsquema(nfe, EsquemaNFe), QStringList());
    // The digit at index 34, the 35th of the key, is tpEmis, and 9 means offline contingency.
    ASSERT_EQ(v3.chave.mid(34, 1), QStringLiteral("9"));
    const Resposta r = envia(s, nfe);
    EXPECT_EQ(r.cStat, 100) << r.xMotivo.toStdString();
    EXPECT_EQ(ErrosEsquema(ProcNFe(nfe, r.protNFe), EsquemaProcNFe), QStringList());

    Nota v2;
    // The folder is shared within this test, so each document needs a number of its own.
    v2.dados.numero = 124;
    v2.offline();
    EXPECT_EQ(envia(s, comQrV2Offline(v2, QStringLiteral("CSC-DO-SIMULADOR"))).cStat, 100);

    // More than a day after its emission: authorised as late.
    Nota atrasada;
    atrasada.dados.numero = 125;
    // 25 hours back is one hour past the day allowed, so the document is authorised with 150
    // instead of 100. The offset is fixed at -03:00 whatever the machine uses.
    atrasada.offline(QDateTime::currentDateTimeUtc().toOffsetFromUtc(-3 * 3600).addSecs(-25 * 3600));
    const Resposta tarde = envia(s, atrasada.assinada());
    EXPECT_EQ(tarde.cStat, 150) << tarde.xMotivo.toStdString();
    EXPECT_FALSE(tarde.nProt.isEmpty());
}

TEST(SefazsimOffline, RecusaCamposOuQrQueNaoConferem) {
    Ambiente& a = ambiente();
    // Makes a correctly signed version 3 code for the right key with one parameter changed, so a
    // 464 points to that parameter not matching the document.
    const auto qrV3 = [&](Nota& n, const QDateTime& dhEmi, const QString& vNF, const QString& tipo,
                          const QString& id, const CertificadoA1& cert) {
        n.qrCode = QrCodeV3Offline(a.sp.qrCode, NFCe(n.venda, n.dados).chave(), 2, dhEmi, Decimal::parse(vNF),
                                   tipo, id, cert);
    };
    // Returns the finished bytes rather than just preparing the Nota, because the version 2 code
    // is put in after signing.
    struct Caso {
        const char* nome;
        int cStat;
        std::function<QByteArray(Nota&)> prepara;
    };
    const auto assinada = [](Nota& n) { return n.assinada(); };
    const Caso casos[] = {
        {"sem justificativa", 557,
         [](Nota& n) {
             // The code is built here in full and correctly, so the refusal comes from the missing
             // contingency data and not from the QR code.
             n.dhCont = {};
             n.qrCode =
                 QrCodeV3Offline(ambiente().sp.qrCode, NFCe(n.venda, n.dados).chave(), 2, n.dados.dhEmi,
                                 NFCe(n.venda, n.dados).totais().vNF, {}, {}, ambiente().emissor);
             return n.assinada();
         }},
        {"contingência numa emissão normal", 556,
         [](Nota& n) {
             // tpEmis is part of the key, so the key changes too and the online code has to be
             // made after this line. The contingency fields set by offline() stay, which is what
             // 556 refuses.
             n.dados.tpEmis = 1;
             n.qrCode = QrCodeV3(ambiente().sp.qrCode, NFCe(n.venda, n.dados).chave(), 2);
             return n.assinada();
         }},
        {"contingência depois da emissão", 558,
         [](Nota& n) {
             // Contingency cannot begin after the document was issued; one minute is enough to be
             // refused.
             n.dhCont = n.dados.dhEmi.addSecs(60);
             return n.assinada();
         }},
        // The schema ties the QR code's form to the key's tpEmis digit.
        {"QR code online", 215,
         [](Nota& n) {
             n.qrCode = QrCodeV3(ambiente().sp.qrCode, NFCe(n.venda, n.dados).chave(), 2);
             return n.assinada();
         }},
        {"outro total", 464,
         [&](Nota& n) {
             qrV3(n, n.dados.dhEmi, "99.99", {}, {}, a.emissor);
             return n.assinada();
         }},
        {"outro dia", 464,
         [&](Nota& n) {
             // The code carries the day of the month, and one day less always changes it. The
             // total is printed with two decimals and stays right.
             qrV3(n, n.dados.dhEmi.addDays(-1), NFCe(n.venda, n.dados).totais().vNF.toString(2), {}, {},
                  a.emissor);
             return n.assinada();
         }},
        {"comprador que a nota não tem", 464,
         [&](Nota& n) {
             // The code names a buyer by type and number while the document has none.
             qrV3(n, n.dados.dhEmi, NFCe(n.venda, n.dados).totais().vNF.toString(2), "2", "12345678909",
                  a.emissor);
             return n.assinada();
         }},
        {"assinado por outro certificado", 464,
         [&](Nota& n) {
             qrV3(n, n.dados.dhEmi, NFCe(n.venda, n.dados).totais().vNF.toString(2), {}, {}, a.outraEmpresa);
             return n.assinada();
         }},
        {"v2 com outro CSC", 464, [](Nota& n) { return comQrV2Offline(n, QStringLiteral("OUTRO")); }},
        {"v2 com o digest de outra nota", 464,
         [](Nota& n) {
             return comQrV2Offline(n, QStringLiteral("CSC-DO-SIMULADOR"),
                                   QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAA="));
         }},
        {"o caso bom, para comparar", 100, assinada},
    };
    for (const Caso& c : casos) {
        test::TempDir dir;
        sefazsim::Simulador s(configuracao(dir.path()), a.abre(a.servidor));
        Nota n;
        // Each case starts from a valid contingency document and spoils one thing. The last row
        // changes nothing and must pass.
        n.offline();
        const Resposta r = envia(s, c.prepara(n));
        // A document refused whole (schema) has no protocol of its own.
        EXPECT_EQ(r.protNFe.isEmpty() ? r.cStatLote : r.cStat, c.cStat)
            << c.nome << ": " << r.xMotivo.toStdString() << TextoElemento(r.ret, "xMotivo").toStdString();
    }
}

TEST(SefazsimOffline, RecusaSoOfflineUmaVezEConsumoIndevidoNoReenvioIgual) {
    test::TempDir dir;
    Ambiente& a = ambiente();
    sefazsim::Simulador s(configuracao(dir.path()), a.abre(a.servidor));
    QFile f(dir.file(QStringLiteral("falha.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The value is the code to refuse with, and `mensagem` replaces the reason text. The online
    // document sent next passes with this switch in place.
    f.write("[NFeAutorizacao4]\nrejeitar_offline=778\nmensagem=Rejeicao: NCM inexistente\n");
    f.close();

    Nota online;
    EXPECT_EQ(envia(s, online.assinada()).cStat, 100);

    Nota offline;
    offline.dados.numero = 124;
    offline.offline();
    // The bytes are kept because the undue-use check below needs the identical document, not one
    // signed anew.
    const QByteArray primeira = offline.assinada();
    const Resposta recusada = envia(s, primeira);
    EXPECT_EQ(recusada.cStat, 778);
    EXPECT_EQ(recusada.xMotivo, QStringLiteral("Rejeicao: NCM inexistente"));
    EXPECT_TRUE(recusada.nProt.isEmpty());
    // What was refused survives a restart. The same bytes again: undue
    // use, for the whole batch.
    sefazsim::Simulador depois(configuracao(dir.path()), a.abre(a.servidor));
    const Resposta igual = envia(depois, primeira);
    EXPECT_EQ(igual.cStatLote, 656);
    EXPECT_TRUE(igual.protNFe.isEmpty());
    // Corrected, same key: authorised.
    offline.antesDeAssinar = [](QByteArray& x) {
        // natOp is not part of the key, so the correction changes the digest and keeps the key.
        x.replace("<natOp>VENDA</natOp>", "<natOp>VENDA AO CONSUMIDOR</natOp>");
    };
    const QByteArray corrigida = offline.assinada();
    // If the replacement found nothing, the bytes would be the same and the next answer would be
    // 656 for the wrong reason.
    ASSERT_NE(corrigida, primeira);
    // The switch is still in the folder, so the 100 also shows that a document it has refused once
    // is let through when it comes back corrected.
    const Resposta r = envia(depois, corrigida);
    EXPECT_EQ(r.cStat, 100) << r.xMotivo.toStdString();
    EXPECT_EQ(TextoElemento(r.protNFe, "chNFe"), offline.chave);

    // Any refused document, online too, is held the same way.
    Nota semSite;
    semSite.dados.numero = 125;
    semSite.urlChave = QStringLiteral("https://example.com/consulta");
    const QByteArray errada = semSite.assinada();
    // The first attempt is refused for the document itself, the identical second one for the
    // batch, so the two codes are read from different levels.
    EXPECT_EQ(envia(depois, errada).cStat, 878);
    EXPECT_EQ(envia(depois, errada).cStatLote, 656);
}

TEST_F(SefazsimRede, AutorizaComTlsMutuo) {
    Ambiente& a = ambiente();
    EXPECT_EQ(TextoElemento(status(a.emissor, m_ac), "cStat"), QStringLiteral("107"));
    ClienteSefaz cliente(a.emissor, m_ac);
    Nota n;
    const QByteArray nfe = n.assinada();
    // The service file is appended directly to m_base, which must therefore end in its own
    // separator.
    const QByteArray ret = cliente.chama(m_base + QStringLiteral("NFeAutorizacao4.asmx"),
                                         QStringLiteral("NFeAutorizacao4"), MensagemEnviNFe(7, nfe));
    EXPECT_EQ(TextoElemento(ret, "chNFe"), n.chave);
    // Read inside protNFe, because the first cStat of the answer belongs to the batch.
    EXPECT_EQ(TextoElemento(Elementos(ret, "protNFe").value(0), "cStat"), QStringLiteral("100"));
}

TEST_F(SefazsimRede, RecusaQuemNaoSeIdentificaENaoConfiaEmServidorDesconhecido) {
    Ambiente& a = ambiente();
    // The client's certificate from a CA the server does not accept.
    EXPECT_THROW(status(a.deOutraAc, m_ac), ErroComunicacao);
    // A server certificate from a CA the client was not given.
    const QString outra = m_dir.write(QStringLiteral("outra.pem"), a.outraAc.ac().certificadoPem);
    EXPECT_THROW(status(a.emissor, outra), ErroComunicacao);
    // Giving no CA bundle does not switch the check off; the connection fails just the same.
    EXPECT_THROW(status(a.emissor, QString()), ErroComunicacao);
}

TEST_F(SefazsimRede, ServicoTravadoEsgotaOTempo) {
    QFile f(m_dir.file(QStringLiteral("estado/falha.ini")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[*]\ntravar=S\n");
    // Closed before the request, so that the simulator finds the whole switch on disk.
    f.close();
    try {
        status(ambiente().emissor, m_ac, 800);
        ADD_FAILURE() << "respondeu com o serviço travado";
    } catch (const ErroComunicacao& e) {
        // Tells a time-out apart from the other communication errors, such as the refused
        // certificates of the test above.
        EXPECT_TRUE(e.tempoEsgotado()) << e.what();
    }
}

TEST_F(AutorizacaoRede, AutorizaEDevolveOArquivoDeDistribuicao) {
    AutorizadorNFCe autorizador(m_config, ambiente().emissor);
    EXPECT_EQ(autorizador.Status().first, 107);
    const NFCe nota(test::vendaNFCe(), test::dadosNFCe());
    const Resultado r = autorizador.Autoriza(nota);
    ASSERT_EQ(r.situacao, Situacao::Autorizada) << r.xMotivo.toStdString();
    EXPECT_EQ(r.chave, nota.chave());
    EXPECT_EQ(r.nProt.size(), 15);
    EXPECT_EQ(ErrosEsquema(r.procNFe, EsquemaProcNFe), QStringList());
    // The signature must still verify inside the distribution file, so wrapping it with the
    // protocol may not alter the signed part.
    EXPECT_TRUE(VerificaXml(r.procNFe, "infNFe").valida);

    // Sent again: the duplicate is settled by the query, same protocol.
    const Resultado de_novo = autorizador.Autoriza(nota);
    EXPECT_EQ(de_novo.situacao, Situacao::Autorizada);
    EXPECT_EQ(de_novo.nProt, r.nProt);
    // The file is rebuilt from the stored protocol and must come out byte for byte the same as the
    // first.
    EXPECT_EQ(de_novo.procNFe, r.procNFe);
}

TEST_F(AutorizacaoRede, RespostaPerdidaSeResolvePelaConsulta) {
    AutorizadorNFCe autorizador(m_config, ambiente().emissor);
    const NFCe nota(test::vendaNFCe(), test::dadosNFCe(300));
    // Shows that the state does not know the key before the document is sent, so what is found
    // later comes from the lost request. There is no signed document yet, hence the empty
    // argument.
    EXPECT_EQ(autorizador.Consulta(nota.chave(), {}).situacao, Situacao::NaoConsta);

    falha("[NFeAutorizacao4]\ntravar=S\n");
    const Resultado mudo = autorizador.Autoriza(nota);
    // Getting no answer says nothing about the outcome. The result keeps the signed document,
    // which Consulta() needs to build the distribution file.
    ASSERT_EQ(mudo.situacao, Situacao::SemResposta);
    EXPECT_TRUE(mudo.tempoEsgotado);
    // The state took it after the client gave up.
    QFile::remove(m_dir.file(QStringLiteral("estado/falha.ini")));
    Resultado r;
    // The stalled request may still be in progress, so the query is repeated up to 50 times with
    // 100 ms between tries, about 5 seconds plus the requests.
    for (int i = 0; i < 50 && r.situacao != Situacao::Autorizada; ++i) {
        QThread::msleep(100);
        r = autorizador.Consulta(nota.chave(), mudo.nfeAssinada);
    }
    ASSERT_EQ(r.situacao, Situacao::Autorizada) << r.xMotivo.toStdString();
    EXPECT_EQ(ErrosEsquema(r.procNFe, EsquemaProcNFe), QStringList());

    // A protocol for other content under the same key is not ours to keep.
    const Resultado outro = autorizador.Consulta(nota.chave(), autorizador.Assina(NFCe(test::vendaNFCe(), [] {
        DadosNFCe d = test::dadosNFCe(300);
        d.natOp = QStringLiteral("VENDA AO CONSUMIDOR");
        return d;
    }())));
    EXPECT_EQ(outro.situacao, Situacao::Duplicidade);
}

TEST_F(AutorizacaoRede, ConexaoDerrubadaDepoisDeProcessarSeResolvePelaConsulta) {
    AutorizadorNFCe autorizador(m_config, ambiente().emissor);
    const NFCe nota(test::vendaNFCe(), test::dadosNFCe(400));
    falha("[NFeAutorizacao4]\nderrubar=S\n");
    const Resultado perdida = autorizador.Autoriza(nota);
    ASSERT_EQ(perdida.situacao, Situacao::SemResposta) << perdida.xMotivo.toStdString();
    // The connection ended before the limit, so the lack of an answer is not reported as a
    // time-out.
    EXPECT_FALSE(perdida.tempoEsgotado);
    // Other services still answer, and the query finds it at once.
    const Resultado r = autorizador.Consulta(nota.chave(), perdida.nfeAssinada);
    ASSERT_EQ(r.situacao, Situacao::Autorizada) << r.xMotivo.toStdString();
    EXPECT_EQ(ErrosEsquema(r.procNFe, EsquemaProcNFe), QStringList());
}

TEST_F(AutorizacaoRede, CadaRespostaNaSuaSituacao) {
    AutorizadorNFCe autorizador(m_config, ambiente().emissor);
    int numero = 200;
    const auto envia = [&] {
        // The number goes up before use, starting at 201, so no answer here can be a duplicate of
        // the one before.
        return autorizador.Autoriza(NFCe(test::vendaNFCe(), test::dadosNFCe(++numero)));
    };

    falha("[NFeAutorizacao4]\ncodigo=108\n");
    EXPECT_EQ(envia().situacao, Situacao::ServicoParalisado);
    falha("[NFeAutorizacao4]\ncodigo=302\n");
    const Resultado denegada = envia();
    EXPECT_EQ(denegada.situacao, Situacao::Denegada);
    // A denial is a final answer with a protocol, so it too gives a file to keep.
    EXPECT_FALSE(denegada.procNFe.isEmpty());
    falha("[*]\ntravar=S\n");
    const Resultado mudo = envia();
    EXPECT_EQ(mudo.situacao, Situacao::SemResposta);
    EXPECT_TRUE(mudo.tempoEsgotado);

    // 656: no request for the next hour, even with the service back.
    falha("[NFeAutorizacao4]\ncodigo=656\n");
    // Kept for last because from here on this AutorizadorNFCe refuses to send.
    EXPECT_EQ(envia().situacao, Situacao::ConsumoIndevido);
    QFile::remove(m_dir.file(QStringLiteral("estado/falha.ini")));
    // The switch is gone and the service would answer, so the block comes from the client.
    EXPECT_EQ(envia().situacao, Situacao::ConsumoIndevido);
    // 3500 instead of 3600 seconds leaves 100 seconds of slack for the time the test itself takes.
    EXPECT_GT(autorizador.naoAntesDe(), QDateTime::currentDateTimeUtc().addSecs(3500));
}

// An answer whose signature is not the state's is no answer: the document
// is settled later by its key, with a protocol the state did sign.
TEST_F(AutorizacaoRede, ProtocoloAlteradoNaoAutoriza) {
    AutorizadorNFCe autorizador(m_config, ambiente().emissor);
    const NFCe nota(test::vendaNFCe(), test::dadosNFCe(500));
    // [*] alters the answers of the query as well, so it cannot settle the document while the
    // switch is on.
    falha("[*]\nassinatura=alterada\n");
    const Resultado forjada = autorizador.Autoriza(nota);
    EXPECT_EQ(forjada.situacao, Situacao::SemResposta);
    // Nothing from the forged answer may reach the caller: no file and no protocol number, just
    // the reason.
    EXPECT_TRUE(forjada.procNFe.isEmpty());
    EXPECT_TRUE(forjada.nProt.isEmpty());
    EXPECT_TRUE(forjada.xMotivo.contains(QStringLiteral("assinatura"))) << forjada.xMotivo.toStdString();
    EXPECT_EQ(autorizador.Consulta(nota.chave(), forjada.nfeAssinada).situacao, Situacao::SemResposta);

    QFile::remove(m_dir.file(QStringLiteral("estado/falha.ini")));
    // The signed document from the failed attempt is used again, and the genuine protocol
    // completes it without a new submission.
    const Resultado r = autorizador.Consulta(nota.chave(), forjada.nfeAssinada);
    ASSERT_EQ(r.situacao, Situacao::Autorizada) << r.xMotivo.toStdString();
    EXPECT_EQ(ErrosEsquema(r.procNFe, EsquemaProcNFe), QStringList());

    // The answers' own bundle, when set, is the one that counts.
    ConfigAutorizacao outra = m_config;
    // The bundle holds a CA that did not sign the simulator's answers. Only this setting changes,
    // so the connection works as before and the signature is what fails.
    outra.bundleAssinaturas = m_dir.write(QStringLiteral("icp.pem"), ambiente().outraAc.ac().certificadoPem);
    AutorizadorNFCe desconfiado(outra, ambiente().emissor);
    EXPECT_EQ(desconfiado.Consulta(nota.chave(), forjada.nfeAssinada).situacao, Situacao::SemResposta);
}

TEST_F(AutorizacaoRede, RecusaAntesDeEnviarCertificadoDeOutraEmpresa) {
    AutorizadorNFCe autorizador(m_config, ambiente().outraEmpresa);
    // ErroDocumento, and not a communication error or a refusal from the state, shows that the
    // certificate is compared with the issuer on this side.
    EXPECT_THROW(autorizador.Autoriza(NFCe(test::vendaNFCe(), test::dadosNFCe())), ErroDocumento);
}
