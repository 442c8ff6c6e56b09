#include "platform/sat/cfe/CFeXml.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstring>
#include <initializer_list>
#include <vector>

namespace kpdv::sat {

CFeXmlError::CFeXmlError(const QString& elemento, const QString& mensagem)
    : std::runtime_error(mensagem.toStdString()), m_elemento(elemento) {}

namespace {

const QString kDeclaracao = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

// ===========================================================================
// Writer

QString numero(int v, int largura) { return QString::number(v).rightJustified(largura, u'0'); }

class Escritor {
public:
    explicit Escritor(const CFeXmlOptions& o) : m_w(&m_saida), m_aut(o.kind == Kind::Autorizado) {
        m_saida.reserve(4096);
        m_w.setAutoFormatting(o.identar);
        m_w.setAutoFormattingIndent(o.tamanhoIdentacao);
        // An indenting writer starts the root on a new line by itself.
        if (o.declaracao)
            m_saida = kDeclaracao;
    }

    // Every element is closed by now; an indented document ends its last
    // line, a compact one has no line break at all.
    QString terminar() {
        if (m_w.autoFormatting())
            m_saida += u'\n';
        return m_saida;
    }

    void cfe(const CFe& c);
    void canc(const CFeCanc& c);

private:
    void abre(QLatin1String n) { m_w.writeStartElement(n); }
    void fecha() { m_w.writeEndElement(); }
    void vazio(QLatin1String n) { m_w.writeEmptyElement(n); }
    void txt(QLatin1String n, const QString& v) { m_w.writeTextElement(n, v); }
    void opc(QLatin1String n, const QString& v) {
        if (!v.isEmpty())
            txt(n, v);
    }
    void dec(QLatin1String n, const Decimal& v, int casas) { txt(n, v.toString(casas)); }
    void dec(QLatin1String n, const std::optional<Decimal>& v, int casas) {
        if (v)
            dec(n, *v, casas);
    }
    // The device's fields, written only into an authorised document.
    void dispTxt(QLatin1String n, const QString& v) {
        if (m_aut)
            opc(n, v);
    }
    void dispDec(QLatin1String n, const std::optional<Decimal>& v, int casas) {
        if (m_aut)
            dec(n, v, casas);
    }
    void dispInt(QLatin1String n, const std::optional<int>& v, int largura) {
        if (m_aut && v)
            txt(n, numero(*v, largura));
    }

    void ideCFe(const Ide& i);
    void emitGrupo(const Emit& e, bool cancelamento);
    void enderEmit(const EnderEmit& e);
    void dest(const Dest& d);
    void det(const Det& d, int posicao);
    void prod(const Prod& p);
    void imposto(const Imposto& i, const QString& base);
    void icms(const Icms& i, const QString& base);
    template <typename G, typename T>
    void pisCofins(const T& t, QLatin1String grupo, QLatin1String aliq, G g, const QString& cst,
                   const Decimal& p, const std::optional<Decimal>& valor);
    template <typename T>
    void st(const T& t, QLatin1String grupo, QLatin1String aliq, const Decimal& p,
            const std::optional<Decimal>& valor);
    void total(const Total& t);
    void obsFisco(const QList<ObsFisco>& lista);
    void assinatura(const QString& xml);

