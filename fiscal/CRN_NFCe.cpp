#include "fiscal/CRN_NFCe.h"

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "fiscal/CRN_SAT.h"
#include "fiscal/DocumentoVenda.h"
#include "fiscal/ImpressaoExtrato.h"
#include "fiscal/OperacoesSAT.h"
#include "fiscal/ParametrosSAT.h"
#include "fiscal/nfce/Autorizacao.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/ChaveAcesso.h"
#include "fiscal/nfce/Evento.h"
#include "fiscal/nfce/NFCe.h"
#include "fiscal/nfce/Soap.h"
#include "foundation/Biblio.h"
#include "foundation/BiblioPDV.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTimeZone>

#include <stdexcept>

namespace kpdv::fiscal {

namespace {

constexpr int kEmitido = 6000;
constexpr int kCancelado = 7000;
const QString kFormatoRegistro = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kJustificativaCancelamento = QStringLiteral("Cancelamento da venda a pedido do consumidor");
const QString kSemResposta = QStringLiteral("Falha de comunicação com a SEFAZ: autorização sem resposta");
const QString kJustificativaSubstituicao =
    QStringLiteral("NFC-e enviada sem resposta da SEFAZ; a venda foi emitida em contingência offline");
const QString kJustificativaInutilizacao =
    QStringLiteral("Número não utilizado: NFC-e enviada sem resposta, venda emitida em contingência offline");

QString agora() {
    return QDateTime::currentDateTime().toString(kFormatoRegistro);
}

// Written under a temporary name and renamed: a reader never sees half a file.
void gravaArquivo(const QString& caminho, const QByteArray& conteudo) {
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || f.write(conteudo) != conteudo.size() || !f.commit())
        throw std::runtime_error(
            QStringLiteral("Não foi possível gravar \"%1\": %2").arg(caminho, f.errorString()).toStdString());
}

QString situacaoTexto(nfce::Situacao s) {
    switch (s) {
    case nfce::Situacao::Autorizada:
        return QStringLiteral("AUTORIZADA");
    case nfce::Situacao::Denegada:
        return QStringLiteral("DENEGADA");
    case nfce::Situacao::Cancelada:
        return QStringLiteral("CANCELADA");
    default:
        return QStringLiteral("REJEITADA");
    }
}

// The issued NFC-e in the CF-e model, for the rows both paths share.
sat::CFe ComoCFe(const nfce::NFCe& nota, int numeroCaixa) {
    const nfce::DadosNFCe& d = nota.dados();
    const nfce::Totais& t = nota.totais();
    sat::CFe c = nota.venda();
    c.infCFe.versao = Decimal(400, 2);
    c.ide.CNPJ = d.respTec.CNPJ;
    c.ide.numeroCaixa = numeroCaixa;
    c.ide.cUF = nfce::CodigoUF(d.emitente.ender.UF);
    c.ide.cNF = d.cNF.toInt();
    c.ide.mod = 65;
    c.ide.nCFe = d.numero;
    c.ide.dEmi = d.dhEmi.date();
    c.ide.hEmi = d.dhEmi.time();
    c.ide.cDV = nota.cDV();
    c.ide.tpAmb = static_cast<sat::TipoAmbiente>(d.tpAmb);
    c.emit_.CNPJ = d.emitente.CNPJ;
    c.emit_.IE = d.emitente.IE;
    c.emit_.xNome = d.emitente.xNome;
    c.emit_.xFant = d.emitente.xFant;
    const nfce::Endereco& e = d.emitente.ender;
    c.emit_.enderEmit = sat::EnderEmit{e.xLgr, e.nro, e.xCpl, e.xBairro, e.xMun, e.CEP};
    c.emit_.cRegTrib = d.emitente.CRT;
    c.emit_.cRegTribISSQN.reset();
    c.emit_.indRatISSQN = false;
    sat::ICMSTot tot;
    for (qsizetype i = 0; i < c.det.size(); ++i) {
        sat::Det& det = c.det[i];
        const nfce::ValoresItem& v = nota.valores().at(i);
        // The item's own discount and surcharge; the rest is the subtotal's share.
        const Decimal desconto = det.prod.vDesc.value_or(Decimal(0, 2)).rounded(2, Rounding::Arredonda);
        const Decimal acrescimo = det.prod.vOutro.value_or(Decimal(0, 2)).rounded(2, Rounding::Arredonda);
        det.prod.vProd = v.vProd;
        det.prod.vItem = v.vProd - v.vDesc + v.vOutro;
        det.prod.vRatDesc = v.vDesc - desconto;
        det.prod.vRatAcr = v.vOutro - acrescimo;
        if (det.imposto.ICMS) det.imposto.ICMS->vICMS = v.vICMS;
        det.imposto.PIS.vPIS = v.vPIS;
        det.imposto.COFINS.vCOFINS = v.vCOFINS;
        tot.vProd += v.vProd;
        tot.vDesc += desconto;
        tot.vOutro += acrescimo;
    }
    tot.vICMS = t.vICMS;
    tot.vPIS = t.vPIS;
    tot.vCOFINS = t.vCOFINS;
    c.total.icmsTot = tot;
    c.total.vCFe = t.vNF;
    c.total.vCFeLei12741 = t.vTotTrib;
    c.pgto.vTroco = t.vTroco;
    return c;
}

// The reason written into the offline documents. Why an answer was not taken
// (a protocol whose signature fails, a transport error) goes to the log only.
QString motivoOffline(const nfce::Resultado& r) {
    if (r.situacao == nfce::Situacao::SemResposta && !r.xMotivo.isEmpty())
        AdicionaLogGeral(false, QStringLiteral("NFC-e sem resposta válida da SEFAZ: ") + r.xMotivo);
    if (r.situacao == nfce::Situacao::ServicoParalisado)
        return QStringLiteral("Serviço de autorização da SEFAZ paralisado (%1)").arg(r.cStat);
    return kSemResposta;
}

int numeroCaixa(db::Connection& c) {
    return c.scalar(QStringLiteral("SELECT CONF_IDE_NUMEROCAIXA FROM PARAMETROS_SAT LIMIT 1"))
        .toString()
        .toInt();
}

// The event's row, written before it is sent: one left ENVIADO by a lost
// answer is reused, so a retry never adds a second row for the same event.
QVariant linhaEvento(db::Connection& c, const QString& chave, int tpEvento, const QString& dhEvento,
                     const QString& xJust, const QString& usuario) {
    const QVariant enviado =
        c.scalar(QStringLiteral("SELECT ID FROM EVENTO_NFCE WHERE CHAVE = ? AND TPEVENTO = ? AND "
                                "SITUACAO = 'ENVIADO' ORDER BY ID DESC LIMIT 1"),
                 {chave, tpEvento});
    if (enviado.isValid() && !enviado.isNull()) {
        c.exec(QStringLiteral("UPDATE EVENTO_NFCE SET DH_EVENTO = ?, DT_REGISTRO = ? WHERE ID = ?"),
               {dhEvento, agora(), enviado});
        return enviado;
    }
    c.exec(QStringLiteral("INSERT INTO EVENTO_NFCE (CHAVE, TPEVENTO, NSEQEVENTO, DH_EVENTO, XJUST, SITUACAO, "
                          "USUARIO, DT_REGISTRO) VALUES (?, ?, 1, ?, ?, 'ENVIADO', ?, ?)"),
           {chave, tpEvento, dhEvento, xJust, usuario.left(20), agora()});
    return c.scalar(QStringLiteral("SELECT last_insert_rowid()"));
}

} // namespace

// The sale's VENDA_NFCE row.
struct CRN_NFCe::Linha {
    bool existe = false;
    QString chave, situacao;
    int serie = 0, numero = 0, tpAmb = 0, tpEmis = 0, cStat = 0;
    QString dhEmi, dhCont, xJust, xMotivo;
    QByteArray assinada;

