/*
 * Turns the CF-e model into XML text and back, for the sale and for its cancellation, in the
 * data-entry and the authorised kinds. Escritor walks the model and appends to one string, so the
 * order of its calls is the order of the elements. Leitor descends through the groups and fills
 * the model, pulling tokens from one of two sources: Varredura's pre-scanned list, or Qt's stream
 * reader. ler() tries the scanned list first and starts again with the stream reader when the
 * scanner or the fast reading refuses the document. Problems surface as CFeXmlError carrying the
 * path of the element, which the tentar functions turn into a false result.
 */
#include "platform/sat/cfe/CFeXml.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdint>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <iterator>
#include <type_traits>
#include <vector>

namespace kpdv::sat {

// The base class keeps the message as UTF-8 bytes, while the element path is held apart so that a
// caller can tell where the problem is without parsing the message.
CFeXmlError::CFeXmlError(const QString& elemento, const QString& mensagem)
    : std::runtime_error(mensagem.toStdString()), m_elemento(elemento) {}

namespace {

const QString kDeclaracao = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

// ===========================================================================
// Writer

QString numero(int v, int largura) {
    // Pads on the left and never cuts: 7 with width 3 gives "007", and 1234 with width 3 stays
    // "1234".
    return QString::number(v).rightJustified(largura, u'0');
}

// Builds the text straight into one string. The layout's documents are large
// enough that a stream writer's per-call cost shows, so this follows its
// rules by hand, character for character: the same escaping (characters XML
// cannot carry are dropped), "<a/>" for an element left empty, "<a></a>" for
// an empty text, and the same indentation when formatting is on.
class Escritor {
public:
    // The sign of tamanhoIdentacao selects the filler: 2 gives two spaces per level, -1 gives one
    // tab. The text is built once here and repeated by indentar() for each level.
    explicit Escritor(const CFeXmlOptions& o) : m_identar(o.identar), m_aut(o.kind == Kind::Autorizado) {
        m_indentacao = QString(qAbs(o.tamanhoIdentacao), o.tamanhoIdentacao >= 0 ? u' ' : u'\t');
        if (o.declaracao) m_saida = kDeclaracao;
        // The layout's own groups nest far less than 16 deep, so the stack does not grow while a
        // document is written; only a deeply nested signature could make it do so.
        m_pilha.reserve(16);
    }

    // Every element is closed by now; an indented document ends its last
    // line, a compact one has no line break at all.
    QString terminar() {
        if (m_identar) m_saida += u'\n';
        return m_saida;
    }

    void cfe(const CFe& c);
    void canc(const CFeCanc& c);

private:
    // --- the text itself
    void reservar(qsizetype n) { m_saida.reserve(m_saida.size() + n); }
    // The line break comes before the tag, not after it, so whoever writes a tag decides whether
    // it starts a new line. That includes the root: an indented document has a break ahead of it.
    void indentar(qsizetype nivel) {
        m_saida += u'\n';
        for (qsizetype i = 0; i < nivel; ++i)
            m_saida += m_indentacao;
    }
    void escapar(QStringView s, bool atributo);
    // Closes a pending start tag; tells whether content was written since
    // the last tag, which decides the line break before the next one.
    bool fecharAbertura(bool conteudo) {
        // The old flag is saved before being replaced, because the caller needs to know about the
        // text before this point. Breaking the line after real text would add blanks to that text,
        // so abre() and fecha() indent only on false.
        const bool havia = m_escreveu;
        m_escreveu = conteudo;
        if (!m_abrindo) return havia;
        // An element announced with vazio() gets no fecha() of its own, so it leaves the stack
        // here. Callers read the stack size after this call, and therefore indent by the depth of
        // the parent.
        if (m_vazio) {
            m_saida += u"/>";
            m_pilha.pop_back();
            m_ultimoAbriu = false;
        } else {
            m_saida += u'>';
        }
        m_abrindo = m_vazio = false;
        return havia;
    }
    void abre(QStringView n) {
        // The pending tag has to be closed first: the call may pop an empty sibling, and the stack
        // size used for the indentation must be the one after that.
        if (!fecharAbertura(false) && m_identar) indentar(qsizetype(m_pilha.size()));
        m_pilha.push_back(n);
        m_saida += u'<';
        m_saida += n;
        // The '>' is held back because attributes may still follow, and because an element that
        // gets no content must end in "/>" instead.
        m_abrindo = m_ultimoAbriu = true;
    }
    // The element is finished by whatever is written next. Calling fecha() after it closes the
    // parent, not this element.
    void vazio(QStringView n) {
        abre(n);
        m_vazio = true;
    }
    // Must come right after abre() or another atributo(), while the start tag is still open.
    // Nothing here checks that, and after content the text would land outside the tag.
    void atributo(QStringView n, QStringView v) {
        m_saida += u' ';
        m_saida += n;
        m_saida += u"=\"";
        escapar(v, true);
        m_saida += u'"';
    }
    void caracteres(QStringView v) {
        // Passing true records that text was written, even when v is empty. The start tag gets its
        // '>' either way, which is what makes an empty text come out as "<a></a>".
        fecharAbertura(true);
        escapar(v, false);
    }
    void fecha() {
        if (m_pilha.empty()) return;
        // Nothing was written since abre(), so the waiting start tag itself becomes the whole
        // element, "<a/>". With m_vazio set the waiting tag is a child, and it is closed below
        // before this element's end tag.
        if (m_abrindo && !m_vazio) {
            m_saida += u"/>";
            m_ultimoAbriu = m_abrindo = false;
            m_pilha.pop_back();
            return;
        }
        // This element is still on the stack, hence one level less than its size. The end tag gets
        // its own line only after child elements; after text it stays on the same line.
        if (!fecharAbertura(false) && !m_ultimoAbriu && m_identar) indentar(qsizetype(m_pilha.size()) - 1);
        // Closing a pending empty element may have removed the last entry, as when the root itself
        // was written with vazio(). There is then no end tag left to write.
        if (m_pilha.empty()) return;
        m_ultimoAbriu = false;
        m_saida += u"</";
        m_saida += m_pilha.back();
        m_saida += u'>';
        m_pilha.pop_back();
    }
    // A whole text element: start tag, text, end tag, leaving the state as
    // abre(); caracteres(); fecha() would. `bruto` is text that needs no escaping.
    void elemento(QStringView n, QStringView v, bool bruto) {
        // Works like abre() but does not push the name, since start and end tag are written in the
        // same call. An empty v gives "<a></a>", unlike an abre() and fecha() pair, which gives
        // "<a/>".
        if (!fecharAbertura(false) && m_identar) indentar(qsizetype(m_pilha.size()));
        m_saida += u'<';
        m_saida += n;
        m_saida += u'>';
        if (bruto)
            m_saida += v;
        else
            escapar(v, false);
        m_saida += u"</";
        m_saida += n;
        m_saida += u'>';
        // No tag is pending and the last thing written is an end tag, so the next element or the
        // parent's end tag goes on a new line when indenting.
        m_abrindo = m_vazio = m_escreveu = m_ultimoAbriu = false;
    }

    // --- fields
    void txt(QStringView n, QStringView v) { elemento(n, v, false); }
    // For the layout's optional texts: an empty value means that the element is left out.
    // Mandatory ones go through txt(), which writes the element even when it is empty.
    void opc(QStringView n, const QString& v) {
        if (!v.isEmpty()) txt(n, v);
    }
    void dec(QStringView n, const Decimal& v, int casas);
    // An absent value writes nothing, whereas a present zero is written as "0.00". The two cases
    // stay distinct when the document is read back.
    void dec(QStringView n, const std::optional<Decimal>& v, int casas) {
        if (v) dec(n, *v, casas);
    }
    void inteiro(QStringView n, int v, int largura);
    // The device's fields, written only into an authorised document.
    void dispTxt(QStringView n, const QString& v) {
        if (m_aut) opc(n, v);
    }
    void dispDec(QStringView n, const std::optional<Decimal>& v, int casas) {
        if (m_aut) dec(n, v, casas);
    }
    void dispInt(QStringView n, const std::optional<int>& v, int largura) {
        if (m_aut && v) inteiro(n, *v, largura);
    }

    void ideCFe(const Ide& i);
    void emitGrupo(const Emit& e, bool cancelamento);
    void enderEmit(const EnderEmit& e);
    void dest(const Dest& d);
    void det(const Det& d, int posicao);
    void prod(const Prod& p);
    void imposto(const Imposto& i, int posicao);
    void icms(const Icms& i, int posicao);
    // The value and rate members have different names in the PIS and COFINS types, so they are
    // passed as separate arguments, with the element names to go with them.
    template <typename G, typename T>
    void pisCofins(const T& t, QStringView grupo, const char16_t* const* nomes, QStringView aliq,
                   QStringView vNome, G g, const QString& cst, const Decimal& p,
                   const std::optional<Decimal>& valor);
    template <typename T>
    void st(const T& t, QStringView grupo, QStringView aliq, QStringView vNome, const Decimal& p,
            const std::optional<Decimal>& valor);
    void total(const Total& t);
    void obsFisco(const QList<ObsFisco>& lista);
    void assinatura(const QString& xml);

