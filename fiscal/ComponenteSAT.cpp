/*
 * Keeps one SAT device in step with the PARAMETROS_SAT row and turns its refusals into ErroSAT.
 * ConfiguraSAT copies the row into m_parametros and the device; Inicializar then judges that copy,
 * not the row, so ConfiguraSAT has to come first. The activation code and the signature skip the
 * copy: callbacks read them from the row when the device asks. Answers checked by exige either
 * come back as they were or throw. The free functions at the end turn a status answer into text
 * for the panel and the command line.
 */
#include "fiscal/ComponenteSAT.h"

#include "foundation/Segredo.h"
#include "platform/db/Dataset.h"

#include <QDateTime>
#include <QDir>
#include <QSaveFile>

namespace kpdv::fiscal {

// The callbacks capture `this`, which stays valid because the unique_ptr member and the declared
// destructor leave the class neither copyable nor movable.
ComponenteSAT::ComponenteSAT(FonteParametros parametros, QString pastaEstado)
    : m_fonte(std::move(parametros)), m_pastaEstado(std::move(pastaEstado)),
      m_device(std::make_unique<sat::SatDevice>()) {
    // The secrets are read at the moment of each call, never kept here.
    m_device->setProvedorCodigoAtivacao([this] { return codigoAtivacao(); });
    m_device->setProvedorAssinatura([this] { return assinatura(); });
    // Configured from default parameters here: the row is not read until ConfiguraSAT runs.
    m_device->configura(ConfiguracaoDispositivo(m_parametros, m_pastaEstado));
}

ComponenteSAT::~ComponenteSAT() = default;

void ComponenteSAT::setSaidaLog(sat::SatDevice::SaidaLog saida, bool registraArquivo) {
    // Only stored here; ConfiguraSAT acts on it when it builds the device's configuration, so a
    // change needs another ConfiguraSAT.
    m_registraArquivo = registraArquivo;
    m_device->setSaidaLog(std::move(saida));
}

// Folds a missing source, a null dataset, a closed one and an empty one into a null pointer, so
// callers have one case to test. The source is asked again on each call; do not keep the pointer.
db::Dataset* ComponenteSAT::dataset() const {
    db::Dataset* ds = m_fonte ? m_fonte() : nullptr;
    return ds && ds->isOpen() && !ds->isEmpty() ? ds : nullptr;
}

// An empty stored code is returned without trying to unseal it. One that cannot be unsealed is
// logged and also becomes empty.
QString ComponenteSAT::codigoAtivacao() const {
    const db::Dataset* ds = dataset();
    if (!ds) return QString();
    const QString guardado = ds->asString(QStringLiteral("SAT_COD_ATIVACAO"));
    try {
        return guardado.isEmpty() ? guardado : Segredo::abre(guardado);
    } catch (const std::exception& e) {
        // Sending a wrong code would count against the device's attempts.
        m_device->log(QStringLiteral("Código de ativação ilegível: ") + QString::fromUtf8(e.what()));
        return QString();
    }
}

QString ComponenteSAT::assinatura() const {
    const db::Dataset* ds = dataset();
    return ds ? ds->asString(QStringLiteral("CONF_IDE_ASSINATURA")) : QString();
}

void ComponenteSAT::ConfiguraSAT() {
    const db::Dataset* ds = dataset();
    if (!ds) throw ErroSAT(QStringLiteral("Parâmetros do SAT não cadastrados (PARAMETROS_SAT)"));
    try {
        // When reading throws, the assignment never happens and the earlier parameters stay in
        // place.
        m_parametros = LeParametrosSAT(*ds);
    } catch (const std::exception& e) {
        throw ErroSAT(QString::fromUtf8(e.what()));
    }
    rede = m_parametros.rede;
    sat::ConfiguracaoSAT config = ConfiguracaoDispositivo(m_parametros, m_pastaEstado);
    // An empty path keeps the device from writing the log file that the sink already looks after.
    if (!m_registraArquivo) config.arquivoLog.clear();
    config.tempoLimiteMs = m_tempoLimiteMs;
    if (m_device->configura(config)) return;
    // A model change is refused while initialized (the device logs it); the
    // other settings still apply.
    if (m_device->inicializado() && config.modelo != m_device->configuracao().modelo) {
        // Second try with the model now running, so that a new time limit or log file is still
        // applied. The new model has to wait for DesInicializar and another ConfiguraSAT.
        config.modelo = m_device->configuracao().modelo;
        if (m_device->configura(config)) return;
    }
    // Reached when the refusal had nothing to do with the model, or when the second try was
    // refused too.
    throw ErroSAT(m_device->errorString());
}

void ComponenteSAT::Inicializar() {
    // A repeated call returns before the checks below, so settings changed meanwhile are not
    // judged again.
    if (m_device->inicializado()) return;
    if (m_device->configuracao().modelo == 0) {
        const QString erro = QStringLiteral("Modelo do SAT não definido (SAT_MODELO = 0)");
        m_device->log(QStringLiteral("Erro ao inicializar o SAT: ") + erro);
        throw ErroSAT(erro);
    }
    // Known now rather than at the first sale.
    const Decimal versao = m_parametros.versaoDadosEnt;
    if (versao != sat::VersaoDadosEnt007 && versao != sat::VersaoDadosEnt008) {
        const QString erro =
            QStringLiteral("Versão dos dados de entrada do CF-e %1 (CONF_INF_CFE_VERSAODADOSENT) "
                           "não suportada: use 0.07 ou 0.08")
                .arg(versao.toString(2));
        m_device->log(QStringLiteral("Erro ao inicializar o SAT: ") + erro);
        throw ErroSAT(erro);
    }
    if (!m_device->inicializa()) throw ErroSAT(m_device->errorString());
}

void ComponenteSAT::DesInicializar() {
    m_device->desinicializa();
}

// Two failures are told apart: a call that did not complete gives the device's error text, while
// an answer with another code gives function, code and message. The code is padded to five digits,
// 42 becoming 00042. The message is filled in last, so a percent sign in it is not taken for a
// placeholder.
sat::RespostaSAT ComponenteSAT::exige(const sat::RespostaSAT& r) {
    if (!r.ok()) throw ErroSAT(r.erro());
    if (!r.sucesso())
        throw ErroSAT(QStringLiteral("%1 recusado: %2 - %3")
                          .arg(sat::nomeFuncao(r.funcao()))
                          .arg(r.codigoRetorno(), 5, 10, QLatin1Char('0'))
                          .arg(r.mensagem()));
    return r;
}

void ComponenteSAT::GravaCodigoAtivacao(const QString& codigo) {
    db::Dataset* ds = dataset();
    if (!ds) throw ErroSAT(QStringLiteral("Parâmetros do SAT não cadastrados (PARAMETROS_SAT)"));
    ds->edit();
    // Sealing is inside the try as well: if it or the post fails, cancel takes the dataset out of
    // edit mode before the error goes on.
    try {
        ds->setValue(QStringLiteral("SAT_COD_ATIVACAO"), Segredo::sela(codigo));
        ds->post();
    } catch (...) {
        ds->cancel();
        throw;
    }
}

sat::StatusOperacional ComponenteSAT::ConsultarStatusOperacional() {
    if (!m_device->inicializado()) throw ErroSAT(QStringLiteral("SAT não inicializado"));
    return StatusDe(m_device->ConsultarStatusOperacional());
}

sat::StatusOperacional ComponenteSAT::StatusDe(const sat::RespostaSAT& resposta) {
    const sat::RespostaSAT r = exige(resposta);
    if (!r.statusOperacional())
        throw ErroSAT(QStringLiteral("Resposta de ConsultarStatusOperacional sem os campos de status"));
    // Set only after both checks, so a failed query leaves the previous serial number.
    numeroSerieConsultado = r.statusOperacional()->NSERIE;
    return *r.statusOperacional();
}

void ComponenteSAT::salvaXml(const QString& pasta, const QString& nome, const QByteArray& conteudo) {
    if (!m_parametros.salvarCFes) return;
    // QSaveFile writes to a temporary file and renames it on commit, so a partial XML never
    // appears under the final name. The empty folder is tested before the open because QDir would
    // take it as the current directory.
    QSaveFile f(QDir(pasta).filePath(nome));
    if (pasta.isEmpty() || !f.open(QIODevice::WriteOnly) || f.write(conteudo) != conteudo.size() ||
        !f.commit())
        m_device->log(QStringLiteral("Não foi possível gravar o XML %1 em \"%2\"").arg(nome, pasta));
}

namespace {

// 20240131154500 becomes 31/01/2024 15:45:00; a stamp that does not parse is shown as it came.
QString dataHora(const QString& carimbo) {
    const QDateTime dt = QDateTime::fromString(carimbo.trimmed(), QStringLiteral("yyyyMMddHHmmss"));
    return dt.isValid() ? dt.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : carimbo;
}

QString data(const QString& texto) {
    const QDate d = QDate::fromString(texto.trimmed(), QStringLiteral("yyyyMMdd"));
    return d.isValid() ? d.toString(QStringLiteral("dd/MM/yyyy")) : texto;
}

} // namespace

// The code is the index into the list, so the order of the texts matters. "03" gives
// BLOQUEIO_AUTONOMO; "7" or an empty code comes back unchanged.
QString TextoEstadoOperacao(const QString& codigo) {
    static const QStringList estados = {QStringLiteral("DESBLOQUEADO"), QStringLiteral("BLOQUEIO_SEFAZ"),
                                        QStringLiteral("BLOQUEIO_CONTRIBUINTE"),
                                        QStringLiteral("BLOQUEIO_AUTONOMO"),
                                        QStringLiteral("BLOQUEIO_DESATIVACAO")};
    bool ok = false;
    const int n = codigo.trimmed().toInt(&ok);
    return ok && n >= 0 && n < estados.size() ? estados.at(n) : codigo;
}

CamposStatusSAT FormataStatus(const sat::StatusOperacional& s) {
    CamposStatusSAT c;
    c.numeroSerie = s.NSERIE;
    c.ultimaConsulta = dataHora(s.DH_ATUAL);
    c.versaoLayout = s.VER_LAYOUT;
    c.certEmissao = data(s.CERT_EMISSAO);
    c.memoria = s.MT_USADA + QLatin1Char('/') + s.MT_TOTAL;
    c.versaoSB = s.VER_SB;
    c.certVencimento = data(s.CERT_VENCIMENTO);
    c.ultimoCFe = s.ULTIMO_CFE_SAT + QLatin1Char(' ') + dataHora(s.DH_CFE);
    c.status = TextoEstadoOperacao(s.ESTADO_OPERACAO);
    return c;
}

// Values stay raw, dates included, except the state, which gets its text too: "0 (DESBLOQUEADO)",
// or "9 (9)" for an unknown code.
QStringList LinhasStatus(const sat::StatusOperacional& s) {
    const std::pair<const char*, QString> campos[] = {
        {"NSERIE", s.NSERIE},
        {"TIPO_LAN", s.TIPO_LAN},
        {"LAN_IP", s.LAN_IP},
        {"LAN_MAC", s.LAN_MAC},
        {"LAN_MASK", s.LAN_MASK},
        {"LAN_GW", s.LAN_GW},
        {"LAN_DNS_1", s.LAN_DNS_1},
        {"LAN_DNS_2", s.LAN_DNS_2},
        {"STATUS_LAN", s.STATUS_LAN},
        {"NIVEL_BATERIA", s.NIVEL_BATERIA},
        {"MT_TOTAL", s.MT_TOTAL},
        {"MT_USADA", s.MT_USADA},
        {"DH_ATUAL", s.DH_ATUAL},
        {"VER_SB", s.VER_SB},
        {"VER_LAYOUT", s.VER_LAYOUT},
        {"ULTIMO_CF-E-SAT", s.ULTIMO_CFE_SAT},
        {"LISTA_INICIAL", s.LISTA_INICIAL},
        {"LISTA_FINAL", s.LISTA_FINAL},
        {"DH_CFE", s.DH_CFE},
        {"DH_ULTIMA", s.DH_ULTIMA},
        {"CERT_EMISSAO", s.CERT_EMISSAO},
        {"CERT_VENCIMENTO", s.CERT_VENCIMENTO},
        {"ESTADO_OPERACAO", s.ESTADO_OPERACAO + QStringLiteral(" (") +
                                TextoEstadoOperacao(s.ESTADO_OPERACAO) + QLatin1Char(')')},
    };
    QStringList linhas;
    for (const auto& [nome, valor] : campos)
        linhas << QLatin1String(nome) + QStringLiteral(": ") + valor;
    return linhas;
}

} // namespace kpdv::fiscal
