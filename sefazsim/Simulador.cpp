#include "sefazsim/Simulador.h"

#include "fiscal/nfce/Assinatura.h"
#include "fiscal/nfce/ChaveAcesso.h"
#include "fiscal/nfce/Esquema.h"
#include "fiscal/nfce/NFCe.h"
#include "fiscal/nfce/QrCode.h"
#include "fiscal/nfce/Soap.h"
#include "satemu/Falha.h"

#include <QDir>
#include <QFile>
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

QByteArray digestValue(const QByteArray& nfe) { return TextoElemento(nfe, "DigestValue").toUtf8(); }

} // namespace

void Simulador::inicioRetorno(QXmlStreamWriter& w, const QString& raiz, int cStat, const QString& xMotivo) const {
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
    case 100: return QStringLiteral("Autorizado o uso da NF-e");
    case 104: return QStringLiteral("Lote processado");
    case 107: return QStringLiteral("Serviço em Operação");
    case 108: return QStringLiteral("Serviço Paralisado Momentaneamente (curto prazo)");
    case 109: return QStringLiteral("Serviço Paralisado sem Previsão");
    case 110: return QStringLiteral("Uso Denegado");
    case 204: return QStringLiteral("Rejeição: Duplicidade de NF-e");
    case 213: return QStringLiteral("Rejeição: CNPJ-Base do Emitente difere do CNPJ-Base do Certificado Digital");
    case 215: return QStringLiteral("Rejeição: Falha no schema XML");
    case 217: return QStringLiteral("Rejeição: NF-e não consta na base de dados da SEFAZ");
    case 226: return QStringLiteral("Rejeição: Código da UF do Emitente diverge da UF autorizadora");
    case 252: return QStringLiteral("Rejeição: Ambiente informado diverge do Ambiente de recebimento");
    case 253: return QStringLiteral("Rejeição: Digito Verificador da chave de acesso composta inválida");
    case 290: return QStringLiteral("Rejeição: Certificado Assinatura inválido");
    case 297: return QStringLiteral("Rejeição: Assinatura difere do calculado");
    case 301: return QStringLiteral("Uso Denegado: Irregularidade fiscal do emitente");
    case 302: return QStringLiteral("Uso Denegado: Irregularidade fiscal do destinatário");
    case 395: return QStringLiteral("Rejeição: Endereço do site da UF da Consulta via QR Code diverge do previsto");
    case 452: return QStringLiteral("Rejeição: Solicitada resposta síncrona para Lote com mais de uma NF-e");
    case 464: return QStringLiteral("Rejeição: Código de Hash no QR-Code difere do calculado");
    case 502: return QStringLiteral("Rejeição: Erro na Chave de Acesso - Campo Id não corresponde à concatenação dos "
                                    "campos correspondentes");
    case 539: return QStringLiteral("Rejeição: Duplicidade de NF-e com diferença na Chave de Acesso");
    case 656: return QStringLiteral("Rejeição: Consumo Indevido");
    case 878: return QStringLiteral("Rejeição: Endereço do site da UF da Consulta por chave de acesso diverge do "
                                    "previsto");
    default: return QStringLiteral("Rejeição: Erro não catalogado");
    }
}

Simulador::Simulador(Configuracao config, nfce::CertificadoA1 assinante)
    : m_config(std::move(config)), m_assinante(std::move(assinante)) {
    if (!nfce::CodigoUF(m_config.uf)) throw std::invalid_argument("UF do simulador inválida");
    QDir().mkpath(m_config.pastaEstado);
    carrega();
}

void Simulador::carrega() {
    QFile f(m_config.pastaEstado + QStringLiteral("/autorizadas.txt"));
    if (!f.open(QIODevice::ReadOnly)) return;
    while (!f.atEnd()) {
        const QStringList c = QString::fromUtf8(f.readLine()).trimmed().split(QLatin1Char(';'));
        if (c.size() != 4) continue;
        m_porChave.insert(c[0], Autorizada{c[0], c[1], c[2]});
        m_chavePorNumero.insert(c[3], c[0]);
        m_ultimoProtocolo = std::max(m_ultimoProtocolo, c[1].right(10).toLongLong());
    }
}