    static Linha le(db::Connection& c, int vennum) {
        Linha l;
        db::Dataset q(
            c, QStringLiteral("SELECT CHAVE, SITUACAO, SERIE, NUMERO, TPAMB, TPEMIS, CSTAT, XMOTIVO, DH_EMI, "
                              "DH_CONT, XJUST, NFE_ASSINADA FROM VENDA_NFCE WHERE VENNUM = :v"));
        q.setParam(QStringLiteral("v"), vennum);
        q.open();
        if (q.isEmpty()) return l;
        l.existe = true;
        l.chave = q.asString(QStringLiteral("CHAVE")).trimmed();
        l.situacao = q.asString(QStringLiteral("SITUACAO")).trimmed();
        l.serie = q.asInt(QStringLiteral("SERIE"));
        l.numero = q.asInt(QStringLiteral("NUMERO"));
        l.tpAmb = q.asInt(QStringLiteral("TPAMB"));
        l.tpEmis = q.asInt(QStringLiteral("TPEMIS"));
        l.cStat = q.asInt(QStringLiteral("CSTAT"));
        l.xMotivo = q.asString(QStringLiteral("XMOTIVO"));
        l.dhEmi = q.asString(QStringLiteral("DH_EMI"));
        l.dhCont = q.asString(QStringLiteral("DH_CONT"));
        l.xJust = q.asString(QStringLiteral("XJUST"));
        l.assinada = q.value(QStringLiteral("NFE_ASSINADA")).toString().toUtf8();
        return l;
    }
};

// The contingency in course: when it began and why.
struct CRN_NFCe::Contingencia {
    QDateTime desde;
    QString motivo;
};

QString GravaProcInutNFe(const ParametrosNFCe& p, int serie, int de, int ate, int ano,
                         const QByteArray& procInutNFe) {
    nfce::DadosInutilizacao d;
    d.cUF = nfce::CodigoUF(p.autorizacao.uf).value_or(0);
    d.ano = ano;
    d.cnpj = p.autorizacao.cnpj.isEmpty() ? p.dados.emitente.CNPJ : p.autorizacao.cnpj;
    d.serie = serie;
    d.de = de;
    d.ate = ate;
    const QString arquivo =
        QDir(p.pastaXml).filePath(nfce::IdInutilizacao(d).mid(2) + QStringLiteral("-procInutNFe.xml"));
    gravaArquivo(arquivo, procInutNFe);
    return arquivo;
}

nfce::CertificadoA1 AbreCertificadoNFCe(const ParametrosNFCe& p) {
    QFile f(p.arquivoCertificado);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(QStringLiteral("Certificado digital \"%1\" não pôde ser lido: %2")
                                     .arg(p.arquivoCertificado, f.errorString())
                                     .toStdString());
    try {
        return nfce::CertificadoA1::abre(f.readAll(), p.senhaCertificado.toUtf8());
    } catch (const std::exception& e) {
        throw std::runtime_error(QStringLiteral("Certificado digital \"%1\": %2")
                                     .arg(p.arquivoCertificado, QString::fromUtf8(e.what()))
                                     .toStdString());
    }
}

CRN_NFCe::CRN_NFCe(db::Connection& vendas) : m_db(vendas) {}

CRN_NFCe::~CRN_NFCe() = default;

void CRN_NFCe::prepara() {
    if (m_autorizador) return;
    ParametrosNFCe p = LeParametrosNFCe(m_db);
    if (p.autorizacao.cnpj.isEmpty()) p.autorizacao.cnpj = p.dados.emitente.CNPJ;
    auto certificado = std::make_unique<nfce::CertificadoA1>(AbreCertificadoNFCe(p));
    m_autorizador = std::make_unique<nfce::AutorizadorNFCe>(p.autorizacao, *certificado);
    m_certificado = std::move(certificado);
    m_parametros = std::move(p);
}

QDateTime CRN_NFCe::RetidoAte() {
    // Whatever request earned it: a document, a query of an attempt, an event.
    const QVariant v = m_db.scalar(
        QStringLiteral("SELECT MAX(D) FROM (SELECT MAX(DT_REGISTRO) AS D FROM VENDA_NFCE WHERE CSTAT = 656 "
                       "UNION ALL SELECT MAX(DT_REGISTRO) FROM TENTATIVA_NFCE WHERE CSTAT = 656 "
                       "UNION ALL SELECT MAX(DT_REGISTRO) FROM EVENTO_NFCE WHERE CSTAT = 656)"));
    if (!v.isValid() || v.isNull()) return {};
    const QDateTime ate = QDateTime::fromString(v.toString().left(19), kFormatoRegistro).addSecs(3600);
    return ate > QDateTime::currentDateTime() ? ate : QDateTime();
}

nfce::NFCe CRN_NFCe::monta(int vennum, const QDateTime& dhEmi, const QString& cNF, int numero,
                           const Contingencia* contingencia) {
    const ParametrosNFCe& p = *m_parametros;
    // CRT 1 and 2 are the Simples Nacional: the items carry CSOSN.
    const std::optional<sat::CFe> venda = MontaVendaFiscal(m_db, vennum, p.dados.emitente.CRT <= 2 ? 0 : 1);
    if (!venda)
        throw ErroEmissao(
            QStringLiteral("A venda %1 não tem itens para a NFC-e: nada foi enviado.").arg(vennum), false);
    nfce::DadosNFCe dados = p.dados;
    dados.numero = numero;
    dados.dhEmi = dhEmi;
    dados.cNF = cNF;
    if (contingencia) {
        dados.tpEmis = 9;
        dados.dhCont = contingencia->desde;
        dados.xJust = contingencia->motivo;
    }
    dados.classesIBSCBS = ClassesIBSCBS(m_db, vennum);
    return nfce::NFCe(*venda, dados);
}

int CRN_NFCe::VendaPendente() {
    const QVariant v = m_db.scalar(
        QStringLiteral("SELECT VENNUM FROM VENDA_NFCE WHERE SITUACAO = 'ENVIADA' ORDER BY VENNUM LIMIT 1"));
    return v.isValid() && !v.isNull() ? v.toInt() : 0;
}

QString CRN_NFCe::EmiteVenda(int vennum) {
    m_codigo = 0;
    m_emitida = false;
    m_mensagem.clear();
    m_chave.clear();
    if (const int pendente = VendaPendente()) {
        if (pendente == vennum) return RecuperaPendente();
        throw ErroEmissao(
            QStringLiteral(
                "A NFC-e da venda %1 aguarda a resposta da SEFAZ: recupere-a antes de enviar outra.")
                .arg(pendente),
            true);
    }
    db::Dataset venda(
        m_db, QStringLiteral("SELECT VENCFE_COD_RET_SAT, VENCFE_MSG_RET_SAT FROM VENDA WHERE VENNUM = :v"));
    venda.setParam(QStringLiteral("v"), vennum);
    venda.open();
    if (venda.isEmpty()) throw ErroEmissao(QStringLiteral("Venda %1 não encontrada.").arg(vennum), false);
    const Linha linha = Linha::le(m_db, vennum);
    if (venda.asString(QStringLiteral("VENCFE_COD_RET_SAT")).trimmed().toInt() == kEmitido) {
        // Already authorised: a second send would issue a second document.
        m_emitida = true;
        m_codigo = linha.cStat;
        m_mensagem = venda.asString(QStringLiteral("VENCFE_MSG_RET_SAT"));
        m_chave = linha.existe ? QStringLiteral("NFe") + linha.chave : QString();
        return QString();
    }
    if (linha.situacao == QLatin1String("DENEGADA"))
        throw ErroEmissao(
            QStringLiteral("A NFC-e %1 da venda %2 foi denegada (%3): o número está usado e a venda "
                           "não pode ser emitida de novo.")
                .arg(linha.numero)
                .arg(vennum)
                .arg(linha.cStat),
            false);
    try {
        prepara();
    } catch (const std::exception& e) {
        throw ErroEmissao(QString::fromUtf8(e.what()), false);
    }
    if (const QDateTime ate = RetidoAte(); ate.isValid())
        throw ErroEmissao(
            QStringLiteral("A SEFAZ recusou por consumo indevido (656): nenhuma NFC-e é enviada antes "
                           "de %1.")
                .arg(ate.toString(QStringLiteral("HH:mm"))),
            false);

    // An offline issue cut short finishes as it began; during a contingency
    // no number is spent on an online try.
    if ((linha.tpEmis == 9 && linha.situacao == QLatin1String("PREPARADA")) || emContingencia())
        return emiteOffline(vennum, linha, false, QString());

    const ParametrosNFCe& p = *m_parametros;
    const QDateTime dhEmi = QDateTime::currentDateTime();
    // A number the state never accepted stays with its sale; after a
    // duplicate (539) the number belongs to another document, after a 206
    // it is void.
    const bool reaproveita =
        linha.existe && linha.cStat != 539 && linha.cStat != 206 && linha.tpAmb == p.dados.tpAmb &&
        linha.serie == p.dados.serie &&
        (linha.situacao == QLatin1String("PREPARADA") || linha.situacao == QLatin1String("REJEITADA"));
    std::optional<nfce::NFCe> nota;
    nota.emplace(reserva(vennum, linha, reaproveita, false, dhEmi, nullptr));

    QByteArray assinada;
    try {
        assinada = m_autorizador->Assina(*nota);
        // Kept before sending: a lost answer is settled with this document.
        db::Transaction t(m_db);
        if (VendaCancelada(m_db, vennum)) throw std::runtime_error("a venda foi cancelada");
        m_db.exec(
            QStringLiteral("UPDATE VENDA_NFCE SET NFE_ASSINADA = ?, SITUACAO = 'ENVIADA', DT_REGISTRO = ? "
                           "WHERE VENNUM = ?"),
            {QString::fromUtf8(assinada), agora(), vennum});
        t.commit();
    } catch (const nfce::ErroDocumento& e) {
        throw ErroEmissao(QStringLiteral("NFC-e da venda %1: %2").arg(vennum).arg(e.mensagem()), false);
    } catch (const std::exception& e) {
        throw ErroEmissao(QStringLiteral("NFC-e da venda %1 não enviada: %2").arg(vennum).arg(e.what()),
                          false);
    }
    const nfce::Resultado r = m_autorizador->Envia(nota->chave(), assinada);
    // No answer: the document may exist, so it becomes an attempt to settle.
    // A paused service refused it whole: its number goes offline with the sale.
    if (r.situacao == nfce::Situacao::SemResposta || r.situacao == nfce::Situacao::ServicoParalisado)
        return emiteOffline(vennum, Linha::le(m_db, vennum), r.situacao == nfce::Situacao::SemResposta,
                            motivoOffline(r));
    return conclui(vennum, *nota, r);
}