    QString m_saida;
    QXmlStreamWriter m_w;
    bool m_aut;
};

void Escritor::cfe(const CFe& c) {
    if (!m_aut && c.infCFe.versaoDadosEnt != VersaoDadosEnt007 && c.infCFe.versaoDadosEnt != VersaoDadosEnt008)
        throw CFeXmlError(QStringLiteral("CFe/infCFe/@versaoDadosEnt"),
                          QStringLiteral("Versão dos dados de entrada não suportada: %1")
                              .arg(c.infCFe.versaoDadosEnt.toString(2)));
    abre(QLatin1String("CFe"));
    abre(QLatin1String("infCFe"));
    if (m_aut) {
        if (!c.infCFe.Id.isEmpty())
            m_w.writeAttribute(QLatin1String("Id"), c.infCFe.Id);
        if (c.infCFe.versao)
            m_w.writeAttribute(QLatin1String("versao"), c.infCFe.versao->toString(2));
    }
    m_w.writeAttribute(QLatin1String("versaoDadosEnt"), c.infCFe.versaoDadosEnt.toString(2));
    if (m_aut && !c.infCFe.versaoSB.isEmpty())
        m_w.writeAttribute(QLatin1String("versaoSB"), c.infCFe.versaoSB);

    ideCFe(c.ide);
    emitGrupo(c.emit_, false);
    dest(c.dest);
    if (c.entrega) {
        const Entrega& e = *c.entrega;
        abre(QLatin1String("entrega"));
        opc(QLatin1String("xLgr"), e.xLgr);
        opc(QLatin1String("nro"), e.nro);
        opc(QLatin1String("xCpl"), e.xCpl);
        opc(QLatin1String("xBairro"), e.xBairro);
        opc(QLatin1String("xMun"), e.xMun);
        opc(QLatin1String("UF"), e.UF);
        fecha();
    }
    for (int i = 0; i < c.det.size(); ++i)
        det(c.det[i], i + 1);
    total(c.total);

    if (c.pgto.MPs.isEmpty() && !(m_aut && c.pgto.vTroco)) {
        vazio(QLatin1String("pgto"));
    } else {
        abre(QLatin1String("pgto"));
        for (const MP& mp : c.pgto.MPs) {
            abre(QLatin1String("MP"));
            txt(QLatin1String("cMP"), codigoMPCodigo(mp.cMP));
            dec(QLatin1String("vMP"), mp.vMP, 2);
            opc(QLatin1String("cAdmC"), mp.cAdmC);
            fecha();
        }
        dispDec(QLatin1String("vTroco"), c.pgto.vTroco, 2);
        fecha();
    }

    const bool temObs = m_aut && !c.infAdic.obsFisco.isEmpty();
    if (!c.infAdic.infCpl.isEmpty() || temObs) {
        abre(QLatin1String("infAdic"));
        opc(QLatin1String("infCpl"), c.infAdic.infCpl);
        if (temObs)
            obsFisco(c.infAdic.obsFisco);
        fecha();
    }
    fecha(); // infCFe
    if (m_aut && !c.signature.isEmpty())
        assinatura(c.signature);
    fecha(); // CFe
}

void Escritor::ideCFe(const Ide& i) {
    abre(QLatin1String("ide"));
    dispInt(QLatin1String("cUF"), i.cUF, 2);
    dispInt(QLatin1String("cNF"), i.cNF, 6);
    dispInt(QLatin1String("mod"), i.mod, 2);
    dispTxt(QLatin1String("nserieSAT"), i.nserieSAT);
    dispInt(QLatin1String("nCFe"), i.nCFe, 6);
    if (m_aut && i.dEmi.isValid())
        txt(QLatin1String("dEmi"), i.dEmi.toString(QStringLiteral("yyyyMMdd")));
    if (m_aut && i.hEmi.isValid())
        txt(QLatin1String("hEmi"), i.hEmi.toString(QStringLiteral("HHmmss")));
    dispInt(QLatin1String("cDV"), i.cDV, 1);
    if (m_aut && i.tpAmb)
        txt(QLatin1String("tpAmb"), QString::number(static_cast<int>(*i.tpAmb)));
    txt(QLatin1String("CNPJ"), i.CNPJ);
    txt(QLatin1String("signAC"), i.signAC);
    dispTxt(QLatin1String("assinaturaQRCODE"), i.assinaturaQRCODE);
    txt(QLatin1String("numeroCaixa"), numero(i.numeroCaixa, 3));
    fecha();
}

void Escritor::enderEmit(const EnderEmit& e) {
    abre(QLatin1String("enderEmit"));
    opc(QLatin1String("xLgr"), e.xLgr);
    opc(QLatin1String("nro"), e.nro);
    opc(QLatin1String("xCpl"), e.xCpl);
    opc(QLatin1String("xBairro"), e.xBairro);
    opc(QLatin1String("xMun"), e.xMun);
    opc(QLatin1String("CEP"), e.CEP);
    fecha();
}

void Escritor::emitGrupo(const Emit& e, bool cancelamento) {
    if (cancelamento && !m_aut) {
        vazio(QLatin1String("emit"));
        return;
    }
    abre(QLatin1String("emit"));
    txt(QLatin1String("CNPJ"), e.CNPJ);
    dispTxt(QLatin1String("xNome"), e.xNome);
    dispTxt(QLatin1String("xFant"), e.xFant);
    if (m_aut && e.enderEmit)
        enderEmit(*e.enderEmit);
    txt(QLatin1String("IE"), e.IE);
    opc(QLatin1String("IM"), e.IM);
    if (!cancelamento) {
        dispInt(QLatin1String("cRegTrib"), e.cRegTrib, 1);
        if (e.cRegTribISSQN)
            txt(QLatin1String("cRegTribISSQN"), QString::number(*e.cRegTribISSQN));
        txt(QLatin1String("indRatISSQN"), e.indRatISSQN ? QStringLiteral("S") : QStringLiteral("N"));
    }
    fecha();
}

void Escritor::dest(const Dest& d) {
    if (d.cnpjCpf.isEmpty() && d.xNome.isEmpty()) {
        vazio(QLatin1String("dest"));
        return;
    }
    abre(QLatin1String("dest"));
    if (!d.cnpjCpf.isEmpty())
        txt(d.cnpjCpf.size() == 11 ? QLatin1String("CPF") : QLatin1String("CNPJ"), d.cnpjCpf);
    opc(QLatin1String("xNome"), d.xNome);
    fecha();
}

void Escritor::det(const Det& d, int posicao) {
    const int nItem = d.nItem > 0 ? d.nItem : posicao;
    abre(QLatin1String("det"));
    m_w.writeAttribute(QLatin1String("nItem"), QString::number(nItem));
    prod(d.prod);
    imposto(d.imposto, QStringLiteral("CFe/infCFe/det[%1]/imposto").arg(posicao));
    opc(QLatin1String("infAdProd"), d.infAdProd);
    fecha();
}

void Escritor::prod(const Prod& p) {
    abre(QLatin1String("prod"));
    txt(QLatin1String("cProd"), p.cProd);
    opc(QLatin1String("cEAN"), p.cEAN);
    txt(QLatin1String("xProd"), p.xProd);
    opc(QLatin1String("NCM"), p.NCM);
    opc(QLatin1String("CEST"), p.CEST);
    txt(QLatin1String("CFOP"), p.CFOP);
    txt(QLatin1String("uCom"), p.uCom);
    dec(QLatin1String("qCom"), p.qCom, 4);
    // Two places unless the price carries a third.
    const bool tres = p.vUnCom.rounded(2, Rounding::Truncate) != p.vUnCom;
    dec(QLatin1String("vUnCom"), p.vUnCom, tres ? 3 : 2);
    dispDec(QLatin1String("vProd"), p.vProd, 2);
    txt(QLatin1String("indRegra"), p.indRegra == IndRegra::irTruncamento ? QStringLiteral("T") : QStringLiteral("A"));
    dec(QLatin1String("vDesc"), p.vDesc, 2);
    dec(QLatin1String("vOutro"), p.vOutro, 2);
    dispDec(QLatin1String("vItem"), p.vItem, 2);
    dispDec(QLatin1String("vRatDesc"), p.vRatDesc, 2);
    dispDec(QLatin1String("vRatAcr"), p.vRatAcr, 2);
    for (const ObsFiscoDet& o : p.obsFiscoDet) {
        abre(QLatin1String("obsFiscoDet"));
        m_w.writeAttribute(QLatin1String("xCampoDet"), o.xCampoDet);
        txt(QLatin1String("xTextoDet"), o.xTextoDet);
        fecha();
    }
    fecha();
}

void Escritor::imposto(const Imposto& i, const QString& base) {
    abre(QLatin1String("imposto"));
    dec(QLatin1String("vItem12741"), i.vItem12741, 2);
    if (i.ICMS)
        icms(*i.ICMS, base + QStringLiteral("/ICMS"));
    pisCofins(i.PIS, QLatin1String("PIS"), QLatin1String("pPIS"), grupoPis(i.PIS.CST), cstPisCodigo(i.PIS.CST),
              i.PIS.pPIS, i.PIS.vPIS);
    if (i.PISST)
        st(*i.PISST, QLatin1String("PISST"), QLatin1String("pPIS"), i.PISST->pPIS, i.PISST->vPIS);
    pisCofins(i.COFINS, QLatin1String("COFINS"), QLatin1String("pCOFINS"), grupoCofins(i.COFINS.CST),
              cstCofinsCodigo(i.COFINS.CST), i.COFINS.pCOFINS, i.COFINS.vCOFINS);
    if (i.COFINSST)
        st(*i.COFINSST, QLatin1String("COFINSST"), QLatin1String("pCOFINS"), i.COFINSST->pCOFINS,
           i.COFINSST->vCOFINS);
    if (i.ISSQN) {
        const Issqn& s = *i.ISSQN;
        abre(QLatin1String("ISSQN"));
        dec(QLatin1String("vDeducISSQN"), s.vDeducISSQN, 2);
        if (m_aut)
            dec(QLatin1String("vBC"), s.vBC, 2);
        dec(QLatin1String("vAliq"), s.vAliq, 2);
        if (m_aut)
            dec(QLatin1String("vISSQN"), s.vISSQN, 2);
        opc(QLatin1String("cMunFG"), s.cMunFG);
        opc(QLatin1String("cListServ"), s.cListServ);
        opc(QLatin1String("cServTribMun"), s.cServTribMun);
        opc(QLatin1String("cNatOp"), s.cNatOp);
        opc(QLatin1String("indIncFisc"), s.indIncFisc);
        fecha();
    }
    fecha();
}

void Escritor::icms(const Icms& i, const QString& base) {
    abre(QLatin1String("ICMS"));
    const GrupoIcms g = grupoIcms(i.CST, i.CSOSN);
    const bool sn = g == GrupoIcms::ICMSSN102 || g == GrupoIcms::ICMSSN900;
    const char* nomes[] = {"ICMS00", "ICMS40", "ICMSSN102", "ICMSSN900"};
    const QLatin1String nome(nomes[static_cast<int>(g)]);
    const QString codigo = sn ? csosnCodigo(i.CSOSN) : cstIcmsCodigo(i.CST);
    if (codigo.isEmpty())
        throw CFeXmlError(base + u'/' + nome + (sn ? QStringLiteral("/CSOSN") : QStringLiteral("/CST")),
                          QStringLiteral("Situação tributária sem código no leiaute em %1/%2").arg(base, nome));
    abre(nome);
    txt(QLatin1String("Orig"), QString::number(i.orig));
    txt(sn ? QLatin1String("CSOSN") : QLatin1String("CST"), codigo);
    if (g == GrupoIcms::ICMS00 || g == GrupoIcms::ICMSSN900) {
        dec(QLatin1String("pICMS"), i.pICMS, 2);
        dispDec(QLatin1String("vICMS"), i.vICMS, 2);
    }
    fecha();
    fecha();
}

template <typename G, typename T>
void Escritor::pisCofins(const T& t, QLatin1String grupo, QLatin1String aliq, G g, const QString& cst,
                         const Decimal& p, const std::optional<Decimal>& valor) {
    static const char* sufixos[] = {"Aliq", "Qtde", "NT", "SN", "Outr"};
    const QString nome = grupo + QLatin1String(sufixos[static_cast<int>(g)]);
    const QLatin1String vNome(grupo == QLatin1String("PIS") ? "vPIS" : "vCOFINS");
    abre(grupo);
    m_w.writeStartElement(nome);
    txt(QLatin1String("CST"), cst);
    const bool qtde = g == G::Qtde || (g == G::Outr && t.qBCProd.has_value());
    if (g == G::Aliq || (g == G::Outr && !qtde)) {
        dec(QLatin1String("vBC"), t.vBC, 2);
        dec(aliq, p, 4);
    } else if (qtde) {
        dec(QLatin1String("qBCProd"), t.qBCProd.value_or(Decimal()), 4);
        dec(QLatin1String("vAliqProd"), t.vAliqProd.value_or(Decimal()), 4);
    }
    if (g == G::Aliq || g == G::Qtde || g == G::Outr)
        dispDec(vNome, valor, 2);
    fecha();
    fecha();
}

template <typename T>
void Escritor::st(const T& t, QLatin1String grupo, QLatin1String aliq, const Decimal& p,
                  const std::optional<Decimal>& valor) {
    abre(grupo);
    if (t.qBCProd) {
        dec(QLatin1String("qBCProd"), *t.qBCProd, 4);
        dec(QLatin1String("vAliqProd"), t.vAliqProd.value_or(Decimal()), 4);
    } else {
        dec(QLatin1String("vBC"), t.vBC, 2);
        dec(aliq, p, 4);
    }
    dispDec(grupo == QLatin1String("PISST") ? QLatin1String("vPIS") : QLatin1String("vCOFINS"), valor, 2);
    fecha();
}

void Escritor::total(const Total& t) {
    const bool disp = m_aut && (t.icmsTot || t.vCFe || t.issqnTot);
    if (!disp && !t.descAcrEntr && !t.vCFeLei12741) {
        vazio(QLatin1String("total"));
        return;
    }
    abre(QLatin1String("total"));
    if (m_aut && t.icmsTot) {
        const ICMSTot& i = *t.icmsTot;
        abre(QLatin1String("ICMSTot"));
        dec(QLatin1String("vICMS"), i.vICMS, 2);
        dec(QLatin1String("vProd"), i.vProd, 2);
        dec(QLatin1String("vDesc"), i.vDesc, 2);
        dec(QLatin1String("vPIS"), i.vPIS, 2);
        dec(QLatin1String("vCOFINS"), i.vCOFINS, 2);
        dec(QLatin1String("vPISST"), i.vPISST, 2);
        dec(QLatin1String("vCOFINSST"), i.vCOFINSST, 2);
        dec(QLatin1String("vOutro"), i.vOutro, 2);
        fecha();
    }
    dispDec(QLatin1String("vCFe"), t.vCFe, 2);
    if (m_aut && t.issqnTot) {
        const ISSQNtot& i = *t.issqnTot;
        abre(QLatin1String("ISSQNtot"));
        dec(QLatin1String("vBC"), i.vBC, 2);
        dec(QLatin1String("vISS"), i.vISS, 2);
        dec(QLatin1String("vPIS"), i.vPIS, 2);
        dec(QLatin1String("vCOFINS"), i.vCOFINS, 2);
        dec(QLatin1String("vPISST"), i.vPISST, 2);
        dec(QLatin1String("vCOFINSST"), i.vCOFINSST, 2);
        fecha();
    }
    if (t.descAcrEntr) {
        abre(QLatin1String("DescAcrEntr"));
        dec(QLatin1String("vDescSubtot"), t.descAcrEntr->vDescSubtot, 2);
        dec(QLatin1String("vAcresSubtot"), t.descAcrEntr->vAcresSubtot, 2);
        fecha();
    }
    dec(QLatin1String("vCFeLei12741"), t.vCFeLei12741, 2);
    fecha();
}

void Escritor::obsFisco(const QList<ObsFisco>& lista) {
    for (const ObsFisco& o : lista) {
        abre(QLatin1String("obsFisco"));
        m_w.writeAttribute(QLatin1String("xCampo"), o.xCampo);
        txt(QLatin1String("xTexto"), o.xTexto);
        fecha();
    }
}

// The signature is copied token by token, so that it comes out well formed
// and follows the document's indentation.
void Escritor::assinatura(const QString& xml) {
    QXmlStreamReader r(xml);
    r.setNamespaceProcessing(false);
    int profundidade = 0;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement:
            ++profundidade;
            m_w.writeStartElement(r.qualifiedName().toString());
            for (const QXmlStreamAttribute& a : r.attributes())
                m_w.writeAttribute(a.qualifiedName().toString(), a.value().toString());
            break;
        case QXmlStreamReader::EndElement:
            --profundidade;
            m_w.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (!r.isWhitespace())
                m_w.writeCharacters(r.text().toString());
            break;
        default:
            break;
        }
    }
    if (r.hasError() || profundidade != 0)
        throw CFeXmlError(QStringLiteral("Signature"), QStringLiteral("Assinatura com XML inválido: %1")
                                                           .arg(r.errorString()));
}

