/*
 * Builds, signs, sends and interprets the fiscal messages that follow a sale: cancellation events,
 * the voiding of unused numbers and the query by receipt. The free functions turn plain data into
 * XML text, and the AutorizadorNFCe methods drive them: check the input, honour a pause in force,
 * sign where needed, validate against the schema, call the service and map the status code to a
 * Situacao. Bad input throws ErroDocumento before anything is sent, while a failed call comes back
 * as SemResposta. A success counts once the signature in the answer passes, and a 656 sets a pause
 * in m_naoAntesDe.
 */
#include "fiscal/nfce/Evento.h"

#include "fiscal/nfce/Assinatura.h"
#include "fiscal/nfce/Autorizacao.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/ChaveAcesso.h"
#include "fiscal/nfce/Esquema.h"
#include "fiscal/nfce/NFCe.h"
#include "fiscal/nfce/Soap.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QXmlStreamWriter>

namespace kpdv::nfce {

namespace {

const QString kNs = QStringLiteral("http://www.portalfiscal.inf.br/nfe");

void elemento(QXmlStreamWriter& w, const char* nome, const QString& valor) {
    w.writeTextElement(QLatin1String(nome), valor);
}

// Accepts exactly 15 or 17 digits, so an empty protocol is refused as well.
bool protocoloValido(const QString& nProt) {
    static const QRegularExpression forma(QStringLiteral("^([0-9]{15}|[0-9]{17})$"));
    return forma.match(nProt).hasMatch();
}

// The answer's parts common to events and inutilização after a failed
// call: nothing is known of what the state did.
template <typename R> R semResposta(const std::runtime_error& e) {
    R r;
    r.situacao = Situacao::SemResposta;
    // The callers' try blocks also cover the address lookup, so the error may be something other
    // than a communication failure, such as a service missing from the table. The cast tells them
    // apart and tempoEsgotado stays false for the others.
    const auto* comunicacao = dynamic_cast<const ErroComunicacao*>(&e);
    r.tempoEsgotado = comunicacao && comunicacao->tempoEsgotado();
    r.xMotivo = QString::fromUtf8(e.what());
    return r;
}

// Held after a 656: the answer given without asking the state.
template <typename R> bool retido(const QString& espera, R& r) {
    // An empty text means no pause is in force and leaves r untouched. Otherwise r is filled as if
    // the state had answered 656, and the caller returns it at once.
    if (espera.isEmpty()) return false;
    r.situacao = Situacao::ConsumoIndevido;
    r.cStat = 656;
    r.xMotivo = espera;
    return true;
}

// The upper bound is exclusive, so the number runs from 1 to 999999998: never zero and at most
// nine digits.
qint64 novoLote() {
    return QRandomGenerator::system()->bounded(1, 999999999);
}

} // namespace

EsquemasEvento EsquemasDoEvento(int tpEvento) {
    switch (tpEvento) {
    case EventoCancelamento:
        return {"envEventoCancNFe_v1.00.xsd", "eventoCancNFe_v1.00.xsd", "retEnvEventoCancNFe_v1.00.xsd",
                "procEventoCancNFe_v1.00.xsd"};
    case EventoCancelamentoSubstituicao:
        return {"envEventoCancSubst_v1.00.xsd", "eventoCancSubst_v1.00.xsd",
                "retEnvEventoCancSubst_v1.00.xsd", "procEventoCancSubst_v1.00.xsd"};
    default:
        return {nullptr, nullptr, nullptr, nullptr};
    }
}

// For type 110111 and sequence 1 the result is "ID110111", the 44 characters of the key and "01",
// 54 characters in all.
QString IdEvento(int tpEvento, const QString& chave, int nSeqEvento) {
    return QStringLiteral("ID%1%2%3").arg(tpEvento).arg(chave).arg(nSeqEvento, 2, 10, QLatin1Char('0'));
}

// Writes no XML declaration, because the element is later embedded in the batch and in the
// distribution file. The elements follow the order of the schema, so a new one must go in its
// place and not at the end.
QByteArray XmlEvento(const DadosEvento& d) {
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    w.writeStartElement(QStringLiteral("evento"));
    w.writeDefaultNamespace(kNs);
    w.writeAttribute(QStringLiteral("versao"), QStringLiteral("1.00"));
    w.writeStartElement(QStringLiteral("infEvento"));
    w.writeAttribute(QStringLiteral("Id"), IdEvento(d.tpEvento, d.chave, d.nSeqEvento));
    elemento(w, "cOrgao", QString::number(d.cOrgao));
    elemento(w, "tpAmb", QString::number(d.tpAmb));
    elemento(w, "CNPJ", d.cnpj);
    elemento(w, "chNFe", d.chave);
    elemento(w, "dhEvento", DataHoraNFe(d.dhEvento));
    elemento(w, "tpEvento", QString::number(d.tpEvento));
    elemento(w, "nSeqEvento", QString::number(d.nSeqEvento));
    elemento(w, "verEvento", QStringLiteral("1.00"));
    w.writeStartElement(QStringLiteral("detEvento"));
    w.writeAttribute(QStringLiteral("versao"), QStringLiteral("1.00"));
    const bool substituicao = d.tpEvento == EventoCancelamentoSubstituicao;
    elemento(w, "descEvento",
             substituicao ? QStringLiteral("Cancelamento por substituicao") : QStringLiteral("Cancelamento"));
    // The substitution event names its author ahead of the protocol and the substitute note's key
    // after the justification; the plain cancellation has neither.
    if (substituicao) {
        elemento(w, "cOrgaoAutor", QString::number(d.cOrgao));
        elemento(w, "tpAutor", QStringLiteral("1"));
        elemento(w, "verAplic", d.verAplic);
    }
    elemento(w, "nProt", d.nProt);
    elemento(w, "xJust", d.xJust);
    if (substituicao) elemento(w, "chNFeRef", d.chaveSubstituta);
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    return saida;
}

// The signed event is joined as bytes and not parsed and written again, since a change inside the
// signed part would break its signature.
QByteArray MensagemEnvEvento(qint64 idLote, const QByteArray& eventoAssinado) {
    return "<envEvento xmlns=\"" + kNs.toUtf8() + "\" versao=\"1.00\"><idLote>" + QByteArray::number(idLote) +
           "</idLote>" + eventoAssinado + "</envEvento>";
}

// Both signed parts go in unchanged, under a single declaration at the front; neither may bring a
// declaration of its own.
QByteArray ProcEventoNFe(const QByteArray& eventoAssinado, const QByteArray& retEvento) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><procEventoNFe xmlns=\"" + kNs.toUtf8() +
           "\" versao=\"1.00\">" + eventoAssinado + retEvento + "</procEventoNFe>";
}

