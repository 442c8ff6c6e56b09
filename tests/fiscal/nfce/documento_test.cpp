/*
 * Exercises the NFC-e document from its 44-character access key up to the finished XML with its QR
 * code. Shared fixtures supply a sale and the issuer's data; a test alters copies of them, builds
 * an NFCe and checks the key, the totals and the XML it yields. ErrosEsquema, which gives an empty
 * list for a document the schema accepts, is the common judge of that XML. The QR code tests need
 * the key first, since the address text contains it, and then pass text and lookup address back to
 * xml(). The last tests hold the built-in address table against fixed lists of states, services
 * and addresses.
 */
#include "tests/fiscal/nfce/Venda.h"

#include "fiscal/nfce/ChaveAcesso.h"
#include "fiscal/nfce/Enderecos.h"
#include "fiscal/nfce/Esquema.h"
#include "fiscal/nfce/QrCode.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

using namespace kpdv;
using namespace kpdv::nfce;

namespace {

// Takes the first match only, so for a tag repeated per item, such as pPIS, it gives the first
// item's value. It finds only elements without attributes or children, leaves entities escaped,
// and returns an empty string both for a missing element and for an empty one.
QString campo(const QByteArray& xml, const QString& nome) {
    const QRegularExpression re(QStringLiteral("<%1>([^<]*)</%1>").arg(nome));
    return re.match(QString::fromUtf8(xml)).captured(1);
}

} // namespace

TEST(ChaveAcesso, DigitoVerificador) {
    struct Caso {
        const char* base;
        int digito;
    };
    // Digits are weighted 2 to 9 from the right, repeating, and the sum is taken modulo 11. The
    // second base sums to 544, remainder 5, so 11 - 5 = 6. The third sums to 507, remainder 1,
    // where 11 - 1 = 10 would not fit one digit, hence 0. Letters count as their ASCII code minus
    // 48 (A = 17): the last base sums to 971, remainder 3, digit 8.
    const Caso casos[] = {
        {"5206043300991100250655012000000780026730161", 5}, // the layout manual's example
        {"3526120312345600019065001000000123112345678", 6},
        {"3526120312345600019065001000000123112345600", 0}, // remainder 0 or 1 gives 0
        {"35261212ABC34501DE3565001000000042198765432", 8}, // alphanumeric CNPJ
    };
    for (const Caso& c : casos) {
        const QString base = QString::fromLatin1(c.base);
        EXPECT_EQ(DigitoChave(base), c.digito) << c.base;
        EXPECT_TRUE(ChaveValida(base + QString::number(c.digito))) << c.base;
        // The modulo keeps the altered digit to one character, so the key is refused for its digit
        // and not for its length.
        EXPECT_FALSE(ChaveValida(base + QString::number((c.digito + 1) % 10))) << c.base;
    }
    // A base that cannot be computed gives -1, which no real digit can equal.
    EXPECT_EQ(DigitoChave(QStringLiteral("35a")), -1);
    // Letters only where the CNPJ sits; nothing shorter or longer.
    EXPECT_FALSE(ChaveValida(QStringLiteral("35261212abc34501de35650010000000421987654328")));
    EXPECT_FALSE(ChaveValida(QStringLiteral("3526121234567800019065001000000A4219876543209")));
    EXPECT_FALSE(ChaveValida(QStringLiteral("352612031234560001906500100000012311234567")));
}

