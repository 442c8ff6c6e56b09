/*
 * Turns the emulated device's state into JSON and back: carrega builds an Estado from the folder's
 * file and salva writes one out whole. Both name each key by hand and share the hex and date
 * helpers, so a new field has to be added to both or it is lost at the next load. Loading starts
 * from the struct's default values, which stay in force for some absent keys, while others become
 * zero or empty.
 */
#include "satemu/Estado.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <stdexcept>

namespace kpdv::satemu {

namespace {

// Begins with the slash because it is appended straight to the folder path.
const char* const kArquivo = "/estado.json";

// JSON has no binary type, so salts, hashes and keys are stored as lower-case hex: the bytes 0x0A
// 0xFF become "0aff".
QString hex(const QByteArray& b) {
    return QString::fromLatin1(b.toHex());
}
// A missing key or a value that is not a string gives an empty array, because toString() then
// returns an empty string.
QByteArray deHex(const QJsonValue& v) {
    return QByteArray::fromHex(v.toString().toLatin1());
}

QJsonObject codigoJson(const CodigoGuardado& c) {
    return QJsonObject{{"sal", hex(c.sal)}, {"hash", hex(c.hash)}};
}
// An absent object gives a pair with both parts empty, not an error.
CodigoGuardado codigoDe(const QJsonValue& v) {
    const QJsonObject o = v.toObject();
    return CodigoGuardado{deHex(o.value("sal")), deHex(o.value("hash"))};
}

// An invalid date is written as an empty string, which dataHoraDe reads back as invalid, so "never
// happened" survives the round trip. Qt::ISODate stops at whole seconds: 10:20:30.456 comes back
// as 10:20:30.
QString dataHora(const QDateTime& dt) {
    return dt.isValid() ? dt.toString(Qt::ISODate) : QString();
}
QDateTime dataHoraDe(const QJsonValue& v) {
    return QDateTime::fromString(v.toString(), Qt::ISODate);
}

} // namespace

Estado Estado::carrega(const QString& pasta) {
    Estado e;
    QFile f(pasta + QLatin1String(kArquivo));
    if (!f.exists()) {
        // The new pair exists only in memory until the caller runs salva, as nothing is written
        // here.
        e.chaves = novoParDeChaves();
        return e;
    }
    // Only a missing file means a new device. A file that exists but cannot be opened or parsed
    // stops the load, since going on with defaults would let a later salva overwrite the stored
    // coupon number and signing key.
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("estado do SAT ilegível: " + f.errorString().toStdString());
    QJsonParseError erro{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &erro);
    // fromJson also accepts a top-level array, so isObject() is tested apart from the parse error.
    if (erro.error != QJsonParseError::NoError || !doc.isObject())
        throw std::runtime_error("estado do SAT corrompido: " + erro.errorString().toStdString());
    const QJsonObject o = doc.object();

    // From here on a missing or mistyped key is not an error: it takes the default passed to
    // toInt() or toString(), or false, 0 or an empty string where none is passed. A file written
    // before a key existed therefore still loads.
    e.ativado = o.value("ativado").toBool();
    e.cnpjContribuinte = o.value("cnpjContribuinte").toString();
    e.cUF = o.value("cUF").toInt(35);
    e.codigoAtivacao = codigoDe(o.value("codigoAtivacao"));
    e.codigoEmergencia = codigoDe(o.value("codigoEmergencia"));
    e.numeroSerie = o.value("numeroSerie").toString(e.numeroSerie);
    const int estado = o.value("estadoOperacao").toInt(0);
    // The range is tested before the cast because static_cast would let any number through: 3
    // gives BloqueioAutonomo, while 7 or -1 gives Desbloqueado. The bound 4 must follow the last
    // enumerator if the enum grows.
    e.estadoOperacao =
        estado >= 0 && estado <= 4 ? static_cast<EstadoOperacao>(estado) : EstadoOperacao::Desbloqueado;
    // Only a stored 1 selects production; 0, 3 or a text value ends as 2.
    e.tpAmb = o.value("tpAmb").toInt(2) == 1 ? 1 : 2;
    // isDouble() tells a stored number from an absent key. Without the test an absent key would
    // become 0 instead of leaving the optional empty.
    if (o.value("cRegTrib").isDouble()) e.cRegTrib = o.value("cRegTrib").toInt();

    const QJsonObject em = o.value("emitente").toObject();
    // The default applies only when the key is absent, so a saved empty string stays empty:
    // "xFant": "" loads as "" and not as LOJA EMULADA.
    auto texto = [](const QJsonObject& obj, const char* chave, const QString& padrao) {
        return obj.contains(QLatin1String(chave)) ? obj.value(QLatin1String(chave)).toString() : padrao;
    };
    e.emitente.xNome = texto(em, "xNome", e.emitente.xNome);
    e.emitente.xFant = texto(em, "xFant", e.emitente.xFant);
    e.emitente.xLgr = texto(em, "xLgr", e.emitente.xLgr);
    e.emitente.nro = texto(em, "nro", e.emitente.nro);
    e.emitente.xCpl = texto(em, "xCpl", e.emitente.xCpl);
    e.emitente.xBairro = texto(em, "xBairro", e.emitente.xBairro);
    e.emitente.xMun = texto(em, "xMun", e.emitente.xMun);
    e.emitente.CEP = texto(em, "CEP", e.emitente.CEP);

    const QJsonObject r = o.value("rede").toObject();
    e.rede.tipoInter = texto(r, "tipoInter", e.rede.tipoInter);
    e.rede.tipoLan = texto(r, "tipoLan", e.rede.tipoLan);
    e.rede.lanIP = texto(r, "lanIP", e.rede.lanIP);
    e.rede.lanMask = texto(r, "lanMask", e.rede.lanMask);
    e.rede.lanGW = texto(r, "lanGW", e.rede.lanGW);
    e.rede.lanDNS1 = texto(r, "lanDNS1", e.rede.lanDNS1);
    e.rede.lanDNS2 = texto(r, "lanDNS2", e.rede.lanDNS2);

    e.cnpjSoftwareHouse = o.value("cnpjSoftwareHouse").toString();
    e.assinaturaAC = o.value("assinaturaAC").toString();
    e.ultimoNCFe = o.value("ultimoNCFe").toInt();
    if (o.value("ultimo").isObject()) {
        const QJsonObject u = o.value("ultimo").toObject();
        // Aggregate initialisation goes by position, so the values must follow the order of
        // UltimoCFe's members. Several are QStrings, and swapping two of them would still compile.
        e.ultimo = UltimoCFe{u.value("chave").toString(),
                             dataHoraDe(u.value("emissao")),
                             u.value("vCFe").toString(),
                             u.value("cpfCnpj").toString(),
                             u.value("cancelado").toBool(),
                             u.value("chaveCancelamento").toString(),
                             dataHoraDe(u.value("emissaoCancelamento"))};
    }
    if (o.value("sessaoPendente").isObject()) {
        const QJsonObject sp = o.value("sessaoPendente").toObject();
        // The answer is kept as UTF-8 text, not as hex like the other byte fields, so it comes
        // back unchanged only if it is valid UTF-8.
        e.sessaoPendente = SessaoGuardada{sp.value("numero").toInt(), sp.value("funcao").toString(),
                                          sp.value("resposta").toString().toUtf8()};
    }
    e.ultimaTransmissao = dataHoraDe(o.value("ultimaTransmissao"));
    e.certEmissao = QDate::fromString(o.value("certEmissao").toString(), Qt::ISODate);
    e.certVencimento = QDate::fromString(o.value("certVencimento").toString(), Qt::ISODate);
    e.certificadoIcp = o.value("certificadoIcp").toBool();
    e.chaves.publica = deHex(o.value("chavePublica"));
    e.chaves.secreta = deHex(o.value("chaveSecreta"));
    // Without the secret half nothing can be signed, so the whole pair is replaced, along with any
    // public key just read: the two halves must belong together.
    if (e.chaves.secreta.isEmpty()) e.chaves = novoParDeChaves();
    e.versaoSB = o.value("versaoSB").toString(e.versaoSB);
    e.atualizacoes = o.value("atualizacoes").toInt();
    return e;
}

// The folder must already exist, since nothing here creates it and open() would fail.
void Estado::salva(const QString& pasta) const {
    QJsonObject o;
    o.insert("ativado", ativado);
    o.insert("cnpjContribuinte", cnpjContribuinte);
    o.insert("cUF", cUF);
    o.insert("codigoAtivacao", codigoJson(codigoAtivacao));
    o.insert("codigoEmergencia", codigoJson(codigoEmergencia));
    o.insert("numeroSerie", numeroSerie);
    // Saved by number, so the enumerators' values are part of the file format; renumbering them
    // would change the meaning of existing files.
    o.insert("estadoOperacao", static_cast<int>(estadoOperacao));
    o.insert("tpAmb", tpAmb);
    // The optional fields are left out when empty, and carrega recognises them by the presence of
    // the key.
    if (cRegTrib) o.insert("cRegTrib", *cRegTrib);
    o.insert("emitente", QJsonObject{{"xNome", emitente.xNome},
                                     {"xFant", emitente.xFant},
                                     {"xLgr", emitente.xLgr},
                                     {"nro", emitente.nro},
                                     {"xCpl", emitente.xCpl},
                                     {"xBairro", emitente.xBairro},
                                     {"xMun", emitente.xMun},
                                     {"CEP", emitente.CEP}});
    o.insert("rede", QJsonObject{{"tipoInter", rede.tipoInter},
                                 {"tipoLan", rede.tipoLan},
                                 {"lanIP", rede.lanIP},
                                 {"lanMask", rede.lanMask},
                                 {"lanGW", rede.lanGW},
                                 {"lanDNS1", rede.lanDNS1},
                                 {"lanDNS2", rede.lanDNS2}});
    o.insert("cnpjSoftwareHouse", cnpjSoftwareHouse);
    o.insert("assinaturaAC", assinaturaAC);
    o.insert("ultimoNCFe", ultimoNCFe);
    if (ultimo)
        o.insert("ultimo", QJsonObject{{"chave", ultimo->chave},
                                       {"emissao", dataHora(ultimo->emissao)},
                                       {"vCFe", ultimo->vCFe},
                                       {"cpfCnpj", ultimo->cpfCnpj},
                                       {"cancelado", ultimo->cancelado},
                                       {"chaveCancelamento", ultimo->chaveCancelamento},
                                       {"emissaoCancelamento", dataHora(ultimo->emissaoCancelamento)}});
    if (sessaoPendente)
        o.insert("sessaoPendente", QJsonObject{{"numero", sessaoPendente->numero},
                                               {"funcao", sessaoPendente->funcao},
                                               {"resposta", QString::fromUtf8(sessaoPendente->resposta)}});
    o.insert("ultimaTransmissao", dataHora(ultimaTransmissao));
    // An invalid QDate becomes an empty string by itself, and QDate::fromString reads that back as
    // invalid, so no helper is needed.
    o.insert("certEmissao", certEmissao.toString(Qt::ISODate));
    o.insert("certVencimento", certVencimento.toString(Qt::ISODate));
    o.insert("certificadoIcp", certificadoIcp);
    o.insert("chavePublica", hex(chaves.publica));
    o.insert("chaveSecreta", hex(chaves.secreta));
    o.insert("versaoSB", versaoSB);
    o.insert("atualizacoes", atualizacoes);

    // QSaveFile writes to a temporary file that commit() renames over the old one. If this
    // function throws before that, the previous state stays as it was.
    QSaveFile f(pasta + QLatin1String(kArquivo));
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("estado do SAT não gravado: " + f.errorString().toStdString());
    // The result needs no test here: QSaveFile remembers a failed write and commit() then returns
    // false.
    f.write(QJsonDocument(o).toJson(QJsonDocument::Indented));
    if (!f.commit()) throw std::runtime_error("estado do SAT não gravado: " + f.errorString().toStdString());
    QFile::setPermissions(pasta + QLatin1String(kArquivo), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace kpdv::satemu
