/*
 * Turns the XML of an NFC-e into the lines of a printed receipt, and the XML of its registered
 * cancellation into a second kind of receipt. leXml builds a tree of nodes, leNota checks it and
 * keeps pointers into it in a Nota, and the division functions read that Nota and append lines to
 * a Montador in print order. The later functions count on what leNota has checked: infNFe, the
 * key, the total and the QR code are there. A failed check throws ExtratoErro, so a caller gets a
 * complete layout or none.
 */
#include "fiscal/nfce/Danfe.h"

#include "fiscal/nfce/ChaveAcesso.h"
#include "platform/core/Decimal.h"

#include <QDateTime>
#include <QList>
#include <QStringList>
#include <QXmlStreamReader>

#include <memory>
#include <optional>

namespace kpdv::nfce {

namespace {

using sat::ExtratoErro;
using sat::LayoutExtrato;
using sat::LinhaExtrato;
using Tipo = LinhaExtrato::Tipo;
using Alinhamento = LinhaExtrato::Alinhamento;

// Being noreturn, it lets callers use a pointer straight after `if (!p) erro(...)`.
[[noreturn]] void erro(const QString& mensagem) {
    throw ExtratoErro(mensagem.toStdString());
}

// The XML as a small tree of local names (namespaces dropped: only the
// portal's namespace is expected here).
struct No {
    QString nome;
    QString texto;
    QXmlStreamAttributes atributos;
    QList<No> filhos;

    // Looks at direct children only, and the first of several with the same name wins. The pointer
    // leads into this node's own list, so it holds only while the tree lives unchanged.
    const No* filho(QStringView nome) const {
        for (const No& f : filhos)
            if (f.nome == nome) return &f;
        return nullptr;
    }
    // "a/b/c" below this node; null when any step is missing.
    const No* caminho(QStringView caminho) const {
        const No* n = this;
        // From infNFe, "ide/mod" steps to the child ide and then to its child mod.
        for (const QStringView parte : caminho.split(u'/')) {
            n = n->filho(parte);
            if (!n) return nullptr;
        }
        return n;
    }
    // A missing element and an empty one both give an empty string; a caller that must tell them
    // apart uses filho.
    QString valor(QStringView caminho) const {
        const No* n = this->caminho(caminho);
        return n ? n->texto.trimmed() : QString();
    }
    // Keeps the order of the document, which is the order in which items and payments are printed.
    QList<const No*> todos(QStringView nome) const {
        QList<const No*> r;
        for (const No& f : filhos)
            if (f.nome == nome) r << &f;
        return r;
    }
};

// Open elements wait on a stack, and each one moves into its parent when it closes. For
// <a><b/></a>, a and b are pushed, b is popped into a's children, and a, popped last, leaves the
// stack empty and becomes the root. `oque` names the document in the error text.
No leXml(const QByteArray& xml, const char* oque) {
    QXmlStreamReader r(xml);
    QList<No> pilha;
    std::optional<No> raiz;
    while (!r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement: {
            No n;
            n.nome = r.name().toString();
            n.atributos = r.attributes();
            pilha.append(std::move(n));
            break;
        }
        case QXmlStreamReader::Characters:
            // Text may arrive in several pieces, so it is appended. The indentation between
            // children also lands in the parent's text, which is harmless because valor trims what
            // it returns.
            if (!pilha.isEmpty()) pilha.last().texto += r.text();
            break;
        case QXmlStreamReader::EndElement: {
            No n = pilha.takeLast();
            if (pilha.isEmpty())
                raiz = std::move(n);
            else
                pilha.last().filhos.append(std::move(n));
            break;
        }
        default:
            break;
        }
    }
    // The loop also ends on a parse error, so the error is looked at only here, and a tree read
    // halfway is never returned.
    if (r.hasError() || !raiz)
        erro(QStringLiteral("%1 não é um XML válido: %2")
                 .arg(QLatin1String(oque), r.hasError() ? r.errorString() : QStringLiteral("vazio")));
    return std::move(*raiz);
}

// An absent optional value counts as zero, which lets callers add amounts and skip zero lines
// without asking whether the element exists. Text that is present but not a number always throws,
// optional or not.
Decimal decimal(const No& no, QStringView caminho, bool obrigatorio = false) {
    const QString texto = no.valor(caminho);
    Decimal v;
    if (texto.isEmpty()) {
        if (obrigatorio) erro(QStringLiteral("NFC-e sem %1").arg(caminho));
        return Decimal::parse(QStringLiteral("0"));
    }
    if (!Decimal::tryParse(texto, v)) erro(QStringLiteral("Valor inválido em %1: %2").arg(caminho, texto));
    return v;
}

// "2026-12-15T10:30:00-03:00" as "15/12/2026 10:30:00", in the offset the
// document states.
QString dataHora(const QString& texto, const QString& campo) {
    const QDateTime dh = QDateTime::fromString(texto, Qt::ISODate);
    if (!dh.isValid()) erro(QStringLiteral("Data e hora inválidas em %1: %2").arg(campo, texto));
    // An offset of -03:00 is -10800 seconds, and converting to that same offset leaves 10:30 as
    // 10:30, whatever the time zone of the computer.
    return dh.toOffsetFromUtc(dh.offsetFromUtc()).toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"));
}

// The document's own description comes first for code 99, then the name shared with the SAT
// receipts, then the codes named here. An unknown code falls back to xPag, and to "Outros" when
// that is empty too.
QString nomePagamento(const No& detPag) {
    const QString tPag = detPag.valor(u"tPag");
    const QString xPag = detPag.valor(u"xPag");
    if (tPag == QLatin1String("99") && !xPag.isEmpty()) return xPag;
    if (const auto mp = sat::codigoMPDeCodigo(tPag)) return sat::nomePagamento(*mp);
    if (tPag == QLatin1String("20")) return QStringLiteral("PIX Estático");
    if (tPag == QLatin1String("21")) return QStringLiteral("Crédito em Loja");
    if (tPag == QLatin1String("22")) return QStringLiteral("Pagamento Eletrônico não Informado");
    return xPag.isEmpty() ? QStringLiteral("Outros") : xPag;
}

// Adds the QR code and the closing step to the shared line builder. It holds the options by
// reference, so they must outlive it.
class Montador : public sat::MontadorLayout {
public:
    explicit Montador(const OpcoesDanfe& o) : m_o(o) {}

