/*
 * Runs the commands of an emulated fiscal device against a state folder and returns each answer as
 * one line of text. A command first checks activation and, for sales and cancellations, the
 * blocking state, then validates its input, changes the state in memory and saves it. Issued
 * documents go through emite, which saves the state with the answer before the XML file, and
 * concilia later finishes whatever an interrupted call left undone. The free functions at the end
 * keep the answers per session number, detect a repeated number and append to the log. Refusals
 * are ordinary answers; failed writes throw std::runtime_error.
 */
#include "satemu/Emulador.h"

#include "platform/sat/cfe/CFeXml.h"
#include "satemu/AssinaturaXml.h"
#include "satemu/Leiaute.h"
#include "satemu/Respostas.h"
#include "satemu/Util.h"
#include "satemu/Venda.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>

#include <stdexcept>

namespace kpdv::satemu {

using namespace kpdv::sat;

namespace {

// Compared with the size of the sale in UTF-8 bytes, so accented letters count more than once:
// 1500 * 1024 is 1,536,000 bytes.
constexpr qsizetype kTamanhoMaximo = 1500 * 1024;
// How many answer files gravaSessao leaves in the folder. Keep it above kSessoesRecentes, or
// sessaoRepetida would find recent numbers whose answer is already deleted.
constexpr int kSessoesGuardadas = 1000;
constexpr qint64 kPrazoCancelamentoSegundos = 30 * 60;

QString pastaCFe(const QString& pasta) {
    return pasta + QStringLiteral("/cfe");
}
QString pastaSessoes(const QString& pasta) {
    return pasta + QStringLiteral("/sessoes");
}

// Fourteen digits with no separator and no time zone: 5 March 2024, 14:07:09 becomes
// 20240305140709.
QString carimbo(const QDateTime& dt) {
    return dt.toString(QStringLiteral("yyyyMMddHHmmss"));
}

// QSaveFile writes to a temporary file and renames it on commit, so a failure or a killed process
// leaves the earlier file whole. concilia depends on this when it takes an existing document file
// to be a complete one.
void gravaArquivo(const QString& caminho, const QByteArray& bytes, bool privado = false) {
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw std::runtime_error("não gravou " + caminho.toStdString() + ": " +
                                 f.errorString().toStdString());
    if (privado) QFile::setPermissions(caminho, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

bool ipv4Valido(const QString& texto) {
    const QStringList partes = texto.split(u'.');
    if (partes.size() != 4) return false;
    for (const QString& p : partes) {
        bool ok = false;
        const int n = p.toInt(&ok);
        if (!ok || p.size() > 3 || !soDigitos(p) || n > 255) return false;
    }
    return true;
}

// The length is counted in bytes, not letters. The bar is refused because it separates the fields
// of the device's text answers.
bool codigoAceitavel(const QByteArray& codigo) {
    return codigo.size() >= 8 && codigo.size() <= 32 && !codigo.contains('|');
}

QString respostaRejeicao(int s, const Rejeicao& r) {
    return respostaComAlerta(s, r.codigo, r.alerta, r.mensagem);
}

} // namespace

// The clock is read once here, so the key, the document, the QR code data and the answer of one
// command all carry the same moment, even if the command runs across a second or midnight.
Emulador::Emulador(const QString& pasta)
    : m_pasta(pasta), m_estado(Estado::carrega(pasta)), m_agora(satemu::agora(pasta)) {}

// Signs with the folder's own certificate, which is created for the serial number and CNPJ held in
// the state if it is missing. Callers sign before they change the state, so an exception here uses
// up no coupon number.
QByteArray Emulador::assina(const QString& xml) const {
    return assinaDocumento(xml.toUtf8(),
                           certificadoDoEmulador(m_pasta, m_estado.numeroSerie, m_estado.cnpjContribuinte));
}

void Emulador::salva() {
    m_estado.salva(m_pasta);
}

// If saving the state throws, the caller gets no answer and no document file is written. If the
// document fails instead, the sale still stands: sessaoPendente stays in the state with the whole
// answer, signed XML included. There is room for one pending answer, so concilia must run before
// another document is issued.
QString Emulador::emite(int s, const QString& funcao, const QString& resposta, const QString& arquivo,
                        const QByteArray& documento) {
    // The device's commit point: the state and the answer in one atomic file.
    m_estado.sessaoPendente = SessaoGuardada{s, funcao, resposta.toUtf8()};
    salva();
    try {
        gravaArquivo(arquivo, documento);
    } catch (const std::exception&) {
        // The next call writes it again from the answer kept with the state.
    }
    return resposta;
}

// Each step can be repeated without harm, and the pending mark is cleared last. A call killed
// halfway through therefore starts over the next time and finds part of the work done.
void Emulador::concilia() {
    if (!m_estado.sessaoPendente) return;
    const SessaoGuardada& p = *m_estado.sessaoPendente;
    // Compared first because gravaSessao also adds a line to the list of recent sessions; an
    // answer already recorded should not take a second place among the 100.
    if (leSessao(m_pasta, p.numero) != p.resposta) gravaSessao(m_pasta, p.numero, p.funcao, p.resposta);
    const QStringList campos = QString::fromUtf8(p.resposta).split(u'|');
    // Six fixed fields come before the list given to respostaComAlerta, so its first item, the
    // base64 document, is field 6 and its third, "CFe" plus the key, is field 8. Reordering those
    // lists in the sale or the cancellation breaks this recovery.
    const QString chave = campos.value(8).mid(3);
    if (m_estado.ultimo && !chave.isEmpty()) {
        // The name uses the sale's key for both commands. In a cancellation, field 8 holds the
        // cancellation's own key, which is not the one in the file name.
        const QString arquivo = pastaCFe(m_pasta) + QStringLiteral("/CFe") + m_estado.ultimo->chave +
                                (p.funcao == QLatin1String("CancelarUltimaVenda") ? QStringLiteral("-can.xml")
                                                                                  : QStringLiteral(".xml"));
        if (!QFile::exists(arquivo))
            gravaArquivo(arquivo, QByteArray::fromBase64(campos.value(6).toLatin1()));
    }
    // p refers to the value inside this optional, so it must not be used after the reset.
    m_estado.sessaoPendente.reset();
    salva();
}

// Answer codes are the command's group times 1000 plus a small number. For group 6, a device not
// activated gives 6002 and a wrong code 6001; for group 5 both give 5001. An empty string means
// the command may go on, which is why callers test isEmpty.
QString Emulador::confereAtivacao(int s, int grupo, const QByteArray& codigo) const {
    const int base = grupo * 1000;
    if (!m_estado.ativado) {
        // Only these commands have a code of their own for a device not yet activated.
        if (grupo == 6 || grupo == 9 || grupo == 10 || grupo == 11) return respostaPadrao(s, base + 2);
        return respostaPadrao(s, base + 1);
    }
    if (!confereCodigo(codigo, m_estado.codigoAtivacao)) return respostaPadrao(s, base + 1);
    return {};
}

// Group 6 has its blocking codes three places further on than the rest: a block by the taxpayer is
// 6006 for a sale but 7003 for a cancellation. Empty means not blocked.
QString Emulador::confereBloqueio(int s, int grupo) const {
    const int base = grupo * 1000;
    switch (m_estado.estadoOperacao) {
    case EstadoOperacao::Desbloqueado:
        return {};
    case EstadoOperacao::BloqueioContribuinte:
        return respostaPadrao(s, base + (grupo == 6 ? 6 : 3));
    case EstadoOperacao::BloqueioSefaz:
        return respostaPadrao(s, base + (grupo == 6 ? 7 : 4));
    case EstadoOperacao::BloqueioAutonomo:
        return respostaPadrao(s, base + (grupo == 6 ? 8 : 5));
    case EstadoOperacao::BloqueioDesativacao:
        return respostaPadrao(s, base + 99, QStringLiteral("SAT com uso cessado"));
    }
    return {};
}

// All the refusals come before the first change to the state, so a rejected activation leaves the
// device as it was.
QString Emulador::ativarSAT(int s, int subComando, const QByteArray& codigo, const QString& cnpj, int cUF) {
    // Tested before the activated flag, so a device whose use has ended answers 4004 even when it
    // is still marked as activated.
    if (m_estado.estadoOperacao == EstadoOperacao::BloqueioDesativacao) return respostaPadrao(s, 4004);
    if (m_estado.ativado) return respostaPadrao(s, 4003);
    if (subComando < 1 || subComando > 3)
        return respostaPadrao(s, 4099, QStringLiteral("subComando inválido"));
    if (!codigoAceitavel(codigo))
        return respostaPadrao(s, 4099, QStringLiteral("o código de ativação deve ter de 8 a 32 caracteres"));
    if (!cnpjValido(cnpj)) return respostaPadrao(s, 4002);
    if (!cufValido(cUF)) return respostaPadrao(s, 4099, QStringLiteral("código da UF inválido"));

    m_estado.ativado = true;
    m_estado.cnpjContribuinte = cnpj;
    m_estado.cUF = cUF;
    m_estado.codigoAtivacao = guardaCodigo(codigo);
    // The emergency code reaches the taxpayer outside the device (the
    // authority's portal); here it is a file only the owner can read.
    QByteArray emergencia;
    for (int i = 0; i < 16; ++i)
        emergencia.append(static_cast<char>('0' + numeroAleatorio(10)));
    m_estado.codigoEmergencia = guardaCodigo(emergencia);
    // Written before the state is saved, so an activation that reached the disk has its emergency
    // code in a readable file. The state keeps just the result of guardaCodigo. The line break is
    // not part of the code.
    gravaArquivo(m_pasta + QStringLiteral("/codigo_emergencia.txt"), emergencia + '\n', true);
    m_estado.certEmissao = m_agora.date();
    m_estado.certVencimento = m_agora.date().addYears(5);
    // Subcommand 1 leaves the flag off until comunicarCertificado turns it on; 2 and 3 set it at
    // once.
    m_estado.certificadoIcp = subComando != 1;
    salva();

    // The single empty field keeps this answer as long as the 4006 one, which carries the request
    // there.
    if (subComando == 1) return resposta(s, 4000, mensagemPadrao(4000), {QString()});
    // The body is 180 random bytes, 240 characters in base64. The whole PEM text is encoded again
    // below so that its line breaks do not split the one-line answer.
    const QByteArray csr = "-----BEGIN CERTIFICATE REQUEST-----\n" + bytesAleatorios(180).toBase64() +
                           "\n-----END CERTIFICATE REQUEST-----\n";
    return resposta(s, 4006, mensagemPadrao(4006), {QString::fromLatin1(csr.toBase64())});
}

QString Emulador::comunicarCertificado(int s, const QByteArray& codigo, const QString& certificado) {
    if (QString r = confereAtivacao(s, 5, codigo); !r.isEmpty()) return r;
    // Accepts text with a PEM marker, or base64 that decodes to at least 64 bytes. The certificate
    // itself is not kept: the command sets a flag, and assina goes on using the folder's
    // certificate.
    if (!certificado.contains(QLatin1String("CERTIFICATE")) &&
        QByteArray::fromBase64(certificado.toLatin1()).size() < 64)
        return respostaPadrao(s, 5002);
    m_estado.certificadoIcp = true;
    salva();
    return respostaPadrao(s, 5000);
}

// Works on a local CFe until the XML is generated and signed, and only then touches the numbering.
// A sale refused at any earlier step uses no number and leaves the last coupon open to
// cancellation.
QString Emulador::enviarDadosVenda(int s, const QByteArray& codigo, const QString& dados) {
    if (QString r = confereAtivacao(s, 6, codigo); !r.isEmpty()) return r;
    if (QString r = confereBloqueio(s, 6); !r.isEmpty()) return r;
    if (dados.toUtf8().size() > kTamanhoMaximo) return respostaPadrao(s, 6005);

    // The layout check runs on the raw text and can name its own alert. What still fails in lerCFe
    // is answered with the general alert 1999.
    if (auto r = validaLeiaute(dados, 6010)) return respostaRejeicao(s, *r);
    CFe cfe;
    try {
        cfe = lerCFe(dados, Kind::DadosEntrada);
    } catch (const CFeXmlError& e) {
        return respostaComAlerta(s, 6010, QStringLiteral("1999"),
                                 QStringLiteral("Rejeição: ") + e.mensagem());
    }
    if (auto r = validaVenda(cfe, m_estado)) return respostaRejeicao(s, *r);
    if (auto r = calculaTotais(cfe)) return respostaRejeicao(s, *r);

    // Counts from 1 to 999999 and then starts again: 0 gives 1, 999998 gives 999999, and 999999
    // gives 1.
    const int nCFe = m_estado.ultimoNCFe % 999999 + 1;
    const int cNF = static_cast<int>(numeroAleatorio(1000000));
    autoriza(cfe, m_estado, m_agora, nCFe, cNF);
    QString xml;
    try {
        xml = gerarXml(cfe, CFeXmlOptions{Kind::Autorizado, false, 3, true});
    } catch (const CFeXmlError& e) {
        return respostaComAlerta(s, 6099, QStringLiteral("0000"),
                                 QStringLiteral("Erro desconhecido na emissão: ") + e.mensagem());
    }
    const QString chave = cfe.chave();
    const QByteArray bytes = assina(xml);

    // The total is kept as text with two decimals because a later cancellation needs the same
    // value in its QR code data, its XML and its answer.
    const QString vCFe = cfe.total.vCFe->toString(2);
    m_estado.ultimoNCFe = nCFe;
    // Replaces the earlier coupon, which from now on can no longer be cancelled. The last three
    // values mark the new one as not cancelled.
    m_estado.ultimo = UltimoCFe{chave, m_agora, vCFe, cfe.dest.cnpjCpf, false, QString(), QDateTime()};
    m_estado.ultimaTransmissao = m_agora;
    // concilia reads this list by position, so the document must stay first and the key third.
    return emite(
        s, QStringLiteral("EnviarDadosVenda"),
        respostaComAlerta(s, 6000, QStringLiteral("0000"), mensagemPadrao(6000),
                          {QString::fromLatin1(bytes.toBase64()), carimbo(m_agora),
                           QStringLiteral("CFe") + chave, vCFe, cfe.dest.cnpjCpf, cfe.ide.assinaturaQRCODE}),
        pastaCFe(m_pasta) + QStringLiteral("/CFe") + chave + QStringLiteral(".xml"), bytes);
}

QString Emulador::cancelarUltimaVenda(int s, const QByteArray& codigo, const QString& chaveCFe,
                                      const QString& dados) {
    if (QString r = confereAtivacao(s, 7, codigo); !r.isEmpty()) return r;
    if (QString r = confereBloqueio(s, 7); !r.isEmpty()) return r;
    // A key without the "CFe" prefix becomes empty here and fails the length test below with 7002.
    const QString chave = chaveCFe.startsWith(QLatin1String("CFe")) ? chaveCFe.mid(3) : QString();
    // The key has 44 digits, and the last must equal the check digit computed from the 43 before
    // it.
    if (chave.size() != 44 || !soDigitos(chave) ||
        digitoVerificador(chave.left(43)) != chave.right(1).toInt())
        return respostaPadrao(s, 7002);
    // Business refusals share code 7007 and differ in the alert and the text.
    auto rejeita = [s](const char* alerta, const QString& mensagem) {
        return respostaComAlerta(s, 7007, QString::fromLatin1(alerta),
                                 QStringLiteral("Rejeição: ") + mensagem);
    };
    if (!m_estado.ultimo || m_estado.ultimo->chave != chave)
        return rejeita("1412",
                       QStringLiteral("O CF-e-SAT informado não é o último emitido por este SAT (chave)"));
    if (m_estado.ultimo->cancelado)
        return rejeita("1412", QStringLiteral("O CF-e-SAT informado já foi cancelado (chave)"));
    // Exactly 1800 seconds still passes; 1801 is refused.
    if (m_estado.ultimo->emissao.secsTo(m_agora) > kPrazoCancelamentoSegundos)
        return rejeita("1210",
                       QStringLiteral("Intervalo de tempo entre o CF-e-SAT emitido e a emissão do "
                                      "respectivo CF-e-SAT de cancelamento é maior que 30 (trinta) minutos"));

    if (auto r = validaLeiaute(dados, 7007)) return respostaRejeicao(s, *r);
    CFeCanc canc;
    try {
        canc = lerCFeCanc(dados, Kind::DadosEntrada);
    } catch (const CFeXmlError& e) {
        return rejeita("1999", e.mensagem());
    }
    // Compared with the argument as received, prefix included, not with the 44 digits in chave.
    if (canc.chCanc != chaveCFe)
        return rejeita("1999", QStringLiteral("Chave do CF-e a cancelar difere da chave informada "
                                              "(CFeCanc/infCFe/@chCanc)"));
    if (!cnpjValido(canc.ide.CNPJ))
        return rejeita("1450", QStringLiteral("CNPJ da Software House inválido (CFeCanc/infCFe/ide/CNPJ)"));
    if (canc.ide.CNPJ != m_estado.cnpjSoftwareHouse)
        return rejeita("1450", QStringLiteral("CNPJ da Software House difere do vinculado ao SAT "
                                              "(CFeCanc/infCFe/ide/CNPJ)"));
    if (canc.ide.signAC != m_estado.assinaturaAC)
        return rejeita("1452", QStringLiteral("Assinatura do AC difere da vinculada ao SAT "
                                              "(CFeCanc/infCFe/ide/signAC)"));
    // The buyer must match what the sale recorded. If the sale recorded no document, the
    // cancellation must not bring one.
    if (canc.dest.cnpjCpf != m_estado.ultimo->cpfCnpj)
        return rejeita("1235", QStringLiteral("CPF/CNPJ do destinatário difere do CF-e-SAT a cancelar "
                                              "(CFeCanc/infCFe/dest)"));

    // The issuer as it was on the cancelled coupon.
    const QString arquivoVenda = pastaCFe(m_pasta) + QStringLiteral("/CFe") + chave + QStringLiteral(".xml");
    Emit emitente;
    QString vCFe = m_estado.ultimo->vCFe;
    try {
        // Read from the issued file rather than from the state, whose issuer data may have changed
        // since the sale.
        const CFe original = carregarCFe(arquivoVenda, Kind::Autorizado);
        emitente = original.emit_;
    } catch (const CFeXmlError&) {
        // When the coupon file cannot be loaded, the cancellation goes ahead with the taxpayer and
        // address now in the state.
        emitente.CNPJ = m_estado.cnpjContribuinte;
        emitente.xNome = m_estado.emitente.xNome;
        emitente.xFant = m_estado.emitente.xFant;
        emitente.enderEmit =
            EnderEmit{m_estado.emitente.xLgr,    m_estado.emitente.nro,  m_estado.emitente.xCpl,
                      m_estado.emitente.xBairro, m_estado.emitente.xMun, m_estado.emitente.CEP};
    }

    // Cancellations share the sales' numbering: after sale 41, its cancellation is 42 and the next
    // sale 43.
    const int nCFe = m_estado.ultimoNCFe % 999999 + 1;
    const int cNF = static_cast<int>(numeroAleatorio(1000000));
    const QString chaveCanc =
        montaChave(m_estado.cUF, m_agora.date(), m_estado.cnpjContribuinte, m_estado.numeroSerie, nCFe, cNF);
    canc.Id = QStringLiteral("CFe") + chaveCanc;
    canc.versao = Decimal(8, 2);
    // The document carries two moments: these outer fields repeat when the sale was issued, while
    // those in ide below say when it was cancelled.
    canc.dEmi = m_estado.ultimo->emissao.date();
    const QTime t = m_estado.ultimo->emissao.time();
    // Rebuilding the time from hour, minute and second drops the milliseconds.
    canc.hEmi = QTime(t.hour(), t.minute(), t.second());
    canc.ide.cUF = m_estado.cUF;
    canc.ide.cNF = cNF;
    canc.ide.mod = 59;
    canc.ide.nserieSAT = m_estado.numeroSerie;
    canc.ide.nCFe = nCFe;
    canc.ide.dEmi = m_agora.date();
    canc.ide.hEmi = QTime(m_agora.time().hour(), m_agora.time().minute(), m_agora.time().second());
    canc.ide.cDV = chaveCanc.right(1).toInt();
    canc.ide.tpAmb = m_estado.tpAmb == 1 ? TipoAmbiente::taProducao : TipoAmbiente::taHomologacao;
    // Signed with the secret key kept in the state, not with the certificate that signs the XML.
    // It covers the cancellation's own key and moment, with the total and buyer of the sale.
    canc.ide.assinaturaQRCODE = QString::fromLatin1(
        assinaQrCode(dadosQrCode(chaveCanc, m_agora, vCFe, canc.dest.cnpjCpf), m_estado.chaves.secreta));
    canc.emit_ = emitente;
    canc.vCFe = Decimal::parse(vCFe);

    QString xml;
    try {
        xml = gerarXml(canc, CFeXmlOptions{Kind::Autorizado, false, 3, true});
    } catch (const CFeXmlError& e) {
        return respostaComAlerta(s, 7099, QStringLiteral("0000"),
                                 QStringLiteral("Erro desconhecido no cancelamento: ") + e.mensagem());
    }
    const QByteArray bytes = assina(xml);
    // Changed after signing has succeeded, and still in memory alone; emite saves these fields
    // together with the answer.
    m_estado.ultimoNCFe = nCFe;
    m_estado.ultimo->cancelado = true;
    m_estado.ultimo->chaveCancelamento = chaveCanc;
    m_estado.ultimo->emissaoCancelamento = m_agora;
    m_estado.ultimaTransmissao = m_agora;
    // The file is named after the sale's key plus "-can", which puts it beside the sale and lets
    // concilia work out the name from the last coupon.
    return emite(s, QStringLiteral("CancelarUltimaVenda"),
                 respostaComAlerta(s, 7000, QStringLiteral("0000"), mensagemPadrao(7000),
                                   {QString::fromLatin1(bytes.toBase64()), carimbo(m_agora),
                                    QStringLiteral("CFe") + chaveCanc, vCFe, canc.dest.cnpjCpf,
                                    canc.ide.assinaturaQRCODE}),
                 pastaCFe(m_pasta) + QStringLiteral("/CFe") + chave + QStringLiteral("-can.xml"), bytes);
}

// Needs no activation code and answers the same whatever state the device is in.
QString Emulador::consultarSAT(int s) {
    return respostaPadrao(s, 8000);
}

// Follows the path of a sale up to the signature but skips emite, so there is no pending answer
// and no document file. Refusals carry code 9099 and the message, without the alert code.
QString Emulador::testeFimAFim(int s, const QByteArray& codigo, const QString& dados) {
    if (QString r = confereAtivacao(s, 9, codigo); !r.isEmpty()) return r;
    if (m_estado.estadoOperacao != EstadoOperacao::Desbloqueado)
        return respostaPadrao(s, 9099, QStringLiteral("SAT bloqueado"));
    if (auto r = validaLeiaute(dados, 9099)) return resposta(s, 9099, r->mensagem);
    CFe cfe;
    try {
        cfe = lerCFe(dados, Kind::DadosEntrada);
    } catch (const CFeXmlError& e) {
        return resposta(s, 9099, QStringLiteral("Rejeição: ") + e.mensagem());
    }
    std::optional<Rejeicao> r = validaVenda(cfe, m_estado);
    // Totals are calculated only for a sale that passed validation, so the first refusal is the
    // one reported.
    if (!r) r = calculaTotais(cfe);
    if (r) return resposta(s, 9099, r->mensagem);
    // A test coupon is not numbered and changes nothing on the device.
    autoriza(cfe, m_estado, m_agora, 0, static_cast<int>(numeroAleatorio(1000000)));
    const QByteArray bytes = assina(gerarXml(cfe, CFeXmlOptions{Kind::Autorizado, false, 3, true}));
    return resposta(s, 9000, mensagemPadrao(9000),
                    {QString::fromLatin1(bytes.toBase64()), carimbo(m_agora), QStringLiteral("000000"),
                     QStringLiteral("CFe") + cfe.chave()});
}

QString Emulador::consultarStatusOperacional(int s, const QByteArray& codigo) {
    if (QString r = confereAtivacao(s, 10, codigo); !r.isEmpty()) return r;
    const Estado& e = m_estado;
    const QString vazia(44, u'0');
    // Six characters are split into pairs, so "010203" becomes "01.02.03"; any other length is
    // shown as it is.
    const QString sb =
        e.versaoSB.size() == 6
            ? QStringLiteral("%1.%2.%3").arg(e.versaoSB.mid(0, 2), e.versaoSB.mid(2, 2), e.versaoSB.mid(4, 2))
            : e.versaoSB;
    // An estimate that counts 4 KB for each file in the folder: ten files give 40 KB.
    const qint64 usados = QDir(pastaCFe(m_pasta)).entryList(QDir::Files).size() * 4;
    // Six bytes from the serial number make a stable MAC address.
    const QString serie = e.numeroSerie.rightJustified(12, u'0').right(12);
    QStringList mac;
    for (int i = 0; i < 12; i += 2)
        mac.append(serie.mid(i, 2));
    mac[0] = QStringLiteral("02"); // locally administered
    // The fields are told apart by position alone, so a value that does not exist is sent empty
    // instead of being left out. After a cancellation, the key and moment reported are those of
    // the cancellation.
    return resposta(s, 10000, mensagemPadrao(10000),
                    {e.numeroSerie,
                     e.rede.tipoLan,
                     e.rede.lanIP,
                     mac.join(u':'),
                     e.rede.lanMask,
                     e.rede.lanGW,
                     e.rede.lanDNS1,
                     e.rede.lanDNS2,
                     QStringLiteral("CONECTADO"),
                     QStringLiteral("ALTO"),
                     QStringLiteral("4 GB"),
                     QStringLiteral("%1 KB").arg(usados),
                     carimbo(m_agora),
                     sb,
                     QStringLiteral("00.08"),
                     !e.ultimo             ? QString()
                     : e.ultimo->cancelado ? e.ultimo->chaveCancelamento
                                           : e.ultimo->chave,
                     vazia,
                     vazia,
                     !e.ultimo             ? QString()
                     : e.ultimo->cancelado ? carimbo(e.ultimo->emissaoCancelamento)
                                           : carimbo(e.ultimo->emissao),
                     carimbo(e.ultimaTransmissao.isValid() ? e.ultimaTransmissao : m_agora),
                     e.certEmissao.toString(QStringLiteral("yyyyMMdd")),
                     e.certVencimento.toString(QStringLiteral("yyyyMMdd")),
                     QString::number(static_cast<int>(e.estadoOperacao))});
}

QString Emulador::consultarNumeroSessao(int s, const QByteArray& codigo, int consultada) {
    if (QString r = confereAtivacao(s, 11, codigo); !r.isEmpty()) return r;
    // Zero and negative numbers are not looked up. A stored answer goes back exactly as it was
    // first given, with nothing rebuilt for session s.
    const QByteArray guardada = consultada > 0 ? leSessao(m_pasta, consultada) : QByteArray();
    if (guardada.isEmpty()) return respostaPadrao(s, 11003);
    return QString::fromUtf8(guardada);
}

QString Emulador::configurarInterfaceDeRede(int s, const QByteArray& codigo, const QString& dados) {
    if (QString r = confereAtivacao(s, 12, codigo); !r.isEmpty()) return r;
    QXmlStreamReader xml(dados);
    // Edited as a copy and assigned after the last check, so a refused configuration changes
    // nothing. Elements absent from the XML keep their present values.
    Rede rede = m_estado.rede;
    if (!xml.readNextStartElement() || xml.name() != QLatin1String("config"))
        return respostaPadrao(s, 12003, QStringLiteral("o elemento raiz deve ser config"));
    while (xml.readNextStartElement()) {
        const QString nome = xml.name().toString();
        // Reads through to the element's end tag, so the loop moves on to the next sibling.
        // Including child text keeps a nested element from raising an error.
        const QString valor = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        if (nome == QLatin1String("tipoInter"))
            rede.tipoInter = valor;
        else if (nome == QLatin1String("tipoLan"))
            rede.tipoLan = valor;
        else if (nome == QLatin1String("lanIP"))
            rede.lanIP = valor;
        else if (nome == QLatin1String("lanMask"))
            rede.lanMask = valor;
        else if (nome == QLatin1String("lanGW"))
            rede.lanGW = valor;
        else if (nome == QLatin1String("lanDNS1"))
            rede.lanDNS1 = valor;
        else if (nome == QLatin1String("lanDNS2"))
            rede.lanDNS2 = valor;
        // Wi-Fi, PPPoE and proxy settings (and their passwords) are accepted and not kept.
    }
    // The loop ends in the same way at the closing tag and at malformed XML; this test tells them
    // apart before any value is used.
    if (xml.hasError())
        return respostaPadrao(s, 12003, QStringLiteral("XML de configuração inválido: ") + xml.errorString());
    if (rede.tipoInter != QLatin1String("ETHE") && rede.tipoInter != QLatin1String("WIFI"))
        return respostaPadrao(s, 12003, QStringLiteral("config/tipoInter"));
    if (rede.tipoLan != QLatin1String("DHCP") && rede.tipoLan != QLatin1String("PPPoE") &&
        rede.tipoLan != QLatin1String("IPFIX"))
        return respostaPadrao(s, 12003, QStringLiteral("config/tipoLan"));
    // Fixed addressing needs address, mask and gateway, and the answer names the first one that
    // fails. Under DHCP or PPPoE they are stored unchecked.
    if (rede.tipoLan == QLatin1String("IPFIX")) {
        const std::pair<const char*, QString> enderecos[] = {
            {"config/lanIP", rede.lanIP}, {"config/lanMask", rede.lanMask}, {"config/lanGW", rede.lanGW}};
        for (const auto& [campo, valor] : enderecos)
            if (!ipv4Valido(valor)) return respostaPadrao(s, 12003, QLatin1String(campo));
    }
    m_estado.rede = rede;
    salva();
    return respostaPadrao(s, 12000);
}

QString Emulador::associarAssinatura(int s, const QByteArray& codigo, const QString& cnpjValue,
                                     const QString& assinatura) {
    if (QString r = confereAtivacao(s, 13, codigo); !r.isEmpty()) return r;
    // Two CNPJs of 14 digits joined together: the software house first, then the taxpayer, which
    // must be the one the device was activated with.
    if (cnpjValue.size() != 28 || !cnpjValido(cnpjValue.left(14)) || !cnpjValido(cnpjValue.mid(14)) ||
        cnpjValue.mid(14) != m_estado.cnpjContribuinte)
        return respostaPadrao(s, 13004);
    if (assinatura.trimmed().isEmpty() || assinatura.size() > 344) return respostaPadrao(s, 13003);
    m_estado.cnpjSoftwareHouse = cnpjValue.left(14);
    // Kept as received, without trimming, and a cancellation must repeat it character for
    // character.
    m_estado.assinaturaAC = assinatura;
    salva();
    return respostaPadrao(s, 13000);
}

QString Emulador::atualizarSoftwareSAT(int s, const QByteArray& codigo) {
    if (QString r = confereAtivacao(s, 14, codigo); !r.isEmpty()) return r;
    ++m_estado.atualizacoes;
    salva();
    return respostaPadrao(s, 14000);
}

QString Emulador::extrairLogs(int s, const QByteArray& codigo) {
    if (QString r = confereAtivacao(s, 15, codigo); !r.isEmpty()) return r;
    QFile f(m_pasta + QStringLiteral("/log.txt"));
    // A log that does not exist yet gives an empty field, not an error.
    const QByteArray log = f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    return resposta(s, 15000, mensagemPadrao(15000), {QString::fromLatin1(log.toBase64())});
}

QString Emulador::bloquearSAT(int s, const QByteArray& codigo) {
    if (QString r = confereAtivacao(s, 16, codigo); !r.isEmpty()) return r;
    // The ended state is tested first so that it gets 16003; the other blocked states share 16002.
    if (m_estado.estadoOperacao == EstadoOperacao::BloqueioDesativacao) return respostaPadrao(s, 16003);
    if (m_estado.estadoOperacao != EstadoOperacao::Desbloqueado) return respostaPadrao(s, 16002);
    m_estado.estadoOperacao = EstadoOperacao::BloqueioContribuinte;
    salva();
    return respostaPadrao(s, 16000);
}

QString Emulador::desbloquearSAT(int s, const QByteArray& codigo) {
    if (QString r = confereAtivacao(s, 17, codigo); !r.isEmpty()) return r;
    switch (m_estado.estadoOperacao) {
    case EstadoOperacao::BloqueioSefaz:
        return respostaPadrao(s, 17002);
    case EstadoOperacao::BloqueioDesativacao:
        return respostaPadrao(s, 17003);
    case EstadoOperacao::Desbloqueado:
        return respostaPadrao(s, 17004);
    // These two blocks can be lifted with this command. One imposed by Sefaz, or the end of use,
    // stays in place.
    case EstadoOperacao::BloqueioContribuinte:
    case EstadoOperacao::BloqueioAutonomo:
        break;
    }
    m_estado.estadoOperacao = EstadoOperacao::Desbloqueado;
    salva();
    return respostaPadrao(s, 17000);
}

// Does not use confereAtivacao, because codigo is the emergency code when opcao is 2. It is
// checked before the new code, so a caller without a valid code learns nothing about the rest.
QString Emulador::trocarCodigoDeAtivacao(int s, const QByteArray& codigo, int opcao, const QByteArray& novo,
                                         const QByteArray& confirmacao) {
    if (!m_estado.ativado) return respostaPadrao(s, 18001);
    if (opcao == 1) {
        if (!confereCodigo(codigo, m_estado.codigoAtivacao)) return respostaPadrao(s, 18001);
    } else if (opcao == 2) {
        if (!confereCodigo(codigo, m_estado.codigoEmergencia)) return respostaPadrao(s, 18002);
    } else {
        return respostaPadrao(s, 18099, QStringLiteral("opção inválida"));
    }
    if (novo != confirmacao)
        return respostaPadrao(s, 18099, QStringLiteral("a confirmação difere do novo código"));
    if (!codigoAceitavel(novo))
        return respostaPadrao(s, 18099, QStringLiteral("o novo código deve ter de 8 a 32 caracteres"));
    m_estado.codigoAtivacao = guardaCodigo(novo);
    salva();
    return respostaPadrao(s, 18000);
}

namespace {

constexpr int kSessoesRecentes = 100;

// The .lst ending keeps this list out of the "*.txt" search in gravaSessao, which would otherwise
// count it and could delete it.
QString arquivoRecentes(const QString& pasta) {
    return pastaSessoes(pasta) + QStringLiteral("/recentes.lst");
}

// "session function" lines, oldest first.
QList<QByteArray> leRecentes(const QString& pasta) {
    QFile f(arquivoRecentes(pasta));
    if (!f.open(QIODevice::ReadOnly)) return {};
    QList<QByteArray> linhas = f.readAll().split('\n');
    // The file ends in a line break, so the split leaves an empty last piece.
    linhas.removeAll(QByteArray());
    return linhas;
}

} // namespace

// Searches from the newest entry, and the first match decides. The same function with its answer
// still on disk gets that answer; another function, or a lost answer, gets a refusal such as 6099
// for group 6. No value means the number is free and the command may run.
std::optional<QString> sessaoRepetida(const QString& pasta, int sessao, const QString& funcao) {
    // The space closes the number, so session 12 does not match a line that starts with 123.
    const QByteArray numero = QByteArray::number(sessao) + ' ';
    const QList<QByteArray> recentes = leRecentes(pasta);
    for (auto it = recentes.crbegin(); it != recentes.crend(); ++it) {
        if (!it->startsWith(numero)) continue;
        const QByteArray anterior = leSessao(pasta, sessao);
        if (it->mid(numero.size()) == funcao.toLatin1() && !anterior.isEmpty())
            return QString::fromUtf8(anterior);
        return respostaPadrao(
            sessao, grupoDaFuncao(funcao) * 1000 + 99,
            QStringLiteral("Número de sessão já utilizado nas últimas %1 sessões").arg(kSessoesRecentes));
    }
    return std::nullopt;
}

void gravaSessao(const QString& pasta, int sessao, const QString& funcao, const QByteArray& resposta) {
    const QString dir = pastaSessoes(pasta);
    // The answer is written before the list, so a number that appears in the list already has its
    // answer file. Using a number again replaces its file.
    gravaArquivo(QStringLiteral("%1/%2.txt").arg(dir).arg(sessao), resposta);
    QList<QByteArray> recentes = leRecentes(pasta);
    recentes.append(QByteArray::number(sessao) + ' ' + funcao.toLatin1());
    // Drops the oldest from the front: with 101 entries, mid(1) keeps the last 100.
    if (recentes.size() > kSessoesRecentes) recentes = recentes.mid(recentes.size() - kSessoesRecentes);
    gravaArquivo(arquivoRecentes(pasta), recentes.join('\n') + '\n');
    QDir d(dir);
    const QFileInfoList arquivos =
        d.entryInfoList({QStringLiteral("*.txt")}, QDir::Files, QDir::Time); // newest first
    // With the newest first, the files from position 1000 on are the oldest ones.
    for (qsizetype i = kSessoesGuardadas; i < arquivos.size(); ++i)
        QFile::remove(arquivos.at(i).absoluteFilePath());
}

// A missing file, one that cannot be opened and an empty one all look the same to the caller: no
// answer.
QByteArray leSessao(const QString& pasta, int sessao) {
    QFile f(QStringLiteral("%1/%2.txt").arg(pastaSessoes(pasta)).arg(sessao));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// If the log cannot be opened the line is dropped silently, so logging does not make a command
// fail. extrairLogs returns this same file.
void registraLog(const QString& pasta, const QDateTime& quando, const QString& linha) {
    QFile f(pasta + QStringLiteral("/log.txt"));
    if (f.open(QIODevice::Append)) f.write((carimbo(quando) + u'|' + linha + u'\n').toUtf8());
}

} // namespace kpdv::satemu