void Escritor::canc(const CFeCanc& c) {
    abre(QLatin1String("CFeCanc"));
    abre(QLatin1String("infCFe"));
    if (m_aut && !c.Id.isEmpty())
        m_w.writeAttribute(QLatin1String("Id"), c.Id);
    m_w.writeAttribute(QLatin1String("chCanc"), c.chCanc);
    if (m_aut && c.versao)
        m_w.writeAttribute(QLatin1String("versao"), c.versao->toString(2));
    if (m_aut && c.dEmi.isValid())
        txt(QLatin1String("dEmi"), c.dEmi.toString(QStringLiteral("yyyyMMdd")));
    if (m_aut && c.hEmi.isValid())
        txt(QLatin1String("hEmi"), c.hEmi.toString(QStringLiteral("HHmmss")));
    ideCFe(c.ide);
    emitGrupo(c.emit_, true);
    if (c.dest.cnpjCpf.isEmpty()) {
        vazio(QLatin1String("dest"));
    } else {
        abre(QLatin1String("dest"));
        txt(c.dest.cnpjCpf.size() == 11 ? QLatin1String("CPF") : QLatin1String("CNPJ"), c.dest.cnpjCpf);
        fecha();
    }
    if (m_aut && c.vCFe) {
        abre(QLatin1String("total"));
        dec(QLatin1String("vCFe"), c.vCFe, 2);
        fecha();
    } else {
        vazio(QLatin1String("total"));
    }
    if (m_aut && !c.obsFisco.isEmpty()) {
        abre(QLatin1String("infAdic"));
        obsFisco(c.obsFisco);
        fecha();
    }
    fecha(); // infCFe
    if (m_aut && !c.signature.isEmpty())
        assinatura(c.signature);
    fecha(); // CFeCanc
}

