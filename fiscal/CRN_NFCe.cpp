#include "fiscal/CRN_NFCe.h"

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "fiscal/CRN_SAT.h"
#include "fiscal/ImpressaoExtrato.h"
#include "fiscal/ParametrosSAT.h"
#include "fiscal/OperacoesSAT.h"
#include "fiscal/nfce/Autorizacao.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/ChaveAcesso.h"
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

QString agora() { return QDateTime::currentDateTime().toString(kFormatoRegistro); }

// Written under a temporary name and renamed: a reader never sees half a file.
void gravaArquivo(const QString& caminho, const QByteArray& conteudo) {
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || f.write(conteudo) != conteudo.size() || !f.commit())
        throw std::runtime_error(
            QStringLiteral("Não foi possível gravar \"%1\": %2").arg(caminho, f.errorString()).toStdString());
}

QString situacaoTexto(nfce::Situacao s) {
    switch (s) {
    case nfce::Situacao::Autorizada: return QStringLiteral("AUTORIZADA");
    case nfce::Situacao::Denegada: return QStringLiteral("DENEGADA");
    default: return QStringLiteral("REJEITADA");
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

} // namespace

// The sale's VENDA_NFCE row.
struct CRN_NFCe::Linha {
    bool existe = false;
    QString chave, situacao;
    int serie = 0, numero = 0, tpAmb = 0, cStat = 0;
    QString dhEmi;
    QByteArray assinada;

    static Linha le(db::Connection& c, int vennum) {
        Linha l;
        db::Dataset q(c, QStringLiteral("SELECT CHAVE, SITUACAO, SERIE, NUMERO, TPAMB, CSTAT, DH_EMI, NFE_ASSINADA "
                                        "FROM VENDA_NFCE WHERE VENNUM = :v"));
        q.setParam(QStringLiteral("v"), vennum);
        q.open();
        if (q.isEmpty()) return l;
        l.existe = true;
        l.chave = q.asString(QStringLiteral("CHAVE")).trimmed();
        l.situacao = q.asString(QStringLiteral("SITUACAO")).trimmed();
        l.serie = q.asInt(QStringLiteral("SERIE"));
        l.numero = q.asInt(QStringLiteral("NUMERO"));
        l.tpAmb = q.asInt(QStringLiteral("TPAMB"));
        l.cStat = q.asInt(QStringLiteral("CSTAT"));
        l.dhEmi = q.asString(QStringLiteral("DH_EMI"));
        l.assinada = q.value(QStringLiteral("NFE_ASSINADA")).toString().toUtf8();
        return l;
    }
};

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
    auto certificado = std::make_unique<nfce::CertificadoA1>(AbreCertificadoNFCe(p));
    m_autorizador = std::make_unique<nfce::AutorizadorNFCe>(p.autorizacao, *certificado);
    m_certificado = std::move(certificado);
    m_parametros = std::move(p);
}

QDateTime CRN_NFCe::RetidoAte() {
    const QVariant v = m_db.scalar(QStringLiteral("SELECT MAX(DT_REGISTRO) FROM VENDA_NFCE WHERE CSTAT = 656"));
    if (!v.isValid() || v.isNull()) return {};
    const QDateTime ate = QDateTime::fromString(v.toString().left(19), kFormatoRegistro).addSecs(3600);
    return ate > QDateTime::currentDateTime() ? ate : QDateTime();
}