// Positions in the key, counted from 0: state 0-1, year and month 2-5, CNPJ 6-19, model 20-21,
// series 22-24, number 25-33, emission type 34, numeric code 35-42, check digit 43. The emission
// type is not set here, so the 1 expected at position 34 comes from the default of PartesChave.
TEST(ChaveAcesso, MontaComZerosERecusaParteInvalida) {
    PartesChave p;
    p.cUF = 35;
    p.emissao = QDate(2026, 12, 15);
    p.cnpj = QStringLiteral("12ABC34501DE35");
    p.serie = 650;
    p.numero = 42;
    p.cNF = QStringLiteral("98765432");
    const QString chave = MontaChave(p);
    // The literal's final 8 is only a placeholder: left(43) drops it and the digit is computed
    // again. With series 650 the weighted sum is 1028, remainder 5, so the key really ends in 6.
    EXPECT_EQ(chave, QStringLiteral("35261212ABC34501DE35656500000000421987654328").left(43) +
                         QString::number(DigitoChave(chave.left(43))));
    EXPECT_EQ(chave.mid(20, 2), QStringLiteral("65"));
    EXPECT_EQ(chave.mid(22, 3), QStringLiteral("650"));
    EXPECT_EQ(chave.mid(25, 9), QStringLiteral("000000042"));
    EXPECT_TRUE(ChaveValida(chave));

    // Each case changes one field in a fresh copy of the parts proven good above, so the exception
    // can only come from that field.
    const auto recusa = [&](auto muda) {
        PartesChave q = p;
        muda(q);
        EXPECT_THROW(MontaChave(q), std::invalid_argument);
    };
    recusa([](PartesChave& q) { q.numero = 0; });
    // The series has three positions in the key; a fourth digit would shift everything after it.
    recusa([](PartesChave& q) { q.serie = 1000; });
    recusa([](PartesChave& q) { q.cNF = QStringLiteral("1234567"); });
    // Letters are allowed in the first twelve characters of a CNPJ, but the last two are check
    // digits and must be numeric.
    recusa([](PartesChave& q) { q.cnpj = QStringLiteral("12ABC34501DE3X"); });
    recusa([](PartesChave& q) { q.cUF = 99; });
}

TEST(DocumentoNFCe, ValidaNoEsquemaOficial) {
    const NFCe nota(test::vendaNFCe(), test::dadosNFCe());
    const QByteArray xml = nota.xml();
    EXPECT_EQ(ErrosEsquema(xml, EsquemaNFe), QStringList());
    EXPECT_TRUE(xml.contains("Id=\"NFe" + nota.chave().toLatin1() + "\""));
    EXPECT_TRUE(xml.contains("URI=\"#NFe" + nota.chave().toLatin1() + "\""));
    // Text trimmed as the schema wants, and escaped.
    EXPECT_TRUE(xml.contains("<xProd>PRODUTO 1 &amp; CIA</xProd>"));
    // Characters the schema does not take become plain ones.
    sat::CFe tipografica = test::vendaNFCe();
    // One name covers several replacements: curly quotes become straight ones and are then
    // escaped, the en dash becomes a hyphen, the ellipsis three dots, and Ŝ loses its accent. É is
    // kept. The emoji is dropped, and the space before it must go too, since the name may not end
    // in a blank.
    tipografica.det[1].prod.xProd = QStringLiteral("CAFÉ “ESPECIAL” – 500g Ŝ\u2026 \U0001F600");
    const QByteArray comTipografia = NFCe(tipografica, test::dadosNFCe()).xml();
    EXPECT_EQ(ErrosEsquema(comTipografia, EsquemaNFe), QStringList());
    EXPECT_TRUE(comTipografia.contains("<xProd>CAFÉ &quot;ESPECIAL&quot; - 500g S...</xProd>"))
        << comTipografia.toStdString();
    EXPECT_EQ(campo(xml, QStringLiteral("dhEmi")), QStringLiteral("2026-12-15T10:30:00-03:00"));
    EXPECT_EQ(campo(xml, QStringLiteral("cDV")), nota.chave().right(1));

    // The validation is not vacuous: a document with an element out of place
    // is refused.
    QByteArray fora = xml;
    // Moves tpImp behind procEmi without changing any value, so only the order of elements can
    // cause the refusal. If either text stopped matching the generated XML, the move would not
    // happen as meant and the expectation below would be likely to fail, which points here.
    fora.replace("<tpImp>4</tpImp>", "")
        .replace("<procEmi>0</procEmi>", "<procEmi>0</procEmi><tpImp>4</tpImp>");
    EXPECT_FALSE(ErrosEsquema(fora, EsquemaNFe).isEmpty());
}