    QString m_saida;
    QString m_indentacao;
    // Open elements; names are literals, or strings kept in m_nomes.
    std::vector<QStringView> m_pilha;
    // Holds the element names of the signature. The stream reader's views are good only until its
    // next token, while m_pilha needs each name until the matching end tag is written.
    std::deque<QString> m_nomes;
    bool m_abrindo = false;  // a start tag still waits for its '>'
    bool m_vazio = false;    // ... and closes as "<a/>"
    bool m_escreveu = false; // text since the last tag
    // True from a start tag until an element is closed. It keeps an end tag on the line of its own
    // start tag when no child came between them.
    bool m_ultimoAbriu = false;
    bool m_identar;
    // Fixed by the options at construction. It decides whether the device's fields are written, so
    // a model loaded from an authorised document can be written as data entry without them.
    bool m_aut;
};

// Copies in runs: marca is the start of text not yet copied, and a run is flushed when a character
// needs replacing. For "R&D" the run "R" is copied, then "&amp;", and the final "D" goes out after
// the loop.
void Escritor::escapar(QStringView s, bool atributo) {
    const char16_t* p = s.utf16();
    const char16_t* const fim = p + s.size();
    const char16_t* marca = p;
    for (; p != fim; ++p) {
        const char16_t c = *p;
        // Ordinary characters take this path and are only counted into the run. Surrogate halves
        // also pass, so characters outside the basic plane are copied unchanged.
        if (c >= 0x20 && c < 0xFFFE && c != u'<' && c != u'>' && c != u'&' && c != u'"') continue;
        QStringView troca;
        switch (c) {
        case u'<':
            troca = u"&lt;";
            break;
        case u'>':
            troca = u"&gt;";
            break;
        case u'&':
            troca = u"&amp;";
            break;
        case u'"':
            troca = u"&quot;";
            break;
        case u'\t':
            // In element text a tab or line break stays in the current run. In an attribute it
            // must become a character reference, because an XML parser turns a literal one into a
            // space when it normalises the value.
            if (!atributo) continue;
            troca = u"&#9;";
            break;
        case u'\n':
            if (!atributo) continue;
            troca = u"&#10;";
            break;
        case u'\r':
            if (!atributo) continue;
            troca = u"&#13;";
            break;
        default: // not allowed in XML 1.0: left out
            break;
        }
        m_saida += QStringView(marca, p);
        // For a character XML does not allow, troca is still empty. Moving marca past the
        // character is then what removes it from the output.
        m_saida += troca;
        marca = p + 1;
    }
    m_saida += QStringView(marca, fim);
}

// The text of Decimal::toString(casas), formatted in place.
void Escritor::dec(QStringView n, const Decimal& v, int casas) {
    // Rounding to the element's number of places comes first; the digits are then taken from the
    // whole-number units. 12.345 with two places becomes 1235 units and is written "12.35".
    const Decimal r = v.rounded(casas, Rounding::HalfUp);
    const int escala = r.scale();
    // The sign is removed in unsigned arithmetic, because negating the most negative 64-bit value
    // as a signed number would overflow.
    std::uint64_t u =
        r.units() < 0 ? 0 - static_cast<std::uint64_t>(r.units()) : static_cast<std::uint64_t>(r.units());
    char16_t buf[48];
    char16_t* const fim = buf + std::size(buf);
    char16_t* p = fim;
    // Digits are produced from the right, and k counts them so that the point goes in after escala
    // digits. For 5 units at scale 2 the steps write '5', '0', '.', '0', which reads "0.05".
    int k = 0;
    do {
        *--p = char16_t(u'0' + u % 10);
        u /= 10;
        // Running on until k exceeds escala guarantees a digit before the point, even for zero or
        // for a value below one. With scale 0 the point is never written.
        if (++k == escala) *--p = u'.';
    } while (u != 0 || k <= escala);
    if (r.units() < 0) *--p = u'-';
    // Digits, a point and a minus sign need no escaping, so the text is marked as raw.
    elemento(n, QStringView(p, fim), true);
}

void Escritor::inteiro(QStringView n, int v, int largura) {
    // The buffer below is filled without bounds checks, so negative numbers and wide fields go
    // through the general formatting instead. The widths used in this layout are six or less.
    if (v < 0 || largura > 16) {
        txt(n, numero(v, largura));
        return;
    }
    char16_t buf[24];
    char16_t* const fim = buf + std::size(buf);
    char16_t* p = fim;
    unsigned u = static_cast<unsigned>(v);
    // The loop body runs at least once, so that zero gives one digit. Padding follows: 7 with
    // width 3 gives "007", width 0 adds nothing, and a number longer than the width is written in
    // full.
    do {
        *--p = char16_t(u'0' + u % 10);
        u /= 10;
    } while (u != 0);
    while (fim - p < largura)
        *--p = u'0';
    elemento(n, QStringView(p, fim), true);
}

// Emits the groups in the layout's order, which exists only as the order of these calls. The
// reader does not depend on it, since it matches children by name.
void Escritor::cfe(const CFe& c) {
    // A data-entry document may only carry the versions this writer produces, 0.07 and 0.08. An
    // authorised one keeps the version it was loaded with, so it is not tested. The check precedes
    // the first tag.
    if (!m_aut && c.infCFe.versaoDadosEnt != VersaoDadosEnt007 &&
        c.infCFe.versaoDadosEnt != VersaoDadosEnt008)
        throw CFeXmlError(QStringLiteral("CFe/infCFe/@versaoDadosEnt"),
                          QStringLiteral("Versão dos dados de entrada não suportada: %1")
                              .arg(c.infCFe.versaoDadosEnt.toString(2)));
    abre(u"CFe");
    abre(u"infCFe");
    // Device attributes that are empty or absent are left out silently, although the reader asks
    // for Id, versao and versaoSB in an authorised document.
    if (m_aut) {
        if (!c.infCFe.Id.isEmpty()) atributo(u"Id", c.infCFe.Id);
        if (c.infCFe.versao) atributo(u"versao", c.infCFe.versao->toString(2));
    }
    atributo(u"versaoDadosEnt", c.infCFe.versaoDadosEnt.toString(2));
    if (m_aut && !c.infCFe.versaoSB.isEmpty()) atributo(u"versaoSB", c.infCFe.versaoSB);

    ideCFe(c.ide);
    emitGrupo(c.emit_, false);
    dest(c.dest);
    if (c.entrega) {
        const Entrega& e = *c.entrega;
        abre(u"entrega");
        opc(u"xLgr", e.xLgr);
        opc(u"nro", e.nro);
        opc(u"xCpl", e.xCpl);
        opc(u"xBairro", e.xBairro);
        opc(u"xMun", e.xMun);
        opc(u"UF", e.UF);
        fecha();
    }
    // The one-based position is passed along both as the fallback item number and for the path in
    // error messages.
    for (int i = 0; i < c.det.size(); ++i)
        det(c.det[i], i + 1);
    total(c.total);

    // The change amount counts as content only in an authorised document, because dispDec() writes
    // nothing in the other kind.
    if (c.pgto.MPs.isEmpty() && !(m_aut && c.pgto.vTroco)) {
        vazio(u"pgto");
    } else {
        abre(u"pgto");
        for (const MP& mp : c.pgto.MPs) {
            abre(u"MP");
            txt(u"cMP", codigoMPCodigo(mp.cMP));
            dec(u"vMP", mp.vMP, 2);
            opc(u"cAdmC", mp.cAdmC);
            fecha();
        }
        dispDec(u"vTroco", c.pgto.vTroco, 2);
        fecha();
    }

    // Computed ahead so that the group is not opened for remarks that a data-entry document would
    // leave out.
    const bool temObs = m_aut && !c.infAdic.obsFisco.isEmpty();
    if (!c.infAdic.infCpl.isEmpty() || temObs) {
        abre(u"infAdic");
        opc(u"infCpl", c.infAdic.infCpl);
        if (temObs) obsFisco(c.infAdic.obsFisco);
        fecha();
    }
    fecha(); // infCFe
    // The signature is a sibling of infCFe, so it has to be written after that element is closed
    // and before the root is.
    if (m_aut && !c.signature.isEmpty()) assinatura(c.signature);
    fecha(); // CFe
}

// Shared by the sale and the cancellation. The numbers are padded to the width the layout gives
// them, so an nCFe of 1234 is written "001234". CNPJ, signAC and numeroCaixa go into both kinds,
// even when empty.
void Escritor::ideCFe(const Ide& i) {
    abre(u"ide");
    dispInt(u"cUF", i.cUF, 2);
    dispInt(u"cNF", i.cNF, 6);
    dispInt(u"mod", i.mod, 2);
    dispTxt(u"nserieSAT", i.nserieSAT);
    dispInt(u"nCFe", i.nCFe, 6);
    // An invalid QDate or QTime is the model's way of saying the field is absent, so validity
    // plays the part that has_value() plays for the optionals.
    if (m_aut && i.dEmi.isValid()) txt(u"dEmi", i.dEmi.toString(QStringLiteral("yyyyMMdd")));
    if (m_aut && i.hEmi.isValid()) txt(u"hEmi", i.hEmi.toString(QStringLiteral("HHmmss")));
    dispInt(u"cDV", i.cDV, 1);
    // The numeric value of the enumerator is the layout code, 1 for production and 2 for testing,
    // which is why the enumeration fixes those values.
    if (m_aut && i.tpAmb) txt(u"tpAmb", QString::number(static_cast<int>(*i.tpAmb)));
    txt(u"CNPJ", i.CNPJ);
    txt(u"signAC", i.signAC);
    dispTxt(u"assinaturaQRCODE", i.assinaturaQRCODE);
    inteiro(u"numeroCaixa", i.numeroCaixa, 3);
    fecha();
}

void Escritor::enderEmit(const EnderEmit& e) {
    abre(u"enderEmit");
    opc(u"xLgr", e.xLgr);
    opc(u"nro", e.nro);
    opc(u"xCpl", e.xCpl);
    opc(u"xBairro", e.xBairro);
    opc(u"xMun", e.xMun);
    opc(u"CEP", e.CEP);
    fecha();
}

void Escritor::emitGrupo(const Emit& e, bool cancelamento) {
    // A data-entry cancellation carries an empty emit whatever the model holds; the issuer's data
    // appear only in the document the device returns.
    if (cancelamento && !m_aut) {
        vazio(u"emit");
        return;
    }
    abre(u"emit");
    txt(u"CNPJ", e.CNPJ);
    dispTxt(u"xNome", e.xNome);
    dispTxt(u"xFant", e.xFant);
    if (m_aut && e.enderEmit) enderEmit(*e.enderEmit);
    // IE is written even when empty because the reader demands the element in a sale, while IM may
    // be missing altogether.
    txt(u"IE", e.IE);
    opc(u"IM", e.IM);
    // The tax regime fields do not exist in a cancellation, and the reader refuses them there as
    // unknown elements.
    if (!cancelamento) {
        dispInt(u"cRegTrib", e.cRegTrib, 1);
        if (e.cRegTribISSQN) txt(u"cRegTribISSQN", QString::number(*e.cRegTribISSQN));
        txt(u"indRatISSQN", e.indRatISSQN ? QStringLiteral("S") : QStringLiteral("N"));
    }
    fecha();
}

void Escritor::dest(const Dest& d) {
    // A buyer who is not identified still gets an element, "<dest/>", so the group is present in
    // the document.
    if (d.cnpjCpf.isEmpty() && d.xNome.isEmpty()) {
        vazio(u"dest");
        return;
    }
    abre(u"dest");
    // The length alone selects the tag: 11 characters go out as CPF, any other length as CNPJ. The
    // reader is stricter and takes exactly 11 or 14 digits.
    if (!d.cnpjCpf.isEmpty()) txt(d.cnpjCpf.size() == 11 ? u"CPF" : u"CNPJ", d.cnpjCpf);
    opc(u"xNome", d.xNome);
    fecha();
}

void Escritor::det(const Det& d, int posicao) {
    // A number set by the caller wins; zero or a negative one falls back to the position in the
    // list. The first item with nItem 0 is therefore written as nItem="1".
    const int nItem = d.nItem > 0 ? d.nItem : posicao;
    abre(u"det");
    atributo(u"nItem", QString::number(nItem));
    prod(d.prod);
    // The position is passed rather than nItem, so an error path points at the entry of the list
    // even if the items carry other numbers.
    imposto(d.imposto, posicao);
    opc(u"infAdProd", d.infAdProd);
    fecha();
}

void Escritor::prod(const Prod& p) {
    abre(u"prod");
    txt(u"cProd", p.cProd);
    opc(u"cEAN", p.cEAN);
    txt(u"xProd", p.xProd);
    opc(u"NCM", p.NCM);
    opc(u"CEST", p.CEST);
    txt(u"CFOP", p.CFOP);
    txt(u"uCom", p.uCom);
    dec(u"qCom", p.qCom, 4);
    // Two places unless the price carries a third.
    const bool tres = p.vUnCom.rounded(2, Rounding::Truncate) != p.vUnCom;
    // The test above compares the price with itself cut to two places: 4.599 differs from 4.59 and
    // is written "4.599", while 4.5 is equal and is written "4.50". A fourth decimal is rounded
    // into the third.
    dec(u"vUnCom", p.vUnCom, tres ? 3 : 2);
    dispDec(u"vProd", p.vProd, 2);
    txt(u"indRegra", p.indRegra == IndRegra::irTruncamento ? QStringLiteral("T") : QStringLiteral("A"));
    dec(u"vDesc", p.vDesc, 2);
    dec(u"vOutro", p.vOutro, 2);
    dispDec(u"vItem", p.vItem, 2);
    dispDec(u"vRatDesc", p.vRatDesc, 2);
    dispDec(u"vRatAcr", p.vRatAcr, 2);
    // These remarks are entered by the checkout, so they are written in both kinds, unlike the
    // obsFisco list of the document.
    for (const ObsFiscoDet& o : p.obsFiscoDet) {
        abre(u"obsFiscoDet");
        atributo(u"xCampoDet", o.xCampoDet);
        txt(u"xTextoDet", o.xTextoDet);
        fecha();
    }
    fecha();
}

void Escritor::imposto(const Imposto& i, int posicao) {
    abre(u"imposto");
    dec(u"vItem12741", i.vItem12741, 2);
    // ICMS or ISSQN, both before PIS.
    if (i.ICMS) icms(*i.ICMS, posicao);
    if (i.ISSQN) {
        const Issqn& s = *i.ISSQN;
        abre(u"ISSQN");
        dec(u"vDeducISSQN", s.vDeducISSQN, 2);
        // vBC and vISSQN are plain decimals in the model, with no absent state, so the kind has to
        // be tested here rather than through dispDec().
        if (m_aut) dec(u"vBC", s.vBC, 2);
        // The rate goes with three integer digits: 5 % is "005.00".
        const Decimal aliq = s.vAliq.rounded(2, Rounding::HalfUp);
        // The sign is split off first, as padding the signed text would put the zeros in front of
        // the minus. A rate of 12.5 becomes "12.50" and then "012.50".
        txt(u"vAliq", (aliq.isNegative() ? QStringLiteral("-") : QString()) +
                          aliq.abs().toString().rightJustified(6, u'0'));
        if (m_aut) dec(u"vISSQN", s.vISSQN, 2);
        opc(u"cMunFG", s.cMunFG);
        opc(u"cListServ", s.cListServ);
        opc(u"cServTribMun", s.cServTribMun);
        opc(u"cNatOp", s.cNatOp);
        opc(u"indIncFisc", s.indIncFisc);
        fecha();
    }
    // The names are indexed by the numeric value of GrupoPis and GrupoCofins, so they must stay in
    // the order in which those enumerators are declared.
    static const char16_t* const pis[] = {u"PISAliq", u"PISQtde", u"PISNT", u"PISSN", u"PISOutr"};
    static const char16_t* const cofins[] = {u"COFINSAliq", u"COFINSQtde", u"COFINSNT", u"COFINSSN",
                                             u"COFINSOutr"};
    // The group is derived from the CST at the moment of writing and is not stored, so the element
    // name and the code inside it cannot disagree. The reader enforces the same rule.
    pisCofins(i.PIS, u"PIS", pis, u"pPIS", u"vPIS", grupoPis(i.PIS.CST), cstPisCodigo(i.PIS.CST), i.PIS.pPIS,
              i.PIS.vPIS);
    if (i.PISST) st(*i.PISST, u"PISST", u"pPIS", u"vPIS", i.PISST->pPIS, i.PISST->vPIS);
    pisCofins(i.COFINS, u"COFINS", cofins, u"pCOFINS", u"vCOFINS", grupoCofins(i.COFINS.CST),
              cstCofinsCodigo(i.COFINS.CST), i.COFINS.pCOFINS, i.COFINS.vCOFINS);
    if (i.COFINSST)
        st(*i.COFINSST, u"COFINSST", u"pCOFINS", u"vCOFINS", i.COFINSST->pCOFINS, i.COFINSST->vCOFINS);
    fecha();
}

// The layout nests twice here: ICMS holds one inner group whose name depends on the tax situation,
// and the fields sit inside that group.
void Escritor::icms(const Icms& i, int posicao) {
    abre(u"ICMS");
    const GrupoIcms g = grupoIcms(i.CST, i.CSOSN);
    const bool sn = g == GrupoIcms::ICMSSN102 || g == GrupoIcms::ICMSSN900;
    // Same order as the enumerators of GrupoIcms, since the group's value is the index.
    static const char16_t* const nomes[] = {u"ICMS00", u"ICMS40", u"ICMSSN102", u"ICMSSN900"};
    const QStringView nome(nomes[static_cast<int>(g)]);
    const QString codigo = sn ? csosnCodigo(i.CSOSN) : cstIcmsCodigo(i.CST);
    // Some members have no code in the layout. cstVazio without a CSOSN, for instance, selects
    // ICMS00 but gives an empty text; for the second item the error names
    // CFe/infCFe/det[2]/imposto/ICMS/ICMS00/CST. The output begun so far is dropped with the
    // writer.
    if (codigo.isEmpty()) {
        const QString base = QStringLiteral("CFe/infCFe/det[%1]/imposto/ICMS").arg(posicao);
        throw CFeXmlError(
            base + u'/' + nome.toString() + (sn ? QStringLiteral("/CSOSN") : QStringLiteral("/CST")),
            QStringLiteral("Situação tributária sem código no leiaute em %1/%2").arg(base, nome.toString()));
    }
    abre(nome);
    // Width 0 means no padding: the origin is a single digit.
    inteiro(u"Orig", i.orig, 0);
    txt(sn ? u"CSOSN" : u"CST", codigo);
    // Only these two groups carry a rate. In the others pICMS and vICMS are ignored even if the
    // model has them filled.
    if (g == GrupoIcms::ICMS00 || g == GrupoIcms::ICMSSN900) {
        dec(u"pICMS", i.pICMS, 2);
        dispDec(u"vICMS", i.vICMS, 2);
    }
    fecha();
    fecha();
}

// Writes the two-level group shared by PIS and COFINS. The NT and SN groups hold the CST alone;
// the others add the value form or the quantity form, followed by the device's amount.
template <typename G, typename T>
void Escritor::pisCofins(const T& t, QStringView grupo, const char16_t* const* nomes, QStringView aliq,
                         QStringView vNome, G g, const QString& cst, const Decimal& p,
                         const std::optional<Decimal>& valor) {
    abre(grupo);
    abre(nomes[static_cast<int>(g)]);
    txt(u"CST", cst);
    // A Qtde group uses the quantity form even if the quantity is absent, whereas Outr uses it
    // only when qBCProd is set. For NT and SN this is false and the value test below fails too, so
    // neither form is written.
    const bool qtde = g == G::Qtde || (g == G::Outr && t.qBCProd.has_value());
    if (g == G::Aliq || (g == G::Outr && !qtde)) {
        dec(u"vBC", t.vBC, 2);
        dec(aliq, p, 4);
    } else if (qtde) {
        // Absent quantities are written from a default Decimal and not left out, because the
        // reader requires both elements of this form.
        dec(u"qBCProd", t.qBCProd.value_or(Decimal()), 4);
        dec(u"vAliqProd", t.vAliqProd.value_or(Decimal()), 4);
    }
    if (g == G::Aliq || g == G::Qtde || g == G::Outr) dispDec(vNome, valor, 2);
    fecha();
    fecha();
}

// The substitution groups have no CST and no inner group, so the presence of qBCProd alone decides
// between the quantity form and the value form.
template <typename T>
void Escritor::st(const T& t, QStringView grupo, QStringView aliq, QStringView vNome, const Decimal& p,
                  const std::optional<Decimal>& valor) {
    abre(grupo);
    if (t.qBCProd) {
        dec(u"qBCProd", *t.qBCProd, 4);
        dec(u"vAliqProd", t.vAliqProd.value_or(Decimal()), 4);
    } else {
        dec(u"vBC", t.vBC, 2);
        dec(aliq, p, 4);
    }
    dispDec(vNome, valor, 2);
    fecha();
}

void Escritor::total(const Total& t) {
    // Tells whether the device's part will produce output. In a data-entry document it is false
    // even if the model still holds totals from an earlier authorised one.
    const bool disp = m_aut && (t.icmsTot || t.vCFe || t.issqnTot);
    if (!disp && !t.descAcrEntr && !t.vCFeLei12741) {
        vazio(u"total");
        return;
    }
    abre(u"total");
    // The reader requires each of these eight amounts once the group is present, so they are
    // written without tests, zeros included.
    if (m_aut && t.icmsTot) {
        const ICMSTot& i = *t.icmsTot;
        abre(u"ICMSTot");
        dec(u"vICMS", i.vICMS, 2);
        dec(u"vProd", i.vProd, 2);
        dec(u"vDesc", i.vDesc, 2);
        dec(u"vPIS", i.vPIS, 2);
        dec(u"vCOFINS", i.vCOFINS, 2);
        dec(u"vPISST", i.vPISST, 2);
        dec(u"vCOFINSST", i.vCOFINSST, 2);
        dec(u"vOutro", i.vOutro, 2);
        fecha();
    }
    dispDec(u"vCFe", t.vCFe, 2);
    if (m_aut && t.issqnTot) {
        const ISSQNtot& i = *t.issqnTot;
        abre(u"ISSQNtot");
        dec(u"vBC", i.vBC, 2);
        dec(u"vISS", i.vISS, 2);
        dec(u"vPIS", i.vPIS, 2);
        dec(u"vCOFINS", i.vCOFINS, 2);
        dec(u"vPISST", i.vPISST, 2);
        dec(u"vCOFINSST", i.vCOFINSST, 2);
        fecha();
    }
    // The two amounts are optionals, so only the one that is set is written: a discount or a
    // surcharge on the subtotal.
    if (t.descAcrEntr) {
        abre(u"DescAcrEntr");
        dec(u"vDescSubtot", t.descAcrEntr->vDescSubtot, 2);
        dec(u"vAcresSubtot", t.descAcrEntr->vAcresSubtot, 2);
        fecha();
    }
    dec(u"vCFeLei12741", t.vCFeLei12741, 2);
    fecha();
}

// Used by both documents, which keep the same list under infAdic. The caller opens and closes that
// group and checks that the authorised kind is being written.
void Escritor::obsFisco(const QList<ObsFisco>& lista) {
    for (const ObsFisco& o : lista) {
        abre(u"obsFisco");
        atributo(u"xCampo", o.xCampo);
        txt(u"xTexto", o.xTexto);
        fecha();
    }
}

// The signature is copied token by token, so that it comes out well formed
// and follows the document's indentation.
void Escritor::assinatura(const QString& xml) {
    QXmlStreamReader r(xml);
    // With namespace processing off, the xmlns declarations arrive as ordinary attributes, so the
    // loop below copies them with the rest. Otherwise they would be reported apart and be lost
    // here.
    r.setNamespaceProcessing(false);
    // Counts the open elements. It must be back at zero in the end, which shows that the stored
    // text closed what it opened and that the writer's stack is again as it was.
    int profundidade = 0;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement:
            ++profundidade;
            // The name is copied into m_nomes before abre() takes a view of it, since the reader's
            // own view does not survive the next token.
            m_nomes.push_back(r.qualifiedName().toString());
            abre(m_nomes.back());
            for (const QXmlStreamAttribute& a : r.attributes())
                atributo(a.qualifiedName(), a.value());
            break;
        case QXmlStreamReader::EndElement:
            --profundidade;
            fecha();
            break;
        case QXmlStreamReader::Characters:
            // Blanks between elements are dropped, as they belong to the formatting of the stored
            // text and would mix with this document's own indentation.
            if (!r.isWhitespace()) caracteres(r.text());
            break;
        default:
            break;
        }
    }
    // Checked after the copy, when part of the signature is already in the output. The exception
    // leaves gerarXml(), so that partial text does not reach the caller.
    if (r.hasError() || profundidade != 0)
        throw CFeXmlError(QStringLiteral("Signature"),
                          QStringLiteral("Assinatura com XML inválido: %1").arg(r.errorString()));
}

