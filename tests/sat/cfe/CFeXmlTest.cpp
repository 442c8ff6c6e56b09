/*
 * Pins down the XML of CF-e sales and cancellations in three ways: exact strings for writing,
 * write-and-read-back for whole models, and a table of damaged samples for errors. Models come
 * from vendaTipica or from the shared authorised samples and are then changed field by field. The
 * Kind steers both directions: device fields are written and expected in Autorizado, but left out
 * and refused in DadosEntrada. soDadosEntrada cuts a model down to the second kind, and
 * mesmoDocumento does the comparing, so a model used as the expected value must hold nothing that
 * its kind cannot carry.
 */
#include "platform/sat/cfe/CFeXml.h"
#include "tests/sat/cfe/Amostras.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace kpdv;
using namespace kpdv::sat;
using kpdv::sat::test::kCFeAutorizado;
using kpdv::sat::test::kCFeCancAutorizado;

namespace {

// Takes text, so a value such as 0.0165 never passes through a double on its way to Decimal.
Decimal D(const char* t) {
    return Decimal::parse(QString::fromLatin1(t));
}

// GoogleTest prints std::string readably on a failure, which is why comparisons go through this.
std::string s(const QString& t) {
    return t.toStdString();
}

// On a difference, shows both documents in full so that the field is easy to spot.
template <typename T> void mesmoDocumento(const T& obtido, const T& esperado) {
    // Autorizado is used for the printout even when data entry is compared, so a stray device
    // field is visible. The XML is only built when the comparison fails.
    const CFeXmlOptions o{Kind::Autorizado, true, 1, false};
    EXPECT_TRUE(obtido == esperado) << "obtido:\n"
                                    << s(gerarXml(obtido, o)) << "\nesperado:\n"
                                    << s(gerarXml(esperado, o));
}

Det item(const QString& cProd, const char* qCom, const char* vUnCom) {
    Det d;
    d.prod.cProd = cProd;
    d.prod.xProd = QStringLiteral("PRODUTO ") + cProd;
    d.prod.CFOP = QStringLiteral("5102");
    d.prod.uCom = QStringLiteral("UN");
    d.prod.qCom = D(qCom);
    d.prod.vUnCom = D(vUnCom);
    return d;
}

// A typical sale: a taxed item and an exempt one, cash and card. Device
// fields are set too, to show that the data-entry document leaves them out.
CFe vendaTipica() {
    CFe c;
    c.ide.CNPJ = QStringLiteral("16716114000172");
    c.ide.signAC = QStringLiteral("SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT");
    // Comes out as 001: the register number is padded to three digits.
    c.ide.numeroCaixa = 1;
    c.ide.cUF = 35;
    c.ide.nCFe = 99;
    c.emit_.CNPJ = QStringLiteral("11111111111111");
    c.emit_.IE = QStringLiteral("111111111111");
    // Written as N. The indentation test leaves this field at its default and gets S.
    c.emit_.indRatISSQN = false;
    c.emit_.xNome = QStringLiteral("NOME DO SAT");
    // One field serves both kinds of taxpayer number. These eleven digits must come out under the
    // CPF tag.
    c.dest.cnpjCpf = QStringLiteral("12345678909");

    Det a = item(QStringLiteral("123"), "2", "21.9");
    a.prod.cEAN = QStringLiteral("7891234567895");
    a.prod.xProd = QStringLiteral("ARROZ TIPO 1 5KG");
    a.prod.NCM = QStringLiteral("10063021");
    a.prod.vProd = D("43.80");
    a.imposto.vItem12741 = D("6.57");
    // 18% of 43.80 is 7.884, hence 7.88. That amount is a device field, so the expected XML has
    // the rate but not the amount.
    a.imposto.ICMS = Icms{0, CstIcms::cst00, Csosn::csosnVazio, D("18"), D("7.88")};
    a.imposto.PIS.CST = CstPis::pis01;
    a.imposto.PIS.vBC = D("43.8");
    // This rate is a fraction, unlike the ICMS rate above, which is a percentage. It is written
    // with four places, so the 0.076 of COFINS below becomes 0.0760.
    a.imposto.PIS.pPIS = D("0.0165");
    a.imposto.COFINS.CST = CstCofins::cof01;
    a.imposto.COFINS.vBC = D("43.8");
    a.imposto.COFINS.pCOFINS = D("0.076");
    c.det.append(a);

    // 1.235 times 4.99 gives 6.16 after rounding; less the discount of 0.16 the item is worth
    // 6.00.
    Det b = item(QStringLiteral("77"), "1.235", "4.99");
    // The ampersand and the angle brackets are there to be escaped; the expected XML has them as
    // entities.
    b.prod.xProd = QStringLiteral("SABAO P&G <LEVE 3>");
    b.prod.uCom = QStringLiteral("KG");
    b.prod.vDesc = D("0.16");
    // The exempt group has only origin and CST in the expected XML, so the rate stays at Decimal()
    // and the amount unset.
    b.imposto.ICMS = Icms{2, CstIcms::cst40, Csosn::csosnVazio, Decimal(), std::nullopt};
    b.imposto.PIS.CST = CstPis::pis04;
    b.imposto.COFINS.CST = CstCofins::cof04;
    c.det.append(b);

    c.total.vCFeLei12741 = D("6.5712"); // kept to four places, written with two
    // 43.80 for the first item plus 6.00 for the second.
    c.total.vCFe = D("49.80");
    // Without a card administrator the cAdmC tag is left out; the card payment below has it.
    c.pgto.MPs.append(MP{CodigoMP::mpDinheiro, D("40"), QString()});
    c.pgto.MPs.append(MP{CodigoMP::mpCartaodeCredito, D("10"), QStringLiteral("999")});
    // 40 plus 10 paid, less 49.80, leaves 0.20. A device field again, so it must not appear in the
    // data-entry XML.
    c.pgto.vTroco = D("0.20");
    return c;
}

// The literals join into one line without blanks between tags, as the compact form requires. The
// items are numbered 1 and 2 although vendaTipica sets no nItem, so the number written follows the
// position in the list.
const char* const kVendaTipicaXml =
    "<CFe><infCFe versaoDadosEnt=\"0.07\">"
    "<ide><CNPJ>16716114000172</CNPJ><signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT</signAC>"
    "<numeroCaixa>001</numeroCaixa></ide>"
    "<emit><CNPJ>11111111111111</CNPJ><IE>111111111111</IE><indRatISSQN>N</indRatISSQN></emit>"
    "<dest><CPF>12345678909</CPF></dest>"
    "<det nItem=\"1\"><prod><cProd>123</cProd><cEAN>7891234567895</cEAN><xProd>ARROZ TIPO 1 5KG</xProd>"
    "<NCM>10063021</NCM><CFOP>5102</CFOP><uCom>UN</uCom><qCom>2.0000</qCom><vUnCom>21.90</vUnCom>"
    "<indRegra>A</indRegra></prod>"
    "<imposto><vItem12741>6.57</vItem12741>"
    "<ICMS><ICMS00><Orig>0</Orig><CST>00</CST><pICMS>18.00</pICMS></ICMS00></ICMS>"
    "<PIS><PISAliq><CST>01</CST><vBC>43.80</vBC><pPIS>0.0165</pPIS></PISAliq></PIS>"
    "<COFINS><COFINSAliq><CST>01</CST><vBC>43.80</vBC><pCOFINS>0.0760</pCOFINS></COFINSAliq></COFINS>"
    "</imposto></det>"
    "<det nItem=\"2\"><prod><cProd>77</cProd><xProd>SABAO P&amp;G &lt;LEVE 3&gt;</xProd><CFOP>5102</CFOP>"
    "<uCom>KG</uCom><qCom>1.2350</qCom><vUnCom>4.99</vUnCom><indRegra>A</indRegra><vDesc>0.16</vDesc></prod>"
    "<imposto><ICMS><ICMS40><Orig>2</Orig><CST>40</CST></ICMS40></ICMS>"
    "<PIS><PISNT><CST>04</CST></PISNT></PIS><COFINS><COFINSNT><CST>04</CST></COFINSNT></COFINS>"
    "</imposto></det>"
    "<total><vCFeLei12741>6.57</vCFeLei12741></total>"
    "<pgto><MP><cMP>01</cMP><vMP>40.00</vMP></MP><MP><cMP>03</cMP><vMP>10.00</vMP><cAdmC>999</cAdmC></MP></"
    "pgto>"
    "</infCFe></CFe>";

// The data-entry fields of a document (what survives writing DadosEntrada).
CFe soDadosEntrada(CFe c) {
    // Ide is emptied and only three fields are put back, so a new device field there is dropped
    // without further work. In the other groups device fields are cleared by name, and a new one
    // needs its own line here.
    const Ide ide = c.ide;
    c.ide = Ide{};
    c.ide.CNPJ = ide.CNPJ;
    c.ide.signAC = ide.signAC;
    c.ide.numeroCaixa = ide.numeroCaixa;
    c.emit_.xNome.clear();
    c.emit_.xFant.clear();
    c.emit_.enderEmit.reset();
    c.emit_.cRegTrib.reset();
    c.infCFe.Id.clear();
    c.infCFe.versao.reset();
    c.infCFe.versaoSB.clear();
    for (Det& d : c.det) {
        d.prod.vProd.reset();
        d.prod.vItem.reset();
        d.prod.vRatDesc.reset();
        d.prod.vRatAcr.reset();
        // The tax groups are optional: a service item has no ICMS, and the ST groups are rarely
        // set, so each is tested before it is touched.
        if (d.imposto.ICMS) d.imposto.ICMS->vICMS.reset();
        d.imposto.PIS.vPIS.reset();
        d.imposto.COFINS.vCOFINS.reset();
        if (d.imposto.PISST) d.imposto.PISST->vPIS.reset();
        if (d.imposto.COFINSST) d.imposto.COFINSST->vCOFINS.reset();
    }
    c.total.icmsTot.reset();
    c.total.issqnTot.reset();
    c.total.vCFe.reset();
    c.pgto.vTroco.reset();
    c.infAdic.obsFisco.clear();
    c.signature.clear();
    return c;
}

} // namespace

