#include "fiscal/AdministracaoSAT.h"

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "fiscal/CRN_NFCe.h"
#include "fiscal/CRN_SAT.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"
#include "shell/ExtensoesMenu.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"

#include <QAction>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSaveFile>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <memory>

namespace kpdv::fiscal {

namespace {

std::unique_ptr<ComponenteSAT>& componenteGlobal() {
    static std::unique_ptr<ComponenteSAT> c;
    return c;
}

SeletorArquivos& seletor() {
    static SeletorArquivos s;
    return s;
}

// "Name|*.a|Other|*.b" as the file dialog writes it.
QString filtroQt(const QString& filtro) {
    const QStringList partes = filtro.split(QLatin1Char('|'));
    QStringList r;
    for (int i = 0; i + 1 < partes.size(); i += 2)
        r << partes.at(i) + QStringLiteral(" (") + partes.at(i + 1) + QLatin1Char(')');
    return r.join(QStringLiteral(";;"));
}

std::optional<QString> abreArquivo(const QString& filtro) {
    if (seletor().abre) return seletor().abre(filtro);
    // The program folder, where the checkout keeps its files.
    const QString f =
        QFileDialog::getOpenFileName(shell::frmMenuPrin(), QString(), os::programFolder(), filtroQt(filtro));
    return f.isEmpty() ? std::nullopt : std::optional<QString>(f);
}

std::optional<QString> salvaArquivo(const QString& filtro, const QString& nome) {
    if (seletor().salva) return seletor().salva(filtro, nome);
    const QString f = QFileDialog::getSaveFileName(
        shell::frmMenuPrin(), QString(), QDir(os::programFolder()).filePath(nome), filtroQt(filtro));
    return f.isEmpty() ? std::nullopt : std::optional<QString>(f);
}

class ServicoSATMenu;
ServicoSATMenu* servicoAtual();

// The component as the main menu drives it, and the window side of the S@T
// operations.
class ServicoSATMenu : public shell::ServicoSAT, public HospedeSAT {
public:
    explicit ServicoSATMenu(shell::TfrmMenuPrin& menu) : m_menu(&menu), m_ops(Componente(), *this) {
        criaEntradas();
    }

    bool Inicializado() const override { return Componente().Inicializado(); }
    bool EmiteNoSAT() const override { return !data::dmVDA || !EmiteNFCe(*data::dmVDA->adoconnVendas); }

    void Inicializa() override {
        Componente().ConfiguraSAT();
        Componente().Inicializar();
        atualizaLegenda();
    }

    QString ConsultaStatus(shell::TfrmMenuPrin& menu) override {
        ComponenteSAT& c = Componente();
        if (!c.Inicializado()) throw ErroSAT(QStringLiteral("SAT não inicializado"));
        const sat::RespostaSAT r = c.dispositivo().ConsultarStatusOperacional();
        menu.LogSAT(r.textoOriginal());
        menu.LogSAT(QStringLiteral("Fim Consulta Status Operacional"));
        const CamposStatusSAT s = FormataStatus(c.StatusDe(r));
        const std::pair<const char*, QString> campos[] = {
            {"edtNumSerie", s.numeroSerie},      {"edtUltConsulta", s.ultimaConsulta},
            {"edtVersaoLayout", s.versaoLayout}, {"edtCertEmissao", s.certEmissao},
            {"edtMemoria", s.memoria},           {"edtVerSwBasico", s.versaoSB},
            {"edtCertVencto", s.certVencimento}, {"edtUltCFe", s.ultimoCFe},
            {"edtStatusSAT", s.status},
        };
        for (const auto& [nome, valor] : campos)
            if (auto* edt = menu.findChild<QLineEdit*>(QLatin1String(nome))) edt->setText(valor);
        return s.numeroSerie;
    }

    // HospedeSAT
    void LogSAT(const QString& texto) override { m_menu->LogSAT(texto); }

    // The S@T menu's own operations bring the viewer up.
    void ExibeXML(const QString& xml, const QString& visualizador) override {
        QPlainTextEdit* v = CarregaXML(xml, visualizador);
        v->window()->show();
        v->window()->raise();
    }