    void qrcode(const QString& conteudo) { tipo(Tipo::QRCode, conteudo).ladoMinimoMm = kLadoMinimoQRDanfeMm; }

    // Called last: it puts the title, the copies and the column count on the collected lines and
    // returns the layout.
    LayoutExtrato fim(const QString& titulo) {
        m_layout.titulo = titulo;
        // A setting of zero or less still prints one copy.
        m_layout.copias = qMax(1, m_o.extrato.numeroCopias);
        m_layout.colunas = sat::colunasDaBobina(m_o.extrato.larguraBobina);
        return m_layout;
    }

    const OpcoesDanfe& opcoes() const { return m_o; }

private:
    const OpcoesDanfe& m_o;
};

QString br(const Decimal& v) {
    return v.toBr(2);
}

// "12345678" becomes "12345-678"; text of any other length is printed as it came.
QString formataCep(const QString& cep) {
    return cep.size() == 8 ? cep.left(5) + QLatin1Char('-') + cep.mid(5) : cep;
}

// Gives an empty string for a missing address, so callers can skip the line. Blank parts are left
// out before joining, which avoids two dashes in a row.
QString endereco(const No* e) {
    if (!e) return {};
    QString rua = e->valor(u"xLgr");
    if (const QString nro = e->valor(u"nro"); !nro.isEmpty()) rua += QStringLiteral(", ") + nro;
    if (const QString cpl = e->valor(u"xCpl"); !cpl.isEmpty()) rua += QLatin1Char(' ') + cpl;
    QStringList partes;
    for (const QString& p : {rua, e->valor(u"xBairro"), e->valor(u"xMun"), e->valor(u"UF")})
        if (!p.trimmed().isEmpty()) partes << p.trimmed();
    if (const QString cep = e->valor(u"CEP"); !cep.isEmpty())
        partes << QStringLiteral("CEP: ") + formataCep(cep);
    return partes.join(QStringLiteral(" - "));
}

// The NFC-e read from a procNFe or a bare NFe.
struct Nota {
    std::shared_ptr<const No> raiz; // shared: the pointers below point into it
    // Never null in a Nota that leNota has returned; inf() dereferences it without a test.
    const No* infNFe = nullptr;
    const No* prot = nullptr; // protNFe/infProt, null when not yet authorised
    QString chave;
    int tpAmb = 0;
    int tpEmis = 0;

