/*
 * Talks to a PSP's PIX API over HTTPS with a client certificate: creates, queries and removes
 * charges, and makes and queries refunds. Each of these operations checks its arguments, goes
 * through chama, which supplies the bearer token and hands the transfer to envia, and then turns
 * the JSON answer into a Cobranca or Devolucao compared with what was asked. The token and its
 * expiry are kept between calls; obtemToken fills them and chama drops them on a 401. Wrong
 * arguments throw std::invalid_argument, while failures of the provider or the network throw
 * ErroPix.
 */
#include "fiscal/pix/ClientePix.h"

#include "fiscal/nfce/Certificado.h"
#include "fiscal/pix/BrCode.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <memory>
#include <mutex>

namespace kpdv::pix {

namespace {

using Tipo = ErroPix::Tipo;

// Far beyond any answer of these endpoints; more is refused, not buffered.
constexpr qsizetype kMaxResposta = 256 * 1024;
// Separated by spaces as OAuth2 asks; obtemToken percent-encodes the list for the form body.
const QByteArray kEscopos = "cob.write cob.read pix.read pix.write";

// What the write callback fills during one transfer. The flag lets envia tell an answer cut off
// for its size from other write failures.
struct Destino {
    QByteArray dados;
    bool grandeDemais = false;
};

// libcurl calls this for each piece of the body. Returning less than it was given makes libcurl
// abort the transfer, so 0 stops an oversized answer at once. A body of exactly 262144 bytes still
// fits.
size_t junta(char* dados, size_t tamanho, size_t n, void* destino) {
    auto* d = static_cast<Destino*>(destino);
    if (d->dados.size() + static_cast<qsizetype>(tamanho * n) > kMaxResposta) {
        d->grandeDemais = true;
        return 0;
    }
    d->dados.append(dados, static_cast<qsizetype>(tamanho * n));
    return tamanho * n;
}

// The global set-up must run once and before the first handle; call_once keeps that true when
// several threads send their first request together.
void iniciaCurl() {
    static std::once_flag uma;
    std::call_once(uma, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// match() is satisfied by a hit anywhere in the text, so a pattern has to bring its own ^ and $.
bool casa(const char* padrao, const QString& texto) {
    return QRegularExpression(QString::fromLatin1(padrao)).match(texto).hasMatch();
}

bool valorValido(const QString& v) {
    return casa("^\\d{1,10}\\.\\d{2}$", v);
}

[[noreturn]] void invalida(const QString& oQue) {
    throw ErroPix(Tipo::RespostaInvalida, QStringLiteral("Resposta inválida do PSP: ") + oQue);
}

// A field that is absent or not a JSON string gives an empty text. An amount sent as the number
// 10.00 therefore reads as empty and is refused by valorDe.
QString texto(const QJsonObject& o, const char* campo) {
    return o.value(QLatin1String(campo)).toString();
}

// The format is checked before Decimal::parse sees the text: "10.00" passes, "10", "10.0" and
// "10,00" do not. The quoted value is cut to 20 characters to keep the error short.
Decimal valorDe(const QString& v, const char* campo) {
    if (!valorValido(v)) invalida(QStringLiteral("%1 \"%2\"").arg(QLatin1String(campo), v.left(20)));
    return Decimal::parse(v);
}

// A missing time arrives as an empty text, which is not a valid date, so it is refused like a
// malformed one.
QDateTime horarioDe(const QString& v, const char* campo) {
    const QDateTime h = QDateTime::fromString(v, Qt::ISODateWithMs);
    if (!h.isValid()) invalida(QStringLiteral("%1 \"%2\"").arg(QLatin1String(campo), v.left(40)));
    return h;
}

// A top-level array is refused as well, since the readers below look fields up by name.
QJsonObject objeto(const QByteArray& corpo) {
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(corpo, &erro);
    if (erro.error != QJsonParseError::NoError || !doc.isObject())
        invalida(QStringLiteral("não é um objeto JSON"));
    return doc.object();
}

// Reads one refund, either from its own endpoint or from the list inside a received pix. An
// unknown status is refused instead of passed on, so callers meet just these three values. The
// reason is optional and cut to 140 characters.
Devolucao leDevolucao(const QJsonObject& o) {
    Devolucao d;
    d.id = texto(o, "id");
    if (!casa("^[a-zA-Z0-9]{1,35}$", d.id)) invalida(QStringLiteral("id da devolução"));
    d.rtrId = texto(o, "rtrId");
    if (!casa("^[a-zA-Z0-9]{32}$", d.rtrId)) invalida(QStringLiteral("rtrId da devolução"));
    d.valor = valorDe(texto(o, "valor"), "valor da devolução");
    d.status = texto(o, "status");
    if (!QStringList{QStringLiteral("EM_PROCESSAMENTO"), QStringLiteral("DEVOLVIDO"),
                     QStringLiteral("NAO_REALIZADO")}
             .contains(d.status))
        invalida(QStringLiteral("status da devolução \"%1\"").arg(d.status.left(30)));
    d.motivo = texto(o, "motivo").left(140);
    const QJsonObject h = o.value(QLatin1String("horario")).toObject();
    d.solicitacao = horarioDe(texto(h, "solicitacao"), "horário da devolução");
    // The settlement time is read only when present; once present it must be valid.
    if (h.contains(QLatin1String("liquidacao")))
        d.liquidacao = horarioDe(texto(h, "liquidacao"), "liquidação");
    return d;
}

// Turns a charge answer into a Cobranca, throwing RespostaInvalida at the first field that does
// not hold up. The txid must be the one asked for, so an answer about another charge cannot be
// taken for this one.
Cobranca leCobranca(const QByteArray& corpo, const QString& txid) {
    const QJsonObject o = objeto(corpo);
    Cobranca c;
    c.txid = texto(o, "txid");
    if (c.txid != txid) invalida(QStringLiteral("txid de outra cobrança"));
    c.status = texto(o, "status");
    if (!QStringList{QStringLiteral("ATIVA"), QStringLiteral("CONCLUIDA"),
                     QStringLiteral("REMOVIDA_PELO_USUARIO_RECEBEDOR"), QStringLiteral("REMOVIDA_PELO_PSP")}
             .contains(c.status))
        invalida(QStringLiteral("status \"%1\"").arg(c.status.left(40)));
    // The default -1 marks a revision that is missing or not a whole number; 0 is a valid one.
    c.revisao = o.value(QLatin1String("revisao")).toInt(-1);
    if (c.revisao < 0) invalida(QStringLiteral("revisão"));
    const QJsonObject cal = o.value(QLatin1String("calendario")).toObject();
    c.criacao = horarioDe(texto(cal, "criacao"), "calendario.criacao");
    c.expiracao = cal.value(QLatin1String("expiracao")).toInt(0);
    if (c.expiracao <= 0) invalida(QStringLiteral("calendario.expiracao"));
    c.valor = valorDe(texto(o.value(QLatin1String("valor")).toObject(), "original"), "valor.original");
    c.chave = texto(o, "chave");
    c.location = texto(o, "location");
    c.pixCopiaECola = texto(o, "pixCopiaECola");
    // The BR Code is what the payer's bank will read, so its location and amount are compared with
    // the JSON around it. A code without field 54 skips the amount check, and an answer without a
    // location skips the other.
    if (!c.pixCopiaECola.isEmpty()) {
        try {
            const BrCodeLido br = LeBrCode(c.pixCopiaECola);
            if (!c.location.isEmpty() && br.location() != c.location)
                invalida(QStringLiteral("o BR Code aponta outra location"));
            // Compared as Decimal, not as text; LeBrCode has already checked the format of the
            // amount.
            if (!br.valor().isEmpty() && Decimal::parse(br.valor()) != c.valor)
                invalida(QStringLiteral("o BR Code traz outro valor"));
        } catch (const ErroBrCode& e) {
            // Turned into an ErroPix so that callers get the same kind of error for a bad code as
            // for a bad field.
            invalida(QString::fromUtf8(e.what()));
        }
    }
    // An answer without "pix" or "devolucoes" gives empty lists, since toArray() on a missing
    // value is an empty array.
    for (const QJsonValue& v : o.value(QLatin1String("pix")).toArray()) {
        const QJsonObject p = v.toObject();
        PixRecebido r;
        r.endToEndId = texto(p, "endToEndId");
        if (!casa("^[a-zA-Z0-9]{32}$", r.endToEndId)) invalida(QStringLiteral("endToEndId"));
        r.valor = valorDe(texto(p, "valor"), "valor do pix");
        r.horario = horarioDe(texto(p, "horario"), "horário do pix");
        for (const QJsonValue& d : p.value(QLatin1String("devolucoes")).toArray())
            r.devolucoes.append(leDevolucao(d.toObject()));
        c.pix.append(r);
    }
    // A charge reported as paid must show at least one payment, because the endToEndId needed for
    // a refund comes from there.
    if (c.status == QLatin1String("CONCLUIDA") && c.pix.isEmpty()) invalida(QStringLiteral("paga sem o pix"));
    return c;
}

// The refusal in the API's problem format (RFC 7807), or the bare status.
[[noreturn]] void recusa(long status, const QByteArray& corpo, const QString& operacao) {
    // The body is used only as far as it parses: if it is not a JSON object, the message has just
    // the operation and the HTTP status. The pieces taken from it are cut to 60 or 200 characters,
    // so a long answer cannot flood the message.
    QString problema;
    QStringList partes;
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(corpo, &erro);
    if (erro.error == QJsonParseError::NoError && doc.isObject()) {
        const QJsonObject o = doc.object();
        // Only the last segment of the type address is kept: ".../CobNaoEncontrada" becomes
        // "CobNaoEncontrada".
        problema = texto(o, "type").section(QLatin1Char('/'), -1).left(60);
        if (o.contains(QLatin1String("error"))) problema = texto(o, "error").left(60); // OAuth2
        for (const char* c : {"title", "detail", "error_description"})
            if (const QString t = texto(o, c).simplified(); !t.isEmpty()) partes << t.left(200);
        for (const QJsonValue& v : o.value(QLatin1String("violacoes")).toArray())
            if (const QString r = texto(v.toObject(), "razao").simplified(); !r.isEmpty())
                partes << r.left(200);
    }
    QString m = QStringLiteral("%1: o PSP recusou (HTTP %2%3)")
                    .arg(operacao)
                    .arg(status)
                    .arg(problema.isEmpty() ? QString() : QLatin1Char(' ') + problema);
    // A full message reads "Cobrança PIX: o PSP recusou (HTTP 400 X): title; detail; reason", with
    // X the problem name.
    if (!partes.isEmpty()) m += QStringLiteral(": ") + partes.join(QStringLiteral("; "));
    throw ErroPix(Tipo::Recusa, m, static_cast<int>(status), problema);
}

// Used before the ids are put into a request path. It throws std::invalid_argument, not ErroPix,
// since the mistake is the caller's and nothing has been sent.
void exigeId(const QString& valor, const char* padrao, const char* nome) {
    if (!casa(padrao, valor))
        throw std::invalid_argument(
            QStringLiteral("%1 inválido: \"%2\"").arg(QLatin1String(nome), valor.left(40)).toStdString());
}

// Refuses instead of rounding: 10.005 rounds to 10.01, which differs, so it throws, while 10
// becomes "10.00". The largest amount that passes valorValido is 9999999999.99, with ten digits
// before the point.
QByteArray valorTexto(const Decimal& valor) {
    if (valor.isNegative() || valor.isZero() || valor.rounded(2, Rounding::HalfUp) != valor)
        throw std::invalid_argument("valor PIX deve ser positivo, com até duas casas");
    const QString t = valor.toString(2);
    if (!valorValido(t)) throw std::invalid_argument("valor PIX grande demais");
    return t.toLatin1();
}

} // namespace

QString NovoTxid() {
    static const char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString t;
    // 35 is the longest length TxidValido accepts. bounded(62) stops at index 61, the last
    // character of the alphabet, so the terminating zero is never picked. system() draws from the
    // operating system's generator.
    for (int i = 0; i < 35; ++i)
        t += QLatin1Char(kAlfabeto[QRandomGenerator::system()->bounded(62)]);
    return t;
}

bool TxidValido(const QString& txid) {
    return casa("^[a-zA-Z0-9]{26,35}$", txid);
}

ClientePix::ClientePix(const nfce::CertificadoA1& certificado, ConfigPix config)
    : m_certificado(certificado), m_config(std::move(config)) {
    // The client secret and the bearer token travel to these addresses, so plain http is refused
    // at construction.
    for (QString* url : {&m_config.urlBase, &m_config.urlToken})
        if (!url->startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            throw std::invalid_argument("os endereços do PSP devem começar por https://");
    // Request paths bring their own leading "/", so a base ending in "/v2//" is cut to "/v2" and
    // "/cob/..." follows with one slash.
    while (m_config.urlBase.endsWith(QLatin1Char('/')))
        m_config.urlBase.chop(1);
}

ClientePix::~ClientePix() {
    // A plain fill before destruction could be optimised away; OPENSSL_cleanse is not.
    OPENSSL_cleanse(m_token.data(), static_cast<size_t>(m_token.size()));
}

// Makes one HTTPS transfer and returns the status and body without judging the status: a 4xx or
// 5xx comes back as a normal Resposta for the caller to handle. It throws only when no usable
// answer arrived.
ClientePix::Resposta ClientePix::envia(const QByteArray& metodo, const QString& url, const QByteArray& corpo,
                                       const QList<QByteArray>& cabecalhos, const QByteArray& usuario,
                                       const QByteArray& senha) {
    if (m_config.bundleAc.isEmpty())
        throw ErroPix(Tipo::Comunicacao,
                      QStringLiteral("Autoridades certificadoras do PSP não configuradas."));
    iniciaCurl();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> c(curl_easy_init(), curl_easy_cleanup);
    if (!c) throw ErroPix(Tipo::Comunicacao, QStringLiteral("Sem memória para a conexão com o PSP."));
    const QByteArray urlBytes = url.toUtf8();
    const QByteArray bundle = m_config.bundleAc.toLocal8Bit();
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> lista(nullptr, curl_slist_free_all);
    for (const QByteArray& h : cabecalhos)
        lista.reset(curl_slist_append(lista.release(), h.constData()));
    // TLS expects the client's own certificate first and its chain after it.
    QByteArray cert = m_certificado.certificadoPem() + m_certificado.cadeiaPem();
    QByteArray chave = m_certificado.chavePrivadaPem();
    curl_blob blobCert{cert.data(), static_cast<size_t>(cert.size()), CURL_BLOB_COPY};
    curl_blob blobChave{chave.data(), static_cast<size_t>(chave.size()), CURL_BLOB_COPY};
    Destino resposta;
    char erro[CURL_ERROR_SIZE] = {};

    CURL* h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, urlBytes.constData());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // A redirect is not followed; the 3xx status goes back to the caller, so credentials and body
    // are not resent to another address.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    if (metodo != "GET") {
        // The method name is set apart from the body because setting POSTFIELDS alone would make
        // the request a POST, and PUT and PATCH send a body too.
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, metodo.constData());
        // libcurl keeps this pointer and does not copy the data. The caller's corpo outlives the
        // transfer, and the size is given so that it is not measured with strlen.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, corpo.constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(corpo.size()));
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lista.get());
    // Basic authentication is used for the token request; chama sends its bearer token as a header
    // and gives no user.
    if (!usuario.isEmpty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        curl_easy_setopt(h, CURLOPT_USERNAME, usuario.constData());
        curl_easy_setopt(h, CURLOPT_PASSWORD, senha.constData());
    }
    // This sets the lowest version accepted, so TLS 1.3 can still be negotiated.
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, which the chain check alone
    // does not do.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle.constData());
    curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLCERT_BLOB, &blobCert);
    curl_easy_setopt(h, CURLOPT_SSLKEYTYPE, "PEM");
    curl_easy_setopt(h, CURLOPT_SSLKEY_BLOB, &blobChave);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(m_config.tempoLimiteMs));
    // Connecting gets 10 seconds at most: a limit of 30000 ms gives 10000 here, one of 5000 stays
    // 5000.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::min(m_config.tempoLimiteMs, 10000)));
    // Keeps libcurl from using signals for its timeouts, which does not go well with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, junta);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &resposta);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
    const CURLcode r = curl_easy_perform(h);
    // libcurl copied the key; the local copy goes now.
    OPENSSL_cleanse(chave.data(), static_cast<size_t>(chave.size()));
    // Tested before the curl code: the callback's refusal also ends as a write error, which would
    // be reported as lost communication.
    if (resposta.grandeDemais) invalida(QStringLiteral("grande demais (mais de %1 bytes)").arg(kMaxResposta));
    if (r != CURLE_OK) {
        // The buffer starts zeroed, so an empty one means libcurl wrote no detail and the general
        // text for the code is used.
        const QString motivo = QString::fromUtf8(*erro ? erro : curl_easy_strerror(r));
        // After a timeout the request may still have reached the provider, so this error is marked
        // apart by its last argument; the outcome of the operation is unknown.
        if (r == CURLE_OPERATION_TIMEDOUT)
            throw ErroPix(
                Tipo::Comunicacao,
                QStringLiteral("O PSP não respondeu em %1 ms: %2").arg(m_config.tempoLimiteMs).arg(motivo), 0,
                {}, true);
        if (r == CURLE_PEER_FAILED_VERIFICATION || r == CURLE_SSL_CACERT_BADFILE)
            throw ErroPix(Tipo::Comunicacao,
                          QStringLiteral("Certificado do servidor do PSP não reconhecido: ") + motivo);
        throw ErroPix(Tipo::Comunicacao, QStringLiteral("Sem comunicação com o PSP: ") + motivo);
    }
    Resposta resp;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.status);
    resp.corpo = std::move(resposta.dados);
    return resp;
}