// Cancellation counterpart of cfe(). The key to cancel is an attribute of infCFe, and the issue
// date and time of the cancelled coupon stand before ide, apart from the ones ide holds for the
// cancellation.
void Escritor::canc(const CFeCanc& c) {
    abre(u"CFeCanc");
    abre(u"infCFe");
    if (m_aut && !c.Id.isEmpty()) atributo(u"Id", c.Id);
    atributo(u"chCanc", c.chCanc);
    if (m_aut && c.versao) atributo(u"versao", c.versao->toString(2));
    if (m_aut && c.dEmi.isValid()) txt(u"dEmi", c.dEmi.toString(QStringLiteral("yyyyMMdd")));
    if (m_aut && c.hEmi.isValid()) txt(u"hEmi", c.hEmi.toString(QStringLiteral("HHmmss")));
    ideCFe(c.ide);
    emitGrupo(c.emit_, true);
    // Only the document number is written; a buyer's name in the model is ignored, as the layout
    // of the cancellation has no element for it.
    if (c.dest.cnpjCpf.isEmpty()) {
        vazio(u"dest");
    } else {
        abre(u"dest");
        txt(c.dest.cnpjCpf.size() == 11 ? u"CPF" : u"CNPJ", c.dest.cnpjCpf);
        fecha();
    }
    if (m_aut && c.vCFe) {
        abre(u"total");
        dec(u"vCFe", c.vCFe, 2);
        fecha();
    } else {
        // The element stays, empty, when there is no amount to write, because the reader requires
        // a total in both kinds of cancellation.
        vazio(u"total");
    }
    if (m_aut && !c.obsFisco.isEmpty()) {
        abre(u"infAdic");
        obsFisco(c.obsFisco);
        fecha();
    }
    fecha(); // infCFe
    if (m_aut && !c.signature.isEmpty()) assinatura(c.signature);
    fecha(); // CFeCanc
}

// ===========================================================================
// Reader

// Fields of a group already seen, to refuse repeats and report missing ones.
// Groups have a few dozen fields at most: a small inline list, no allocation.
class Vistos {
public:
    bool tem(const char* n) const {
        // Comparing addresses first is cheap and often enough, as the names are literals. The text
        // comparison is still needed, because equal literals may have different addresses.
        for (int i = 0; i < m_n; ++i)
            if (m_nomes[i] == n || std::strcmp(m_nomes[i], n) == 0) return true;
        for (const char* v : m_mais)
            if (std::strcmp(v, n) == 0) return true;
        return false;
    }
    // Returns false for a name already in the list, which callers report as a repeated element.
    // The first 24 names stay in the inline array and further ones go to the vector.
    bool marcar(const char* n) {
        if (tem(n)) return false;
        if (m_n < int(std::size(m_nomes)))
            m_nomes[m_n++] = n;
        else
            m_mais.push_back(n);
        return true;
    }

private:
    // Only pointers are stored, so a name must outlive the group being read: pass literals or the
    // static name tables, never the text of a temporary string. Entries from m_n on are
    // uninitialised.
    const char* m_nomes[24];
    int m_n = 0;
    std::vector<const char*> m_mais;
};

using Tipo = QXmlStreamReader::TokenType;

// The reader works on one of two token sources with the same small
// interface: QXmlStreamReader itself, or a scanner for the plain documents
// this layout uses (see Varredura). Errors are always reported from the
// stream reader.
class FonteQt {
public:
    // The bytes overload lets the stream reader work out the encoding from a byte order mark or
    // the XML declaration, while the text overload starts from text already decoded.
    explicit FonteQt(const QString& xml) { m_r.addData(xml); }
    explicit FonteQt(const QByteArray& xml) { m_r.addData(xml); }

    Tipo readNext() {
        const Tipo t = m_r.readNext();
        // The list is fetched once per start tag and then accessed by index. It must be used
        // before reading moves on to a child, whose start tag replaces it.
        if (t == QXmlStreamReader::StartElement) m_atributos = m_r.attributes();
        return t;
    }
    Tipo tokenType() const { return m_r.tokenType(); }
    bool atEnd() const { return m_r.atEnd(); }
    bool hasError() const { return m_r.hasError(); }
    QString errorString() const { return m_r.errorString(); }
    qint64 lineNumber() const { return m_r.lineNumber(); }
    qint64 columnNumber() const { return m_r.columnNumber(); }
    QStringView name() const { return m_r.name(); }
    QStringView qualifiedName() const { return m_r.qualifiedName(); }
    QStringView text() const { return m_r.text(); }
    bool isWhitespace() const { return m_r.isWhitespace(); }

    qsizetype atributos() const { return m_atributos.size(); }
    QStringView nomeAtributo(qsizetype i) const { return m_atributos[i].qualifiedName(); }
    QStringView valorAtributo(qsizetype i) const { return m_atributos[i].value(); }
    // Qt processes namespaces here, so xmlns declarations are not among the attributes. They are
    // offered separately because capturar() has to write them back.
    QXmlStreamNamespaceDeclarations namespaces() const { return m_r.namespaceDeclarations(); }

private:
    QXmlStreamReader m_r;
    QXmlStreamAttributes m_atributos;
};

// A scanner for well-formed documents in a plain subset of XML: ASCII names
// without prefixes, the five predefined entities, a default namespace
// declaration, an XML declaration for version 1.0 in UTF-8. Anything else
// (comments, CDATA, DTDs, character references, carriage returns, control
// characters, malformed markup, ...) makes montar() fail and the document is
// read by QXmlStreamReader instead, so results and error reports stay those
// of the stream reader. Much faster, as it copies no text.
class Varredura {
public:
    struct Atributo {
        QStringView nome, valor;
    };
    // One entry of the scanned document, with the same token types as the stream reader. Its views
    // point into the document or into the decoded texts, and its attributes are a stretch of the
    // list shared by all tokens.
    struct Token {
        Tipo tipo;
        // Serves two purposes, told apart by tipo: the tag name for start and end elements, the
        // text for characters.
        QStringView nome = {}; // element, or the text
        qsizetype atr = 0;     // first attribute in m_atrs
        qsizetype numAtr = 0;
        QStringView ns = {}; // default namespace declared here
        bool temNs = false;
        bool espaco = false;
    };

    // Tokens of `doc`, which must outlive this object; false when the
    // document is outside the subset.
    bool montar(QStringView doc);

