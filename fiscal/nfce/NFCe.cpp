/*
 * Turns a sale, held in the structures of the SAT module, into the unsigned XML of an NFC-e. The
 * constructor checks the data, builds the access key and calls calcula(), which fills one
 * ValoresItem per item and the totals; xml() then reads those figures without computing the taxes
 * again. Items are rounded before they are summed, so the totals match the lines as written. The
 * code groupings for PIS, COFINS and IBS/CBS are shared by calculation and writing and must stay
 * in step. Invalid data throws ErroDocumento, from the constructor or from xml().
 */
#include "fiscal/nfce/NFCe.h"

#include "fiscal/nfce/ChaveAcesso.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamWriter>

namespace kpdv::nfce {

namespace {

const QString kNs = QStringLiteral("http://www.portalfiscal.inf.br/nfe");
const QString kDsig = QStringLiteral("http://www.w3.org/2000/09/xmldsig#");

// Free text as the schema's TString wants it: Latin-1 characters only, no
// control characters, no runs of blanks, no blank at either end, at most
// `maximo` characters. Typographic quotes and dashes become their plain
// forms and accented letters outside Latin-1 lose the accent, so a product
// description never stops a sale.
QString texto(const QString& s, int maximo) {
    QString r;
    r.reserve(s.size());
    for (const QChar c : s) {
        if (c.unicode() <= 0xFF) {
            r += c;
            continue;
        }
        switch (c.unicode()) {
        case 0x2018:
        case 0x2019:
        case 0x201A:
        case 0x2032:
            r += QLatin1Char('\'');
            continue;
        case 0x201C:
        case 0x201D:
        case 0x201E:
        case 0x2033:
            r += QLatin1Char('"');
            continue;
        case 0x2010:
        case 0x2011:
        case 0x2012:
        case 0x2013:
        case 0x2014:
        case 0x2212:
            r += QLatin1Char('-');
            continue;
        case 0x2026:
            r += QStringLiteral("...");
            continue;
        default:
            break;
        }
        // Compatibility decomposition puts the base letter first: "ō" becomes "o" plus a combining
        // mark, and the letter alone is kept. A character without a usable base, such as the euro
        // sign, becomes a blank, which the folding below merges with its neighbours.
        const QString base = QString(c).normalized(QString::NormalizationForm_KD);
        if (!base.isEmpty() && base.at(0).unicode() <= 0xFF && base.at(0).unicode() >= 0x20)
            r += base.at(0);
        else
            r += QLatin1Char(' ');
    }
    // Blanks are folded before the cut, so they do not use up the limit. The last trim removes a
    // blank the cut may leave at the end: "AB CD" cut at 3 is "AB " and ends as "AB".
    return r.simplified().left(maximo).trimmed();
}

QString dinheiro(const Decimal& d) {
    return d.toString(2);
}
QString percentual(const Decimal& d) {
    return d.toString(4);
}

// isDigit() also accepts digits of other scripts, hence the limit to ASCII. "01310-100" becomes
// "01310100".
QString somenteDigitos(const QString& s) {
    QString r;
    for (const QChar c : s)
        if (c.isDigit() && c.unicode() < 128) r += c;
    return r;
}

// A CNPJ as typed or stored, without its punctuation; an alphanumeric one
// keeps its letters, upper case.
QString cnpjSemPontuacao(const QString& s) {
    // "12.abc.345/0001-90" becomes "12ABC345000190".
    QString r;
    for (const QChar c : s)
        if (c.unicode() < 128 && c.isLetterOrNumber()) r += c.toUpper();
    return r;
}

// The form a PIS or COFINS code takes: percentage of a base, amount per quantity, no values, or
// other. In xml() each name is also the suffix of the element, as in PISAliq or COFINSOutr.
enum class GrupoContribuicao { Aliq, Qtde, NT, Outr };

GrupoContribuicao grupoContribuicao(const QString& cst) {
    if (cst == QLatin1String("01") || cst == QLatin1String("02")) return GrupoContribuicao::Aliq;
    if (cst == QLatin1String("03")) return GrupoContribuicao::Qtde;
    static const QStringList nt = {QStringLiteral("04"), QStringLiteral("05"), QStringLiteral("06"),
                                   QStringLiteral("07"), QStringLiteral("08"), QStringLiteral("09")};
    if (nt.contains(cst)) return GrupoContribuicao::NT;
    // A code not listed above, such as "49" or "99", goes to the group of the others and not to an
    // error.
    return GrupoContribuicao::Outr;
}

// Spreads `valor` over the bases in proportion, cents left by the rounding
// going to the largest base; nothing is lost.
QList<Decimal> rateia(const Decimal& valor, const QList<Decimal>& bases) {
    QList<Decimal> partes(bases.size(), Decimal(0, 2));
    Decimal total;
    qsizetype maior = 0;
    for (qsizetype i = 0; i < bases.size(); ++i) {
        total += bases[i];
        // The strict comparison keeps the first of several equal bases.
        if (bases[i] > bases[maior]) maior = i;
    }
    // Returns zeros before the division by total and before partes[maior] is touched, which an
    // empty list does not have.
    if (bases.isEmpty() || total.isZero() || valor.isZero()) return partes;
    Decimal distribuido;
    for (qsizetype i = 0; i < bases.size(); ++i) {
        // Multiplying before dividing keeps the precision. With truncation a positive value is
        // never given out in excess: 1.00 over three bases of 10.00 gives 0.33 each, and the
        // missing 0.01 makes the first part 0.34.
        partes[i] = valor.multiply(bases[i], 8, Rounding::HalfUp).divide(total, 2, Rounding::Truncate);
        distribuido += partes[i];
    }
    partes[maior] += valor - distribuido;
    return partes;
}

// What an IBS/CBS situation code asks of the item: the full group with the
// rates, or only the code and class (exempt, immune, not levied).
enum class GrupoIBSCBS { Integral, SemValores };

// The codes of the official table; the ones this checkout does not issue
// need data the product record does not carry (reductions, deferral,
// single-phase amounts, credits).
GrupoIBSCBS grupoIBSCBS(const QString& cst, const QString& onde) {
    // Serves just to choose the message: a code of the table that is not issued here is told apart
    // from one that does not exist. The codes accepted are 000, 400 and 410.
    static const QStringList conhecidos = {
        QStringLiteral("000"), QStringLiteral("010"), QStringLiteral("011"), QStringLiteral("200"),
        QStringLiteral("210"), QStringLiteral("220"), QStringLiteral("221"), QStringLiteral("222"),
        QStringLiteral("400"), QStringLiteral("410"), QStringLiteral("510"), QStringLiteral("515"),
        QStringLiteral("550"), QStringLiteral("620"), QStringLiteral("800"), QStringLiteral("810"),
        QStringLiteral("811"), QStringLiteral("820"), QStringLiteral("830")};
    if (cst == QLatin1String("000")) return GrupoIBSCBS::Integral;
    if (cst == QLatin1String("400") || cst == QLatin1String("410")) return GrupoIBSCBS::SemValores;
    if (conhecidos.contains(cst))
        throw ErroDocumento(
            QStringLiteral("%1: CST do IBS/CBS %2 não é emitido por este caixa.").arg(onde, cst));
    throw ErroDocumento(QStringLiteral("%1: CST do IBS/CBS \"%2\" desconhecido.").arg(onde, cst));
}

} // namespace

// Gives other files the same cleaning that xml() applies to its texts; the event code uses it for
// justifications.
QString TextoNFe(const QString& s, int maximo) {
    return texto(s, maximo);
}

QString DataHoraNFe(const QDateTime& dh) {
    const int segundos = dh.offsetFromUtc();
    // The sign is written apart, so hours and minutes come from a positive number: an offset of
    // -10800 seconds is 180 minutes and gives "-03:00". Minutes matter for offsets such as +05:30.
    const int minutos = std::abs(segundos) / 60;
    return dh.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) +
           (segundos < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutos / 60, 2, 10, QLatin1Char('0'))
               .arg(minutos % 60, 2, 10, QLatin1Char('0'));
}

