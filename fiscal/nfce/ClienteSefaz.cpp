/*
 * Carries one request at a time to the state's web service and returns the answer, with helpers
 * that build the XML of the messages. A caller builds a message with one of the Mensagem functions
 * and hands it to chama, which wraps it in SOAP, posts it through a fresh libcurl handle with the
 * issuer's certificate, and unwraps the reply. The client keeps only its settings between calls,
 * so no connection or answer is carried from one call to the next. Transport and HTTP failures
 * leave as ErroComunicacao, which tells a time-out from the rest.
 */
#include "fiscal/nfce/ClienteSefaz.h"

#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/Soap.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <QHash>

#include <memory>
#include <mutex>

namespace kpdv::nfce {

namespace {

const QByteArray kNs = "http://www.portalfiscal.inf.br/nfe";

// The SOAP action of each service's operation.
QString acao(const QString& servico) {
    // A service missing from this table gets an action that ends at the slash, so a new service
    // needs its entry here.
    static const QHash<QString, QString> operacoes = {
        {QStringLiteral("NFeAutorizacao4"), QStringLiteral("nfeAutorizacaoLote")},
        {QStringLiteral("NFeRetAutorizacao4"), QStringLiteral("nfeRetAutorizacaoLote")},
        {QStringLiteral("NFeConsultaProtocolo4"), QStringLiteral("nfeConsultaNF")},
        {QStringLiteral("NFeStatusServico4"), QStringLiteral("nfeStatusServicoNF")},
        {QStringLiteral("NFeRecepcaoEvento4"), QStringLiteral("nfeRecepcaoEvento")},
        {QStringLiteral("NFeInutilizacao4"), QStringLiteral("nfeInutilizacaoNF")},
    };
    return NamespaceServico(servico) + QLatin1Char('/') + operacoes.value(servico);
}

// libcurl calls this for each piece of the body, with the QByteArray given in CURLOPT_WRITEDATA as
// `destino`. Returning fewer bytes than were offered makes libcurl abort the transfer, which chama
// then reports as a failure that is not a time-out.
size_t junta(char* dados, size_t tamanho, size_t n, void* destino) {
    auto* r = static_cast<QByteArray*>(destino);
    // An answer far beyond any real one is cut off, not buffered.
    if (r->size() > 16 * 1024 * 1024) return 0;
    // The size is tested before the append, so the buffer can pass the limit by one piece.
    r->append(dados, static_cast<qsizetype>(tamanho * n));
    return tamanho * n;
}

// Global set-up must happen once, before the first handle; call_once makes threads that arrive
// together wait until it is done.
void iniciaCurl() {
    static std::once_flag uma;
    std::call_once(uma, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

} // namespace

// The certificate is kept by reference, so it must outlive the client.
ClienteSefaz::ClienteSefaz(const CertificadoA1& certificado, QString bundleAc, int tempoLimiteMs)
    : m_certificado(certificado), m_bundleAc(std::move(bundleAc)), m_tempoLimiteMs(tempoLimiteMs) {}

QByteArray ClienteSefaz::chama(const QString& url, const QString& servico, const QByteArray& mensagem) const {
    // Without a CA bundle there is nothing to check the server against, so the call stops before
    // any connection.
    if (m_bundleAc.isEmpty())
        throw ErroComunicacao(QStringLiteral("autoridades certificadoras da SEFAZ não configuradas"), false);
    iniciaCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    if (!c) throw ErroComunicacao(QStringLiteral("sem memória para a conexão"), false);
    const QByteArray corpo = EnvelopeSoap(servico, mensagem, false);
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray bundle = m_bundleAc.toLocal8Bit();
    const QByteArray tipo =
        "Content-Type: application/soap+xml; charset=utf-8; action=\"" + acao(servico).toUtf8() + '"';
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> cabecalhos(
        curl_slist_append(nullptr, tipo.constData()), curl_slist_free_all);
    // The issuer's own certificate comes first and its chain after it, the order TLS expects in a
    // PEM chain.
    QByteArray cert = m_certificado.certificadoPem() + m_certificado.cadeiaPem();
    QByteArray chave = m_certificado.chavePrivadaPem();
    // CURL_BLOB_COPY makes libcurl take its own copy, which is what allows the key's buffer to be
    // erased below.
    curl_blob blobCert{cert.data(), static_cast<size_t>(cert.size()), CURL_BLOB_COPY};
    curl_blob blobChave{chave.data(), static_cast<size_t>(chave.size()), CURL_BLOB_COPY};
    QByteArray resposta;
    char erro[CURL_ERROR_SIZE] = {};

    CURL* h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl does not copy the POST body: `corpo` must stay alive and unchanged until
    // curl_easy_perform returns.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos.get());
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate carry the host's name; VERIFYPEER alone checks only
    // the chain.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle.constData());
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &blobCert);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &blobChave);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_tempoLimiteMs));
    // Connecting gets at most 10 seconds of the total: a limit of 30000 gives 10000 here, a limit
    // of 5000 stays 5000.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(m_tempoLimiteMs, 10000)));
    // Keeps libcurl from using signals for its time-outs, which would disturb a program with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, junta);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &resposta);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
    const CURLcode r = curl_easy_perform(h);
    // The key was copied by libcurl; the local copy goes now.
    OPENSSL_cleanse(chave.data(), static_cast<size_t>(chave.size()));
    // The erasing stands before this test so that a failed request drops the key too. The error
    // buffer stays empty when libcurl has no detail, and its general text for the code is used
    // instead.
    if (r != CURLE_OK)
        throw ErroComunicacao(
            QStringLiteral("%1: %2").arg(servico, QString::fromUtf8(*erro ? erro : curl_easy_strerror(r))),
            r == CURLE_OPERATION_TIMEDOUT);
    // An HTTP error still counts as CURLE_OK, so the status needs its own test; the body of such
    // an answer is dropped.
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) throw ErroComunicacao(QStringLiteral("%1: HTTP %2").arg(servico).arg(status), false);
    return ConteudoSoap(resposta, true);
}

