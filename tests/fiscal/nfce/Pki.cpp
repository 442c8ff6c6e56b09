/*
 * Generates RSA keys and X.509 certificates in memory with OpenSSL and hands them around as PEM
 * text. The constructor makes a self-signed CA once; emite and servidor read that CA back from its
 * PEM and sign leaf certificates through the same helper, novo. The CA pair is only read after
 * construction, so the certificates of one object share one root. Packing into PKCS#12 and
 * checking a signature with the external xmlsec1 tool complete the set.
 */
#include "tests/fiscal/nfce/Pki.h"

#include "fiscal/nfce/Interno.h"
#include "tests/support/TempDir.h"

#include <QProcess>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace kpdv::test {

namespace {

using nfce::BioPtr;
using nfce::Pkey;
using nfce::X509Ptr;

// Throws instead of using a gtest assertion, so it also works in functions that return a value and
// while static test data is being built.
void exige(bool ok, const char* oQue) {
    if (!ok) throw std::runtime_error(std::string("PKI de teste: ") + oQue);
}

// With no cipher and no password the key is written unencrypted, so lePkey can read it back
// without a prompt.
QByteArray pem(EVP_PKEY* k) {
    BioPtr b(BIO_new(BIO_s_mem()));
    exige(PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr), "PEM");
    return nfce::TextoDoBio(b.get());
}

QByteArray pem(X509* c) {
    BioPtr b(BIO_new(BIO_s_mem()));
    exige(PEM_write_bio_X509(b.get(), c), "PEM");
    return nfce::TextoDoBio(b.get());
}

// The memory BIO reads the bytes of p without copying them, so p must outlive it. Text that cannot
// be parsed gives a null pointer, not an exception.
Pkey lePkey(const QByteArray& p) {
    BioPtr b(BIO_new_mem_buf(p.constData(), static_cast<int>(p.size())));
    return Pkey(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
}

X509Ptr leX509(const QByteArray& p) {
    BioPtr b(BIO_new_mem_buf(p.constData(), static_cast<int>(p.size())));
    return X509Ptr(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
}

// The context names issuer and subject, the same certificate when self-signed, and has no
// configuration database, so valor must be complete in itself. X509_add_ext stores a copy, which
// is why the extension is freed here.
void extensao(X509* cert, X509* emissor, int nid, const char* valor) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, emissor, cert, nullptr, nullptr, 0);
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, valor);
    exige(e && X509_add_ext(cert, e, -1), "extensão");
    X509_EXTENSION_free(e);
}