TEST(SatCFeXmlEscrita, DadosEntradaDeUmaVendaTipica) {
    // Called without options, gerarXml writes compact data entry with no declaration.
    EXPECT_EQ(s(gerarXml(vendaTipica())), kVendaTipicaXml);
}

TEST(SatCFeXmlEscrita, IndentacaoLigadaEDesligada) {
    // A nearly empty model, which also shows what is written for groups without content.
    CFe c;
    c.ide.CNPJ = QStringLiteral("1");
    c.ide.signAC = QStringLiteral("A");
    c.ide.numeroCaixa = 7;
    c.emit_.CNPJ = QStringLiteral("2");
    c.emit_.IE = QStringLiteral("3");
    c.emit_.cRegTribISSQN = 6;
    c.infCFe.versaoDadosEnt = VersaoDadosEnt008;

    const QString compacto = gerarXml(c);
    EXPECT_FALSE(compacto.contains(u'\n'));
    EXPECT_TRUE(compacto.startsWith(QStringLiteral("<CFe><infCFe versaoDadosEnt=\"0.08\"><ide>")));

    CFeXmlOptions o;
    // Indentation is the size times the depth: with 3, infCFe gets 3 blanks, ide 6 and CNPJ 9.
    o.identar = true;
    o.tamanhoIdentacao = 3;
    o.declaracao = true;
    // Empty dest, total and pgto still appear as self-closed tags, and the indented form ends with
    // a line break.
    const QString esperado = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                            "<CFe>\n"
                                            "   <infCFe versaoDadosEnt=\"0.08\">\n"
                                            "      <ide>\n"
                                            "         <CNPJ>1</CNPJ>\n"
                                            "         <signAC>A</signAC>\n"
                                            "         <numeroCaixa>007</numeroCaixa>\n"
                                            "      </ide>\n"
                                            "      <emit>\n"
                                            "         <CNPJ>2</CNPJ>\n"
                                            "         <IE>3</IE>\n"
                                            "         <cRegTribISSQN>6</cRegTribISSQN>\n"
                                            "         <indRatISSQN>S</indRatISSQN>\n"
                                            "      </emit>\n"
                                            "      <dest/>\n"
                                            "      <total/>\n"
                                            "      <pgto/>\n"
                                            "   </infCFe>\n"
                                            "</CFe>\n");
    EXPECT_EQ(s(gerarXml(c, o)), s(esperado));

    // With size 1 the same depths give two blanks before ide and three before CNPJ.
    o.tamanhoIdentacao = 1;
    EXPECT_TRUE(gerarXml(c, o).contains(QStringLiteral("\n  <ide>\n   <CNPJ>")));
}