// The signed NF-e goes in byte for byte, since rewriting it could break its signature. It must
// come without an XML declaration, which is only allowed at the start of a document.
QByteArray MensagemEnviNFe(qint64 idLote, const QByteArray& nfeAssinada) {
    return "<enviNFe xmlns=\"" + kNs + "\" versao=\"4.00\"><idLote>" + QByteArray::number(idLote) +
           "</idLote><indSinc>1</indSinc>" + nfeAssinada + "</enviNFe>";
}

QByteArray MensagemConsStatServ(int tpAmb, int cUF) {
    return "<consStatServ xmlns=\"" + kNs + "\" versao=\"4.00\"><tpAmb>" + QByteArray::number(tpAmb) +
           "</tpAmb><cUF>" + QByteArray::number(cUF) + "</cUF><xServ>STATUS</xServ></consStatServ>";
}

// The key is inserted as it stands, so the caller passes one already checked, for instance by
// ChaveValida.
QByteArray MensagemConsSitNFe(int tpAmb, const QString& chave) {
    return "<consSitNFe xmlns=\"" + kNs + "\" versao=\"4.00\"><tpAmb>" + QByteArray::number(tpAmb) +
           "</tpAmb><xServ>CONSULTAR</xServ><chNFe>" + chave.toLatin1() + "</chNFe></consSitNFe>";
}

// Both parts are joined unchanged after the one XML declaration, so neither may bring its own.
QByteArray ProcNFe(const QByteArray& nfeAssinada, const QByteArray& protNFe) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><nfeProc xmlns=\"" + kNs + "\" versao=\"4.00\">" +
           nfeAssinada + protNFe + "</nfeProc>";
}

} // namespace kpdv::nfce
