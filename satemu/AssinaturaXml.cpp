#include "satemu/AssinaturaXml.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <xmlsec/base64.h>
#include <xmlsec/crypto.h>
#include <xmlsec/templates.h>
#include <xmlsec/xmldsig.h>
#include <xmlsec/xmlsec.h>
#include <xmlsec/xmltree.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace kpdv::satemu {

namespace {

template <typename T, void (*F)(T*)> struct Libera {
    void operator()(T* p) const { F(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Libera<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Libera<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Libera<BIO, BIO_free_all>>;
using DocPtr = std::unique_ptr<xmlDoc, Libera<xmlDoc, xmlFreeDoc>>;
using DsigPtr = std::unique_ptr<xmlSecDSigCtx, Libera<xmlSecDSigCtx, xmlSecDSigCtxDestroy>>;
struct LiberaXml {
    void operator()(xmlChar* p) const { xmlFree(p); }
};

[[noreturn]] void falha(const char* oQue) {
    throw std::runtime_error(std::string("assinatura digital: ") + oQue);
}

QByteArray textoDoBio(BIO* bio) {
    char* dados = nullptr;
    const long n = BIO_get_mem_data(bio, &dados);
    return QByteArray(dados, static_cast<qsizetype>(n));
}

void grava(const QString& caminho, const QByteArray& bytes, bool privado) {
    QSaveFile f(caminho);
    // The private key is never readable by others, not even while written.
    if (!f.open(QIODevice::WriteOnly) ||
        (privado && !f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) ||
        f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error("não gravou " + caminho.toStdString());
}

Certificado novoCertificado(const QString& numeroSerie, const QString& cnpj) {
    Pkey chave(EVP_RSA_gen(2048));
    X509Ptr cert(X509_new());
    if (!chave || !cert) falha("não gerou a chave RSA");
    unsigned char serie[16];
    if (RAND_bytes(serie, sizeof serie) != 1) falha("sem números aleatórios");
    serie[0] &= 0x7F; // a positive serial
    std::unique_ptr<BIGNUM, Libera<BIGNUM, BN_free>> bn(BN_bin2bn(serie, sizeof serie, nullptr));
    X509_set_version(cert.get(), 2);
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) falha("número de série");
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 5L * 365 * 24 * 3600);
    X509_set_pubkey(cert.get(), chave.get());
    X509_NAME* nome = X509_get_subject_name(cert.get());
    const QByteArray cn = QStringLiteral("SAT EMULADO %1:%2").arg(numeroSerie, cnpj).toUtf8();
    auto entrada = [&](const char* campo, const QByteArray& valor) {
        if (!X509_NAME_add_entry_by_txt(nome, campo, MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(valor.constData()),
                                        static_cast<int>(valor.size()), -1, 0))
            falha("nome do certificado");
    };
    entrada("C", "BR");
    entrada("O", "EMULADOR SAT - SEM VALOR FISCAL");
    entrada("CN", cn);
    X509_set_issuer_name(cert.get(), nome);
    if (!X509_sign(cert.get(), chave.get(), EVP_sha256())) falha("não assinou o certificado");

    BioPtr bioChave(BIO_new(BIO_s_mem()));
    BioPtr bioCert(BIO_new(BIO_s_mem()));
    if (!bioChave || !bioCert ||
        !PEM_write_bio_PrivateKey(bioChave.get(), chave.get(), nullptr, nullptr, 0, nullptr, nullptr) ||
        !PEM_write_bio_X509(bioCert.get(), cert.get()))
        falha("PEM");
    return Certificado{textoDoBio(bioChave.get()), textoDoBio(bioCert.get())};
}

void iniciaXmlsec() {
    static std::once_flag uma;
    std::call_once(uma, [] {
        xmlInitParser();
        if (xmlSecInit() < 0 || xmlSecCheckVersion() != 1 || xmlSecCryptoAppInit(nullptr) < 0 ||
            xmlSecCryptoInit() < 0)
            falha("xmlsec não iniciou");
        // Base64 values on one line, as devices write them.
        xmlSecBase64SetDefaultLineSize(1 << 20);
    });
}

xmlNodePtr filhoElemento(xmlNodePtr no, const char* nome) {
    for (xmlNodePtr f = no ? no->children : nullptr; f; f = f->next)
        if (f->type == XML_ELEMENT_NODE && xmlStrEqual(f->name, BAD_CAST nome)) return f;
    return nullptr;
}

} // namespace

Certificado certificadoDoEmulador(const QString& pasta, const QString& numeroSerie, const QString& cnpj) {
    const QString arqChave = pasta + QStringLiteral("/chave_privada.pem");
    const QString arqCert = pasta + QStringLiteral("/certificado.pem");
    QFile fc(arqChave), ft(arqCert);
    if (fc.open(QIODevice::ReadOnly) && ft.open(QIODevice::ReadOnly)) {
        Certificado c{fc.readAll(), ft.readAll()};
        if (!c.chavePrivadaPem.isEmpty() && !c.certificadoPem.isEmpty()) return c;
    }
    const Certificado novo = novoCertificado(numeroSerie, cnpj);
    QDir().mkpath(pasta);
    grava(arqChave, novo.chavePrivadaPem, true);
    grava(arqCert, novo.certificadoPem, false);
    return novo;
}

QByteArray assinaDocumento(const QByteArray& xml, const Certificado& certificado) {
    iniciaXmlsec();
    DocPtr doc(
        xmlReadMemory(xml.constData(), static_cast<int>(xml.size()), nullptr, "UTF-8", XML_PARSE_NONET));
    xmlNodePtr raiz = doc ? xmlDocGetRootElement(doc.get()) : nullptr;
    xmlNodePtr inf = filhoElemento(raiz, "infCFe");
    if (!inf) falha("documento sem infCFe");
    xmlAttrPtr atributoId = xmlHasProp(inf, BAD_CAST "Id");
    if (!atributoId) falha("infCFe sem Id");
    std::unique_ptr<xmlChar, LiberaXml> id(xmlGetProp(inf, BAD_CAST "Id"));
    // Without a schema, the reference finds infCFe only through a declared ID.
    if (!xmlAddID(nullptr, doc.get(), id.get(), atributoId)) falha("Id repetido");

    xmlNodePtr sig =
        xmlSecTmplSignatureCreate(doc.get(), xmlSecTransformInclC14NId, xmlSecTransformRsaSha256Id, nullptr);
    if (!sig || !xmlAddChild(raiz, sig)) falha("modelo da assinatura");
    const QByteArray uri = "#" + QByteArray(reinterpret_cast<const char*>(id.get()));
    xmlNodePtr ref = xmlSecTmplSignatureAddReference(sig, xmlSecTransformSha256Id, nullptr,
                                                     BAD_CAST uri.constData(), nullptr);
    if (!ref || !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformEnvelopedId) ||
        !xmlSecTmplReferenceAddTransform(ref, xmlSecTransformInclC14NId))
        falha("referência");
    xmlNodePtr keyInfo = xmlSecTmplSignatureEnsureKeyInfo(sig, nullptr);
    xmlNodePtr x509 = keyInfo ? xmlSecTmplKeyInfoAddX509Data(keyInfo) : nullptr;
    if (!x509 || !xmlSecTmplX509DataAddCertificate(x509)) falha("KeyInfo");

    DsigPtr ctx(xmlSecDSigCtxCreate(nullptr));
    if (!ctx) falha("contexto");
    ctx->signKey = xmlSecCryptoAppKeyLoadMemory(
        reinterpret_cast<const xmlSecByte*>(certificado.chavePrivadaPem.constData()),
        static_cast<xmlSecSize>(certificado.chavePrivadaPem.size()), xmlSecKeyDataFormatPem, nullptr, nullptr,
        nullptr);
    if (!ctx->signKey ||
        xmlSecCryptoAppKeyCertLoadMemory(
            ctx->signKey, reinterpret_cast<const xmlSecByte*>(certificado.certificadoPem.constData()),
            static_cast<xmlSecSize>(certificado.certificadoPem.size()), xmlSecKeyDataFormatPem) < 0)
        falha("chave ou certificado ilegível");
    if (xmlSecDSigCtxSign(ctx.get(), sig) < 0) falha("não assinou");

    xmlChar* saida = nullptr;
    int tamanho = 0;
    xmlDocDumpMemoryEnc(doc.get(), &saida, &tamanho, "UTF-8");
    if (!saida) falha("não serializou");
    QByteArray r(reinterpret_cast<const char*>(saida), tamanho);
    xmlFree(saida);
    return r;
}

} // namespace kpdv::satemu