    const No& inf() const { return *infNFe; }
};

// Accepts a bare NFe or one wrapped in nfeProc and refuses whatever could not be printed as a
// valid receipt. The order matters: infNFe must be found before inf() may be used, and the key
// must be known before the protocol is compared with it.
Nota leNota(const QByteArray& xml) {
    Nota n;
    n.raiz = std::make_shared<const No>(leXml(xml, "O arquivo da NFC-e"));
    const No& raiz = *n.raiz;
    const No* nfe = raiz.nome == QLatin1String("NFe") ? &raiz : raiz.filho(u"NFe");
    // A root of another name is refused even when it happens to have an NFe child.
    if (raiz.nome != QLatin1String("NFe") && raiz.nome != QLatin1String("nfeProc")) nfe = nullptr;
    n.infNFe = nfe ? nfe->filho(u"infNFe") : nullptr;
    if (!n.infNFe) erro(QStringLiteral("O arquivo não é uma NFC-e (raiz %1)").arg(raiz.nome));
    const QString mod = n.inf().valor(u"ide/mod");
    if (mod != QLatin1String("65")) erro(QStringLiteral("O arquivo não é uma NFC-e (modelo %1)").arg(mod));
    const QString id = n.infNFe->atributos.value(QStringLiteral("Id")).toString();
    // The Id attribute is "NFe" followed by the 44 characters of the key, so the key starts at
    // position 3.
    n.chave = id.startsWith(QLatin1String("NFe")) ? id.mid(3) : id;
    if (!ChaveValida(n.chave)) erro(QStringLiteral("NFC-e com chave de acesso inválida: %1").arg(id));
    // A missing or unreadable number becomes 0, which matches neither homologation (2) nor
    // contingency (9).
    n.tpAmb = n.inf().valor(u"ide/tpAmb").toInt();
    n.tpEmis = n.inf().valor(u"ide/tpEmis").toInt();
    // Parsed here so a bad date or total fails before anything is laid out.
    dataHora(n.inf().valor(u"ide/dhEmi"), QStringLiteral("ide/dhEmi"));
    decimal(n.inf(), u"total/ICMSTot/vNF", true);

    // Stays null for a bare NFe and for an nfeProc without infProt; both then pass only as
    // contingency documents.
    if (raiz.nome == QLatin1String("nfeProc")) n.prot = raiz.caminho(u"protNFe/infProt");
    if (n.prot) {
        // A protocol may also record a refusal, so its presence alone proves nothing; these two
        // codes are the ones taken as authorised.
        const QString cStat = n.prot->valor(u"cStat");
        if (cStat != QLatin1String("100") && cStat != QLatin1String("150"))
            erro(QStringLiteral("NFC-e não autorizada (%1: %2)").arg(cStat, n.prot->valor(u"xMotivo")));
        // Keeps the protocol of one sale from being printed on the receipt of another.
        if (n.prot->valor(u"chNFe") != n.chave)
            erro(QStringLiteral("O protocolo é de outra NFC-e (chave %1)").arg(n.prot->valor(u"chNFe")));
        dataHora(n.prot->valor(u"dhRecbto"), QStringLiteral("protNFe/dhRecbto"));
    } else if (n.tpEmis != 9) {
        erro(QStringLiteral("NFC-e sem protocolo de autorização"));
    }
    // `nfe` cannot be null here, because infNFe was found below it.
    if (nfe->valor(u"infNFeSupl/qrCode").isEmpty()) erro(QStringLiteral("NFC-e sem QR Code (infNFeSupl)"));
    return n;
}

// Division I.
void emitente(Montador& m, const Nota& n) {
    // Each call such as m.centro adds a line and returns a reference to it, through which the
    // style is set at once.
    const No* e = n.inf().filho(u"emit");
    if (!e) erro(QStringLiteral("NFC-e sem emitente"));
    if (!m.opcoes().extrato.logo.isEmpty()) m.tipo(Tipo::Logo, m.opcoes().extrato.logo);
    if (const QString fant = e->valor(u"xFant"); !fant.isEmpty()) m.centro(fant).pequeno = true;
    m.centro(e->valor(u"xNome")).negrito = true;
    const QString cnpj = e->valor(u"CNPJ");
    // The CPF is used only when the issuer has no CNPJ.
    QString regs = cnpj.isEmpty() ? QStringLiteral("CPF: ") + sat::formataCpfCnpj(e->valor(u"CPF"))
                                  : QStringLiteral("CNPJ: ") + sat::formataCpfCnpj(cnpj);
    if (const QString ie = e->valor(u"IE"); !ie.isEmpty()) regs += QStringLiteral("  IE: ") + ie;
    m.centro(regs).pequeno = true;
    if (const QString end = endereco(e->filho(u"enderEmit")); !end.isEmpty()) m.centro(end).pequeno = true;
}

// Division II.
void titulo(Montador& m) {
    m.separador();
    m.centro(QStringLiteral("Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica")).negrito = true;
    m.separador();
}

// Division III.
void itens(Montador& m, const Nota& n) {
    const sat::ExtratoOpcoes& o = m.opcoes().extrato;
    m.valor(QStringLiteral("Código Descrição Qtde UN Vl Unit"), QStringLiteral("Vl Total")).pequeno = true;
    m.separador();
    // Each item takes a line for code and description, one for quantity, unit price and total, and
    // further lines only for a discount or surcharge that is not zero.
    for (const No* det : n.inf().todos(u"det")) {
        const No* p = det->filho(u"prod");
        if (!p) erro(QStringLiteral("NFC-e com item sem produto"));
        m.texto(p->valor(u"cProd") + QLatin1Char(' ') + p->valor(u"xProd"));
        const QString conta = decimal(*p, u"qCom").toBr(o.casasQCom) + QLatin1Char(' ') + p->valor(u"uCom") +
                              QStringLiteral(" x ") + decimal(*p, u"vUnCom").toBr(o.casasVUnCom);
        // vProd is the one amount an item must have; a missing quantity or unit price would print
        // as zero. It is shown before any discount, which follows on its own line.
        m.valor(QStringLiteral("    ") + conta, br(decimal(*p, u"vProd", true)));
        if (const Decimal d = decimal(*p, u"vDesc"); !d.isZero())
            m.valor(QStringLiteral("    desconto"), QStringLiteral("-") + br(d));
        // Other costs, freight and insurance share one line: 1.00, 2.00 and 0.50 print as +3,50.
        const Decimal acr = decimal(*p, u"vOutro") + decimal(*p, u"vFrete") + decimal(*p, u"vSeg");
        if (!acr.isZero()) m.valor(QStringLiteral("    acréscimo"), QStringLiteral("+") + br(acr));
    }
    m.separador();
}

// Division IV.
void totais(Montador& m, const Nota& n) {
    // Cannot be null: leNota has already demanded vNF below this same node.
    const No* t = n.inf().caminho(u"total/ICMSTot");
    // Counts the item entries, not the units sold: a single item with a quantity of 5 counts as 1.
    m.valor(QStringLiteral("Qtde. total de itens"), QString::number(n.inf().todos(u"det").size()));
    m.valor(QStringLiteral("Valor total R$"), br(decimal(*t, u"vProd")));
    if (const Decimal d = decimal(*t, u"vDesc"); !d.isZero()) m.valor(QStringLiteral("Desconto R$"), br(d));
    const Decimal acr = decimal(*t, u"vOutro") + decimal(*t, u"vFrete") + decimal(*t, u"vSeg");
    if (!acr.isZero()) m.valor(QStringLiteral("Acréscimos R$"), br(acr));
    LinhaExtrato& pagar = m.valor(QStringLiteral("Valor a Pagar R$"), br(decimal(*t, u"vNF", true)));
    pagar.negrito = true;
    m.valor(QStringLiteral("FORMA PAGAMENTO"), QStringLiteral("VALOR PAGO R$")).negrito = true;
    // A document without a pag group prints the heading with no payments below it.
    if (const No* pag = n.inf().filho(u"pag")) {
        for (const No* d : pag->todos(u"detPag"))
            m.valor(nomePagamento(*d), br(decimal(*d, u"vPag")));
        if (const Decimal troco = decimal(*pag, u"vTroco"); !troco.isZero())
            m.valor(QStringLiteral("Troco R$"), br(troco));
    }
    m.separador();
}

// Division V.
void tributos(Montador& m, const Nota& n) {
    // Tests the text and not the amount, so a stated 0.00 is still printed and only an absent
    // value leaves the division out.
    if (n.inf().valor(u"total/ICMSTot/vTotTrib").isEmpty()) return;
    m.valor(QStringLiteral("Informação dos Tributos Totais Incidentes (Lei Federal 12.741/2012)"),
            QStringLiteral("R$ ") + br(decimal(n.inf(), u"total/ICMSTot/vTotTrib")))
        .pequeno = true;
    m.separador();
}

// The setting can force the banner on or off; only PeloDocumento lets the document's environment
// decide, where 2 is homologation.
bool homologacao(const OpcoesDanfe& o, int tpAmb) {
    switch (o.extrato.bannerTeste) {
    case sat::ExtratoOpcoes::Banner::Sempre:
        return true;
    case sat::ExtratoOpcoes::Banner::Nunca:
        return false;
    case sat::ExtratoOpcoes::Banner::PeloDocumento:
        break;
    }
    return tpAmb == 2;
}

// The fiscal messages: environment, contingency, the tax office's texts.
void mensagemFiscal(Montador& m, const Nota& n) {
    // Remembers whether a line was printed, so that an ordinary sale does not get two separators
    // in a row.
    bool algum = false;
    if (homologacao(m.opcoes(), n.tpAmb)) {
        m.centro(QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL")).negrito = true;
        algum = true;
    }
    if (n.tpEmis == 9) {
        m.centro(QStringLiteral("EMITIDA EM CONTINGÊNCIA")).negrito = true;
        // A contingency receipt printed again after its authorisation keeps the line above but
        // loses this one.
        if (!n.prot) m.centro(QStringLiteral("Pendente de autorização")).negrito = true;
        algum = true;
    }
    for (const QString& t :
         {n.inf().valor(u"infAdic/infAdFisco"), n.prot ? n.prot->valor(u"xMsg") : QString()}) {
        if (t.isEmpty()) continue;
        m.centro(t).pequeno = true;
        algum = true;
    }
    if (algum) m.separador();
}

// Division VI.
void consultaChave(Montador& m, const QString& urlChave, const QString& chave) {
    m.centro(QStringLiteral("Consulte pela Chave de Acesso em")).negrito = true;
    m.centro(urlChave).pequeno = true;
    // 54 characters: on narrow paper two lines of whole groups, not a wrap in the middle of one.
    const QString grupos = sat::agrupaChave(chave);
    // Of the eleven groups, the first six with their five spaces fill 29 characters. The space at
    // position 29 is dropped, and the other five groups start at 30 and take 24.
    const QStringList partes = sat::colunasDaBobina(m.opcoes().extrato.larguraBobina) < 48
                                   ? QStringList{grupos.left(29), grupos.mid(30)}
                                   : QStringList{grupos};
    for (const QString& p : partes)
        m.centro(p).pequeno = true;
}

// Division VII.
void consumidor(Montador& m, const No& inf) {
    // Takes the first identification found: CPF, CNPJ, then a foreign one. The last is tested by
    // the presence of its element, so an empty idEstrangeiro still counts as an identified
    // consumer.
    const No* d = inf.filho(u"dest");
    QString doc;
    if (d && !d->valor(u"CPF").isEmpty())
        doc = QStringLiteral("CPF: ") + sat::formataCpfCnpj(d->valor(u"CPF"));
    else if (d && !d->valor(u"CNPJ").isEmpty())
        doc = QStringLiteral("CNPJ: ") + sat::formataCpfCnpj(d->valor(u"CNPJ"));
    else if (d && d->filho(u"idEstrangeiro"))
        doc = QStringLiteral("Id. Estrangeiro: ") + d->valor(u"idEstrangeiro");
    if (doc.isEmpty()) {
        m.centro(QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO")).negrito = true;
        return;
    }
    QString linha = QStringLiteral("CONSUMIDOR - ") + doc;
    // `d` is not null here, since doc is filled only when dest exists.
    if (const QString nome = d->valor(u"xNome"); !nome.isEmpty()) linha += QStringLiteral(" - ") + nome;
    m.centro(linha).negrito = true;
    if (const QString end = endereco(d->filho(u"enderDest")); !end.isEmpty()) m.centro(end).pequeno = true;
}

// Number 123 of series 1 gives "NFC-e nº 000000123 Série 001"; longer values are not cut.
QString numeroSerie(const No& inf) {
    return QStringLiteral("NFC-e nº %1 Série %2")
        .arg(inf.valor(u"ide/nNF").rightJustified(9, QLatin1Char('0')),
             inf.valor(u"ide/serie").rightJustified(3, QLatin1Char('0')));
}

// Division VIII.
void identificacao(Montador& m, const Nota& n) {
    m.centro(numeroSerie(n.inf()) + QLatin1Char(' ') +
             dataHora(n.inf().valor(u"ide/dhEmi"), QStringLiteral("ide/dhEmi")))
        .negrito = true;
    // Without a protocol the receipt stops here; mensagemFiscal has already marked it as pending.
    if (!n.prot) return;
    m.centro(QStringLiteral("Protocolo de Autorização: ") + n.prot->valor(u"nProt"));
    m.centro(QStringLiteral("Data de Autorização: ") +
             dataHora(n.prot->valor(u"dhRecbto"), QStringLiteral("protNFe/dhRecbto")));
}

// infNFeSupl stands beside infNFe and not inside it, so the search starts again from the NFe node.
// leNota has made sure that this node exists.
QString infNFeSupl(const Nota& n, QStringView campo) {
    const No* nfe = n.raiz->nome == QLatin1String("NFe") ? n.raiz.get() : n.raiz->filho(u"NFe");
    return nfe->valor(QStringLiteral("infNFeSupl/") + campo.toString());
}

// The issuer's message to the consumer: infCpl, then the setting's text
// unless the document already carries it.
void mensagemContribuinte(Montador& m, const Nota& n) {
    QStringList linhas;
    const QString infCpl = n.inf().valor(u"infAdic/infCpl");
    if (!infCpl.isEmpty()) linhas << infCpl;
    const QString extra = m.opcoes().mensagemConsumidor.trimmed();
    // Stops the same message from being printed twice when it was already written into infCpl at
    // issue.
    if (!extra.isEmpty() && !infCpl.contains(extra)) linhas << extra;
    if (linhas.isEmpty()) return;
    m.separador();
    for (const QString& l : std::as_const(linhas))
        m.centro(l).pequeno = true;
}

} // namespace

// The calls follow the printed order of the divisions, and each adds its lines after the previous
// ones, so moving a call moves its part of the receipt.
LayoutExtrato MontaDanfeNFCe(const QByteArray& procNFeOuNFe, const OpcoesDanfe& opcoes) {
    const Nota n = leNota(procNFeOuNFe);
    Montador m(opcoes);
    emitente(m, n);
    titulo(m);
    // Only the item lines go; the totals below still state how many items there were.
    if (!opcoes.resumido) itens(m, n);
    totais(m, n);
    tributos(m, n);
    mensagemFiscal(m, n);
    consultaChave(m, infNFeSupl(n, u"urlChave"), n.chave);
    m.separador();
    consumidor(m, n.inf());
    m.separador();
    identificacao(m, n);
    m.qrcode(infNFeSupl(n, u"qrCode"));
    mensagemContribuinte(m, n);
    return m.fim(QStringLiteral("DANFE ") + numeroSerie(n.inf()));
}

// Checks the note as for a normal receipt, then the event against it. `inf` is the cancellation as
// it was requested and `ret` the state's record of it; both must name this key and the same event
// type, or the receipt would claim a cancellation that belongs to something else.
LayoutExtrato MontaDanfeCancelamento(const QByteArray& procNFe, const QByteArray& procEventoNFe,
                                     const OpcoesDanfe& opcoes) {
    const Nota n = leNota(procNFe);
    const No ev = leXml(procEventoNFe, "O arquivo do evento");
    const No* inf = ev.caminho(u"evento/infEvento");
    const No* ret = ev.caminho(u"retEvento/infEvento");
    // Both parts must be present before any value is read from them.
    if (ev.nome != QLatin1String("procEventoNFe") || !inf || !ret)
        erro(QStringLiteral("O arquivo não é um evento registrado de NF-e (raiz %1)").arg(ev.nome));
    const QString tpEvento = inf->valor(u"tpEvento");
    if (tpEvento != QLatin1String("110111") && tpEvento != QLatin1String("110112"))
        erro(QStringLiteral("O evento %1 não é um cancelamento").arg(tpEvento));
    if (inf->valor(u"chNFe") != n.chave)
        erro(QStringLiteral("O cancelamento não é da NFC-e informada (chave %1)").arg(inf->valor(u"chNFe")));
    // The request alone cancels nothing: one of these three codes in the state's record is needed.
    const QString cStat = ret->valor(u"cStat");
    if (cStat != QLatin1String("135") && cStat != QLatin1String("136") && cStat != QLatin1String("155"))
        erro(QStringLiteral("Cancelamento não registrado (%1: %2)").arg(cStat, ret->valor(u"xMotivo")));
    if (ret->valor(u"chNFe") != n.chave || ret->valor(u"tpEvento") != tpEvento)
        erro(QStringLiteral("O registro do evento é de outro documento (chave %1, evento %2)")
                 .arg(ret->valor(u"chNFe"), ret->valor(u"tpEvento")));
    const bool substituicao = tpEvento == QLatin1String("110112");

    Montador m(opcoes);
    emitente(m, n);
    m.separador();
    LinhaExtrato& t = m.centro(substituicao ? QStringLiteral("CANCELAMENTO POR SUBSTITUIÇÃO DE NFC-e")
                                            : QStringLiteral("CANCELAMENTO DE NFC-e"));
    t.negrito = true;
    t.grande = true;
    m.separador();
    // The environment comes from the record of the event, not from the note's own tpAmb.
    if (homologacao(opcoes, ret->valor(u"tpAmb").toInt())) {
        m.centro(QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL")).negrito = true;
        m.separador();
    }

    m.centro(QStringLiteral("DADOS DA NFC-e CANCELADA")).negrito = true;
    m.centro(numeroSerie(n.inf()) + QLatin1Char(' ') +
             dataHora(n.inf().valor(u"ide/dhEmi"), QStringLiteral("ide/dhEmi")));
    // A note issued in contingency may have no protocol, and then this line is left out.
    if (n.prot) m.centro(QStringLiteral("Protocolo de Autorização: ") + n.prot->valor(u"nProt"));
    consumidor(m, n.inf());
    m.valor(QStringLiteral("Valor total R$"), br(decimal(n.inf(), u"total/ICMSTot/vNF", true))).negrito =
        true;
    consultaChave(m, infNFeSupl(n, u"urlChave"), n.chave);
    m.qrcode(infNFeSupl(n, u"qrCode"));
    m.separador();

    m.centro(QStringLiteral("DADOS DO CANCELAMENTO")).negrito = true;
    m.centro(QStringLiteral("Protocolo: ") + ret->valor(u"nProt"));
    const QString registro = ret->valor(u"dhRegEvento");
    // When the record has no date of its own, the date of the request stands in for it.
    m.centro(
        QStringLiteral("Data do registro: ") +
        dataHora(registro.isEmpty() ? inf->valor(u"dhEvento") : registro, QStringLiteral("dhRegEvento")));
    // Only a cancellation by substitution names the key of the note that takes this one's place.
    if (substituicao)
        m.centro(QStringLiteral("NFC-e substituta: ") + sat::agrupaChave(inf->valor(u"detEvento/chNFeRef")))
            .pequeno = true;
    if (const QString just = inf->valor(u"detEvento/xJust"); !just.isEmpty())
        m.texto(QStringLiteral("Justificativa: ") + just).pequeno = true;
    return m.fim(QStringLiteral("Cancelamento ") + numeroSerie(n.inf()));
}

} // namespace kpdv::nfce