void ClientePix::obtemToken() {
    // The old token is wiped before the request, so a failure below leaves it empty and the next
    // call to chama asks again.
    OPENSSL_cleanse(m_token.data(), static_cast<size_t>(m_token.size()));
    m_token.clear();
    // Counted before the request goes out, so failed attempts count too.
    ++m_tokensObtidos;
    // Taken before the request, so the time spent waiting for the answer shortens the token's life
    // here instead of stretching it past the provider's.
    const QDateTime pedido = QDateTime::currentDateTimeUtc();
    const Resposta r = envia("POST", m_config.urlToken,
                             "grant_type=client_credentials&scope=" + QUrl::toPercentEncoding(kEscopos),
                             {"Content-Type: application/x-www-form-urlencoded", "Accept: application/json"},
                             m_config.clientId.toUtf8(), m_config.clientSecret.toUtf8());
    if (r.status != 200) recusa(r.status, r.corpo, QStringLiteral("Token de acesso"));
    const QJsonObject o = objeto(r.corpo);
    // toLatin1 replaces characters outside Latin-1 with "?", which the pattern below does not
    // accept.
    const QByteArray token = texto(o, "access_token").toLatin1();
    // A bearer token goes into a header: only its own characters.
    static const QRegularExpression b64token(QStringLiteral("^[A-Za-z0-9\\-._~+/]+=*$"));
    if (token.isEmpty() || token.size() > 4096 || !b64token.match(QString::fromLatin1(token)).hasMatch())
        invalida(QStringLiteral("token de acesso"));
    if (texto(o, "token_type").compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0)
        invalida(QStringLiteral("tipo de token"));
    const int validade = o.value(QLatin1String("expires_in")).toInt(0);
    if (validade <= 0) invalida(QStringLiteral("validade do token"));
    // The token is stored only after every check has passed. The margin is a tenth of the
    // lifetime, at most 30 seconds: 3600 gives 3570, 60 gives 54, and 5 leaves no margin.
    m_token = token;
    // Renewed a little before the provider's clock says it ends.
    m_tokenExpira = pedido.addSecs(validade - std::min(30, validade / 10));
}