void Simulador::registra(const Autorizada& a, const QString& numero) {
    m_porChave.insert(a.chave, a);
    m_chavePorNumero.insert(numero, a.chave);
    QFile f(m_config.pastaEstado + QStringLiteral("/autorizadas.txt"));
    const QByteArray linha = QStringLiteral("%1;%2;%3;%4\n").arg(a.chave, a.nProt, a.dhRecbto, numero).toUtf8();
    if (!f.open(QIODevice::Append) || f.write(linha) != linha.size() || !f.flush())
        throw std::runtime_error("sefazsim: não gravou o registro das autorizadas");
}

QByteArray Simulador::atende(const QString& servico, const QByteArray& envelope) {
    QByteArray mensagem;
    try {
        mensagem = nfce::ConteudoSoap(envelope, false);
    } catch (const std::runtime_error&) {
        mensagem.clear();
    }
    QByteArray resposta;
    if (servico == QLatin1String("NFeAutorizacao4"))
        resposta = autorizacao(mensagem);
    else if (servico == QLatin1String("NFeStatusServico4"))
        resposta = statusServico(mensagem);
    else if (servico == QLatin1String("NFeConsultaProtocolo4"))
        resposta = consultaProtocolo(mensagem);
    else
        throw std::invalid_argument("serviço desconhecido: " + servico.toStdString());
    return nfce::EnvelopeSoap(servico, resposta, true);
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
    inicioRetorno(w, QStringLiteral("retConsStatServ"), cStat, falha.codigo && !falha.mensagem.isEmpty() ? falha.mensagem
                                                                                         : Motivo(cStat));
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
        } else {
            cStat = 217;
        }
    }
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    inicioRetorno(w, QStringLiteral("retConsSitNFe"), cStat, prot.isEmpty() ? Motivo(cStat) : TextoElemento(prot, "xMotivo"));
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
    return nfce::AssinaXml(saida, "infProt", m_assinante);
}

std::pair<int, QString> Simulador::examina(const QByteArray& nfe, QString& chave) {
    const QString id = [&] {
        const QList<QByteArray> inf = nfce::Elementos(nfe, "infNFe");
        if (inf.isEmpty()) return QString();
        const qsizetype i = inf.first().indexOf("Id=\"");
        return i < 0 ? QString() : QString::fromUtf8(inf.first().mid(i + 4, 47));
    }();
    chave = id.mid(3);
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

    const nfce::Verificacao v = nfce::VerificaXml(nfe, "infNFe");
    if (!v.valida) return std::make_pair(297, Motivo(297) + QStringLiteral(" [") + v.motivo + QLatin1Char(']'));
    QString porque;
    if (!nfce::CadeiaConfiavel(v.certificadoDer, m_config.autoridadesPem, &porque))
        return std::make_pair(290, Motivo(290) + QStringLiteral(" [") + porque + QLatin1Char(']'));
    if (nfce::CnpjDoCertificado(v.certificadoDer).left(8) != p.cnpj.left(8)) return motivo(213);

    const QString qr = campo("qrCode");
    const QString prefixo = m_config.urlQrCode + QStringLiteral("?p=");
    if (!qr.startsWith(prefixo)) return motivo(395);
    const QStringList param = qr.mid(prefixo.size()).split(QLatin1Char('|'));
    const QString tpAmb = QString::number(m_config.tpAmb);
    const bool v3 = param.size() == 3 && param[0] == chave && param[1] == QLatin1String("3") && param[2] == tpAmb;
    const bool v2 = param.size() == 5 && m_config.idCsc > 0 &&
                    qr == nfce::QrCodeV2(m_config.urlQrCode, chave, m_config.tpAmb, m_config.idCsc, m_config.csc);
    if (!v3 && !v2) return motivo(464);
    if (campo("urlChave") != m_config.urlConsulta) return motivo(878);

    if (const auto it = m_porChave.constFind(chave); it != m_porChave.constEnd())
        return std::make_pair(204, Motivo(204) + QStringLiteral(" [nProt:%1][dhAut:%2]").arg(it->nProt, it->dhRecbto));
    const QString numero = QStringLiteral("%1|%2|%3").arg(p.cnpj).arg(p.serie).arg(p.numero);
    if (const auto it = m_chavePorNumero.constFind(numero); it != m_chavePorNumero.constEnd())
        return std::make_pair(539, Motivo(539) + QStringLiteral(" [chNFe:%1]").arg(*it));
    return motivo(100);
}