TEST(SatCFeXmlEscrita, RecusaVersaoDeDadosDesconhecida) {
    CFe c = vendaTipica();
    // Six with two decimal places, that is 0.06, a version the writer must refuse instead of
    // writing it out.
    c.infCFe.versaoDadosEnt = Decimal(6, 2);
    try {
        gerarXml(c);
        // FAIL returns from the test and does not throw a CFeXmlError, so the catch below cannot
        // hide it.
        FAIL() << "versão 0.06 aceita";
    } catch (const CFeXmlError& e) {
        // The at sign marks an attribute in the path, as opposed to a child element.
        EXPECT_EQ(e.elemento(), QStringLiteral("CFe/infCFe/@versaoDadosEnt"));
    }
}

// Every group the checkout can fill, in both documents.
TEST(SatCFeXmlEscrita, IssqnAntesDoPisComAliquotaNoPadrao) {
    CFe c = vendaTipica();
    // The rate has a fixed shape of three digits, a point and two digits: 5 becomes 005.00 and
    // 12.5 becomes 012.50, while 100 already fills it.
    const struct {
        const char* aliquota;
        const char* escrita;
    } casos[] = {{"5", "005.00"}, {"12.5", "012.50"}, {"100", "100.00"}};
    for (const auto& caso : casos) {
        Det& d = c.det[0];
        // The expected text has ISSQN directly after vItem12741, which leaves no room for an ICMS
        // group between them.
        d.imposto.ICMS.reset();
        // Filled by position. The two values left at Decimal() and the empty string have no tag in
        // the expected text, whereas the explicit zero deduction is written as 0.00.
        d.imposto.ISSQN = Issqn{D("0"),
                                Decimal(),
                                D(caso.aliquota),
                                Decimal(),
                                QStringLiteral("3550308"),
                                QStringLiteral("01.07"),
                                QString(),
                                QStringLiteral("01"),
                                QStringLiteral("2")};
        const QString xml = gerarXml(c);
        const QString esperado =
            QStringLiteral("</vItem12741><ISSQN><vDeducISSQN>0.00</vDeducISSQN><vAliq>%1</vAliq>"
                           "<cMunFG>3550308</cMunFG><cListServ>01.07</cListServ>"
                           "<cNatOp>01</cNatOp><indIncFisc>2</indIncFisc></ISSQN><PIS>")
                .arg(QLatin1String(caso.escrita));
        EXPECT_TRUE(xml.contains(esperado)) << xml.toStdString();
        // The padding must not change the value: 005.00 read back has to equal 5.
        EXPECT_EQ(lerCFe(xml, Kind::DadosEntrada).det[0].imposto.ISSQN->vAliq, D(caso.aliquota));
    }
}