ClientePix::Resposta ClientePix::chama(const QByteArray& metodo, const QString& caminho,
                                       const QByteArray& corpo) {
    // Sends at most twice. A first 401 drops the token, so the next round fetches a new one and
    // repeats the same request; a second 401 means a fresh token was refused as well, and it
    // throws. Other statuses go straight to the caller.
    for (int tentativa = 0;; ++tentativa) {
        if (m_token.isEmpty() || QDateTime::currentDateTimeUtc() >= m_tokenExpira) obtemToken();
        QList<QByteArray> cabecalhos{"Accept: application/json", "Authorization: Bearer " + m_token};
        if (!corpo.isEmpty()) cabecalhos << "Content-Type: application/json";
        Resposta r = envia(metodo, m_config.urlBase + caminho, corpo, cabecalhos);
        // Index 1 is the Authorization header, so the order of the list above matters. The header
        // holds its own copy of the token, which is wiped apart from m_token.
        OPENSSL_cleanse(cabecalhos[1].data(), static_cast<size_t>(cabecalhos[1].size()));
        if (r.status != 401) return r;
        // Expired or revoked on the provider's side before its stated end.
        OPENSSL_cleanse(m_token.data(), static_cast<size_t>(m_token.size()));
        m_token.clear();
        if (tentativa > 0)
            throw ErroPix(Tipo::Recusa, QStringLiteral("O PSP recusou o token de acesso recém-obtido."), 401);
    }
}