QByteArray Simulador::autorizacao(const QByteArray& mensagem) {
    if (mensagem.isEmpty()) return retEnvi(215, Motivo(215));
    const QStringList erros = nfce::ErrosEsquema(mensagem, nfce::EsquemaEnviNFe);
    if (!erros.isEmpty()) return retEnvi(215, Motivo(215) + QStringLiteral(" [") + erros.first().left(200) + QLatin1Char(']'));
    const QList<QByteArray> notas = nfce::Elementos(mensagem, "NFe");
    if (TextoElemento(mensagem, "indSinc") != QLatin1String("1"))
        return retEnvi(999, Motivo(999) + QStringLiteral(" [simulador: só resposta síncrona]"));
    if (notas.size() != 1) return retEnvi(452, Motivo(452));

    const satemu::Falha falha = satemu::leFalha(m_config.pastaEstado, QStringLiteral("NFeAutorizacao4"));
    const QString motivoFalha = falha.codigo && !falha.mensagem.isEmpty() ? falha.mensagem
                                : falha.codigo                          ? Motivo(*falha.codigo)
                                                                        : QString();
    if (falha.codigo && doLote(*falha.codigo)) return retEnvi(*falha.codigo, motivoFalha);

    QString chave;
    auto [cStat, xMotivo] = examina(notas.first(), chave);
    if (cStat == 100 && falha.codigo) {
        cStat = *falha.codigo;
        xMotivo = motivoFalha;
    }
    const QString dh = agora();
    QString nProt;
    // Authorised and denied documents both take a protocol and their number.
    if (cStat == 100 || cStat == 110 || cStat == 301 || cStat == 302) {
        nProt = QStringLiteral("1%1%2%3")
                    .arg(*nfce::CodigoUF(m_config.uf))
                    .arg(QDate::currentDate().toString(QStringLiteral("yy")))
                    .arg(++m_ultimoProtocolo, 10, 10, QLatin1Char('0'));
        const QString numero = QStringLiteral("%1|%2|%3")
                                   .arg(TextoElemento(nfce::Elementos(notas.first(), "emit").first(), "CNPJ"))
                                   .arg(TextoElemento(notas.first(), "serie").toInt())
                                   .arg(TextoElemento(notas.first(), "nNF").toInt());
        registra(Autorizada{chave, nProt, dh}, numero);
    }
    const QString digVal = cStat == 297 ? QString() : QString::fromUtf8(digestValue(notas.first()));
    const QByteArray prot = protocolo(chave, cStat, xMotivo, nProt, dh, digVal);
    if (!nProt.isEmpty()) {
        // Kept for the queries by key.
        QDir().mkpath(m_config.pastaEstado + QStringLiteral("/protocolos"));
        QFile f(m_config.pastaEstado + QStringLiteral("/protocolos/") + chave + QStringLiteral(".xml"));
        if (!f.open(QIODevice::WriteOnly) || f.write(prot) != prot.size() || !f.flush())
            throw std::runtime_error("sefazsim: não gravou o protocolo");
    }
    return retEnvi(104, Motivo(104), prot);
}

} // namespace kpdv::sefazsim