QString NovoCodigoNumerico(int numero) {
    // The code must differ from the note's own number. That number may have nine digits, so its
    // last eight are compared: 123456789 becomes "23456789". The loop draws again on a match.
    const QString proprio = QStringLiteral("%1").arg(numero % 100000000, 8, 10, QLatin1Char('0'));
    for (;;) {
        const QString c =
            QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(100000000), 8, 10, QLatin1Char('0'));
        if (c != proprio) return c;
    }
}

// Works in a fixed order: checks, key, amounts. An object that exists therefore has a key and
// complete totals, and xml() relies on both.
NFCe::NFCe(const sat::CFe& venda, const DadosNFCe& dados) : m_venda(venda), m_dados(dados) {
    if (m_venda.det.isEmpty()) throw ErroDocumento(QStringLiteral("NFC-e sem itens."));
    if (m_venda.det.size() > 990) throw ErroDocumento(QStringLiteral("NFC-e com mais de 990 itens."));
    if (!m_dados.dhEmi.isValid()) throw ErroDocumento(QStringLiteral("NFC-e sem data de emissão."));
    // A valid dhCont is what marks a note issued in contingency. It needs an emission type other
    // than 1 and a start no later than the emission.
    if (m_dados.dhCont.isValid()) {
        if (m_dados.tpEmis == 1 || m_dados.dhCont > m_dados.dhEmi)
            throw ErroDocumento(QStringLiteral("NFC-e: entrada em contingência inválida para a emissão."));
        // The length is taken after the same cleaning and limit that xml() applies, so what is
        // counted is what gets written.
        if (TextoNFe(m_dados.xJust, 256).size() < 15)
            throw ErroDocumento(
                QStringLiteral("NFC-e em contingência: a justificativa tem menos de 15 caracteres."));
    }
    const auto cUF = CodigoUF(m_dados.emitente.ender.UF);
    if (!cUF)
        throw ErroDocumento(
            QStringLiteral("UF do emitente inválida: \"%1\".").arg(m_dados.emitente.ender.UF));
    // xml() writes these same fields again as separate elements. Key and elements must go on
    // coming from the same data, or the note would contradict its own key.
    PartesChave partes;
    partes.cUF = *cUF;
    partes.emissao = m_dados.dhEmi.date();
    partes.cnpj = m_dados.emitente.CNPJ;
    partes.serie = m_dados.serie;
    partes.numero = m_dados.numero;
    partes.tpEmis = m_dados.tpEmis;
    partes.cNF = m_dados.cNF;
    m_chave = MontaChave(partes);
    calcula();
}

