/*
 * Plays the server side of a Pix provider: it issues signed tokens, keeps immediate charges and
 * their refunds, and lets a payer settle a charge. A request enters at atende, which first applies
 * the configured faults and then routes it to token, cob or devolucao; the last two check the
 * token through escopos. Charges live as JSON files in a state folder, with the payments and
 * refunds inside the charge, and a small index leads from a payment id to its charge. Paga and
 * ProximaAPagar work on the same folder without a Provedor. Code that changes a charge holds the
 * folder lock from reading the file to saving it.
 */
#include "pixsim/Provedor.h"

#include "fiscal/pix/BrCode.h"
#include "satemu/Falha.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrlQuery>
#include <QUuid>

#include <cstdint>
#include <stdexcept>

namespace kpdv::pixsim {

namespace {

const QStringList kEscopos = {QStringLiteral("cob.write"), QStringLiteral("cob.read"),
                              QStringLiteral("pix.read"), QStringLiteral("pix.write")};

// The search is not anchored by itself, so a pattern that must cover the whole text carries its
// own ^ and $.
bool casa(const char* padrao, const QString& texto) {
    return QRegularExpression(QString::fromLatin1(padrao)).match(texto).hasMatch();
}

// A switch is on with "S", "s" or "1". A missing key reads as an empty text and counts as off.
bool ligado(const satemu::Falha& f, const char* chave) {
    const QString v = f.valores.value(QLatin1String(chave));
    return v.compare(QLatin1String("S"), Qt::CaseInsensitive) == 0 || v == QLatin1String("1");
}

// UTC with milliseconds gives texts of equal length, so comparing two of them as text also orders
// them in time; ProximaAPagar relies on this.
QString agora() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

struct Violacao {
    QString razao, propriedade;
};

// The status goes both into the HTTP answer and into the body. The list of violations appears only
// when there is one, so errors without field details have no empty array.
Resposta problema(int status, const QString& tipo, const QString& titulo, const QString& detalhe,
                  const QList<Violacao>& violacoes = {}) {
    QJsonObject o{{QStringLiteral("type"), QStringLiteral("https://pix.bcb.gov.br/api/v2/error/") + tipo},
                  {QStringLiteral("title"), titulo},
                  {QStringLiteral("status"), status},
                  {QStringLiteral("detail"), detalhe}};
    if (!violacoes.isEmpty()) {
        QJsonArray a;
        for (const Violacao& v : violacoes)
            a.append(QJsonObject{{QStringLiteral("razao"), v.razao},
                                 {QStringLiteral("propriedade"), v.propriedade}});
        o.insert(QStringLiteral("violacoes"), a);
    }
    return Resposta{status, json(o), {}, "application/problem+json"};
}

// 503 and 504 have their own texts. Other codes keep their number but share the generic body: 502,
// for instance, is answered as 502 with the internal error text.
Resposta falhaServidor(int codigo) {
    switch (codigo) {
    case 503:
        return problema(503, QStringLiteral("ServicoIndisponivel"), QStringLiteral("Serviço Indisponível"),
                        QStringLiteral("Serviço não está disponível no momento."));
    case 504:
        return problema(504, QStringLiteral("IndisponibilidadePorTempoEsgotado"),
                        QStringLiteral("Tempo Esgotado"),
                        QStringLiteral("O serviço demorou além do esperado."));
    default:
        return problema(codigo, QStringLiteral("ErroInternoDoServidor"),
                        QStringLiteral("Erro Interno do Servidor"),
                        QStringLiteral("Condição inesperada ao processar requisição."));
    }
}

// Built by hand because its type is "about:blank", which problema would put behind the API's error
// prefix. The header tells the client that the token is the reason, so it can ask for a new one.
Resposta naoAutorizado(const char* motivo) {
    Resposta r{401,
               json({{QStringLiteral("type"), QStringLiteral("about:blank")},
                     {QStringLiteral("title"), QStringLiteral("Unauthorized")},
                     {QStringLiteral("status"), 401},
                     {QStringLiteral("detail"), QString::fromUtf8(motivo)}}),
               {QByteArray("WWW-Authenticate: Bearer error=\"invalid_token\"")},
               "application/problem+json"};
    return r;
}

// The token endpoint reports errors in the OAuth form, error and error_description, not in the
// problem form of the API. Only a 401 also names the Basic scheme the client should use.
Resposta erroOAuth(int status, const char* erro, const char* descricao) {
    Resposta r{status,
               json({{QStringLiteral("error"), QLatin1String(erro)},
                     {QStringLiteral("error_description"), QString::fromUtf8(descricao)}}),
               {"Cache-Control: no-store"}};
    if (status == 401) r.cabecalhos << "WWW-Authenticate: Basic realm=\"pixsim\"";
    return r;
}

// Files of the state folder -------------------------------------------------

class Trava {
public:
    // The folder is created first, since the lock file cannot be made in a missing one. The wait
    // is at most 10 seconds, then the constructor throws, which atende turns into a 500. The lock
    // lasts as long as the object, so a holder keeps it in a variable until its last write.
    explicit Trava(const QString& pasta) : m_trava(pasta + QStringLiteral("/trava.lock")) {
        QDir().mkpath(pasta);
        if (!m_trava.tryLock(10000))
            throw std::runtime_error("pixsim: pasta de estado ocupada por outro processo");
    }

private:
    QLockFile m_trava;
};

// The txid becomes part of a path. cob and Paga therefore check that it has only letters and
// digits before they get here.
QString arquivoCob(const QString& pasta, const QString& txid) {
    return pasta + QStringLiteral("/cob/") + txid + QStringLiteral(".json");
}

// A file that cannot be opened means "no such charge" and gives nullopt. One that opens but holds
// no JSON object throws instead, so that a damaged charge is not taken for a missing one and
// created anew.
std::optional<QJsonObject> leCob(const QString& pasta, const QString& txid) {
    QFile f(arquivoCob(pasta, txid));
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    const QJsonDocument d = QJsonDocument::fromJson(f.readAll());
    if (!d.isObject())
        throw std::runtime_error("pixsim: arquivo de cobrança ilegível: " + txid.toStdString());
    return d.object();
}

// QSaveFile writes to a temporary file and puts it in place at commit. A reader that takes no lock
// sees either the old content or the new, and a failed write leaves the old file as it was.
void grava(const QString& caminho, const QByteArray& dados) {
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || f.write(dados) != dados.size() || !f.commit())
        throw std::runtime_error("pixsim: não gravou " + caminho.toStdString());
}

// The file name comes from the txid inside the object, so that field has to be set before the
// first save.
void gravaCob(const QString& pasta, const QJsonObject& cob) {
    grava(arquivoCob(pasta, cob.value(QLatin1String("txid")).toString()), QJsonDocument(cob).toJson());
}

// Looks up the index written by Paga: one file for each payment id, holding the txid. An unknown
// id gives an empty text.
QString txidDoPix(const QString& pasta, const QString& e2eid) {
    QFile f(pasta + QStringLiteral("/e2e/") + e2eid);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).trimmed() : QString();
}