QString CRN_NFCe::RecuperaPendente() {
    m_codigo = 0;
    m_emitida = false;
    m_mensagem.clear();
    m_chave.clear();
    const int vennum = VendaPendente();
    if (vennum == 0) return QString();
    const Linha linha = Linha::le(m_db, vennum);
    try {
        prepara();
    } catch (const std::exception& e) {
        throw ErroEmissao(QString::fromUtf8(e.what()), true);
    }
    // The same document again, from the kept row: its values fill the rows
    // both paths share.
    std::optional<nfce::NFCe> nota;
    try {
        nota.emplace(monta(vennum, QDateTime::fromString(linha.dhEmi, Qt::ISODate), linha.chave.mid(35, 8),
                           linha.numero));
    } catch (const std::exception& e) {
        throw ErroEmissao(QStringLiteral("NFC-e pendente da venda %1: %2").arg(vennum).arg(e.what()), true);
    }
    if (nota->chave() != linha.chave)
        throw ErroEmissao(
            QStringLiteral("NFC-e pendente da venda %1: a chave %2 não confere com os parâmetros atuais "
                           "(CNPJ, UF ou série mudaram).")
                .arg(vennum)
                .arg(linha.chave),
            true);
    nfce::Resultado r = m_autorizador->Consulta(linha.chave, linha.assinada);
    // The state out of reach: the sale is not left without a document; the
    // one sent stays an attempt to settle.
    if (r.situacao == nfce::Situacao::SemResposta || r.situacao == nfce::Situacao::ServicoParalisado)
        return emiteOffline(vennum, linha, true, motivoOffline(r));
    // Only these answers of the query tell the document's fate; a refused
    // query does not.
    bool conclusivo = r.situacao == nfce::Situacao::Autorizada || r.situacao == nfce::Situacao::Denegada ||
                      r.situacao == nfce::Situacao::Duplicidade || r.situacao == nfce::Situacao::Cancelada;
    if (r.situacao == nfce::Situacao::NaoConsta) {
        // The state never got it: the same signed document, never a new number.
        r = m_autorizador->Envia(linha.chave, linha.assinada);
        if (r.situacao == nfce::Situacao::SemResposta || r.situacao == nfce::Situacao::ServicoParalisado)
            return emiteOffline(vennum, Linha::le(m_db, vennum), r.situacao == nfce::Situacao::SemResposta,
                                motivoOffline(r));
        conclusivo = true;
    }
    if (!conclusivo)
        throw ErroEmissao(
            QStringLiteral("NFC-e da venda %1: a SEFAZ ainda não informou o resultado (%2). Tente "
                           "novamente.")
                .arg(vennum)
                .arg(r.cStat ? QStringLiteral("%1 - %2").arg(r.cStat).arg(r.xMotivo) : r.xMotivo),
            true);
    return conclui(vennum, *nota, r);
}

// After the state's answer about the sale's own document.
QString CRN_NFCe::conclui(int vennum, const nfce::NFCe& nota, const nfce::Resultado& r) {
    if (r.situacao == nfce::Situacao::SemResposta || r.situacao == nfce::Situacao::NaoConsta)
        throw ErroEmissao(QStringLiteral("NFC-e da venda %1 sem resposta da SEFAZ (%2). A nota pode ter sido "
                                         "autorizada: ela será consultada, não enviada com outro número.")
                              .arg(vennum)
                              .arg(r.xMotivo),
                          true);
    const QString erro = armazena(vennum, nota, r);
    if (!erro.isEmpty()) {
        AdicionaLogGeral(false, erro);
        return erro;
    }
    if (m_emitida) {
        if (m_exibeXml) m_exibeXml(QString::fromUtf8(m_procNFe), kVisualizadorVenda);
        try {
            ImprimeUltimoDocumento();
        } catch (const std::exception& e) {
            // The document stands; the receipt can be reprinted.
            AdicionaLogGeral(false, QString::fromUtf8(e.what()));
            MostraAviso(QString::fromUtf8(e.what()), QStringLiteral("I"));
        }
    } else {
        MostraAviso(QStringLiteral("Erro ao Enviar NFC-e da venda %1\rCód.Ret.: %2\rMensagem: %3")
                        .arg(vennum)
                        .arg(r.cStat)
                        .arg(r.xMotivo),
                    QStringLiteral("I"));
    }
    return QString();
}

// The answer in one transaction: VENDA_NFCE, VENDA and, when authorised,
// the rows of VENDA_CFE and MOVIMENTO_CFE; the distribution file before it.
QString CRN_NFCe::armazena(int vennum, const nfce::NFCe& nota, const nfce::Resultado& r) {
    const ParametrosNFCe& p = *m_parametros;
    const bool autorizada = r.situacao == nfce::Situacao::Autorizada;
    // A duplicate of other content leaves the number to that document.
    const int cStat = r.situacao == nfce::Situacao::Duplicidade ? 539 : r.cStat;
    QString arquivo;
    if (!r.procNFe.isEmpty()) {
        arquivo = QDir(p.pastaXml).filePath(nota.chave() + QStringLiteral("-procNFe.xml"));
        try {
            gravaArquivo(arquivo, r.procNFe);
        } catch (const std::exception& e) {
            return QStringLiteral("Erro ao gravar a NFC-e autorizada: ") + QString::fromUtf8(e.what());
        }
    }
    const QString dhRecbto = r.procNFe.isEmpty() ? QString() : nfce::TextoElemento(r.procNFe, "dhRecbto");
    const int numeroCaixa =
        m_db.scalar(QStringLiteral("SELECT CONF_IDE_NUMEROCAIXA FROM PARAMETROS_SAT LIMIT 1"))
            .toString()
            .toInt();
    QString resultado;
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
        try {
            db::Transaction t(m_db);
            m_db.exec(
                QStringLiteral("UPDATE VENDA_NFCE SET SITUACAO = ?, CSTAT = ?, XMOTIVO = ?, PROTOCOLO = ?, "
                               "DH_RECBTO = ?, ARQUIVO = ?, DT_REGISTRO = ? WHERE VENNUM = ?"),
                {situacaoTexto(r.situacao), cStat, r.xMotivo.left(255), r.nProt, dhRecbto, arquivo, agora(),
                 vennum});
            m_db.exec(QStringLiteral(
                          "UPDATE VENDA SET VENCFE_COD_RET_SAT = ?, VENCFE_MSG_RET_SAT = ? WHERE VENNUM = ?"),
                      {autorizada ? kEmitido : cStat,
                       QStringLiteral("%1 - %2").arg(cStat).arg(r.xMotivo).left(300), vennum});
            if (autorizada)
                GravaLinhasCFe(m_db, vennum, ComoCFe(nota, numeroCaixa), QStringLiteral("NFe") + nota.chave(),
                               QStringLiteral("%1").arg(nota.dados().serie, 3, 10, QLatin1Char('0')));
            t.commit();
            resultado.clear();
            break;
        } catch (const std::exception& e) {
            resultado = QStringLiteral("Erro ao gravar a NFC-e da venda %1: %2").arg(vennum).arg(e.what());
        }
    }
    if (!resultado.isEmpty()) return resultado;
    m_codigo = cStat;
    m_mensagem = r.xMotivo;
    m_emitida = autorizada;
    if (autorizada) {
        m_chave = QStringLiteral("NFe") + nota.chave();
        m_procNFe = r.procNFe;
        m_vennumDocumento = vennum;
    }
    return QString();
}