QString Justificativa(const QString& xJust) {
    // Room for a character that widens (an ellipsis becomes three dots).
    const QString t = TextoNFe(xJust, static_cast<int>(xJust.size()) * 3);
    // The length is measured after folding: "erro     do caixa" has 17 characters as typed but 13
    // once folded, and is refused. The wide limit above lets a text that is too long reach this
    // test instead of being cut silently.
    if (t.size() < 15 || t.size() > 255)
        throw ErroDocumento(
            QStringLiteral("A justificativa deve ter de 15 a 255 caracteres (tem %1).").arg(t.size()));
    return t;
}

// State 35, year 24, series 1 and numbers 10 to 12 give "ID3524", the CNPJ, then
// "65001000000010000000012". The padding keeps every field at a fixed position.
QString IdInutilizacao(const DadosInutilizacao& d) {
    const auto digitos = [](int valor, int largura) {
        return QStringLiteral("%1").arg(valor, largura, 10, QLatin1Char('0'));
    };
    return QStringLiteral("ID") + digitos(d.cUF, 2) + digitos(d.ano, 2) + d.cnpj + QStringLiteral("65") +
           digitos(d.serie, 3) + digitos(d.de, 9) + digitos(d.ate, 9);
}

// Inside the elements the series and the numbers go without padding, unlike in the Id, while the
// year keeps its two digits. Both forms come from the same data, so they agree.
QByteArray XmlInutilizacao(const DadosInutilizacao& d) {
    QByteArray saida;
    QXmlStreamWriter w(&saida);
    w.writeStartElement(QStringLiteral("inutNFe"));
    w.writeDefaultNamespace(kNs);
    w.writeAttribute(QStringLiteral("versao"), QStringLiteral("4.00"));
    w.writeStartElement(QStringLiteral("infInut"));
    w.writeAttribute(QStringLiteral("Id"), IdInutilizacao(d));
    elemento(w, "tpAmb", QString::number(d.tpAmb));
    elemento(w, "xServ", QStringLiteral("INUTILIZAR"));
    elemento(w, "cUF", QString::number(d.cUF));
    elemento(w, "ano", QStringLiteral("%1").arg(d.ano, 2, 10, QLatin1Char('0')));
    elemento(w, "CNPJ", d.cnpj);
    elemento(w, "mod", QStringLiteral("65"));
    elemento(w, "serie", QString::number(d.serie));
    elemento(w, "nNFIni", QString::number(d.de));
    elemento(w, "nNFFin", QString::number(d.ate));
    elemento(w, "xJust", d.xJust);
    w.writeEndElement();
    w.writeEndElement();
    return saida;
}