// Reads the last number, adds one and stores it before returning. The caller must hold the lock,
// or two requests could get the same number. A missing file counts as 0, so the first id is 1;
// with 41 in the file, 42 is stored and returned.
qint64 proximoLoc(const QString& pasta) {
    const QString caminho = pasta + QStringLiteral("/ultimo-loc");
    QFile f(caminho);
    qint64 n = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    grava(caminho, QByteArray::number(++n));
    return n;
}

// Expiry is worked out at each call and never written to the charge, whose stored status stays
// ATIVA. A charge created at 12:00:00 with expiracao 3600 counts as expired once 13:00:00 has
// passed, not at that exact instant.
bool expirada(const QJsonObject& cob) {
    const QJsonObject cal = cob.value(QLatin1String("calendario")).toObject();
    const QDateTime criacao =
        QDateTime::fromString(cal.value(QLatin1String("criacao")).toString(), Qt::ISODateWithMs);
    return QDateTime::currentDateTimeUtc() > criacao.addSecs(cal.value(QLatin1String("expiracao")).toInt());
}

// A refund as the API shows it: settled once its time has come.
QJsonObject devolucaoPublica(QJsonObject d) {
    // The stored refund keeps EM_PROCESSAMENTO for good; its end is decided here, at reading time.
    // From the instant in _fim onward the copy takes the status of _resultado, with a settlement
    // time if the money went back or the reason if it was refused. No timer or later write is
    // needed.
    if (QDateTime::currentMSecsSinceEpoch() >= d.value(QLatin1String("_fim")).toInteger()) {
        d.insert(QStringLiteral("status"), d.value(QLatin1String("_resultado")));
        QJsonObject h = d.value(QLatin1String("horario")).toObject();
        if (d.value(QLatin1String("_resultado")).toString() == QLatin1String("DEVOLVIDO"))
            h.insert(QStringLiteral("liquidacao"),
                     QDateTime::fromMSecsSinceEpoch(d.value(QLatin1String("_fim")).toInteger(), Qt::UTC)
                         .toString(Qt::ISODateWithMs));
        else if (!d.value(QLatin1String("_motivo")).toString().isEmpty())
            d.insert(QStringLiteral("motivo"), d.value(QLatin1String("_motivo")));
        d.insert(QStringLiteral("horario"), h);
    }
    // Names starting with an underscore are for this code only and must not reach a client. keys()
    // returns a separate list, so removing entries inside the loop does not disturb it.
    for (const QString& k : d.keys())
        if (k.startsWith(QLatin1Char('_'))) d.remove(k);
    return d;
}

// Works on a copy, so the file keeps its internal fields. The JSON getters return copies too,
// which is why each changed refund list is put back into its payment, and the payments back into
// the charge.
QJsonObject cobPublica(QJsonObject cob) {
    QJsonArray pix = cob.value(QLatin1String("pix")).toArray();
    for (qsizetype i = 0; i < pix.size(); ++i) {
        QJsonObject p = pix.at(i).toObject();
        QJsonArray devs = p.value(QLatin1String("devolucoes")).toArray();
        for (qsizetype j = 0; j < devs.size(); ++j)
            devs[j] = devolucaoPublica(devs.at(j).toObject());
        if (!devs.isEmpty()) p.insert(QStringLiteral("devolucoes"), devs);
        pix[i] = p;
    }
    if (!pix.isEmpty()) cob.insert(QStringLiteral("pix"), pix);
    for (const QString& k : cob.keys())
        if (k.startsWith(QLatin1Char('_'))) cob.remove(k);
    return cob;
}

// Schema checks ---------------------------------------------------------------

bool inteiro(const QJsonValue& v) {
    // JSON has one number type, so a whole number is told by its value: 3600.0 passes and 3600.5
    // does not. The 32-bit limits matter because expirada later reads the expiry with toInt, which
    // would not hold a larger one.
    return v.isDouble() && v.toDouble() == static_cast<double>(v.toInteger()) && v.toInteger() >= INT32_MIN &&
           v.toInteger() <= INT32_MAX;
}

// An absent field is a violation only when it is required. A field present as null is not absent:
// it is no string, so it breaks the schema even when optional.
void texto(QList<Violacao>& vs, const QJsonObject& o, const char* campo, const QString& propriedade,
           int maximo, bool exigido) {
    const QJsonValue v = o.value(QLatin1String(campo));
    if (v.isUndefined()) {
        if (exigido)
            vs << Violacao{QStringLiteral("O campo %1 é obrigatório.").arg(propriedade), propriedade};
        return;
    }
    if (!v.isString() || v.toString().size() > maximo)
        vs << Violacao{QStringLiteral("O campo %1 não respeita o schema.").arg(propriedade), propriedade};
}