// Runs in three steps: the value of each item, the spreading of the subtotal discount and
// surcharge, then taxes and totals. The order matters because the tax bases include the amounts
// spread. It appends to m_valores, so it must run once per object.
void NFCe::calcula() {
    const Decimal cem = Decimal::fromInt(100);
    QList<Decimal> liquidos;
    for (const sat::Det& d : m_venda.det) {
        ValoresItem v;
        // 0.355 at 29.90 is 10.6145 and becomes 10.61 here, before any sum.
        v.vProd = d.prod.qCom.multiply(d.prod.vUnCom, 2, Rounding::Arredonda);
        v.vDesc = d.prod.vDesc.value_or(Decimal(0, 2)).rounded(2, Rounding::Arredonda);
        v.vOutro = d.prod.vOutro.value_or(Decimal(0, 2)).rounded(2, Rounding::Arredonda);
        if (v.vDesc > v.vProd)
            throw ErroDocumento(
                QStringLiteral("Item %1 (%2): desconto maior que o valor.").arg(d.nItem).arg(d.prod.cProd));
        m_valores.append(v);
        // These net values are the weights for both spreads below. They are not updated in
        // between, so the subtotal discount does not change how the surcharge is shared.
        liquidos.append(v.vProd - v.vDesc + v.vOutro);
    }
    // The subtotal discount or surcharge lives in the items on an NF-e.
    if (const auto& da = m_venda.total.descAcrEntr) {
        if (da->vDescSubtot) {
            const QList<Decimal> partes = rateia(da->vDescSubtot->rounded(2, Rounding::Arredonda), liquidos);
            for (qsizetype i = 0; i < partes.size(); ++i)
                m_valores[i].vDesc += partes[i];
        }
        if (da->vAcresSubtot) {
            const QList<Decimal> partes = rateia(da->vAcresSubtot->rounded(2, Rounding::Arredonda), liquidos);
            for (qsizetype i = 0; i < partes.size(); ++i)
                m_valores[i].vOutro += partes[i];
        }
    }

    Totais& t = m_totais;
    t = Totais{};
    for (qsizetype i = 0; i < m_venda.det.size(); ++i) {
        const sat::Det& d = m_venda.det[i];
        ValoresItem& v = m_valores[i];
        // Tested again because the spread may have raised the discount. The surcharge now counts
        // in the item's favour, unlike in the first test.
        if (v.vDesc > v.vProd + v.vOutro)
            throw ErroDocumento(
                QStringLiteral("Item %1 (%2): desconto maior que o valor.").arg(d.nItem).arg(d.prod.cProd));
        if (d.imposto.ICMS) {
            const sat::Icms& icms = *d.imposto.ICMS;
            // These are the codes for which xml() writes a base and an amount; a change here needs
            // the same change there. With other codes the ICMS stays zero. The CST counts when the
            // CSOSN is blank.
            const bool comImposto = icms.CSOSN == sat::Csosn::csosn900 ||
                                    (icms.CSOSN == sat::Csosn::csosnVazio &&
                                     (icms.CST == sat::CstIcms::cst00 || icms.CST == sat::CstIcms::cst90));
            if (comImposto) {
                // An item of 100.00 with 10.00 off and 5.00 added has a base of 95.00. pICMS is a
                // percentage, so 18 gives 17.10.
                v.vBC = v.vProd - v.vDesc + v.vOutro;
                v.vICMS = v.vBC.multiply(icms.pICMS, 8, Rounding::HalfUp).divide(cem, 2, Rounding::Arredonda);
            }
        }
        // Takes the first case that applies: no values for NT; quantity times unit amount when
        // both are present, whatever the remaining group; zero for Qtde lacking either; otherwise
        // base times rate. This rate is a fraction and not a percentage: 100.00 at 0.0165 gives
        // 1.65.
        auto contribuicao = [&](const QString& cst, const Decimal& base, const Decimal& fracao,
                                const std::optional<Decimal>& qBC, const std::optional<Decimal>& vAliq) {
            const GrupoContribuicao g = grupoContribuicao(cst);
            if (g == GrupoContribuicao::NT) return Decimal(0, 2);
            if (qBC && vAliq) return qBC->multiply(*vAliq, 2, Rounding::Arredonda);
            if (g == GrupoContribuicao::Qtde) return Decimal(0, 2);
            return base.multiply(fracao, 2, Rounding::Arredonda);
        };
        v.vPIS = contribuicao(sat::cstPisCodigo(d.imposto.PIS.CST), d.imposto.PIS.vBC, d.imposto.PIS.pPIS,
                              d.imposto.PIS.qBCProd, d.imposto.PIS.vAliqProd);
        v.vCOFINS =
            contribuicao(sat::cstCofinsCodigo(d.imposto.COFINS.CST), d.imposto.COFINS.vBC,
                         d.imposto.COFINS.pCOFINS, d.imposto.COFINS.qBCProd, d.imposto.COFINS.vAliqProd);
        v.vTotTrib = d.imposto.vItem12741.value_or(Decimal(0, 2)).rounded(2, Rounding::Arredonda);
        t.vBC += v.vBC;
        t.vICMS += v.vICMS;
        t.vProd += v.vProd;
        t.vDesc += v.vDesc;
        t.vOutro += v.vOutro;
        t.vPIS += v.vPIS;
        t.vCOFINS += v.vCOFINS;
        t.vTotTrib += v.vTotTrib;
        // Must come after the ICMS, PIS and COFINS of the item, which it subtracts from its base.
        // It adds its own totals.
        if (temIBSCBS()) calculaIBSCBS(i);
    }
    // No tax is added to the total, IBS and CBS included.
    t.vNF = t.vProd - t.vDesc + t.vOutro;
    if (m_venda.pgto.MPs.isEmpty()) throw ErroDocumento(QStringLiteral("NFC-e sem pagamento."));
    for (const sat::MP& mp : m_venda.pgto.MPs) {
        if (mp.vMP.isNegative()) throw ErroDocumento(QStringLiteral("Pagamento com valor negativo."));
        // Each payment is rounded just as xml() rounds it, so the payments written add up to this
        // sum.
        t.vPag += mp.vMP.rounded(2, Rounding::Arredonda);
    }
    if (t.vPag < t.vNF)
        throw ErroDocumento(QStringLiteral("Pagamentos (R$ %1) menores que o total da NFC-e (R$ %2).")
                                .arg(t.vPag.toBr(), t.vNF.toBr()));
    // The test above keeps the change from going negative: 50.00 paid for 43.70 leaves 6.30.
    t.vTroco = t.vPag - t.vNF;
}

