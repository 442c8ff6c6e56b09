/*
 * Wraps messages in SOAP 1.2 envelopes and takes them out again, and also picks elements or their
 * text out of any XML. The reading functions parse the bytes with le into a tree of their own;
 * ConteudoSoap and Elementos then pass through documentoProprio, which turns one element into
 * standalone bytes. That step edits the tree for a moment, so its order matters to the loops that
 * call it.
 */
#include "fiscal/nfce/Soap.h"

#include "fiscal/nfce/Interno.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <stdexcept>

namespace kpdv::nfce {

namespace {

const char kSoap12[] = "http://www.w3.org/2003/05/soap-envelope";

// Gives an empty DocPtr for text that does not parse, and each caller decides what that means.
// Network access is off and parser messages are silenced.
DocPtr le(const QByteArray& xml) {
    return DocPtr(xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

bool declarado(xmlNodePtr no, xmlNsPtr ns) {
    for (xmlNodePtr n = no; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        for (xmlNsPtr d = n->nsDef; d; d = d->next)
            if (xmlStrEqual(d->prefix, ns->prefix) && xmlStrEqual(d->href, ns->href)) return true;
        if (declarado(n->children, ns)) return true;
    }
    return false;
}

// Gathers the namespaces of elements and attributes by pointer, each xmlNs once. Siblings of the
// first node are walked as well, which is why documentoProprio cuts that link before calling.
void usados(xmlNodePtr no, QList<xmlNsPtr>& r) {
    for (xmlNodePtr n = no; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (n->ns && !r.contains(n->ns)) r.append(n->ns);
        for (xmlAttrPtr a = n->properties; a; a = a->next)
            if (a->ns && !r.contains(a->ns)) r.append(a->ns);
        usados(n->children, r);
    }
}

// The element as a document of its own. Only the namespaces it uses and
// inherits are declared again on it: one inherited from the envelope that it
// does not use would change its canonical form, and so its signature.
QByteArray documentoProprio(xmlDocPtr doc, xmlNodePtr elemento) {
    QList<xmlNsPtr> ns;
    xmlNodePtr proximo = elemento->next;
    elemento->next = nullptr; // walk the element alone
    usados(elemento, ns);
    for (xmlNsPtr n : ns)
        if (!declarado(elemento, n)) xmlNewNs(elemento, n->href, n->prefix);
    // Put back before anything else reads the tree: junta still follows this link to the next
    // sibling, and freeing the document must reach those nodes.
    elemento->next = proximo;
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> b(xmlBufferCreate(), xmlBufferFree);
    // Level 0 and format 0 add no indentation; extra white space would alter a signed element.
    if (!b || xmlNodeDump(b.get(), doc, elemento, 0, 0) < 0) throw std::runtime_error("sem memória");
    return QByteArray(reinterpret_cast<const char*>(xmlBufferContent(b.get())), xmlBufferLength(b.get()));
}

void junta(xmlNodePtr no, const char* nome, QList<QByteArray>& r) {
    for (xmlNodePtr n = no; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        // A match is not searched further, so a same-named element nested in it stays part of that
        // document instead of being listed again.
        if (xmlStrEqual(n->name, BAD_CAST nome))
            r.append(documentoProprio(n->doc, n));
        else
            junta(n->children, nome, r);
    }
}

} // namespace

QString NamespaceServico(const QString& servico) {
    return QStringLiteral("http://www.portalfiscal.inf.br/nfe/wsdl/") + servico;
}

QByteArray EnvelopeSoap(const QString& servico, const QByteArray& mensagem, bool resposta) {
    const QByteArray elemento = resposta ? "nfeResultMsg" : "nfeDadosMsg";
    // The message is pasted in byte for byte, so it must be UTF-8 and carry no XML declaration of
    // its own.
    return QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?><soap12:Envelope xmlns:soap12=\"") +
           kSoap12 + "\"><soap12:Body><" + elemento + " xmlns=\"" + NamespaceServico(servico).toUtf8() +
           "\">" + mensagem + "</" + elemento + "></soap12:Body></soap12:Envelope>";
}

QByteArray ConteudoSoap(const QByteArray& envelope, bool resposta) {
    DocPtr doc = le(envelope);
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    if (!raiz || !xmlStrEqual(raiz->name, BAD_CAST "Envelope") || !raiz->ns ||
        !xmlStrEqual(raiz->ns->href, BAD_CAST kSoap12))
        throw std::runtime_error("mensagem SOAP 1.2 inválida");
    xmlNodePtr dados = ProcuraElemento(raiz, resposta ? "nfeResultMsg" : "nfeDadosMsg");
    xmlNodePtr mensagem = dados ? dados->children : nullptr;
    // Skips white space and comments in front of the message; only the first element is taken.
    while (mensagem && mensagem->type != XML_ELEMENT_NODE)
        mensagem = mensagem->next;
    if (!mensagem) throw std::runtime_error("mensagem SOAP sem conteúdo");
    return documentoProprio(doc.get(), mensagem);
}

QList<QByteArray> Elementos(const QByteArray& xml, const char* nome) {
    DocPtr doc = le(xml);
    if (!doc) throw std::runtime_error("XML mal formado");
    QList<QByteArray> r;
    junta(xmlDocGetRootElement(doc.get()), nome, r);
    return r;
}

QString TextoElemento(const QByteArray& xml, const char* nome) {
    DocPtr doc = le(xml);
    xmlNodePtr n = doc ? ProcuraElemento(xmlDocGetRootElement(doc.get()), nome) : nullptr;
    if (!n) return {};
    // The content is a newly allocated copy that joins the text of all descendants, so it has to
    // be released with xmlFree.
    xmlChar* t = xmlNodeGetContent(n);
    const QString r = QString::fromUtf8(reinterpret_cast<const char*>(t));
    xmlFree(t);
    return r;
}

} // namespace kpdv::nfce
