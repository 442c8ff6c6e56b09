/*
 * Turns a subject and body into one complete mail text and hands it to an SMTP server through
 * libcurl. EnviaEmail has FormataMensagem build the whole text first; libcurl then pulls it piece
 * by piece through the read callback while the call blocks. There is no retry here, and the
 * outcome, good or bad, comes back in ResultadoEnvio.
 */
#include "installer/Email.h"

#include <QDateTime>
#include <QLocale>
#include <QUuid>

#include <curl/curl.h>

#include <cstring>
#include <mutex>

namespace kpdv::installer {

namespace {

// A header value on one line: a store name must not add headers.
QByteArray umaLinha(const QString& texto) {
    QString t = texto;
    // CR and LF are replaced one by one, so a CRLF pair becomes two spaces.
    t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t.toUtf8();
}

// Base64 keeps an accented subject in plain ASCII: "Olá" becomes =?UTF-8?B?T2zDoQ==?=.
QByteArray palavraCodificada(const QString& texto) {
    return "=?UTF-8?B?" + umaLinha(texto).toBase64() + "?=";
}

struct Leitura {
    QByteArray dados;
    qsizetype posicao = 0;
};

// Copies the smaller of curl's buffer and the unread rest. A 100-byte message and a 64-byte buffer
// give 64, then 36, then 0, and that 0 tells curl the upload is complete.
size_t le(char* destino, size_t tamanho, size_t n, void* usuario) {
    auto* l = static_cast<Leitura*>(usuario);
    const size_t quanto = std::min(tamanho * n, size_t(l->dados.size() - l->posicao));
    std::memcpy(destino, l->dados.constData() + l->posicao, quanto);
    l->posicao += qsizetype(quanto);
    return quanto;
}

} // namespace

QByteArray FormataMensagem(const ContaEmail& conta, const Mensagem& mensagem) {
    QByteArray m;
    // The C locale gives the English day and month names that mail dates require, whatever the
    // system language.
    const QLocale c = QLocale::c();
    m += "Date: " +
         c.toString(QDateTime::currentDateTime(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss t")).toUtf8() +
         "\r\n";
    m += "From: <" + umaLinha(conta.remetente) + ">\r\n";
    m += "To: <" + umaLinha(conta.destinatario) + ">\r\n";
    m += "Subject: " + palavraCodificada(mensagem.assunto) + "\r\n";
    m += "Message-ID: <" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUtf8() + "@kestropdv>\r\n";
    if (mensagem.prioridadeAlta) m += "X-Priority: 1\r\nImportance: high\r\n";
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: "
         "8bit\r\n\r\n";
    QString corpo = mensagem.corpo;
    // All breaks become a lone LF before the CRLFs go in; replacing LF directly would turn an
    // existing CRLF into CR CR LF.
    corpo.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    m += corpo.replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8() + "\r\n";
    return m;
}

ResultadoEnvio EnviaEmail(const ContaEmail& conta, const Mensagem& mensagem) {
    static std::once_flag inicio;
    std::call_once(inicio, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    ResultadoEnvio r;
    // Missing settings raise the same flag as an unreachable server, before any curl handle
    // exists.
    if (conta.servidor.trimmed().isEmpty() || conta.remetente.isEmpty() || conta.destinatario.isEmpty()) {
        r.erroConexao = true;
        r.erro = QStringLiteral("servidor de e-mail não configurado");
        return r;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        r.erro = QStringLiteral("libcurl indisponível");
        return r;
    }
    const QByteArray url =
        "smtp://" + conta.servidor.trimmed().toUtf8() + ':' + QByteArray::number(conta.porta);
    const QByteArray de = '<' + umaLinha(conta.remetente) + '>';
    const QByteArray para = '<' + umaLinha(conta.destinatario) + '>';
    const QByteArray usuario = conta.usuario.toUtf8(), senha = conta.senha.toUtf8();
    Leitura leitura{FormataMensagem(conta, mensagem)};
    // curl stores only the pointer to this list, so it must live until curl_easy_perform has
    // returned.
    curl_slist* destinatarios = curl_slist_append(nullptr, para.constData());
    // Zero-filled, so an empty first byte after the transfer means curl left no detailed text.
    char erroCurl[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, de.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, destinatarios);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &le);
    curl_easy_setopt(curl, CURLOPT_READDATA, &leitura);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, erroCurl);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(conta.tempoLimiteMs));
    // Bounds the whole transfer, connection included: 60 seconds with the default of 30000.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(conta.tempoLimiteMs) * 2);
    if (conta.usuario.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_TRY));
    } else {
        // The password never crosses the network in the clear.
        curl_easy_setopt(curl, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
        curl_easy_setopt(curl, CURLOPT_USERNAME, usuario.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, senha.constData());
    }
    const CURLcode c = curl_easy_perform(curl);
    curl_slist_free_all(destinatarios);
    curl_easy_cleanup(curl);
    if (c == CURLE_OK) {
        r.enviado = true;
        return r;
    }
    // A timeout in mid-transfer also counts as a connection error; a refused login, for example,
    // does not.
    r.erroConexao =
        c == CURLE_COULDNT_CONNECT || c == CURLE_COULDNT_RESOLVE_HOST || c == CURLE_OPERATION_TIMEDOUT;
    r.erro = QString::fromUtf8(*erroCurl ? erroCurl : curl_easy_strerror(c));
    return r;
}

} // namespace kpdv::installer