// ------------------------------------------------------ offline contingency

CRN_NFCe::Contingencia CRN_NFCe::contingencia(const QString& motivoSeComeca) {
    db::Dataset q(
        m_db, QStringLiteral("SELECT NFCE_CONTINGENCIA_DESDE, NFCE_CONTINGENCIA_MOTIVO FROM PARAMETROS_NFCE "
                             "WHERE CODIGO = 1"));
    q.open();
    Contingencia c;
    c.desde =
        QDateTime::fromString(q.asString(QStringLiteral("NFCE_CONTINGENCIA_DESDE")).trimmed(), Qt::ISODate);
    c.motivo = q.asString(QStringLiteral("NFCE_CONTINGENCIA_MOTIVO")).trimmed();
    if (c.desde.isValid() || motivoSeComeca.isEmpty()) {
        if (c.motivo.size() < 15) c.motivo = kSemResposta;
        return c;
    }
    // The layout's date has no milliseconds: the start must not fall after
    // the emission that follows it.
    const QDateTime agoraMesmo = QDateTime::currentDateTime();
    c.desde = agoraMesmo.addMSecs(-agoraMesmo.time().msec());
    c.motivo = motivoSeComeca;
    m_db.exec(
        QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_CONTINGENCIA_DESDE = ?, NFCE_CONTINGENCIA_MOTIVO = ? "
                       "WHERE CODIGO = 1"),
        {nfce::DataHoraNFe(c.desde), c.motivo.left(256)});
    return c;
}

bool CRN_NFCe::emContingencia() {
    if (LeSituacaoFilaNFCe(m_db).pendentes == 0 && !contingencia(QString()).desde.isValid()) return false;
    const QDateTime agoraMesmo = QDateTime::currentDateTime();
    const QDateTime ultimaSonda = QDateTime::fromString(
        m_db.scalar(QStringLiteral("SELECT NFCE_CONTINGENCIA_SONDA FROM PARAMETROS_NFCE WHERE CODIGO = 1"))
            .toString(),
        Qt::ISODate);
    if (ultimaSonda.isValid() && ultimaSonda <= agoraMesmo && ultimaSonda.secsTo(agoraMesmo) < 60)
        return true;
    m_db.exec(QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_CONTINGENCIA_SONDA = ? WHERE CODIGO = 1"),
              {nfce::DataHoraNFe(agoraMesmo)});
    try {
        if (m_autorizador->Status().first != 107) return true;
    } catch (const std::exception&) {
        return true;
    }
    // The service is back: the waiting documents go first, in order.
    const ResultadoFila fila = TransmiteFila();
    for (const QString& l : fila.linhas)
        AdicionaLogGeral(true, QStringLiteral("NFC-e: ") + l);
    return fila.depois.pendentes > 0 || contingencia(QString()).desde.isValid();
}

nfce::NFCe CRN_NFCe::reserva(int vennum, const Linha& linha, bool reaproveita, bool guardaTentativa,
                             const QDateTime& dhEmi, const Contingencia* c) {
    const ParametrosNFCe& p = *m_parametros;
    const QString documento = c ? QStringLiteral("NFC-e em contingência") : QStringLiteral("NFC-e");
    try {
        db::Transaction t(m_db);
        if (guardaTentativa)
            m_db.exec(QStringLiteral(
                          "INSERT INTO TENTATIVA_NFCE (VENNUM, CHAVE, SERIE, NUMERO, TPAMB, NFE_ASSINADA, "
                          "SITUACAO, DT_REGISTRO) SELECT VENNUM, CHAVE, SERIE, NUMERO, TPAMB, NFE_ASSINADA, "
                          "'PENDENTE', ? FROM VENDA_NFCE WHERE VENNUM = ?"),
                      {agora(), vennum});
        int numero = linha.numero;
        QString cNF = linha.chave.mid(35, 8);
        if (!reaproveita) {
            numero = m_db.scalar(QStringLiteral(
                                     "SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE WHERE CODIGO = 1"))
                         .toInt();
            if (numero < 1 || numero > 999999999)
                throw ErroEmissao(
                    QStringLiteral("Configuração da NFC-e: próximo número inválido (%1).").arg(numero),
                    false);
            cNF = nfce::NovoCodigoNumerico(numero);
        }
        nfce::NFCe nota = monta(vennum, dhEmi, cNF, numero, c);
        const QVariantList valores = {nota.chave(),
                                      p.dados.serie,
                                      numero,
                                      nfce::DataHoraNFe(dhEmi),
                                      p.dados.tpAmb,
                                      nota.dados().tpEmis,
                                      c ? nfce::DataHoraNFe(c->desde) : QVariant(),
                                      c ? c->motivo.left(256) : QVariant(),
                                      agora(),
                                      vennum};
        if (linha.existe)
            m_db.exec(QStringLiteral(
                          "UPDATE VENDA_NFCE SET CHAVE = ?, SERIE = ?, NUMERO = ?, DH_EMI = ?, TPAMB = ?, "
                          "TPEMIS = ?, DH_CONT = ?, XJUST = ?, SITUACAO = 'PREPARADA', CSTAT = NULL, "
                          "XMOTIVO = NULL, PROTOCOLO = NULL, DH_RECBTO = NULL, NFE_ASSINADA = NULL, "
                          "ARQUIVO = NULL, DT_REGISTRO = ? WHERE VENNUM = ?"),
                      valores);
        else
            m_db.exec(
                QStringLiteral(
                    "INSERT INTO VENDA_NFCE (CHAVE, SERIE, NUMERO, DH_EMI, TPAMB, TPEMIS, DH_CONT, XJUST, "
                    "SITUACAO, DT_REGISTRO, VENNUM) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 'PREPARADA', ?, ?)"),
                valores);
        if (!reaproveita)
            m_db.exec(QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_PROXIMO_NUMERO = ? WHERE CODIGO = 1"),
                      {numero + 1});
        t.commit();
        return nota;
    } catch (const ErroEmissao&) {
        throw;
    } catch (const nfce::ErroDocumento& e) {
        throw ErroEmissao(QStringLiteral("%1 da venda %2: %3").arg(documento).arg(vennum).arg(e.mensagem()),
                          false);
    } catch (const std::exception& e) {
        throw ErroEmissao(QStringLiteral("Erro ao reservar o número da %1 da venda %2: %3")
                              .arg(documento)
                              .arg(vennum)
                              .arg(e.what()),
                          false);
    }
}