// Every CNPJ of the document may carry letters: issuer, key, buyer, card
// acquirer and technical contact.
TEST(DocumentoNFCe, CnpjAlfanumericoEmTodoODocumento) {
    const QString cnpj = QStringLiteral("12ABC34501DE35");
    sat::CFe venda = test::vendaNFCe();
    venda.dest.cnpjCpf = cnpj;
    // Punctuation and lower case are deliberate: the acquirer's CNPJ must reach the XML bare and
    // in capitals, or the count below would be 3.
    venda.pgto.MPs[1].cAdmC = QStringLiteral("12.abc.345/01de-35");
    DadosNFCe dados = test::dadosNFCe();
    dados.emitente.CNPJ = cnpj;
    dados.respTec.CNPJ = cnpj;
    const NFCe nota(venda, dados);
    const QByteArray xml = nota.xml();
    EXPECT_EQ(ErrosEsquema(xml, EsquemaNFe), QStringList());
    // The key holds the CNPJ inside its 44 characters and not in a CNPJ element, so it is checked
    // apart from the four elements counted below.
    EXPECT_EQ(nota.chave().mid(6, 14), cnpj);
    EXPECT_TRUE(ChaveValida(nota.chave()));
    EXPECT_EQ(xml.count("<CNPJ>12ABC34501DE35</CNPJ>"), 4) << xml.toStdString();
}

TEST(DocumentoNFCe, CalculaValoresComoOsDeclara) {
    sat::CFe venda = test::vendaNFCe();
    // Eleven digits in the same field that took a CNPJ above must come out as a CPF element.
    venda.dest.cnpjCpf = QStringLiteral("12345678909");
    venda.total.descAcrEntr = sat::DescAcrEntr{Decimal::parse("1.00"), {}};
    const NFCe nota(venda, test::dadosNFCe());
    // The discount is given for the whole sale and spread over the items. 26.81 - 1.00 leaves
    // 25.81, and change of 4.19 means the fixture's payments add up to 30.00.
    const Totais& t = nota.totais();
    // 7.00 + 0.755 x 12.99 (9.81) + 10.00
    EXPECT_EQ(t.vProd, Decimal::parse("26.81"));
    EXPECT_EQ(t.vDesc, Decimal::parse("1.00"));
    EXPECT_EQ(t.vNF, Decimal::parse("25.81"));
    EXPECT_EQ(t.vTroco, Decimal::parse("4.19"));
    // Shares are rounded to cents, yet must add up to exactly the discount. In proportion to 7.00,
    // 9.81 and 10.00 they would be 0.26, 0.37 and 0.37.
    Decimal somaDesc;
    for (const ValoresItem& v : nota.valores())
        somaDesc += v.vDesc;
    EXPECT_EQ(somaDesc, Decimal::parse("1.00"));
    // ICMS on the item's net value: (7.00 - its share of the discount) x 18 %.
    const ValoresItem& primeiro = nota.valores().first();
    EXPECT_EQ(primeiro.vBC, Decimal::parse("7.00") - primeiro.vDesc);
    EXPECT_EQ(primeiro.vICMS, primeiro.vBC.multiply(Decimal::parse("0.18"), 2, Rounding::Arredonda));
    // Matches 1.65 % of the full 7.00 (0.1155, rounded up). On a base reduced by a proportional
    // share of the discount, 6.74, it would be 0.11, so the ICMS base above must not be reused for
    // this value.
    EXPECT_EQ(primeiro.vPIS, Decimal::parse("0.12"));
    EXPECT_EQ(primeiro.vCOFINS, Decimal::parse("0.53"));

    const QByteArray xml = nota.xml();
    EXPECT_EQ(ErrosEsquema(xml, EsquemaNFe), QStringList());
    EXPECT_EQ(campo(xml, QStringLiteral("vNF")), QStringLiteral("25.81"));
    EXPECT_EQ(campo(xml, QStringLiteral("vTroco")), QStringLiteral("4.19"));
    EXPECT_EQ(campo(xml, QStringLiteral("pPIS")), QStringLiteral("1.6500"));
    EXPECT_EQ(campo(xml, QStringLiteral("CPF")), QStringLiteral("12345678909"));
    EXPECT_TRUE(xml.contains("<card><tpIntegra>2</tpIntegra></card>"));
}

