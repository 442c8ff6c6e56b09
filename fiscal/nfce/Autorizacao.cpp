/*
 * Signs an NFC-e, sends it to the state and turns the answer into a Resultado. Autoriza passes the
 * bytes from Assina to Envia, which may go on to Consulta (204) or ConsultaRecibo (103) to settle
 * the outcome. A procNFe is built once the protocol names the expected key and its signature has
 * been checked. A 656 sets m_naoAntesDe, and until that moment Autoriza and Envia answer locally
 * without a request. Document faults leave as ErroDocumento, while a lost or unreadable answer
 * comes back as SemResposta.
 */
#include "fiscal/nfce/Autorizacao.h"

#include "fiscal/nfce/Assinatura.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/ChaveAcesso.h"
#include "fiscal/nfce/Esquema.h"
#include "fiscal/nfce/NFCe.h"
#include "fiscal/nfce/QrCode.h"
#include "fiscal/nfce/Soap.h"

#include <QFile>
#include <QRandomGenerator>

namespace kpdv::nfce {

// Codes not listed fall to Rejeitada, among them 103 and 104, which speak of the batch and not of
// the document. Envia therefore handles those two itself.
Situacao SituacaoDoCodigo(int cStat) {
    switch (cStat) {
    case 100:
    case 150:
        return Situacao::Autorizada;
    case 110:
    case 301:
    case 302:
        return Situacao::Denegada;
    case 204:
    case 539:
        return Situacao::Duplicidade;
    case 108:
    case 109:
        return Situacao::ServicoParalisado;
    case 656:
        return Situacao::ConsumoIndevido;
    case 217:
        return Situacao::NaoConsta;
    case 101:
    case 151:
    case 155:
        return Situacao::Cancelada;
    case 206:
        return Situacao::Inutilizada;
    default:
        return Situacao::Rejeitada;
    }
}

// Members are built in the order the class declares them, so m_config must stay ahead of
// m_enderecos and m_cliente: both read it, as the parameter has been moved from. The certificate
// is held by reference and must outlive this object.
AutorizadorNFCe::AutorizadorNFCe(ConfigAutorizacao config, const CertificadoA1& certificado)
    : m_config(std::move(config)), m_certificado(certificado),
      m_enderecos(Enderecos(m_config.uf, m_config.tpAmb, m_config.arquivoEnderecos)),
      m_cliente(certificado, m_config.bundleAc, m_config.tempoLimiteMs) {}

// Compares the first eight characters, the company's root, so a branch may sign with the head
// office's certificate: 12345678000195 and 12345678000276 match.
void AutorizadorNFCe::confereCertificado(const QString& cnpj) const {
    // The state refuses a signer of another company (213) or an expired
    // certificate: say so before sending.
    if (m_certificado.cnpj().left(8) != cnpj.left(8))
        throw ErroDocumento(QStringLiteral("O certificado digital (%1) não é do CNPJ do emitente (%2).")
                                .arg(m_certificado.cnpj(), cnpj));
    // Both sides are in UTC; local time is used for the message alone.
    if (m_certificado.validoAte() < QDateTime::currentDateTimeUtc())
        throw ErroDocumento(
            QStringLiteral("O certificado digital venceu em %1.")
                .arg(m_certificado.validoAte().toLocalTime().toString(QStringLiteral("dd/MM/yyyy"))));
}

// Needs no reset: once the moment has passed the text is empty again. The hold lives in this
// object, so a new AutorizadorNFCe starts without one.
QString AutorizadorNFCe::motivoDaEspera() const {
    if (!m_naoAntesDe.isValid() || QDateTime::currentDateTimeUtc() >= m_naoAntesDe) return {};
    return QStringLiteral("Consumo indevido: nova tentativa só depois de %1.")
        .arg(m_naoAntesDe.toLocalTime().toString(QStringLiteral("HH:mm")));
}

QByteArray AutorizadorNFCe::Assina(const NFCe& nota) const {
    confereCertificado(nota.dados().emitente.CNPJ);
    const DadosNFCe& d = nota.dados();
    const bool offline = d.tpEmis == 9;
    // Builds, checks, signs and checks again for a given QR code text. Either check that finds
    // errors ends in the same exception, with the errors joined by semicolons.
    const auto assina = [&](const QString& qr) {
        const QByteArray xml = nota.xml(qr, m_enderecos.consulta);
        QStringList erros = ErrosEsquema(xml, EsquemaNFe);
        if (erros.isEmpty()) {
            const QByteArray assinada = AssinaXml(xml, "infNFe", m_certificado);
            erros = ErrosEsquema(assinada, EsquemaNFe);
            if (erros.isEmpty()) return assinada;
        }
        throw ErroDocumento(
            QStringLiteral("NFC-e fora do leiaute: %1").arg(erros.join(QStringLiteral("; "))));
    };
    if (offline && m_config.versaoQrCode == 2) {
        // The offline v2 code carries the document's digest, and the QR code
        // lies outside the signed part: sign once to learn it.
        const QByteArray primeira =
            assina(QrCodeV2(m_enderecos.qrCode, nota.chave(), m_config.tpAmb, m_config.idCsc, m_config.csc));
        // The first signed copy is dropped after its DigestValue is read. The second has another
        // QR code but the same signed content, so the digest inside the code still matches.
        return assina(QrCodeV2Offline(m_enderecos.qrCode, nota.chave(), m_config.tpAmb, d.dhEmi,
                                      nota.totais().vNF, TextoElemento(primeira, "DigestValue"),
                                      m_config.idCsc, m_config.csc));
    }
    if (offline) {
        const QString doc = nota.venda().dest.cnpjCpf.trimmed();
        // The recipient's type follows the length of the trimmed document: none gives an empty
        // type, 11 characters (a CPF) give 2, and other lengths, such as a CNPJ's 14, give 1.
        const QString tipo =
            doc.isEmpty() ? QString() : (doc.size() == 11 ? QStringLiteral("2") : QStringLiteral("1"));
        // The offline v3 code takes the certificate in place of the CSC and needs no digest, so
        // one signing is enough.
        return assina(QrCodeV3Offline(m_enderecos.qrCode, nota.chave(), m_config.tpAmb, d.dhEmi,
                                      nota.totais().vNF, tipo, doc, m_certificado));
    }
    return assina(m_config.versaoQrCode == 2 ? QrCodeV2(m_enderecos.qrCode, nota.chave(), m_config.tpAmb,
                                                        m_config.idCsc, m_config.csc)
                                             : QrCodeV3(m_enderecos.qrCode, nota.chave(), m_config.tpAmb));
}

// Assina runs outside any try, so a refused document or certificate reaches the caller as
// ErroDocumento and not as a Resultado.
Resultado AutorizadorNFCe::Autoriza(const NFCe& nota) {
    // Held after a 656: nothing is signed or sent.
    if (!motivoDaEspera().isEmpty()) return Envia(nota.chave(), {});
    return Envia(nota.chave(), Assina(nota));
}

Resultado AutorizadorNFCe::Envia(const QString& chave, const QByteArray& nfeAssinada) {
    Resultado r;
    r.chave = chave;
    // Answers as the state would, with a 656, but without a request and without pushing the moment
    // further away. nfeAssinada stays empty in this result, since Autoriza passes no document
    // here.
    if (const QString espera = motivoDaEspera(); !espera.isEmpty()) {
        r.situacao = Situacao::ConsumoIndevido;
        r.cStat = 656;
        r.xMotivo = espera;
        return r;
    }
    r.nfeAssinada = nfeAssinada;
    const QString url = m_enderecos.servico(QStringLiteral("NFeAutorizacao4"));
    QByteArray ret;
    try {
        // A random batch number from 1 to 999999998; the upper bound is excluded.
        const qint64 lote = QRandomGenerator::system()->bounded(1, 999999999);
        ret = m_cliente.chama(url, QStringLiteral("NFeAutorizacao4"), MensagemEnviNFe(lote, r.nfeAssinada));
    } catch (const ErroComunicacao& e) {
        // Caught ahead of the general runtime_error so that the timeout flag is kept: it tells the
        // caller that the document may have arrived and must be settled by its key.
        r.situacao = Situacao::SemResposta;
        r.tempoEsgotado = e.tempoEsgotado();
        r.xMotivo = QString::fromUtf8(e.what());
        return r;
    } catch (const std::runtime_error& e) {
        // An answer that is not SOAP: nothing can be said of the document.
        r.situacao = Situacao::SemResposta;
        r.xMotivo = QString::fromUtf8(e.what());
        return r;
    }
    const QList<QByteArray> protocolos = Elementos(ret, "protNFe");
    // value(0) gives an empty array when the answer has no protNFe, and the next test sends that
    // case to the batch's own code.
    const QByteArray prot = protocolos.value(0);
    if (prot.isEmpty() || TextoElemento(prot, "chNFe") != chave) {
        // The whole batch was answered (paused service, schema, 656).
        r.cStat = TextoElemento(ret, "cStat").toInt();
        r.xMotivo = TextoElemento(ret, "xMotivo");
        // A 104 says the batch was processed, yet no protocol for this key came with it, so the
        // document's fate is unknown. Other codes are sorted as usual, for example 108 to
        // ServicoParalisado.
        r.situacao = r.cStat == 104 ? Situacao::SemResposta : SituacaoDoCodigo(r.cStat);
    } else {
        r.cStat = TextoElemento(prot, "cStat").toInt();
        r.xMotivo = TextoElemento(prot, "xMotivo");
        r.nProt = TextoElemento(prot, "nProt");
        r.situacao = SituacaoDoCodigo(r.cStat);
        // The order of the tests matters: recusaProtocolo changes r and runs just for these two
        // outcomes. When it refuses, cStat is 0 and the outcome SemResposta, so none of the
        // follow-ups below is taken.
        if ((r.situacao == Situacao::Autorizada || r.situacao == Situacao::Denegada) &&
            !recusaProtocolo(r, prot))
            r.procNFe = ProcNFe(r.nfeAssinada, prot);
    }
    // Holds requests for one hour, whether the 656 came for the batch or in the protocol: received
    // at 14:10, it blocks until 15:10.
    if (r.situacao == Situacao::ConsumoIndevido) m_naoAntesDe = QDateTime::currentDateTimeUtc().addSecs(3600);
    // A 204 means the key is already registered, perhaps from a send whose answer was lost, so the
    // query can still recover the protocol. A 539 stays Duplicidade for the caller.
    if (r.cStat == 204) return Consulta(r.chave, r.nfeAssinada);
    // A state that processes the batch later gives a receipt (103).
    if (r.cStat == 103) {
        const QString nRec = TextoElemento(ret, "nRec");
        if (!nRec.isEmpty()) return ConsultaRecibo(nRec, r.nfeAssinada);
        // Without a receipt there is nothing to ask for, and the Rejeitada that 103 was sorted
        // into would be wrong.
        r.situacao = Situacao::SemResposta;
    }
    return r;
}

Resultado AutorizadorNFCe::Consulta(const QString& chave, const QByteArray& nfeAssinada) {
    Resultado r;
    r.chave = chave;
    r.nfeAssinada = nfeAssinada;
    const QString url = m_enderecos.servico(QStringLiteral("NFeConsultaProtocolo4"));
    QByteArray ret;
    try {
        ret = m_cliente.chama(url, QStringLiteral("NFeConsultaProtocolo4"),
                              MensagemConsSitNFe(m_config.tpAmb, chave));
    } catch (const std::runtime_error& e) {
        // One handler serves both kinds of failure; the cast finds out whether it was a
        // communication error that timed out. The outcome keeps its default, SemResposta.
        const auto* comunicacao = dynamic_cast<const ErroComunicacao*>(&e);
        r.tempoEsgotado = comunicacao && comunicacao->tempoEsgotado();
        r.xMotivo = QString::fromUtf8(e.what());
        return r;
    }
    r.cStat = TextoElemento(ret, "cStat").toInt();
    r.xMotivo = TextoElemento(ret, "xMotivo");
    r.situacao = SituacaoDoCodigo(r.cStat);
    // Other outcomes, such as NaoConsta or Cancelada, return with the code and reason alone,
    // without protocol number or procNFe.
    if (r.situacao != Situacao::Autorizada && r.situacao != Situacao::Denegada) return r;
    aplicaProtocolo(r, Elementos(ret, "protNFe").value(0));
    return r;
}

// Checks run from key to signature to digest, and procNFe is filled when all three pass. A
// protocol that is missing or for another key turns an authorised answer back into SemResposta.
void AutorizadorNFCe::aplicaProtocolo(Resultado& r, const QByteArray& prot) const {
    if (prot.isEmpty() || TextoElemento(prot, "chNFe") != r.chave) {
        r.situacao = Situacao::SemResposta;
        return;
    }
    if (recusaProtocolo(r, prot)) return;
    // Taken before the digest test because the message for differing content quotes it.
    r.nProt = TextoElemento(prot, "nProt");
    // The same key can have been authorised with other content. Joining that protocol to this
    // document would make a procNFe whose digests disagree, so it is left empty.
    if (TextoElemento(prot, "digVal") != TextoElemento(r.nfeAssinada, "DigestValue")) {
        r.situacao = Situacao::Duplicidade;
        r.xMotivo = QStringLiteral("A chave %1 foi autorizada com outro conteúdo (protocolo %2).")
                        .arg(r.chave, r.nProt);
        return;
    }
    r.procNFe = ProcNFe(r.nfeAssinada, prot);
}

// Fails closed: with no bundle configured, or one that cannot be opened, a problem is returned and
// the protocol is refused. The file is read at each call, so a replaced bundle counts from the
// next answer.
QString AutorizadorNFCe::problemaNaAssinatura(const QByteArray& resposta, const char* elemento) const {
    const QString arquivo =
        m_config.bundleAssinaturas.isEmpty() ? m_config.bundleAc : m_config.bundleAssinaturas;
    if (arquivo.isEmpty()) return QStringLiteral("autoridades certificadoras da SEFAZ não configuradas");
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly))
        return QStringLiteral("autoridades certificadoras ilegíveis: %1").arg(arquivo);
    return ProblemaAssinaturaConfiavel(resposta, elemento, f.readAll());
}

bool AutorizadorNFCe::recusaProtocolo(Resultado& r, const QByteArray& prot) const {
    const QString problema = problemaNaAssinatura(prot, "infProt");
    if (problema.isEmpty()) return false;
    // Nothing of it is taken: not the code, not the protocol number.
    r.situacao = Situacao::SemResposta;
    // The key and the signed document stay in r, so the caller can query again with them.
    r.cStat = 0;
    r.nProt.clear();
    r.procNFe.clear();
    r.xMotivo = QStringLiteral("Protocolo recusado: a assinatura não é da SEFAZ (%1).").arg(problema);
    return true;
}

// Has no handler of its own: unlike in Envia and Consulta, a communication failure reaches the
// caller as an exception.
std::pair<int, QString> AutorizadorNFCe::Status() const {
    const auto cUF = CodigoUF(m_config.uf);
    const QByteArray ret = m_cliente.chama(m_enderecos.servico(QStringLiteral("NFeStatusServico4")),
                                           QStringLiteral("NFeStatusServico4"),
                                           MensagemConsStatServ(m_config.tpAmb, cUF.value_or(0)));
    return {TextoElemento(ret, "cStat").toInt(), TextoElemento(ret, "xMotivo")};
}

} // namespace kpdv::nfce