    const QList<Token>& tokens() const { return m_tokens; }
    const std::vector<Atributo>& atrs() const { return m_atrs; }

private:
    // No colon is accepted here or in letraNome(), so a name with a prefix stops the scan and the
    // document goes to the stream reader.
    static bool inicioNome(char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_';
    }
    static bool letraNome(char16_t c) {
        return inicioNome(c) || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
    }
    static bool espaco(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n'; }
    // Characters taken as they are in text and attribute values.
    static bool simples(char16_t c) {
        // Leaves out control characters, surrogates and the two last code points of the basic
        // plane. Accented letters pass, while a character outside that plane, such as an emoji,
        // sends the document to the stream reader.
        return (c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c < 0xD800) || (c >= 0xE000 && c < 0xFFFE);
    }
    bool nome(QStringView& out) {
        // On failure nothing has been consumed and out is untouched. On success the cursor is on
        // the first character after the name.
        if (m_p == m_fim || !inicioNome(*m_p)) return false;
        const char16_t* i = m_p;
        while (m_p != m_fim && letraNome(*m_p))
            ++m_p;
        out = QStringView(i, m_p);
        return true;
    }
    void pularEspaco() {
        while (m_p != m_fim && espaco(*m_p))
            ++m_p;
    }
    bool texto(QStringView& out, char16_t fim, bool atributo, bool& soEspaco);
    bool declaracao();
    bool elemento();

    const char16_t* m_p = nullptr;
    const char16_t* m_fim = nullptr;
    QList<Token> m_tokens;
    std::vector<Atributo> m_atrs;
    // Names of the open elements, innermost last. It checks that the tags match, and when it
    // becomes empty the root has been closed.
    std::vector<QStringView> m_abertos;
    std::deque<QString> m_decodificados; // texts that had entities
};

// Reads up to `fim` ('<' for text, the quote for a value), decoding the
// predefined entities.
bool Varredura::texto(QStringView& out, char16_t fim, bool atributo, bool& soEspaco) {
    const char16_t* const i = m_p;
    bool entidade = false;
    soEspaco = true;
    for (; m_p != m_fim && *m_p != fim; ++m_p) {
        const char16_t c = *m_p;
        // Line breaks and tabs are plain blanks in element text. Inside an attribute they fall
        // through to simples(), which refuses them, so that the normalisation XML prescribes for
        // them is left to the stream reader.
        if (c == u' ' || ((c == u'\n' || c == u'\t') && !atributo)) continue;
        soEspaco = false;
        if (c == u'&')
            entidade = true;
        else if (!simples(c) || c == u'<' || c == u'>')
            return false;
    }
    // The input ended before the closing character. The cursor otherwise rests on that character,
    // and the caller has to step over it.
    if (m_p == m_fim) return false;
    out = QStringView(i, m_p);
    // The common case: the result is a view of the document itself, without a copy. Only a text
    // that contains '&' is rebuilt below.
    if (!entidade) return true;
    QString d;
    d.reserve(out.size());
    // k advances by one for an ordinary character and by the whole reference for an entity: "A
    // &amp; B" becomes "A & B", with five characters skipped and one added.
    for (qsizetype k = 0; k < out.size();) {
        if (out[k] != u'&') {
            d += out[k++];
            continue;
        }
        static const struct {
            QStringView ref;
            char16_t c;
        } kEntidades[] = {
            {u"&lt;", u'<'}, {u"&gt;", u'>'}, {u"&amp;", u'&'}, {u"&quot;", u'"'}, {u"&apos;", u'\''}};
        bool achou = false;
        for (const auto& e : kEntidades)
            if (out.mid(k).startsWith(e.ref)) {
                d += e.c;
                k += e.ref.size();
                achou = true;
                break;
            }
        // A '&' that starts none of the five names, such as a numeric character reference, is
        // outside the subset. The writer produces such references for tabs in attributes, so those
        // documents are read by the stream reader.
        if (!achou) return false;
    }
    // The decoded text has to live as long as the token that views it, so it is moved into the
    // scanner's own storage before the view is taken.
    m_decodificados.push_back(std::move(d));
    out = m_decodificados.back();
    return true;
}

// <?xml version="1.0" [encoding="UTF-8"] [standalone="yes|no"]?>
bool Varredura::declaracao() {
    static const QStringView kInicio = u"<?xml";
    // The declaration is optional; without it the cursor does not move and scanning goes on with
    // the root.
    if (!QStringView(m_p, m_fim).startsWith(kInicio)) return true;
    m_p += kInicio.size();
    // Number of the step reached: 0 expects version, 1 encoding or standalone, 2 standalone, 3
    // only the end. With version and encoding present, n goes from 0 to 1 to 2.
    int n = 0;
    for (;;) {
        const char16_t* antes = m_p;
        pularEspaco();
        if (QStringView(m_p, m_fim).startsWith(u"?>")) {
            m_p += 2;
            // A declaration that ends before giving a version is refused.
            return n > 0;
        }
        QStringView nomeAtr, valor;
        // m_p == antes means that no blank came before this item. That also refuses other
        // instructions whose target merely begins with "xml".
        if (n == 3 || m_p == antes || !nome(nomeAtr) || m_p == m_fim || *m_p != u'=') return false;
        ++m_p;
        if (m_p == m_fim || (*m_p != u'"' && *m_p != u'\'')) return false;
        const char16_t aspas = *m_p++;
        const char16_t* i = m_p;
        while (m_p != m_fim && *m_p != aspas && *m_p != u'<' && *m_p != u'&')
            ++m_p;
        if (m_p == m_fim || *m_p != aspas) return false;
        valor = QStringView(i, m_p++);
        bool ok = false;
        if (n == 0)
            ok = nomeAtr == u"version" && valor == u"1.0";
        else if (n == 1 && nomeAtr == u"encoding")
            ok = valor.compare(u"UTF-8", Qt::CaseInsensitive) == 0;
        else if (nomeAtr == u"standalone")
            ok = valor == u"yes" || valor == u"no";
        if (!ok) return false;
        // standalone closes the sequence from wherever it appears, so that an encoding after it is
        // refused, as XML requires.
        n = nomeAtr == u"standalone" ? 3 : n + 1;
        if (n > 3) return false;
    }
}

// One tag, just after its '<'.
bool Varredura::elemento() {
    // An end tag must name the innermost open element. A mismatch, or an end tag with nothing
    // open, makes the whole scan fail.
    if (m_p != m_fim && *m_p == u'/') {
        ++m_p;
        QStringView n;
        if (!nome(n) || m_abertos.empty() || m_abertos.back() != n) return false;
        pularEspaco();
        if (m_p == m_fim || *m_p != u'>') return false;
        ++m_p;
        m_abertos.pop_back();
        m_tokens.append(Token{QXmlStreamReader::EndElement, n});
        return true;
    }
    Token t{QXmlStreamReader::StartElement, {}};
    if (!nome(t.nome)) return false;
    // The attributes of this tag start at the present end of the shared list. numAtr is set when
    // the tag closes and covers the entries added in between.
    t.atr = qsizetype(m_atrs.size());
    for (;;) {
        const char16_t* antes = m_p;
        pularEspaco();
        if (m_p == m_fim) return false;
        if (*m_p == u'>' || *m_p == u'/') {
            const bool vazio = *m_p == u'/';
            if (vazio && (++m_p == m_fim || *m_p != u'>')) return false;
            ++m_p;
            t.numAtr = qsizetype(m_atrs.size()) - t.atr;
            m_tokens.append(t);
            // "<a/>" yields a start and an end token, as the stream reader does, so Leitor needs
            // no special case. The element is not pushed, because it is already closed.
            if (vazio)
                m_tokens.append(Token{QXmlStreamReader::EndElement, t.nome});
            else
                m_abertos.push_back(t.nome);
            return true;
        }
        QStringView n, v;
        bool soEspaco = false;
        // Without a blank before it, an attribute may not follow the tag name or the previous
        // value.
        if (m_p == antes || !nome(n)) return false;
        pularEspaco();
        if (m_p == m_fim || *m_p != u'=') return false;
        ++m_p;
        pularEspaco();
        if (m_p == m_fim || (*m_p != u'"' && *m_p != u'\'')) return false;
        const char16_t aspas = *m_p++;
        if (!texto(v, aspas, true, soEspaco)) return false;
        // texto() stops on the closing quote without consuming it.
        ++m_p;
        // The default namespace is kept in the token and not in the attribute list, matching the
        // stream reader. Otherwise atributos() in Leitor would refuse xmlns as an attribute the
        // layout does not know.
        if (n == u"xmlns") {
            // A second declaration in the same tag, or one of the namespace names that XML
            // reserves, is malformed and is left for the stream reader to report.
            if (t.temNs || v == u"http://www.w3.org/XML/1998/namespace" ||
                v == u"http://www.w3.org/2000/xmlns/")
                return false;
            t.temNs = true;
            t.ns = v;
            continue;
        }
        // Repeated attributes are not well-formed XML. The search covers only this tag's entries,
        // so the same name in other elements does no harm.
        for (qsizetype k = t.atr; k < qsizetype(m_atrs.size()); ++k)
            if (m_atrs[k].nome == n) return false;
        m_atrs.push_back({n, v});
    }
}

bool Varredura::montar(QStringView doc) {
    m_p = doc.utf16();
    m_fim = m_p + doc.size();
    // Only a capacity hint, one token per twelve characters; a denser document makes the list grow
    // as usual.
    m_tokens.reserve(doc.size() / 12);
    if (!declaracao()) return false;
    pularEspaco();
    if (m_p == m_fim || *m_p != u'<') return false;
    ++m_p;
    // Reads the root's start tag. Comments and DTDs ahead of the root fail here as well, because
    // '!' cannot begin a name.
    if (!elemento()) return false;
    // Runs until the root's end tag empties the stack. A root written as "<a/>" never enters the
    // loop.
    while (!m_abertos.empty()) {
        if (m_p == m_fim) return false;
        if (*m_p == u'<') {
            ++m_p;
            if (!elemento()) return false;
        } else {
            // The current character is not '<', so the text has at least one character. The scan
            // stops in front of the next tag, which the next turn reads.
            Token t{QXmlStreamReader::Characters, {}};
            if (!texto(t.nome, u'<', false, t.espaco)) return false;
            m_tokens.append(t);
        }
    }
    // Only blanks may follow the root; anything else, even a comment, makes the scan fail.
    pularEspaco();
    return m_p == m_fim;
}

// Presents the scanned tokens through the same calls as FonteQt. It holds references to the lists
// inside Varredura, so the scanner must outlive it, and the text that was scanned must too.
class FonteRapida {
public:
    explicit FonteRapida(const Varredura& v) : m_tokens(v.tokens()), m_atrs(v.atrs()) {}

    Tipo readNext() {
        // The index starts at -1, before the first token, and ends at the size of the list, which
        // is the state reported as end of document. Further calls stay there.
        if (m_i + 1 < m_tokens.size()) return m_tokens[++m_i].tipo;
        m_i = m_tokens.size();
        return QXmlStreamReader::EndDocument;
    }
    Tipo tokenType() const {
        if (m_i < 0) return QXmlStreamReader::NoToken;
        return m_i < m_tokens.size() ? atual().tipo : QXmlStreamReader::EndDocument;
    }
    bool atEnd() const { return m_i >= m_tokens.size(); }
    // Only a document that passed the whole scan gets here, so there is no malformed input to
    // report. The position is zero because error reports come from the stream reader.
    bool hasError() const { return false; }
    QString errorString() const { return {}; }
    qint64 lineNumber() const { return 0; }
    qint64 columnNumber() const { return 0; }
    QStringView name() const {
        // Character tokens keep their text in the same field, so the name must be hidden for them,
        // as the stream reader does.
        return atual().tipo == QXmlStreamReader::Characters ? QStringView() : atual().nome;
    }
    QStringView qualifiedName() const { return name(); }
    QStringView text() const {
        return atual().tipo == QXmlStreamReader::Characters ? atual().nome : QStringView();
    }
    bool isWhitespace() const { return atual().tipo == QXmlStreamReader::Characters && atual().espaco; }

    qsizetype atributos() const {
        return atual().tipo == QXmlStreamReader::StartElement ? atual().numAtr : 0;
    }
    QStringView nomeAtributo(qsizetype i) const { return m_atrs[atual().atr + i].nome; }
    QStringView valorAtributo(qsizetype i) const { return m_atrs[atual().atr + i].valor; }
    QXmlStreamNamespaceDeclarations namespaces() const {
        QXmlStreamNamespaceDeclarations d;
        if (atual().tipo == QXmlStreamReader::StartElement && atual().temNs)
            d.append(QXmlStreamNamespaceDeclaration(QString(), atual().ns.toString()));
        return d;
    }

private:
    // Valid only between the first readNext() and the end of the list. The name, text and
    // attribute calls rely on this and do not test the index.
    const Varredura::Token& atual() const { return m_tokens[m_i]; }