    // Sales and cancellations only fill the viewer: it stays hidden until
    // the S@T menu shows it, never over the sale screen.
    QPlainTextEdit* CarregaXML(const QString& xml, const QString& visualizador) {
        const QString texto = TextoParaVisualizador(xml);
        const QString arquivo = os::programPath(visualizador + QStringLiteral("-temp.xml"));
        QSaveFile f(arquivo);
        if (!f.open(QIODevice::WriteOnly) || f.write(texto.toUtf8()) < 0 || !f.commit())
            throw ErroSAT(
                QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2").arg(arquivo, f.errorString()));
        QFile lido(arquivo);
        if (!lido.open(QIODevice::ReadOnly)) throw ErroSAT(QStringLiteral("Não foi possível ler ") + arquivo);
        QPlainTextEdit* v = visualizador_(visualizador);
        v->setPlainText(QString::fromUtf8(lido.readAll()));
        return v;
    }

    std::optional<QString> AbreArquivo(const QString& filtro) override { return abreArquivo(filtro); }
    std::optional<QString> SalvaArquivo(const QString& filtro, const QString& nome) override {
        return salvaArquivo(filtro, nome);
    }

    shell::TfrmMenuPrin* menu() const { return m_menu; }

private:
    QPlainTextEdit* visualizador_(const QString& nome) {
        QPointer<QPlainTextEdit>& v = m_visualizadores[nome];
        if (!v) {
            auto* janela = new QDialog(m_menu);
            janela->setObjectName(QStringLiteral("frm") + nome);
            janela->setWindowTitle(QStringLiteral("XML - ") + nome);
            janela->resize(640, 480);
            auto* layout = new QVBoxLayout(janela);
            v = new QPlainTextEdit(janela);
            v->setObjectName(nome);
            v->setReadOnly(true);
            v->setLineWrapMode(QPlainTextEdit::NoWrap);
            layout->addWidget(v);
        }
        return v;
    }

    void atualizaLegenda() {
        if (m_inicializar)
            m_inicializar->setText(Componente().Inicializado() ? QStringLiteral("DesInicializar")
                                                               : QStringLiteral("Inicializar"));
    }

    QAction* entrada(const char* submenu, const char* objeto, const QString& legenda,
                     std::function<void(OperacoesSAT&)> acao) {
        auto* menuPai = m_menu->findChild<QMenu*>(QLatin1String(submenu));
        if (!menuPai) return nullptr;
        auto* a = menuPai->addAction(legenda);
        a->setObjectName(QLatin1String(objeto));
        if (acao) {
            QObject::connect(a, &QAction::triggered, m_menu, [this, acao] {
                // Errors go to the SAT log through the error hook; nothing is shown.
                try {
                    acao(m_ops);
                } catch (const std::exception& e) {
                    m_menu->TrataErro(e);
                }
            });
        }
        return a;
    }

    void criaEntradas() {
        using O = OperacoesSAT;
        m_inicializar = entrada("mnuSATAtivacao", "actInicializarSAT",
                                Componente().Inicializado() ? QStringLiteral("DesInicializar")
                                                            : QStringLiteral("Inicializar S@T"),
                                [this](O& o) {
                                    const auto legenda = qScopeGuard([this] { atualizaLegenda(); });
                                    o.AlternaInicializacao();
                                });
        entrada("mnuSATAtivacao", "actAtivarSAT", QStringLiteral("Ativar S@T"), &O::AtivarSAT);
        entrada("mnuSATAtivacao", "actComunicarCertificado", QStringLiteral("Comunicar Certificado"),
                &O::ComunicarCertificado);
        entrada("mnuSATAtivacao", "actAssociarAssinatura", QStringLiteral("Associar Assinatura"),
                &O::AssociarAssinatura);
        entrada("mnuSATAtivacao", "actBloquearSAT", QStringLiteral("Bloquear S@T"), &O::BloquearSAT);
        entrada("mnuSATAtivacao", "actDesbloquearSAT", QStringLiteral("Desbloquar S@T"), &O::DesbloquearSAT);
        entrada("mnuSATAtivacao", "actTrocarCodigoAtivacao", QStringLiteral("Trocar Código de Ativação"),
                &O::TrocarCodigoAtivacao);

        entrada("mnuSATVenda", "actImprimirXmlVenda", QStringLiteral("Imprimir XML Venda"),
                [](O& o) { o.ImprimirXmlVenda(false); });
        entrada("mnuSATVenda", "actImprimirXmlVendaResumido", QStringLiteral("Imprimir XML Venda Resumido"),
                [](O& o) { o.ImprimirXmlVenda(true); });
        entrada("mnuSATVenda", "actReimprimirXmlVenda", QStringLiteral("Reimprimir XML Venda"),
                &O::ReimprimirXmlVenda);

        entrada("mnuSATCancelamento", "actGerarXmlCancelamento", QStringLiteral("Gerar XML Cancelamento"),
                &O::GerarXmlCancelamento);
        entrada("mnuSATCancelamento", "actEnviarCancelamento", QStringLiteral("Enviar Cancelamento"),
                nullptr);
        entrada("mnuSATCancelamento", "actImprimirExtratoCancelamento",
                QStringLiteral("Imprimir Extrato Cancelamento"), nullptr);

        // The "&Status S@T" button runs the status query.
        entrada("mnuSATConsultas", "actConsultarStatusOperacional",
                QStringLiteral("Consultar Status Operacional"), nullptr);
        entrada("mnuSATConsultas", "actConsultarSAT", QStringLiteral("Consultar S@T"), &O::ConsultarSAT);
        entrada("mnuSATConsultas", "actConsultarNumeroSessao", QStringLiteral("Consultar Número Sessão"),
                &O::ConsultarNumeroSessao);

        entrada("mnuSATConfiguracao", "actAtualizarSoftwareSAT", QStringLiteral("Atualizar Software S@T"),
                &O::AtualizarSoftwareSAT);
        entrada("mnuSATConfiguracao", "actLerXmlInterfaceRede", QStringLiteral("Ler XML Interface Rede"),
                &O::LerXmlInterfaceRede);
        entrada("mnuSATConfiguracao", "actGerarXmlInterfaceRede", QStringLiteral("Gerar XML Interface Rede"),
                &O::GerarXmlInterfaceRede);
        entrada("mnuSATConfiguracao", "actConfigurarInterfaceRede",
                QStringLiteral("Configurar Interface Rede"), &O::ConfigurarInterfaceRede);

        entrada("mnuSATTestes", "actTesteFimAFim", QStringLiteral("Teste Fim a Fim"), &O::TesteFimAFim);
        entrada("mnuSATTestes", "actExtrairLogs", QStringLiteral("Extrair Logs"), &O::ExtrairLogs);
    }

    QPointer<shell::TfrmMenuPrin> m_menu;
    OperacoesSAT m_ops;
    QPointer<QAction> m_inicializar;
    QHash<QString, QPointer<QPlainTextEdit>> m_visualizadores;
};

ServicoSATMenu* servicoAtual() {
    shell::TfrmMenuPrin* menu = shell::frmMenuPrin();
    return menu ? dynamic_cast<ServicoSATMenu*>(menu->sat()) : nullptr;
}

} // namespace

ComponenteSAT& Componente() {
    auto& c = componenteGlobal();
    if (!c) {
        c = std::make_unique<ComponenteSAT>(
            [] { return data::dmVDA ? data::dmVDA->adodtsSATParam.get() : nullptr; }, os::programFolder());
        ComponenteSAT* comp = c.get();
        // The menu writes the SAT log file (its error hook's lines go there too).
        comp->setSaidaLog(
            [comp](const QString& linha) {
                if (shell::TfrmMenuPrin* menu = shell::frmMenuPrin()) {
                    menu->setArquivoLogSAT(comp->parametros().arquivoLog);
                    menu->LogComponenteSAT(linha);
                    return;
                }
                const QString arquivo = comp->parametros().arquivoLog;
                QFile f(arquivo);
                if (!arquivo.isEmpty() && f.open(QIODevice::Append | QIODevice::Text))
                    f.write(QDateTime::currentDateTime()
                                .toString(QStringLiteral("dd/MM/yyyy hh:mm:ss:zzz - "))
                                .toUtf8() +
                            linha.toUtf8() + '\n');
            },
            false);
        if (data::dmVDA) {
            // The sale screen and the cancellation reach the component through the emitter
            // of the path NFCE_EMISSAO chooses.
            const auto configura = [](auto& emissor) {
                emissor->setExibeXml(
                    [](const QString& xml, const QString& visualizador) { ExibeXML(xml, visualizador); });
                emissor->setRemoveVinculoPedido([](int pedido) {
                    if (!data::dmRetaguarda || !data::dmRetaguarda->Conectado())
                        throw std::runtime_error("retaguarda não conectada");
                    data::dmRetaguarda->adoconRetaguarda->exec(
                        QStringLiteral("DELETE FROM PV_PEDIDO_VINC_ECF WHERE COD_PED = ?"), {pedido});
                });
            };
            if (EmiteNFCe(*data::dmVDA->adoconnVendas)) {
                auto emissor = std::make_unique<CRN_NFCe>(*data::dmVDA->adoconnVendas);
                configura(emissor);
                DefineEmissor(std::move(emissor));
            } else {
                auto emissor = std::make_unique<CRN_SAT>(*data::dmVDA->adoconnVendas, *comp);
                configura(emissor);
                DefineEmissor(std::move(emissor));
            }
        }
    }
    return *c;
}

void LiberaComponenteSAT() {
    DefineEmissor(nullptr);
    componenteGlobal().reset();
}

void ConfiguraSAT() {
    Componente().ConfiguraSAT();
    if (shell::TfrmMenuPrin* menu = shell::frmMenuPrin())
        menu->setArquivoLogSAT(Componente().parametros().arquivoLog);
}

void LogSAT(const QString& texto) {
    if (shell::TfrmMenuPrin* menu = shell::frmMenuPrin()) menu->LogSAT(texto);
}

void ExibeXML(const QString& xml, const QString& visualizador) {
    if (ServicoSATMenu* s = servicoAtual()) s->CarregaXML(xml, visualizador);
}

bool NumeroSerieConfere() {
    db::Dataset* ds = data::dmVDA ? data::dmVDA->adodtsSATParam.get() : nullptr;
    if (!ds || !ds->isOpen()) throw ErroSAT(QStringLiteral("Parâmetros do SAT não abertos (PARAMETROS_SAT)"));
    const QString parametro =
        ds->isEmpty() ? QString() : ds->asString(QStringLiteral("SAT_NR_SERIE_EQP")).trimmed();
    return !parametro.isEmpty() && parametro == Componente().numeroSerieConsultado.trimmed();
}

void setSeletorArquivos(SeletorArquivos s) {
    seletor() = std::move(s);
}

void RegistraSAT() {
    shell::Extensoes().criaServicoSAT = [](shell::TfrmMenuPrin& menu) -> std::unique_ptr<shell::ServicoSAT> {
        return std::make_unique<ServicoSATMenu>(menu);
    };
}

} // namespace kpdv::fiscal