// CobSolicitada (PUT) or CobRevisada (PATCH): the violations.
QList<Violacao> validaCob(const QJsonObject& o, bool criar, const QStringList& chaves) {
    // Violations are collected, not returned one at a time, so a single answer lists them all. An
    // empty list means the request is valid.
    QList<Violacao> vs;
    // Returns nullopt both for a missing object and for one of the wrong type, and the checks on
    // its inner fields are then skipped. Only calendario and valor are demanded, and only on
    // creation; a missing devedor passes without a note.
    const auto objeto = [&](const char* campo, const QString& prop) -> std::optional<QJsonObject> {
        const QJsonValue v = o.value(QLatin1String(campo));
        if (v.isUndefined()) {
            if (criar && (prop == QLatin1String("cob.calendario") || prop == QLatin1String("cob.valor")))
                vs << Violacao{QStringLiteral("O objeto %1 é obrigatório.").arg(prop), prop};
            return std::nullopt;
        }
        if (!v.isObject()) {
            vs << Violacao{QStringLiteral("O objeto %1 não respeita o schema.").arg(prop), prop};
            return std::nullopt;
        }
        return v.toObject();
    };
    if (auto cal = objeto("calendario", QStringLiteral("cob.calendario"))) {
        const QJsonValue e = cal->value(QLatin1String("expiracao"));
        // The object may come without an expiry, because cob fills in the default. A wrong type, a
        // fraction, zero and a negative number all get this one message.
        if (!e.isUndefined() && (!inteiro(e) || e.toInteger() <= 0))
            vs << Violacao{QStringLiteral("O campo cob.calendario.expiracao é igual ou menor que zero."),
                           QStringLiteral("cob.calendario.expiracao")};
    }
    if (auto valor = objeto("valor", QStringLiteral("cob.valor"))) {
        // The amount is a text of one to ten digits, a dot and two decimals: "10.00" passes, while
        // "10", "10.5" and "10,00" do not. "0.00" fits the pattern and is caught by the last
        // branch. A PATCH may leave the field out, and aplica then keeps the old amount.
        const QJsonValue original = valor->value(QLatin1String("original"));
        if (original.isUndefined() && criar)
            vs << Violacao{QStringLiteral("O campo cob.valor.original é obrigatório."),
                           QStringLiteral("cob.valor.original")};
        else if (!original.isUndefined() &&
                 (!original.isString() || !casa("^\\d{1,10}\\.\\d{2}$", original.toString())))
            vs << Violacao{QStringLiteral("O campo cob.valor.original não respeita o schema."),
                           QStringLiteral("cob.valor.original")};
        else if (!original.isUndefined() && original.toString().toDouble() == 0)
            vs << Violacao{QStringLiteral("O campo cob.valor.original é zero."),
                           QStringLiteral("cob.valor.original")};
        const QJsonValue m = valor->value(QLatin1String("modalidadeAlteracao"));
        if (!m.isUndefined() && (!inteiro(m) || m.toInteger() < 0 || m.toInteger() > 1))
            vs << Violacao{QStringLiteral("O campo cob.valor.modalidadeAlteracao não respeita o schema."),
                           QStringLiteral("cob.valor.modalidadeAlteracao")};
        if (valor->contains(QLatin1String("retirada")))
            vs << Violacao{QStringLiteral("Este PSP não oferece Pix Saque nem Pix Troco."),
                           QStringLiteral("cob.valor.retirada")};
    }
    texto(vs, o, "chave", QStringLiteral("cob.chave"), 77, criar);
    // The key must be one of the configured ones, compared as exact text; with none configured,
    // every key is refused. A key of the wrong type was already reported by texto, so it is not
    // reported twice.
    if (o.value(QLatin1String("chave")).isString() &&
        !chaves.contains(o.value(QLatin1String("chave")).toString()))
        vs << Violacao{
            QStringLiteral("O campo cob.chave corresponde a uma conta que não pertence a este usuário "
                           "recebedor."),
            QStringLiteral("cob.chave")};
    if (auto d = objeto("devedor", QStringLiteral("cob.devedor"))) {
        const bool cpf = d->contains(QLatin1String("cpf"));
        const bool cnpj = d->contains(QLatin1String("cnpj"));
        const QJsonValue nome = d->value(QLatin1String("nome"));
        // Comparing the two flags for inequality demands exactly one of cpf and cnpj; both or
        // neither fail. The cnpj pattern takes capital letters as well as digits. The name is
        // required, with 1 to 200 characters.
        const bool ok = cpf != cnpj &&
                        (cpf ? casa("^\\d{11}$", d->value(QLatin1String("cpf")).toString())
                             : casa("^[0-9A-Z]{14}$", d->value(QLatin1String("cnpj")).toString())) &&
                        d->value(cpf ? QLatin1String("cpf") : QLatin1String("cnpj")).isString() &&
                        nome.isString() && !nome.toString().isEmpty() && nome.toString().size() <= 200;
        if (!ok)
            vs << Violacao{QStringLiteral("O objeto cob.devedor não respeita o schema."),
                           QStringLiteral("cob.devedor")};
    }
    texto(vs, o, "solicitacaoPagador", QStringLiteral("cob.solicitacaoPagador"), 140, false);
    if (o.contains(QLatin1String("infoAdicionais"))) {
        const QJsonValue v = o.value(QLatin1String("infoAdicionais"));
        // A value that is not an array turns into an empty one in the loop below, so ok simply
        // stays false. In a real array, one bad entry is enough to refuse the whole list.
        bool ok = v.isArray() && v.toArray().size() <= 50;
        for (const QJsonValue& i : v.toArray()) {
            const QJsonObject io = i.toObject();
            ok = ok && i.isObject() && io.value(QLatin1String("nome")).isString() &&
                 io.value(QLatin1String("valor")).isString() &&
                 io.value(QLatin1String("nome")).toString().size() <= 50 &&
                 io.value(QLatin1String("valor")).toString().size() <= 200;
        }
        if (!ok)
            vs << Violacao{QStringLiteral("O objeto cob.infoAdicionais não respeita o schema."),
                           QStringLiteral("cob.infoAdicionais")};
    }
    // Locations are made by cob itself and cannot be reserved beforehand, so a request that refers
    // to one is refused whatever id it gives.
    if (o.contains(QLatin1String("loc")))
        vs << Violacao{QStringLiteral("O location referenciado por cob.loc.id inexiste."),
                       QStringLiteral("cob.loc.id")};
    // The only status a PATCH may set is the removal by the receiver; the others result from
    // creation and payment.
    if (!criar && o.contains(QLatin1String("status")) &&
        o.value(QLatin1String("status")) != QJsonValue(QStringLiteral("REMOVIDA_PELO_USUARIO_RECEBEDOR")))
        vs << Violacao{QStringLiteral("O campo cob.status não respeita o schema."),
                       QStringLiteral("cob.status")};
    return vs;
}

// What the charge holds from a request: the fields a client sets.
const QStringList kCamposPedido = {QStringLiteral("calendario"),
                                   QStringLiteral("valor"),
                                   QStringLiteral("chave"),
                                   QStringLiteral("devedor"),
                                   QStringLiteral("solicitacaoPagador"),
                                   QStringLiteral("infoAdicionais")};

// The charge's fields as a request would state them (defaults applied).
QJsonObject pedidoDe(const QJsonObject& cob) {
    // Brings both sides of a comparison to one form. The creation time is dropped, as no request
    // sets it, and the defaults are filled in. So a charge stored with only original "10.00"
    // equals a request that also states modalidadeAlteracao 0, and cob sees no change between
    // them.
    QJsonObject r;
    for (const QString& k : kCamposPedido)
        if (cob.contains(k)) r.insert(k, cob.value(k));
    QJsonObject cal = r.value(QLatin1String("calendario")).toObject();
    cal.remove(QStringLiteral("criacao"));
    if (!cal.contains(QLatin1String("expiracao"))) cal.insert(QStringLiteral("expiracao"), 86400);
    r.insert(QStringLiteral("calendario"), cal);
    QJsonObject valor = r.value(QLatin1String("valor")).toObject();
    if (!valor.contains(QLatin1String("modalidadeAlteracao")))
        valor.insert(QStringLiteral("modalidadeAlteracao"), 0);
    r.insert(QStringLiteral("valor"), valor);
    return r;
}