Cobranca ClientePix::criaCobranca(const QString& txid, const Decimal& valor, const QString& chave,
                                  const std::optional<Devedor>& devedor, const QString& solicitacao,
                                  int expiracaoS) {
    // The checks up to the request run before anything is sent, so a std::invalid_argument from
    // here means no charge was created.
    exigeId(txid, "^[a-zA-Z0-9]{26,35}$", "txid");
    if (chave.trimmed().isEmpty() || chave.size() > 77)
        throw std::invalid_argument("chave PIX vazia ou longa demais");
    if (solicitacao.size() > 140)
        throw std::invalid_argument("solicitação ao pagador com mais de 140 caracteres");
    if (expiracaoS <= 0) throw std::invalid_argument("expiração da cobrança deve ser positiva");
    // The amount goes as text, "10.00", and not as a JSON number, while the expiry is a number.
    QJsonObject corpo{{QStringLiteral("calendario"), QJsonObject{{QStringLiteral("expiracao"), expiracaoS}}},
                      {QStringLiteral("valor"),
                       QJsonObject{{QStringLiteral("original"), QString::fromLatin1(valorTexto(valor))}}},
                      {QStringLiteral("chave"), chave}};
    if (devedor) {
        const QString doc = devedor->documento;
        const QString nome = devedor->nome.simplified();
        if (nome.isEmpty() || nome.size() > 200) throw std::invalid_argument("o devedor precisa de um nome");
        // The document's form decides the field: 11 digits go as "cpf", 14 digits or capital
        // letters as "cnpj". Points, slashes and dashes are not removed, so a formatted number is
        // refused.
        if (casa("^\\d{11}$", doc))
            corpo.insert(QStringLiteral("devedor"),
                         QJsonObject{{QStringLiteral("cpf"), doc}, {QStringLiteral("nome"), nome}});
        else if (casa("^[0-9A-Z]{14}$", doc))
            corpo.insert(QStringLiteral("devedor"),
                         QJsonObject{{QStringLiteral("cnpj"), doc}, {QStringLiteral("nome"), nome}});
        else
            throw std::invalid_argument("documento do devedor não é CPF nem CNPJ");
    }
    if (!solicitacao.isEmpty()) corpo.insert(QStringLiteral("solicitacaoPagador"), solicitacao);
    const Resposta r =
        chama("PUT", QStringLiteral("/cob/") + txid, QJsonDocument(corpo).toJson(QJsonDocument::Compact));
    if (r.status != 201 && r.status != 200) recusa(r.status, r.corpo, QStringLiteral("Cobrança PIX"));
    Cobranca c = leCobranca(r.corpo, txid);
    // An active charge without its code could not be shown to the payer. In other states the code
    // may be missing.
    if (c.pixCopiaECola.isEmpty() && c.status == QLatin1String("ATIVA"))
        invalida(QStringLiteral("sem pixCopiaECola"));
    // Makes sure the charge that now exists at the provider is for the amount asked before the
    // code is shown to anyone.
    if (c.valor != valor) invalida(QStringLiteral("cobrança com outro valor"));
    return c;
}