nfce::NFCe CRN_NFCe::monta(int vennum, const QDateTime& dhEmi, const QString& cNF, int numero) {
    const ParametrosNFCe& p = *m_parametros;
    // CRT 1 and 2 are the Simples Nacional: the items carry CSOSN.
    const std::optional<sat::CFe> venda = MontaVendaFiscal(m_db, vennum, p.dados.emitente.CRT <= 2 ? 0 : 1);
    if (!venda)
        throw ErroEmissao(QStringLiteral("A venda %1 não tem itens para a NFC-e: nada foi enviado.").arg(vennum), false);
    nfce::DadosNFCe dados = p.dados;
    dados.numero = numero;
    dados.dhEmi = dhEmi;
    dados.cNF = cNF;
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
            QStringLiteral("A NFC-e da venda %1 aguarda a resposta da SEFAZ: recupere-a antes de enviar outra.")
                .arg(pendente),
            true);
    }
    db::Dataset venda(m_db, QStringLiteral("SELECT VENCFE_COD_RET_SAT, VENCFE_MSG_RET_SAT FROM VENDA WHERE VENNUM = :v"));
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
        throw ErroEmissao(QStringLiteral("A NFC-e %1 da venda %2 foi denegada (%3): o número está usado e a venda "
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
        throw ErroEmissao(QStringLiteral("A SEFAZ recusou por consumo indevido (656): nenhuma NFC-e é enviada antes "
                                         "de %1.")
                              .arg(ate.toString(QStringLiteral("HH:mm"))),
                          false);

    const ParametrosNFCe& p = *m_parametros;
    const QDateTime dhEmi = QDateTime::currentDateTime();
    // A number the state never accepted stays with its sale; after a
    // duplicate (539) the number belongs to another document.
    const bool reaproveita = linha.existe && linha.cStat != 539 && linha.tpAmb == p.dados.tpAmb &&
                             linha.serie == p.dados.serie &&
                             (linha.situacao == QLatin1String("PREPARADA") || linha.situacao == QLatin1String("REJEITADA"));
    std::optional<nfce::NFCe> nota;
    try {
        db::Transaction t(m_db);
        int numero = linha.numero;
        QString cNF = linha.chave.mid(35, 8);
        if (!reaproveita) {
            numero = m_db.scalar(QStringLiteral("SELECT NFCE_PROXIMO_NUMERO FROM PARAMETROS_NFCE WHERE CODIGO = 1")).toInt();
            if (numero < 1 || numero > 999999999)
                throw ErroEmissao(QStringLiteral("Configuração da NFC-e: próximo número inválido (%1).").arg(numero), false);
            cNF = nfce::NovoCodigoNumerico(numero);
        }
        nota.emplace(monta(vennum, dhEmi, cNF, numero));
        const QVariantList valores = {nota->chave(), p.dados.serie, numero, nfce::DataHoraNFe(dhEmi), p.dados.tpAmb,
                                      p.dados.tpEmis, agora(), vennum};
        if (linha.existe)
            m_db.exec(QStringLiteral("UPDATE VENDA_NFCE SET CHAVE = ?, SERIE = ?, NUMERO = ?, DH_EMI = ?, TPAMB = ?, "
                                     "TPEMIS = ?, SITUACAO = 'PREPARADA', CSTAT = NULL, XMOTIVO = NULL, PROTOCOLO = NULL, "
                                     "DH_RECBTO = NULL, NFE_ASSINADA = NULL, ARQUIVO = NULL, DT_REGISTRO = ? "
                                     "WHERE VENNUM = ?"),
                      valores);
        else
            m_db.exec(QStringLiteral("INSERT INTO VENDA_NFCE (CHAVE, SERIE, NUMERO, DH_EMI, TPAMB, TPEMIS, SITUACAO, "
                                     "DT_REGISTRO, VENNUM) VALUES (?, ?, ?, ?, ?, ?, 'PREPARADA', ?, ?)"),
                      valores);
        if (!reaproveita)
            m_db.exec(QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_PROXIMO_NUMERO = ? WHERE CODIGO = 1"), {numero + 1});
        t.commit();
    } catch (const ErroEmissao&) {
        throw;
    } catch (const nfce::ErroDocumento& e) {
        throw ErroEmissao(QStringLiteral("NFC-e da venda %1: %2").arg(vennum).arg(e.mensagem()), false);
    } catch (const std::exception& e) {
        throw ErroEmissao(QStringLiteral("Erro ao reservar o número da NFC-e da venda %1: %2").arg(vennum).arg(e.what()),
                          false);
    }

    QByteArray assinada;
    try {
        assinada = m_autorizador->Assina(*nota);
        // Kept before sending: a lost answer is settled with this document.
        m_db.exec(QStringLiteral("UPDATE VENDA_NFCE SET NFE_ASSINADA = ?, SITUACAO = 'ENVIADA', DT_REGISTRO = ? "
                                 "WHERE VENNUM = ?"),
                  {QString::fromUtf8(assinada), agora(), vennum});
    } catch (const nfce::ErroDocumento& e) {
        throw ErroEmissao(QStringLiteral("NFC-e da venda %1: %2").arg(vennum).arg(e.mensagem()), false);
    } catch (const std::exception& e) {
        throw ErroEmissao(QStringLiteral("NFC-e da venda %1 não enviada: %2").arg(vennum).arg(e.what()), false);
    }
    return conclui(vennum, *nota, m_autorizador->Envia(nota->chave(), assinada));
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
        throw ErroEmissao(QStringLiteral("NFC-e pendente da venda %1: a chave %2 não confere com os parâmetros atuais "
                                         "(CNPJ, UF ou série mudaram).")
                              .arg(vennum)
                              .arg(linha.chave),
                          true);
    nfce::Resultado r = m_autorizador->Consulta(linha.chave, linha.assinada);
    // Only these answers of the query tell the document's fate; a refused or
    // paused query does not.
    bool conclusivo = r.situacao == nfce::Situacao::Autorizada || r.situacao == nfce::Situacao::Denegada ||
                      r.situacao == nfce::Situacao::Duplicidade;
    if (r.situacao == nfce::Situacao::NaoConsta) {
        // The state never got it: the same signed document, never a new number.
        r = m_autorizador->Envia(linha.chave, linha.assinada);
        conclusivo = true;
    }
    if (!conclusivo)
        throw ErroEmissao(QStringLiteral("NFC-e da venda %1: a SEFAZ ainda não informou o resultado (%2). Tente "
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
        m_db.scalar(QStringLiteral("SELECT CONF_IDE_NUMEROCAIXA FROM PARAMETROS_SAT LIMIT 1")).toString().toInt();
    QString resultado;
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
        try {
            db::Transaction t(m_db);
            m_db.exec(QStringLiteral("UPDATE VENDA_NFCE SET SITUACAO = ?, CSTAT = ?, XMOTIVO = ?, PROTOCOLO = ?, "
                                     "DH_RECBTO = ?, ARQUIVO = ?, DT_REGISTRO = ? WHERE VENNUM = ?"),
                      {situacaoTexto(r.situacao), cStat, r.xMotivo.left(255), r.nProt, dhRecbto, arquivo, agora(),
                       vennum});
            m_db.exec(QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT = ?, VENCFE_MSG_RET_SAT = ? WHERE VENNUM = ?"),
                      {autorizada ? kEmitido : cStat, QStringLiteral("%1 - %2").arg(cStat).arg(r.xMotivo).left(300),
                       vennum});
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
    }
    return QString();
}

bool CRN_NFCe::VerificaUltimaVenda() {
    return fiscal::VerificaUltimaVenda(m_db);
}

bool CRN_NFCe::VerificaPastas() {
    QString pasta;
    try {
        pasta = LeParametrosNFCe(m_db).pastaXml;
    } catch (const std::exception& e) {
        MostraAviso(QString::fromUtf8(e.what()) + QStringLiteral(" Operação Cancelada!"), QStringLiteral("I"));
        return false;
    }
    if (QFileInfo(pasta).isDir()) return true;
    MostraAviso(QStringLiteral("Diretório para armazenamento dos XML da NFC-e não existe. Operação Cancelada!"),
                QStringLiteral("I"));
    return false;
}

// ------------------------------------------------------------ receipts

void CRN_NFCe::imprime(bool cancelamento) {
    if (m_procNFe.isEmpty()) throw ErroSAT(QStringLiteral("Nenhuma NFC-e carregada"));
    db::Dataset ds(m_db, QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
    ds.open();
    const QString mensagem =
        m_db.scalar(QStringLiteral("SELECT NFCE_MENSAGEM_CONSUMIDOR FROM PARAMETROS_NFCE WHERE CODIGO = 1")).toString();
    ImprimeDanfeNFCe(LeParametrosSAT(ds).extrato, m_procNFe, cancelamento ? m_procEventoNFe : QByteArray(),
                     mensagem.trimmed(), m_destinoExtrato);
}

void CRN_NFCe::ImprimeUltimoDocumento() {
    imprime(false);
}

void CRN_NFCe::ReimprimeUltimaVenda() {
    db::Dataset q(m_db, QStringLiteral("SELECT N.CHAVE, N.SITUACAO, N.ARQUIVO FROM VENDA V "
                                       "INNER JOIN VENDA_NFCE N ON (N.VENNUM = V.VENNUM) "
                                       "WHERE V.VENCFE_COD_RET_SAT = 6000 ORDER BY V.VENNUM DESC LIMIT 1"));
    q.open();
    if (q.isEmpty()) {
        MostraAviso(QStringLiteral("Não existe última venda disponível para impressão!"), QStringLiteral("I"));
        return;
    }
    const auto le = [](const QString& caminho) {
        QFile f(caminho);
        return !caminho.isEmpty() && f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const QByteArray proc = le(q.asString(QStringLiteral("ARQUIVO")).trimmed());
    QByteArray evento;
    if (q.asString(QStringLiteral("SITUACAO")).trimmed() == QLatin1String("CANCELADA"))
        evento = le(m_db.scalar(QStringLiteral("SELECT ARQUIVO FROM EVENTO_NFCE WHERE CHAVE = ? AND TPEVENTO = 110111 "
                                               "AND SITUACAO = 'REGISTRADO' ORDER BY ID DESC LIMIT 1"),
                                {q.asString(QStringLiteral("CHAVE")).trimmed()})
                            .toString());
    if (proc.isEmpty() || (q.asString(QStringLiteral("SITUACAO")).trimmed() == QLatin1String("CANCELADA") &&
                           evento.isEmpty())) {
        MostraAviso(QStringLiteral("XML da última venda não foi encontrado. Operação Cancelada!"), QStringLiteral("I"));
        return;
    }
    m_procNFe = proc;
    m_procEventoNFe = evento;
    imprime(!evento.isEmpty());
}

// ------------------------------------------------------------ cancellation

QString CRN_NFCe::CancelaUltimaVenda(const QString& usuario, int pedidoVinculado, bool confirma) {
    db::Dataset q(m_db, QStringLiteral("SELECT V.VENNUM, V.VENATUFLG, N.CHAVE, N.PROTOCOLO, N.SITUACAO, N.ARQUIVO "
                                       "FROM VENDA V "
                                       "INNER JOIN VENDA_NFCE N ON (N.VENNUM = V.VENNUM) "
                                       "WHERE V.VENCFE_COD_RET_SAT = 6000 ORDER BY V.VENNUM DESC LIMIT 1"));
    q.open();
    if (q.isEmpty()) {
        MostraAviso(QStringLiteral("Não existe última venda disponível para cancelamento!"), QStringLiteral("I"));
        return QString();
    }
    const int vennum = q.asInt(QStringLiteral("VENNUM"));
    const QString chave = q.asString(QStringLiteral("CHAVE")).trimmed();
    const QString protocolo = q.asString(QStringLiteral("PROTOCOLO")).trimmed();
    if (q.asString(QStringLiteral("SITUACAO")).trimmed() == QLatin1String("CANCELADA") ||
        q.asString(QStringLiteral("VENATUFLG")).trimmed() == QLatin1String("2")) {
        MostraAviso(QStringLiteral("NFC-e %1\rjá cancelada anteriormente!").arg(FormataChave(chave)), QStringLiteral("I"));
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
    m_db.exec(QStringLiteral("INSERT INTO EVENTO_NFCE (CHAVE, TPEVENTO, NSEQEVENTO, DH_EVENTO, XJUST, SITUACAO, "
                             "USUARIO, DT_REGISTRO) VALUES (?, 110111, 1, ?, ?, 'ENVIADO', ?, ?)"),
              {chave, dhTexto, kJustificativaCancelamento, usuario.left(20), agora()});
    const QVariant evento = m_db.scalar(QStringLiteral("SELECT last_insert_rowid()"));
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
        arquivo = QDir(m_parametros->pastaXml).filePath(chave + QStringLiteral("-110111-01-procEventoNFe.xml"));
        try {
            gravaArquivo(arquivo, r.procEventoNFe);
        } catch (const std::exception& e) {
            erro = QString::fromUtf8(e.what());
            arquivo.clear();
        }
    }
    try {
        db::Transaction t(m_db);
        m_db.exec(QStringLiteral("UPDATE EVENTO_NFCE SET SITUACAO = ?, CSTAT = ?, XMOTIVO = ?, PROTOCOLO = ?, "
                                 "ARQUIVO = ?, DT_REGISTRO = ? WHERE ID = ?"),
                  {registrado ? QStringLiteral("REGISTRADO")
                              : (r.situacao == nfce::Situacao::SemResposta ? QStringLiteral("ENVIADO")
                                                                           : QStringLiteral("REJEITADO")),
                   r.cStat, r.xMotivo.left(255), r.nProt, arquivo, agora(), evento});
        if (registrado) {
            const QString idEvento = QStringLiteral("ID110111") + chave + QStringLiteral("01");
            m_db.exec(QStringLiteral("UPDATE VENDA_NFCE SET SITUACAO = 'CANCELADA', DT_REGISTRO = ? WHERE VENNUM = ?"),
                      {agora(), vennum});
            m_db.exec(QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT_CANC = ?, VENCFE_MSG_RET_SAT_CANC = ?, "
                                     "VENATUFLG = '2', VENUSU = ? WHERE VENNUM = ?"),
                      {kCancelado, QStringLiteral("%1 - %2").arg(r.cStat).arg(r.xMotivo).left(300), usuario.left(40),
                       vennum});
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
        MostraAviso(QStringLiteral("Erro ao Realizar Cancelamento: \r\r%1 - %2")
                        .arg(r.cStat)
                        .arg(r.xMotivo),
                    QStringLiteral("I"));
        return QString();
    }
    if (!erro.isEmpty()) {
        // Registered by the state: the event's protocol is in the log for the administrator.
        AdicionaLogGeral(false, QStringLiteral("Cancelamento da venda %1 (protocolo %2) não gravado: %3")
                                    .arg(vennum)
                                    .arg(r.nProt, erro));
        MostraAviso(QStringLiteral("Erro ao gravar retorno de cancelamento. Informe o Administrador!\rMsg. Orig.: ") +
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
            m_retaguarda.adoconRetaguarda->exec(QStringLiteral("DELETE FROM PV_PEDIDO_VINC_ECF WHERE COD_PED = ?"),
                                                {pedido});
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