// Copies the fields the request states and leaves the others as they are. calendario is merged,
// not replaced: only the expiry is taken, so a client cannot move the creation time on which
// expirada depends. valor is replaced but keeps its amount if the request has none: a PATCH with
// just modalidadeAlteracao 1 on a charge of "10.00" leaves "10.00" in place.
void aplica(QJsonObject& cob, const QJsonObject& pedido) {
    for (const QString& k : kCamposPedido)
        if (pedido.contains(k)) {
            if (k == QLatin1String("calendario")) {
                QJsonObject cal = cob.value(k).toObject();
                const QJsonObject novo = pedido.value(k).toObject();
                if (novo.contains(QLatin1String("expiracao")))
                    cal.insert(QStringLiteral("expiracao"), novo.value(QLatin1String("expiracao")));
                cob.insert(k, cal);
            } else if (k == QLatin1String("valor")) {
                QJsonObject v = pedido.value(k).toObject();
                if (!v.contains(QLatin1String("original")))
                    v.insert(QStringLiteral("original"),
                             cob.value(k).toObject().value(QLatin1String("original")));
                cob.insert(k, v);
            } else {
                cob.insert(k, pedido.value(k));
            }
        }
}

} // namespace

// The length has to be 32, which devolucao and Paga demand of a payment id: 1 letter, 8 digits of
// ispb, 12 of UTC date and time to the minute, and 11 random characters. The bound 62 is the size
// of the alphabet, so its closing null is never drawn.
QString NovoIdFimAFim(QChar letra, const QString& ispb) {
    static const char kAlfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString id = letra + ispb + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmm"));
    for (int i = 0; i < 11; ++i)
        id += QLatin1Char(kAlfabeto[QRandomGenerator::system()->bounded(62)]);
    return id;
}

