/*
 * Signs one element of an XML document and checks such signatures, using xmlsec for the signature
 * and OpenSSL for the certificate chain. AssinaXml and VerificaXml both start with localiza, which
 * parses the text and registers the element's Id, and then look for a Signature among the
 * element's siblings. VerificaXml shows only that the document matches the certificate it carries;
 * CadeiaConfiavel judges that certificate, and ProblemaAssinaturaConfiavel runs the two in that
 * order. Signing reports failure by throwing, while the checks return a reason for a bad document
 * or certificate.
 */
#include "fiscal/nfce/Assinatura.h"

#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/Interno.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace kpdv::nfce {

namespace {

using DsigPtr = std::unique_ptr<xmlSecDSigCtx, Libera<xmlSecDSigCtx, xmlSecDSigCtxDestroy>>;
using StorePtr = std::unique_ptr<X509_STORE, Libera<X509_STORE, X509_STORE_free>>;
using StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Libera<X509_STORE_CTX, X509_STORE_CTX_free>>;

const xmlChar kDsigNs[] = "http://www.w3.org/2000/09/xmldsig#";

[[noreturn]] void falha(const char* oQue) {
    throw std::runtime_error(std::string("assinatura digital: ") + oQue);
}

// Concurrent first callers wait for one initialisation. When falha throws inside call_once the
// flag stays unset, so the next call tries again.
void iniciaXmlsec() {
    static std::once_flag uma;
    std::call_once(uma, [] {
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 ||
            xmlSecCryptoInit() < 0)
            falha("xmlsec não iniciou");
        // Base64 on one line and no line feeds around it: the layout forbids
        // line breaks in the values.
        xmlSecBase64SetDefaultLineSize(1 << 20);
        xmlSecSetDefaultLineFeed(BAD_CAST "");
    });
}

// Looks only at the children of the element's parent, so a Signature nested elsewhere is not
// found. The namespace is compared by its address, so the prefix used does not matter.
xmlNodePtr assinaturaAoLado(xmlNodePtr elemento) {
    for (xmlNodePtr n = elemento->parent ? elemento->parent->children : nullptr; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, BAD_CAST "Signature") && n->ns &&
            xmlStrEqual(n->ns->href, kDsigNs))
            return n;
    return nullptr;
}

// The outcome of localiza, read in this order: no doc means the XML did not parse, no elemento
// means it was not found, an empty id means it cannot be referenced. elemento points into doc and
// is valid only while this object lives.
struct Alvo {
    DocPtr doc;
    xmlNodePtr elemento = nullptr;
    QByteArray id;
};

// Parses without touching the network or entities, and declares the
// element's Id so the Reference finds it without a schema.
Alvo localiza(const QByteArray& xml, const char* elemento) {
    iniciaXmlsec();
    Alvo a;
    a.doc.reset(
        xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET));
    if (!a.doc) return a;
    a.elemento = ProcuraElemento(xmlDocGetRootElement(a.doc.get()), elemento);
    if (!a.elemento) return a;
    // xmlAddID needs the attribute node itself, while xmlGetProp returns an allocated copy of its
    // text that must be freed.
    xmlAttrPtr atributo = xmlHasProp(a.elemento, BAD_CAST "Id");
    xmlChar* id = atributo ? xmlGetProp(a.elemento, BAD_CAST "Id") : nullptr;
    if (id) {
        a.id = QByteArray(reinterpret_cast<const char*>(id));
        xmlFree(id);
        // xmlAddID returns null when that ID is already registered in the document. Clearing the
        // id makes both callers refuse the element.
        if (!xmlAddID(nullptr, a.doc.get(), BAD_CAST a.id.constData(), atributo)) a.id.clear();
    }
    return a;
}

QByteArray serializa(xmlDocPtr doc, xmlNodePtr raiz) {
    // The root only: no XML declaration, so the document nests in a message.
    xmlBufferPtr buffer = xmlBufferCreate();
    if (!buffer) falha("sem memória");
    std::unique_ptr<xmlBuffer, Libera<xmlBuffer, xmlBufferFree>> b(buffer);
    // The last zero turns formatting off: indentation added inside the signed element would change
    // its digest.
    if (xmlNodeDump(buffer, doc, raiz, 0, 0) < 0) falha("não serializou");
    return QByteArray(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
}

} // namespace