TEST(SatCFeXmlIdaEVolta, TodosOsGruposDeImposto) {
    // This model is later the expected value of a data-entry round trip, so device fields are
    // stripped before the other groups are added.
    CFe c = soDadosEntrada(vendaTipica());
    c.infCFe.versaoDadosEnt = VersaoDadosEnt008;
    // Replaces the 6.5712 of vendaTipica. Only two places are written, so the longer value would
    // come back as 6.57 and the models would differ.
    c.total.vCFeLei12741 = D("6.57");
    c.emit_.IM = QStringLiteral("12345");
    c.emit_.cRegTribISSQN = 1;
    c.dest = Dest{QStringLiteral("11222333000181"), QStringLiteral("CLIENTE S/A")};
    c.entrega = Entrega{QStringLiteral("R A"), QStringLiteral("1"), QString(),
                        QStringLiteral("B"),   QStringLiteral("M"), QStringLiteral("SP")};
    // The dash and the accents check that text outside ASCII survives the round trip.
    c.infAdic.infCpl = QStringLiteral("Pedido 42 – obrigado pela preferência");
    // Only the first of the two values is set; the other must come back unset, not as zero.
    c.total.descAcrEntr = DescAcrEntr{D("1.50"), std::nullopt};

    Det sn102 = item(QStringLiteral("3"), "1.5", "2.345"); // three-place price
    sn102.prod.CEST = QStringLiteral("1234567");
    sn102.prod.indRegra = IndRegra::irTruncamento;
    sn102.prod.vOutro = D("0.10");
    sn102.prod.obsFiscoDet = {ObsFiscoDet{QStringLiteral("Cod. Produto ANP"), QStringLiteral("210203001")}};
    // A filled CSOSN decides the group, whatever the CST next to it says: here code 500 goes into
    // ICMSSN102 in spite of cst00.
    sn102.imposto.ICMS = Icms{0, CstIcms::cst00, Csosn::csosn500, Decimal(), std::nullopt};
    sn102.imposto.PIS.CST = CstPis::pis49;
    sn102.imposto.COFINS.CST = CstCofins::cof49;
    sn102.infAdProd = QStringLiteral("lote 7");
    c.det.append(sn102);

    Det sn900 = item(QStringLiteral("4"), "3", "0.335");
    sn900.imposto.ICMS = Icms{1, CstIcms::cst00, Csosn::csosn900, D("12"), std::nullopt};
    // Code 03 is charged by quantity: 3 units at 0.0123 each. The base and the percentage before
    // them do not apply and stay at Decimal().
    sn900.imposto.PIS = Pis{CstPis::pis03, Decimal(), Decimal(), D("3"), D("0.0123"), std::nullopt};
    sn900.imposto.COFINS = Cofins{CstCofins::cof03, Decimal(), Decimal(), D("3"), D("0.0567"), std::nullopt};
    c.det.append(sn900);

    Det outr = item(QStringLiteral("5"), "1", "10");
    outr.imposto.ICMS = Icms{0, CstIcms::cst90, Csosn::csosnVazio, D("4.5"), std::nullopt};
    // The Outr groups can hold a base with a rate or a quantity with a unit rate. PIS takes the
    // first form here and COFINS the second, and the two ST groups below repeat the split, so both
    // forms are covered.
    outr.imposto.PIS = Pis{CstPis::pis99, D("10"), D("1.65"), std::nullopt, std::nullopt, std::nullopt};
    outr.imposto.COFINS = Cofins{CstCofins::cof99, Decimal(), Decimal(), D("1"), D("0.5"), std::nullopt};
    outr.imposto.PISST = PisSt{D("10"), D("0.65"), std::nullopt, std::nullopt, std::nullopt};
    outr.imposto.COFINSST = CofinsSt{Decimal(), Decimal(), D("2"), D("0.25"), std::nullopt};
    c.det.append(outr);

    Det servico = item(QStringLiteral("6"), "1", "30");
    // The service is taxed by ISSQN in place of ICMS.
    servico.imposto.ICMS.reset();
    servico.imposto.ISSQN = Issqn{D("0"),
                                  Decimal(),
                                  D("5"),
                                  Decimal(),
                                  QStringLiteral("3550308"),
                                  QStringLiteral("01.07"),
                                  QString(),
                                  QStringLiteral("01"),
                                  QStringLiteral("2")};
    servico.imposto.PIS.CST = CstPis::pis49;
    servico.imposto.COFINS.CST = CstCofins::cof49;
    c.det.append(servico);
    // The reader fills nItem from the XML, so the model needs the numbers 1 to 6 before the two
    // can compare equal.
    for (int i = 0; i < c.det.size(); ++i)
        c.det[i].nItem = i + 1;

    const QString xml = gerarXml(c);
    // A third decimal place in the price is kept, while a price such as 21.9 is filled up to two.
    EXPECT_TRUE(xml.contains(QStringLiteral("<vUnCom>2.345</vUnCom>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<ICMSSN102><Orig>0</Orig><CSOSN>500</CSOSN></ICMSSN102>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<PISQtde><CST>03</CST><qBCProd>3.0000</qBCProd>"
                                            "<vAliqProd>0.0123</vAliqProd></PISQtde>")));
    EXPECT_TRUE(xml.contains(QStringLiteral("<PISOutr><CST>99</CST><vBC>10.00</vBC><pPIS>1.6500</pPIS>")));
    EXPECT_TRUE(
        xml.contains(QStringLiteral("<COFINSST><qBCProd>2.0000</qBCProd><vAliqProd>0.2500</vAliqProd>")));
    mesmoDocumento(lerCFe(xml, Kind::DadosEntrada), c);

    // The device's document carries its fields back too.
    CFe aut = c;
    // The key repeats fields set below: 35 for cUF, 2407 for year and month, then the CNPJ, 59 for
    // mod, 900004019 for the serial number, 000123 for nCFe, 654321 for cNF and 6 for cDV. Change
    // them together to keep the sample coherent.
    aut.infCFe.Id = QStringLiteral("CFe35240711111111111111599000040190001236543216");
    aut.infCFe.versao = VersaoDadosEnt008;
    aut.infCFe.versaoSB = QStringLiteral("010100");
    aut.ide.cUF = 35;
    aut.ide.cNF = 654321;
    aut.ide.mod = 59;
    aut.ide.nserieSAT = QStringLiteral("900004019");
    aut.ide.nCFe = 123;
    aut.ide.dEmi = QDate(2024, 7, 15);
    // Hour, minute and second all have one digit, so a lost leading zero would show.
    aut.ide.hEmi = QTime(9, 5, 1);
    aut.ide.cDV = 6;
    aut.ide.tpAmb = TipoAmbiente::taHomologacao;
    aut.ide.assinaturaQRCODE = QStringLiteral("QUJD");
    aut.emit_.xNome = QStringLiteral("EMPRESA");
    aut.emit_.cRegTrib = 1;
    for (Det& d : aut.det) {
        d.prod.vProd = D("1");
        d.prod.vItem = D("1");
        d.prod.vRatDesc = D("0.01");
        // Items in the ICMS40 and ICMSSN102 groups get no amount. The model must only hold what
        // its group can carry, or it would not come back equal.
        if (d.imposto.ICMS && grupoIcms(d.imposto.ICMS->CST, d.imposto.ICMS->CSOSN) != GrupoIcms::ICMS40 &&
            grupoIcms(d.imposto.ICMS->CST, d.imposto.ICMS->CSOSN) != GrupoIcms::ICMSSN102)
            d.imposto.ICMS->vICMS = D("0.5");
        // The amount goes only to groups charged by rate, by quantity or as others, so items with
        // code 04 or 49 stay without one. COFINS below follows the same rule.
        if (grupoPis(d.imposto.PIS.CST) == GrupoPis::Aliq || grupoPis(d.imposto.PIS.CST) == GrupoPis::Qtde ||
            grupoPis(d.imposto.PIS.CST) == GrupoPis::Outr)
            d.imposto.PIS.vPIS = D("0.02");
        if (grupoCofins(d.imposto.COFINS.CST) == GrupoCofins::Aliq ||
            grupoCofins(d.imposto.COFINS.CST) == GrupoCofins::Qtde ||
            grupoCofins(d.imposto.COFINS.CST) == GrupoCofins::Outr)
            d.imposto.COFINS.vCOFINS = D("0.03");
        if (d.imposto.PISST) d.imposto.PISST->vPIS = D("0.07");
        if (d.imposto.COFINSST) d.imposto.COFINSST->vCOFINS = D("0.5");
    }
    // Eight different values, so that two totals swapped in writing or reading would be noticed.
    aut.total.icmsTot = ICMSTot{D("1"), D("2"), D("3"), D("4"), D("5"), D("6"), D("7"), D("8")};
    aut.total.issqnTot = ISSQNtot{D("30"), D("1.5"), D("0"), D("0"), D("0"), D("0")};
    aut.total.vCFe = D("99.99");
    aut.pgto.vTroco = D("0");
    aut.infAdic.obsFisco = {ObsFisco{QStringLiteral("a"), QStringLiteral("b")}};
    // Run compact without a declaration and indented with one: the blanks between tags must not
    // end up in any field.
    for (const bool identar : {false, true}) {
        CFeXmlOptions o{Kind::Autorizado, identar, 2, identar};
        SCOPED_TRACE(identar);
        mesmoDocumento(lerCFe(gerarXml(aut, o), Kind::Autorizado), aut);
    }
    // Written as data entry, the same model loses exactly the device's fields.
    mesmoDocumento(lerCFe(gerarXml(aut), Kind::DadosEntrada), c);
}