TEST(DocumentoNFCe, SimplesNacionalValida) {
    sat::CFe venda;
    // Three at 1.99 plus one at 5.00 make 10.97, exactly what is paid below, so there is no change
    // and vTroco must be left out instead of written as zero. Only the item with code 900 bears
    // ICMS: 7 % of 5.00 is the 0.35 expected in the totals.
    venda.det = {test::itemNFCe(QStringLiteral("9"), QStringLiteral("3"), QStringLiteral("1.99"),
                                QStringLiteral("102")),
                 test::itemNFCe(QStringLiteral("8"), QStringLiteral("1"), QStringLiteral("5.00"),
                                QStringLiteral("900"), QStringLiteral("7"))};
    venda.det[0].prod.cEAN.clear();
    venda.pgto.MPs = {sat::MP{sat::CodigoMP::mpOutros, Decimal::parse("10.97"), {}}};
    nfce::DadosNFCe dados = test::dadosNFCe();
    dados.emitente.CRT = 1;
    const NFCe nota(venda, dados);
    const QByteArray xml = nota.xml();
    EXPECT_EQ(ErrosEsquema(xml, EsquemaNFe), QStringList());
    EXPECT_TRUE(xml.contains("<cEAN>SEM GTIN</cEAN>"));
    EXPECT_TRUE(xml.contains("<xPag>Outros</xPag>"));
    EXPECT_EQ(nota.totais().vICMS, Decimal::parse("0.35"));
    EXPECT_TRUE(nota.totais().vTroco.isZero());
    EXPECT_FALSE(xml.contains("<vTroco>"));
}

TEST(DocumentoNFCe, RecusaOQueOLeiauteNaoLeva) {
    // Construction and xml() sit in the same expectation, so a case passes whichever of the two
    // refuses it. Each starts from a new fixture, the one the schema test accepts, so the change
    // alone is to blame.
    const auto recusa = [](auto muda) {
        sat::CFe venda = test::vendaNFCe();
        nfce::DadosNFCe dados = test::dadosNFCe();
        muda(venda, dados);
        EXPECT_THROW(NFCe(venda, dados).xml(), ErroDocumento);
    };
    recusa([](sat::CFe& v, DadosNFCe&) { v.det.clear(); });
    recusa([](sat::CFe& v, DadosNFCe&) { v.pgto.MPs.first().vMP = Decimal::parse("5.00"); });
    recusa([](sat::CFe& v, DadosNFCe&) { v.pgto.MPs.clear(); });
    recusa([](sat::CFe& v, DadosNFCe&) { v.det[1].imposto.ICMS->CST = sat::CstIcms::cst20; });
    recusa([](sat::CFe& v, DadosNFCe&) { v.det[1].prod.NCM = QStringLiteral("123"); });
    // More than the whole sale of 26.81, so no item could absorb it.
    recusa([](sat::CFe& v, DadosNFCe&) { v.det[1].prod.vDesc = Decimal::parse("50.00"); });
    recusa([](sat::CFe&, DadosNFCe& d) { d.emitente.ender.UF = QStringLiteral("XX"); });
}

TEST(DocumentoNFCe, CodigoNumericoNuncaIgualAoNumero) {
    for (int i = 0; i < 50; ++i) {
        // The number already has eight digits, so it can be compared with the code as text without
        // padding.
        const QString c = NovoCodigoNumerico(12345678);
        EXPECT_EQ(c.size(), 8);
        EXPECT_NE(c, QStringLiteral("12345678"));
    }
}

