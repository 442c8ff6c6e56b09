#include "sefazsim/Simulador.h"

#include "fiscal/nfce/Assinatura.h"
#include "fiscal/nfce/ChaveAcesso.h"
#include "fiscal/nfce/Esquema.h"
#include "fiscal/nfce/Evento.h"
#include "fiscal/nfce/NFCe.h"
#include "fiscal/nfce/QrCode.h"
#include "fiscal/nfce/Soap.h"
#include "satemu/Falha.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamWriter>

#include <stdexcept>

namespace kpdv::sefazsim {

using nfce::TextoElemento;

namespace {

const QString kNs = QStringLiteral("http://www.portalfiscal.inf.br/nfe");
const QString kVerAplic = QStringLiteral("SEFAZSIM-1.0");

QString agora() {
    return nfce::DataHoraNFe(QDateTime::currentDateTimeUtc().toOffsetFromUtc(-3 * 3600));
}

// Failure codes answered for the whole batch, not per document.
bool doLote(int cStat) {
    return cStat == 108 || cStat == 109 || cStat == 656 || cStat == 215 || cStat == 999;
}

// How the failure switch has the answers of `servico` signed: empty (as the
// state signs them), "outro" or "alterada".
QString modoAssinatura(const QString& pastaEstado, const QString& servico) {
    return satemu::leFalha(pastaEstado, servico).valores.value(QStringLiteral("assinatura")).trimmed();
}

// The reason a forced code gives: the switch's text, or the code's own.
QString motivoDaFalha(const satemu::Falha& falha) {
    if (!falha.codigo) return {};
    return falha.mensagem.isEmpty() ? Motivo(*falha.codigo) : falha.mensagem;
}

QByteArray digestValue(const QByteArray& nfe) {
    return TextoElemento(nfe, "DigestValue").toUtf8();
}

// The NF-e exactly as received: a refused one sent again unchanged.
QString impressao(const QByteArray& nfe) {
    return QString::fromLatin1(QCryptographicHash::hash(nfe, QCryptographicHash::Sha1).toHex());
}

// The Id attribute of the first element named `elemento`, empty when none.
QString IdDe(const QByteArray& xml, const char* elemento) {
    const QList<QByteArray> e = nfce::Elementos(xml, elemento);
    if (e.isEmpty()) return {};
    static const QRegularExpression id(QStringLiteral("^<[^>]*\\sId=\"([^\"]*)\""));
    return id.match(QString::fromUtf8(e.first())).captured(1);
}

} // namespace

void Simulador::inicioRetorno(QXmlStreamWriter& w, const QString& raiz, int cStat,
                              const QString& xMotivo) const {
    w.writeStartElement(raiz);
    w.writeDefaultNamespace(kNs);
    w.writeAttribute(QStringLiteral("versao"), QStringLiteral("4.00"));
    w.writeTextElement(QStringLiteral("tpAmb"), QString::number(m_config.tpAmb));
    w.writeTextElement(QStringLiteral("verAplic"), kVerAplic);
    w.writeTextElement(QStringLiteral("cStat"), QString::number(cStat));
    w.writeTextElement(QStringLiteral("xMotivo"), xMotivo);
    w.writeTextElement(QStringLiteral("cUF"), QString::number(*nfce::CodigoUF(m_config.uf)));
    w.writeTextElement(QStringLiteral("dhRecbto"), agora());
}

QString Motivo(int cStat) {
    switch (cStat) {
    case 100:
        return QStringLiteral("Autorizado o uso da NF-e");
    case 150:
        return QStringLiteral("Autorizado o uso da NF-e, autorização fora de prazo");
    case 101:
        return QStringLiteral("Cancelamento de NF-e homologado");
    case 102:
        return QStringLiteral("Inutilização de número homologado");
    case 103:
        return QStringLiteral("Lote recebido com sucesso");
    case 106:
        return QStringLiteral("Lote não localizado");
    case 128:
        return QStringLiteral("Lote de Evento Processado");
    case 135:
        return QStringLiteral("Evento registrado e vinculado a NF-e");
    case 205:
        return QStringLiteral("Rejeição: NF-e está denegada na base de dados da SEFAZ");
    case 206:
        return QStringLiteral("Rejeição: NF-e já está inutilizada na Base de dados da SEFAZ");
    case 218:
        return QStringLiteral("Rejeição: NF-e já está cancelada na base de dados da SEFAZ");
    case 222:
        return QStringLiteral("Rejeição: Protocolo de Autorização de Uso difere do cadastrado");
    case 224:
        return QStringLiteral("Rejeição: A faixa inicial é maior que a faixa final");
    case 236:
        return QStringLiteral("Rejeição: Chave de Acesso com dígito verificador inválido");
    case 241:
        return QStringLiteral("Rejeição: Um número da faixa já foi utilizado");
    case 250:
        return QStringLiteral("Rejeição: UF diverge da UF autorizadora");
    case 256:
        return QStringLiteral("Rejeição: Uma NF-e da faixa já está inutilizada na Base de dados da SEFAZ");
    case 491:
        return QStringLiteral("Rejeição: O tpEvento informado inválido");
    case 493:
        return QStringLiteral("Rejeição: Evento não atende o Schema XML específico");
    case 501:
        return QStringLiteral("Rejeição: Prazo de cancelamento superior ao previsto na Legislação");
    case 572:
        return QStringLiteral(
            "Rejeição: Erro Atributo ID do evento não corresponde a concatenação dos campos "
            "(\"ID\" + tpEvento + chNFe + nSeqEvento)");
    case 573:
        return QStringLiteral("Rejeição: Duplicidade de Evento");
    case 574:
        return QStringLiteral("Rejeição: Autor do evento diverge do emissor da NF-e");
    case 910:
        return QStringLiteral("Rejeição: Chave de Acesso NF-e Substituta inválida");
    case 104:
        return QStringLiteral("Lote processado");
    case 107:
        return QStringLiteral("Serviço em Operação");
    case 108:
        return QStringLiteral("Serviço Paralisado Momentaneamente (curto prazo)");
    case 109:
        return QStringLiteral("Serviço Paralisado sem Previsão");
    case 110:
        return QStringLiteral("Uso Denegado");
    case 204:
        return QStringLiteral("Rejeição: Duplicidade de NF-e");
    case 213:
        return QStringLiteral("Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital");
    case 215:
        return QStringLiteral("Rejeição: Falha no schema XML");
    case 217:
        return QStringLiteral("Rejeição: NF-e não consta na base de dados da SEFAZ");
    case 226:
        return QStringLiteral("Rejeição: Código da UF do Emitente diverge da UF autorizadora");
    case 252:
        return QStringLiteral("Rejeição: Ambiente informado diverge do Ambiente de recebimento");
    case 253:
        return QStringLiteral("Rejeição: Digito Verificador da chave de acesso composta inválida");
    case 290:
        return QStringLiteral("Rejeição: Certificado Assinatura inválido");
    case 297:
        return QStringLiteral("Rejeição: Assinatura difere do calculado");
    case 301:
        return QStringLiteral("Uso Denegado: Irregularidade fiscal do emitente");
    case 302:
        return QStringLiteral("Uso Denegado: Irregularidade fiscal do destinatário");
    case 395:
        return QStringLiteral("Rejeição: Endereço do site da UF da Consulta via QR Code diverge do previsto");
    case 452:
        return QStringLiteral("Rejeição: Solicitada resposta síncrona para Lote com mais de uma NF-e");
    case 464:
        return QStringLiteral("Rejeição: Código de Hash no QR-Code difere do calculado");
    case 502:
        return QStringLiteral(
            "Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos "
            "campos correspondentes");
    case 556:
        return QStringLiteral(
            "Rejeição: Justificativa de entrada em contingência não deve ser informada para tipo "
            "de emissão normal");
    case 557:
        return QStringLiteral("Rejeição: A Justificativa de entrada em contingência deve ser informada");
    case 558:
        return QStringLiteral("Rejeição: Data de entrada em contingência posterior a data de recebimento");
    case 539:
        return QStringLiteral("Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso");
    case 656:
        return QStringLiteral("Rejeição: Consumo Indevido");
    case 878:
        return QStringLiteral("Rejeição: Endereço do site da UF da Consulta por chave de acesso diverge do "
                              "previsto");
    default:
        return QStringLiteral("Rejeição: Erro não catalogado");
    }
}

Simulador::Simulador(Configuracao config, nfce::CertificadoA1 assinante)
    : m_config(std::move(config)), m_assinante(std::move(assinante)) {
    if (!nfce::CodigoUF(m_config.uf)) throw std::invalid_argument("UF do simulador inválida");
    QDir().mkpath(m_config.pastaEstado);
    carrega();
}

void Simulador::carrega() {
    for (const QStringList& c : linhas(QStringLiteral("autorizadas.txt"))) {
        m_porChave.insert(c[0], Autorizada{c[0], c[1], c[2]});
        m_chavePorNumero.insert(c[3], c[0]);
        m_ultimoProtocolo = std::max(m_ultimoProtocolo, c[1].right(10).toLongLong());
    }
    for (const QStringList& c : linhas(QStringLiteral("eventos.txt"))) {
        m_eventos.append(Evento{c[0], c[1].toInt(), c[2].toInt(), c[3]});
        m_ultimoProtocolo = std::max(m_ultimoProtocolo, c[3].right(10).toLongLong());
    }
    for (const QStringList& c : linhas(QStringLiteral("inutilizadas.txt"))) {
        m_inutilizadas.append(Inutilizada{c[0], c[1].toInt(), c[2].toInt()});
        m_ultimoProtocolo = std::max(m_ultimoProtocolo, c[3].right(10).toLongLong());
    }
    for (const QStringList& c : linhas(QStringLiteral("recusadas.txt"))) {
        if (c[0] == QLatin1String("offline"))
            m_offlineRecusadas.insert(c[1]);
        else
            m_recusadas.insert(c[1], QDateTime::fromString(c[2], Qt::ISODate));
    }
    for (const QString& recibo :
         QDir(m_config.pastaEstado + QStringLiteral("/recibos")).entryList(QDir::Files))
        m_ultimoRecibo = std::max(m_ultimoRecibo, recibo.left(15).right(13).toLongLong());
}

QList<QStringList> Simulador::linhas(const QString& arquivo) const {
    QList<QStringList> r;
    QFile f(m_config.pastaEstado + QLatin1Char('/') + arquivo);
    if (!f.open(QIODevice::ReadOnly)) return r;
    while (!f.atEnd()) {
        const QStringList c = QString::fromUtf8(f.readLine()).trimmed().split(QLatin1Char(';'));
        if (c.size() == 4) r.append(c);
    }
    return r;
}

void Simulador::registra(const Autorizada& a, const QString& numero) {
    m_porChave.insert(a.chave, a);
    m_chavePorNumero.insert(numero, a.chave);
    grava(QStringLiteral("autorizadas.txt"),
          QStringLiteral("%1;%2;%3;%4\n").arg(a.chave, a.nProt, a.dhRecbto, numero).toUtf8(), true);
}

QByteArray Simulador::atende(const QString& servico, const QByteArray& envelope) {
    QByteArray mensagem;
    try {
        mensagem = nfce::ConteudoSoap(envelope, false);
    } catch (const std::runtime_error&) {
        mensagem.clear();
    }
    const auto s = servicos().value(servico);
    if (!s) throw std::invalid_argument("serviço desconhecido: " + servico.toStdString());
    m_servico = servico;
    QByteArray resposta = (this->*s)(mensagem);
    if (modoAssinatura(m_config.pastaEstado, servico) == QLatin1String("alterada")) {
        // Changed on the way: the protocol number, after the signature; what
        // the state keeps stays as it signed it.
        const qsizetype fim = resposta.indexOf("</nProt>");
        if (fim > 0) resposta[fim - 1] = resposta[fim - 1] == '9' ? '8' : '9';
    }
    return nfce::EnvelopeSoap(servico, resposta, true);
}

const QHash<QString, Simulador::Servico>& Simulador::servicos() {
    static const QHash<QString, Servico> tabela = {
        {QStringLiteral("NFeAutorizacao4"), &Simulador::autorizacao},
        {QStringLiteral("NFeRetAutorizacao4"), &Simulador::retAutorizacao},
        {QStringLiteral("NFeStatusServico4"), &Simulador::statusServico},
        {QStringLiteral("NFeConsultaProtocolo4"), &Simulador::consultaProtocolo},
        {QStringLiteral("NFeRecepcaoEvento4"), &Simulador::recepcaoEvento},
        {QStringLiteral("NFeInutilizacao4"), &Simulador::inutilizacao},
    };
    return tabela;
}

bool Simulador::atende(const QString& servico) {
    return servicos().contains(servico);
}

QByteArray Simulador::statusServico(const QByteArray& mensagem) {
    int cStat = 107;
    if (mensagem.isEmpty() || !nfce::ErrosEsquema(mensagem, nfce::EsquemaConsStatServ).isEmpty())
        cStat = 215;
    else if (TextoElemento(mensagem, "tpAmb").toInt() != m_config.tpAmb)
        cStat = 252;
    else if (TextoElemento(mensagem, "cUF").toInt() != *nfce::CodigoUF(m_config.uf))
        cStat = 226;
    const satemu::Falha falha = satemu::leFalha(m_config.pastaEstado, QStringLiteral("NFeStatusServico4"));
    if (cStat == 107 && falha.codigo) cStat = *falha.codigo;
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    inicioRetorno(w, QStringLiteral("retConsStatServ"), cStat,
                  falha.codigo && !falha.mensagem.isEmpty() ? falha.mensagem : Motivo(cStat));
    if (cStat == 107) w.writeTextElement(QStringLiteral("tMed"), QStringLiteral("1"));
    w.writeEndElement();
    return saida;
}

QByteArray Simulador::consultaProtocolo(const QByteArray& mensagem) {
    int cStat = 0;
    QString chave;
    QByteArray prot;
    if (mensagem.isEmpty() || !nfce::ErrosEsquema(mensagem, nfce::EsquemaConsSitNFe).isEmpty()) {
        cStat = 215;
    } else if (TextoElemento(mensagem, "tpAmb").toInt() != m_config.tpAmb) {
        cStat = 252;
    } else {
        chave = TextoElemento(mensagem, "chNFe");
        QFile f(m_config.pastaEstado + QStringLiteral("/protocolos/") + chave + QStringLiteral(".xml"));
        if (m_porChave.contains(chave) && f.open(QIODevice::ReadOnly)) {
            prot = f.readAll();
            cStat = TextoElemento(prot, "cStat").toInt();
            // A cancelled note answers as such, with its cancellation.
            QFile evento(m_config.pastaEstado + QStringLiteral("/eventos/") + chave + QStringLiteral(".xml"));
            if (evento.open(QIODevice::ReadOnly)) {
                cStat = 101;
                prot += evento.readAll();
            }
        } else {
            cStat = 217;
        }
    }
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    inicioRetorno(w, QStringLiteral("retConsSitNFe"), cStat,
                  prot.isEmpty() || cStat == 101 ? Motivo(cStat) : TextoElemento(prot, "xMotivo"));
    // A malformed request may carry no key; the answer's schema wants one.
    w.writeTextElement(QStringLiteral("chNFe"), chave.isEmpty() ? QString(44, u'0') : chave);
    w.writeCharacters(QString());
    w.writeEndElement();
    if (prot.isEmpty()) return saida;
    const qsizetype fim = saida.lastIndexOf("</retConsSitNFe>");
    return saida.left(fim) + prot + saida.mid(fim);
}

QByteArray Simulador::retEnvi(int cStat, const QString& xMotivo, const QByteArray& protNFe) {
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    inicioRetorno(w, QStringLiteral("retEnviNFe"), cStat, xMotivo);
    w.writeCharacters(QString()); // closes the start tag before the raw protocol
    w.writeEndElement();
    if (protNFe.isEmpty()) return saida;
    // The signed protocol goes in as it was signed.
    const qsizetype fim = saida.lastIndexOf("</retEnviNFe>");
    return saida.left(fim) + protNFe + saida.mid(fim);
}

QByteArray Simulador::protocolo(const QString& chave, int cStat, const QString& xMotivo, const QString& nProt,
                                const QString& dhRecbto, const QString& digVal) {
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    w.writeStartElement(QStringLiteral("protNFe"));
    w.writeDefaultNamespace(kNs);
    w.writeAttribute(QStringLiteral("versao"), QStringLiteral("4.00"));
    w.writeStartElement(QStringLiteral("infProt"));
    w.writeAttribute(QStringLiteral("Id"), QStringLiteral("ID") + (nProt.isEmpty() ? chave : nProt));
    w.writeTextElement(QStringLiteral("tpAmb"), QString::number(m_config.tpAmb));
    w.writeTextElement(QStringLiteral("verAplic"), kVerAplic);
    w.writeTextElement(QStringLiteral("chNFe"), chave);
    w.writeTextElement(QStringLiteral("dhRecbto"), dhRecbto);
    if (!nProt.isEmpty()) w.writeTextElement(QStringLiteral("nProt"), nProt);
    if (!digVal.isEmpty()) w.writeTextElement(QStringLiteral("digVal"), digVal);
    w.writeTextElement(QStringLiteral("cStat"), QString::number(cStat));
    w.writeTextElement(QStringLiteral("xMotivo"), xMotivo);
    w.writeEndElement();
    w.writeEndElement();
    return assinaResposta(saida, "infProt");
}

QByteArray Simulador::assinaResposta(const QByteArray& xml, const char* elemento) const {
    if (modoAssinatura(m_config.pastaEstado, m_servico) != QLatin1String("outro"))
        return nfce::AssinaXml(xml, elemento, m_assinante);
    if (!m_config.outroAssinante) throw std::invalid_argument("assinatura=outro sem outro assinante");
    return nfce::AssinaXml(xml, elemento, *m_config.outroAssinante);
}

std::pair<int, QString> Simulador::examina(const QByteArray& nfe, QString& chave) {
    chave = IdDe(nfe, "infNFe").mid(3);
    const auto campo = [&](const char* nome) { return TextoElemento(nfe, nome); };
    const auto motivo = [](int c) { return std::make_pair(c, Motivo(c)); };

    if (campo("tpAmb").toInt() != m_config.tpAmb) return motivo(252);
    if (campo("cUF").toInt() != *nfce::CodigoUF(m_config.uf)) return motivo(226);

    // The key from the fields it is made of.
    nfce::PartesChave p;
    p.cUF = campo("cUF").toInt();
    p.emissao = QDateTime::fromString(campo("dhEmi").left(19), QStringLiteral("yyyy-MM-ddTHH:mm:ss")).date();
    const QList<QByteArray> emitente = nfce::Elementos(nfe, "emit");
    p.cnpj = emitente.isEmpty() ? QString() : TextoElemento(emitente.first(), "CNPJ");
    p.modelo = campo("mod").toInt();
    p.serie = campo("serie").toInt();
    p.numero = campo("nNF").toInt();
    p.tpEmis = campo("tpEmis").toInt();
    p.cNF = campo("cNF");
    QString composta;
    try {
        composta = nfce::MontaChave(p);
    } catch (const std::invalid_argument&) {
        return motivo(502);
    }
    if (composta.left(43) != chave.left(43)) return motivo(502);
    if (campo("cDV") != composta.right(1) || chave.right(1) != composta.right(1)) return motivo(253);

    QByteArray certificado;
    if (const auto assinatura = examinaAssinatura(nfe, "infNFe", p.cnpj, &certificado); assinatura.first)
        return assinatura;
    if (const auto emissao = examinaEmissao(nfe, chave, p.tpEmis, certificado); emissao.first) return emissao;
    if (campo("urlChave") != m_config.urlConsulta) return motivo(878);

    if (const auto it = m_porChave.constFind(chave); it != m_porChave.constEnd())
        return std::make_pair(204, Motivo(204) +
                                       QStringLiteral(" [nProt:%1][dhAut:%2]").arg(it->nProt, it->dhRecbto));
    const QString numero = QStringLiteral("%1|%2|%3").arg(p.cnpj).arg(p.serie).arg(p.numero);
    if (const auto it = m_chavePorNumero.constFind(numero); it != m_chavePorNumero.constEnd())
        return std::make_pair(539, Motivo(539) + QStringLiteral(" [chNFe:%1]").arg(*it));
    for (const Inutilizada& i : std::as_const(m_inutilizadas))
        if (i.cnpjSerie == QStringLiteral("%1|%2").arg(p.cnpj).arg(p.serie) && p.numero >= i.de &&
            p.numero <= i.ate)
            return motivo(206);
    // An offline document received more than a day after its issue is
    // authorised as late.
    const QDateTime dhEmi = QDateTime::fromString(campo("dhEmi"), Qt::ISODate);
    if (p.tpEmis == 9 && dhEmi.addSecs(24 * 3600) < QDateTime::currentDateTimeUtc()) return motivo(150);
    return motivo(100);
}

std::pair<int, QString> Simulador::examinaEmissao(const QByteArray& nfe, const QString& chave, int tpEmis,
                                                  const QByteArray& certificado) const {
    const auto campo = [&](const char* nome) { return TextoElemento(nfe, nome); };
    const auto motivo = [](int c, const QString& detalhe = {}) {
        return std::make_pair(
            c, detalhe.isEmpty() ? Motivo(c) : Motivo(c) + QStringLiteral(" [") + detalhe + QLatin1Char(']'));
    };
    const bool offline = tpEmis == 9;
    if (tpEmis != 1 && !offline) return motivo(999, QStringLiteral("tpEmis ") + QString::number(tpEmis));
    const QString xJust = campo("xJust");
    const QDateTime dhEmi = QDateTime::fromString(campo("dhEmi"), Qt::ISODate);
    if (!offline && (!xJust.isEmpty() || !campo("dhCont").isEmpty())) return motivo(556);
    if (offline) {
        if (xJust.isEmpty()) return motivo(557);
        const QDateTime dhCont = QDateTime::fromString(campo("dhCont"), Qt::ISODate);
        // A few minutes of clock drift between the store and the state.
        if (!dhCont.isValid() || dhCont > QDateTime::currentDateTimeUtc().addSecs(300)) return motivo(558);
        if (dhCont > dhEmi) return motivo(558, QStringLiteral("posterior à emissão"));
    }

    const QString qr = campo("qrCode");
    const QString prefixo = m_config.urlQrCode + QStringLiteral("?p=");
    if (!qr.startsWith(prefixo)) return motivo(395);
    const QStringList param = qr.mid(prefixo.size()).split(QLatin1Char('|'));
    if (param.value(0) != chave || param.value(2) != QString::number(m_config.tpAmb)) return motivo(464);
    const QString versao = param.value(1);
    if (!offline) {
        const bool v3 = param.size() == 3 && versao == QLatin1String("3");
        const bool v2 =
            param.size() == 5 && m_config.idCsc > 0 &&
            qr == nfce::QrCodeV2(m_config.urlQrCode, chave, m_config.tpAmb, m_config.idCsc, m_config.csc);
        return v3 || v2 ? std::make_pair(0, QString()) : motivo(464);
    }

    // Offline: the day, the total and the buyer as the document has them.
    if (param.size() != 8) return motivo(464, QStringLiteral("parâmetros de contingência"));
    const QList<QByteArray> totais = nfce::Elementos(nfe, "ICMSTot");
    Decimal vNF;
    if (totais.isEmpty() || !Decimal::tryParse(TextoElemento(totais.first(), "vNF"), vNF)) return motivo(464);
    if (versao == QLatin1String("2")) {
        if (m_config.idCsc <= 0) return motivo(464, QStringLiteral("CSC"));
        const QString esperado =
            nfce::QrCodeV2Offline(m_config.urlQrCode, chave, m_config.tpAmb, dhEmi, vNF,
                                  QString::fromUtf8(digestValue(nfe)), m_config.idCsc, m_config.csc);
        return qr == esperado ? std::make_pair(0, QString()) : motivo(464);
    }
    if (versao != QLatin1String("3")) return motivo(464);
    QString tipo, id;
    if (const QList<QByteArray> dest = nfce::Elementos(nfe, "dest"); !dest.isEmpty()) {
        const std::pair<const char*, const char*> tipos[] = {
            {"CNPJ", "1"}, {"CPF", "2"}, {"idEstrangeiro", "3"}};
        for (const auto& [elemento, codigo] : tipos)
            if (!nfce::Elementos(dest.first(), elemento).isEmpty()) {
                tipo = QLatin1String(codigo);
                id = TextoElemento(dest.first(), elemento);
                break;
            }
    }
    const QString assinado = nfce::ParametrosQrCodeV3Offline(chave, m_config.tpAmb, dhEmi, vNF, tipo, id);
    if (param.mid(0, 7).join(QLatin1Char('|')) != assinado) return motivo(464, QStringLiteral("valores"));
    const auto assinatura =
        QByteArray::fromBase64Encoding(param[7].toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!assinatura || !nfce::VerificaSha1(certificado, assinado.toUtf8(), *assinatura))
        return motivo(464, QStringLiteral("assinatura"));
    return std::make_pair(0, QString());
}

std::pair<int, QString> Simulador::examinaAssinatura(const QByteArray& xml, const char* elemento,
                                                     const QString& cnpj, QByteArray* certificado) const {
    const nfce::Verificacao v = nfce::VerificaXml(xml, elemento);
    if (certificado) *certificado = v.certificadoDer;
    if (!v.valida)
        return std::make_pair(297, Motivo(297) + QStringLiteral(" [") + v.motivo + QLatin1Char(']'));
    QString porque;
    if (!nfce::CadeiaConfiavel(v.certificadoDer, m_config.autoridadesPem, &porque))
        return std::make_pair(290, Motivo(290) + QStringLiteral(" [") + porque + QLatin1Char(']'));
    if (nfce::CnpjDoCertificado(v.certificadoDer).left(8) != cnpj.left(8))
        return std::make_pair(213, Motivo(213));
    return std::make_pair(0, QString());
}

QByteArray Simulador::autorizacao(const QByteArray& mensagem) {
    if (mensagem.isEmpty()) return retEnvi(215, Motivo(215));
    const QStringList erros = nfce::ErrosEsquema(mensagem, nfce::EsquemaEnviNFe);
    if (!erros.isEmpty())
        return retEnvi(215, Motivo(215) + QStringLiteral(" [") + erros.first().left(200) + QLatin1Char(']'));
    const QList<QByteArray> notas = nfce::Elementos(mensagem, "NFe");
    const satemu::Falha falha = satemu::leFalha(m_config.pastaEstado, QStringLiteral("NFeAutorizacao4"));
    // A forced 103 answers as a state that processes the batch later.
    const bool assincrono = TextoElemento(mensagem, "indSinc") == QLatin1String("0") || falha.codigo == 103;
    if (!assincrono && notas.size() != 1) return retEnvi(452, Motivo(452));

    const QString motivoFalha = motivoDaFalha(falha);
    if (falha.codigo && doLote(*falha.codigo)) return retEnvi(*falha.codigo, motivoFalha);

    // The same refused document again within the hour: undue use, the
    // whole batch refused.
    const QDateTime limite = QDateTime::currentDateTimeUtc().addSecs(-3600);
    for (const QByteArray& nfe : notas)
        if (m_recusadas.value(impressao(nfe)) > limite)
            return retEnvi(656, Motivo(656) + QStringLiteral(" [NF-e recusada reenviada sem alteração]"));

    // rejeitar_offline=CODE refuses each offline key once, so its
    // corrected resend goes through.
    bool okOffline = false;
    const int recusaOffline = falha.valores.value(QStringLiteral("rejeitar_offline")).toInt(&okOffline);

    QByteArray protocolos;
    for (const QByteArray& nfe : notas) {
        QString chave;
        auto [cStat, xMotivo] = examina(nfe, chave);
        const bool autorizada = cStat == 100 || cStat == 150;
        if (autorizada && falha.codigo && !assincrono) {
            cStat = *falha.codigo;
            xMotivo = motivoFalha;
        } else if (autorizada && okOffline && TextoElemento(nfe, "tpEmis") == QLatin1String("9") &&
                   !m_offlineRecusadas.contains(chave)) {
            m_offlineRecusadas.insert(chave);
            grava(QStringLiteral("recusadas.txt"), QStringLiteral("offline;%1;;\n").arg(chave).toUtf8(),
                  true);
            cStat = recusaOffline;
            xMotivo = falha.mensagem.isEmpty() ? Motivo(cStat) : falha.mensagem;
        }
        const bool recusada = cStat != 100 && cStat != 150 && cStat != 110 && cStat != 301 && cStat != 302 &&
                              cStat != 204 && cStat != 539;
        if (recusada) {
            const QDateTime quando = QDateTime::currentDateTimeUtc();
            m_recusadas.insert(impressao(nfe), quando);
            grava(QStringLiteral("recusadas.txt"),
                  QStringLiteral("nfe;%1;%2;\n").arg(impressao(nfe), quando.toString(Qt::ISODate)).toUtf8(),
                  true);
        }
        const QString dh = agora();
        QString nProt;
        // Authorised and denied documents both take a protocol and their number.
        if (cStat == 100 || cStat == 150 || cStat == 110 || cStat == 301 || cStat == 302) {
            nProt = novoProtocolo();
            const QString numero = QStringLiteral("%1|%2|%3")
                                       .arg(TextoElemento(nfce::Elementos(nfe, "emit").first(), "CNPJ"))
                                       .arg(TextoElemento(nfe, "serie").toInt())
                                       .arg(TextoElemento(nfe, "nNF").toInt());
            registra(Autorizada{chave, nProt, dh}, numero);
        }
        const QString digVal = cStat == 297 ? QString() : QString::fromUtf8(digestValue(nfe));
        const QByteArray prot = protocolo(chave, cStat, xMotivo, nProt, dh, digVal);
        // Kept for the queries by key.
        if (!nProt.isEmpty())
            grava(QStringLiteral("protocolos/") + chave + QStringLiteral(".xml"), prot, false);
        protocolos += prot;
    }
    if (!assincrono) return retEnvi(104, Motivo(104), protocolos);
    const QString nRec = QStringLiteral("%1%2")
                             .arg(*nfce::CodigoUF(m_config.uf))
                             .arg(++m_ultimoRecibo, 13, 10, QLatin1Char('0'));
    grava(QStringLiteral("recibos/") + nRec + QStringLiteral(".xml"), protocolos, false);
    return retEnvi(103, Motivo(103), "<infRec><nRec>" + nRec.toUtf8() + "</nRec><tMed>1</tMed></infRec>");
}

QByteArray Simulador::retAutorizacao(const QByteArray& mensagem) {
    int cStat = 104;
    const QString nRec = TextoElemento(mensagem, "nRec");
    QByteArray protocolos;
    if (mensagem.isEmpty() || !nfce::ErrosEsquema(mensagem, nfce::EsquemaConsReciNFe).isEmpty()) {
        cStat = 215;
    } else if (TextoElemento(mensagem, "tpAmb").toInt() != m_config.tpAmb) {
        cStat = 252;
    } else {
        QFile f(m_config.pastaEstado + QStringLiteral("/recibos/") + nRec + QStringLiteral(".xml"));
        if (f.open(QIODevice::ReadOnly))
            protocolos = f.readAll();
        else
            cStat = 106;
    }
    const satemu::Falha falha = satemu::leFalha(m_config.pastaEstado, QStringLiteral("NFeRetAutorizacao4"));
    if (cStat == 104 && falha.codigo) {
        cStat = *falha.codigo;
        protocolos.clear();
    }
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    w.writeStartElement(QStringLiteral("retConsReciNFe"));
    w.writeDefaultNamespace(kNs);
    w.writeAttribute(QStringLiteral("versao"), QStringLiteral("4.00"));
    w.writeTextElement(QStringLiteral("tpAmb"), QString::number(m_config.tpAmb));
    w.writeTextElement(QStringLiteral("verAplic"), kVerAplic);
    // The answer's schema wants a receipt even for a malformed request.
    static const QRegularExpression recibo(QStringLiteral("^[0-9]{15}$"));
    w.writeTextElement(QStringLiteral("nRec"), recibo.match(nRec).hasMatch() ? nRec : QString(15, u'0'));
    w.writeTextElement(QStringLiteral("cStat"), QString::number(cStat));
    w.writeTextElement(QStringLiteral("xMotivo"),
                       falha.codigo && cStat == *falha.codigo ? motivoDaFalha(falha) : Motivo(cStat));
    w.writeTextElement(QStringLiteral("cUF"), QString::number(*nfce::CodigoUF(m_config.uf)));
    w.writeTextElement(QStringLiteral("dhRecbto"), agora());
    w.writeCharacters(QString());
    w.writeEndElement();
    const qsizetype fim = saida.lastIndexOf("</retConsReciNFe>");
    return saida.left(fim) + protocolos + saida.mid(fim);
}

QString Simulador::novoProtocolo() {
    return QStringLiteral("1%1%2%3")
        .arg(*nfce::CodigoUF(m_config.uf))
        .arg(QDate::currentDate().toString(QStringLiteral("yy")))
        .arg(++m_ultimoProtocolo, 10, 10, QLatin1Char('0'));
}

void Simulador::grava(const QString& arquivo, const QByteArray& conteudo, bool acrescenta) {
    const QString caminho = m_config.pastaEstado + QLatin1Char('/') + arquivo;
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    if (!f.open(acrescenta ? QIODevice::Append : QIODevice::WriteOnly) ||
        f.write(conteudo) != conteudo.size() || !f.flush())
        throw std::runtime_error("sefazsim: não gravou " + arquivo.toStdString());
}

int Simulador::situacaoDaChave(const QString& chave) const {
    if (!m_porChave.contains(chave)) return 0;
    QFile f(m_config.pastaEstado + QStringLiteral("/protocolos/") + chave + QStringLiteral(".xml"));
    return f.open(QIODevice::ReadOnly) ? TextoElemento(f.readAll(), "cStat").toInt() : 0;
}

std::pair<int, QString> Simulador::examinaEvento(const QByteArray& evento) {
    const auto campo = [&](const char* nome) { return TextoElemento(evento, nome); };
    const auto motivo = [](int c, const QString& detalhe = {}) {
        return std::make_pair(
            c, detalhe.isEmpty() ? Motivo(c) : Motivo(c) + QStringLiteral(" [") + detalhe + QLatin1Char(']'));
    };
    const int tpEvento = campo("tpEvento").toInt();
    const nfce::EsquemasEvento esquemas = nfce::EsquemasDoEvento(tpEvento);
    if (!esquemas.evento) return motivo(491);
    if (const QStringList erros = nfce::ErrosEsquema(evento, esquemas.evento); !erros.isEmpty())
        return motivo(493, erros.first().left(200));
    if (campo("tpAmb").toInt() != m_config.tpAmb) return motivo(252);
    if (campo("cOrgao").toInt() != *nfce::CodigoUF(m_config.uf)) return motivo(250);
    const QString chave = campo("chNFe");
    const int nSeq = campo("nSeqEvento").toInt();
    if (IdDe(evento, "infEvento") != nfce::IdEvento(tpEvento, chave, nSeq)) return motivo(572);
    const QString autor = campo("CNPJ");
    if (const auto assinatura = examinaAssinatura(evento, "infEvento", autor); assinatura.first)
        return assinatura;
    if (!nfce::ChaveValida(chave)) return motivo(236);
    if (autor != chave.mid(6, 14)) return motivo(574);
    const int situacao = situacaoDaChave(chave);
    if (situacao == 0) return motivo(217);
    for (const Evento& e : std::as_const(m_eventos)) {
        if (e.chave != chave) continue;
        if (e.tpEvento == tpEvento && e.nSeq == nSeq) return motivo(573, QStringLiteral("nProt:") + e.nProt);
        return motivo(218, QStringLiteral("nProt:") + e.nProt);
    }
    if (situacao != 100 && situacao != 150) return motivo(205);
    const Autorizada& a = m_porChave[chave];
    if (campo("nProt") != a.nProt) return motivo(222);
    const int janela = tpEvento == nfce::EventoCancelamentoSubstituicao ? m_config.janelaSubstituicaoMin
                                                                        : m_config.janelaCancelamentoMin;
    if (QDateTime::fromString(a.dhRecbto, Qt::ISODate).addSecs(janela * 60LL) <
        QDateTime::currentDateTimeUtc())
        return motivo(501);
    if (tpEvento == nfce::EventoCancelamentoSubstituicao) {
        // The substitute: another authorised NFC-e of the same issuer.
        const QString ref = campo("chNFeRef");
        if (!nfce::ChaveValida(ref) || ref.mid(20, 2) != QLatin1String("65"))
            return motivo(910, QStringLiteral("Dígito"));
        if (ref == chave) return motivo(910, QStringLiteral("a própria NFC-e"));
        if (ref.mid(6, 14) != chave.mid(6, 14)) return motivo(910, QStringLiteral("CNPJ"));
        const int substituta = situacaoDaChave(ref);
        if (substituta != 100 && substituta != 150) return motivo(910, QStringLiteral("não autorizada"));
    }
    return motivo(135);
}

QByteArray Simulador::retEvento(const QByteArray& evento, int cStat, const QString& xMotivo,
                                const QString& nProt) {
    const auto campo = [&](const char* nome) { return TextoElemento(evento, nome); };
    const auto forma = [](const QString& valor, const char* padrao) {
        return QRegularExpression(QLatin1String(padrao)).match(valor).hasMatch();
    };
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    w.writeStartElement(QStringLiteral("retEvento"));
    w.writeDefaultNamespace(kNs);
    w.writeAttribute(QStringLiteral("versao"), QStringLiteral("1.00"));
    w.writeStartElement(QStringLiteral("infEvento"));
    if (!nProt.isEmpty()) w.writeAttribute(QStringLiteral("Id"), QStringLiteral("ID") + nProt);
    w.writeTextElement(QStringLiteral("tpAmb"), QString::number(m_config.tpAmb));
    w.writeTextElement(QStringLiteral("verAplic"), kVerAplic);
    w.writeTextElement(QStringLiteral("cOrgao"), QString::number(*nfce::CodigoUF(m_config.uf)));
    w.writeTextElement(QStringLiteral("cStat"), QString::number(cStat));
    w.writeTextElement(QStringLiteral("xMotivo"), xMotivo);
    // What a malformed event carries goes back only in the answer's shape.
    if (forma(campo("chNFe"), "^[0-9]{44}$")) w.writeTextElement(QStringLiteral("chNFe"), campo("chNFe"));
    if (forma(campo("tpEvento"), "^[0-9]{6}$"))
        w.writeTextElement(QStringLiteral("tpEvento"), campo("tpEvento"));
    if (!nProt.isEmpty()) w.writeTextElement(QStringLiteral("xEvento"), campo("descEvento"));
    if (forma(campo("nSeqEvento"), "^[1-9][0-9]?$"))
        w.writeTextElement(QStringLiteral("nSeqEvento"), campo("nSeqEvento"));
    w.writeTextElement(QStringLiteral("dhRegEvento"), agora());
    if (!nProt.isEmpty()) w.writeTextElement(QStringLiteral("nProt"), nProt);
    w.writeEndElement();
    w.writeEndElement();
    return nProt.isEmpty() ? saida : assinaResposta(saida, "infEvento");
}

QByteArray Simulador::recepcaoEvento(const QByteArray& mensagem) {
    const auto lote = [&](int cStat, const QString& xMotivo, const QByteArray& retornos = {}) {
        QByteArray saida;
        QXmlStreamWriter w(&saida);
        w.writeStartElement(QStringLiteral("retEnvEvento"));
        w.writeDefaultNamespace(kNs);
        w.writeAttribute(QStringLiteral("versao"), QStringLiteral("1.00"));
        const QString idLote = TextoElemento(mensagem, "idLote");
        static const QRegularExpression forma(QStringLiteral("^[0-9]{1,15}$"));
        w.writeTextElement(QStringLiteral("idLote"),
                           forma.match(idLote).hasMatch() ? idLote : QStringLiteral("0"));
        w.writeTextElement(QStringLiteral("tpAmb"), QString::number(m_config.tpAmb));
        w.writeTextElement(QStringLiteral("verAplic"), kVerAplic);
        w.writeTextElement(QStringLiteral("cOrgao"), QString::number(*nfce::CodigoUF(m_config.uf)));
        w.writeTextElement(QStringLiteral("cStat"), QString::number(cStat));
        w.writeTextElement(QStringLiteral("xMotivo"), xMotivo);
        w.writeCharacters(QString());
        w.writeEndElement();
        const qsizetype fim = saida.lastIndexOf("</retEnvEvento>");
        return saida.left(fim) + retornos + saida.mid(fim);
    };
    if (mensagem.isEmpty()) return lote(215, Motivo(215));
    if (const QStringList erros = nfce::ErrosEsquema(mensagem, nfce::EsquemaEnvEvento); !erros.isEmpty())
        return lote(215, Motivo(215) + QStringLiteral(" [") + erros.first().left(200) + QLatin1Char(']'));
    const satemu::Falha falha = satemu::leFalha(m_config.pastaEstado, QStringLiteral("NFeRecepcaoEvento4"));
    const QString motivoFalha = motivoDaFalha(falha);
    if (falha.codigo && doLote(*falha.codigo)) return lote(*falha.codigo, motivoFalha);

    QByteArray retornos;
    for (const QByteArray& evento : nfce::Elementos(mensagem, "evento")) {
        auto [cStat, xMotivo] = examinaEvento(evento);
        if (cStat == 135 && falha.codigo) {
            cStat = *falha.codigo;
            xMotivo = motivoFalha;
        }
        const bool registrado = cStat == 135 || cStat == 136 || cStat == 155;
        const QString nProt = registrado ? novoProtocolo() : QString();
        const QByteArray ret = retEvento(evento, cStat, xMotivo, nProt);
        if (registrado) {
            const Evento e{TextoElemento(evento, "chNFe"), TextoElemento(evento, "tpEvento").toInt(),
                           TextoElemento(evento, "nSeqEvento").toInt(), nProt};
            // Kept for the queries by key, without its XML declaration.
            const QByteArray proc = nfce::ProcEventoNFe(evento, ret);
            grava(QStringLiteral("eventos/") + e.chave + QStringLiteral(".xml"),
                  proc.mid(proc.indexOf("?>") + 2), false);
            grava(QStringLiteral("eventos.txt"),
                  QStringLiteral("%1;%2;%3;%4\n")
                      .arg(e.chave)
                      .arg(e.tpEvento)
                      .arg(e.nSeq)
                      .arg(e.nProt)
                      .toUtf8(),
                  true);
            m_eventos.append(e);
        }
        retornos += ret;
    }
    return lote(128, Motivo(128), retornos);
}

QByteArray Simulador::inutilizacao(const QByteArray& mensagem) {
    const auto campo = [&](const char* nome) { return TextoElemento(mensagem, nome); };
    const QString cnpjSerie = QStringLiteral("%1|%2").arg(campo("CNPJ")).arg(campo("serie").toInt());
    const int de = campo("nNFIni").toInt();
    const int ate = campo("nNFFin").toInt();
    const auto examinaInutilizacao = [&]() -> std::pair<int, QString> {
        const auto motivo = [](int c) { return std::make_pair(c, Motivo(c)); };
        if (mensagem.isEmpty()) return motivo(215);
        if (const QStringList erros = nfce::ErrosEsquema(mensagem, nfce::EsquemaInutNFe); !erros.isEmpty())
            return std::make_pair(215, Motivo(215) + QStringLiteral(" [") + erros.first().left(200) +
                                           QLatin1Char(']'));
        if (campo("tpAmb").toInt() != m_config.tpAmb) return motivo(252);
        if (campo("cUF").toInt() != *nfce::CodigoUF(m_config.uf)) return motivo(226);
        nfce::DadosInutilizacao d;
        d.cUF = campo("cUF").toInt();
        d.ano = campo("ano").toInt();
        d.cnpj = campo("CNPJ");
        d.serie = campo("serie").toInt();
        d.de = de;
        d.ate = ate;
        if (campo("mod") != QLatin1String("65") || IdDe(mensagem, "infInut") != nfce::IdInutilizacao(d))
            return motivo(502);
        if (const auto assinatura = examinaAssinatura(mensagem, "infInut", d.cnpj); assinatura.first)
            return assinatura;
        if (de > ate) return motivo(224);
        for (auto it = m_chavePorNumero.cbegin(); it != m_chavePorNumero.cend(); ++it) {
            const qsizetype corte = it.key().lastIndexOf(QLatin1Char('|'));
            const int numero = it.key().mid(corte + 1).toInt();
            if (it.key().left(corte) == cnpjSerie && numero >= de && numero <= ate) return motivo(241);
        }
        for (const Inutilizada& i : std::as_const(m_inutilizadas))
            if (i.cnpjSerie == cnpjSerie && de <= i.ate && i.de <= ate) return motivo(256);
        return motivo(102);
    };
    auto [cStat, xMotivo] = examinaInutilizacao();
    const satemu::Falha falha = satemu::leFalha(m_config.pastaEstado, QStringLiteral("NFeInutilizacao4"));
    if (cStat == 102 && falha.codigo) {
        cStat = *falha.codigo;
        xMotivo = motivoDaFalha(falha);
    }
    QString nProt;
    if (cStat == 102) {
        nProt = novoProtocolo();
        grava(QStringLiteral("inutilizadas.txt"),
              QStringLiteral("%1;%2;%3;%4\n").arg(cnpjSerie).arg(de).arg(ate).arg(nProt).toUtf8(), true);
        m_inutilizadas.append(Inutilizada{cnpjSerie, de, ate});
    }
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    w.writeStartElement(QStringLiteral("retInutNFe"));
    w.writeDefaultNamespace(kNs);
    w.writeAttribute(QStringLiteral("versao"), QStringLiteral("4.00"));
    w.writeStartElement(QStringLiteral("infInut"));
    if (!nProt.isEmpty()) w.writeAttribute(QStringLiteral("Id"), QStringLiteral("ID") + nProt);
    w.writeTextElement(QStringLiteral("tpAmb"), QString::number(m_config.tpAmb));
    w.writeTextElement(QStringLiteral("verAplic"), kVerAplic);
    w.writeTextElement(QStringLiteral("cStat"), QString::number(cStat));
    w.writeTextElement(QStringLiteral("xMotivo"), xMotivo);
    w.writeTextElement(QStringLiteral("cUF"), QString::number(*nfce::CodigoUF(m_config.uf)));
    if (cStat != 215)
        for (const char* nome : {"ano", "CNPJ", "mod", "serie", "nNFIni", "nNFFin"})
            w.writeTextElement(QLatin1String(nome), campo(nome));
    w.writeTextElement(QStringLiteral("dhRecbto"), agora());
    if (!nProt.isEmpty()) w.writeTextElement(QStringLiteral("nProt"), nProt);
    w.writeEndElement();
    w.writeEndElement();
    return nProt.isEmpty() ? saida : assinaResposta(saida, "infInut");
}

} // namespace kpdv::sefazsim