// Without an issuer and its key the certificate signs itself, which is how the CA is made.
ParChave novo(const QString& cn, X509* emissor, EVP_PKEY* chaveEmissor, int dias, bool ac, bool servidor) {
    Pkey chave(EVP_RSA_gen(2048));
    X509Ptr cert(X509_new());
    exige(chave && cert, "chave");
    unsigned char serie[12];
    exige(RAND_bytes(serie, sizeof serie) == 1, "aleatório");
    // Clearing the top bit keeps the serial positive in DER without an extra leading zero byte: a
    // first byte of 0xFF becomes 0x7F.
    serie[0] &= 0x7F;
    BIGNUM* bn = BN_bin2bn(serie, sizeof serie, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // The field counts from zero, so 2 means X.509 v3, which the extensions below require.
    X509_set_version(cert.get(), 2);
    if (dias >= 0) {
        // Starting an hour in the past tolerates small clock differences.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(dias) * 86400);
    } else {
        // Doubling the start keeps it before the end: with dias = -1 the certificate ran from two
        // days ago until one day ago.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), static_cast<long>(dias) * 2 * 86400);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), static_cast<long>(dias) * 86400);
    }
    X509_set_pubkey(cert.get(), chave.get());
    X509_NAME* nome = X509_get_subject_name(cert.get());
    const QByteArray cnUtf8 = cn.toUtf8();
    X509_NAME_add_entry_by_txt(nome, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("BR"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(nome, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(cnUtf8.constData()),
                               static_cast<int>(cnUtf8.size()), -1, 0);
    // The subject must be filled in by now, because a self-signed certificate copies its own
    // subject as issuer.
    X509* raiz = emissor ? emissor : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(raiz));
    extensao(cert.get(), raiz, NID_basic_constraints, ac ? "critical,CA:TRUE" : "critical,CA:FALSE");
    extensao(cert.get(), raiz, NID_key_usage,
             ac ? "critical,keyCertSign,cRLSign"
                : "critical,digitalSignature,keyEncipherment,nonRepudiation");
    if (!ac)
        extensao(cert.get(), raiz, NID_ext_key_usage, servidor ? "serverAuth" : "clientAuth,emailProtection");
    // TLS clients match the host against these entries; the address needs an IP entry because a
    // DNS one does not match it.
    if (servidor) extensao(cert.get(), raiz, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    // Signing comes last because the signature covers every field and extension set above.
    exige(X509_sign(cert.get(), chaveEmissor ? chaveEmissor : chave.get(), EVP_sha256()) > 0, "assinatura");
    return ParChave{pem(chave.get()), pem(cert.get())};
}

} // namespace

struct Pki::Dados {
    ParChave ac;
};

Pki::Pki(const QString& nome) : m_d(std::make_unique<Dados>()) {
    m_d->ac = novo(nome, nullptr, nullptr, 3650, true, false);
}

Pki::~Pki() = default;

const ParChave& Pki::ac() const {
    return m_d->ac;
}

ParChave Pki::emite(const QString& nome, const QString& cnpj, int dias) const {
    Pkey chaveAc = lePkey(m_d->ac.chavePem);
    X509Ptr certAc = leX509(m_d->ac.certificadoPem);
    // The common name joins both parts with a colon, as in "LOJA NOVA:12ABC34501DE35".
    return novo(nome + QLatin1Char(':') + cnpj, certAc.get(), chaveAc.get(), dias, false, false);
}

ParChave Pki::servidor() const {
    Pkey chaveAc = lePkey(m_d->ac.chavePem);
    X509Ptr certAc = leX509(m_d->ac.certificadoPem);
    return novo(QStringLiteral("localhost"), certAc.get(), chaveAc.get(), 365, false, true);
}

QByteArray Pki::pkcs12(const ParChave& par, const QByteArray& senha) const {
    Pkey chave = lePkey(par.chavePem);
    X509Ptr cert = leX509(par.certificadoPem);
    X509Ptr ac = leX509(m_d->ac.certificadoPem);
    STACK_OF(X509)* cadeia = sk_X509_new_null();
    sk_X509_push(cadeia, ac.get());
    PKCS12* p12 = PKCS12_create(senha.constData(), "teste", chave.get(), cert.get(), cadeia, 0, 0, 0, 0, 0);
    // Frees only the stack; the CA certificate in it still belongs to its smart pointer, so
    // sk_X509_pop_free would free it twice.
    sk_X509_free(cadeia);
    exige(p12 != nullptr, "PKCS#12");
    BioPtr b(BIO_new(BIO_s_mem()));
    i2d_PKCS12_bio(b.get(), p12);
    PKCS12_free(p12);
    return nfce::TextoDoBio(b.get());
}

bool Xmlsec1Verifica(const QByteArray& xml, const QByteArray& acPem, const char* elemento) {
    TempDir dir;
    const QString ac = dir.write(QStringLiteral("ac.pem"), acPem);
    const QString doc = dir.write(QStringLiteral("doc.xml"), xml);
    QProcess p;
    // Without a DTD the tool cannot know which attribute is an ID, so --id-attr names it together
    // with the namespaced element; otherwise the signature's reference would not resolve.
    p.start(QStringLiteral("xmlsec1"),
            {QStringLiteral("--verify"), QStringLiteral("--trusted-pem"), ac, QStringLiteral("--id-attr:Id"),
             QStringLiteral("http://www.portalfiscal.inf.br/nfe:") + QLatin1String(elemento), doc});
    // A tool that does not start, takes over 30 seconds, crashes or exits with an error counts as
    // false.
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace kpdv::test