Provedor::Provedor(Configuracao config) : m_config(std::move(config)) {
    // The configuration is checked before the folder is touched, so a bad one throws without
    // leaving files behind.
    if (!casa("^\\d{8}$", m_config.ispb)) throw std::invalid_argument("ISPB tem 8 dígitos");
    if (m_config.clientId.isEmpty() || m_config.clientSecret.isEmpty())
        throw std::invalid_argument("client id e client secret são exigidos");
    // Held for the whole constructor: two processes starting on a new folder would otherwise each
    // make a key, and one would sign with a key that is no longer in the file.
    Trava trava(m_config.pastaEstado);
    // The key that signs the tokens: kept, so a restart keeps them valid.
    const QString arquivo = m_config.pastaEstado + QStringLiteral("/segredo-token");
    QFile f(arquivo);
    if (f.open(QIODevice::ReadOnly)) m_segredo = f.readAll();
    // A missing file or one of any length other than 32 bytes leads to a new key. Tokens signed
    // with an earlier key then fail in escopos, and clients have to ask again.
    if (m_segredo.size() != 32) {
        m_segredo.resize(32);
        // The generator fills 32-bit words, so the 32 bytes are passed as a range of eight of
        // them.
        QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(m_segredo.data()),
                                             reinterpret_cast<quint32*>(m_segredo.data() + 32));
        grava(arquivo, m_segredo);
        QFile::setPermissions(arquivo, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

QByteArray Provedor::segredo() const {
    return m_segredo;
}

// The result chooses the handler and is also the name under which the faults are looked up.
// Refunds are recognised first by the middle of their path, which begins with /api/v2/pix/. An
// empty result means an unknown path.
QString Provedor::secao(const QString& caminho) {
    if (caminho == QLatin1String("/oauth/token")) return QStringLiteral("token");
    if (caminho.contains(QLatin1String("/devolucao/"))) return QStringLiteral("devolucao");
    if (caminho.startsWith(QLatin1String("/api/v2/cob/"))) return QStringLiteral("cob");
    return {};
}

Resposta Provedor::atende(const Pedido& p) {
    const QString s = secao(p.caminho);
    if (s.isEmpty())
        return problema(404, QStringLiteral("NaoEncontrado"), QStringLiteral("Não Encontrado"),
                        QStringLiteral("Entidade não encontrada."));
    // Faults are looked up for each request, before any work. A code of 500 or more is answered at
    // once and changes no charge; a lower code has no effect here.
    const satemu::Falha falha = satemu::leFalha(m_config.pastaEstado, s);
    if (falha.codigo && *falha.codigo >= 500) return falhaServidor(*falha.codigo);
    // A provider gone wrong: this exact answer, or a valid one padded far
    // beyond any real answer.
    if (falha.resposta) return Resposta{200, falha.resposta->toUtf8()};
    // The handlers may throw, for instance on a lock that stays busy or a charge file that cannot
    // be read. The catch turns this into a 500 carrying the message, so the caller of atende gets
    // an answer in any case.
    try {
        Resposta r = atendeValido(p, s);
        // The request has been carried out by now and only the body grows. Trailing blanks are
        // valid after a JSON value, so a parser still reads the same content. A missing or
        // non-numeric setting gives 0 and adds nothing.
        if (const int n = falha.valores.value(QStringLiteral("inchar")).toInt(); n > 0)
            r.corpo += QByteArray(n, ' ');
        return r;
    } catch (const std::exception& e) {
        return problema(500, QStringLiteral("ErroInternoDoServidor"),
                        QStringLiteral("Erro Interno do Servidor"), QString::fromUtf8(e.what()));
    }
}

Resposta Provedor::atendeValido(const Pedido& p, const QString& s) {
    if (s == QLatin1String("token")) return token(p);
    // The captures also accept an empty id. "/api/v2/cob/" therefore reaches cob and gets its 400
    // for a malformed txid, not a 404 for an unknown path.
    static const QRegularExpression cobRe(QStringLiteral("^/api/v2/cob/([^/]*)$"));
    static const QRegularExpression devRe(QStringLiteral("^/api/v2/pix/([^/]*)/devolucao/([^/]*)$"));
    if (const auto m = cobRe.match(p.caminho); m.hasMatch()) return cob(p, m.captured(1));
    if (const auto m = devRe.match(p.caminho); m.hasMatch())
        return devolucao(p, m.captured(1), m.captured(2));
    // Still reachable, because secao looks only at parts of the path: "/api/v2/cob/x/devolucao/y"
    // is filed as a refund there but fits neither pattern.
    return problema(404, QStringLiteral("NaoEncontrado"), QStringLiteral("Não Encontrado"),
                    QStringLiteral("Entidade não encontrada."));
}

// Gives a token for the client credentials grant. The checks run in a fixed order, method,
// credentials, grant, scopes, certificate, and the first that fails decides the answer. Nothing is
// stored: all that escopos needs later is inside the signed token.
Resposta Provedor::token(const Pedido& p) {
    if (p.metodo != "POST") return erroOAuth(405, "invalid_request", "use POST");
    const satemu::Falha falha = satemu::leFalha(m_config.pastaEstado, QStringLiteral("token"));
    if (!p.autorizacao.startsWith("Basic "))
        return erroOAuth(401, "invalid_client", "autenticação Basic ausente");
    const QByteArray par = QByteArray::fromBase64(p.autorizacao.mid(6).trimmed());
    const qsizetype dois = par.indexOf(':');
    const QByteArray id = par.left(dois);
    const QByteArray esperado = m_config.clientId.toUtf8() + ':' + m_config.clientSecret.toUtf8();
    // The pair is compared as a whole, id, colon and secret together, so the answer does not tell
    // which half was wrong. The fault switch "recusar" gives the same answer to correct
    // credentials.
    if (dois < 0 || par.size() != esperado.size() ||
        QCryptographicHash::hash(par, QCryptographicHash::Sha256) !=
            QCryptographicHash::hash(esperado, QCryptographicHash::Sha256) ||
        ligado(falha, "recusar"))
        return erroOAuth(401, "invalid_client", "credenciais do cliente recusadas");
    const QUrlQuery form(QString::fromUtf8(p.corpo));
    if (form.queryItemValue(QStringLiteral("grant_type")) != QLatin1String("client_credentials"))
        return erroOAuth(400, "unsupported_grant_type", "somente client_credentials");
    QStringList pedidos = form.queryItemValue(QStringLiteral("scope"), QUrl::FullyDecoded)
                              .split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // A request without scopes is granted all the known ones. If it names some, a single unknown
    // name refuses the whole request; the list is not cut down to the known ones.
    if (pedidos.isEmpty()) pedidos = kEscopos;
    for (const QString& e : pedidos)
        if (!kEscopos.contains(e))
            return erroOAuth(400, "invalid_scope", "escopo não concedido a este cliente");
    // The certificate is needed because its hash goes into the token; escopos accepts the token
    // only together with the same certificate.
    if (p.certificadoDer.isEmpty()) return erroOAuth(401, "invalid_client", "certificado do cliente ausente");
    // The cast comes before the multiplication so that it runs in 64 bits. As a 32-bit int the
    // product would overflow beyond 2,147,483 seconds, about 24 days.
    const qint64 fim = QDateTime::currentMSecsSinceEpoch() + qint64(m_config.validadeTokenS) * 1000;
    // The random part makes two tokens differ even if the same client gets them in the same
    // millisecond.
    QByteArray nonce(12, '\0');
    for (char& c : nonce)
        c = static_cast<char>(QRandomGenerator::system()->bounded(256));
    // Bound to the certificate that asked for it.
    const QByteArray carga =
        id + '|' + QByteArray::number(fim) + '|' + pedidos.join(QLatin1Char(',')).toLatin1() + '|' +
        QCryptographicHash::hash(p.certificadoDer, QCryptographicHash::Sha256).toHex() + '|' + nonce.toHex();
    // The signature covers the complete payload, so changing the expiry, the scopes or the
    // certificate hash invalidates the token. escopos splits the payload at '|' and expects
    // exactly five parts in this order; a new field has to be added in both places.
    const QByteArray assinatura =
        QMessageAuthenticationCode::hash(carga, m_segredo, QCryptographicHash::Sha256);
    // The URL form of Base64 without padding contains no dot, so the dot between payload and
    // signature can be found without doubt.
    const auto b64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    const QByteArray token = carga.toBase64(b64) + '.' + assinatura.toBase64(b64);
    int expiresIn = m_config.validadeTokenS;
    // Changes only the lifetime told to the client. The expiry signed into the token stays as
    // configured, so a client can be made to renew too early or to use a token that has already
    // ended.
    if (const QString v = falha.valores.value(QStringLiteral("expires_in")); !v.isEmpty())
        expiresIn = v.toInt();
    return Resposta{200,
                    json({{QStringLiteral("access_token"), QString::fromLatin1(token)},
                          {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                          {QStringLiteral("expires_in"), expiresIn},
                          {QStringLiteral("scope"), pedidos.join(QLatin1Char(' '))}}),
                    {"Cache-Control: no-store"}};
}

// Returns the scopes of a valid token, or nullopt for every kind of failure, which the callers
// answer with the same 401. The signature is checked before a payload field is read, so the fields
// below are known to come from token.
std::optional<QStringList> Provedor::escopos(const Pedido& p) const {
    if (!p.autorizacao.startsWith("Bearer ")) return std::nullopt;
    const QByteArray token = p.autorizacao.mid(7).trimmed();
    const qsizetype ponto = token.indexOf('.');
    if (ponto < 0) return std::nullopt;
    // Decoding stops at a wrong character instead of skipping it, so a token with stray characters
    // inside is refused.
    const auto b64 = QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors;
    const auto carga = QByteArray::fromBase64Encoding(token.left(ponto), b64);
    const auto assinatura = QByteArray::fromBase64Encoding(token.mid(ponto + 1), b64);
    if (!carga || !assinatura) return std::nullopt;
    const QByteArray esperada =
        QMessageAuthenticationCode::hash(carga.decoded, m_segredo, QCryptographicHash::Sha256);
    if (esperada.size() != assinatura.decoded.size()) return std::nullopt;
    // Differences are gathered over all bytes with no early exit, so the time taken does not show
    // how many leading bytes were right. The size check above keeps the index within both arrays.
    int diferenca = 0;
    for (qsizetype i = 0; i < esperada.size(); ++i)
        diferenca |= esperada[i] ^ assinatura.decoded[i];
    if (diferenca != 0) return std::nullopt;
    const QList<QByteArray> partes = carga.decoded.split('|');
    // The parts are client id, expiry in milliseconds, scopes, certificate hash and nonce. The
    // count is tested first because the other conditions index into the list. A token is still
    // accepted in the very millisecond of its expiry.
    if (partes.size() != 5 || partes[1].toLongLong() < QDateTime::currentMSecsSinceEpoch() ||
        partes[3] != QCryptographicHash::hash(p.certificadoDer, QCryptographicHash::Sha256).toHex())
        return std::nullopt;
    return QString::fromLatin1(partes[2]).split(QLatin1Char(','));
}

// Creates, changes or shows one charge. Method, token, scope and txid are checked in this order,
// so a caller without a valid token learns nothing about the charges. PUT creates or restates a
// charge, while PATCH only changes an existing one.
Resposta Provedor::cob(const Pedido& p, const QString& txid) {
    const bool escreve = p.metodo == "PUT" || p.metodo == "PATCH";
    if (!escreve && p.metodo != "GET")
        return problema(405, QStringLiteral("RequisicaoInvalida"), QStringLiteral("Método não permitido"),
                        QStringLiteral("Use GET, PUT ou PATCH."));
    const auto e = escopos(p);
    if (!e) return naoAutorizado("token ausente, inválido ou expirado");
    if (!e->contains(escreve ? QStringLiteral("cob.write") : QStringLiteral("cob.read")))
        return problema(403, QStringLiteral("AcessoNegado"), QStringLiteral("Acesso Negado"),
                        QStringLiteral("O token não tem o escopo exigido."));
    const QString pasta = m_config.pastaEstado;
    if (!casa("^[a-zA-Z0-9]{26,35}$", txid)) {
        const QList<Violacao> v{{QStringLiteral("O txid não respeita o schema."), QStringLiteral("txid")}};
        return escreve ? problema(400, QStringLiteral("CobOperacaoInvalida"),
                                  QStringLiteral("Cobrança inválida."),
                                  QStringLiteral("A requisição não respeita o schema."), v)
                       : problema(400, QStringLiteral("CobConsultaInvalida"),
                                  QStringLiteral("Consulta inválida."),
                                  QStringLiteral("Os parâmetros de consulta não respeitam o schema."), v);
    }
    const auto naoEncontrada = [&] {
        return problema(404, QStringLiteral("CobNaoEncontrado"), QStringLiteral("Cobrança não encontrada."),
                        QStringLiteral("Cobrança não encontrada para o txid informado."));
    };
    // Reading takes no lock, since grava replaces the file in one step and a half-written charge
    // is not seen.
    if (p.metodo == "GET") {
        const auto c = leCob(pasta, txid);
        if (!c) return naoEncontrada();
        return Resposta{200, json(cobPublica(*c))};
    }
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(p.corpo, &erro);
    const auto invalida = [](const QList<Violacao>& v, const QString& detalhe) {
        return problema(400, QStringLiteral("CobOperacaoInvalida"), QStringLiteral("Cobrança inválida."),
                        detalhe, v);
    };
    if (erro.error != QJsonParseError::NoError || !doc.isObject())
        return invalida({{QStringLiteral("O corpo não é um objeto JSON."), QStringLiteral("cob")}},
                        QStringLiteral("A requisição não respeita o schema."));
    const QJsonObject corpo = doc.object();
    const bool criar = p.metodo == "PUT";
    // The body is validated before the lock is taken, so a malformed request neither waits for
    // other processes nor holds them up.
    if (const QList<Violacao> v = validaCob(corpo, criar, m_config.chaves); !v.isEmpty())
        return invalida(v,
                        QStringLiteral("A requisição que busca alterar ou criar uma cobrança para pagamento "
                                       "imediato não respeita o schema ou está semanticamente errada."));

    // Kept until the function returns. Between leCob and gravaCob no other writer may come in, or
    // two PUTs could both create the same txid and a payment made meanwhile by Paga could be
    // overwritten.
    Trava trava(pasta);
    std::optional<QJsonObject> atual = leCob(pasta, txid);
    if (!criar && !atual) return naoEncontrada();
    QJsonObject cob;
    if (atual) {
        cob = *atual;
        const bool remove = corpo.contains(QLatin1String("status"));
        QJsonObject revisado = cob;
        if (criar) {
            // PUT states the whole charge: what it leaves out goes back to the defaults.
            for (const QString& k : kCamposPedido)
                if (k != QLatin1String("calendario")) revisado.remove(k);
            // The calendar is not dropped with the other fields because it holds the creation
            // time; only its expiry goes back to 86400 seconds, one day.
            QJsonObject cal = revisado.value(QLatin1String("calendario")).toObject();
            cal.insert(QStringLiteral("expiracao"), 86400);
            revisado.insert(QStringLiteral("calendario"), cal);
        }
        aplica(revisado, corpo);
        // Both sides go through pedidoDe, so defaults left out and fields that a client does not
        // set, such as loc, pix and revisao, do not count as changes.
        const bool muda = pedidoDe(revisado) != pedidoDe(cob);
        // The same request again (an answer lost) gets the charge as it is.
        if (criar && !muda) return Resposta{201, json(cobPublica(cob))};
        // Comes after the test for a repeated PUT, so a client that sends its creation again still
        // gets 201 even if the charge has been paid meanwhile. A real change of such a charge ends
        // here.
        if (cob.value(QLatin1String("status")).toString() != QLatin1String("ATIVA"))
            return invalida({{QStringLiteral("A cobrança não está ATIVA."), QStringLiteral("cob.status")}},
                            QStringLiteral("A cobrança não está ATIVA e a requisição busca alterá-la."));
        if (remove && corpo.size() > 1)
            return invalida(
                {{QStringLiteral("Remoção junto com outras alterações."), QStringLiteral("cob.status")}},
                QStringLiteral("Não se remove uma cobrança ao mesmo tempo em que se alteram outros "
                               "campos."));
        // A PATCH that changes nothing is answered without a write, and revisao stays the same.
        if (!muda && !remove) return Resposta{200, json(cobPublica(cob))};
        if (remove) revisado.insert(QStringLiteral("status"), corpo.value(QLatin1String("status")));
        // Each stored change raises the number by one, a removal included. A new charge starts at
        // 0, so after two changes it is 2.
        revisado.insert(QStringLiteral("revisao"), cob.value(QLatin1String("revisao")).toInt() + 1);
        cob = revisado;
    } else {
        // The number is used up here, before the charge is saved. If a later step throws, that id
        // is skipped and not given out again.
        const qint64 loc = proximoLoc(pasta);
        // Id128 writes the UUID as 32 hexadecimal digits without braces or dashes, which suits a
        // path.
        const QString location =
            m_config.dominio + QStringLiteral("/qr/v2/") + QUuid::createUuid().toString(QUuid::Id128);
        const QString criacao = agora();
        cob.insert(QStringLiteral("txid"), txid);
        cob.insert(QStringLiteral("revisao"), 0);
        cob.insert(QStringLiteral("status"), QStringLiteral("ATIVA"));
        // The defaults are set before aplica, so an expiry in the request replaces the 86400 while
        // the creation time stays.
        cob.insert(QStringLiteral("calendario"),
                   QJsonObject{{QStringLiteral("criacao"), criacao}, {QStringLiteral("expiracao"), 86400}});
        cob.insert(QStringLiteral("loc"), QJsonObject{{QStringLiteral("id"), loc},
                                                      {QStringLiteral("location"), location},
                                                      {QStringLiteral("tipoCob"), QStringLiteral("cob")},
                                                      {QStringLiteral("criacao"), criacao}});
        cob.insert(QStringLiteral("location"), location);
        aplica(cob, corpo);
    }
    // Rebuilt on every save because the payment code contains the amount: after a change from
    // "10.00" to "12.00" the old text would still ask for 10.00. It needs location and valor, so
    // it has to follow both branches.
    cob.insert(
        QStringLiteral("pixCopiaECola"),
        pix::MontaBrCode(
            {cob.value(QLatin1String("location")).toString(), m_config.nome, m_config.cidade,
             cob.value(QLatin1String("valor")).toObject().value(QLatin1String("original")).toString()}));
    gravaCob(pasta, cob);
    // The status depends on the method, not on what happened: a PUT that changes an existing
    // charge also answers 201.
    return Resposta{criar ? 201 : 200, json(cobPublica(cob))};
}

// Creates or shows one refund of a payment. The payment is found through the index and then inside
// its charge; refunds have no files of their own, so a new one is saved by rewriting the charge.
Resposta Provedor::devolucao(const Pedido& p, const QString& e2eid, const QString& id) {
    if (p.metodo != "PUT" && p.metodo != "GET")
        return problema(405, QStringLiteral("RequisicaoInvalida"), QStringLiteral("Método não permitido"),
                        QStringLiteral("Use GET ou PUT."));
    const auto e = escopos(p);
    if (!e) return naoAutorizado("token ausente, inválido ou expirado");
    if (!e->contains(p.metodo == "PUT" ? QStringLiteral("pix.write") : QStringLiteral("pix.read")))
        return problema(403, QStringLiteral("AcessoNegado"), QStringLiteral("Acesso Negado"),
                        QStringLiteral("O token não tem o escopo exigido."));
    const auto invalida = [](const QString& razao, const QString& propriedade) {
        return problema(400, QStringLiteral("PixDevolucaoInvalida"), QStringLiteral("Devolução inválida."),
                        QStringLiteral("A presente requisição de devolução não respeita o schema ou não faz "
                                       "sentido semanticamente."),
                        {{razao, propriedade}});
    };
    if (!casa("^[a-zA-Z0-9]{32}$", e2eid))
        return invalida(QStringLiteral("O e2eid não respeita o schema."), QStringLiteral("e2eid"));
    if (!casa("^[a-zA-Z0-9]{1,35}$", id))
        return invalida(QStringLiteral("O id não respeita o schema."), QStringLiteral("id"));
    const QString pasta = m_config.pastaEstado;
    const auto pixNaoEncontrado = [] {
        return problema(404, QStringLiteral("PixNaoEncontrado"), QStringLiteral("Pix não encontrado."),
                        QStringLiteral("Pix não encontrado para o e2eid informado."));
    };

    // An optional, because only a PUT needs the lock but must keep it up to the save at the end. A
    // Trava declared inside the if would be released at once.
    std::optional<Trava> trava;
    if (p.metodo == "PUT") trava.emplace(pasta);
    const QString txid = txidDoPix(pasta, e2eid);
    std::optional<QJsonObject> cob = txid.isEmpty() ? std::nullopt : leCob(pasta, txid);
    if (!cob) return pixNaoEncontrado();
    QJsonArray pixes = cob->value(QLatin1String("pix")).toArray();
    qsizetype i = 0;
    // The index gives the charge, but the payment still has to be found in its list. The position
    // is kept in i, as the changed payment is written back to the same place.
    while (i < pixes.size() && pixes.at(i).toObject().value(QLatin1String("endToEndId")).toString() != e2eid)
        ++i;
    if (i == pixes.size()) return pixNaoEncontrado();
    QJsonObject pixObj = pixes.at(i).toObject();
    QJsonArray devs = pixObj.value(QLatin1String("devolucoes")).toArray();
    // One loop serves both methods: for GET a matching id is the answer, for PUT it is a refusal.
    // Unlike a charge, a refund sent again with the same content gets a 400, and the client has to
    // GET it to learn how it stands.
    for (const QJsonValue& d : devs)
        if (d.toObject().value(QLatin1String("id")).toString() == id) {
            if (p.metodo == "GET") return Resposta{200, json(devolucaoPublica(d.toObject()))};
            return invalida(QStringLiteral("O id %1 já foi usado por outra devolução deste pix.").arg(id),
                            QStringLiteral("id"));
        }
    if (p.metodo == "GET")
        return problema(404, QStringLiteral("PixDevolucaoNaoEncontrada"),
                        QStringLiteral("Devolução não encontrada."),
                        QStringLiteral("Devolução não encontrada para o e2eid informado."));

    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(p.corpo, &erro);
    if (erro.error != QJsonParseError::NoError || !doc.isObject())
        return invalida(QStringLiteral("O corpo não é um objeto JSON."), QStringLiteral("devolucao"));
    const QJsonObject corpo = doc.object();
    const QJsonValue valor = corpo.value(QLatin1String("valor"));
    // Same form as the amount of a charge: "5.00" is accepted, "5" and "0.00" are not.
    if (!valor.isString() || !casa("^\\d{1,10}\\.\\d{2}$", valor.toString()) ||
        valor.toString().toDouble() == 0)
        return invalida(QStringLiteral("O campo devolucao.valor não respeita o schema."),
                        QStringLiteral("devolucao.valor"));
    if (corpo.contains(QLatin1String("natureza")) &&
        corpo.value(QLatin1String("natureza")) != QJsonValue(QStringLiteral("ORIGINAL")))
        return invalida(QStringLiteral("Natureza não cabe a um Pix comum."),
                        QStringLiteral("devolucao.natureza"));
    if (corpo.contains(QLatin1String("descricao")) &&
        (!corpo.value(QLatin1String("descricao")).isString() ||
         corpo.value(QLatin1String("descricao")).toString().size() > 140))
        return invalida(QStringLiteral("O campo devolucao.descricao não respeita o schema."),
                        QStringLiteral("devolucao.descricao"));
    // In cents, to add exactly.
    const auto centavos = [](const QString& v) { return qRound64(v.toDouble() * 100); };
    // The sum starts with the new refund and adds those already made. Refused ones do not count,
    // but those in processing do. With a payment of 10.00, 6.00 given back and 3.00 refused, a new
    // 4.00 makes 1000 cents and passes, while 4.01 makes 1001 and fails. Rounding matters: 0.29
    // times 100 is slightly below 29 in floating point, and cutting it off would lose a cent.
    qint64 devolvido = centavos(valor.toString());
    for (const QJsonValue& d : devs)
        if (devolucaoPublica(d.toObject()).value(QLatin1String("status")).toString() !=
            QLatin1String("NAO_REALIZADO"))
            devolvido += centavos(d.toObject().value(QLatin1String("valor")).toString());
    if (devolvido > centavos(pixObj.value(QLatin1String("valor")).toString()))
        return invalida(QStringLiteral("A devolução, com as anteriores, excederia o valor do pix."),
                        QStringLiteral("devolucao.valor"));
    // Looked up here as well because atende handles only the general faults. This one lets the
    // refund be accepted now and end as refused later.
    const satemu::Falha falha = satemu::leFalha(pasta, QStringLiteral("devolucao"));
    const bool recusa = ligado(falha, "recusar");
    // The outcome is fixed now but kept in the underscore fields, which devolucaoPublica reveals
    // once liquidacaoMs has gone by. A reason is stored even for a refund that will succeed; it is
    // shown only if the result is a refusal.
    QJsonObject d{{QStringLiteral("id"), id},
                  {QStringLiteral("rtrId"), NovoIdFimAFim(QLatin1Char('D'), m_config.ispb)},
                  {QStringLiteral("valor"), valor},
                  {QStringLiteral("horario"), QJsonObject{{QStringLiteral("solicitacao"), agora()}}},
                  {QStringLiteral("status"), QStringLiteral("EM_PROCESSAMENTO")},
                  {QStringLiteral("_fim"), QDateTime::currentMSecsSinceEpoch() + m_config.liquidacaoMs},
                  {QStringLiteral("_resultado"),
                   recusa ? QStringLiteral("NAO_REALIZADO") : QStringLiteral("DEVOLVIDO")},
                  {QStringLiteral("_motivo"), falha.mensagem.isEmpty()
                                                  ? QStringLiteral("Devolução recusada pelo PSP do pagador")
                                                  : falha.mensagem.left(140)}};
    // Copied only when sent, so the refund shows no optional fields that the request did not have.
    for (const char* c : {"natureza", "descricao"})
        if (corpo.contains(QLatin1String(c))) d.insert(QLatin1String(c), corpo.value(QLatin1String(c)));
    devs.append(d);
    // The list, the payment and the charge are separate copies, so the change is put back level by
    // level, from the inside out, before the save.
    pixObj.insert(QStringLiteral("devolucoes"), devs);
    pixes[i] = pixObj;
    cob->insert(QStringLiteral("pix"), pixes);
    gravaCob(pasta, *cob);
    // Just received: in processing, whatever its end.
    for (const QString& k : d.keys())
        if (k.startsWith(QLatin1Char('_'))) d.remove(k);
    return Resposta{201, json(d)};
}

// Pays a charge from the payer's side, without token or HTTP. An empty valor pays the amount of
// the charge and an empty e2eid gets a new id. Failures are thrown as runtime_error, and the
// checks on the charge come before the first write, so a refused payment leaves it as it was.
Pago Paga(const QString& pasta, const QString& txid, const QString& ispb, const QString& valor,
          const QString& e2eid) {
    if (!casa("^[a-zA-Z0-9]{26,35}$", txid)) throw std::runtime_error("txid inválido");
    if (!valor.isEmpty() && !casa("^\\d{1,10}\\.\\d{2}$", valor)) throw std::runtime_error("valor inválido");
    if (!e2eid.isEmpty() && !casa("^[a-zA-Z0-9]{32}$", e2eid)) throw std::runtime_error("e2eid inválido");
    // The same lock that cob and devolucao use, so a payment cannot slip in between their reading
    // and saving.
    Trava trava(pasta);
    std::optional<QJsonObject> cob = leCob(pasta, txid);
    if (!cob) throw std::runtime_error("cobrança não encontrada: " + txid.toStdString());
    const QString status = cob->value(QLatin1String("status")).toString();
    // The payment below sets CONCLUIDA, so a charge is paid at most once; a removed one is refused
    // here too.
    if (status != QLatin1String("ATIVA"))
        throw std::runtime_error("a cobrança não aceita pagamento: " + status.toStdString());
    // The switch "apos_expirar" lets a payment through after the expiry, so that a late one can be
    // played.
    if (expirada(*cob) && !ligado(satemu::leFalha(pasta, QStringLiteral("pagamento")), "apos_expirar"))
        throw std::runtime_error("a cobrança expirou");
    // A valor given by the caller is used as it is and not compared with the amount of the charge,
    // so a payment may be lower or higher.
    Pago pago{txid, e2eid.isEmpty() ? NovoIdFimAFim(QLatin1Char('E'), ispb) : e2eid,
              valor.isEmpty()
                  ? cob->value(QLatin1String("valor")).toObject().value(QLatin1String("original")).toString()
                  : valor};
    QJsonArray pix = cob->value(QLatin1String("pix")).toArray();
    pix.append(QJsonObject{{QStringLiteral("endToEndId"), pago.endToEndId},
                           {QStringLiteral("txid"), txid},
                           {QStringLiteral("valor"), pago.valor},
                           {QStringLiteral("horario"), agora()}});
    cob->insert(QStringLiteral("pix"), pix);
    // The charge is saved before the index entry, so an entry always leads to a charge that
    // already holds the payment.
    cob->insert(QStringLiteral("status"), QStringLiteral("CONCLUIDA"));
    gravaCob(pasta, *cob);
    // The first charge paid with an id keeps it (a forced duplicate stays
    // on its own charge only).
    if (txidDoPix(pasta, pago.endToEndId).isEmpty())
        grava(pasta + QStringLiteral("/e2e/") + pago.endToEndId, txid.toLatin1());
    return pago;
}

// Finds the charge created last among those that can still be paid, by the same rules as Paga.
// Returns an empty text when there is none. No lock is taken, so the charge may change before the
// caller pays it; Paga checks it again.
QString ProximaAPagar(const QString& pasta) {
    const bool aposExpirar = ligado(satemu::leFalha(pasta, QStringLiteral("pagamento")), "apos_expirar");
    QString melhor;
    QString criacaoMelhor;
    const QDir dir(pasta + QStringLiteral("/cob"));
    for (const QString& arquivo : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        // The name without its last five characters, ".json", is the txid. A charge that
        // disappears after the listing gives nullopt and is passed over.
        const auto cob = leCob(pasta, arquivo.chopped(5));
        if (!cob || cob->value(QLatin1String("status")).toString() != QLatin1String("ATIVA")) continue;
        if (expirada(*cob) && !aposExpirar) continue;
        const QString criacao =
            cob->value(QLatin1String("calendario")).toObject().value(QLatin1String("criacao")).toString();
        // Compares the creation times as text, which works because agora writes them all in one
        // format: "2024-01-02T..." is greater than "2024-01-01T...". On a tie the one found first
        // stays.
        if (melhor.isEmpty() || criacao > criacaoMelhor) {
            melhor = cob->value(QLatin1String("txid")).toString();
            criacaoMelhor = criacao;
        }
    }
    return melhor;
}

} // namespace kpdv::pixsim