    const QList<Varredura::Token>& m_tokens;
    const std::vector<Varredura::Atributo>& m_atrs;
    qsizetype m_i = -1;
};

// Recursive descent over the layout. A method for a group is called on its start tag, takes each
// child through filhos() and returns once its end tag has been consumed. The reading stops at the
// first problem by throwing, after which the object is not used again.
template <typename Fonte> class Leitor {
public:
    Leitor(Kind kind, Fonte& fonte) : m_r(fonte), m_aut(kind == Kind::Autorizado) {}

    CFe cfe();
    CFeCanc canc();

private:
    // --- paths and errors
    struct Nivel {
        QLatin1String nome;
        // Position in a list, from 1, or 0 for an element that occurs once. It shows in the path
        // as in "CFe/infCFe/det[2]/prod".
        int indice;
    };
    QString caminho() const {
        QString s;
        for (const Nivel& n : m_pilha) {
            if (!s.isEmpty()) s += u'/';
            s += n.nome;
            if (n.indice > 0) s += u'[' + QString::number(n.indice) + u']';
        }
        return s;
    }
    // Path of a child that has not been entered, for reporting elements that are missing, repeated
    // or unknown.
    QString caminho(QStringView filho) const { return caminho() + u'/' + filho.toString(); }
    [[noreturn]] void erro(const QString& elemento, const QString& msg) const {
        throw CFeXmlError(elemento, msg);
    }
    [[noreturn]] void malFormado() const {
        // Takes the line and column from the source, so the numbers mean something only with the
        // stream reader.
        erro(caminho(), QStringLiteral("XML mal formado: %1 (linha %2, coluna %3)")
                            .arg(m_r.errorString())
                            .arg(m_r.lineNumber())
                            .arg(m_r.columnNumber()));
    }
    [[noreturn]] void desconhecido(QStringView nome) const {
        const QString c = caminho(nome);
        erro(c, QStringLiteral("Elemento desconhecido no leiaute: %1").arg(c));
    }
    [[noreturn]] void ausente(const char* nome) const {
        const QString c = caminho(QString(QLatin1String(nome)));
        erro(c, QStringLiteral("Elemento obrigatório ausente: %1").arg(c));
    }
    [[noreturn]] void invalido(const QString& valor) const {
        const QString c = caminho();
        // The value comes from the document and may be long; the message quotes only its first 60
        // characters.
        erro(c, QStringLiteral("Valor inválido em %1: \"%2\"").arg(c, valor.left(60)));
    }

    // --- structure
    // Walks the children of the current element; f(name) consumes a known
    // child (through campo/grupo) and returns false for an unknown one.
    template <typename F> void filhos(F&& f) {
        for (;;) {
            switch (m_r.readNext()) {
            case QXmlStreamReader::StartElement:
                // f must leave the source on the child's end tag, or return false without having
                // read on. The name is a view of the current token, so f has to compare it before
                // it reads the child.
                if (!f(m_r.name())) desconhecido(m_r.name());
                break;
            // The children consume their own end tags, so this one belongs to the element being
            // walked.
            case QXmlStreamReader::EndElement:
                return;
            case QXmlStreamReader::Characters:
                // Blanks between elements are formatting. Any other text directly inside a group
                // does not belong to the layout.
                if (!m_r.isWhitespace())
                    erro(caminho(), QStringLiteral("Texto inesperado em %1").arg(caminho()));
                break;
            case QXmlStreamReader::Invalid:
            case QXmlStreamReader::EndDocument:
                malFormado();
            // Comments and processing instructions between the children are skipped.
            default:
                break;
            }
        }
    }
    // Enters a child group: checks repetition, runs body, checks required.
    template <typename F> void grupo(Vistos& v, const char* nome, F&& corpo, int indice = 0) {
        // An entry of a list comes with its index, from 1, and skips the repetition check. The
        // test runs before the push, so that the error path is the parent's path plus the name.
        if (indice == 0 && !v.marcar(nome)) repetido(nome);
        m_pilha.push_back({QLatin1String(nome), indice});
        // The body calls exigir() itself, while this level is still on the path. When it throws,
        // the level stays there, which does no harm because the reading ends.
        corpo();
        m_pilha.pop_back();
    }
    [[noreturn]] void repetido(const char* nome) const {
        const QString c = caminho(QString(QLatin1String(nome)));
        erro(c, QStringLiteral("Elemento repetido: %1").arg(c));
    }
    void exigir(const Vistos& v, std::initializer_list<const char*> nomes) const {
        // Reports the first missing name in the order of the list. It must be called after
        // filhos(), when the marks are complete.
        for (const char* n : nomes)
            if (!v.tem(n)) ausente(n);
    }
    // A device field in a data-entry document.
    void soDispositivo(QStringView nome) const {
        if (!m_aut) {
            const QString c = caminho(nome);
            erro(c,
                 QStringLiteral("Elemento preenchido pelo SAT não pertence aos dados de entrada: %1").arg(c));
        }
    }
    // Refuses attributes outside the list. Namespace declarations need no entry, because both
    // sources keep them out of the attributes.
    void atributos(std::initializer_list<const char*> permitidos) const {
        for (qsizetype i = 0; i < m_r.atributos(); ++i) {
            const QStringView nome = m_r.nomeAtributo(i);
            bool ok = false;
            for (const char* p : permitidos)
                ok = ok || nome == QLatin1String(p);
            if (!ok) {
                const QString c = caminho() + QStringLiteral("/@") + nome.toString();
                erro(c, QStringLiteral("Atributo desconhecido no leiaute: %1").arg(c));
            }
        }
    }
    qsizetype indiceAtributo(const char* nome) const {
        for (qsizetype i = 0; i < m_r.atributos(); ++i)
            if (m_r.nomeAtributo(i) == QLatin1String(nome)) return i;
        return -1;
    }
    bool temAtributo(const char* nome) const { return indiceAtributo(nome) >= 0; }
    QString atributo(const char* nome, bool obrigatorio) const {
        const qsizetype i = indiceAtributo(nome);
        // An optional attribute that is missing gives the same empty text as one that is present
        // but empty; temAtributo() tells the two apart.
        if (i < 0) {
            if (obrigatorio) {
                const QString c = caminho() + QStringLiteral("/@") + QLatin1String(nome);
                erro(c, QStringLiteral("Atributo obrigatório ausente: %1").arg(c));
            }
            return {};
        }
        // Returned as a copy, since the view would not survive the move to the next token.
        return m_r.valorAtributo(i).toString();
    }

    // --- leaf values (the current element is the field)
    // The element's text, as readElementText() with ErrorOnUnexpectedElement
    // gives it, into `t`; numbers and codes reuse m_buf.
    void lerTexto(QString& t) {
        // Empties the text but keeps its memory, so that m_buf is not allocated again for every
        // number.
        t.resize(0);
        for (;;) {
            switch (m_r.readNext()) {
            case QXmlStreamReader::Characters:
            case QXmlStreamReader::EntityReference:
                // The stream reader may deliver one text in several pieces, around a comment or a
                // CDATA section for instance, so the pieces are appended.
                t += m_r.text();
                break;
            case QXmlStreamReader::EndElement:
                return;
            case QXmlStreamReader::ProcessingInstruction:
            case QXmlStreamReader::Comment:
                break;
            default:
                // A source error is reported as malformed XML. Without one, what came is a child
                // element, which a text field may not contain.
                if (m_r.hasError()) malFormado();
                erro(caminho(), QStringLiteral("Elemento %1 deve conter apenas texto").arg(caminho()));
            }
        }
    }
    QString texto() {
        QString t;
        lerTexto(t);
        return t;
    }
    const QString& textoTemporario() {
        lerTexto(m_buf);
        // The reference is to the shared buffer and holds only until the next call. Callers
        // convert the text at once; fields that are kept use texto().
        return m_buf;
    }
    static bool soDigitos(QStringView t, int min, int max) {
        if (t.size() < min || t.size() > max) return false;
        for (const QChar c : t)
            if (c < u'0' || c > u'9') return false;
        return true;
    }
    // Point notation, at most `casas` places, no sign.
    Decimal decimalDe(const QString& t, int casas) const {
        const qsizetype ponto = t.indexOf(u'.');
        const QStringView inteira = ponto < 0 ? QStringView(t) : QStringView(t).left(ponto);
        const QStringView frac = ponto < 0 ? QStringView() : QStringView(t).mid(ponto + 1);
        // Both sides of a point need digits, so "12." and ".5" are refused, as are a comma and a
        // sign. A second point fails because it falls into the decimal part.
        if (!soDigitos(inteira, 1, 13) || (ponto >= 0 && !soDigitos(frac, 1, casas))) invalido(t);
        // At most 13 + 4 digits: the units always fit; the written places are kept.
        std::int64_t u = 0;
        for (const QChar c : inteira)
            u = u * 10 + (c.unicode() - u'0');
        for (const QChar c : frac)
            u = u * 10 + (c.unicode() - u'0');
        // The digits of both parts run together as the units, and the written places are the
        // scale: "12.50" gives 1250 units with scale 2.
        return Decimal(u, int(frac.size()));
    }
    int inteiroDe(const QString& t, int maxDigitos) const {
        // The digits are checked first, so toInt() cannot fail: callers ask for six digits at
        // most, which fit an int. Leading zeros are accepted, and "007" gives 7.
        if (!soDigitos(t, 1, maxDigitos)) invalido(t);
        return t.toInt();
    }

    // Field helpers: enter, read, leave.
    template <typename F> void campo(Vistos& v, const char* nome, F&& ler) {
        // A leaf is handled as a group without children, so it shares the repetition check and its
        // name appears in the path of an invalid value.
        grupo(v, nome, [&] { ler(); });
    }
    void str(Vistos& v, const char* nome, QString& out) {
        campo(v, nome, [&] { out = texto(); });
    }
    void dec(Vistos& v, const char* nome, Decimal& out, int casas) {
        campo(v, nome, [&] { out = decimalDe(textoTemporario(), casas); });
    }
    void dec(Vistos& v, const char* nome, std::optional<Decimal>& out, int casas) {
        // Assigning makes the optional present, so reading "0.00" is different from not finding
        // the element.
        campo(v, nome, [&] { out = decimalDe(textoTemporario(), casas); });
    }
    void inteiro(Vistos& v, const char* nome, int& out, int digitos) {
        campo(v, nome, [&] { out = inteiroDe(textoTemporario(), digitos); });
    }
    void inteiro(Vistos& v, const char* nome, std::optional<int>& out, int digitos) {
        campo(v, nome, [&] { out = inteiroDe(textoTemporario(), digitos); });
    }
    void data(Vistos& v, const char* nome, QDate& out) {
        campo(v, nome, [&] {
            const QString t = texto();
            // The digits are tested before the conversion so that only the exact eight-character
            // form gets through. A day that does not exist, such as 30 February, then yields an
            // invalid date and is refused.
            out = soDigitos(t, 8, 8) ? QDate::fromString(t, QStringLiteral("yyyyMMdd")) : QDate();
            if (!out.isValid()) invalido(t);
        });
    }
    void hora(Vistos& v, const char* nome, QTime& out) {
        campo(v, nome, [&] {
            const QString t = texto();
            // Six digits are required, and values such as hour 25 fail in the conversion.
            out = soDigitos(t, 6, 6) ? QTime::fromString(t, QStringLiteral("HHmmss")) : QTime();
            if (!out.isValid()) invalido(t);
        });
    }
    template <typename E, typename Conv> void codigo(Vistos& v, const char* nome, E& out, Conv conv) {
        campo(v, nome, [&] {
            const QString& t = textoTemporario();
            // conv is one of the table lookups of the model and returns nothing for a text outside
            // the layout, so out is changed only by a known code.
            const std::optional<E> e = conv(t);
            if (!e) invalido(t);
            out = *e;
        });
    }
    void simNao(Vistos& v, const char* nome, bool& out) {
        campo(v, nome, [&] {
            const QString& t = textoTemporario();
            // Capital letters only; a lower-case "s" is refused.
            if (t != u"S" && t != u"N") invalido(t);
            out = t == u"S";
        });
    }

    void raiz(QLatin1String esperado);
    void fim();
    Decimal versao(const char* nome, bool obrigatorio);
    QString id(const char* nome, bool obrigatorio);
    void ide(Ide& i, bool cancelamento);
    void emitGrupo(Emit& e, bool cancelamento);
    void enderEmit(EnderEmit& e);
    void dest(Dest& d, bool cancelamento);
    void entrega(Entrega& e);
    void det(Det& d);
    void prod(Prod& p);
    void imposto(Imposto& i);
    void icms(Icms& i);
    template <typename T, typename G, typename Conv>
    void pisCofins(T& t, const char* const* nomes, G (*grupoDe)(decltype(T::CST)), Conv conv, Decimal& p,
                   std::optional<Decimal>& valor, const char* pNome, const char* vNome);
    template <typename T>
    void st(T& t, Decimal& p, std::optional<Decimal>& valor, const char* pNome, const char* vNome);
    void total(Total& t);
    void pgto(Pgto& p);
    void infAdic(InfAdic& i);
    void obsFisco(QList<ObsFisco>& lista);
    QString capturar();

    Fonte& m_r;
    // The elements entered so far, from the root down. It exists for the error paths and takes no
    // part in the parsing.
    std::vector<Nivel> m_pilha;
    QString m_buf; // text of the current field
    bool m_aut;
};

template <typename Fonte> void Leitor<Fonte>::raiz(QLatin1String esperado) {
    while (!m_r.atEnd()) {
        // Skips what comes before the root, such as the declaration, and stops at the first start
        // tag.
        if (m_r.readNext() == QXmlStreamReader::StartElement) {
            // Catches a document of the other type, for example a cancellation passed to the
            // reader of sales.
            if (m_r.name() != esperado)
                erro(m_r.name().toString(), QStringLiteral("Raiz inválida: esperado %1, encontrado %2")
                                                .arg(esperado, m_r.name().toString()));
            // Pushed without a matching pop here; fim() clears the path at the end.
            m_pilha.push_back({esperado, 0});
            return;
        }
    }
    // The input ended without a start tag: either the source found an error on the way or there
    // was no element at all.
    if (m_r.hasError()) malFormado();
    erro(esperado, QStringLiteral("Documento vazio: esperado %1").arg(esperado));
}

template <typename Fonte> void Leitor<Fonte>::fim() {
    // The root is closed by now, so an error found after it is reported with an empty path.
    m_pilha.clear();
    // Reading on to the end is what detects garbage after the root, which would otherwise go
    // unnoticed because the model is already complete.
    while (!m_r.atEnd())
        m_r.readNext();
    if (m_r.hasError()) malFormado();
}

template <typename Fonte> Decimal Leitor<Fonte>::versao(const char* nome, bool obrigatorio) {
    const QString t = atributo(nome, obrigatorio);
    if (t.isEmpty() && !obrigatorio) return {};
    Decimal d;
    const qsizetype ponto = t.indexOf(u'.');
    // One or two digits, a point and exactly two digits: "0.07" passes, "0.7" and "7" do not.
    // Which versions are supported is not decided here; the writer tests that.
    if (ponto < 0 || !soDigitos(QStringView(t).left(ponto), 1, 2) ||
        !soDigitos(QStringView(t).mid(ponto + 1), 2, 2) || !Decimal::tryParse(t, d)) {
        const QString c = caminho() + QStringLiteral("/@") + QLatin1String(nome);
        erro(c, QStringLiteral("Valor inválido em %1: \"%2\"").arg(c, t.left(60)));
    }
    return d;
}

template <typename Fonte> QString Leitor<Fonte>::id(const char* nome, bool obrigatorio) {
    const QString t = atributo(nome, obrigatorio);
    if (t.isEmpty() && !obrigatorio) return t;
    // Requires "CFe" followed by 44 digits. The check digit of the key is not recomputed at this
    // point.
    if (!t.startsWith(QLatin1String("CFe")) || !chaveValida(t.mid(3))) {
        const QString c = caminho() + QStringLiteral("/@") + QLatin1String(nome);
        erro(c, QStringLiteral("Valor inválido em %1: \"%2\"").arg(c, t.left(60)));
    }
    return t;
}

template <typename Fonte> CFe Leitor<Fonte>::cfe() {
    CFe c;
    raiz(QLatin1String("CFe"));
    Vistos raizV;
    filhos([&](QStringView n) {
        if (n == u"infCFe") {
            grupo(raizV, "infCFe", [&] {
                // Attributes have to be read before filhos(), which moves the source on to the
                // first child.
                atributos({"Id", "versao", "versaoDadosEnt", "versaoSB"});
                if (m_aut) {
                    c.infCFe.Id = id("Id", true);
                    c.infCFe.versao = versao("versao", true);
                    c.infCFe.versaoSB = atributo("versaoSB", true);
                    if (!soDigitos(c.infCFe.versaoSB, 1, 6))
                        erro(caminho() + QStringLiteral("/@versaoSB"),
                             QStringLiteral("Valor inválido em %1/@versaoSB").arg(caminho()));
                } else if (temAtributo("Id") || temAtributo("versao") || temAtributo("versaoSB")) {
                    erro(caminho(), QStringLiteral("Atributo preenchido pelo SAT não pertence aos dados de "
                                                   "entrada: %1")
                                        .arg(caminho()));
                }
                c.infCFe.versaoDadosEnt = versao("versaoDadosEnt", true);
                Vistos v;
                filhos([&](QStringView f) {
                    if (f == u"ide")
                        grupo(v, "ide", [&] { ide(c.ide, false); });
                    else if (f == u"emit")
                        grupo(v, "emit", [&] { emitGrupo(c.emit_, false); });
                    else if (f == u"dest")
                        grupo(v, "dest", [&] { dest(c.dest, false); });
                    else if (f == u"entrega")
                        grupo(v, "entrega", [&] {
                            c.entrega.emplace();
                            entrega(*c.entrega);
                        });
                    else if (f == u"det") {
                        // Tested before appending, so 500 items are accepted and the next one is
                        // refused.
                        if (c.det.size() >= 500)
                            erro(caminho(u"det"), QStringLiteral("Mais de 500 itens em %1").arg(caminho()));
                        // Entries of a list do not mark themselves in grupo(), so the mark is made
                        // here for exigir() to see that there is at least one item. The result is
                        // ignored because repeats are expected.
                        v.marcar("det");
                        c.det.append(Det{});
                        // The item is already in the list, so its size is the one-based index
                        // shown in error paths.
                        grupo(
                            v, "det", [&] { det(c.det.back()); }, int(c.det.size()));
                    } else if (f == u"total")
                        grupo(v, "total", [&] { total(c.total); });
                    else if (f == u"pgto")
                        grupo(v, "pgto", [&] { pgto(c.pgto); });
                    else if (f == u"infAdic")
                        grupo(v, "infAdic", [&] { infAdic(c.infAdic); });
                    else
                        return false;
                    return true;
                });
                // dest and infAdic may be missing; a sale is otherwise refused, even as data
                // entry, if one of these groups is not there.
                exigir(v, {"ide", "emit", "det", "total", "pgto"});
            });
        } else if (n == u"Signature") {
            soDispositivo(n);
            // Marked by hand because no level is entered: capturar() starts from the signature's
            // own start tag and copies the element whole. The signature is not required, even in
            // an authorised document.
            if (!raizV.marcar("Signature")) repetido("Signature");
            c.signature = capturar();
        } else {
            return false;
        }
        return true;
    });
    exigir(raizV, {"infCFe"});
    // Called after the root's end tag has been consumed, to check the rest of the input.
    fim();
    return c;
}

template <typename Fonte> void Leitor<Fonte>::ide(Ide& i, bool cancelamento) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"CNPJ")
            str(v, "CNPJ", i.CNPJ);
        else if (n == u"signAC")
            str(v, "signAC", i.signAC);
        else if (n == u"numeroCaixa")
            inteiro(v, "numeroCaixa", i.numeroCaixa, 3);
        else if (n == u"cUF" || n == u"cNF" || n == u"mod" || n == u"nserieSAT" || n == u"nCFe" ||
                 n == u"dEmi" || n == u"hEmi" || n == u"cDV" || n == u"tpAmb" || n == u"assinaturaQRCODE") {
            // One test covers the whole list of device fields, and it comes before the field is
            // read. The inner chain then only selects the member.
            soDispositivo(n);
            if (n == u"cUF")
                inteiro(v, "cUF", i.cUF, 2);
            else if (n == u"cNF")
                inteiro(v, "cNF", i.cNF, 6);
            else if (n == u"mod")
                inteiro(v, "mod", i.mod, 2);
            else if (n == u"nserieSAT")
                campo(v, "nserieSAT", [&] {
                    i.nserieSAT = texto();
                    if (!soDigitos(i.nserieSAT, 1, 9)) invalido(i.nserieSAT);
                });
            else if (n == u"nCFe")
                inteiro(v, "nCFe", i.nCFe, 6);
            else if (n == u"dEmi")
                data(v, "dEmi", i.dEmi);
            else if (n == u"hEmi")
                hora(v, "hEmi", i.hEmi);
            else if (n == u"cDV")
                inteiro(v, "cDV", i.cDV, 1);
            else if (n == u"tpAmb")
                campo(v, "tpAmb", [&] {
                    const QString t = texto();
                    // The text is compared with the two codes first, so the cast below cannot
                    // produce a value outside the enumeration.
                    if (t != u"1" && t != u"2") invalido(t);
                    i.tpAmb = static_cast<TipoAmbiente>(t.toInt());
                });
            else
                str(v, "assinaturaQRCODE", i.assinaturaQRCODE);
        } else
            return false;
        return true;
    });
    // The checkout's fields are needed in both kinds. The reader asks for presence only, so an
    // empty CNPJ or signAC element is accepted.
    exigir(v, {"CNPJ", "signAC", "numeroCaixa"});
    if (m_aut) {
        exigir(v, {"cUF", "cNF", "mod", "nserieSAT", "nCFe", "dEmi", "hEmi", "cDV", "assinaturaQRCODE"});
        // A cancellation may come without tpAmb, but one that is present is still read.
        if (!cancelamento) exigir(v, {"tpAmb"});
    }
}