// ===========================================================================
// Reader

// Fields of a group already seen, to refuse repeats and report missing ones.
class Vistos {
public:
    bool tem(const char* n) const {
        for (const char* v : m_nomes)
            if (std::strcmp(v, n) == 0)
                return true;
        return false;
    }
    bool marcar(const char* n) {
        if (tem(n))
            return false;
        m_nomes.push_back(n);
        return true;
    }

private:
    std::vector<const char*> m_nomes;
};

class Leitor {
public:
    Leitor(Kind kind) : m_aut(kind == Kind::Autorizado) {}

    void iniciar(const QString& xml) { m_r.addData(xml); }
    void iniciar(const QByteArray& xml) { m_r.addData(xml); }

    CFe cfe();
    CFeCanc canc();

private:
    // --- paths and errors
    struct Nivel {
        QLatin1String nome;
        int indice;
    };
    QString caminho() const {
        QString s;
        for (const Nivel& n : m_pilha) {
            if (!s.isEmpty())
                s += u'/';
            s += n.nome;
            if (n.indice > 0)
                s += u'[' + QString::number(n.indice) + u']';
        }
        return s;
    }
    QString caminho(QStringView filho) const { return caminho() + u'/' + filho.toString(); }
    [[noreturn]] void erro(const QString& elemento, const QString& msg) const { throw CFeXmlError(elemento, msg); }
    [[noreturn]] void malFormado() const {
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
        erro(c, QStringLiteral("Valor inválido em %1: \"%2\"").arg(c, valor.left(60)));
    }