QByteArray AssinaXml(const QByteArray& xml, const char* elemento, const CertificadoA1& certificado) {
    Alvo a = localiza(xml, elemento);
    if (!a.doc) falha("XML mal formado");
    if (!a.elemento) falha("elemento a assinar não encontrado");
    if (a.id.isEmpty()) falha("elemento sem Id ou Id repetido");

    xmlNodePtr sig = assinaturaAoLado(a.elemento);
    // A Signature already beside the element is used as it stands; the template is built only when
    // there is none.
    if (!sig) {
        sig = xmlSecTmplSignatureCreate(a.doc.get(), xmlSecTransformInclC14NId, xmlSecTransformRsaSha1Id,
                                        nullptr);
        if (!sig || !xmlAddChild(a.elemento->parent, sig)) falha("modelo da assinatura");
        // An Id of "NFe1" gives the URI "#NFe1", the same form VerificaXml compares.
        const QByteArray uri = "#" + a.id;
        xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha1Id, nullptr,
                                                         BAD_CAST uri.constData(), nullptr);
        // The order matters: the enveloped transform takes the Signature out of the node set, and
        // canonicalisation then turns what remains into the bytes to digest.
        if (!ref || !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) ||
            !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId))
            falha("referência");
        xmlNodePtr keyInfo = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
        xmlNodePtr x509 = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
        // Adds an empty certificate node, which signing fills from the certificate attached to the
        // key below.
        if (!x509 || !xmlSecTmplX509DataAddCertificate(x509)) falha("KeyInfo");
    }

    DsigPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) falha("contexto");
    QByteArray chave = certificado.chavePrivadaPem();
    ctx->signKey = xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(chave.constData()),
                                                static_cast<xmlSecSize>(chave.size()), xmlSecKeyDataFormatPem,
                                                nullptr, nullptr, nullptr);
    // Runs before the checks that may throw, so a key that fails to load does not skip it.
    OPENSSL_cleanse(chave.data(), static_cast<size_t>(chave.size()));
    const QByteArray der = certificado.certificadoDer();
    if (!ctx->signKey ||
        xmlSecCryptoAppKeyCertLoadMemory(ctx->signKey, reinterpret_cast<const xmlSecByte*>(der.constData()),
                                         static_cast<xmlSecSize>(der.size()), xmlSecKeyDataFormatCertDer) < 0)
        falha("chave ou certificado ilegível");
    // Writes the digest, the signature value and the certificate into the tree of a.doc, which is
    // why the same tree is serialised next.
    if (xmlSecDSigCtxSign(ctx.get(), sig) < 0) falha("não assinou");
    return serializa(a.doc.get(), xmlDocGetRootElement(a.doc.get()));
}