QString CRN_NFCe::emiteOffline(int vennum, const Linha& linha, bool guardaTentativa, const QString& motivo) {
    const ParametrosNFCe& p = *m_parametros;
    const bool continua = linha.tpEmis == 9 && linha.situacao == QLatin1String("PREPARADA");
    Contingencia c;
    QDateTime dhEmi;
    if (continua) {
        dhEmi = QDateTime::fromString(linha.dhEmi, Qt::ISODate);
        c.desde = QDateTime::fromString(linha.dhCont, Qt::ISODate);
        c.motivo = linha.xJust;
    } else {
        c = contingencia(motivo.isEmpty() ? kSemResposta : motivo);
        dhEmi = QDateTime::currentDateTime();
    }
    // A number the state never accepted goes offline with its sale; one
    // that may exist stays with its attempt.
    const bool reaproveita =
        continua ||
        (!guardaTentativa && linha.existe && linha.cStat != 539 && linha.cStat != 206 &&
         linha.tpAmb == p.dados.tpAmb && linha.serie == p.dados.serie &&
         linha.situacao != QLatin1String("AUTORIZADA") && linha.situacao != QLatin1String("DENEGADA") &&
         linha.situacao != QLatin1String("CANCELADA"));
    std::optional<nfce::NFCe> nota;
    nota.emplace(reserva(vennum, linha, reaproveita, guardaTentativa, dhEmi, &c));
    if (continua && nota->chave() != linha.chave)
        throw ErroEmissao(
            QStringLiteral("NFC-e em contingência da venda %1: a chave %2 não confere com os parâmetros "
                           "atuais (CNPJ, UF ou série mudaram).")
                .arg(vennum)
                .arg(linha.chave),
            false);

    // Issued: signed, stored with the sale finished, in one transaction.
    try {
        const QByteArray assinada = m_autorizador->Assina(*nota);
        db::Transaction t(m_db);
        if (VendaCancelada(m_db, vennum)) throw std::runtime_error("a venda foi cancelada");
        m_db.exec(QStringLiteral(
                      "UPDATE VENDA_NFCE SET NFE_ASSINADA = ?, SITUACAO = 'CONTINGENCIA', DT_REGISTRO = ? "
                      "WHERE VENNUM = ?"),
                  {QString::fromUtf8(assinada), agora(), vennum});
        m_db.exec(QStringLiteral(
                      "UPDATE VENDA SET VENCFE_COD_RET_SAT = ?, VENCFE_MSG_RET_SAT = ? WHERE VENNUM = ?"),
                  {kEmitido, QStringLiteral("NFC-e emitida em contingência offline"), vennum});
        GravaLinhasCFe(m_db, vennum, ComoCFe(*nota, numeroCaixa(m_db)), QStringLiteral("NFe") + nota->chave(),
                       QStringLiteral("%1").arg(p.dados.serie, 3, 10, QLatin1Char('0')));
        t.commit();
        m_procNFe = assinada;
        m_vennumDocumento = vennum;
    } catch (const nfce::ErroDocumento& e) {
        throw ErroEmissao(
            QStringLiteral("NFC-e em contingência da venda %1: %2").arg(vennum).arg(e.mensagem()), false);
    } catch (const std::exception& e) {
        throw ErroEmissao(
            QStringLiteral("NFC-e em contingência da venda %1 não gravada: %2").arg(vennum).arg(e.what()),
            false);
    }
    m_emitida = true;
    m_codigo = 0;
    m_mensagem = QStringLiteral("NFC-e emitida em contingência offline");
    m_chave = QStringLiteral("NFe") + nota->chave();
    AdicionaLogGeral(true, QStringLiteral("NFC-e %1 da venda %2 emitida em contingência: %3")
                               .arg(nota->dados().numero)
                               .arg(vennum)
                               .arg(c.motivo));
    if (m_exibeXml) m_exibeXml(QString::fromUtf8(m_procNFe), kVisualizadorVenda);
    const int vias =
        m_db.scalar(QStringLiteral("SELECT NFCE_VIAS_CONTINGENCIA FROM PARAMETROS_NFCE WHERE CODIGO = 1"))
            .toInt();
    try {
        imprime(false, vias);
    } catch (const std::exception& e) {
        // The document stands; the receipt can be reprinted.
        AdicionaLogGeral(false, QString::fromUtf8(e.what()));
        MostraAviso(QString::fromUtf8(e.what()), QStringLiteral("I"));
    }
    return QString();
}

// ------------------------------------------------------------ the queue

bool CRN_NFCe::interrompe(const nfce::Resultado& r) {
    return r.situacao == nfce::Situacao::SemResposta || r.situacao == nfce::Situacao::ServicoParalisado ||
           r.situacao == nfce::Situacao::ConsumoIndevido;
}

ResultadoFila CRN_NFCe::TransmiteFila() {
    ResultadoFila fila;
    try {
        prepara();
    } catch (const std::exception& e) {
        throw ErroEmissao(QString::fromUtf8(e.what()), false);
    }
    m_respostas = 0;
    if (const QDateTime ate = RetidoAte(); ate.isValid()) {
        fila.interrompida = QStringLiteral("consumo indevido (656): nada é enviado antes de %1")
                                .arg(ate.toString(QStringLiteral("HH:mm")));
    } else {
        QList<int> vendas;
        db::Dataset q(m_db, QStringLiteral("SELECT VENNUM FROM VENDA_NFCE WHERE TPEMIS = 9 AND "
                                           "SITUACAO IN ('CONTINGENCIA', 'REJEITADA') ORDER BY VENNUM"));
        q.open();
        for (; !q.eof(); q.next())
            vendas << q.asInt(QStringLiteral("VENNUM"));
        for (const int v : vendas) {
            transmite(v, fila);
            if (!fila.interrompida.isEmpty()) break;
        }
        if (fila.interrompida.isEmpty()) {
            QList<qint64> ids;
            db::Dataset t(m_db, QStringLiteral(
                                    "SELECT ID FROM TENTATIVA_NFCE WHERE SITUACAO = 'PENDENTE' ORDER BY ID"));
            t.open();
            for (; !t.eof(); t.next())
                ids << t.value(QStringLiteral("ID")).toLongLong();
            for (const qint64 id : ids) {
                resolveTentativa(id, fila);
                if (!fila.interrompida.isEmpty()) break;
            }
        }
    }
    fila.depois = LeSituacaoFilaNFCe(m_db);
    // The contingency ends once the state answered and nothing waits.
    if (fila.interrompida.isEmpty() && fila.depois.pendentes == 0 &&
        contingencia(QString()).desde.isValid()) {
        if (m_respostas == 0) {
            try {
                if (m_autorizador->Status().first == 107) ++m_respostas;
            } catch (const std::exception&) {
            }
        }
        if (m_respostas > 0)
            m_db.exec(QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_CONTINGENCIA_DESDE = NULL, "
                                     "NFCE_CONTINGENCIA_MOTIVO = NULL WHERE CODIGO = 1"));
    }
    return fila;
}