TEST(SatCFeXmlLeitura, CFeAutorizadoPeloSat) {
    // Reads bytes, as they would come from the device or a file; other tests pass the text form.
    const CFe c = lerCFe(kCFeAutorizado.toUtf8(), Kind::Autorizado);
    // chave() gives the bare 44 digits, without the CFe prefix that the Id attribute has.
    EXPECT_EQ(c.chave(), QStringLiteral("35240711111111111111599000040190001236543216"));
    // The last digit of the key is computed from the 43 before it and must agree with the cDV
    // field, 6 in this sample.
    EXPECT_EQ(*c.ide.cDV, digitoChave(c.chave().left(43)));
    EXPECT_EQ(c.infCFe.versao, VersaoDadosEnt007);
    EXPECT_EQ(c.infCFe.versaoSB, QStringLiteral("010100"));
    EXPECT_EQ(c.ide.cUF, 35);
    EXPECT_EQ(c.ide.cNF, 654321);
    EXPECT_EQ(c.ide.mod, 59);
    EXPECT_EQ(c.ide.nserieSAT, QStringLiteral("900004019"));
    EXPECT_EQ(c.ide.nCFe, 123);
    EXPECT_EQ(c.ide.dEmi, QDate(2024, 7, 15));
    EXPECT_EQ(c.ide.hEmi, QTime(14, 32, 5));
    EXPECT_EQ(c.ide.tpAmb, TipoAmbiente::taHomologacao);
    EXPECT_EQ(c.ide.assinaturaQRCODE.size(), 344);
    EXPECT_EQ(c.ide.numeroCaixa, 1);
    EXPECT_EQ(c.emit_.xFant, QStringLiteral("MERCADO EXEMPLO"));
    // Fatal on purpose: the next line dereferences the optional group.
    ASSERT_TRUE(c.emit_.enderEmit);
    EXPECT_EQ(c.emit_.enderEmit->CEP, QStringLiteral("01001000"));
    EXPECT_EQ(c.emit_.cRegTrib, 3);
    EXPECT_FALSE(c.emit_.indRatISSQN);
    EXPECT_EQ(c.dest.cnpjCpf, QStringLiteral("12345678909"));

    // Also fatal, since the lines below index both items.
    ASSERT_EQ(c.det.size(), 2);
    EXPECT_EQ(c.det[1].nItem, 2);
    EXPECT_EQ(c.det[1].prod.qCom, D("1.235"));
    EXPECT_EQ(c.det[1].prod.vItem, D("6.00"));
    EXPECT_EQ(c.det[0].imposto.ICMS->vICMS, D("7.88"));
    EXPECT_EQ(c.det[0].imposto.PIS.pPIS, D("0.0165"));
    EXPECT_EQ(c.det[0].imposto.COFINS.vCOFINS, D("3.33"));
    EXPECT_EQ(c.det[1].imposto.ICMS->CST, CstIcms::cst40);
    EXPECT_EQ(c.det[1].imposto.PIS.CST, CstPis::pis04);

    ASSERT_TRUE(c.total.icmsTot);
    // Gross total: 43.80 plus 6.16 is 49.96. Less the discount of 0.16 it gives the 49.80 of vCFe.
    EXPECT_EQ(c.total.icmsTot->vProd, D("49.96"));
    EXPECT_EQ(c.total.icmsTot->vDesc, D("0.16"));
    EXPECT_EQ(c.total.vCFe, D("49.80"));
    EXPECT_EQ(c.total.vCFeLei12741, D("6.57"));
    ASSERT_EQ(c.pgto.MPs.size(), 1);
    EXPECT_EQ(c.pgto.MPs[0].cMP, CodigoMP::mpCartaodeCredito);
    EXPECT_EQ(c.pgto.MPs[0].cAdmC, QStringLiteral("999"));
    EXPECT_EQ(c.pgto.vTroco, D("0.20"));
    ASSERT_EQ(c.infAdic.obsFisco.size(), 1);
    EXPECT_EQ(c.infAdic.obsFisco[0].xCampo, QStringLiteral("xCampo1"));

    // The signature is kept as XML text with its namespace, from its opening tag to its closing
    // tag, and is not split into fields.
    EXPECT_TRUE(c.signature.startsWith(
        QStringLiteral("<Signature xmlns=\"http://www.w3.org/2000/09/xmldsig#\"><SignedInfo>")));
    EXPECT_TRUE(c.signature.contains(
        QStringLiteral("<SignatureValue>bm90IGEgcmVhbCBzaWduYXR1cmU=</SignatureValue>")));
    EXPECT_TRUE(c.signature.endsWith(QStringLiteral("</Signature>")));

    // Written back and read again, nothing changes (the signature included).
    const QString outra = gerarXml(c, CFeXmlOptions{Kind::Autorizado, true, 3, true});
    mesmoDocumento(lerCFe(outra, Kind::Autorizado), c);
    EXPECT_TRUE(outra.contains(
        QStringLiteral("<DigestValue>q0Ew2yTYtHqUSLVmRfKOOBYuzwJrXMfo7Ju0dTsYqkc=</DigestValue>")));
}