    // --- structure
    // Walks the children of the current element; f(name) consumes a known
    // child (through campo/grupo) and returns false for an unknown one.
    template <typename F>
    void filhos(F&& f) {
        for (;;) {
            switch (m_r.readNext()) {
            case QXmlStreamReader::StartElement:
                if (!f(m_r.name()))
                    desconhecido(m_r.name());
                break;
            case QXmlStreamReader::EndElement:
                return;
            case QXmlStreamReader::Characters:
                if (!m_r.isWhitespace())
                    erro(caminho(), QStringLiteral("Texto inesperado em %1").arg(caminho()));
                break;
            case QXmlStreamReader::Invalid:
            case QXmlStreamReader::EndDocument:
                malFormado();
            default:
                break;
            }
        }
    }
    // Enters a child group: checks repetition, runs body, checks required.
    template <typename F>
    void grupo(Vistos& v, const char* nome, F&& corpo, int indice = 0) {
        if (indice == 0 && !v.marcar(nome))
            repetido(nome);
        m_pilha.push_back({QLatin1String(nome), indice});
        corpo();
        m_pilha.pop_back();
    }
    [[noreturn]] void repetido(const char* nome) const {
        const QString c = caminho(QString(QLatin1String(nome)));
        erro(c, QStringLiteral("Elemento repetido: %1").arg(c));
    }
    void exigir(const Vistos& v, std::initializer_list<const char*> nomes) const {
        for (const char* n : nomes)
            if (!v.tem(n))
                ausente(n);
    }
    // A device field in a data-entry document.
    void soDispositivo(QStringView nome) const {
        if (!m_aut) {
            const QString c = caminho(nome);
            erro(c, QStringLiteral("Elemento preenchido pelo SAT não pertence aos dados de entrada: %1").arg(c));
        }
    }
    void atributos(std::initializer_list<const char*> permitidos) const {
        for (const QXmlStreamAttribute& a : m_r.attributes()) {
            bool ok = false;
            for (const char* p : permitidos)
                ok = ok || a.qualifiedName() == QLatin1String(p);
            if (!ok) {
                const QString c = caminho() + QStringLiteral("/@") + a.qualifiedName().toString();
                erro(c, QStringLiteral("Atributo desconhecido no leiaute: %1").arg(c));
            }
        }
    }
    QString atributo(const char* nome, bool obrigatorio) const {
        const auto attrs = m_r.attributes();
        if (!attrs.hasAttribute(QLatin1String(nome))) {
            if (obrigatorio) {
                const QString c = caminho() + QStringLiteral("/@") + QLatin1String(nome);
                erro(c, QStringLiteral("Atributo obrigatório ausente: %1").arg(c));
            }
            return {};
        }
        return attrs.value(QLatin1String(nome)).toString();
    }

    // --- leaf values (the current element is the field)
    QString texto() {
        QString t = m_r.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
        if (m_r.hasError()) {
            if (m_r.error() == QXmlStreamReader::CustomError || m_r.error() == QXmlStreamReader::UnexpectedElementError)
                erro(caminho(), QStringLiteral("Elemento %1 deve conter apenas texto").arg(caminho()));
            malFormado();
        }
        return t;
    }
    static bool soDigitos(QStringView t, int min, int max) {
        if (t.size() < min || t.size() > max)
            return false;
        for (const QChar c : t)
            if (c < u'0' || c > u'9')
                return false;
        return true;
    }
    // Point notation, at most `casas` places, no sign.
    Decimal decimalDe(const QString& t, int casas) const {
        const qsizetype ponto = t.indexOf(u'.');
        const QStringView inteira = ponto < 0 ? QStringView(t) : QStringView(t).left(ponto);
        const QStringView frac = ponto < 0 ? QStringView() : QStringView(t).mid(ponto + 1);
        if (!soDigitos(inteira, 1, 13) || (ponto >= 0 && !soDigitos(frac, 1, casas)))
            invalido(t);
        Decimal d;
        if (!Decimal::tryParse(t, d))
            invalido(t);
        return d;
    }
    int inteiroDe(const QString& t, int maxDigitos) const {
        if (!soDigitos(t, 1, maxDigitos))
            invalido(t);
        return t.toInt();
    }