QByteArray ProcInutNFe(const QByteArray& inutAssinada, const QByteArray& retInutNFe) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ProcInutNFe xmlns=\"" + kNs.toUtf8() +
           "\" versao=\"4.00\">" + inutAssinada + retInutNFe + "</ProcInutNFe>";
}

QByteArray MensagemConsReciNFe(int tpAmb, const QString& nRec) {
    return "<consReciNFe xmlns=\"" + kNs.toUtf8() + "\" versao=\"4.00\"><tpAmb>" + QByteArray::number(tpAmb) +
           "</tpAmb><nRec>" + nRec.toLatin1() + "</nRec></consReciNFe>";
}

// Shared by the answer to a new event and by the stored events that registrado() examines, so both
// count the same codes as success. A code not listed is a rejection.
Situacao SituacaoDoEvento(int cStat) {
    switch (cStat) {
    case 135:
    case 136:
    case 155:
        return Situacao::Autorizada;
    case 573:
    case 218:
        return Situacao::Duplicidade;
    case 217:
    case 236:
        return Situacao::NaoConsta;
    case 108:
    case 109:
        return Situacao::ServicoParalisado;
    case 656:
        return Situacao::ConsumoIndevido;
    default:
        return Situacao::Rejeitada;
    }
}

// Fills just what the caller knows; enviaEvento() derives the state, the environment and the CNPJ
// and tidies the justification.
ResultadoEvento AutorizadorNFCe::Cancela(const QString& chave, const QString& nProt, const QString& xJust,
                                         const QDateTime& dhEvento, int nSeqEvento) {
    DadosEvento d;
    d.tpEvento = EventoCancelamento;
    d.chave = chave;
    d.nProt = nProt;
    d.xJust = xJust;
    d.dhEvento = dhEvento;
    d.nSeqEvento = nSeqEvento;
    return enviaEvento(d);
}

ResultadoEvento AutorizadorNFCe::CancelaPorSubstituicao(const QString& chave, const QString& nProt,
                                                        const QString& chaveSubstituta, const QString& xJust,
                                                        const QDateTime& dhEvento, int nSeqEvento) {
    // Checked here because enviaEvento() tests the key of the note being cancelled and not that of
    // its substitute. A note cannot substitute itself.
    if (!ChaveValida(chaveSubstituta) || chaveSubstituta == chave)
        throw ErroDocumento(QStringLiteral("Chave da NFC-e substituta inválida: %1").arg(chaveSubstituta));
    DadosEvento d;
    d.tpEvento = EventoCancelamentoSubstituicao;
    d.chave = chave;
    d.nProt = nProt;
    d.chaveSubstituta = chaveSubstituta;
    d.xJust = xJust;
    d.dhEvento = dhEvento;
    d.nSeqEvento = nSeqEvento;
    d.verAplic = TextoNFe(m_config.verAplic, 20);
    return enviaEvento(d);
}