TEST(QrCodeNFCe, TextosDasVersoes) {
    const QString chave = QStringLiteral("35261203123456000190650010000001231123456786");
    const QString url = QStringLiteral("https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode");
    // Version 3 carries just key, version and environment. Version 2 adds the CSC's id and a
    // digest in forty upper-case hexadecimal digits; the CSC itself does not appear in the text.
    EXPECT_EQ(QrCodeV3(url, chave, 2), url + QStringLiteral("?p=") + chave + QStringLiteral("|3|2"));
    EXPECT_EQ(QrCodeV2(url, chave, 2, 1, QStringLiteral("0123456789ABCDEFGHIJ")),
              url + QStringLiteral("?p=") + chave +
                  QStringLiteral("|2|2|1|B259599DAC916DB9DBD32C4E8DDEE58884DDD2E5"));
    // A CSC of blanks counts as none.
    EXPECT_THROW(QrCodeV2(url, chave, 2, 1, QStringLiteral("  ")), std::invalid_argument);
    EXPECT_THROW(QrCodeV2(url, chave, 2, 0, QStringLiteral("CSC")), std::invalid_argument);
}

TEST(QrCodeNFCe, DocumentoComQrCodeDaTabelaValida) {
    const NFCe nota(test::vendaNFCe(), test::dadosNFCe());
    // Lower case is intended: the state's abbreviation is accepted in either case.
    const EnderecosUF sp = Enderecos(QStringLiteral("sp"), 2);
    EXPECT_TRUE(sp.consulta.contains(QStringLiteral("homologacao")));
    for (const QString& qr : {QrCodeV3(sp.qrCode, nota.chave(), 2),
                              QrCodeV2(sp.qrCode, nota.chave(), 2, 12, QStringLiteral("CSC-DE-TESTE"))}) {
        const QByteArray xml = nota.xml(qr, sp.consulta);
        EXPECT_EQ(ErrosEsquema(xml, EsquemaNFe), QStringList()) << qr.toStdString();
        // The supplement must follow infNFe directly, as the schema fixes the order.
        EXPECT_TRUE(xml.contains("</infNFe><infNFeSupl><qrCode>"));
    }
    EXPECT_FALSE(Enderecos(QStringLiteral("SP"), 1)
                     .servico(QStringLiteral("NFeAutorizacao4"))
                     .contains("homologacao"));
}

TEST(QrCodeNFCe, TabelaDeEnderecos) {
    EXPECT_THROW(Enderecos(QStringLiteral("ZZ"), 2), std::runtime_error);
    EXPECT_THROW(Enderecos(QStringLiteral("SP"), 3), std::runtime_error);
    EXPECT_THROW(Enderecos(QStringLiteral("SP"), 2, QStringLiteral("/nao/existe.json")), std::runtime_error);

    test::TempDir dir;
    const QString local = dir.write(
        QStringLiteral("sefaz.json"),
        R"({"SP": {"2": {"qrCode": "https://127.0.0.1:8443/qrcode", "consulta": "https://127.0.0.1:8443/consulta",
                         "NFeStatusServico4": "https://127.0.0.1:8443/ws/NFeStatusServico4"}}})");
    const EnderecosUF e = Enderecos(QStringLiteral("SP"), 2, local);
    EXPECT_EQ(e.servico(QStringLiteral("NFeStatusServico4")),
              QStringLiteral("https://127.0.0.1:8443/ws/NFeStatusServico4"));
    // A table may lack services: loading it succeeds, and the exception comes only when the absent
    // one is asked for.
    EXPECT_THROW(e.servico(QStringLiteral("NFeAutorizacao4")), std::runtime_error);
    EXPECT_THROW(Enderecos(QStringLiteral("SP"), 2, dir.write(QStringLiteral("ruim.json"), "{")),
                 std::runtime_error);
    // A state served by a virtual authoriser takes its services; its own win.
    const QString virtual_ = dir.write(QStringLiteral("virtual.json"), R"({
        "_autorizadores": {"SVX": {"2": {"NFeAutorizacao4": "https://svx/aut", "NFeStatusServico4": "https://svx/st"}}},
        "PB": {"autorizador": "SVX", "2": {"qrCode": "https://pb/qr", "consulta": "https://pb/consulta",
                                          "NFeStatusServico4": "https://pb/st"}},
        "AL": {"autorizador": "NENHUM", "2": {"qrCode": "https://al/qr", "consulta": "https://al/consulta"}}})");
    const EnderecosUF pb = Enderecos(QStringLiteral("PB"), 2, virtual_);
    EXPECT_EQ(pb.servico(QStringLiteral("NFeAutorizacao4")), QStringLiteral("https://svx/aut"));
    EXPECT_EQ(pb.servico(QStringLiteral("NFeStatusServico4")), QStringLiteral("https://pb/st"));
    EXPECT_EQ(pb.qrCode, QStringLiteral("https://pb/qr"));
    // AL has its own addresses, but names an authoriser that _autorizadores does not define, and
    // that alone makes the lookup fail.
    EXPECT_THROW(Enderecos(QStringLiteral("AL"), 2, virtual_), std::runtime_error);
}