    // Field helpers: enter, read, leave.
    template <typename F>
    void campo(Vistos& v, const char* nome, F&& ler) {
        grupo(v, nome, [&] { ler(); });
    }
    void str(Vistos& v, const char* nome, QString& out) {
        campo(v, nome, [&] { out = texto(); });
    }
    void dec(Vistos& v, const char* nome, Decimal& out, int casas) {
        campo(v, nome, [&] { out = decimalDe(texto(), casas); });
    }
    void dec(Vistos& v, const char* nome, std::optional<Decimal>& out, int casas) {
        campo(v, nome, [&] { out = decimalDe(texto(), casas); });
    }
    void inteiro(Vistos& v, const char* nome, int& out, int digitos) {
        campo(v, nome, [&] { out = inteiroDe(texto(), digitos); });
    }
    void inteiro(Vistos& v, const char* nome, std::optional<int>& out, int digitos) {
        campo(v, nome, [&] { out = inteiroDe(texto(), digitos); });
    }
    void data(Vistos& v, const char* nome, QDate& out) {
        campo(v, nome, [&] {
            const QString t = texto();
            out = soDigitos(t, 8, 8) ? QDate::fromString(t, QStringLiteral("yyyyMMdd")) : QDate();
            if (!out.isValid())
                invalido(t);
        });
    }
    void hora(Vistos& v, const char* nome, QTime& out) {
        campo(v, nome, [&] {
            const QString t = texto();
            out = soDigitos(t, 6, 6) ? QTime::fromString(t, QStringLiteral("HHmmss")) : QTime();
            if (!out.isValid())
                invalido(t);
        });
    }
    template <typename E, typename Conv>
    void codigo(Vistos& v, const char* nome, E& out, Conv conv) {
        campo(v, nome, [&] {
            const QString t = texto();
            const std::optional<E> e = conv(t);
            if (!e)
                invalido(t);
            out = *e;
        });
    }
    void simNao(Vistos& v, const char* nome, bool& out) {
        campo(v, nome, [&] {
            const QString t = texto();
            if (t != u"S" && t != u"N")
                invalido(t);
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

    QXmlStreamReader m_r;
    std::vector<Nivel> m_pilha;
    bool m_aut;
};

void Leitor::raiz(QLatin1String esperado) {
    while (!m_r.atEnd()) {
        if (m_r.readNext() == QXmlStreamReader::StartElement) {
            if (m_r.name() != esperado)
                erro(m_r.name().toString(), QStringLiteral("Raiz inválida: esperado %1, encontrado %2")
                                                .arg(esperado, m_r.name().toString()));
            m_pilha.push_back({esperado, 0});
            return;
        }
    }
    if (m_r.hasError())
        malFormado();
    erro(esperado, QStringLiteral("Documento vazio: esperado %1").arg(esperado));
}

void Leitor::fim() {
    m_pilha.clear();
    while (!m_r.atEnd())
        m_r.readNext();
    if (m_r.hasError())
        malFormado();
}

Decimal Leitor::versao(const char* nome, bool obrigatorio) {
    const QString t = atributo(nome, obrigatorio);
    if (t.isEmpty() && !obrigatorio)
        return {};
    Decimal d;
    const qsizetype ponto = t.indexOf(u'.');
    if (ponto < 0 || !soDigitos(QStringView(t).left(ponto), 1, 2) || !soDigitos(QStringView(t).mid(ponto + 1), 2, 2)
        || !Decimal::tryParse(t, d)) {
        const QString c = caminho() + QStringLiteral("/@") + QLatin1String(nome);
        erro(c, QStringLiteral("Valor inválido em %1: \"%2\"").arg(c, t.left(60)));
    }
    return d;
}

QString Leitor::id(const char* nome, bool obrigatorio) {
    const QString t = atributo(nome, obrigatorio);
    if (t.isEmpty() && !obrigatorio)
        return t;
    if (!t.startsWith(QLatin1String("CFe")) || !chaveValida(t.mid(3))) {
        const QString c = caminho() + QStringLiteral("/@") + QLatin1String(nome);
        erro(c, QStringLiteral("Valor inválido em %1: \"%2\"").arg(c, t.left(60)));
    }
    return t;
}

CFe Leitor::cfe() {
    CFe c;
    raiz(QLatin1String("CFe"));
    Vistos raizV;
    filhos([&](QStringView n) {
        if (n == u"infCFe") {
            grupo(raizV, "infCFe", [&] {
                atributos({"Id", "versao", "versaoDadosEnt", "versaoSB"});
                if (m_aut) {
                    c.infCFe.Id = id("Id", true);
                    c.infCFe.versao = versao("versao", true);
                    c.infCFe.versaoSB = atributo("versaoSB", true);
                    if (!soDigitos(c.infCFe.versaoSB, 1, 6))
                        erro(caminho() + QStringLiteral("/@versaoSB"),
                             QStringLiteral("Valor inválido em %1/@versaoSB").arg(caminho()));
                } else if (m_r.attributes().hasAttribute(QLatin1String("Id"))
                           || m_r.attributes().hasAttribute(QLatin1String("versao"))
                           || m_r.attributes().hasAttribute(QLatin1String("versaoSB"))) {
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
                        if (c.det.size() >= 500)
                            erro(caminho(u"det"), QStringLiteral("Mais de 500 itens em %1").arg(caminho()));
                        v.marcar("det");
                        c.det.append(Det{});
                        grupo(v, "det", [&] { det(c.det.back()); }, int(c.det.size()));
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
                exigir(v, {"ide", "emit", "det", "total", "pgto"});
            });
        } else if (n == u"Signature") {
            soDispositivo(n);
            if (!raizV.marcar("Signature"))
                repetido("Signature");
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

void Leitor::ide(Ide& i, bool cancelamento) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"CNPJ")
            str(v, "CNPJ", i.CNPJ);
        else if (n == u"signAC")
            str(v, "signAC", i.signAC);
        else if (n == u"numeroCaixa")
            inteiro(v, "numeroCaixa", i.numeroCaixa, 3);
        else if (n == u"cUF" || n == u"cNF" || n == u"mod" || n == u"nserieSAT" || n == u"nCFe" || n == u"dEmi"
                 || n == u"hEmi" || n == u"cDV" || n == u"tpAmb" || n == u"assinaturaQRCODE") {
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
                    if (!soDigitos(i.nserieSAT, 1, 9))
                        invalido(i.nserieSAT);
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
                    if (t != u"1" && t != u"2")
                        invalido(t);
                    i.tpAmb = static_cast<TipoAmbiente>(t.toInt());
                });
            else
                str(v, "assinaturaQRCODE", i.assinaturaQRCODE);
        } else
            return false;
        return true;
    });
    exigir(v, {"CNPJ", "signAC", "numeroCaixa"});
    if (m_aut) {
        exigir(v, {"cUF", "cNF", "mod", "nserieSAT", "nCFe", "dEmi", "hEmi", "cDV", "assinaturaQRCODE"});
        if (!cancelamento)
            exigir(v, {"tpAmb"});
    }
}

void Leitor::enderEmit(EnderEmit& e) {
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

void Leitor::emitGrupo(Emit& e, bool cancelamento) {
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
                    e.enderEmit.emplace();
                    enderEmit(*e.enderEmit);
                });
        } else
            return false;
        return true;
    });
    if (cancelamento) {
        // The data-entry cancellation sends an empty emit.
        if (m_aut)
            exigir(v, {"CNPJ"});
        return;
    }
    exigir(v, {"CNPJ", "IE", "indRatISSQN"});
    if (m_aut)
        exigir(v, {"xNome", "cRegTrib"});
}

void Leitor::dest(Dest& d, bool cancelamento) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"CPF" || n == u"CNPJ") {
            if (v.tem("CPF") || v.tem("CNPJ"))
                repetido(n == u"CPF" ? "CPF" : "CNPJ");
            const int tamanho = n == u"CPF" ? 11 : 14;
            campo(v, tamanho == 11 ? "CPF" : "CNPJ", [&] {
                d.cnpjCpf = texto();
                if (!soDigitos(d.cnpjCpf, tamanho, tamanho))
                    invalido(d.cnpjCpf);
            });
        } else if (n == u"xNome" && !cancelamento)
            str(v, "xNome", d.xNome);
        else
            return false;
        return true;
    });
}

void Leitor::entrega(Entrega& e) {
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
    exigir(v, {"xLgr", "nro", "xBairro", "xMun", "UF"});
}

void Leitor::det(Det& d) {
    atributos({"nItem"});
    const QString n = atributo("nItem", true);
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
    exigir(v, {"prod", "imposto"});
}

void Leitor::prod(Prod& p) {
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
                if (!soDigitos(p.CFOP, 4, 4))
                    invalido(p.CFOP);
            });
        else if (n == u"uCom")
            str(v, "uCom", p.uCom);
        else if (n == u"qCom")
            dec(v, "qCom", p.qCom, 4);
        else if (n == u"vUnCom")
            dec(v, "vUnCom", p.vUnCom, 3);
        else if (n == u"indRegra")
            campo(v, "indRegra", [&] {
                const QString t = texto();
                if (t != u"A" && t != u"T")
                    invalido(t);
                p.indRegra = t == u"T" ? IndRegra::irTruncamento : IndRegra::irArredondamento;
            });
        else if (n == u"vDesc")
            dec(v, "vDesc", p.vDesc, 2);
        else if (n == u"vOutro")
            dec(v, "vOutro", p.vOutro, 2);
        else if (n == u"obsFiscoDet") {
            p.obsFiscoDet.append(ObsFiscoDet{});
            ObsFiscoDet& o = p.obsFiscoDet.back();
            grupo(v, "obsFiscoDet", [&] {
                atributos({"xCampoDet"});
                o.xCampoDet = atributo("xCampoDet", true);
                Vistos vo;
                filhos([&](QStringView f) {
                    if (f != u"xTextoDet")
                        return false;
                    str(vo, "xTextoDet", o.xTextoDet);
                    return true;
                });
                exigir(vo, {"xTextoDet"});
            }, int(p.obsFiscoDet.size()));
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
    if (m_aut)
        exigir(v, {"vProd", "vItem"});
}