namespace {
// One edit to the authorised sample, and the place the resulting error must name.
struct CasoErro {
    const char* nome;
    const char* de; // text replaced in the sample
    const char* para;
    Kind kind;
    // Repeated elements are numbered from 1 in the path, so det[2] is the second item.
    const char* elemento;
};

// The edit need not be the cause of the error. In the last row the authorised sample is read as
// data entry and is refused at infCFe; a missing vCFe is no error for that kind.
const CasoErro kCasosErro[] = {
    {"ausente", "<vCFe>49.80</vCFe>", "", Kind::Autorizado, "CFe/infCFe/total/vCFe"},
    {"ausente no item", "<cProd>77</cProd>", "", Kind::Autorizado, "CFe/infCFe/det[2]/prod/cProd"},
    {"desconhecido", "<uCom>KG</uCom>", "<uCom>KG</uCom><vFoo>1</vFoo>", Kind::Autorizado,
     "CFe/infCFe/det[2]/prod/vFoo"},
    {"repetido", "<cProd>77</cProd>", "<cProd>77</cProd><cProd>78</cProd>", Kind::Autorizado,
     "CFe/infCFe/det[2]/prod/cProd"},
    {"vírgula decimal", "<qCom>1.2350</qCom>", "<qCom>1,2350</qCom>", Kind::Autorizado,
     "CFe/infCFe/det[2]/prod/qCom"},
    {"casas demais", "<vDesc>0.16</vDesc>", "<vDesc>0.165</vDesc>", Kind::Autorizado,
     "CFe/infCFe/det[2]/prod/vDesc"},
    {"número com sinal", "<vMP>50.00</vMP>", "<vMP>-50.00</vMP>", Kind::Autorizado,
     "CFe/infCFe/pgto/MP[1]/vMP"},
    {"vazio", "<vTroco>0.20</vTroco>", "<vTroco></vTroco>", Kind::Autorizado, "CFe/infCFe/pgto/vTroco"},
    {"data impossível", "<dEmi>20240715</dEmi>", "<dEmi>20241315</dEmi>", Kind::Autorizado,
     "CFe/infCFe/ide/dEmi"},
    {"chave curta", "Id=\"CFe3524", "Id=\"CFe524", Kind::Autorizado, "CFe/infCFe/@Id"},
    {"sem Id", "Id=\"CFe35240711111111111111599000040190001236543216\"", "", Kind::Autorizado,
     "CFe/infCFe/@Id"},
    {"CST fora da tabela", "<CST>00</CST>", "<CST>0</CST>", Kind::Autorizado,
     "CFe/infCFe/det[1]/imposto/ICMS/ICMS00/CST"},
    {"CST de outro grupo", "<CST>40</CST>", "<CST>00</CST>", Kind::Autorizado,
     "CFe/infCFe/det[2]/imposto/ICMS/ICMS40/CST"},
    {"cMP desconhecido", "<cMP>03</cMP>", "<cMP>07</cMP>", Kind::Autorizado, "CFe/infCFe/pgto/MP[1]/cMP"},
    {"grupo dentro de campo", "<xProd>ARROZ TIPO 1 5KG</xProd>", "<xProd><b>ARROZ</b></xProd>",
     Kind::Autorizado, "CFe/infCFe/det[1]/prod/xProd"},
    {"raiz errada", "<CFe>", "<NFe>", Kind::Autorizado, "NFe"},
    {"mal formado", "</CFe>", "</CFx>", Kind::Autorizado, "CFe"},
    {"campo do SAT na entrada", "<vCFe>49.80</vCFe>", "", Kind::DadosEntrada, "CFe/infCFe"},
};
} // namespace