// Common path of both cancellations. It works on a copy, so the caller's data stays as it was.
ResultadoEvento AutorizadorNFCe::enviaEvento(const DadosEvento& dados) {
    DadosEvento d = dados;
    if (!ChaveValida(d.chave))
        throw ErroDocumento(QStringLiteral("Chave de acesso inválida: %1").arg(d.chave));
    if (!protocoloValido(d.nProt))
        throw ErroDocumento(QStringLiteral("Protocolo de autorização inválido: %1").arg(d.nProt));
    if (d.nSeqEvento < 1 || d.nSeqEvento > 20)
        throw ErroDocumento(QStringLiteral("Sequência do evento fora de 1 a 20: %1").arg(d.nSeqEvento));
    if (!d.dhEvento.isValid()) throw ErroDocumento(QStringLiteral("Data e hora do evento inválidas."));
    d.xJust = Justificativa(d.xJust);
    // The key was checked above, so it can be cut by position: the first two digits are the state,
    // and the 14 characters from index 6 are the CNPJ used below.
    d.cOrgao = d.chave.left(2).toInt();
    d.tpAmb = m_config.tpAmb;
    // The author is the issuer, whose CNPJ the key carries.
    d.cnpj = d.chave.mid(6, 14);
    confereCertificado(d.cnpj);

    ResultadoEvento r;
    // Placed after the input checks, so wrong data is reported even during a pause, and before
    // signing, so a paused call costs nothing.
    if (retido(motivoDaEspera(), r)) return r;
    const EsquemasEvento esquemas = EsquemasDoEvento(d.tpEvento);
    const QByteArray evento = AssinaXml(XmlEvento(d), "infEvento", m_certificado);
    const QByteArray mensagem = MensagemEnvEvento(novoLote(), evento);
    // The whole batch is checked with the signature in place, so a layout error shows up here and
    // not as a rejection by the state.
    if (const QStringList erros = ErrosEsquema(mensagem, esquemas.envEvento); !erros.isEmpty())
        throw ErroDocumento(
            QStringLiteral("Evento fora do leiaute: %1").arg(erros.join(QStringLiteral("; "))));

    QByteArray ret;
    try {
        ret = m_cliente.chama(m_enderecos.servico(QStringLiteral("NFeRecepcaoEvento4")),
                              QStringLiteral("NFeRecepcaoEvento4"), mensagem);
    } catch (const std::runtime_error& e) {
        return semResposta<ResultadoEvento>(e);
    }
    // This event's answer; the batch's when it was refused as a whole.
    QByteArray retEvento;
    // An answer belongs to this event when both key and type match. Without a match, code and
    // reason are read from the answer as a whole.
    for (const QByteArray& re : Elementos(ret, "retEvento"))
        if (TextoElemento(re, "chNFe") == d.chave && TextoElemento(re, "tpEvento").toInt() == d.tpEvento)
            retEvento = re;
    const QByteArray& fonte = retEvento.isEmpty() ? ret : retEvento;
    r.cStat = TextoElemento(fonte, "cStat").toInt();
    r.xMotivo = TextoElemento(fonte, "xMotivo");
    // A processed batch (128) without this event's answer says nothing of it.
    r.situacao = retEvento.isEmpty() && r.cStat == 128 ? Situacao::SemResposta : SituacaoDoEvento(r.cStat);
    // The next hour is closed to new requests. The time is kept in UTC, so a change of local
    // offset does not stretch or shorten it.
    if (r.situacao == Situacao::ConsumoIndevido) m_naoAntesDe = QDateTime::currentDateTimeUtc().addSecs(3600);
    if (r.situacao == Situacao::Autorizada && !retEvento.isEmpty()) {
        // A success whose signature does not check proves nothing, so the outcome becomes unknown
        // and not rejected. The code is cleared, and the early return leaves the protocol and the
        // distribution file empty.
        if (const QString problema = problemaNaAssinatura(retEvento, "infEvento"); !problema.isEmpty()) {
            r.situacao = Situacao::SemResposta;
            r.cStat = 0;
            r.xMotivo = QStringLiteral("Registro do evento recusado: a assinatura não é da SEFAZ (%1).")
                            .arg(problema);
            return r;
        }
        r.nProt = TextoElemento(retEvento, "nProt");
        r.procEventoNFe = ProcEventoNFe(evento, retEvento);
    }
    // The same event was registered before (an answer lost on the way):
    // the query by key gives it as the state keeps it.
    if (r.cStat == 573) registrado(d, r);
    return r;
}