// certificadoDer is filled before the signature is checked, so it may be present in a refused
// result; valida decides. A failure to start xmlsec or create its context still throws.
Verificacao VerificaXml(const QByteArray& xml, const char* elemento) {
    Verificacao v;
    const auto recusa = [&](const QString& motivo) {
        v.motivo = motivo;
        return v;
    };
    Alvo a = localiza(xml, elemento);
    if (!a.doc) return recusa(QStringLiteral("XML mal formado"));
    if (!a.elemento) return recusa(QStringLiteral("elemento assinado ausente"));
    if (a.id.isEmpty()) return recusa(QStringLiteral("elemento sem Id ou Id repetido"));
    xmlNodePtr sig = assinaturaAoLado(a.elemento);
    if (!sig) return recusa(QStringLiteral("assinatura ausente"));

    // One Reference, to this element: a signature over something else
    // proves nothing about it.
    xmlNodePtr signedInfo = xmlSecFindChild(sig, BAD_CAST "SignedInfo", kDsigNs);
    // A missing SignedInfo leaves the count at zero, and a Reference without a URI leaves uri
    // empty; the test after the loop refuses both.
    int referencias = 0;
    QByteArray uri;
    for (xmlNodePtr n = signedInfo ? signedInfo->children : nullptr; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE || !xmlStrEqual(n->name, BAD_CAST "Reference")) continue;
        ++referencias;
        if (xmlChar* u = xmlGetProp(n, BAD_CAST "URI")) {
            uri = QByteArray(reinterpret_cast<const char*>(u));
            xmlFree(u);
        }
    }
    if (referencias != 1 || uri != "#" + a.id)
        return recusa(QStringLiteral("a referência da assinatura não é o elemento assinado"));

    xmlNodePtr certNo = ProcuraElemento(sig->children, "X509Certificate");
    xmlChar* conteudo = certNo ? xmlNodeGetContent(certNo) : nullptr;
    if (conteudo) {
        // fromBase64 skips characters outside the alphabet, so a value broken over several lines
        // still decodes.
        v.certificadoDer =
            QByteArray::fromBase64(QByteArray(reinterpret_cast<const char*>(conteudo)).trimmed());
        xmlFree(conteudo);
    }
    if (v.certificadoDer.isEmpty()) return recusa(QStringLiteral("assinatura sem certificado"));

    DsigPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) falha("contexto");
    // Takes the key from the same bytes returned in certificadoDer, so a later chain check
    // concerns the certificate that verified the signature.
    ctx->signKey =
        xmlSecCryptoAppKeyLoadMemory(reinterpret_cast<const xmlSecByte*>(v.certificadoDer.constData()),
                                     static_cast<xmlSecSize>(v.certificadoDer.size()),
                                     xmlSecKeyDataFormatCertDer, nullptr, nullptr, nullptr);
    if (!ctx->signKey) return recusa(QStringLiteral("certificado da assinatura ilegível"));
    // The key comes from the certificate just read; its trust is checked
    // apart (CadeiaConfiavel), not by KeyInfo processing.
    ctx->keyInfoReadCtx.flags |= XMLSEC_KEYINFO_FLAGS_X509DATA_DONT_VERIFY_CERTS;
    // Both tests are needed: the return value tells whether processing ran, and a digest or
    // signature that does not match shows in status.
    if (xmlSecDSigCtxVerify(ctx.get(), sig) < 0 || ctx->status != xmlSecDSigStatusSucceeded)
        return recusa(QStringLiteral("assinatura não confere com o documento"));
    v.valida = true;
    return v;
}

// motivo may be null and is left untouched on success. Refusals also empty OpenSSL's error queue
// for this thread, so later calls do not pick up stale errors.
bool CadeiaConfiavel(const QByteArray& certificadoDer, const QByteArray& autoridadesPem, QString* motivo) {
    const auto recusa = [&](const QString& m) {
        if (motivo) *motivo = m;
        ERR_clear_error();
        return false;
    };
    // d2i_X509 advances the pointer it is given, hence the separate variable.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(certificadoDer.constData());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(certificadoDer.size())));
    if (!cert) return recusa(QStringLiteral("certificado ilegível"));
    StorePtr store(X509_STORE_new());
    BioPtr bio(BIO_new_mem_buf(autoridadesPem.constData(), static_cast<int>(autoridadesPem.size())));
    int autoridades = 0;
    // The store takes its own reference, so each certificate is freed here. The loop ends at the
    // first read that yields none, and even a normal end of input queues an error, cleared below.
    while (X509* ca = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store.get(), ca);
        X509_free(ca);
        ++autoridades;
    }
    ERR_clear_error();
    if (autoridades == 0) return recusa(QStringLiteral("nenhuma autoridade certificadora configurada"));
    StoreCtxPtr ctx(X509_STORE_CTX_new());
    // No extra intermediates are passed, so they must be among autoridadesPem. With default flags
    // the chain must also reach a self-signed certificate there: an intermediate alone is not
    // enough.
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr))
        return recusa(QStringLiteral("sem memória"));
    // Only 1 means verified; zero and negative values both refuse.
    if (X509_verify_cert(ctx.get()) != 1)
        return recusa(QString::fromUtf8(X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()))));
    return true;
}

QString ProblemaAssinaturaConfiavel(const QByteArray& xml, const char* elemento,
                                    const QByteArray& autoridadesPem) {
    // The certificate is judged only after the signature holds, so a broken signature is the
    // reason given even when the signer is also unknown. Exceptions from VerificaXml pass through.
    const Verificacao v = VerificaXml(xml, elemento);
    if (!v.valida) return v.motivo;
    QString motivo;
    if (!CadeiaConfiavel(v.certificadoDer, autoridadesPem, &motivo))
        return QStringLiteral("assinante não confiável: ") + motivo;
    return {};
}

} // namespace kpdv::nfce
