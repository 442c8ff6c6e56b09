/*
 * Opens an A1 certificate from PKCS#12 or PEM, keeps its key, certificate and chain in Dados, and
 * serves names, validity, encodings and SHA-1 signatures from them. Both factories refuse to build
 * an object without a key and a certificate, so the other methods use them unchecked. Two free
 * functions do the matching work on a bare certificate: reading its CNPJ and verifying a
 * signature. OpenSSL objects sit in owning pointers, and the functions that parse or verify clear
 * the error queue before they finish.
 */
#include "fiscal/nfce/Certificado.h"

#include "fiscal/nfce/Interno.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <QRegularExpression>
#include <QTimeZone>

#include <mutex>
#include <stdexcept>

namespace kpdv::nfce {

namespace {

using P12Ptr = std::unique_ptr<PKCS12, Libera<PKCS12, PKCS12_free>>;

// Frees the certificates as well as the stack that holds them. The wrapper gives Libera a function
// of one argument, which sk_X509_pop_free is not.
void liberaPilha(STACK_OF(X509) * s) {
    sk_X509_pop_free(s, X509_free);
}
using PilhaPtr = std::unique_ptr<STACK_OF(X509), Libera<STACK_OF(X509), liberaPilha>>;

QString nomeComum(X509* cert) {
    X509_NAME* nome = X509_get_subject_name(cert);
    // The search starts at -1, before the first entry, so the first common name is taken; a
    // subject without one gives an empty text.
    const int i = X509_NAME_get_index_by_NID(nome, NID_commonName, -1);
    if (i < 0) return {};
    ASN1_STRING* dado = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(nome, i));
    unsigned char* utf8 = nullptr;
    // Converts from whatever string type the certificate uses into a buffer that OpenSSL
    // allocates, which is why OPENSSL_free must follow the copy. A negative length means failure.
    const int n = ASN1_STRING_to_UTF8(&utf8, dado);
    if (n < 0) return {};
    QString r = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
    OPENSSL_free(utf8);
    return r;
}

// Takes the 14 characters after a colon at the end of the name: LOJA EXEMPLO:12345678000195 gives
// 12345678000195. The first twelve may be capital letters. An 11-digit CPF does not match and
// gives an empty text.
QString cnpjDoNome(const QString& cn) {
    static const QRegularExpression re(QStringLiteral(":([0-9A-Z]{12}[0-9]{2})$"));
    return re.match(cn).captured(1);
}

// Loads into the default library context, so the effect is process-wide and lasts, as nothing here
// unloads the providers. The once_flag keeps later calls from loading them again.
void carregaLegado() {
    static std::once_flag uma;
    std::call_once(uma, [] {
        // Loading "legacy" alone would drop the default algorithms.
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
    });
}

} // namespace

// chave and cert are set in every object the factories return; cadeia is null after dePem. A
// moved-from CertificadoA1 has no Dados, and its methods must not be called.
struct CertificadoA1::Dados {
    Pkey chave;
    X509Ptr cert;
    PilhaPtr cadeia;
};

CertificadoA1::CertificadoA1(std::unique_ptr<Dados> d) : m_d(std::move(d)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Dados to
// delete it, and the header just declares it.
CertificadoA1::CertificadoA1(CertificadoA1&&) noexcept = default;
CertificadoA1& CertificadoA1::operator=(CertificadoA1&&) noexcept = default;
CertificadoA1::~CertificadoA1() = default;

// Tries with the providers at hand, then once more with the legacy ones. A wrong password and an
// old algorithm fail alike in the first try, so a wrong password also goes through the second.
CertificadoA1 CertificadoA1::abre(const QByteArray& pkcs12, const QByteArray& senha) {
    const auto tenta = [&]() -> std::unique_ptr<Dados> {
        BioPtr bio(BIO_new_mem_buf(pkcs12.constData(), static_cast<int>(pkcs12.size())));
        P12Ptr p12(bio ? d2i_PKCS12_bio(bio.get(), nullptr) : nullptr);
        if (!p12) return nullptr;
        EVP_PKEY* chave = nullptr;
        X509* cert = nullptr;
        STACK_OF(X509)* cadeia = nullptr;
        const QByteArray s = senha; // PKCS12_parse wants a NUL-terminated text
        if (!PKCS12_parse(p12.get(), s.constData(), &chave, &cert, &cadeia)) return nullptr;
        auto d = std::make_unique<Dados>();
        // The raw pointers get their owners before the test below, so a file with a certificate
        // but no key, which PKCS12_parse accepts, is refused without a leak.
        d->chave.reset(chave);
        d->cert.reset(cert);
        d->cadeia.reset(cadeia);
        if (!d->chave || !d->cert) return nullptr;
        return d;
    };
    auto d = tenta();
    if (!d) {
        // OpenSSL's error queue belongs to the thread; entries left from the failed try could be
        // taken by a later call for its own failure.
        ERR_clear_error();
        carregaLegado();
        d = tenta();
    }
    ERR_clear_error();
    if (!d) throw std::runtime_error("certificado A1 ilegível ou senha incorreta");
    return CertificadoA1(std::move(d));
}

// No chain is read, so cadeiaPem of such an object is empty.
CertificadoA1 CertificadoA1::dePem(const QByteArray& chavePem, const QByteArray& certificadoPem) {
    auto d = std::make_unique<Dados>();
    BioPtr bioChave(BIO_new_mem_buf(chavePem.constData(), static_cast<int>(chavePem.size())));
    BioPtr bioCert(BIO_new_mem_buf(certificadoPem.constData(), static_cast<int>(certificadoPem.size())));
    d->chave.reset(PEM_read_bio_PrivateKey(bioChave.get(), nullptr, nullptr, nullptr));
    d->cert.reset(PEM_read_bio_X509(bioCert.get(), nullptr, nullptr, nullptr));
    ERR_clear_error();
    if (!d->chave || !d->cert) throw std::runtime_error("chave ou certificado PEM ilegível");
    return CertificadoA1(std::move(d));
}

QString CertificadoA1::cnpj() const {
    return cnpjDoNome(nome());
}

QString CertificadoA1::nome() const {
    return nomeComum(m_d->cert.get());
}

QDateTime CertificadoA1::validoAte() const {
    struct tm t {};
    if (!ASN1_TIME_to_tm(X509_get0_notAfter(m_d->cert.get()), &t)) return {};
    // struct tm counts years from 1900 and months from 0: 127, 0 and 5 become 5 January 2027. The
    // time is marked as UTC, which confereCertificado relies on.
    return QDateTime(QDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), QTime(t.tm_hour, t.tm_min, t.tm_sec),
                     QTimeZone::utc());
}