// No field of the address is required, so an empty group is accepted and leaves the texts empty.
template <typename Fonte> void Leitor<Fonte>::enderEmit(EnderEmit& e) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"xLgr")
            str(v, "xLgr", e.xLgr);
        else if (n == u"nro")
            str(v, "nro", e.nro);
        else if (n == u"xCpl")
            str(v, "xCpl", e.xCpl);
        else if (n == u"xBairro")
            str(v, "xBairro", e.xBairro);
        else if (n == u"xMun")
            str(v, "xMun", e.xMun);
        else if (n == u"CEP")
            str(v, "CEP", e.CEP);
        else
            return false;
        return true;
    });
}

template <typename Fonte> void Leitor<Fonte>::emitGrupo(Emit& e, bool cancelamento) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"CNPJ")
            str(v, "CNPJ", e.CNPJ);
        else if (n == u"IE")
            str(v, "IE", e.IE);
        else if (n == u"IM")
            str(v, "IM", e.IM);
        else if (n == u"cRegTribISSQN" && !cancelamento)
            inteiro(v, "cRegTribISSQN", e.cRegTribISSQN, 1);
        else if (n == u"indRatISSQN" && !cancelamento)
            simNao(v, "indRatISSQN", e.indRatISSQN);
        else if (n == u"xNome" || n == u"xFant" || n == u"enderEmit" || (n == u"cRegTrib" && !cancelamento)) {
            soDispositivo(n);
            if (n == u"xNome")
                str(v, "xNome", e.xNome);
            else if (n == u"xFant")
                str(v, "xFant", e.xFant);
            else if (n == u"cRegTrib")
                inteiro(v, "cRegTrib", e.cRegTrib, 1);
            else
                grupo(v, "enderEmit", [&] {
                    // Created before its fields are read, so that an address group without content
                    // still counts as present and is written back.
                    e.enderEmit.emplace();
                    enderEmit(*e.enderEmit);
                });
        } else
            return false;
        return true;
    });
    if (cancelamento) {
        // The data-entry cancellation sends an empty emit.
        if (m_aut) exigir(v, {"CNPJ"});
        return;
    }
    // IM and cRegTribISSQN are optional in both kinds. IE must be present but may be empty, which
    // is how the writer sends a missing one.
    exigir(v, {"CNPJ", "IE", "indRatISSQN"});
    if (m_aut) exigir(v, {"xNome", "cRegTrib"});
}

template <typename Fonte> void Leitor<Fonte>::dest(Dest& d, bool cancelamento) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"CPF" || n == u"CNPJ") {
            // CPF and CNPJ are alternatives that share one member. Without this test the second
            // would overwrite the first, as they are marked under different names.
            if (v.tem("CPF") || v.tem("CNPJ")) repetido(n == u"CPF" ? "CPF" : "CNPJ");
            // Exactly 11 digits for a CPF and 14 for a CNPJ. The writer relies on that length
            // later, when it picks the tag again.
            const int tamanho = n == u"CPF" ? 11 : 14;
            campo(v, tamanho == 11 ? "CPF" : "CNPJ", [&] {
                d.cnpjCpf = texto();
                if (!soDigitos(d.cnpjCpf, tamanho, tamanho)) invalido(d.cnpjCpf);
            });
        } else if (n == u"xNome" && !cancelamento)
            str(v, "xNome", d.xNome);
        else
            return false;
        return true;
    });
}

template <typename Fonte> void Leitor<Fonte>::entrega(Entrega& e) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"xLgr")
            str(v, "xLgr", e.xLgr);
        else if (n == u"nro")
            str(v, "nro", e.nro);
        else if (n == u"xCpl")
            str(v, "xCpl", e.xCpl);
        else if (n == u"xBairro")
            str(v, "xBairro", e.xBairro);
        else if (n == u"xMun")
            str(v, "xMun", e.xMun);
        else if (n == u"UF")
            str(v, "UF", e.UF);
        else
            return false;
        return true;
    });
    // Only the address complement xCpl may be missing from a delivery address.
    exigir(v, {"xLgr", "nro", "xBairro", "xMun", "UF"});
}

template <typename Fonte> void Leitor<Fonte>::det(Det& d) {
    atributos({"nItem"});
    const QString n = atributo("nItem", true);
    // The length test comes first and keeps toInt() in range; the value must then lie between 1
    // and 500. The number need not equal the item's position, which is what the error path shows.
    if (!soDigitos(n, 1, 3) || n.toInt() < 1 || n.toInt() > 500) {
        const QString c = caminho() + QStringLiteral("/@nItem");
        erro(c, QStringLiteral("Valor inválido em %1: \"%2\"").arg(c, n.left(60)));
    }
    d.nItem = n.toInt();
    Vistos v;
    filhos([&](QStringView f) {
        if (f == u"prod")
            grupo(v, "prod", [&] { prod(d.prod); });
        else if (f == u"imposto")
            grupo(v, "imposto", [&] { imposto(d.imposto); });
        else if (f == u"infAdProd")
            str(v, "infAdProd", d.infAdProd);
        else
            return false;
        return true;
    });
    // infAdProd is the only optional child of an item.
    exigir(v, {"prod", "imposto"});
}

template <typename Fonte> void Leitor<Fonte>::prod(Prod& p) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"cProd")
            str(v, "cProd", p.cProd);
        else if (n == u"cEAN")
            str(v, "cEAN", p.cEAN);
        else if (n == u"xProd")
            str(v, "xProd", p.xProd);
        else if (n == u"NCM")
            str(v, "NCM", p.NCM);
        else if (n == u"CEST")
            str(v, "CEST", p.CEST);
        else if (n == u"CFOP")
            campo(v, "CFOP", [&] {
                p.CFOP = texto();
                // Exactly four digits. The other product codes are kept as they come, without a
                // test of their content.
                if (!soDigitos(p.CFOP, 4, 4)) invalido(p.CFOP);
            });
        else if (n == u"uCom")
            str(v, "uCom", p.uCom);
        else if (n == u"qCom")
            dec(v, "qCom", p.qCom, 4);
        else if (n == u"vUnCom")
            dec(v, "vUnCom", p.vUnCom, 3);
        else if (n == u"indRegra")
            campo(v, "indRegra", [&] {
                const QString& t = textoTemporario();
                if (t != u"A" && t != u"T") invalido(t);
                p.indRegra = t == u"T" ? IndRegra::irTruncamento : IndRegra::irArredondamento;
            });
        else if (n == u"vDesc")
            dec(v, "vDesc", p.vDesc, 2);
        else if (n == u"vOutro")
            dec(v, "vOutro", p.vOutro, 2);
        else if (n == u"obsFiscoDet") {
            // Appended before the group is entered, so the size is already this entry's index. The
            // reference below stays valid, because the list does not grow until the entry has been
            // read.
            p.obsFiscoDet.append(ObsFiscoDet{});
            ObsFiscoDet& o = p.obsFiscoDet.back();
            grupo(
                v, "obsFiscoDet",
                [&] {
                    atributos({"xCampoDet"});
                    o.xCampoDet = atributo("xCampoDet", true);
                    // Each nested group has its own record of fields seen; sharing the outer one
                    // would make the second remark look like a repetition.
                    Vistos vo;
                    filhos([&](QStringView f) {
                        if (f != u"xTextoDet") return false;
                        str(vo, "xTextoDet", o.xTextoDet);
                        return true;
                    });
                    exigir(vo, {"xTextoDet"});
                },
                int(p.obsFiscoDet.size()));
        } else if (n == u"vProd" || n == u"vItem" || n == u"vRatDesc" || n == u"vRatAcr") {
            soDispositivo(n);
            if (n == u"vProd")
                dec(v, "vProd", p.vProd, 2);
            else if (n == u"vItem")
                dec(v, "vItem", p.vItem, 2);
            else if (n == u"vRatDesc")
                dec(v, "vRatDesc", p.vRatDesc, 2);
            else
                dec(v, "vRatAcr", p.vRatAcr, 2);
        } else
            return false;
        return true;
    });
    exigir(v, {"cProd", "xProd", "CFOP", "uCom", "qCom", "vUnCom", "indRegra"});
    // The apportioned discount and surcharge, vRatDesc and vRatAcr, stay optional even in an
    // authorised document.
    if (m_aut) exigir(v, {"vProd", "vItem"});
}

namespace nomes {
// pisCofins() casts the index found here to GrupoPis or GrupoCofins, so the order must follow the
// enumerators, as in the writer's own tables.
const char* const pis[] = {"PISAliq", "PISQtde", "PISNT", "PISSN", "PISOutr"};
const char* const cofins[] = {"COFINSAliq", "COFINSQtde", "COFINSNT", "COFINSSN", "COFINSOutr"};
} // namespace nomes