TEST(SatCFeXmlLeitura, ErrosNomeiamOElemento) {
    for (const CasoErro& k : kCasosErro) {
        SCOPED_TRACE(k.nome);
        QString xml = kCFeAutorizado;
        // Without a match indexOf would give -1 and the replacement below would make no sense, so
        // the test stops here.
        ASSERT_TRUE(xml.contains(QString::fromUtf8(k.de)));
        // Only the first occurrence is replaced, so the path in the table refers to that one. The
        // length is counted in bytes but used as characters, which agree only while the searched
        // texts are plain ASCII.
        xml.replace(xml.indexOf(QString::fromUtf8(k.de)), qsizetype(std::strlen(k.de)),
                    QString::fromUtf8(k.para));
        CFe c;
        QString msg;
        QString elemento;
        // This variant reports a failure by returning false and filling the two texts, where
        // lerCFe throws.
        EXPECT_FALSE(tentarLerCFe(xml.toUtf8(), k.kind, c, &msg, &elemento));
        EXPECT_EQ(elemento, QString::fromUtf8(k.elemento)) << msg.toStdString();
        EXPECT_FALSE(msg.isEmpty());
    }
}

TEST(SatCFeXmlLeitura, DadosEntradaRecusaCamposDoSat) {
    // The base is valid data entry; the one vProd added to the first item is all that makes it
    // fail.
    QString xml = QString::fromUtf8(kVendaTipicaXml);
    xml.replace(QStringLiteral("<vUnCom>21.90</vUnCom>"),
                QStringLiteral("<vUnCom>21.90</vUnCom><vProd>43.80</vProd>"));
    try {
        lerCFe(xml, Kind::DadosEntrada);
        FAIL() << "vProd aceito nos dados de entrada";
    } catch (const CFeXmlError& e) {
        EXPECT_EQ(e.elemento(), QStringLiteral("CFe/infCFe/det[1]/prod/vProd"));
        // The message must name the place too, since it may be shown without the separate path.
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("det[1]/prod/vProd")));
    }
    // The same document is a valid authorised one only with the device's
    // required fields: here the key is missing.
    EXPECT_THROW(lerCFe(xml, Kind::Autorizado), CFeXmlError);
}

TEST(SatCFeXmlLeitura, EntradasQueNaoSaoDocumento) {
    // From no content at all to a finished root followed by stray text. A bare CFe root is
    // well-formed XML but still not a document.
    for (const char* t :
         {"", "   ", "texto", "<CFe>", "<CFe/>", "<?xml version=\"1.0\"?>", "<CFe><infCFe/></CFe>x"}) {
        CFe c;
        QString msg;
        EXPECT_FALSE(tentarLerCFe(QByteArray(t), Kind::DadosEntrada, c, &msg)) << t;
        EXPECT_FALSE(msg.isEmpty()) << t;
    }
}