Cobranca ClientePix::consultaCobranca(const QString& txid) {
    exigeId(txid, "^[a-zA-Z0-9]{26,35}$", "txid");
    const Resposta r = chama("GET", QStringLiteral("/cob/") + txid);
    if (r.status != 200) recusa(r.status, r.corpo, QStringLiteral("Consulta da cobrança PIX"));
    return leCobranca(r.corpo, txid);
}

// Returns the charge as the provider holds it, which need not be removed: if it was paid in the
// meantime the status is CONCLUIDA, so the caller has to look at it.
Cobranca ClientePix::removeCobranca(const QString& txid) {
    exigeId(txid, "^[a-zA-Z0-9]{26,35}$", "txid");
    const Resposta r =
        chama("PATCH", QStringLiteral("/cob/") + txid, R"({"status":"REMOVIDA_PELO_USUARIO_RECEBEDOR"})");
    if (r.status == 200) return leCobranca(r.corpo, txid);
    // No longer active (paid or removed meanwhile): what the provider has stands.
    if (r.status == 400) {
        // If the charge is still ATIVA the 400 had another cause, and the original refusal is
        // reported below.
        const Cobranca c = consultaCobranca(txid);
        if (c.status != QLatin1String("ATIVA")) return c;
    }
    recusa(r.status, r.corpo, QStringLiteral("Remoção da cobrança PIX"));
}