// Changes r when a matching event is found and otherwise leaves it as the duplicate it was. On a
// match cStat and xMotivo still hold the 573 answer, so callers should go by situacao.
void AutorizadorNFCe::registrado(const DadosEvento& d, ResultadoEvento& r) {
    QByteArray ret;
    try {
        ret = m_cliente.chama(m_enderecos.servico(QStringLiteral("NFeConsultaProtocolo4")),
                              QStringLiteral("NFeConsultaProtocolo4"),
                              MensagemConsSitNFe(m_config.tpAmb, d.chave));
    } catch (const std::runtime_error&) {
        return; // still a duplicate; the query can be made later
    }
    for (const QByteArray& proc : Elementos(ret, "procEventoNFe")) {
        // value(0) gives an empty array, not an error, when the element is absent.
        const QByteArray retorno = Elementos(proc, "retEvento").value(0);
        // A key can carry several events, so type and sequence must both match, besides a success
        // code and a good signature. The signature comes last and is checked just for events that
        // pass the rest.
        if (TextoElemento(proc, "tpEvento").toInt() != d.tpEvento ||
            TextoElemento(proc, "nSeqEvento").toInt() != d.nSeqEvento ||
            SituacaoDoEvento(TextoElemento(retorno, "cStat").toInt()) != Situacao::Autorizada ||
            !problemaNaAssinatura(retorno, "infEvento").isEmpty())
            continue;
        r.situacao = Situacao::Autorizada;
        r.nProt = TextoElemento(retorno, "nProt");
        // The state's own copy is kept, not the event signed a moment ago, which may differ from
        // the registered one in its time or justification.
        r.procEventoNFe = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + proc;
        return;
    }
}

ResultadoInutilizacao AutorizadorNFCe::Inutiliza(int serie, int de, int ate, const QString& xJust, int ano) {
    // The limits match the widths in the Id: three digits for the series, nine for each number and
    // two for the year. Both ends of the range are included, so equal ends void a single number.
    if (serie < 0 || serie > 999) throw ErroDocumento(QStringLiteral("Série fora de 0 a 999: %1").arg(serie));
    if (de < 1 || ate < de || ate > 999999999)
        throw ErroDocumento(QStringLiteral("Faixa de números inválida: %1 a %2").arg(de).arg(ate));
    if (ano < 0 || ano > 99) throw ErroDocumento(QStringLiteral("Ano com dois dígitos: %1").arg(ano));
    DadosInutilizacao d;
    d.cUF = CodigoUF(m_config.uf).value_or(0);
    d.ano = ano;
    // Without a CNPJ in the settings, the one in the certificate is used.
    d.cnpj = m_config.cnpj.isEmpty() ? m_certificado.cnpj() : m_config.cnpj;
    d.serie = serie;
    d.de = de;
    d.ate = ate;
    d.tpAmb = m_config.tpAmb;
    d.xJust = Justificativa(xJust);
    confereCertificado(d.cnpj);

    ResultadoInutilizacao r;
    if (retido(motivoDaEspera(), r)) return r;
    const QByteArray inut = AssinaXml(XmlInutilizacao(d), "infInut", m_certificado);
    // Here the signed element is itself the message; there is no batch around it as there is for
    // events.
    if (const QStringList erros = ErrosEsquema(inut, EsquemaInutNFe); !erros.isEmpty())
        throw ErroDocumento(
            QStringLiteral("Inutilização fora do leiaute: %1").arg(erros.join(QStringLiteral("; "))));
    QByteArray ret;
    try {
        ret = m_cliente.chama(m_enderecos.servico(QStringLiteral("NFeInutilizacao4")),
                              QStringLiteral("NFeInutilizacao4"), inut);
    } catch (const std::runtime_error& e) {
        return semResposta<ResultadoInutilizacao>(e);
    }
    r.cStat = TextoElemento(ret, "cStat").toInt();
    r.xMotivo = TextoElemento(ret, "xMotivo");
    // The two codes particular to voiding are settled here, and the rest go to the general table
    // instead of the one for events.
    switch (r.cStat) {
    case 102:
        r.situacao = Situacao::Autorizada;
        break;
    case 256:
        r.situacao = Situacao::Duplicidade;
        break; // already void
    default:
        r.situacao = SituacaoDoCodigo(r.cStat);
        break;
    }
    if (r.situacao == Situacao::ConsumoIndevido) m_naoAntesDe = QDateTime::currentDateTimeUtc().addSecs(3600);
    if (r.situacao == Situacao::Autorizada) {
        if (const QString problema = problemaNaAssinatura(ret, "infInut"); !problema.isEmpty()) {
            r.situacao = Situacao::SemResposta;
            r.cStat = 0;
            r.xMotivo =
                QStringLiteral("Inutilização recusada: a assinatura não é da SEFAZ (%1).").arg(problema);
            return r;
        }
        r.nProt = TextoElemento(ret, "nProt");
        r.procInutNFe = ProcInutNFe(inut, ret);
    }
    return r;
}