namespace nomes {
const char* const pis[] = {"PISAliq", "PISQtde", "PISNT", "PISSN", "PISOutr"};
const char* const cofins[] = {"COFINSAliq", "COFINSQtde", "COFINSNT", "COFINSSN", "COFINSOutr"};
} // namespace nomes

void Leitor::imposto(Imposto& i) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"vItem12741")
            dec(v, "vItem12741", i.vItem12741, 2);
        else if (n == u"ICMS")
            grupo(v, "ICMS", [&] {
                i.ICMS.emplace();
                icms(*i.ICMS);
            });
        else if (n == u"PIS")
            grupo(v, "PIS", [&] {
                pisCofins(i.PIS, nomes::pis, &grupoPis, &cstPisDeCodigo, i.PIS.pPIS, i.PIS.vPIS, "pPIS", "vPIS");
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
    if (!v.tem("ICMS") && !v.tem("ISSQN"))
        ausente("ICMS");
}

void Leitor::icms(Icms& i) {
    int grupos = 0;
    filhos([&](QStringView n) {
        const char* const nomesG[] = {"ICMS00", "ICMS40", "ICMSSN102", "ICMSSN900"};
        int g = -1;
        for (int k = 0; k < 4; ++k)
            if (n == QLatin1String(nomesG[k]))
                g = k;
        if (g < 0)
            return false;
        if (++grupos > 1)
            repetido(nomesG[g]);
        m_pilha.push_back({QLatin1String(nomesG[g]), 0});
        const bool sn = g >= 2;
        const bool aliq = g == 0 || g == 3;
        Vistos v;
        filhos([&](QStringView f) {
            if (f == u"Orig")
                campo(v, "Orig", [&] {
                    const QString t = texto();
                    if (!soDigitos(t, 1, 1) || t.toInt() > 8)
                        invalido(t);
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
        if (aliq)
            exigir(v, {"pICMS"});
        if (aliq && m_aut)
            exigir(v, {"vICMS"});
        if (static_cast<int>(grupoIcms(i.CST, i.CSOSN)) != g)
            erro(caminho(sn ? u"CSOSN" : u"CST"),
                 QStringLiteral("Situação tributária %1 não pertence ao grupo %2")
                     .arg(sn ? csosnCodigo(i.CSOSN) : cstIcmsCodigo(i.CST), caminho()));
        m_pilha.pop_back();
        return true;
    });
    if (grupos == 0)
        ausente("ICMS00");
}

template <typename T, typename G, typename Conv>
void Leitor::pisCofins(T& t, const char* const* nomesG, G (*grupoDe)(decltype(T::CST)), Conv conv, Decimal& p,
                       std::optional<Decimal>& valor, const char* pNome, const char* vNome) {
    int grupos = 0;
    filhos([&](QStringView n) {
        int g = -1;
        for (int k = 0; k < 5; ++k)
            if (n == QLatin1String(nomesG[k]))
                g = k;
        if (g < 0)
            return false;
        if (++grupos > 1)
            repetido(nomesG[g]);
        m_pilha.push_back({QLatin1String(nomesG[g]), 0});
        const G gr = static_cast<G>(g);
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
            if (v.tem("qBCProd") || v.tem("vAliqProd")) {
                if (v.tem("vBC") || v.tem(pNome))
                    repetido(v.tem("vBC") ? "vBC" : pNome);
                exigir(v, {"qBCProd", "vAliqProd"});
            } else {
                exigir(v, {"vBC", pNome});
            }
        }
        if ((valorBC || qtde) && m_aut)
            exigir(v, {vNome});
        if (grupoDe(t.CST) != gr)
            erro(caminho(u"CST"), QStringLiteral("CST %1 não pertence ao grupo %2")
                                      .arg(cstPisCodigo(static_cast<CstPis>(static_cast<int>(t.CST))), caminho()));
        m_pilha.pop_back();
        return true;
    });
    if (grupos == 0)
        ausente(nomesG[0]);
}

template <typename T>
void Leitor::st(T& t, Decimal& p, std::optional<Decimal>& valor, const char* pNome, const char* vNome) {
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
    if (v.tem("qBCProd") || v.tem("vAliqProd"))
        exigir(v, {"qBCProd", "vAliqProd"});
    else
        exigir(v, {"vBC", pNome});
    if (m_aut)
        exigir(v, {vNome});
}

void Leitor::total(Total& t) {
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
                if (vd.tem("vDescSubtot") && vd.tem("vAcresSubtot"))
                    repetido("vAcresSubtot");
                if (!vd.tem("vDescSubtot") && !vd.tem("vAcresSubtot"))
                    ausente("vDescSubtot");
            });
        else if (n == u"vCFeLei12741")
            dec(v, "vCFeLei12741", t.vCFeLei12741, 2);
        else if (n == u"vCFe") {
            soDispositivo(n);
            dec(v, "vCFe", t.vCFe, 2);
        } else if (n == u"ICMSTot") {
            soDispositivo(n);
            grupo(v, "ICMSTot", [&] {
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
    if (m_aut)
        exigir(v, {"vCFe"});
}

void Leitor::pgto(Pgto& p) {
    Vistos v;
    filhos([&](QStringView n) {
        if (n == u"MP") {
            v.marcar("MP");
            p.MPs.append(MP{});
            MP& mp = p.MPs.back();
            grupo(v, "MP", [&] {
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
            }, int(p.MPs.size()));
        } else if (n == u"vTroco") {
            soDispositivo(n);
            dec(v, "vTroco", p.vTroco, 2);
        } else
            return false;
        return true;
    });
    exigir(v, {"MP"});
    if (m_aut)
        exigir(v, {"vTroco"});
}

void Leitor::obsFisco(QList<ObsFisco>& lista) {
    lista.append(ObsFisco{});
    ObsFisco& o = lista.back();
    m_pilha.push_back({QLatin1String("obsFisco"), int(lista.size())});
    atributos({"xCampo"});
    o.xCampo = atributo("xCampo", true);
    Vistos v;
    filhos([&](QStringView f) {
        if (f != u"xTexto")
            return false;
        str(v, "xTexto", o.xTexto);
        return true;
    });
    exigir(v, {"xTexto"});
    m_pilha.pop_back();
}

void Leitor::infAdic(InfAdic& i) {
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
QString Leitor::capturar() {
    QString s;
    QXmlStreamWriter w(&s);
    int profundidade = 0;
    for (;;) {
        switch (m_r.tokenType()) {
        case QXmlStreamReader::StartElement:
            ++profundidade;
            w.writeStartElement(m_r.qualifiedName().toString());
            for (const QXmlStreamNamespaceDeclaration& d : m_r.namespaceDeclarations())
                w.writeAttribute(d.prefix().isEmpty() ? QStringLiteral("xmlns") : QStringLiteral("xmlns:") + d.prefix().toString(),
                                 d.namespaceUri().toString());
            for (const QXmlStreamAttribute& a : m_r.attributes())
                w.writeAttribute(a.qualifiedName().toString(), a.value().toString());
            break;
        case QXmlStreamReader::EndElement:
            --profundidade;
            w.writeEndElement();
            break;
        case QXmlStreamReader::Characters:
            if (!m_r.isWhitespace())
                w.writeCharacters(m_r.text().toString());
            break;
        case QXmlStreamReader::Invalid:
        case QXmlStreamReader::EndDocument:
            malFormado();
        default:
            break;
        }
        if (profundidade == 0)
            return s;
        m_r.readNext();
    }
}

CFeCanc Leitor::canc() {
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
                } else if (m_r.attributes().hasAttribute(QLatin1String("Id"))
                           || m_r.attributes().hasAttribute(QLatin1String("versao"))) {
                    erro(caminho(), QStringLiteral("Atributo preenchido pelo SAT não pertence aos dados de "
                                                   "entrada: %1")
                                        .arg(caminho()));
                }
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
                            Vistos vt;
                            filhos([&](QStringView t) {
                                if (t != u"vCFe")
                                    return false;
                                soDispositivo(t);
                                dec(vt, "vCFe", c.vCFe, 2);
                                return true;
                            });
                            if (m_aut)
                                exigir(vt, {"vCFe"});
                        });
                    else if (f == u"infAdic")
                        grupo(v, "infAdic", [&] {
                            filhos([&](QStringView t) {
                                if (t != u"obsFisco")
                                    return false;
                                soDispositivo(t);
                                obsFisco(c.obsFisco);
                                return true;
                            });
                        });
                    else if (f == u"dEmi" || f == u"hEmi") {
                        soDispositivo(f);
                        if (f == u"dEmi")
                            data(v, "dEmi", c.dEmi);
                        else
                            hora(v, "hEmi", c.hEmi);
                    } else
                        return false;
                    return true;
                });
                exigir(v, {"ide", "emit", "dest", "total"});
                if (m_aut)
                    exigir(v, {"dEmi", "hEmi"});
            });
        } else if (n == u"Signature") {
            soDispositivo(n);
            if (!raizV.marcar("Signature"))
                repetido("Signature");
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

QByteArray lerArquivo(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        throw CFeXmlError(QString(), QStringLiteral("Não foi possível abrir o arquivo %1: %2").arg(caminho, f.errorString()));
    return f.readAll();
}

void gravarArquivo(const QString& caminho, const QString& xml) {
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || f.write(xml.toUtf8()) < 0 || !f.commit())
        throw CFeXmlError(QString(), QStringLiteral("Não foi possível gravar o arquivo %1: %2").arg(caminho, f.errorString()));
}