TEST(SatCFeCanc, DerivadoDoCFeGeraOsDadosDeEntrada) {
    const CFe venda = lerCFe(kCFeAutorizado, Kind::Autorizado);
    // The cancellation takes its identification, customer and dates from the sale, and the sale's
    // key becomes the cancelled key.
    const CFeCanc canc = CFeCanc::deCFe(venda);
    EXPECT_EQ(canc.chaveCancelada(), venda.chave());
    EXPECT_EQ(canc.dEmi, venda.ide.dEmi);
    EXPECT_EQ(canc.hEmi, venda.ide.hEmi);
    // The dates checked above do not appear in this text, and the empty emit and total groups are
    // still written as tags.
    EXPECT_EQ(s(gerarXml(canc)),
              s(QStringLiteral("<CFeCanc><infCFe chCanc=\"CFe35240711111111111111599000040190001236543216\">"
                               "<ide><CNPJ>16716114000172</CNPJ>"
                               "<signAC>SGR-SAT SISTEMA DE GESTAO E RETAGUARDA DO SAT</signAC>"
                               "<numeroCaixa>001</numeroCaixa></ide>"
                               "<emit/><dest><CPF>12345678909</CPF></dest><total/></infCFe></CFeCanc>")));
    // The device reads it back as data entry, without the dates it fills.
    CFeCanc esperado = canc;
    // Since the dates are not written, a reread model has null ones; the expected copy is cleared
    // to match.
    esperado.dEmi = QDate();
    esperado.hEmi = QTime();
    mesmoDocumento(lerCFeCanc(gerarXml(canc), Kind::DadosEntrada), esperado);
}

TEST(SatCFeCanc, CancelamentoAutorizadoPeloSat) {
    const CFeCanc c = lerCFeCanc(kCFeCancAutorizado.toUtf8(), Kind::Autorizado);
    // A cancellation has a key of its own, number 124 here, besides the key of the sale it
    // cancels, number 123.
    EXPECT_EQ(c.chave(), QStringLiteral("35240711111111111111599000040190001241112228"));
    EXPECT_EQ(c.chaveCancelada(), QStringLiteral("35240711111111111111599000040190001236543216"));
    EXPECT_EQ(c.ide.cNF, 111222);
    EXPECT_EQ(c.ide.nCFe, 124);
    EXPECT_EQ(c.ide.dEmi, QDate(2024, 7, 15));
    EXPECT_EQ(c.ide.hEmi, QTime(14, 40, 10));
    EXPECT_EQ(c.ide.cDV, 8);
    EXPECT_EQ(c.ide.assinaturaQRCODE, QStringLiteral("QUJD"));
    // Not the same as ide.hEmi: the time inside ide belongs to the cancellation, 14:40:10, and
    // this one to the cancelled sale, 14:32:05.
    EXPECT_EQ(c.hEmi, QTime(14, 32, 5));
    EXPECT_EQ(c.emit_.xNome, QStringLiteral("MERCADO EXEMPLO LTDA"));
    EXPECT_EQ(c.vCFe, D("49.80"));
    EXPECT_EQ(c.obsFisco.size(), 1);
    EXPECT_FALSE(c.signature.isEmpty());
    mesmoDocumento(lerCFeCanc(gerarXml(c, CFeXmlOptions{Kind::Autorizado}), Kind::Autorizado), c);

    // A sale is not a cancellation, and the other way round.
    EXPECT_THROW(lerCFeCanc(kCFeAutorizado, Kind::Autorizado), CFeXmlError);
    EXPECT_THROW(lerCFe(kCFeCancAutorizado, Kind::Autorizado), CFeXmlError);
}

TEST(SatCFeArquivos, SalvaECarrega) {
    kpdv::test::TempDir dir;
    CFe c = lerCFe(kCFeAutorizado, Kind::Autorizado);
    // Accents and a dash, so that a wrong encoding on disk would change the text.
    c.det[0].prod.xProd = QStringLiteral("PÃO FRANCÊS – AÇÚCAR");
    const QString arq = dir.file(QStringLiteral("CFe") + c.chave() + QStringLiteral(".xml"));
    salvarCFe(c, arq);
    // The file is read raw first: loading it with carregarCFe alone would not show which encoding
    // was written.
    QFile f(arq);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    EXPECT_TRUE(bytes.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE(bytes.contains(QStringLiteral("PÃO FRANCÊS").toUtf8()));
    mesmoDocumento(carregarCFe(arq), c);

    const CFeCanc canc = lerCFeCanc(kCFeCancAutorizado, Kind::Autorizado);
    const QString arqCanc = dir.file(QStringLiteral("canc.xml"));
    salvarCFeCanc(canc, arqCanc);
    mesmoDocumento(carregarCFeCanc(arqCanc), canc);

    // File problems arrive as the same CFeXmlError as bad XML, so callers need just one handler.
    EXPECT_THROW(carregarCFe(dir.file(QStringLiteral("nao-existe.xml"))), CFeXmlError);
    // Saving does not create missing folders; it fails.
    EXPECT_THROW(salvarCFe(c, dir.file(QStringLiteral("sem/pasta/CFe.xml"))), CFeXmlError);
}

TEST(SatCFeXmlLeitura, CodificacaoDaDeclaracao) {
    // A document declared as ISO-8859-1 reads with its accents.
    QByteArray latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>";
    // In ISO-8859-1 the accented letter is a single byte that does not form valid UTF-8 with the
    // letter after it, so the name reads right only if the declared encoding is followed.
    latin += QString::fromUtf8(kVendaTipicaXml)
                 .replace(QStringLiteral("ARROZ"), QStringLiteral("FEIJÃO"))
                 .toLatin1();
    const CFe c = lerCFe(latin, Kind::DadosEntrada);
    EXPECT_EQ(c.det[0].prod.xProd, QStringLiteral("FEIJÃO TIPO 1 5KG"));
}