const ClasseIBSCBS& NFCe::classeIBSCBS(qsizetype i) const {
    static const ClasseIBSCBS padrao;
    // The list may be shorter than the items; the rest get a default class. That default is static
    // because a reference to it is returned.
    return i < m_dados.classesIBSCBS.size() ? m_dados.classesIBSCBS[i] : padrao;
}

// The base is the item's net value less the taxes it already bears, and each
// amount is the base times its rate, rounded to cents; the totals are the
// sums of the items.
void NFCe::calculaIBSCBS(qsizetype i) {
    const sat::Det& d = m_venda.det[i];
    const ClasseIBSCBS& c = classeIBSCBS(i);
    const QString onde = QStringLiteral("Item %1 (%2)").arg(i + 1).arg(d.prod.cProd);
    static const QRegularExpression seisDigitos(QStringLiteral("^[0-9]{6}$"));
    const GrupoIBSCBS grupo = grupoIBSCBS(c.CST, onde);
    if (!seisDigitos.match(c.cClassTrib).hasMatch())
        throw ErroDocumento(
            QStringLiteral("%1: cClassTrib \"%2\" inválido (6 dígitos).").arg(onde, c.cClassTrib));
    // The class code opens with the situation code it belongs to.
    if (!c.cClassTrib.startsWith(c.CST))
        throw ErroDocumento(QStringLiteral("%1: cClassTrib %2 não pertence ao CST do IBS/CBS %3.")
                                .arg(onde, c.cClassTrib, c.CST));

    ValoresItem& v = m_valores[i];
    // Codes without values stop here with their amounts at zero, and xml() then leaves out the
    // gIBSCBS group for the item.
    v.tributaIBSCBS = grupo == GrupoIBSCBS::Integral;
    if (!v.tributaIBSCBS) return;
    // A net value of 100.00 with 18.00 of ICMS, 1.65 of PIS and 7.60 of COFINS leaves a base of
    // 72.75.
    v.vBCIBSCBS = v.vProd - v.vDesc + v.vOutro - v.vICMS - v.vPIS - v.vCOFINS;
    // This can happen because PIS and COFINS come from their own base or quantity and may exceed
    // what is left of the item.
    if (v.vBCIBSCBS.isNegative())
        throw ErroDocumento(QStringLiteral("%1: base do IBS/CBS negativa.").arg(onde));
    const AliquotasIBSCBS& a = m_dados.aliquotasIBSCBS;
    // The rates are percentages: a base of 72.75 at 0.9 gives 0.65475, rounded to 0.65.
    const auto parcela = [&](const Decimal& p) {
        return v.vBCIBSCBS.multiply(p, 8, Rounding::HalfUp)
            .divide(Decimal::fromInt(100), 2, Rounding::Arredonda);
    };
    v.vIBSUF = parcela(a.pIBSUF);
    v.vIBSMun = parcela(a.pIBSMun);
    v.vCBS = parcela(a.pCBS);
    Totais& t = m_totais;
    t.vBCIBSCBS += v.vBCIBSCBS;
    t.vIBSUF += v.vIBSUF;
    t.vIBSMun += v.vIBSMun;
    // Adds the two rounded parts instead of applying a joint rate, so the IBS total equals state
    // plus municipality to the cent.
    t.vIBS += v.vIBSUF + v.vIBSMun;
    t.vCBS += v.vCBS;
}