void CRN_NFCe::transmite(int vennum, ResultadoFila& fila) {
    const Linha linha = Linha::le(m_db, vennum);
    const QString rotulo =
        QStringLiteral("venda %1, NFC-e %2 (%3)").arg(vennum).arg(linha.numero).arg(linha.chave);
    // The document from the sale's current data, same key parts; empty when
    // it cannot be made.
    QString erroRefeita;
    const auto refaz = [&]() -> QByteArray {
        try {
            Contingencia c{QDateTime::fromString(linha.dhCont, Qt::ISODate), linha.xJust};
            const nfce::NFCe nota = monta(vennum, QDateTime::fromString(linha.dhEmi, Qt::ISODate),
                                          linha.chave.mid(35, 8), linha.numero, &c);
            if (nota.chave() != linha.chave) {
                erroRefeita = QStringLiteral("a chave não confere com os parâmetros atuais");
                return {};
            }
            return m_autorizador->Assina(nota);
        } catch (const std::exception& e) {
            erroRefeita = QString::fromUtf8(e.what());
            return {};
        }
    };
    // Kept before it goes, as waiting: a kill leaves it to be sent again.
    const auto guarda = [&](const QByteArray& nova) {
        m_db.exec(QStringLiteral(
                      "UPDATE VENDA_NFCE SET NFE_ASSINADA = ?, SITUACAO = 'CONTINGENCIA', DT_REGISTRO = ? "
                      "WHERE VENNUM = ?"),
                  {QString::fromUtf8(nova), agora(), vennum});
    };
    QByteArray assinada = linha.assinada;
    bool corrigida = false;
    if (linha.situacao == QLatin1String("REJEITADA")) {
        // Never sent again unchanged: only once the data make another document.
        const QByteArray nova = refaz();
        if (nova.isEmpty() || nova == assinada) {
            ++fila.rejeitadas;
            fila.linhas << QStringLiteral("%1: rejeitada (%2 - %3), aguarda correção%4")
                               .arg(rotulo)
                               .arg(linha.cStat)
                               .arg(linha.xMotivo,
                                    erroRefeita.isEmpty() ? QString() : QStringLiteral(": ") + erroRefeita);
            return;
        }
        guarda(nova);
        assinada = nova;
        corrigida = true;
    }
    nfce::Resultado r = m_autorizador->Envia(linha.chave, assinada);
    if (r.situacao == nfce::Situacao::Rejeitada && !corrigida) {
        // Corrected from the current data and sent once more, when that changes it.
        const QByteArray nova = refaz();
        if (!nova.isEmpty() && nova != assinada) {
            ++m_respostas;
            guarda(nova);
            assinada = nova;
            r = m_autorizador->Envia(linha.chave, assinada);
        }
    }
    if (interrompe(r)) {
        if (r.situacao == nfce::Situacao::ConsumoIndevido)
            m_db.exec(QStringLiteral(
                          "UPDATE VENDA_NFCE SET CSTAT = 656, XMOTIVO = ?, DT_REGISTRO = ? WHERE VENNUM = ?"),
                      {r.xMotivo.left(255), agora(), vennum});
        fila.interrompida = QStringLiteral("%1: %2").arg(
            rotulo, r.cStat ? QStringLiteral("%1 - %2").arg(r.cStat).arg(r.xMotivo) : r.xMotivo);
        fila.linhas << QStringLiteral("%1: sem autorização agora (%2)")
                           .arg(rotulo, r.cStat ? QString::number(r.cStat) : r.xMotivo);
        return;
    }
    ++m_respostas;
    const bool aceita = r.situacao == nfce::Situacao::Autorizada || r.situacao == nfce::Situacao::Denegada;
    QString arquivo;
    if (aceita) {
        arquivo = QDir(m_parametros->pastaXml).filePath(linha.chave + QStringLiteral("-procNFe.xml"));
        try {
            gravaArquivo(arquivo, r.procNFe);
        } catch (const std::exception& e) {
            // Settled on the next pass: the same document gets a 204 and the query.
            fila.interrompida = QString::fromUtf8(e.what());
            fila.linhas << QStringLiteral("%1: %2").arg(rotulo, fila.interrompida);
            return;
        }
    }
    const QString situacao = aceita ? situacaoTexto(r.situacao) : QStringLiteral("REJEITADA");
    const int cStat = r.situacao == nfce::Situacao::Duplicidade && r.cStat == 204 ? 539 : r.cStat;
    m_db.exec(QStringLiteral(
                  "UPDATE VENDA_NFCE SET SITUACAO = ?, CSTAT = ?, XMOTIVO = ?, PROTOCOLO = ?, DH_RECBTO = ?, "
                  "ARQUIVO = ?, NFE_ASSINADA = ?, DT_REGISTRO = ? WHERE VENNUM = ?"),
              {situacao, cStat, r.xMotivo.left(255), r.nProt,
               aceita ? nfce::TextoElemento(r.procNFe, "dhRecbto") : QString(), arquivo,
               QString::fromUtf8(assinada), agora(), vennum});
    if (aceita) {
        ++fila.autorizadas;
        fila.linhas << QStringLiteral("%1: %2, protocolo %3").arg(rotulo, situacao.toLower(), r.nProt);
    } else {
        ++fila.rejeitadas;
        fila.linhas << QStringLiteral("%1: rejeitada (%2 - %3)").arg(rotulo).arg(cStat).arg(r.xMotivo);
    }
}

void CRN_NFCe::resolveTentativa(qint64 id, ResultadoFila& fila) {
    db::Dataset q(m_db,
                  QStringLiteral("SELECT T.VENNUM, T.CHAVE, T.SERIE, T.NUMERO, T.NFE_ASSINADA, "
                                 "N.CHAVE AS CHAVE_VENDA, N.SITUACAO AS SITUACAO_VENDA "
                                 "FROM TENTATIVA_NFCE T LEFT JOIN VENDA_NFCE N ON (N.VENNUM = T.VENNUM) "
                                 "WHERE T.ID = :id"));
    q.setParam(QStringLiteral("id"), id);
    q.open();
    const QString chave = q.asString(QStringLiteral("CHAVE")).trimmed();
    const int serie = q.asInt(QStringLiteral("SERIE"));
    const int numero = q.asInt(QStringLiteral("NUMERO"));
    const QString rotulo = QStringLiteral("tentativa da venda %1, NFC-e %2 (%3)")
                               .arg(q.asInt(QStringLiteral("VENNUM")))
                               .arg(numero)
                               .arg(chave);
    const auto registra = [&](const QString& situacao, int cStat, const QString& xMotivo,
                              const QString& nProt, const QString& arquivo) {
        m_db.exec(
            QStringLiteral("UPDATE TENTATIVA_NFCE SET SITUACAO = ?, CSTAT = ?, XMOTIVO = ?, PROTOCOLO = ?, "
                           "ARQUIVO = ?, DT_REGISTRO = ? WHERE ID = ?"),
            {situacao, cStat, xMotivo.left(255), nProt, arquivo, agora(), id});
        if (situacao != QLatin1String("PENDENTE")) ++fila.resolvidas;
        fila.linhas
            << QStringLiteral("%1: %2 (%3 - %4)").arg(rotulo, situacao.toLower()).arg(cStat).arg(xMotivo);
    };
    const auto para = [&](int cStat, const QString& xMotivo) {
        if (cStat == 656)
            m_db.exec(QStringLiteral(
                          "UPDATE TENTATIVA_NFCE SET CSTAT = 656, XMOTIVO = ?, DT_REGISTRO = ? WHERE ID = ?"),
                      {xMotivo.left(255), agora(), id});
        fila.interrompida = QStringLiteral("%1: %2 - %3").arg(rotulo).arg(cStat).arg(xMotivo);
        fila.linhas << QStringLiteral("%1: sem resposta agora (%2)")
                           .arg(rotulo, cStat ? QString::number(cStat) : xMotivo);
    };

    const nfce::Resultado r =
        m_autorizador->Consulta(chave, q.value(QStringLiteral("NFE_ASSINADA")).toString().toUtf8());
    if (interrompe(r)) return para(r.cStat, r.xMotivo);
    ++m_respostas;
    switch (r.situacao) {
    case nfce::Situacao::Denegada:
        return registra(QStringLiteral("DENEGADA"), r.cStat, r.xMotivo, r.nProt, {});
    case nfce::Situacao::Cancelada:
        return registra(QStringLiteral("CANCELADA"), r.cStat, r.xMotivo, {}, {});
    case nfce::Situacao::Inutilizada:
        return registra(QStringLiteral("INUTILIZADA"), r.cStat, r.xMotivo, {}, {});
    case nfce::Situacao::NaoConsta: {
        // Never used: the number is reported as void.
        const nfce::ResultadoInutilizacao i = m_autorizador->Inutiliza(
            serie, numero, numero, kJustificativaInutilizacao, chave.mid(2, 2).toInt());
        if (i.situacao == nfce::Situacao::SemResposta || i.situacao == nfce::Situacao::ServicoParalisado ||
            i.situacao == nfce::Situacao::ConsumoIndevido)
            return para(i.cStat, i.xMotivo);
        if (i.situacao == nfce::Situacao::Autorizada) {
            QString arquivo;
            try {
                arquivo = GravaProcInutNFe(*m_parametros, serie, numero, numero, chave.mid(2, 2).toInt(),
                                           i.procInutNFe);
            } catch (const std::exception& e) {
                AdicionaLogGeral(false, QString::fromUtf8(e.what()));
            }
            return registra(QStringLiteral("INUTILIZADA"), i.cStat, i.xMotivo, i.nProt, arquivo);
        }
        if (i.situacao == nfce::Situacao::Duplicidade || i.situacao == nfce::Situacao::Inutilizada)
            return registra(QStringLiteral("INUTILIZADA"), i.cStat, i.xMotivo, {}, {});
        return registra(QStringLiteral("PENDENTE"), i.cStat, i.xMotivo, {}, {});
    }
    case nfce::Situacao::Autorizada:
        break;
    default:
        return registra(QStringLiteral("PENDENTE"), r.cStat, r.xMotivo, r.nProt, {});
    }

    // Authorised as well as the offline document: cancelled by substitution,
    // which the state accepts only once the substitute is authorised.
    const QString substituta = q.asString(QStringLiteral("CHAVE_VENDA")).trimmed();
    if (q.asString(QStringLiteral("SITUACAO_VENDA")).trimmed() != QLatin1String("AUTORIZADA"))
        return registra(QStringLiteral("PENDENTE"), r.cStat,
                        QStringLiteral("autorizada; aguarda a autorização da NFC-e %1 para a substituição")
                            .arg(substituta),
                        r.nProt, {});
    try {
        gravaArquivo(QDir(m_parametros->pastaXml).filePath(chave + QStringLiteral("-procNFe.xml")),
                     r.procNFe);
    } catch (const std::exception& e) {
        AdicionaLogGeral(false, QString::fromUtf8(e.what()));
    }
    const QDateTime dhEvento = QDateTime::currentDateTime();
    const QVariant evento =
        linhaEvento(m_db, chave, nfce::EventoCancelamentoSubstituicao, nfce::DataHoraNFe(dhEvento),
                    kJustificativaSubstituicao, QStringLiteral("FILA"));
    nfce::ResultadoEvento e;
    try {
        e = m_autorizador->CancelaPorSubstituicao(chave, r.nProt, substituta, kJustificativaSubstituicao,
                                                  dhEvento);
    } catch (const nfce::ErroDocumento& erro) {
        e.situacao = nfce::Situacao::Rejeitada;
        e.xMotivo = erro.mensagem();
    }
    if (e.situacao == nfce::Situacao::SemResposta || e.situacao == nfce::Situacao::ServicoParalisado ||
        e.situacao == nfce::Situacao::ConsumoIndevido)
        return para(e.cStat, e.xMotivo); // the event row stays ENVIADO, settled by the next try
    const bool registrado = e.situacao == nfce::Situacao::Autorizada;
    QString arquivo;
    if (registrado) {
        arquivo =
            QDir(m_parametros->pastaXml).filePath(chave + QStringLiteral("-110112-01-procEventoNFe.xml"));
        try {
            gravaArquivo(arquivo, e.procEventoNFe);
        } catch (const std::exception& erro) {
            AdicionaLogGeral(false, QString::fromUtf8(erro.what()));
            arquivo.clear();
        }
    }
    db::Transaction t(m_db);
    m_db.exec(QStringLiteral(
                  "UPDATE EVENTO_NFCE SET SITUACAO = ?, CSTAT = ?, XMOTIVO = ?, PROTOCOLO = ?, ARQUIVO = ?, "
                  "DT_REGISTRO = ? WHERE ID = ?"),
              {registrado ? QStringLiteral("REGISTRADO") : QStringLiteral("REJEITADO"), e.cStat,
               e.xMotivo.left(255), e.nProt, arquivo, agora(), evento});
    registra(registrado ? QStringLiteral("SUBSTITUIDA") : QStringLiteral("PENDENTE"), e.cStat, e.xMotivo,
             r.nProt, arquivo);
    t.commit();
}