template <typename Fonte> void Leitor<Fonte>::imposto(Imposto& i) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"vItem12741")
            dec(v, "vItem12741", i.vItem12741, 2);
        else if (n == u"ICMS")
            grupo(v, "ICMS", [&] {
                // The optional is created when the group is met, and icms() starts from its
                // default values. The comparison of code and group made there depends on those
                // defaults.
                i.ICMS.emplace();
                icms(*i.ICMS);
            });
        else if (n == u"PIS")
            grupo(v, "PIS", [&] {
                // The rate and the amount are passed as references because PIS and COFINS name
                // these members differently; the element names follow in the same order.
                pisCofins(i.PIS, nomes::pis, &grupoPis, &cstPisDeCodigo, i.PIS.pPIS, i.PIS.vPIS, "pPIS",
                          "vPIS");
            });
        else if (n == u"PISST")
            grupo(v, "PISST", [&] {
                i.PISST.emplace();
                st(*i.PISST, i.PISST->pPIS, i.PISST->vPIS, "pPIS", "vPIS");
            });
        else if (n == u"COFINS")
            grupo(v, "COFINS", [&] {
                pisCofins(i.COFINS, nomes::cofins, &grupoCofins, &cstCofinsDeCodigo, i.COFINS.pCOFINS,
                          i.COFINS.vCOFINS, "pCOFINS", "vCOFINS");
            });
        else if (n == u"COFINSST")
            grupo(v, "COFINSST", [&] {
                i.COFINSST.emplace();
                st(*i.COFINSST, i.COFINSST->pCOFINS, i.COFINSST->vCOFINS, "pCOFINS", "vCOFINS");
            });
        else if (n == u"ISSQN")
            grupo(v, "ISSQN", [&] {
                i.ISSQN.emplace();
                Issqn& s = *i.ISSQN;
                // A separate record, since vBC and other names here must not be confused with what
                // the surrounding group has seen.
                Vistos vs;
                filhos([&](QStringView f) {
                    if (f == u"vDeducISSQN")
                        dec(vs, "vDeducISSQN", s.vDeducISSQN, 2);
                    else if (f == u"vAliq")
                        dec(vs, "vAliq", s.vAliq, 2);
                    else if (f == u"cMunFG")
                        str(vs, "cMunFG", s.cMunFG);
                    else if (f == u"cListServ")
                        str(vs, "cListServ", s.cListServ);
                    else if (f == u"cServTribMun")
                        str(vs, "cServTribMun", s.cServTribMun);
                    else if (f == u"cNatOp")
                        str(vs, "cNatOp", s.cNatOp);
                    else if (f == u"indIncFisc")
                        str(vs, "indIncFisc", s.indIncFisc);
                    else if (f == u"vBC" || f == u"vISSQN") {
                        soDispositivo(f);
                        if (f == u"vBC")
                            dec(vs, "vBC", s.vBC, 2);
                        else
                            dec(vs, "vISSQN", s.vISSQN, 2);
                    } else
                        return false;
                    return true;
                });
                exigir(vs, {"vDeducISSQN", "vAliq"});
            });
        else
            return false;
        return true;
    });
    exigir(v, {"PIS", "COFINS"});
    // An item needs at least one of the two taxes. When both are missing, the error names ICMS.
    if (!v.tem("ICMS") && !v.tem("ISSQN")) ausente("ICMS");
}

template <typename Fonte> void Leitor<Fonte>::icms(Icms& i) {
    int grupos = 0;
    filhos([&](QStringView n) {
        // The position in this table is compared with the value of GrupoIcms below, so it has to
        // follow the order of that enumeration.
        const char* const nomesG[] = {"ICMS00", "ICMS40", "ICMSSN102", "ICMSSN900"};
        int g = -1;
        for (int k = 0; k < 4; ++k)
            if (n == QLatin1String(nomesG[k])) g = k;
        if (g < 0) return false;
        // The four groups exclude one another. A second one is reported as repeated even if its
        // name is different.
        if (++grupos > 1) repetido(nomesG[g]);
        // The level is pushed by hand, because the count above replaces the check that grupo()
        // would make. The pop is at the end of this body.
        m_pilha.push_back({QLatin1String(nomesG[g]), 0});
        // Indices 2 and 3 are the Simples Nacional groups, which carry a CSOSN instead of a CST.
        // Indices 0 and 3 are the groups with a rate and an amount.
        const bool sn = g >= 2;
        const bool aliq = g == 0 || g == 3;
        Vistos v;
        filhos([&](QStringView f) {
            if (f == u"Orig")
                campo(v, "Orig", [&] {
                    const QString& t = textoTemporario();
                    // The origin is one digit from 0 to 8, so "9" is refused.
                    if (!soDigitos(t, 1, 1) || t.toInt() > 8) invalido(t);
                    i.orig = t.toInt();
                });
            else if (f == u"CST" && !sn)
                codigo(v, "CST", i.CST, &cstIcmsDeCodigo);
            else if (f == u"CSOSN" && sn)
                codigo(v, "CSOSN", i.CSOSN, &csosnDeCodigo);
            else if (f == u"pICMS" && aliq)
                dec(v, "pICMS", i.pICMS, 2);
            else if (f == u"vICMS" && aliq) {
                soDispositivo(f);
                dec(v, "vICMS", i.vICMS, 2);
            } else
                return false;
            return true;
        });
        exigir(v, {"Orig", sn ? "CSOSN" : "CST"});
        if (aliq) exigir(v, {"pICMS"});
        if (aliq && m_aut) exigir(v, {"vICMS"});
        // Recomputes the group from the code just read: CST 40 inside ICMS00 gives ICMS40, which
        // differs, and is refused. The code that was not read still has its default, and
        // csosnVazio lets the CST decide. The test must follow exigir(), or a missing code would
        // be judged by its default.
        if (static_cast<int>(grupoIcms(i.CST, i.CSOSN)) != g)
            erro(caminho(sn ? u"CSOSN" : u"CST"),
                 QStringLiteral("Situação tributária %1 não pertence ao grupo %2")
                     .arg(sn ? csosnCodigo(i.CSOSN) : cstIcmsCodigo(i.CST), caminho()));
        m_pilha.pop_back();
        return true;
    });
    // No inner group was found; the error names the first of the four.
    if (grupos == 0) ausente("ICMS00");
}

// Mirror of the writer's pisCofins(), for both taxes. The CST type comes from T, and grupoDe and
// conv are the matching functions of the model.
template <typename Fonte>
template <typename T, typename G, typename Conv>
void Leitor<Fonte>::pisCofins(T& t, const char* const* nomesG, G (*grupoDe)(decltype(T::CST)), Conv conv,
                              Decimal& p, std::optional<Decimal>& valor, const char* pNome,
                              const char* vNome) {
    int grupos = 0;
    filhos([&](QStringView n) {
        int g = -1;
        for (int k = 0; k < 5; ++k)
            if (n == QLatin1String(nomesG[k])) g = k;
        if (g < 0) return false;
        if (++grupos > 1) repetido(nomesG[g]);
        m_pilha.push_back({QLatin1String(nomesG[g]), 0});
        const G gr = static_cast<G>(g);
        // Outr accepts the fields of both forms while it is being read, because the form is known
        // only when all the fields have been seen. The other groups refuse foreign fields at once,
        // as unknown.
        const bool valorBC = gr == G::Aliq || gr == G::Outr;
        const bool qtde = gr == G::Qtde || gr == G::Outr;
        Vistos v;
        filhos([&](QStringView f) {
            if (f == u"CST")
                codigo(v, "CST", t.CST, conv);
            else if (f == u"vBC" && valorBC)
                dec(v, "vBC", t.vBC, 2);
            else if (f == QLatin1String(pNome) && valorBC)
                dec(v, pNome, p, 4);
            else if (f == u"qBCProd" && qtde)
                dec(v, "qBCProd", t.qBCProd, 4);
            else if (f == u"vAliqProd" && qtde)
                dec(v, "vAliqProd", t.vAliqProd, 4);
            else if (f == QLatin1String(vNome) && (valorBC || qtde)) {
                soDispositivo(f);
                dec(v, vNome, valor, 2);
            } else
                return false;
            return true;
        });
        exigir(v, {"CST"});
        if (gr == G::Aliq)
            exigir(v, {"vBC", pNome});
        else if (gr == G::Qtde)
            exigir(v, {"qBCProd", "vAliqProd"});
        else if (gr == G::Outr) {
            // One quantity field is enough to fix the quantity form. A value field beside it is
            // then reported as repeated, and a missing partner as absent.
            if (v.tem("qBCProd") || v.tem("vAliqProd")) {
                if (v.tem("vBC") || v.tem(pNome)) repetido(v.tem("vBC") ? "vBC" : pNome);
                exigir(v, {"qBCProd", "vAliqProd"});
            } else {
                exigir(v, {"vBC", pNome});
            }
        }
        // The amount is the device's work, so it is demanded only in an authorised document and
        // only in groups that have one. NT and SN carry none.
        if ((valorBC || qtde) && m_aut) exigir(v, {vNome});
        // The group's name and the CST must agree, as the writer derives one from the other. The
        // cast in the message works for COFINS too, since CstCofins lists the same codes in the
        // same order as CstPis.
        if (grupoDe(t.CST) != gr)
            erro(caminho(u"CST"),
                 QStringLiteral("CST %1 não pertence ao grupo %2")
                     .arg(cstPisCodigo(static_cast<CstPis>(static_cast<int>(t.CST))), caminho()));
        m_pilha.pop_back();
        return true;
    });
    // The outer element was empty; the error names the first group of the table.
    if (grupos == 0) ausente(nomesG[0]);
}

// The substitution groups hold their fields directly, without CST or inner group. The fields that
// were found therefore decide which form is complete.
template <typename Fonte>
template <typename T>
void Leitor<Fonte>::st(T& t, Decimal& p, std::optional<Decimal>& valor, const char* pNome,
                       const char* vNome) {
    Vistos v;
    filhos([&](QStringView f) {
        if (f == u"vBC")
            dec(v, "vBC", t.vBC, 2);
        else if (f == QLatin1String(pNome))
            dec(v, pNome, p, 4);
        else if (f == u"qBCProd")
            dec(v, "qBCProd", t.qBCProd, 4);
        else if (f == u"vAliqProd")
            dec(v, "vAliqProd", t.vAliqProd, 4);
        else if (f == QLatin1String(vNome)) {
            soDispositivo(f);
            dec(v, vNome, valor, 2);
        } else
            return false;
        return true;
    });
    // One quantity field makes both of them mandatory. With neither, the base and the rate are
    // required, so an empty group is refused.
    if (v.tem("qBCProd") || v.tem("vAliqProd"))
        exigir(v, {"qBCProd", "vAliqProd"});
    else
        exigir(v, {"vBC", pNome});
    if (m_aut) exigir(v, {vNome});
}

template <typename Fonte> void Leitor<Fonte>::total(Total& t) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"DescAcrEntr")
            grupo(v, "DescAcrEntr", [&] {
                t.descAcrEntr.emplace();
                Vistos vd;
                filhos([&](QStringView f) {
                    if (f == u"vDescSubtot")
                        dec(vd, "vDescSubtot", t.descAcrEntr->vDescSubtot, 2);
                    else if (f == u"vAcresSubtot")
                        dec(vd, "vAcresSubtot", t.descAcrEntr->vAcresSubtot, 2);
                    else
                        return false;
                    return true;
                });
                // Discount and surcharge exclude each other, so both together are reported as a
                // repetition. A group with neither is refused as well, with the discount named as
                // missing.
                if (vd.tem("vDescSubtot") && vd.tem("vAcresSubtot")) repetido("vAcresSubtot");
                if (!vd.tem("vDescSubtot") && !vd.tem("vAcresSubtot")) ausente("vDescSubtot");
            });
        else if (n == u"vCFeLei12741")
            dec(v, "vCFeLei12741", t.vCFeLei12741, 2);
        else if (n == u"vCFe") {
            soDispositivo(n);
            dec(v, "vCFe", t.vCFe, 2);
        } else if (n == u"ICMSTot") {
            soDispositivo(n);
            grupo(v, "ICMSTot", [&] {
                // Created before reading, so the writer can later tell from the optional that the
                // group was there.
                t.icmsTot.emplace();
                ICMSTot& i = *t.icmsTot;
                Vistos vi;
                filhos([&](QStringView f) {
                    if (f == u"vICMS")
                        dec(vi, "vICMS", i.vICMS, 2);
                    else if (f == u"vProd")
                        dec(vi, "vProd", i.vProd, 2);
                    else if (f == u"vDesc")
                        dec(vi, "vDesc", i.vDesc, 2);
                    else if (f == u"vPIS")
                        dec(vi, "vPIS", i.vPIS, 2);
                    else if (f == u"vCOFINS")
                        dec(vi, "vCOFINS", i.vCOFINS, 2);
                    else if (f == u"vPISST")
                        dec(vi, "vPISST", i.vPISST, 2);
                    else if (f == u"vCOFINSST")
                        dec(vi, "vCOFINSST", i.vCOFINSST, 2);
                    else if (f == u"vOutro")
                        dec(vi, "vOutro", i.vOutro, 2);
                    else
                        return false;
                    return true;
                });
                // The group is taken as a whole: one missing amount is an error, even if its value
                // would have been zero.
                exigir(vi, {"vICMS", "vProd", "vDesc", "vPIS", "vCOFINS", "vPISST", "vCOFINSST", "vOutro"});
            });
        } else if (n == u"ISSQNtot") {
            soDispositivo(n);
            grupo(v, "ISSQNtot", [&] {
                t.issqnTot.emplace();
                ISSQNtot& i = *t.issqnTot;
                Vistos vi;
                filhos([&](QStringView f) {
                    if (f == u"vBC")
                        dec(vi, "vBC", i.vBC, 2);
                    else if (f == u"vISS")
                        dec(vi, "vISS", i.vISS, 2);
                    else if (f == u"vPIS")
                        dec(vi, "vPIS", i.vPIS, 2);
                    else if (f == u"vCOFINS")
                        dec(vi, "vCOFINS", i.vCOFINS, 2);
                    else if (f == u"vPISST")
                        dec(vi, "vPISST", i.vPISST, 2);
                    else if (f == u"vCOFINSST")
                        dec(vi, "vCOFINSST", i.vCOFINSST, 2);
                    else
                        return false;
                    return true;
                });
                exigir(vi, {"vBC", "vISS", "vPIS", "vCOFINS", "vPISST", "vCOFINSST"});
            });
        } else
            return false;
        return true;
    });
    // Of the device's totals only vCFe is mandatory. ICMSTot and ISSQNtot may each be missing, and
    // then stay absent in the model.
    if (m_aut) exigir(v, {"vCFe"});
}