// Writes the elements in the sequence the schema demands, so the order of the calls must be kept.
// It changes nothing in the object and may be called again, for instance with a QR code after a
// call without one. Some item checks are made here, so a successful construction does not rule out
// an ErroDocumento.
QByteArray NFCe::xml(const QString& qrCode, const QString& urlChave) const {
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    auto el = [&](const QString& nome, const QString& valor) { w.writeTextElement(nome, valor); };
    // Leaves the element out when the text is empty, including one that cleaning reduced to
    // nothing.
    auto opcional = [&](const QString& nome, const QString& valor) {
        if (!valor.isEmpty()) w.writeTextElement(nome, valor);
    };
    const DadosNFCe& d = m_dados;
    const Emitente& e = d.emitente;
    // Read without a test because the constructor has refused an unknown state.
    const int cUF = *CodigoUF(e.ender.UF);

    w.writeStartElement(QStringLiteral("NFe"));
    w.writeDefaultNamespace(kNs);
    w.writeStartElement(QStringLiteral("infNFe"));
    w.writeAttribute(QStringLiteral("versao"), QStringLiteral("4.00"));
    // The signature's Reference further down points to this Id; the two must stay equal.
    w.writeAttribute(QStringLiteral("Id"), QStringLiteral("NFe") + m_chave);

    w.writeStartElement(QStringLiteral("ide"));
    el(QStringLiteral("cUF"), QString::number(cUF));
    el(QStringLiteral("cNF"), d.cNF);
    el(QStringLiteral("natOp"), texto(d.natOp, 60));
    el(QStringLiteral("mod"), QStringLiteral("65"));
    el(QStringLiteral("serie"), QString::number(d.serie));
    el(QStringLiteral("nNF"), QString::number(d.numero));
    el(QStringLiteral("dhEmi"), DataHoraNFe(d.dhEmi));
    el(QStringLiteral("tpNF"), QStringLiteral("1"));
    el(QStringLiteral("idDest"), QStringLiteral("1"));
    el(QStringLiteral("cMunFG"), e.ender.cMun);
    el(QStringLiteral("tpImp"), QStringLiteral("4"));
    el(QStringLiteral("tpEmis"), QString::number(d.tpEmis));
    el(QStringLiteral("cDV"), QString::number(cDV()));
    el(QStringLiteral("tpAmb"), QString::number(d.tpAmb));
    el(QStringLiteral("finNFe"), QStringLiteral("1"));
    el(QStringLiteral("indFinal"), QStringLiteral("1"));
    el(QStringLiteral("indPres"), QStringLiteral("1"));
    el(QStringLiteral("procEmi"), QStringLiteral("0"));
    el(QStringLiteral("verProc"), texto(d.verProc, 20));
    // Same condition as in the constructor, so the justification written here has already had its
    // length checked.
    if (d.dhCont.isValid()) {
        el(QStringLiteral("dhCont"), DataHoraNFe(d.dhCont));
        el(QStringLiteral("xJust"), texto(d.xJust, 256));
    }
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("emit"));
    el(QStringLiteral("CNPJ"), e.CNPJ);
    el(QStringLiteral("xNome"), texto(e.xNome, 60));
    opcional(QStringLiteral("xFant"), texto(e.xFant, 60));
    w.writeStartElement(QStringLiteral("enderEmit"));
    el(QStringLiteral("xLgr"), texto(e.ender.xLgr, 60));
    el(QStringLiteral("nro"), texto(e.ender.nro, 60));
    opcional(QStringLiteral("xCpl"), texto(e.ender.xCpl, 60));
    el(QStringLiteral("xBairro"), texto(e.ender.xBairro, 60));
    el(QStringLiteral("cMun"), e.ender.cMun);
    el(QStringLiteral("xMun"), texto(e.ender.xMun, 60));
    el(QStringLiteral("UF"), e.ender.UF.trimmed().toUpper());
    opcional(QStringLiteral("CEP"), somenteDigitos(e.ender.CEP));
    opcional(QStringLiteral("fone"), somenteDigitos(e.ender.fone));
    w.writeEndElement();
    el(QStringLiteral("IE"), somenteDigitos(e.IE));
    el(QStringLiteral("CRT"), QString::number(e.CRT));
    w.writeEndElement();

    const QString& doc = m_venda.dest.cnpjCpf;
    if (!doc.isEmpty()) {
        w.writeStartElement(QStringLiteral("dest"));
        // The type of document is told by length alone: 11 characters are a CPF, anything else a
        // CNPJ. The number must therefore arrive without punctuation.
        el(doc.size() == 11 ? QStringLiteral("CPF") : QStringLiteral("CNPJ"), doc);
        opcional(QStringLiteral("xNome"), texto(m_venda.dest.xNome, 60));
        el(QStringLiteral("indIEDest"), QStringLiteral("9"));
        w.writeEndElement();
    }

    for (qsizetype i = 0; i < m_venda.det.size(); ++i) {
        const sat::Det& det = m_venda.det[i];
        const sat::Prod& p = det.prod;
        const ValoresItem& v = m_valores[i];
        w.writeStartElement(QStringLiteral("det"));
        // The position is used and not the sale's own item number, so the numbering starts at 1
        // and has no gaps.
        w.writeAttribute(QStringLiteral("nItem"), QString::number(i + 1));
        w.writeStartElement(QStringLiteral("prod"));
        const QString gtin = p.cEAN.isEmpty() ? QStringLiteral("SEM GTIN") : p.cEAN;
        const QString ncm = somenteDigitos(p.NCM);
        // The schema takes the full eight digits or just two. The test runs on the digits alone,
        // so "2202.10.00" passes.
        if (ncm.size() != 8 && ncm.size() != 2)
            throw ErroDocumento(
                QStringLiteral("Item %1 (%2): NCM \"%3\" inválido.").arg(i + 1).arg(p.cProd, p.NCM));
        const QString unidade = texto(p.uCom, 6);
        const QString quantidade = p.qCom.toString(4);
        // Keeps the price's own decimals within 2 to 10: a scale of 0 is written with 2, a scale
        // of 3 keeps its 3 and a scale of 12 is brought down to 10.
        const QString unitario = p.vUnCom.toString(std::max(2, std::min(10, p.vUnCom.scale())));
        el(QStringLiteral("cProd"), texto(p.cProd, 60));
        el(QStringLiteral("cEAN"), gtin);
        el(QStringLiteral("xProd"), texto(p.xProd, 120));
        el(QStringLiteral("NCM"), ncm);
        opcional(QStringLiteral("CEST"), somenteDigitos(p.CEST));
        el(QStringLiteral("CFOP"), somenteDigitos(p.CFOP));
        el(QStringLiteral("uCom"), unidade);
        el(QStringLiteral("qCom"), quantidade);
        el(QStringLiteral("vUnCom"), unitario);
        el(QStringLiteral("vProd"), dinheiro(v.vProd));
        // The taxable unit repeats the commercial one, with the same code, unit, quantity and
        // price.
        el(QStringLiteral("cEANTrib"), gtin);
        el(QStringLiteral("uTrib"), unidade);
        el(QStringLiteral("qTrib"), quantidade);
        el(QStringLiteral("vUnTrib"), unitario);
        if (!v.vDesc.isZero()) el(QStringLiteral("vDesc"), dinheiro(v.vDesc));
        if (!v.vOutro.isZero()) el(QStringLiteral("vOutro"), dinheiro(v.vOutro));
        el(QStringLiteral("indTot"), QStringLiteral("1"));
        w.writeEndElement();

        w.writeStartElement(QStringLiteral("imposto"));
        // Depends on the sale having given the figure, so an explicit zero is written; the total
        // further down depends on the sum not being zero.
        if (det.imposto.vItem12741) el(QStringLiteral("vTotTrib"), dinheiro(v.vTotTrib));
        // calcula() passes over an item without ICMS, so this is where it is refused.
        if (!det.imposto.ICMS)
            throw ErroDocumento(QStringLiteral("Item %1 (%2): sem ICMS.").arg(i + 1).arg(p.cProd));
        const sat::Icms& icms = *det.imposto.ICMS;
        w.writeStartElement(QStringLiteral("ICMS"));
        const QString orig = QString::number(icms.orig);
        auto naoSuportado = [&](const QString& codigo) {
            return ErroDocumento(
                QStringLiteral("Item %1 (%2): situação tributária do ICMS %3 não é emitida em NFC-e.")
                    .arg(i + 1)
                    .arg(p.cProd, codigo));
        };
        // A CSOSN takes precedence; the CST is looked at when the CSOSN is blank.
        if (icms.CSOSN != sat::Csosn::csosnVazio) {
            const QString csosn = sat::csosnCodigo(icms.CSOSN);
            // These four codes share one group, named after the first; the CSOSN element tells
            // them apart.
            if (csosn == QLatin1String("102") || csosn == QLatin1String("103") ||
                csosn == QLatin1String("300") || csosn == QLatin1String("400")) {
                w.writeStartElement(QStringLiteral("ICMSSN102"));
                el(QStringLiteral("orig"), orig);
                el(QStringLiteral("CSOSN"), csosn);
            } else if (csosn == QLatin1String("500")) {
                w.writeStartElement(QStringLiteral("ICMSSN500"));
                el(QStringLiteral("orig"), orig);
                el(QStringLiteral("CSOSN"), csosn);
            } else if (csosn == QLatin1String("900")) {
                w.writeStartElement(QStringLiteral("ICMSSN900"));
                el(QStringLiteral("orig"), orig);
                el(QStringLiteral("CSOSN"), csosn);
                el(QStringLiteral("modBC"), QStringLiteral("3"));
                el(QStringLiteral("vBC"), dinheiro(v.vBC));
                el(QStringLiteral("pICMS"), percentual(icms.pICMS));
                el(QStringLiteral("vICMS"), dinheiro(v.vICMS));
            } else {
                throw naoSuportado(csosn);
            }
        } else {
            const QString cst = sat::cstIcmsCodigo(icms.CST);
            // The group takes its name from the code, ICMS00 or ICMS90. Both carry the base and
            // amount computed in calcula().
            if (cst == QLatin1String("00") || cst == QLatin1String("90")) {
                w.writeStartElement(QStringLiteral("ICMS") + cst);
                el(QStringLiteral("orig"), orig);
                el(QStringLiteral("CST"), cst);
                el(QStringLiteral("modBC"), QStringLiteral("3"));
                el(QStringLiteral("vBC"), dinheiro(v.vBC));
                el(QStringLiteral("pICMS"), percentual(icms.pICMS));
                // As with the CSOSN, three codes share the group of the first, without amounts.
                el(QStringLiteral("vICMS"), dinheiro(v.vICMS));
            } else if (cst == QLatin1String("40") || cst == QLatin1String("41") ||
                       cst == QLatin1String("50")) {
                w.writeStartElement(QStringLiteral("ICMS40"));
                el(QStringLiteral("orig"), orig);
                el(QStringLiteral("CST"), cst);
            } else if (cst == QLatin1String("60")) {
                w.writeStartElement(QStringLiteral("ICMS60"));
                el(QStringLiteral("orig"), orig);
                el(QStringLiteral("CST"), cst);
            } else {
                throw naoSuportado(cst);
            }
        }
        // Closes the group opened in whichever branch ran. A new branch must open exactly one
        // element and leave it open, or the nesting from here on would shift.
        w.writeEndElement(); // group
        w.writeEndElement(); // ICMS

        auto contribuicao = [&](const QString& nome, const QString& cst, const Decimal& vBC,
                                const Decimal& fracao, const std::optional<Decimal>& qBC,
                                const std::optional<Decimal>& vAliq, const Decimal& valor) {
            w.writeStartElement(nome);
            const GrupoContribuicao g = grupoContribuicao(cst);
            const QString sufixo = g == GrupoContribuicao::Aliq   ? QStringLiteral("Aliq")
                                   : g == GrupoContribuicao::Qtde ? QStringLiteral("Qtde")
                                   : g == GrupoContribuicao::NT   ? QStringLiteral("NT")
                                                                  : QStringLiteral("Outr");
            // The values sit in a group inside the tax element: PIS with code "01" gives PIS and,
            // within it, PISAliq.
            w.writeStartElement(nome + sufixo);
            el(QStringLiteral("CST"), cst);
            if (g != GrupoContribuicao::NT) {
                // Must choose between quantity and percentage as calcula() does, or the amount
                // would not follow from the factors beside it. Qtde without its data is written
                // with zeros, matching the zero computed there.
                if ((qBC && vAliq) || g == GrupoContribuicao::Qtde) {
                    el(QStringLiteral("qBCProd"), qBC.value_or(Decimal()).toString(4));
                    el(QStringLiteral("vAliqProd"), vAliq.value_or(Decimal()).toString(4));
                } else {
                    el(QStringLiteral("vBC"), dinheiro(vBC));
                    // The fraction becomes a percentage for the document: 0.0165 is written as
                    // 1.6500. The name is built from the tax, giving pPIS or pCOFINS.
                    el(QStringLiteral("p") + nome,
                       percentual(fracao.multiply(Decimal::fromInt(100), 4, Rounding::HalfUp)));
                }
                el(QStringLiteral("v") + nome, dinheiro(valor));
            }
            w.writeEndElement();
            w.writeEndElement();
        };
        const sat::Pis& pis = det.imposto.PIS;
        contribuicao(QStringLiteral("PIS"), sat::cstPisCodigo(pis.CST), pis.vBC, pis.pPIS, pis.qBCProd,
                     pis.vAliqProd, v.vPIS);
        const sat::Cofins& cof = det.imposto.COFINS;
        contribuicao(QStringLiteral("COFINS"), sat::cstCofinsCodigo(cof.CST), cof.vBC, cof.pCOFINS,
                     cof.qBCProd, cof.vAliqProd, v.vCOFINS);
        // The same condition under which calcula() worked out these values. An exempt item still
        // gets its code and class.
        if (temIBSCBS()) {
            const ClasseIBSCBS& c = classeIBSCBS(i);
            const AliquotasIBSCBS& a = d.aliquotasIBSCBS;
            w.writeStartElement(QStringLiteral("IBSCBS"));
            el(QStringLiteral("CST"), c.CST);
            el(QStringLiteral("cClassTrib"), c.cClassTrib);
            if (v.tributaIBSCBS) {
                w.writeStartElement(QStringLiteral("gIBSCBS"));
                el(QStringLiteral("vBC"), dinheiro(v.vBCIBSCBS));
                w.writeStartElement(QStringLiteral("gIBSUF"));
                el(QStringLiteral("pIBSUF"), percentual(a.pIBSUF));
                el(QStringLiteral("vIBSUF"), dinheiro(v.vIBSUF));
                w.writeEndElement();
                w.writeStartElement(QStringLiteral("gIBSMun"));
                el(QStringLiteral("pIBSMun"), percentual(a.pIBSMun));
                el(QStringLiteral("vIBSMun"), dinheiro(v.vIBSMun));
                w.writeEndElement();
                el(QStringLiteral("vIBS"), dinheiro(v.vIBSUF + v.vIBSMun));
                w.writeStartElement(QStringLiteral("gCBS"));
                el(QStringLiteral("pCBS"), percentual(a.pCBS));
                el(QStringLiteral("vCBS"), dinheiro(v.vCBS));
                w.writeEndElement();
                w.writeEndElement(); // gIBSCBS
            }
            w.writeEndElement(); // IBSCBS
        }
        w.writeEndElement(); // imposto
        opcional(QStringLiteral("infAdProd"), texto(det.infAdProd, 500));
        w.writeEndElement(); // det
    }

    const Totais& t = m_totais;
    const QString zero = QStringLiteral("0.00");
    w.writeStartElement(QStringLiteral("total"));
    w.writeStartElement(QStringLiteral("ICMSTot"));
    el(QStringLiteral("vBC"), dinheiro(t.vBC));
    el(QStringLiteral("vICMS"), dinheiro(t.vICMS));
    // The layout requires these fields even for taxes not computed here, so they go out as zero.
    // They are split into separate runs because vProd and vDesc have their places in between.
    for (const char* campo : {"vICMSDeson", "vFCP", "vBCST", "vST", "vFCPST", "vFCPSTRet"})
        el(QLatin1String(campo), zero);
    el(QStringLiteral("vProd"), dinheiro(t.vProd));
    el(QStringLiteral("vFrete"), zero);
    el(QStringLiteral("vSeg"), zero);
    el(QStringLiteral("vDesc"), dinheiro(t.vDesc));
    for (const char* campo : {"vII", "vIPI", "vIPIDevol"})
        el(QLatin1String(campo), zero);
    el(QStringLiteral("vPIS"), dinheiro(t.vPIS));
    el(QStringLiteral("vCOFINS"), dinheiro(t.vCOFINS));
    el(QStringLiteral("vOutro"), dinheiro(t.vOutro));
    el(QStringLiteral("vNF"), dinheiro(t.vNF));
    if (!t.vTotTrib.isZero()) el(QStringLiteral("vTotTrib"), dinheiro(t.vTotTrib));
    w.writeEndElement();
    // Written even when no item is taxed, in which case its amounts are zero.
    if (temIBSCBS()) {
        w.writeStartElement(QStringLiteral("IBSCBSTot"));
        el(QStringLiteral("vBCIBSCBS"), dinheiro(t.vBCIBSCBS));
        w.writeStartElement(QStringLiteral("gIBS"));
        w.writeStartElement(QStringLiteral("gIBSUF"));
        // Deferral, refunds and presumed credits are not handled here, so their fields are zero,
        // for the CBS as well.
        el(QStringLiteral("vDif"), zero);
        el(QStringLiteral("vDevTrib"), zero);
        el(QStringLiteral("vIBSUF"), dinheiro(t.vIBSUF));
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("gIBSMun"));
        el(QStringLiteral("vDif"), zero);
        el(QStringLiteral("vDevTrib"), zero);
        el(QStringLiteral("vIBSMun"), dinheiro(t.vIBSMun));
        w.writeEndElement();
        el(QStringLiteral("vIBS"), dinheiro(t.vIBS));
        el(QStringLiteral("vCredPres"), zero);
        el(QStringLiteral("vCredPresCondSus"), zero);
        w.writeEndElement(); // gIBS
        w.writeStartElement(QStringLiteral("gCBS"));
        el(QStringLiteral("vDif"), zero);
        el(QStringLiteral("vDevTrib"), zero);
        el(QStringLiteral("vCBS"), dinheiro(t.vCBS));
        el(QStringLiteral("vCredPres"), zero);
        el(QStringLiteral("vCredPresCondSus"), zero);
        w.writeEndElement(); // gCBS
        w.writeEndElement(); // IBSCBSTot
    }
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("transp"));
    el(QStringLiteral("modFrete"), QStringLiteral("9"));
    w.writeEndElement();

    w.writeStartElement(QStringLiteral("pag"));
    for (const sat::MP& mp : m_venda.pgto.MPs) {
        const QString tPag = sat::codigoMPCodigo(mp.cMP);
        w.writeStartElement(QStringLiteral("detPag"));
        el(QStringLiteral("tPag"), tPag);
        // Code 99 stands for other means of payment, and the layout wants a description with it.
        if (tPag == QLatin1String("99")) el(QStringLiteral("xPag"), QStringLiteral("Outros"));
        el(QStringLiteral("vPag"), dinheiro(mp.vMP.rounded(2, Rounding::Arredonda)));
        // Card and instant payments carry the card group; the payment is not
        // integrated with the document.
        if (tPag == QLatin1String("03") || tPag == QLatin1String("04") || tPag == QLatin1String("17")) {
            w.writeStartElement(QStringLiteral("card"));
            el(QStringLiteral("tpIntegra"), QStringLiteral("2"));
            // Left out when the sale does not name the card administrator.
            opcional(QStringLiteral("CNPJ"), cnpjSemPontuacao(mp.cAdmC));
            w.writeEndElement();
        }
        w.writeEndElement();
    }
    if (!t.vTroco.isZero()) el(QStringLiteral("vTroco"), dinheiro(t.vTroco));
    w.writeEndElement();

    const QString infCpl = texto(m_venda.infAdic.infCpl, 5000);
    if (!infCpl.isEmpty()) {
        w.writeStartElement(QStringLiteral("infAdic"));
        el(QStringLiteral("infCpl"), infCpl);
        w.writeEndElement();
    }

    const RespTecnico& rt = d.respTec;
    w.writeStartElement(QStringLiteral("infRespTec"));
    el(QStringLiteral("CNPJ"), rt.CNPJ);
    el(QStringLiteral("xContato"), texto(rt.xContato, 60));
    el(QStringLiteral("email"), texto(rt.email, 60));
    el(QStringLiteral("fone"), somenteDigitos(rt.fone));
    w.writeEndElement();
    w.writeEndElement(); // infNFe

    // Without a QR code the whole supplement is left out, the lookup address too. It stands
    // outside infNFe, the part the signature refers to.
    if (!qrCode.isEmpty()) {
        w.writeStartElement(QStringLiteral("infNFeSupl"));
        el(QStringLiteral("qrCode"), qrCode);
        el(QStringLiteral("urlChave"), urlChave);
        w.writeEndElement();
    }

    // The signature template: the algorithms the schema fixes, the values
    // empty until signed.
    w.writeStartElement(QStringLiteral("Signature"));
    // From here to the end of Signature the default namespace is that of XML signatures; the NF-e
    // one is back in force afterwards.
    w.writeDefaultNamespace(kDsig);
    w.writeStartElement(QStringLiteral("SignedInfo"));
    // An attribute written right after writeEmptyElement() belongs to that empty element, so each
    // pair of calls must stay together.
    w.writeEmptyElement(QStringLiteral("CanonicalizationMethod"));
    w.writeAttribute(QStringLiteral("Algorithm"),
                     QStringLiteral("http://www.w3.org/TR/2001/REC-xml-c14n-20010315"));
    w.writeEmptyElement(QStringLiteral("SignatureMethod"));
    w.writeAttribute(QStringLiteral("Algorithm"), kDsig + QStringLiteral("rsa-sha1"));
    w.writeStartElement(QStringLiteral("Reference"));
    // The "#" makes this a reference to the element in the same document whose Id is "NFe" plus
    // the key.
    w.writeAttribute(QStringLiteral("URI"), QStringLiteral("#NFe") + m_chave);
    w.writeStartElement(QStringLiteral("Transforms"));
    w.writeEmptyElement(QStringLiteral("Transform"));
    // Transforms apply in the order written: the signature is taken out first, then the rest is
    // canonicalised for the digest.
    w.writeAttribute(QStringLiteral("Algorithm"), kDsig + QStringLiteral("enveloped-signature"));
    w.writeEmptyElement(QStringLiteral("Transform"));
    w.writeAttribute(QStringLiteral("Algorithm"),
                     QStringLiteral("http://www.w3.org/TR/2001/REC-xml-c14n-20010315"));
    w.writeEndElement();
    w.writeEmptyElement(QStringLiteral("DigestMethod"));
    w.writeAttribute(QStringLiteral("Algorithm"), kDsig + QStringLiteral("sha1"));
    el(QStringLiteral("DigestValue"), QString());
    w.writeEndElement(); // Reference
    w.writeEndElement(); // SignedInfo
    el(QStringLiteral("SignatureValue"), QString());
    w.writeStartElement(QStringLiteral("KeyInfo"));
    w.writeStartElement(QStringLiteral("X509Data"));
    el(QStringLiteral("X509Certificate"), QString());
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement(); // Signature
    w.writeEndElement(); // NFe
    return saida;
}

} // namespace kpdv::nfce