bool CRN_NFCe::VerificaUltimaVenda() {
    return fiscal::VerificaUltimaVenda(m_db);
}

bool CRN_NFCe::VerificaPastas() {
    QString pasta;
    try {
        pasta = LeParametrosNFCe(m_db).pastaXml;
    } catch (const std::exception& e) {
        MostraAviso(QString::fromUtf8(e.what()) + QStringLiteral(" Operação Cancelada!"),
                    QStringLiteral("I"));
        return false;
    }
    if (QFileInfo(pasta).isDir()) return true;
    MostraAviso(
        QStringLiteral("Diretório para armazenamento dos XML da NFC-e não existe. Operação Cancelada!"),
        QStringLiteral("I"));
    return false;
}

// ------------------------------------------------------------ receipts

void CRN_NFCe::imprime(bool cancelamento, int vias) {
    if (m_procNFe.isEmpty()) throw ErroSAT(QStringLiteral("Nenhuma NFC-e carregada"));
    db::Dataset ds(m_db, QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
    ds.open();
    const QString mensagem =
        m_db.scalar(QStringLiteral("SELECT NFCE_MENSAGEM_CONSUMIDOR FROM PARAMETROS_NFCE WHERE CODIGO = 1"))
            .toString();
    ImprimeDanfeNFCe(LeParametrosSAT(ds).extrato, m_procNFe, cancelamento ? m_procEventoNFe : QByteArray(),
                     mensagem.trimmed(), m_destinoExtrato, vias,
                     cancelamento ? QStringList() : ComprovantesCartao(m_db, m_vennumDocumento));
}

void CRN_NFCe::ImprimeUltimoDocumento() {
    imprime(false);
}

void CRN_NFCe::ReimprimeUltimaVenda() {
    db::Dataset q(
        m_db, QStringLiteral("SELECT V.VENNUM, N.CHAVE, N.SITUACAO, N.ARQUIVO, N.NFE_ASSINADA FROM VENDA V "
                             "INNER JOIN VENDA_NFCE N ON (N.VENNUM = V.VENNUM) "
                             "WHERE V.VENCFE_COD_RET_SAT = 6000 ORDER BY V.VENNUM DESC LIMIT 1"));
    q.open();
    if (q.isEmpty()) {
        MostraAviso(QStringLiteral("Não existe última venda disponível para impressão!"),
                    QStringLiteral("I"));
        return;
    }
    const auto le = [](const QString& caminho) {
        QFile f(caminho);
        return !caminho.isEmpty() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    // An offline document not yet authorised is printed from itself.
    const QString arquivo = q.asString(QStringLiteral("ARQUIVO")).trimmed();
    const QByteArray proc =
        arquivo.isEmpty() ? q.value(QStringLiteral("NFE_ASSINADA")).toString().toUtf8() : le(arquivo);
    QByteArray evento;
    if (q.asString(QStringLiteral("SITUACAO")).trimmed() == QLatin1String("CANCELADA"))
        evento = le(m_db.scalar(QStringLiteral(
                                    "SELECT ARQUIVO FROM EVENTO_NFCE WHERE CHAVE = ? AND TPEVENTO = 110111 "
                                    "AND SITUACAO = 'REGISTRADO' ORDER BY ID DESC LIMIT 1"),
                                {q.asString(QStringLiteral("CHAVE")).trimmed()})
                        .toString());
    if (proc.isEmpty() || (q.asString(QStringLiteral("SITUACAO")).trimmed() == QLatin1String("CANCELADA") &&
                           evento.isEmpty())) {
        MostraAviso(QStringLiteral("XML da última venda não foi encontrado. Operação Cancelada!"),
                    QStringLiteral("I"));
        return;
    }
    m_procNFe = proc;
    m_vennumDocumento = q.asInt(QStringLiteral("VENNUM"));
    m_procEventoNFe = evento;
    imprime(!evento.isEmpty());
}

// ------------------------------------------------------------ cancellation

QString CRN_NFCe::CancelaUltimaVenda(const QString& usuario, int pedidoVinculado, bool confirma) {
    db::Dataset q(m_db,
                  QStringLiteral("SELECT V.VENNUM, V.VENATUFLG, N.CHAVE, N.PROTOCOLO, N.SITUACAO, N.ARQUIVO "
                                 "FROM VENDA V "
                                 "INNER JOIN VENDA_NFCE N ON (N.VENNUM = V.VENNUM) "
                                 "WHERE V.VENCFE_COD_RET_SAT = 6000 ORDER BY V.VENNUM DESC LIMIT 1"));
    q.open();
    if (q.isEmpty()) {
        MostraAviso(QStringLiteral("Não existe última venda disponível para cancelamento!"),
                    QStringLiteral("I"));
        return QString();
    }
    const int vennum = q.asInt(QStringLiteral("VENNUM"));
    const QString chave = q.asString(QStringLiteral("CHAVE")).trimmed();
    const QString protocolo = q.asString(QStringLiteral("PROTOCOLO")).trimmed();
    if (q.asString(QStringLiteral("SITUACAO")).trimmed() == QLatin1String("CANCELADA") ||
        q.asString(QStringLiteral("VENATUFLG")).trimmed() == QLatin1String("2")) {
        MostraAviso(QStringLiteral("NFC-e %1\rjá cancelada anteriormente!").arg(FormataChave(chave)),
                    QStringLiteral("I"));
        return QString();
    }
    if (protocolo.isEmpty()) {
        // Offline and not yet authorised: the state cancels only what it knows.
        MostraAviso(
            QStringLiteral("NFC-e %1\remitida em contingência e ainda não autorizada: transmita a fila "
                           "(nfce send-pending) antes de cancelar.")
                .arg(FormataChave(chave)),
            QStringLiteral("I"));
        return QString();
    }
    if (confirma && !Confirma(QStringLiteral("Confirma Cancelamento da NFC-e, com chave de acesso\r%1?")
                                  .arg(FormataChave(chave)),
                              QStringLiteral("N")))
        return QString();
    try {
        prepara();
    } catch (const std::exception& e) {
        MostraAviso(QStringLiteral("Erro ao Realizar Cancelamento: \r\r") + QString::fromUtf8(e.what()),
                    QStringLiteral("I"));
        return QString();
    }
    const QDateTime dhEvento = QDateTime::currentDateTime();
    const QString dhTexto = nfce::DataHoraNFe(dhEvento);
    // Recorded before sending, so the attempt is known even if the answer is lost.
    const QVariant evento =
        linhaEvento(m_db, chave, nfce::EventoCancelamento, dhTexto, kJustificativaCancelamento, usuario);
    nfce::ResultadoEvento r;
    try {
        r = m_autorizador->Cancela(chave, protocolo, kJustificativaCancelamento, dhEvento);
    } catch (const nfce::ErroDocumento& e) {
        r.situacao = nfce::Situacao::Rejeitada;
        r.xMotivo = e.mensagem();
    }
    const bool registrado = r.situacao == nfce::Situacao::Autorizada;
    QString arquivo;
    QString erro;
    if (registrado) {
        arquivo =
            QDir(m_parametros->pastaXml).filePath(chave + QStringLiteral("-110111-01-procEventoNFe.xml"));
        try {
            gravaArquivo(arquivo, r.procEventoNFe);
        } catch (const std::exception& e) {
            erro = QString::fromUtf8(e.what());
            arquivo.clear();
        }
    }
    try {
        db::Transaction t(m_db);
        m_db.exec(
            QStringLiteral("UPDATE EVENTO_NFCE SET SITUACAO = ?, CSTAT = ?, XMOTIVO = ?, PROTOCOLO = ?, "
                           "ARQUIVO = ?, DT_REGISTRO = ? WHERE ID = ?"),
            {registrado ? QStringLiteral("REGISTRADO")
                        : (r.situacao == nfce::Situacao::SemResposta ? QStringLiteral("ENVIADO")
                                                                     : QStringLiteral("REJEITADO")),
             r.cStat, r.xMotivo.left(255), r.nProt, arquivo, agora(), evento});
        if (registrado) {
            const QString idEvento = QStringLiteral("ID110111") + chave + QStringLiteral("01");
            m_db.exec(QStringLiteral(
                          "UPDATE VENDA_NFCE SET SITUACAO = 'CANCELADA', DT_REGISTRO = ? WHERE VENNUM = ?"),
                      {agora(), vennum});
            m_db.exec(
                QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT_CANC = ?, VENCFE_MSG_RET_SAT_CANC = ?, "
                               "VENATUFLG = '2', VENUSU = ? WHERE VENNUM = ?"),
                {kCancelado, QStringLiteral("%1 - %2").arg(r.cStat).arg(r.xMotivo).left(300),
                 usuario.left(40), vennum});
            m_db.exec(QStringLiteral("UPDATE VENDA_CFE SET CANCCFE_INFCFE_ID = ?, CANCCFE_IDE_DEMI = ?, "
                                     "CANCCFE_IDE_HEMI = ? WHERE VENCFE_NUM = ?"),
                      {idEvento, dhEvento.toString(QStringLiteral("yyyyMMdd")),
                       dhEvento.toString(QStringLiteral("HHmmss")), vennum});
            m_db.exec(QStringLiteral("UPDATE MOVIMENTO SET MOVATUFLG = '2' WHERE MOVNUM = ?"), {vennum});
            m_db.exec(QStringLiteral("DELETE FROM CHEQUES WHERE VENNUM = ?"), {vennum});
        }
        t.commit();
    } catch (const std::exception& e) {
        erro = QString::fromUtf8(e.what());
    }
    if (!registrado) {
        MostraAviso(QStringLiteral("Erro ao Realizar Cancelamento: \r\r%1 - %2").arg(r.cStat).arg(r.xMotivo),
                    QStringLiteral("I"));
        return QString();
    }
    if (!erro.isEmpty()) {
        // Registered by the state: the event's protocol is in the log for the administrator.
        AdicionaLogGeral(false, QStringLiteral("Cancelamento da venda %1 (protocolo %2) não gravado: %3")
                                    .arg(vennum)
                                    .arg(r.nProt, erro));
        MostraAviso(
            QStringLiteral("Erro ao gravar retorno de cancelamento. Informe o Administrador!\rMsg. Orig.: ") +
                erro,
            QStringLiteral("I"));
        return QString();
    }
    m_codigo = r.cStat;
    m_mensagem = r.xMotivo;
    if (pedidoVinculado != 0 && m_removeVinculo) {
        try {
            m_removeVinculo(pedidoVinculado);
        } catch (const std::exception& e) {
            AdicionaLogGeral(false, QStringLiteral("Vínculo do pedido %1 não removido na retaguarda: %2")
                                        .arg(pedidoVinculado)
                                        .arg(e.what()));
        }
    }
    if (m_exibeXml) m_exibeXml(QString::fromUtf8(r.procEventoNFe), kVisualizadorCancelamento);
    QFile venda(q.asString(QStringLiteral("ARQUIVO")).trimmed());
    m_procNFe = venda.open(QIODevice::ReadOnly) ? venda.readAll() : QByteArray();
    m_vennumDocumento = 0;
    m_procEventoNFe = r.procEventoNFe;
    try {
        imprime(true);
    } catch (const std::exception& e) {
        // The cancellation stands; the receipt can be reprinted.
        AdicionaLogGeral(false, QString::fromUtf8(e.what()));
        MostraAviso(QString::fromUtf8(e.what()), QStringLiteral("I"));
    }
    return QStringLiteral("ID110111") + chave + QStringLiteral("01");
}

// ------------------------------------------------------ command-line emitter

namespace {

// The NFC-e emitter with what it stands on, owned together.
class EmissorNFCeProprio : public EmissorRepassa {
public:
    explicit EmissorNFCeProprio(const QString& pasta) : m_dm(pasta), m_retaguarda(pasta) {
        m_crn = std::make_unique<CRN_NFCe>(*m_dm.adoconnVendas);
        m_crn->setRemoveVinculoPedido([this](int pedido) {
            if (!m_retaguarda.Conectado() && !m_retaguarda.TestaConexao())
                throw std::runtime_error(m_retaguarda.UltimoErro().toStdString());
            m_retaguarda.adoconRetaguarda->exec(
                QStringLiteral("DELETE FROM PV_PEDIDO_VINC_ECF WHERE COD_PED = ?"), {pedido});
        });
    }

protected:
    EmissorFiscal& alvo() const override { return *m_crn; }

private:
    data::TdmVDA m_dm;
    data::TdmRetaguarda m_retaguarda;
    std::unique_ptr<CRN_NFCe> m_crn;
};

} // namespace

std::unique_ptr<EmissorFiscal> AbreEmissor(const QString& pastaPrograma) {
    bool nfce = false;
    {
        data::TdmVDA dm(pastaPrograma);
        nfce = EmiteNFCe(*dm.adoconnVendas);
    }
    if (nfce) return std::make_unique<EmissorNFCeProprio>(pastaPrograma);
    return AbreEmissorSAT(pastaPrograma);
}

} // namespace kpdv::fiscal