// Asks for a refund of a received payment and returns it in whatever state it is. EM_PROCESSAMENTO
// and NAO_REALIZADO come back without an exception, so the caller must read the status.
Devolucao ClientePix::devolve(const QString& e2eid, const QString& id, const Decimal& valor) {
    exigeId(e2eid, "^[a-zA-Z0-9]{32}$", "endToEndId");
    exigeId(id, "^[a-zA-Z0-9]{1,35}$", "id da devolução");
    // valorTexto gives only digits and a point, so the text needs no JSON escaping.
    const QByteArray corpo = R"({"valor":")" + valorTexto(valor) + R"("})";
    const Resposta r = chama("PUT", QStringLiteral("/pix/%1/devolucao/%2").arg(e2eid, id), corpo);
    if (r.status == 201 || r.status == 200) {
        const Devolucao d = leDevolucao(objeto(r.corpo));
        if (d.id != id || d.valor != valor) invalida(QStringLiteral("devolução com outro id ou valor"));
        return d;
    }
    // The id may be taken by this very refund, its first answer lost.
    if (r.status == 400) {
        try {
            const Devolucao d = consultaDevolucao(e2eid, id);
            // The same id with the same amount is taken as this refund, so repeating a call after
            // a lost answer returns it. Another amount falls through to the refusal.
            if (d.valor == valor) return d;
        } catch (const ErroPix& e) {
            // If the lookup is refused too, for instance because no such refund exists, the first
            // refusal is the one reported. A lost connection or a malformed answer is passed on,
            // as it leaves the outcome open.
            if (e.tipo() != Tipo::Recusa) throw;
        }
    }
    recusa(r.status, r.corpo, QStringLiteral("Devolução PIX"));
}

Devolucao ClientePix::consultaDevolucao(const QString& e2eid, const QString& id) {
    exigeId(e2eid, "^[a-zA-Z0-9]{32}$", "endToEndId");
    exigeId(id, "^[a-zA-Z0-9]{1,35}$", "id da devolução");
    const Resposta r = chama("GET", QStringLiteral("/pix/%1/devolucao/%2").arg(e2eid, id));
    if (r.status != 200) recusa(r.status, r.corpo, QStringLiteral("Consulta da devolução PIX"));
    const Devolucao d = leDevolucao(objeto(r.corpo));
    // Without this check the answer for another refund could be read as the state of this one.
    if (d.id != id) invalida(QStringLiteral("devolução de outro id"));
    return d;
}

} // namespace kpdv::pix