QByteArray CertificadoA1::certificadoDer() const {
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, so it is copied and then
    // released with OPENSSL_free.
    const int n = i2d_X509(m_d->cert.get(), &der);
    if (n <= 0) throw std::runtime_error("certificado sem DER");
    QByteArray r(reinterpret_cast<const char*>(der), n);
    OPENSSL_free(der);
    return r;
}

QByteArray CertificadoA1::certificadoPem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), m_d->cert.get()))
        throw std::runtime_error("certificado sem PEM");
    return TextoDoBio(bio.get());
}

QByteArray CertificadoA1::cadeiaPem() const {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio) throw std::runtime_error("sem memória");
    // A null chain ends the loop at once and the result is empty. The holder's own certificate is
    // not in this list; certificadoPem gives that one.
    for (int i = 0; m_d->cadeia && i < sk_X509_num(m_d->cadeia.get()); ++i)
        PEM_write_bio_X509(bio.get(), sk_X509_value(m_d->cadeia.get(), i));
    return TextoDoBio(bio.get());
}

QByteArray CertificadoA1::chavePrivadaPem() const {
    // The secure-memory BIO covers the writing alone. The returned array is ordinary memory, hence
    // the header's rule that the caller wipes it.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio || !PEM_write_bio_PrivateKey(bio.get(), m_d->chave.get(), nullptr, nullptr, 0, nullptr, nullptr))
        throw std::runtime_error("chave privada ilegível");
    return TextoDoBio(bio.get());
}

QByteArray CertificadoA1::assinaSha1(const QByteArray& dados) const {
    std::unique_ptr<EVP_MD_CTX, Libera<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    // Signing takes two calls: with a null output the first one asks for the largest size, and the
    // second signs and sets the real one. A 2048-bit RSA key gives 256 bytes.
    size_t tamanho = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha1(), nullptr, m_d->chave.get()) != 1 ||
        EVP_DigestSign(ctx.get(), nullptr, &tamanho,
                       reinterpret_cast<const unsigned char*>(dados.constData()), dados.size()) != 1)
        throw std::runtime_error("não assinou");
    QByteArray r(static_cast<qsizetype>(tamanho), '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(r.data()), &tamanho,
                       reinterpret_cast<const unsigned char*>(dados.constData()), dados.size()) != 1)
        throw std::runtime_error("não assinou");
    r.resize(static_cast<qsizetype>(tamanho));
    return r;
}

QString CnpjDoCertificado(const QByteArray& certificado) {
    BioPtr bio(BIO_new_mem_buf(certificado.constData(), static_cast<int>(certificado.size())));
    // Text that starts with dashes is read as PEM, anything else as DER. An unreadable certificate
    // gives an empty CNPJ and not an exception.
    X509Ptr cert(certificado.startsWith("-----") ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                                 : d2i_X509_bio(bio.get(), nullptr));
    ERR_clear_error();
    return cert ? cnpjDoNome(nomeComum(cert.get())) : QString();
}

bool VerificaSha1(const QByteArray& certificado, const QByteArray& dados, const QByteArray& assinatura) {
    BioPtr bio(BIO_new_mem_buf(certificado.constData(), static_cast<int>(certificado.size())));
    X509Ptr cert(certificado.startsWith("-----") ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)
                                                 : d2i_X509_bio(bio.get(), nullptr));
    // X509_get_pubkey returns a reference of its own, which Pkey must release apart from the
    // certificate.
    Pkey chave(cert ? X509_get_pubkey(cert.get()) : nullptr);
    std::unique_ptr<EVP_MD_CTX, Libera<EVP_MD_CTX, EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    // The results are compared with 1 because OpenSSL may return a negative number for an error,
    // which would count as true in a plain test.
    const bool valida =
        chave && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha1(), nullptr, chave.get()) == 1 &&
        EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(assinatura.constData()),
                         static_cast<size_t>(assinatura.size()),
                         reinterpret_cast<const unsigned char*>(dados.constData()),
                         static_cast<size_t>(dados.size())) == 1;
    ERR_clear_error();
    return valida;
}

} // namespace kpdv::nfce