template <typename T, typename Fn>
bool tentar(Fn&& fn, T& out, QString* erro, QString* elemento) {
    try {
        out = fn();
        return true;
    } catch (const CFeXmlError& e) {
        if (erro)
            *erro = e.mensagem();
        if (elemento)
            *elemento = e.elemento();
    }
    return false;
}

} // namespace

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

CFe lerCFe(const QString& xml, Kind kind) {
    Leitor l(kind);
    l.iniciar(xml);
    return l.cfe();
}

CFe lerCFe(const QByteArray& xml, Kind kind) {
    Leitor l(kind);
    l.iniciar(xml);
    return l.cfe();
}

CFeCanc lerCFeCanc(const QString& xml, Kind kind) {
    Leitor l(kind);
    l.iniciar(xml);
    return l.canc();
}

CFeCanc lerCFeCanc(const QByteArray& xml, Kind kind) {
    Leitor l(kind);
    l.iniciar(xml);
    return l.canc();
}

bool tentarLerCFe(const QByteArray& xml, Kind kind, CFe& out, QString* erro, QString* elemento) {
    return tentar([&] { return lerCFe(xml, kind); }, out, erro, elemento);
}

bool tentarLerCFeCanc(const QByteArray& xml, Kind kind, CFeCanc& out, QString* erro, QString* elemento) {
    return tentar([&] { return lerCFeCanc(xml, kind); }, out, erro, elemento);
}

CFe carregarCFe(const QString& caminho, Kind kind) { return lerCFe(lerArquivo(caminho), kind); }

CFeCanc carregarCFeCanc(const QString& caminho, Kind kind) { return lerCFeCanc(lerArquivo(caminho), kind); }

void salvarCFe(const CFe& cfe, const QString& caminho, const CFeXmlOptions& opcoes) {
    CFeXmlOptions o = opcoes;
    o.declaracao = true;
    gravarArquivo(caminho, gerarXml(cfe, o));
}

void salvarCFeCanc(const CFeCanc& canc, const QString& caminho, const CFeXmlOptions& opcoes) {
    CFeXmlOptions o = opcoes;
    o.declaracao = true;
    gravarArquivo(caminho, gerarXml(canc, o));
}

} // namespace kpdv::sat