Resultado AutorizadorNFCe::ConsultaRecibo(const QString& nRec, const QByteArray& nfeAssinada) {
    Resultado r;
    r.nfeAssinada = nfeAssinada;
    r.nRec = nRec;
    static const QRegularExpression id(QStringLiteral("<infNFe[^>]*\\sId=\"NFe([0-9A-Z]{44})\""));
    // The key is read from the signed note itself and later picks out its protocol. The pattern
    // stays within the infNFe opening tag and captures the 44 characters after "NFe".
    r.chave = id.match(QString::fromUtf8(nfeAssinada)).captured(1);
    if (retido(motivoDaEspera(), r)) return r;
    const QByteArray consulta = MensagemConsReciNFe(m_config.tpAmb, nRec);
    // The receipt number has no check of its own; validating the finished message covers its
    // format.
    if (!ErrosEsquema(consulta, EsquemaConsReciNFe).isEmpty())
        throw ErroDocumento(QStringLiteral("Número de recibo inválido: %1").arg(nRec));
    QByteArray ret;
    try {
        ret = m_cliente.chama(m_enderecos.servico(QStringLiteral("NFeRetAutorizacao4")),
                              QStringLiteral("NFeRetAutorizacao4"), consulta);
    } catch (const std::runtime_error& e) {
        // The failure is a fresh object, so key, note and receipt are copied into it; without them
        // the caller could not ask again.
        Resultado falha = semResposta<Resultado>(e);
        falha.chave = r.chave;
        falha.nfeAssinada = nfeAssinada;
        falha.nRec = nRec;
        return falha;
    }
    r.cStat = TextoElemento(ret, "cStat").toInt();
    r.xMotivo = TextoElemento(ret, "xMotivo");
    // 104 means the batch was processed, and the note's own result is then in its protocol.
    // Another code speaks of the batch or of the query itself.
    if (r.cStat != 104) {
        // 105 in processing, 106 receipt unknown: ask again or query the key.
        r.situacao = r.cStat == 105 || r.cStat == 106 ? Situacao::SemResposta : SituacaoDoCodigo(r.cStat);
        if (r.situacao == Situacao::ConsumoIndevido)
            m_naoAntesDe = QDateTime::currentDateTimeUtc().addSecs(3600);
        return r;
    }
    QByteArray prot;
    for (const QByteArray& p : Elementos(ret, "protNFe"))
        if (TextoElemento(p, "chNFe") == r.chave) prot = p;
    r.cStat = TextoElemento(prot, "cStat").toInt();
    r.xMotivo = TextoElemento(prot, "xMotivo");
    r.situacao = SituacaoDoCodigo(r.cStat);
    // The protocol is attached to authorised and denied notes alike. A processed batch without a
    // protocol for this key leaves the outcome unknown.
    if (r.situacao == Situacao::Autorizada || r.situacao == Situacao::Denegada)
        aplicaProtocolo(r, prot);
    else if (prot.isEmpty())
        r.situacao = Situacao::SemResposta;
    // The query by key replaces the result built so far.
    if (r.cStat == 204) return Consulta(r.chave, nfeAssinada);
    return r;
}

} // namespace kpdv::nfce