// Every unit of the federation with its IBGE code: a store in any of them
// finds every service in both environments, and a document of its own that
// the schema accepts, its key carrying the unit's code.
TEST(TabelaSefaz, TodaUnidadeTemTodosOsServicosNosDoisAmbientes) {
    const std::pair<const char*, int> unidades[] = {
        {"RO", 11}, {"AC", 12}, {"AM", 13}, {"RR", 14}, {"PA", 15}, {"AP", 16}, {"TO", 17},
        {"MA", 21}, {"PI", 22}, {"CE", 23}, {"RN", 24}, {"PB", 25}, {"PE", 26}, {"AL", 27},
        {"SE", 28}, {"BA", 29}, {"MG", 31}, {"ES", 32}, {"RJ", 33}, {"SP", 35}, {"PR", 41},
        {"SC", 42}, {"RS", 43}, {"MS", 50}, {"MT", 51}, {"GO", 52}, {"DF", 53}};
    const QStringList servicos = {
        QStringLiteral("NFeAutorizacao4"),       QStringLiteral("NFeRetAutorizacao4"),
        QStringLiteral("NFeConsultaProtocolo4"), QStringLiteral("NFeStatusServico4"),
        QStringLiteral("NFeRecepcaoEvento4"),    QStringLiteral("NFeInutilizacao4")};
    Enderecos(QStringLiteral("SP"), 2); // loads the built-in table
    QFile f(QStringLiteral(":/nfce/dados/sefaz.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject tabela = QJsonDocument::fromJson(f.readAll()).object();
    int naTabela = 0;
    // Names starting with an underscore, such as _autorizadores, are not states. The count of 27
    // rules out extra entries and the loop below finds each expected one, so together they fix the
    // exact set.
    for (const QString& chave : tabela.keys())
        naTabela += chave.startsWith(QLatin1Char('_')) ? 0 : 1;
    EXPECT_EQ(naTabela, 27);

    for (const auto& [sigla, cUF] : unidades) {
        const QString uf = QString::fromLatin1(sigla);
        SCOPED_TRACE(sigla);
        EXPECT_EQ(CodigoUF(uf), cUF);
        const QJsonObject entrada = tabela.value(uf).toObject();
        // toInt() gives 0 for a missing value and also for a number written as a string, so cUF
        // has to be a JSON number.
        EXPECT_EQ(entrada.value(QLatin1String("cUF")).toInt(), cUF);
        // Where each entry came from, and when.
        EXPECT_FALSE(entrada.value(QLatin1String("fonte")).toString().isEmpty());
        EXPECT_TRUE(
            QDate::fromString(entrada.value(QLatin1String("consultado")).toString(), Qt::ISODate).isValid());

        const EnderecosUF producao = Enderecos(uf, 1), homologacao = Enderecos(uf, 2);
        for (const QString& s : servicos) {
            EXPECT_TRUE(producao.servico(s).startsWith(QLatin1String("https://"))) << s.toStdString();
            EXPECT_TRUE(homologacao.servico(s).startsWith(QLatin1String("https://"))) << s.toStdString();
            // Catches a production address copied into the test environment, or the reverse. QR
            // code addresses are not compared this way because a state may use one for both, as PR
            // does in the next test.
            EXPECT_NE(producao.servico(s), homologacao.servico(s)) << s.toStdString();
        }
        for (const EnderecosUF* e : {&producao, &homologacao}) {
            DadosNFCe d = test::dadosNFCe();
            d.emitente.ender.UF = uf;
            // The environment is told by which of the two objects the pointer refers to; it must
            // agree in the document, the QR code and the addresses.
            d.tpAmb = e == &producao ? 1 : 2;
            const NFCe nota(test::vendaNFCe(), d);
            EXPECT_TRUE(nota.chave().startsWith(QString::number(cUF)));
            const QByteArray xml = nota.xml(QrCodeV3(e->qrCode, nota.chave(), d.tpAmb), e->consulta);
            EXPECT_EQ(ErrosEsquema(xml, EsquemaNFe), QStringList()) << e->qrCode.toStdString();
            EXPECT_EQ(campo(xml, QStringLiteral("urlChave")), e->consulta);
        }
    }
}

// The QR code and lookup addresses where the state's own page gave them.
TEST(TabelaSefaz, QrCodeEConsultaPublicadosPeloEstado) {
    struct Caso {
        const char* uf;
        int tpAmb;
        const char* qrCode;
        const char* consulta; // empty: not given by the state's page
    };
    const Caso casos[] = {
        {"SP", 1, "https://www.nfce.fazenda.sp.gov.br/qrcode", "https://www.nfce.fazenda.sp.gov.br/consulta"},
        {"SP", 2, "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode",
         "https://www.homologacao.nfce.fazenda.sp.gov.br/consulta"},
        {"PR", 1, "http://www.fazenda.pr.gov.br/nfce/qrcode", ""},
        {"PR", 2, "http://www.fazenda.pr.gov.br/nfce/qrcode", ""},
        {"MG", 1, "https://portalsped.fazenda.mg.gov.br/portalnfce/sistema/qrcode.xhtml",
         "https://portalsped.fazenda.mg.gov.br/portalnfce"},
        {"ES", 1, "", "https://app.sefaz.es.gov.br/ConsultaNFCe/www.sefaz.es.gov.br/nfce/consulta"},
    };
    for (const Caso& c : casos) {
        const EnderecosUF e = Enderecos(QString::fromLatin1(c.uf), c.tpAmb);
        // An empty string skips the comparison; it does not require the table's address to be
        // empty.
        if (*c.qrCode) {
            EXPECT_EQ(e.qrCode, QString::fromLatin1(c.qrCode)) << c.uf << c.tpAmb;
        }
        if (*c.consulta) {
            EXPECT_EQ(e.consulta, QString::fromLatin1(c.consulta)) << c.uf << c.tpAmb;
        }
    }
    // The services of PR and SP as their pages list them.
    EXPECT_EQ(Enderecos(QStringLiteral("PR"), 2).servico(QStringLiteral("NFeAutorizacao4")),
              QStringLiteral("https://homologacao.nfce.sefa.pr.gov.br/nfce/NFeAutorizacao4"));
    EXPECT_EQ(Enderecos(QStringLiteral("SP"), 1).servico(QStringLiteral("NFeRecepcaoEvento4")),
              QStringLiteral("https://nfce.fazenda.sp.gov.br/ws/NFeRecepcaoEvento4.asmx"));
}
