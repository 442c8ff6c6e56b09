/*
 * Reads the PARAMETROS_SAT row into a ParametrosSAT, passes parts of it to the device and to a new
 * CF-e, and converts the network settings to and from the config XML. Reading the row is lenient
 * with numbers: a missing column or text that does not parse becomes a default. Reading the XML is
 * strict and throws on a code it cannot place. Both directions of the XML share the three tables
 * below, whose positions are the integers RedeSAT holds.
 */
#include "fiscal/ParametrosSAT.h"

#include "foundation/Segredo.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <stdexcept>

namespace kpdv::fiscal {

namespace {

// An entry's position is its code in RedeSAT and in the REDE_ columns, so moving one would change
// the meaning of stored rows. GeraXmlRede also tests the codes directly (tipoInter 1, tipoLan 1
// and 2).
const QStringList kTiposInter = {QStringLiteral("ETHE"), QStringLiteral("WIFI")};
const QStringList kTiposLan = {QStringLiteral("DHCP"), QStringLiteral("PPPoE"), QStringLiteral("IPFIX")};
const QStringList kSeguranca = {QStringLiteral("NONE"), QStringLiteral("WEP"),
                                QStringLiteral("WPA-ENTERPRISE"), QStringLiteral("WPA-PERSONAL")};

// A column the dataset lacks reads as empty text, so a table without some of these columns still
// loads with the callers' defaults.
QString texto(const db::Dataset& ds, const char* campo) {
    const QString nome = QString::fromLatin1(campo);
    return ds.hasField(nome) ? ds.asString(nome) : QString();
}

// Empty, non-numeric or overflowing text gives `padrao` instead of an error. A stored 0 is a valid
// number and is kept, even where the default is another value.
int inteiro(const db::Dataset& ds, const char* campo, int padrao = 0) {
    const QString t = texto(ds, campo).trimmed();
    bool ok = false;
    const int v = t.toInt(&ok);
    return ok ? v : padrao;
}

QString segredo(const db::Dataset& ds, const char* campo) {
    const QString guardado = texto(ds, campo);
    return guardado.isEmpty() ? guardado : Segredo::abre(guardado);
}

// Tries the names first, ignoring case, then a number inside the table. For `seg`, "WAP_PERSONAL"
// becomes "WPA-PERSONAL" and gives 3; "2" matches no name and gives 2; "4" is past the end and
// throws, as does empty text. The message quotes the value as received, before the respelling.
int indice(const QStringList& tabela, const QString& valor, const char* elemento) {
    // Older files spell the Wi-Fi security with "WAP_" and underscores.
    QString v = valor;
    if (QLatin1String(elemento) == QLatin1String("seg"))
        v = v.replace(QLatin1String("WAP"), QLatin1String("WPA")).replace(QLatin1Char('_'), QLatin1Char('-'));
    for (int i = 0; i < tabela.size(); ++i)
        if (tabela.at(i).compare(v, Qt::CaseInsensitive) == 0) return i;
    bool ok = false;
    const int n = v.toInt(&ok);
    if (ok && n >= 0 && n < tabela.size()) return n;
    throw std::runtime_error(
        QStringLiteral("Valor inválido em config/%1: %2").arg(QLatin1String(elemento), valor).toStdString());
}

} // namespace

// Writes just the elements the chosen codes need: a proxy of 0 or 2, for example, is written as
// the number alone. A code outside its table, say tipoLan 7, is written as the first entry, DHCP,
// with no address or user block. The output starts at config, with no XML declaration.
QString GeraXmlRede(const RedeSAT& r, bool identar, int identacao) {
    QString xml;
    QXmlStreamWriter w(&xml);
    w.setAutoFormatting(identar);
    w.setAutoFormattingIndent(identacao);
    w.writeStartElement(QStringLiteral("config"));
    w.writeTextElement(QStringLiteral("tipoInter"), kTiposInter.value(r.tipoInter, kTiposInter.first()));
    if (r.tipoInter == 1) {
        w.writeTextElement(QStringLiteral("SSID"), r.SSID);
        w.writeTextElement(QStringLiteral("seg"), kSeguranca.value(r.seg, kSeguranca.first()));
        w.writeTextElement(QStringLiteral("codigo"), r.codigo);
    }
    w.writeTextElement(QStringLiteral("tipoLan"), kTiposLan.value(r.tipoLan, kTiposLan.first()));
    if (r.tipoLan == 2) {
        w.writeTextElement(QStringLiteral("lanIP"), r.lanIP);
        w.writeTextElement(QStringLiteral("lanMask"), r.lanMask);
        w.writeTextElement(QStringLiteral("lanGW"), r.lanGW);
        w.writeTextElement(QStringLiteral("lanDNS1"), r.lanDNS1);
        w.writeTextElement(QStringLiteral("lanDNS2"), r.lanDNS2);
    } else if (r.tipoLan == 1) {
        w.writeTextElement(QStringLiteral("usuario"), r.usuario);
        w.writeTextElement(QStringLiteral("senha"), r.senha);
    }
    w.writeTextElement(QStringLiteral("proxy"), QString::number(r.proxy));
    if (r.proxy == 1) {
        w.writeTextElement(QStringLiteral("proxy_ip"), r.proxy_ip);
        w.writeTextElement(QStringLiteral("proxy_porta"), QString::number(r.proxy_porta));
        w.writeTextElement(QStringLiteral("proxy_user"), r.proxy_user);
        w.writeTextElement(QStringLiteral("proxy_senha"), r.proxy_senha);
    }
    w.writeEndElement();
    return xml;
}

// Element order does not matter: an absent element leaves RedeSAT's starting value and a repeated
// one overwrites the earlier. Values lose their outer blanks.
RedeSAT LeXmlRede(const QString& xml) {
    QXmlStreamReader x(xml);
    if (!x.readNextStartElement() || x.name() != QLatin1String("config"))
        throw std::runtime_error("XML de interface de rede sem o elemento config");
    RedeSAT r;
    while (x.readNextStartElement()) {
        const QString nome = x.name().toString();
        // Reading the text also consumes the end tag, which leaves the reader between siblings.
        // Unknown elements need this too, or the next readNextStartElement would stop at their end
        // tag and finish the loop early.
        const QString valor = x.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        // An empty element counts as 0, the value toInt gives when it fails; other text that is
        // not an integer throws.
        const auto inteiroDe = [&](const char* elemento) {
            bool ok = false;
            const int v = valor.toInt(&ok);
            if (!ok && !valor.isEmpty())
                throw std::runtime_error(QStringLiteral("Valor inválido em config/%1: %2")
                                             .arg(QLatin1String(elemento), valor)
                                             .toStdString());
            return v;
        };
        if (nome == QLatin1String("tipoInter"))
            r.tipoInter = indice(kTiposInter, valor, "tipoInter");
        else if (nome == QLatin1String("tipoLan"))
            r.tipoLan = indice(kTiposLan, valor, "tipoLan");
        else if (nome == QLatin1String("SSID"))
            r.SSID = valor;
        else if (nome == QLatin1String("seg"))
            r.seg = indice(kSeguranca, valor, "seg");
        else if (nome == QLatin1String("codigo"))
            r.codigo = valor;
        else if (nome == QLatin1String("lanIP"))
            r.lanIP = valor;
        else if (nome == QLatin1String("lanMask"))
            r.lanMask = valor;
        else if (nome == QLatin1String("lanGW"))
            r.lanGW = valor;
        else if (nome == QLatin1String("lanDNS1"))
            r.lanDNS1 = valor;
        else if (nome == QLatin1String("lanDNS2"))
            r.lanDNS2 = valor;
        else if (nome == QLatin1String("usuario"))
            r.usuario = valor;
        else if (nome == QLatin1String("senha"))
            r.senha = valor;
        else if (nome == QLatin1String("proxy"))
            r.proxy = inteiroDe("proxy");
        else if (nome == QLatin1String("proxy_ip"))
            r.proxy_ip = valor;
        else if (nome == QLatin1String("proxy_porta"))
            r.proxy_porta = inteiroDe("proxy_porta");
        else if (nome == QLatin1String("proxy_user"))
            r.proxy_user = valor;
        else if (nome == QLatin1String("proxy_senha"))
            r.proxy_senha = valor;
    }
    // readNextStartElement returns false both at the end of config and on malformed XML, so this
    // check is what tells them apart.
    if (x.hasError())
        throw std::runtime_error(
            (QStringLiteral("XML de interface de rede inválido: ") + x.errorString()).toStdString());
    if (r.proxy < 0 || r.proxy > 2) throw std::runtime_error("Valor inválido em config/proxy");
    return r;
}

ParametrosSAT LeParametrosSAT(const db::Dataset& ds) {
    ParametrosSAT p;
    if (!ds.isOpen() || ds.isEmpty()) return p;
    p.modelo = inteiro(ds, "SAT_MODELO");
    // A relative log path is inside the program's folder, wherever it was started from.
    const QString log = texto(ds, "SAT_ARQ_LOG").trimmed();
    p.arquivoLog = log.isEmpty() ? log : os::programPath(log);
    p.pathDll = texto(ds, "SAT_PATH_DLL").trimmed();
    p.pastaCFeVenda = texto(ds, "SAT_PATH_CFE_VENDA").trimmed();
    p.pastaCFeCancelamento = texto(ds, "SAT_PATH_CFE_CANCELAMENTO").trimmed();
    p.numeroCaixa = inteiro(ds, "CONF_IDE_NUMEROCAIXA");
    // Only a stored 0 selects production. A missing, empty or unreadable value becomes 1 and so
    // homologation, as does any other number.
    p.tpAmb = inteiro(ds, "CONF_IDE_TIPOAMBIENTE", 1) == 0 ? sat::TipoAmbiente::taProducao
                                                           : sat::TipoAmbiente::taHomologacao;
    p.ideCNPJ = texto(ds, "CONF_IDE_CNPJ").trimmed();
    p.emitCNPJ = texto(ds, "CONF_EMIT_CNPJ").trimmed();
    p.emitIE = texto(ds, "CONF_EMIT_IE").trimmed();
    p.emitIM = texto(ds, "CONF_EMIT_IM").trimmed();
    p.cRegTrib = inteiro(ds, "CONF_EMIT_CREGTRIB");
    p.cRegTribISSQN = inteiro(ds, "CONF_EMIT_CREGTRIBISSQN");
    p.indRatISSQN = inteiro(ds, "CONF_EMIT_INDRATISSQN");
    p.paginaDeCodigo = inteiro(ds, "CONF_PAGINADECODIGO");
    p.utf8 = texto(ds, "SAT_UTF8") == QLatin1String("S");
    const QString versao = texto(ds, "CONF_INF_CFE_VERSAODADOSENT").trimmed();
    // A comma selects the Brazilian reading, so "0,08" and "0.08" give the same number. Empty text
    // keeps the struct's starting version.
    if (!versao.isEmpty()) {
        Decimal v;
        const bool ok =
            versao.contains(QLatin1Char(',')) ? Decimal::tryParseBr(versao, v) : Decimal::tryParse(versao, v);
        if (!ok)
            throw std::runtime_error(
                (QStringLiteral("CONF_INF_CFE_VERSAODADOSENT inválido: ") + versao).toStdString());
        p.versaoDadosEnt = v;
    }
    p.salvarCFes = texto(ds, "SAT_SALVAR_CFES") == QLatin1String("S");
    p.codigoUF = inteiro(ds, "SAT_CODIGO_UF");
    p.numeroSerie = texto(ds, "SAT_NR_SERIE_EQP").trimmed();

    // The struct's own values are the defaults here: a missing width stays 300 instead of becoming
    // 0.
    p.extrato.larguraBobina = inteiro(ds, "IMP_LARGURA_BOBINA", p.extrato.larguraBobina);
    p.extrato.margemTopo = inteiro(ds, "IMP_MARGEM_TOPO", p.extrato.margemTopo);
    p.extrato.margemFundo = inteiro(ds, "IMP_MARGEM_FUNDO", p.extrato.margemFundo);
    p.extrato.margemEsquerda = inteiro(ds, "IMP_MARGEM_ESQUERDA", p.extrato.margemEsquerda);
    p.extrato.margemDireita = inteiro(ds, "IMP_MARGEM_DIREITA", p.extrato.margemDireita);
    p.extrato.mostraPreview = texto(ds, "IMP_MOSTRA_PREVIEW") == QLatin1String("S");
    p.extrato.impressora = texto(ds, "IMP_IMPRESSORA").trimmed();

    // A reference, so the lines below fill p.rede itself. The codes are stored unchecked;
    // GeraXmlRede replaces those outside the tables when it writes. SSID, user names and secrets
    // keep their outer blanks, while the LAN addresses are trimmed.
    RedeSAT& r = p.rede;
    r.tipoInter = inteiro(ds, "REDE_INTERNET_TIPO");
    r.tipoLan = inteiro(ds, "REDE_LAN_TIPO");
    r.SSID = texto(ds, "REDE_WIFI_SSID");
    r.seg = inteiro(ds, "REDE_WIFI_SEG");
    r.codigo = segredo(ds, "REDE_CODIGO");
    r.lanIP = texto(ds, "REDE_LAN_IP").trimmed();
    r.lanMask = texto(ds, "REDE_LAN_MASK").trimmed();
    r.lanGW = texto(ds, "REDE_LAN_GW").trimmed();
    r.lanDNS1 = texto(ds, "REDE_LAN_DNS1").trimmed();
    r.lanDNS2 = texto(ds, "REDE_LAN_DNS2").trimmed();
    r.usuario = texto(ds, "REDE_USUARIO");
    r.senha = segredo(ds, "REDE_SENHA");
    r.proxy = inteiro(ds, "REDE_PROXY");
    r.proxy_ip = texto(ds, "REDE_PROXY_IP");
    r.proxy_porta = inteiro(ds, "REDE_PROXY_PORTA");
    r.proxy_user = texto(ds, "REDE_PROXY_USER");
    r.proxy_senha = segredo(ds, "REDE_PROXY_SENHA");
    return p;
}

sat::ConfiguracaoSAT ConfiguracaoDispositivo(const ParametrosSAT& p, const QString& pastaEstado) {
    sat::ConfiguracaoSAT c;
    c.modelo = p.modelo;
    c.pathDll = p.pathDll;
    c.utf8 = p.utf8;
    c.paginaDeCodigo = p.paginaDeCodigo;
    c.arquivoLog = p.arquivoLog;
    c.pastaEstado = pastaEstado;
    return c;
}

// The stored list starts at 0 and the layout's codes at 1: 0 gives 1 and 5 gives 6, while 6 and -1
// give none.
std::optional<int> CodigoRegTribISSQN(int parametro) {
    if (parametro < 0 || parametro > 5) return std::nullopt;
    return parametro + 1;
}

// Sets these fields alone and leaves the rest of `cfe` as it was. indRatISSQN is stored with 0 for
// yes, so the comparison turns 0 into true.
void PreencheCabecalho(const ParametrosSAT& p, sat::CFe& cfe) {
    cfe.infCFe.versaoDadosEnt = p.versaoDadosEnt;
    cfe.ide.CNPJ = p.ideCNPJ;
    cfe.ide.numeroCaixa = p.numeroCaixa;
    cfe.emit_.CNPJ = p.emitCNPJ;
    cfe.emit_.IE = p.emitIE;
    cfe.emit_.IM = p.emitIM;
    cfe.emit_.cRegTribISSQN = CodigoRegTribISSQN(p.cRegTribISSQN);
    cfe.emit_.indRatISSQN = p.indRatISSQN == 0;
}

} // namespace kpdv::fiscal
