#include "fiscal/OperacoesSAT.h"

#include "fiscal/ImpressaoExtrato.h"
#include "foundation/Prompt.h"
#include "platform/os/Os.h"
#include "platform/sat/cfe/CFeXml.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace kpdv::fiscal {

using sat::FalhaSAT;
using sat::RespostaSAT;

HospedeSAT::~HospedeSAT() = default;

namespace {

QString indenta(const QString& xml) {
    QXmlStreamReader r(xml);
    QString saida;
    QXmlStreamWriter w(&saida);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(3);
    while (!r.atEnd()) {
        r.readNext();
        if (r.isWhitespace()) continue;
        w.writeCurrentToken(r);
    }
    // Not XML: shown as it came.
    return r.hasError() ? xml : saida;
}

QByteArray leArquivo(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        throw ErroSAT(
            QStringLiteral("Não foi possível ler o arquivo \"%1\": %2").arg(caminho, f.errorString()));
    return f.readAll();
}

void gravaArquivo(const QString& caminho, const QByteArray& conteudo, bool privado = false) {
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || f.write(conteudo) != conteudo.size() || !f.commit())
        throw ErroSAT(
            QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(caminho, f.errorString()));
    if (privado) QFile::setPermissions(caminho, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

sat::CFe carregaCFe(const QString& caminho) {
    try {
        return sat::carregarCFe(caminho, sat::Kind::Autorizado);
    } catch (const sat::CFeXmlError& e) {
        throw ErroSAT(QStringLiteral("CF-e inválido em \"%1\": %2").arg(caminho, e.mensagem()));
    }
}

} // namespace

QString TextoParaVisualizador(const QString& xml) {
    static const QRegularExpression segredos(QStringLiteral("<(codigo|senha|proxy_senha)>[^<]*</\\1>"));
    QString texto = indenta(xml);
    texto.replace(segredos, QStringLiteral("<\\1>****</\\1>"));
    return texto;
}

RespostaSAT OperacoesSAT::respondida(const RespostaSAT& r) {
    if (r.ok()) return r;
    if (r.falha() == FalhaSAT::NaoInicializado) throw ErroSAT(QStringLiteral("SAT não inicializado"));
    throw ErroSAT(QStringLiteral("%1: %2").arg(sat::nomeFuncao(r.funcao()), r.erro()));
}

bool OperacoesSAT::AlternaInicializacao() {
    m_sat.ConfiguraSAT();
    if (m_sat.Inicializado())
        m_sat.DesInicializar();
    else
        m_sat.Inicializar();
    return m_sat.Inicializado();
}

void OperacoesSAT::AtivarSAT() {
    const ParametrosSAT& p = m_sat.parametros();
    respondida(m_sat.dispositivo().AtivarSAT(1, p.emitCNPJ, p.codigoUF));
}

void OperacoesSAT::ComunicarCertificado() {
    const auto arquivo = m_hospede.AbreArquivo(kFiltroCertificado);
    if (!arquivo) return;
    const QString certificado = QString::fromUtf8(leArquivo(*arquivo));
    respondida(m_sat.dispositivo().ComunicarCertificadoICPBRASIL(certificado));
}

void OperacoesSAT::AssociarAssinatura() {
    const ParametrosSAT& p = m_sat.parametros();
    respondida(
        m_sat.dispositivo().AssociarAssinatura(p.ideCNPJ + p.emitCNPJ, m_sat.dispositivo().assinaturaAC()));
}

void OperacoesSAT::BloquearSAT() {
    respondida(m_sat.dispositivo().BloquearSAT());
}

void OperacoesSAT::DesbloquearSAT() {
    respondida(m_sat.dispositivo().DesbloquearSAT());
}

void OperacoesSAT::TrocarCodigoAtivacao() {
    const QString titulo = QStringLiteral("Trocar Código de Ativação");
    // The codes are secrets: typed hidden.
    const auto atual = prompt().input(
        titulo, QStringLiteral("Entre com o Código de Ativação ou de Emergência:"), QString(), true);
    if (!atual) return;
    const auto tipo = prompt().input(titulo,
                                     QStringLiteral("Qual o Tipo do Código Informado anteriormente ?\r"
                                                    "1 – Código de Ativação\r"
                                                    "2 – Código de Ativação de Emergência"),
                                     QStringLiteral("1"), false);
    if (!tipo) return;
    const auto novo = prompt().input(titulo, QStringLiteral("Entre com o Número do Novo Código de Ativação:"),
                                     QString(), true);
    if (!novo) return;
    bool ok = false;
    const int opcao = tipo->trimmed().toInt(&ok);
    if (!ok) throw ErroSAT(QStringLiteral("Tipo de código informado é inválido: ") + *tipo);

    const RespostaSAT r = respondida(m_sat.dispositivo().TrocarCodigoDeAtivacao(*atual, opcao, *novo, *novo));
    if (r.codigoRetorno() != 18000) return;
    m_sat.GravaCodigoAtivacao(*novo);
    m_hospede.LogSAT(QStringLiteral("Código de Ativação trocado com sucesso"));
}

void OperacoesSAT::imprime(const sat::CFe& cfe, bool resumido) {
    ImprimeExtratoVenda(m_sat.parametros().extrato, cfe, resumido);
}

void OperacoesSAT::ImprimirXmlVenda(bool resumido) {
    m_sat.ConfiguraSAT();
    if (!m_sat.cfe || m_sat.cfe->chave().isEmpty()) throw ErroSAT(QStringLiteral("Nenhum CF-e carregado"));
    imprime(*m_sat.cfe, resumido);
}

void OperacoesSAT::ReimprimirXmlVenda() {
    const auto arquivo = m_hospede.AbreArquivo(kFiltroXml);
    if (!arquivo) return;
    m_sat.ConfiguraSAT();
    m_sat.cfe = carregaCFe(*arquivo);
    imprime(*m_sat.cfe, false);
}

void OperacoesSAT::GerarXmlCancelamento() {
    const auto arquivo = m_hospede.AbreArquivo(kFiltroXml);
    if (!arquivo) return;
    m_sat.cfe = carregaCFe(*arquivo);
    const sat::CFeCanc canc = sat::CFeCanc::deCFe(*m_sat.cfe);
    m_sat.dadosCancelamento = sat::gerarXml(canc, sat::CFeXmlOptions{sat::Kind::DadosEntrada});
    m_sat.salvaXml(m_sat.pastaCancelamento(), canc.chCanc + QStringLiteral("-can-env.xml"),
                   m_sat.dadosCancelamento.toUtf8());
    const RespostaSAT r =
        respondida(m_sat.dispositivo().CancelarUltimaVenda(canc.chCanc, m_sat.dadosCancelamento));
    if (r.codigoRetorno() != 7000) return;
    m_hospede.ExibeXML(QString::fromUtf8(r.arquivo()), kVisualizadorCancelamento);
    m_sat.salvaXml(m_sat.pastaCancelamento(), canc.chCanc + QStringLiteral("-can.xml"), r.arquivo());
}

void OperacoesSAT::ConsultarSAT() {
    respondida(m_sat.dispositivo().ConsultarSAT());
}

void OperacoesSAT::ConsultarNumeroSessao() {
    const auto numero =
        prompt().input(QStringLiteral("Consultar Número de Sessão"),
                       QStringLiteral("Entre com o Número de Sessão a ser consultada:"), QString(), false);
    if (!numero) return;
    bool ok = false;
    const int sessao = numero->trimmed().toInt(&ok);
    if (!ok || sessao < 1) throw ErroSAT(QStringLiteral("Numero de sessão informado é inválido"));
    respondida(m_sat.dispositivo().ConsultarNumeroSessao(sessao));
}

void OperacoesSAT::AtualizarSoftwareSAT() {
    respondida(m_sat.dispositivo().AtualizarSoftwareSAT());
}

void OperacoesSAT::LerXmlInterfaceRede() {
    const auto arquivo = m_hospede.AbreArquivo(kFiltroXml);
    if (!arquivo) return;
    try {
        m_sat.rede = LeXmlRede(QString::fromUtf8(leArquivo(*arquivo)));
    } catch (const ErroSAT&) {
        throw;
    } catch (const std::exception& e) {
        throw ErroSAT(QString::fromUtf8(e.what()));
    }
    respondida(m_sat.dispositivo().ConfigurarInterfaceDeRede(GeraXmlRede(m_sat.rede)));
}

void OperacoesSAT::GerarXmlInterfaceRede() {
    const QString xml = GeraXmlRede(m_sat.rede, true, 3);
    m_hospede.ExibeXML(xml, kVisualizadorRede);
    const auto destino = m_hospede.SalvaArquivo(kFiltroXml, QStringLiteral("Rede.xml"));
    if (!destino) return;
    // It carries the network passwords: readable by its owner only.
    gravaArquivo(*destino, xml.toUtf8(), true);
}

void OperacoesSAT::ConfigurarInterfaceRede() {
    const QString xml = GeraXmlRede(m_sat.rede, true, 3);
    m_hospede.ExibeXML(xml, kVisualizadorRede);
    respondida(m_sat.dispositivo().ConfigurarInterfaceDeRede(xml));
}

void OperacoesSAT::TesteFimAFim() {
    if (m_sat.dadosVenda.isEmpty()) return;
    const RespostaSAT r = respondida(m_sat.dispositivo().TesteFimAFim(m_sat.dadosVenda));
    if (r.codigoRetorno() != 9000) return;
    m_hospede.ExibeXML(QString::fromUtf8(r.arquivo()), kVisualizadorVenda);
    QString chave = r.chaveConsulta();
    if (!chave.startsWith(QLatin1String("CFe"))) chave.prepend(QLatin1String("CFe"));
    m_sat.salvaXml(m_sat.pastaVenda(), chave + QStringLiteral("-teste.xml"), r.arquivo());
}

void OperacoesSAT::ExtrairLogs() {
    const auto nome = prompt().input(QStringLiteral("ExtrairLogs"),
                                     QStringLiteral("Informe o nome para criação do Arquivo de Log:"),
                                     os::programPath(QStringLiteral("SAT.LOG")), false);
    if (!nome) return;
    const RespostaSAT r = respondida(m_sat.dispositivo().ExtrairLogs());
    gravaArquivo(*nome, r.codigoRetorno() == 15000 ? r.arquivo() : QByteArray());
}

} // namespace kpdv::fiscal