template <typename Fonte> void Leitor<Fonte>::pgto(Pgto& p) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"MP") {
            // As with the items, the mark tells exigir() that there is at least one payment, while
            // the index given to grupo() turns off the repetition check.
            v.marcar("MP");
            p.MPs.append(MP{});
            // The reference is used only while this payment is being read, before another append
            // could move the elements of the list.
            MP& mp = p.MPs.back();
            grupo(
                v, "MP",
                [&] {
                    Vistos vm;
                    filhos([&](QStringView f) {
                        if (f == u"cMP")
                            codigo(vm, "cMP", mp.cMP, &codigoMPDeCodigo);
                        else if (f == u"vMP")
                            dec(vm, "vMP", mp.vMP, 2);
                        else if (f == u"cAdmC")
                            str(vm, "cAdmC", mp.cAdmC);
                        else
                            return false;
                        return true;
                    });
                    exigir(vm, {"cMP", "vMP"});
                },
                int(p.MPs.size()));
        } else if (n == u"vTroco") {
            soDispositivo(n);
            dec(v, "vTroco", p.vTroco, 2);
        } else
            return false;
        return true;
    });
    exigir(v, {"MP"});
    // An authorised document must state the change, even when it is zero.
    if (m_aut) exigir(v, {"vTroco"});
}

template <typename Fonte> void Leitor<Fonte>::obsFisco(QList<ObsFisco>& lista) {
    lista.append(ObsFisco{});
    ObsFisco& o = lista.back();
    // Enters the level itself, with the index taken from the list. The two callers therefore keep
    // no record of their own for these entries.
    m_pilha.push_back({QLatin1String("obsFisco"), int(lista.size())});
    atributos({"xCampo"});
    o.xCampo = atributo("xCampo", true);
    Vistos v;
    filhos([&](QStringView f) {
        if (f != u"xTexto") return false;
        str(v, "xTexto", o.xTexto);
        return true;
    });
    // Checked before the pop, so that the path in the error still names the entry, as in
    // "obsFisco[2]/xTexto".
    exigir(v, {"xTexto"});
    m_pilha.pop_back();
}

// Nothing is required in this group, so an empty infAdic is accepted.
template <typename Fonte> void Leitor<Fonte>::infAdic(InfAdic& i) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"infCpl")
            str(v, "infCpl", i.infCpl);
        else if (n == u"obsFisco") {
            soDispositivo(n);
            obsFisco(i.obsFisco);
        } else
            return false;
        return true;
    });
}

// Re-serialises the current element (the signature) compactly.
template <typename Fonte> QString Leitor<Fonte>::capturar() {
    QString s;
    // Formatting is off by default in Qt's writer, so the stored text has no line breaks of its
    // own, and the indentation is chosen again when the document is written.
    QXmlStreamWriter w(&s);
    int profundidade = 0;
    for (;;) {
        // Looks at the current token before reading on, because filhos() has already consumed the
        // signature's start tag.
        switch (m_r.tokenType()) {
        case QXmlStreamReader::StartElement:
            ++profundidade;
            w.writeStartElement(m_r.qualifiedName().toString());
            // Both sources report the declarations apart from the attributes, so they are written
            // back here as plain attributes. Without them the copied signature would lose its
            // namespace.
            for (const QXmlStreamNamespaceDeclaration& d : m_r.namespaces())
                w.writeAttribute(d.prefix().isEmpty() ? QStringLiteral("xmlns")
                                                      : QStringLiteral("xmlns:") + d.prefix().toString(),
                                 d.namespaceUri().toString());
            for (qsizetype i = 0; i < m_r.atributos(); ++i)
                w.writeAttribute(m_r.nomeAtributo(i).toString(), m_r.valorAtributo(i).toString());
            break;
        case QXmlStreamReader::EndElement:
            --profundidade;
            w.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            // Blanks between the elements are dropped, which is also how the writer treats the
            // stored text.
            if (!m_r.isWhitespace()) w.writeCharacters(m_r.text().toString());
            break;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            malFormado();
        default:
            break;
        }
        // Zero again means that the outermost element has just been closed. The source stays on
        // that end tag, where filhos() expects it after a child.
        if (profundidade == 0) return s;
        m_r.readNext();
    }
}

// Same course as cfe(), with the flag that makes ide(), emitGrupo() and dest() apply the rules of
// the cancellation.
template <typename Fonte> CFeCanc Leitor<Fonte>::canc() {
    CFeCanc c;
    raiz(QLatin1String("CFeCanc"));
    Vistos raizV;
    filhos([&](QStringView n) {
        if (n == u"infCFe") {
            grupo(raizV, "infCFe", [&] {
                atributos({"Id", "chCanc", "versao"});
                if (m_aut) {
                    c.Id = id("Id", true);
                    c.versao = versao("versao", true);
                } else if (temAtributo("Id") || temAtributo("versao")) {
                    erro(caminho(), QStringLiteral("Atributo preenchido pelo SAT não pertence aos dados de "
                                                   "entrada: %1")
                                        .arg(caminho()));
                }
                // The key to cancel is the checkout's own data, so it is required in both kinds,
                // in the full form "CFe" plus 44 digits.
                c.chCanc = id("chCanc", true);
                Vistos v;
                filhos([&](QStringView f) {
                    if (f == u"ide")
                        grupo(v, "ide", [&] { ide(c.ide, true); });
                    else if (f == u"emit")
                        grupo(v, "emit", [&] { emitGrupo(c.emit_, true); });
                    else if (f == u"dest")
                        grupo(v, "dest", [&] { dest(c.dest, true); });
                    else if (f == u"total")
                        grupo(v, "total", [&] {
                            // In a data-entry cancellation the total is an empty element, so the
                            // amount is required, and accepted, only in the other kind.
                            Vistos vt;
                            filhos([&](QStringView t) {
                                if (t != u"vCFe") return false;
                                soDispositivo(t);
                                dec(vt, "vCFe", c.vCFe, 2);
                                return true;
                            });
                            if (m_aut) exigir(vt, {"vCFe"});
                        });
                    else if (f == u"infAdic")
                        grupo(v, "infAdic", [&] {
                            filhos([&](QStringView t) {
                                if (t != u"obsFisco") return false;
                                soDispositivo(t);
                                obsFisco(c.obsFisco);
                                return true;
                            });
                        });
                    else if (f == u"dEmi" || f == u"hEmi") {
                        // These are direct children of infCFe, the date and time of the cancelled
                        // coupon. The ones read by ide() belong to the cancellation itself.
                        soDispositivo(f);
                        if (f == u"dEmi")
                            data(v, "dEmi", c.dEmi);
                        else
                            hora(v, "hEmi", c.hEmi);
                    } else
                        return false;
                    return true;
                });
                // dest and total must be present although they may be empty, which differs from a
                // sale, where dest can be missing.
                exigir(v, {"ide", "emit", "dest", "total"});
                if (m_aut) exigir(v, {"dEmi", "hEmi"});
            });
        } else if (n == u"Signature") {
            soDispositivo(n);
            if (!raizV.marcar("Signature")) repetido("Signature");
            c.signature = capturar();
        } else {
            return false;
        }
        return true;
    });
    exigir(raizV, {"infCFe"});
    fim();
    return c;
}

// Bytes the scanner may read: UTF-8 without a byte order mark, starting with
// markup. Null when the stream reader must work out the encoding itself.
QString utf8Simples(const QByteArray& xml) {
    // A byte order mark does not match these first bytes, so such input goes to the stream reader.
    // So does an empty document, which then gets its error from there.
    if (xml.isEmpty() || (xml[0] != '<' && xml[0] != ' ' && xml[0] != '\t' && xml[0] != '\n')) return {};
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = d.decode(xml);
    // Bytes that are not UTF-8 lead to a null text and not to replacement characters, which the
    // scanner would otherwise take as ordinary text.
    if (d.hasError()) return {};
    return s;
}

// The scanner reads the plain documents; the stream reader reads the rest and
// gives every error report, so a document the fast path refuses is read again.
template <typename R, typename Entrada>
R ler(const Entrada& xml, Kind kind, R (Leitor<FonteRapida>::*rapido)(), R (Leitor<FonteQt>::*completo)()) {
    QString decodificado;
    const QString* texto = &decodificado;
    // Text input is scanned in place. Bytes are decoded into the local string, which lives until
    // the function returns, so the scanner's views stay valid in both cases.
    if constexpr (std::is_same_v<Entrada, QString>)
        texto = &xml;
    else
        decodificado = utf8Simples(xml);
    if (!texto->isEmpty()) {
        Varredura v;
        // Scanning runs to the end of the document before the first field is read, so the fast
        // reading never meets malformed XML halfway.
        if (v.montar(*texto)) {
            // A layout error is swallowed on purpose: the stream reader goes over the document
            // again and raises the error the caller sees. Valid documents return from here without
            // that second pass.
            try {
                FonteRapida f(v);
                Leitor<FonteRapida> l(kind, f);
                return (l.*rapido)();
            } catch (const CFeXmlError&) {
            }
        }
    }
    // Starts from the original input, not from the decoded text, so that bytes in another encoding
    // are interpreted by the stream reader.
    FonteQt f(xml);
    Leitor<FonteQt> l(kind, f);
    return (l.*completo)();
}

QByteArray lerArquivo(const QString& caminho) {
    // The content is returned as bytes, leaving the encoding to the reader. A file error carries
    // an empty element path, since no element is to blame.
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        throw CFeXmlError(
            QString(),
            QStringLiteral("Não foi possível abrir o arquivo %1: %2").arg(caminho, f.errorString()));
    return f.readAll();
}

void gravarArquivo(const QString& caminho, const QString& xml) {
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If a step
    // fails, an earlier file with this name remains as it was.
    QSaveFile f(caminho);
    // The steps run in this order and stop at the first failure. The text is encoded as UTF-8
    // because that is what the declaration states.
    if (!f.open(QIODevice::WriteOnly) || f.write(xml.toUtf8()) < 0 || !f.commit())
        throw CFeXmlError(
            QString(),
            QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(caminho, f.errorString()));
}

template <typename T, typename Fn> bool tentar(Fn&& fn, T& out, QString* erro, QString* elemento) {
    try {
        // out is assigned only after fn has finished, so a failed reading leaves the caller's
        // object as it was.
        out = fn();
        // Only errors of this type become a false result; others, such as a failed allocation, go
        // on to the caller. Both text pointers may be null, and they are written only on failure.
        return true;
    } catch (const CFeXmlError& e) {
        if (erro) *erro = e.mensagem();
        if (elemento) *elemento = e.elemento();
    }
    return false;
}

} // namespace

// A writer serves for one document, as its output and stack are not reset. Throws CFeXmlError for
// an unsupported data-entry version, a tax situation without a code or a signature that is not
// well formed.
QString gerarXml(const CFe& cfe, const CFeXmlOptions& opcoes) {
    Escritor e(opcoes);
    e.cfe(cfe);
    return e.terminar();
}

QString gerarXml(const CFeCanc& canc, const CFeXmlOptions& opcoes) {
    Escritor e(opcoes);
    e.canc(canc);
    return e.terminar();
}

// Passes the same method for both token sources; ler() chooses which of the two instances gives
// the result.
CFe lerCFe(const QString& xml, Kind kind) {
    return ler(xml, kind, &Leitor<FonteRapida>::cfe, &Leitor<FonteQt>::cfe);
}

CFe lerCFe(const QByteArray& xml, Kind kind) {
    return ler(xml, kind, &Leitor<FonteRapida>::cfe, &Leitor<FonteQt>::cfe);
}

CFeCanc lerCFeCanc(const QString& xml, Kind kind) {
    return ler(xml, kind, &Leitor<FonteRapida>::canc, &Leitor<FonteQt>::canc);
}

CFeCanc lerCFeCanc(const QByteArray& xml, Kind kind) {
    return ler(xml, kind, &Leitor<FonteRapida>::canc, &Leitor<FonteQt>::canc);
}

// For callers that want no exception: on false, erro and elemento receive the message and the path
// if they were supplied.
bool tentarLerCFe(const QByteArray& xml, Kind kind, CFe& out, QString* erro, QString* elemento) {
    return tentar([&] { return lerCFe(xml, kind); }, out, erro, elemento);
}

bool tentarLerCFeCanc(const QByteArray& xml, Kind kind, CFeCanc& out, QString* erro, QString* elemento) {
    return tentar([&] { return lerCFeCanc(xml, kind); }, out, erro, elemento);
}

// Errors from opening the file and from reading the document arrive as the same exception type;
// the empty element path marks the former.
CFe carregarCFe(const QString& caminho, Kind kind) {
    return lerCFe(lerArquivo(caminho), kind);
}

CFeCanc carregarCFeCanc(const QString& caminho, Kind kind) {
    return lerCFeCanc(lerArquivo(caminho), kind);
}

void salvarCFe(const CFe& cfe, const QString& caminho, const CFeXmlOptions& opcoes) {
    // The options are copied so that the declaration can be forced on: a saved file states its
    // encoding whatever the caller chose. The kind and the indentation are kept.
    CFeXmlOptions o = opcoes;
    o.declaracao = true;
    gravarArquivo(caminho, gerarXml(cfe, o));
}

void salvarCFeCanc(const CFeCanc& canc, const QString& caminho, const CFeXmlOptions& opcoes) {
    CFeXmlOptions o = opcoes;
    o.declaracao = true;
    // The XML is generated in full before the file is opened, so a model that cannot be written
    // leaves the existing file untouched.
    gravarArquivo(caminho, gerarXml(canc, o));
}

} // namespace kpdv::sat
