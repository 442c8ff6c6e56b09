#include "shell/UF_frmParametro.h"

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "foundation/Biblio.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/os/Os.h"
#include "shell/Aplicacao.h"
#include "shell/ExtensoesMenu.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "widgets/controls/CoresVcl.h"
#include "widgets/controls/Maiusculas.h"

#include "ui_UF_frmParametro.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>

namespace kpdv::shell {

namespace {

const QString P = QStringLiteral("PARAMETRO");
const QString S = QStringLiteral("PARAMETROS_SAT");
const QString N = QStringLiteral("PARAMETROS_NFCE");
const QString kSimNao = QStringLiteral("S");
const char* const kOriginal = "valorOriginal";
const QString kSenhaMascarada = QStringLiteral("********");

QString valorDe(const QHash<QString, QString>& h, const QString& coluna) {
    for (auto it = h.begin(); it != h.end(); ++it)
        if (it.key().compare(coluna, Qt::CaseInsensitive) == 0) return it.value();
    return {};
}

// The screen's values of the table a column belongs to.
QHash<QString, QString>& valoresDa(AlteracoesParametros& a, const QString& tabela) {
    return tabela == P ? a.parametro : tabela == S ? a.sat : a.nfce;
}
const QHash<QString, QString>& valoresDa(const AlteracoesParametros& a, const QString& tabela) {
    return tabela == P ? a.parametro : tabela == S ? a.sat : a.nfce;
}

QString mensagemDe(const std::exception& e) {
    if (const auto* d = dynamic_cast<const db::Error*>(&e)) return d->message();
    return QString::fromUtf8(e.what());
}

QString usuarioLogado() {
    TfrmMenuPrin* menu = frmMenuPrin();
    return menu ? menu->UsuarioLogado : QString();
}

// Names and passwords typed in the grids are kept in upper case; a password
// shows only as a mask.
class DelegadoGrade : public QStyledItemDelegate {
public:
    DelegadoGrade(int colunaSenha, bool maiusculas, QObject* pai)
        : QStyledItemDelegate(pai), m_colunaSenha(colunaSenha), m_maiusculas(maiusculas) {}

    QWidget* createEditor(QWidget* pai, const QStyleOptionViewItem&,
                          const QModelIndex& indice) const override {
        auto* e = new QLineEdit(pai);
        if (m_maiusculas) widgets::ForcaMaiusculas(e);
        if (indice.column() == m_colunaSenha) e->setEchoMode(QLineEdit::Password);
        return e;
    }
    void setEditorData(QWidget* editor, const QModelIndex& indice) const override {
        auto* e = static_cast<QLineEdit*>(editor);
        e->setText(indice.column() == m_colunaSenha ? indice.data(Qt::UserRole).toString()
                                                    : indice.data(Qt::DisplayRole).toString());
    }
    void setModelData(QWidget* editor, QAbstractItemModel* modelo, const QModelIndex& indice) const override {
        const QString texto = static_cast<QLineEdit*>(editor)->text();
        if (indice.column() == m_colunaSenha) {
            modelo->setData(indice, texto, Qt::UserRole);
            modelo->setData(indice, texto.isEmpty() ? QString() : kSenhaMascarada, Qt::DisplayRole);
        } else {
            modelo->setData(indice, texto, Qt::DisplayRole);
        }
    }

private:
    int m_colunaSenha;
    bool m_maiusculas;
};

QTableWidget* novaGrade(const QStringList& titulos) {
    auto* g = new QTableWidget(0, int(titulos.size()));
    g->setHorizontalHeaderLabels(titulos);
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    g->setTabKeyNavigation(false);
    g->verticalHeader()->setVisible(false);
    g->horizontalHeader()->setStretchLastSection(true);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return g;
}

QTableWidgetItem* item(const QString& texto, bool editavel) {
    auto* i = new QTableWidgetItem(texto);
    if (!editavel) i->setFlags(i->flags() & ~Qt::ItemIsEditable);
    return i;
}

} // namespace

TfrmParametro::TfrmParametro(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmParametro>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    for (int i = 0; i < 3; ++i) {
        m_paineis[i] = new QLabel(this);
        ui->stbParametro->addWidget(m_paineis[i], i == 0 ? 1 : 0);
    }
    m_paineis[1]->setMinimumWidth(140);
    m_paineis[2]->setText(QStringLiteral("UF_FrmParametro"));
    MontaPaginas();
    setMinimumSize(760, 520);

    connect(ui->btnAlterar, &QPushButton::clicked, this, &TfrmParametro::actAlterarExecute);
    connect(ui->btnSalvar, &QPushButton::clicked, this, &TfrmParametro::actSalvarExecute);
    connect(ui->btnCancelar, &QPushButton::clicked, this, &TfrmParametro::actCancelarExecute);
    connect(ui->btnFechar, &QPushButton::clicked, this, &TfrmParametro::actFecharExecute);
    connect(ui->pgcPrincipal, &QTabWidget::currentChanged, this, &TfrmParametro::pgcPrincipalChange);
    const auto atalho = [this](QKeySequence tecla, QPushButton* botao) {
        connect(new QShortcut(tecla, this), &QShortcut::activated, botao, [botao] {
            if (botao->isEnabled()) botao->click();
        });
    };
    atalho(QKeySequence(Qt::Key_F2), ui->btnAlterar);
    atalho(QKeySequence(Qt::Key_F3), ui->btnSalvar);
    atalho(QKeySequence(Qt::Key_F4), ui->btnCancelar);
    Estado(false, QString());
}

TfrmParametro::~TfrmParametro() = default;

QTabWidget* TfrmParametro::pgcPrincipal() const {
    return ui->pgcPrincipal;
}
QPushButton* TfrmParametro::btnAlterar() const {
    return ui->btnAlterar;
}
QPushButton* TfrmParametro::btnSalvar() const {
    return ui->btnSalvar;
}
QPushButton* TfrmParametro::btnCancelar() const {
    return ui->btnCancelar;
}
QPushButton* TfrmParametro::btnFechar() const {
    return ui->btnFechar;
}
QPushButton* TfrmParametro::btnCopiaCaixaERP() const {
    return m_btnCopiaCaixaERP;
}
QPushButton* TfrmParametro::btnIncluiUsuario() const {
    return m_btnIncluiUsuario;
}
QPushButton* TfrmParametro::btnExcluiUsuario() const {
    return m_btnExcluiUsuario;
}
QTableWidget* TfrmParametro::grdUsuarios() const {
    return m_grdUsuarios;
}
QTableWidget* TfrmParametro::grdFormasPagto() const {
    return m_grdFormas;
}
QLabel* TfrmParametro::PainelStatus(int indice) const {
    return indice >= 0 && indice < 3 ? m_paineis[indice] : nullptr;
}

QWidget* TfrmParametro::Controle(const QString& coluna) const {
    const Campo* c = CampoDe(coluna);
    return c ? c->controle : nullptr;
}

// ------------------------------------------------------------------ pages

QWidget* TfrmParametro::NovaPagina(QTabWidget* pai, const QString& titulo) {
    // Each page scrolls, so the window fits the smallest screen.
    auto* rolagem = new QScrollArea;
    rolagem->setWidgetResizable(true);
    rolagem->setFrameShape(QFrame::NoFrame);
    auto* conteudo = new QWidget;
    auto* form = new QFormLayout(conteudo);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->setRowWrapPolicy(QFormLayout::DontWrapRows);
    rolagem->setWidget(conteudo);
    if (pai)
        pai->addTab(rolagem, titulo);
    else
        ui->layIntegracao->addWidget(rolagem);
    return conteudo;
}

namespace {
QGroupBox* grupo(QWidget* pagina, const QString& titulo) {
    auto* g = new QGroupBox(titulo);
    new QFormLayout(g);
    static_cast<QFormLayout*>(pagina->layout())->addRow(g);
    return g;
}
} // namespace

QWidget* TfrmParametro::AdicionaCampo(QWidget* pagina, const QString& tabela, const QString& coluna,
                                      const QString& rotulo, Tipo tipo, QStringList opcoes,
                                      bool somenteLeitura) {
    auto* form = static_cast<QFormLayout*>(pagina->layout());
    QWidget* controle = nullptr;
    QWidget* linha = nullptr;
    QStringList valores;
    switch (tipo) {
    case Tipo::Marca: {
        auto* c = new QCheckBox(rotulo);
        valores = opcoes;
        controle = c;
        form->addRow(QString(), c);
        break;
    }
    case Tipo::Lista:
    case Tipo::Filial:
    case Tipo::CondPagto: {
        auto* c = new QComboBox;
        for (const QString& o : opcoes) {
            const QString valor = o.section(QLatin1Char('|'), 0, 0);
            c->addItem(o.section(QLatin1Char('|'), 1), valor);
            valores << valor;
        }
        connect(c, &QComboBox::currentIndexChanged, this, &TfrmParametro::AtualizaDependencias);
        controle = c;
        break;
    }
    case Tipo::Pasta:
    case Tipo::Arquivo: {
        auto* e = new QLineEdit;
        auto* b = new QPushButton(QStringLiteral("..."));
        b->setAutoDefault(false);
        b->setMaximumWidth(40);
        b->setToolTip(tipo == Tipo::Pasta ? QStringLiteral("Escolher diretório")
                                          : QStringLiteral("Escolher arquivo"));
        b->setProperty("seletor", true);
        connect(b, &QPushButton::clicked, this, [this, e, tipo, rotulo] {
            const QString atual = e->text();
            const QString escolhido = tipo == Tipo::Pasta
                                          ? QFileDialog::getExistingDirectory(this, rotulo, atual)
                                          : QFileDialog::getOpenFileName(this, rotulo, atual);
            if (!escolhido.isEmpty()) e->setText(QDir::toNativeSeparators(escolhido));
        });
        linha = new QWidget;
        auto* h = new QHBoxLayout(linha);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(e, 1);
        h->addWidget(b);
        controle = e;
        break;
    }
    case Tipo::Senha:
    case Tipo::Segredo: {
        auto* e = new QLineEdit;
        e->setEchoMode(QLineEdit::Password);
        if (tipo == Tipo::Senha) {
            widgets::ForcaMaiusculas(e);
            e->setPlaceholderText(QStringLiteral("(digite para trocar a senha)"));
        }
        controle = e;
        break;
    }
    default:
        controle = new QLineEdit;
        break;
    }
    controle->setObjectName(coluna);
    if (tipo != Tipo::Marca) {
        auto* legenda = new QLabel(rotulo);
        legenda->setBuddy(controle);
        form->addRow(legenda, linha ? linha : controle);
    }
    m_campos.push_back({tabela, coluna, tipo, controle, somenteLeitura, valores});
    return controle;
}

void TfrmParametro::MontaPaginas() {
    using T = Tipo;
    const QStringList simNao = {QStringLiteral("S|Sim"), QStringLiteral("N|Não")};
    const QStringList marcaSN = {QStringLiteral("S"), QStringLiteral("N")};

    // ....Integração ERP....
    QWidget* erp = NovaPagina(nullptr, {});
    AdicionaCampo(erp, P, QStringLiteral("Filial"), QStringLiteral("Filial"), T::Filial);
    AdicionaCampo(erp, P, QStringLiteral("CliCons"), QStringLiteral("Cliente Consumidor"), T::Numero);
    AdicionaCampo(erp, P, QStringLiteral("INTEGRACAO_PDV_AUTOMATICA"),
                  QStringLiteral("Integração Automatizada - Vendas"), T::Lista, simNao);
    AdicionaCampo(erp, P, QStringLiteral("PARTIMEOUTCAPMON"),
                  QStringLiteral("Tempo de Execução(em segundos) - Vendas e Carga de Produtos"), T::Numero);
    QGroupBox* formas = grupo(erp, QStringLiteral("Formas de Pagto (Retaguarda X PDV)"));
    AdicionaCampo(formas, P, QStringLiteral("CPG_PDV_Dinheiro"), QStringLiteral("Dinheiro"), T::CondPagto);
    AdicionaCampo(formas, P, QStringLiteral("CPG_PDV_Ticket"), QStringLiteral("Ticket"), T::CondPagto);
    AdicionaCampo(formas, P, QStringLiteral("CPG_PDV_Convenio"), QStringLiteral("Convênio"), T::CondPagto);
    AdicionaCampo(formas, P, QStringLiteral("CPG_PDV_Cartao"), QStringLiteral("Cartão"), T::CondPagto);
    AdicionaCampo(formas, P, QStringLiteral("CPG_PDV_Cheque"), QStringLiteral("Cheque"), T::CondPagto);
    QGroupBox* vendedor = grupo(erp, QStringLiteral("Vendedor Padrão"));
    AdicionaCampo(vendedor, P, QStringLiteral("VendPdr"), QStringLiteral("Vendedor Padrão"), T::Numero);
    AdicionaCampo(vendedor, P, QStringLiteral("VDRPADRAO_CONVENIO"), QStringLiteral("Convênio"), T::Marca,
                  marcaSN);
    QGroupBox* layout = grupo(erp, QStringLiteral("Tipo Layout"));
    auto* tarvello = new QRadioButton(QStringLiteral("Padrão Tarvello"));
    tarvello->setChecked(true);
    tarvello->setEnabled(false);
    static_cast<QFormLayout*>(layout->layout())->addRow(tarvello);

    // ....S@T....
    QTabWidget* sat = ui->pgcSAT;
    QWidget* eqp = NovaPagina(sat, QStringLiteral("Dados do Equipamento SAT CFe"));
    AdicionaCampo(eqp, S, QStringLiteral("SAT_ARQ_LOG"), QStringLiteral("Arq.Log:"), T::Texto);
    m_btnArqLog = new QPushButton(QStringLiteral("Abrir Arq.Log..."));
    m_btnArqLog->setAutoDefault(false);
    static_cast<QFormLayout*>(eqp->layout())->addRow(QString(), m_btnArqLog);
    connect(m_btnArqLog, &QPushButton::clicked, this, &TfrmParametro::btnArqLogClick);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_MODELO"), QStringLiteral("Modelo"), T::Lista,
                  {QStringLiteral("0|satNenhum"), QStringLiteral("1|satDinamico_cdecl"),
                   QStringLiteral("2|satDinamico_stdcall")},
                  true);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_COD_ATIVACAO"), QStringLiteral("Código de Ativação"),
                  T::Segredo, {}, true);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_PATH_DLL"), QStringLiteral("Caminho DLL - Instalação SAT"),
                  T::Arquivo);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_PATH_CFE_VENDA"), QStringLiteral("Diretório CFe Venda"),
                  T::Pasta);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_PATH_CFE_CANCELAMENTO"),
                  QStringLiteral("Diretório CFe Cancelamento"), T::Pasta);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_CODIGO_UF"), QStringLiteral("Cód.UF"), T::Numero);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_SALVAR_CFES"), QStringLiteral("Salvar CFes"), T::Marca, marcaSN,
                  true);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_FORMATAR_XML"), QStringLiteral("Formatar XML"), T::Marca,
                  marcaSN, true);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_UTF8"), QStringLiteral("UTF8"), T::Marca, marcaSN, true);
    AdicionaCampo(eqp, S, QStringLiteral("SAT_NR_SERIE_EQP"), QStringLiteral("Número de Série"), T::Texto);
    m_btnCopiaCaixaERP = new QPushButton(QStringLiteral("Atribui &Config Cadastro Caixa ERP"));
    m_btnCopiaCaixaERP->setAutoDefault(false);
    static_cast<QFormLayout*>(eqp->layout())->addRow(QString(), m_btnCopiaCaixaERP);
    connect(m_btnCopiaCaixaERP, &QPushButton::clicked, this, &TfrmParametro::btnCopiaCaixaERPClick);
    AdicionaCampo(eqp, S, QStringLiteral("CONF_IDE_NUMEROCAIXA"), QStringLiteral("Num.Caixa"), T::Texto, {},
                  true);
    AdicionaCampo(eqp, S, QStringLiteral("CONF_IDE_TIPOAMBIENTE"), QStringLiteral("Ambiente"), T::Lista,
                  {QStringLiteral("0|Produção"), QStringLiteral("1|Homologação")}, true);
    AdicionaCampo(eqp, S, QStringLiteral("CONF_INF_CFE_VERSAODADOSENT"), QStringLiteral("Versão"), T::Texto,
                  {}, true);
    AdicionaCampo(eqp, S, QStringLiteral("CONF_PAGINADECODIGO"), QStringLiteral("Pág.Código:"), T::Numero, {},
                  true);

    QWidget* emitente = NovaPagina(sat, QStringLiteral("Dados Emitente"));
    AdicionaCampo(emitente, S, QStringLiteral("CONF_EMIT_CNPJ"), QStringLiteral("CNPJ"), T::Texto);
    AdicionaCampo(emitente, S, QStringLiteral("CONF_EMIT_IE"), QStringLiteral("Insc.Estadual"), T::Texto);
    AdicionaCampo(emitente, S, QStringLiteral("CONF_EMIT_IM"), QStringLiteral("Insc.Municipal"), T::Texto);
    AdicionaCampo(emitente, S, QStringLiteral("CONF_EMIT_CREGTRIB"), QStringLiteral("Regime Tributario"),
                  T::Lista, {QStringLiteral("0|Simples Nacional"), QStringLiteral("1|Regime Normal")});
    AdicionaCampo(emitente, S, QStringLiteral("CONF_EMIT_CREGTRIBISSQN"),
                  QStringLiteral("Regime Trib. ISSQN"), T::Lista,
                  {QStringLiteral("0|Microempresa Municipal"), QStringLiteral("1|Estimativa"),
                   QStringLiteral("2|Sociedade Profissionais"), QStringLiteral("3|Cooperativa"),
                   QStringLiteral("4|MEI"), QStringLiteral("5|ME EPP"), QStringLiteral("6|Nenhum")});
    AdicionaCampo(emitente, S, QStringLiteral("CONF_EMIT_INDRATISSQN"), QStringLiteral("Ind.Rat.ISSQN"),
                  T::Lista, {QStringLiteral("0|Sim"), QStringLiteral("1|Não")});

    QWidget* swHouse = NovaPagina(sat, QStringLiteral("Dados Sw.House"));
    AdicionaCampo(swHouse, S, QStringLiteral("CONF_IDE_CNPJ"), QStringLiteral("CNPJ"), T::Texto);
    AdicionaCampo(swHouse, S, QStringLiteral("CONF_IDE_ASSINATURA"),
                  QStringLiteral("Assinatura Sw.House (344 caracteres)"), T::Texto);

    QWidget* rede = NovaPagina(sat, QStringLiteral("Rede"));
    AdicionaCampo(rede, S, QStringLiteral("REDE_INTERNET_TIPO"), QStringLiteral("Tipo Internet"), T::Lista,
                  {QStringLiteral("0|ETHE"), QStringLiteral("1|WIFI")});
    AdicionaCampo(rede, S, QStringLiteral("REDE_LAN_TIPO"), QStringLiteral("Tipo Rede"), T::Lista,
                  {QStringLiteral("0|DHCP"), QStringLiteral("1|PPPoE"), QStringLiteral("2|IPFIX")});
    QGroupBox* ipfix = grupo(rede, QStringLiteral("IPFIX"));
    AdicionaCampo(ipfix, S, QStringLiteral("REDE_LAN_IP"), QStringLiteral("IP"), T::Texto);
    AdicionaCampo(ipfix, S, QStringLiteral("REDE_LAN_MASK"), QStringLiteral("Máscara"), T::Texto);
    AdicionaCampo(ipfix, S, QStringLiteral("REDE_LAN_GW"), QStringLiteral("Gateway"), T::Texto);
    AdicionaCampo(ipfix, S, QStringLiteral("REDE_LAN_DNS1"), QStringLiteral("DNS 1"), T::Texto);
    AdicionaCampo(ipfix, S, QStringLiteral("REDE_LAN_DNS2"), QStringLiteral("DNS 2"), T::Texto);
    QGroupBox* pppoe = grupo(rede, QStringLiteral("PPPoE"));
    AdicionaCampo(pppoe, S, QStringLiteral("REDE_USUARIO"), QStringLiteral("Usuário"), T::Texto);
    AdicionaCampo(pppoe, S, QStringLiteral("REDE_SENHA"), QStringLiteral("Senha"), T::Segredo);
    QGroupBox* wifi = grupo(rede, QStringLiteral("WiFi"));
    AdicionaCampo(wifi, S, QStringLiteral("REDE_WIFI_SSID"), QStringLiteral("SSID"), T::Texto);
    AdicionaCampo(wifi, S, QStringLiteral("REDE_WIFI_SENHA"), QStringLiteral("Senha"), T::Segredo);
    AdicionaCampo(wifi, S, QStringLiteral("REDE_WIFI_SEG"), QStringLiteral("Seg:"), T::Lista,
                  {QStringLiteral("0|NONE"), QStringLiteral("1|WEP"), QStringLiteral("2|WAP_ENTERPRISE"),
                   QStringLiteral("3|WAP_PERSONAL")});
    QGroupBox* proxy = grupo(rede, QStringLiteral("Proxy"));
    AdicionaCampo(proxy, S, QStringLiteral("REDE_PROXY"), QStringLiteral("Proxy"), T::Lista,
                  {QStringLiteral("0|0 - Não usa proxy"), QStringLiteral("1|1 - Proxy com configuração"),
                   QStringLiteral("2|2 - Proxy transparente")});
    AdicionaCampo(proxy, S, QStringLiteral("REDE_PROXY_IP"), QStringLiteral("IP"), T::Texto);
    AdicionaCampo(proxy, S, QStringLiteral("REDE_PROXY_PORTA"), QStringLiteral("Porta"), T::Numero);
    AdicionaCampo(proxy, S, QStringLiteral("REDE_PROXY_USER"), QStringLiteral("Usuário"), T::Texto);
    AdicionaCampo(proxy, S, QStringLiteral("REDE_PROXY_SENHA"), QStringLiteral("Senha"), T::Segredo);
    m_grupoIPFIX = ipfix;
    m_grupoPPPoE = pppoe;
    m_grupoWiFi = wifi;

    QWidget* impressao = NovaPagina(sat, QStringLiteral("Impressão"));
    AdicionaCampo(impressao, S, QStringLiteral("IMP_LARGURA_BOBINA"), QStringLiteral("Largura"), T::Numero);
    AdicionaCampo(impressao, S, QStringLiteral("IMP_MARGEM_TOPO"), QStringLiteral("Topo"), T::Numero);
    AdicionaCampo(impressao, S, QStringLiteral("IMP_MARGEM_FUNDO"), QStringLiteral("Fundo"), T::Numero);
    AdicionaCampo(impressao, S, QStringLiteral("IMP_MARGEM_ESQUERDA"), QStringLiteral("Esquerda"), T::Numero);
    AdicionaCampo(impressao, S, QStringLiteral("IMP_MARGEM_DIREITA"), QStringLiteral("Direita"), T::Numero);
    AdicionaCampo(impressao, S, QStringLiteral("IMP_MOSTRA_PREVIEW"),
                  QStringLiteral("Habilita Pré-Visualização"), T::Marca, marcaSN);

    QWidget* credenciadoras = NovaPagina(sat, QStringLiteral("Credenciadoras"));
    m_grdCredenciadoras = novaGrade(
        {QStringLiteral("Código"), QStringLiteral("Empresa"), QStringLiteral("CNPJ"), QStringLiteral("Ativo"),
         QStringLiteral("Padrão"), QStringLiteral("Rede (gerenciador de cartão)")});
    m_grdCredenciadoras->setItemDelegate(new DelegadoGrade(-1, true, m_grdCredenciadoras));
    m_grdCredenciadoras->setTabKeyNavigation(true);
    m_btnIncluiCredenciadora = new QPushButton(QStringLiteral("+ Incluir [Ins]"));
    m_btnExcluiCredenciadora = new QPushButton(QStringLiteral("- Excluir [Del]"));
    auto* botoesCred = new QWidget;
    auto* hc = new QHBoxLayout(botoesCred);
    hc->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* b : {m_btnIncluiCredenciadora, m_btnExcluiCredenciadora}) {
        b->setAutoDefault(false);
        hc->addWidget(b);
    }
    hc->addStretch();
    static_cast<QFormLayout*>(credenciadoras->layout())->addRow(botoesCred);
    static_cast<QFormLayout*>(credenciadoras->layout())->addRow(m_grdCredenciadoras);
    connect(m_btnIncluiCredenciadora, &QPushButton::clicked, this,
            &TfrmParametro::btnIncluiCredenciadoraClick);
    connect(m_btnExcluiCredenciadora, &QPushButton::clicked, this,
            &TfrmParametro::btnExcluiCredenciadoraClick);
    for (auto [tecla, botao] : {std::pair{Qt::Key_Insert, m_btnIncluiCredenciadora},
                                std::pair{Qt::Key_Delete, m_btnExcluiCredenciadora}}) {
        auto* atalho = new QShortcut(QKeySequence(tecla), m_grdCredenciadoras);
        atalho->setContext(Qt::WidgetWithChildrenShortcut);
        connect(atalho, &QShortcut::activated, botao, [botao] {
            if (botao->isEnabled()) botao->click();
        });
    }

    MontaPaginaNFCe();

    // ....PDV....
    QTabWidget* pdv = ui->pgcPDV;
    AdicionaCampo(NovaPagina(pdv, QStringLiteral("Empresa")), P, QStringLiteral("PAREMP"),
                  QStringLiteral("Empresa"), T::Texto);
    QWidget* logo = NovaPagina(pdv, QStringLiteral("Logo"));
    AdicionaCampo(logo, P, QStringLiteral("PARDIRLOGO"), QStringLiteral("Diretório do Logotipo"), T::Arquivo);
    AdicionaCampo(logo, P, QStringLiteral("PARLOGEXT"), QStringLiteral("Alongar Imagem"), T::Marca, marcaSN);
    AdicionaCampo(NovaPagina(pdv, QStringLiteral("Impressora")), P, QStringLiteral("PARNOMEIMPFISCAL"),
                  QStringLiteral("Impressora"), T::Lista,
                  {QStringLiteral("1|BEMATECH"), QStringLiteral("2|DARUMA"), QStringLiteral("3|BEMATECH MFD"),
                   QStringLiteral("4|DARUMA MFD")});
    QWidget* fonte = NovaPagina(pdv, QStringLiteral("Fonte"));
    QWidget* cor =
        AdicionaCampo(fonte, P, QStringLiteral("PARCORLBL"), QStringLiteral("Fonte"), T::Cor, {}, true);
    static_cast<QLineEdit*>(cor)->setReadOnly(true);
    m_amostraCor = new QLabel(QStringLiteral("Texto de exemplo"));
    m_btnCor = new QPushButton(QStringLiteral("Escolher c&or..."));
    m_btnCor->setAutoDefault(false);
    static_cast<QFormLayout*>(fonte->layout())->addRow(m_btnCor, m_amostraCor);
    connect(m_btnCor, &QPushButton::clicked, this, &TfrmParametro::btnCorClick);
    AdicionaCampo(NovaPagina(pdv, QStringLiteral("Balança")), P, QStringLiteral("PARHABBALANCA"),
                  QStringLiteral("Hab. Balança"), T::Marca, marcaSN);
    QWidget* etiqueta = NovaPagina(pdv, QStringLiteral("Etiqueta"));
    AdicionaCampo(etiqueta, P, QStringLiteral("QTD_CARACT_COD_ETIQUETA"), QStringLiteral("Código do produto"),
                  T::Lista, {QStringLiteral("0|4 dígitos"), QStringLiteral("1|6 dígitos")});
    AdicionaCampo(etiqueta, P, QStringLiteral("CAMPO_VARIAVEL_ETIQUETA"), QStringLiteral("Campo variável"),
                  T::Lista, {QStringLiteral("0|Valor Total"), QStringLiteral("1|Quantidade")});

    QWidget* usuarios = NovaPagina(pdv, QStringLiteral("Usuários"));
    m_grdUsuarios =
        novaGrade({QStringLiteral("Usuário"), QStringLiteral("Senha"), QStringLiteral("Gerente")});
    m_grdUsuarios->setItemDelegate(new DelegadoGrade(1, true, m_grdUsuarios));
    // Tab walks name, password and manager box; Ctrl+Tab leaves the grid.
    m_grdUsuarios->setTabKeyNavigation(true);
    m_btnIncluiUsuario = new QPushButton(QStringLiteral("+ Incluir [Ins]"));
    m_btnExcluiUsuario = new QPushButton(QStringLiteral("- Excluir [Del]"));
    auto* botoes = new QWidget;
    auto* hb = new QHBoxLayout(botoes);
    hb->setContentsMargins(0, 0, 0, 0);
    for (QPushButton* b : {m_btnIncluiUsuario, m_btnExcluiUsuario}) {
        b->setAutoDefault(false);
        hb->addWidget(b);
    }
    hb->addStretch();
    static_cast<QFormLayout*>(usuarios->layout())->addRow(botoes);
    static_cast<QFormLayout*>(usuarios->layout())->addRow(m_grdUsuarios);
    connect(m_btnIncluiUsuario, &QPushButton::clicked, this, &TfrmParametro::btnIncluiUsuarioClick);
    connect(m_btnExcluiUsuario, &QPushButton::clicked, this, &TfrmParametro::btnExcluiUsuarioClick);
    const auto teclaGrade = [this](Qt::Key tecla, QPushButton* botao) {
        auto* s = new QShortcut(QKeySequence(tecla), m_grdUsuarios);
        s->setContext(Qt::WidgetWithChildrenShortcut);
        connect(s, &QShortcut::activated, botao, [botao] {
            if (botao->isEnabled()) botao->click();
        });
    };
    teclaGrade(Qt::Key_Insert, m_btnIncluiUsuario);
    teclaGrade(Qt::Key_Delete, m_btnExcluiUsuario);

    AdicionaCampo(NovaPagina(pdv, QStringLiteral("Mov. Diário")), P, QStringLiteral("PARDIRGERMOV"),
                  QStringLiteral("Diretório para gerar o Movimento Diário"), T::Pasta);
    QWidget* retaguarda = NovaPagina(pdv, QStringLiteral("Retaguarda"));
    AdicionaCampo(retaguarda, P, QStringLiteral("PARDIRCAPMONITOR"),
                  QStringLiteral("Diretório para capturar produtos"), T::Pasta);
    AdicionaCampo(retaguarda, P, QStringLiteral("PARNOMARQCAPPRO"),
                  QStringLiteral("Nome do arquivo sem a extensão"), T::Texto);
    QWidget* pagamento = NovaPagina(pdv, QStringLiteral("Pagamento"));
    QGroupBox* dinheiro = grupo(pagamento, QStringLiteral("Desconto à vista"));
    AdicionaCampo(dinheiro, P, QStringLiteral("PARDESCVLR"),
                  QStringLiteral("Vlr.Venda para permitir desconto acima de:"), T::Numero);
    AdicionaCampo(dinheiro, P, QStringLiteral("PARDESCMAX"), QStringLiteral("% Desconto"), T::Numero);
    QGroupBox* diferenca = grupo(pagamento, QStringLiteral("Diferença aceita"));
    AdicionaCampo(diferenca, P, QStringLiteral("PARDIFACE"), QStringLiteral("% Aceite"), T::Numero);
    AdicionaCampo(diferenca, P, QStringLiteral("PARDIFACEVLR"), QStringLiteral("Valor"), T::Numero);
    QGroupBox* ticket = grupo(pagamento, QStringLiteral("Ticket"));
    AdicionaCampo(ticket, P, QStringLiteral("PARDESCTICKET"), QStringLiteral("% Desconto"), T::Numero);
    AdicionaCampo(pagamento, P, QStringLiteral("PARSENDSCINC"),
                  QStringLiteral("Senha Desconto Incondicional"), T::Senha);
    AdicionaCampo(NovaPagina(pdv, QStringLiteral("Caixa")), P, QStringLiteral("PARCODCAIXA"),
                  QStringLiteral("Código do Caixa"), T::Numero, {}, true);
    QWidget* cheque = NovaPagina(pdv, QStringLiteral("Cheque"));
    AdicionaCampo(cheque, P, QStringLiteral("PARDIGCHC"), QStringLiteral("Hab. Digitação Cheque"), T::Marca,
                  marcaSN);
    AdicionaCampo(cheque, P, QStringLiteral("PARHABCMC7"), QStringLiteral("Hab. Leitura CMC7"), T::Marca,
                  marcaSN);
    QWidget* venda = NovaPagina(pdv, QStringLiteral("Venda"));
    AdicionaCampo(venda, P, QStringLiteral("PARTAMDESPRO"),
                  QStringLiteral("Tamanho da Descrição do Produto na Emissão do Ticket (0-Completa)"),
                  T::Numero);
    AdicionaCampo(venda, P, QStringLiteral("PARHABDIGPRCVDA"),
                  QStringLiteral("Habilita digitação do valor unitário"), T::Marca, marcaSN);
    AdicionaCampo(venda, P, QStringLiteral("PARHABVINCPED"), QStringLiteral("Habilita Vincular Pedido"),
                  T::Marca, marcaSN);
    AdicionaCampo(venda, P, QStringLiteral("HAB_DESCONTO_ITEM"), QStringLiteral("Habilita desconto por item"),
                  T::Marca, marcaSN);
    QWidget* formasPagto = NovaPagina(pdv, QStringLiteral("Formas de Pagto."));
    m_grdFormas = novaGrade({QStringLiteral("Forma Pagto. PDV"), QStringLiteral("Forma Pagto. ECF")});
    m_grdFormas->setItemDelegate(new DelegadoGrade(-1, false, m_grdFormas));
    static_cast<QFormLayout*>(formasPagto->layout())->addRow(m_grdFormas);
    QWidget* lei = NovaPagina(pdv, QStringLiteral("Legislação"));
    AdicionaCampo(lei, P, QStringLiteral("HAB_TRIB_LEI_TRANSP"), QStringLiteral("Habilita lei"), T::Lista,
                  simNao);
    AdicionaCampo(lei, P, QStringLiteral("TIPO_CALC_TRIB_LEI_TRANSP"), QStringLiteral("Tipo de cálculo"),
                  T::Lista, {QStringLiteral("0|R$"), QStringLiteral("1|%")});
    AdicionaCampo(lei, P, QStringLiteral("FONTE_TRIB_LEI_TRANSP"), QStringLiteral("Fonte dos tributos"),
                  T::Texto);
    AdicionaCampo(NovaPagina(pdv, QStringLiteral("Convênio")), P, QStringLiteral("HAB_DESC_ITEM_CONVENIO"),
                  QStringLiteral("Habilita desconto automático por item"), T::Marca, marcaSN);

    for (const Campo& c : m_campos)
        if (auto* e = qobject_cast<QLineEdit*>(c.controle))
            connect(e, &QLineEdit::textChanged, this, &TfrmParametro::AtualizaDependencias);
}

void TfrmParametro::MontaPaginaNFCe() {
    using T = Tipo;
    auto* aba = new QWidget;
    auto* v = new QVBoxLayout(aba);
    m_pgcNFCe = new QTabWidget;
    v->addWidget(m_pgcNFCe);
    ui->pgcPrincipal->addTab(aba, QStringLiteral("....&NFC-e...."));

    QWidget* emissao = NovaPagina(m_pgcNFCe, QStringLiteral("Emissão"));
    AdicionaCampo(emissao, N, QStringLiteral("NFCE_EMISSAO"), QStringLiteral("Documento fiscal emitido"),
                  T::Lista, {QStringLiteral("SAT|CF-e pelo SAT"), QStringLiteral("NFCE|NFC-e (modelo 65)")});
    QStringList ufs;
    for (const char* uf : {"AC", "AL", "AM", "AP", "BA", "CE", "DF", "ES", "GO", "MA", "MG", "MS", "MT", "PA",
                           "PB", "PE", "PI", "PR", "RJ", "RN", "RO", "RR", "RS", "SC", "SE", "SP", "TO"})
        ufs << QStringLiteral("%1|%1").arg(QLatin1String(uf));
    AdicionaCampo(emissao, N, QStringLiteral("NFCE_UF"), QStringLiteral("UF"), T::Lista, ufs);
    AdicionaCampo(emissao, N, QStringLiteral("NFCE_TPAMB"), QStringLiteral("Ambiente"), T::Lista,
                  {QStringLiteral("1|Produção"), QStringLiteral("2|Homologação")});
    AdicionaCampo(emissao, N, QStringLiteral("NFCE_SERIE"), QStringLiteral("Série"), T::Numero);
    AdicionaCampo(emissao, N, QStringLiteral("NFCE_PROXIMO_NUMERO"), QStringLiteral("Próximo número"),
                  T::Numero);
    AdicionaCampo(emissao, N, QStringLiteral("NFCE_VERSAO_QRCODE"), QStringLiteral("Versão do QR Code"),
                  T::Lista, {QStringLiteral("3|Versão 3"), QStringLiteral("2|Versão 2 (com CSC)")});
    AdicionaCampo(emissao, N, QStringLiteral("NFCE_TEMPO_LIMITE"),
                  QStringLiteral("Tempo limite da SEFAZ (segundos)"), T::Numero);
    AdicionaCampo(emissao, N, QStringLiteral("NFCE_PASTA_XML"), QStringLiteral("Pasta dos XML da NFC-e"),
                  T::Pasta);
    AdicionaCampo(emissao, N, QStringLiteral("NFCE_MENSAGEM_CONSUMIDOR"),
                  QStringLiteral("Mensagem ao consumidor"), T::Texto);

    QWidget* certificado = NovaPagina(m_pgcNFCe, QStringLiteral("Certificado e CSC"));
    AdicionaCampo(certificado, N, QStringLiteral("NFCE_CERTIFICADO"),
                  QStringLiteral("Certificado A1 (PKCS#12)"), T::Arquivo);
    AdicionaCampo(certificado, N, QStringLiteral("NFCE_SENHA_CERTIFICADO"),
                  QStringLiteral("Senha do certificado"), T::Segredo);
    AdicionaCampo(certificado, N, QStringLiteral("NFCE_BUNDLE_AC"),
                  QStringLiteral("Certificados das AC da SEFAZ (PEM)"), T::Arquivo);
    AdicionaCampo(certificado, N, QStringLiteral("NFCE_BUNDLE_ICP"),
                  QStringLiteral("Cadeia ICP-Brasil das respostas (vazio: a das AC)"), T::Arquivo);
    AdicionaCampo(certificado, N, QStringLiteral("NFCE_ARQUIVO_ENDERECOS"),
                  QStringLiteral("Arquivo de endereços da SEFAZ (vazio: o do programa)"), T::Arquivo);
    AdicionaCampo(certificado, N, QStringLiteral("NFCE_ID_CSC"), QStringLiteral("Identificação do CSC"),
                  T::Numero);
    AdicionaCampo(certificado, N, QStringLiteral("NFCE_CSC"), QStringLiteral("CSC"), T::Segredo);

    QWidget* emitente = NovaPagina(m_pgcNFCe, QStringLiteral("Emitente"));
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_CNPJ"), QStringLiteral("CNPJ"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_IE"), QStringLiteral("Insc.Estadual"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_XNOME"), QStringLiteral("Razão social"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_XFANT"), QStringLiteral("Nome fantasia"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_XLGR"), QStringLiteral("Logradouro"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_NRO"), QStringLiteral("Número"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_XCPL"), QStringLiteral("Complemento"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_XBAIRRO"), QStringLiteral("Bairro"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_CMUN"), QStringLiteral("Município (código IBGE)"),
                  T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_XMUN"), QStringLiteral("Município"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_CEP"), QStringLiteral("CEP"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_FONE"), QStringLiteral("Telefone"), T::Texto);
    AdicionaCampo(emitente, N, QStringLiteral("NFCE_EMIT_CRT"), QStringLiteral("Regime tributário"), T::Lista,
                  {QStringLiteral("1|1 - Simples Nacional"),
                   QStringLiteral("2|2 - Simples Nacional, excesso de sublimite"),
                   QStringLiteral("3|3 - Regime Normal"), QStringLiteral("4|4 - Simples Nacional, MEI")});

    QWidget* tecnico = NovaPagina(m_pgcNFCe, QStringLiteral("Resp. Técnico"));
    AdicionaCampo(tecnico, N, QStringLiteral("NFCE_RESPTEC_CNPJ"), QStringLiteral("CNPJ"), T::Texto);
    AdicionaCampo(tecnico, N, QStringLiteral("NFCE_RESPTEC_CONTATO"), QStringLiteral("Contato"), T::Texto);
    AdicionaCampo(tecnico, N, QStringLiteral("NFCE_RESPTEC_EMAIL"), QStringLiteral("E-mail"), T::Texto);
    AdicionaCampo(tecnico, N, QStringLiteral("NFCE_RESPTEC_FONE"), QStringLiteral("Telefone"), T::Texto);
}

const TfrmParametro::Campo* TfrmParametro::CampoDe(const QString& coluna) const {
    for (const Campo& c : m_campos)
        if (c.coluna.compare(coluna, Qt::CaseInsensitive) == 0) return &c;
    return nullptr;
}

// ------------------------------------------------------------ values

void TfrmParametro::MostraValor(const Campo& c, const QString& texto) {
    c.controle->setProperty(kOriginal, texto);
    if (auto* e = qobject_cast<QLineEdit*>(c.controle)) {
        e->setText(texto);
    } else if (auto* m = qobject_cast<QCheckBox*>(c.controle)) {
        m->setChecked(!c.valores.isEmpty() && texto == c.valores.first());
    } else if (auto* l = qobject_cast<QComboBox*>(c.controle)) {
        int i = l->findData(texto);
        if (i < 0 && !texto.isEmpty()) {
            // A stored value the list does not know stays as it is.
            l->addItem(texto, texto);
            i = l->count() - 1;
        }
        l->setCurrentIndex(i);
    }
    if (c.tipo == Tipo::Cor && m_amostraCor) {
        QPalette p = m_amostraCor->palette();
        p.setColor(QPalette::WindowText, widgets::CorVcl(texto));
        m_amostraCor->setPalette(p);
    }
}

QString TfrmParametro::LeValor(const Campo& c) const {
    const QString original = c.controle->property(kOriginal).toString();
    if (auto* e = qobject_cast<QLineEdit*>(c.controle)) return e->text();
    if (auto* m = qobject_cast<QCheckBox*>(c.controle)) {
        // A value outside the pair (empty) is kept until the box is changed.
        const bool marcadoAntes = !c.valores.isEmpty() && original == c.valores.first();
        if (m->isChecked() == marcadoAntes) return original;
        return m->isChecked() ? c.valores.value(0) : c.valores.value(1);
    }
    if (auto* l = qobject_cast<QComboBox*>(c.controle))
        return l->currentIndex() < 0 ? original : l->currentData().toString();
    return original;
}

QString TfrmParametro::Valor(const QString& coluna) const {
    const Campo* c = CampoDe(coluna);
    return c ? LeValor(*c) : QString();
}

// ------------------------------------------------------------ opening

void TfrmParametro::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TfrmParametro::FormShow() {
    ui->pgcPrincipal->setCurrentIndex(0);
    ui->pgcSAT->setCurrentIndex(0);
    ui->pgcPDV->setCurrentIndex(0);
    m_pgcNFCe->setCurrentIndex(0);
    Estado(false, QString());
    try {
        if (!m_edicao) m_edicao = std::make_unique<EdicaoParametros>(*data::dmVDA->adoconnVendas);
        m_edicao->Abre();
        CarregaRetaguarda();
        MostraDados();
    } catch (const std::exception& e) {
        MostraAviso(QStringLiteral("Erro ao abrir os parâmetros. Msg.Original: ") + mensagemDe(e),
                    QStringLiteral("E"));
        ui->btnAlterar->setEnabled(false);
        return;
    }
    ui->btnAlterar->setFocus();
}

void TfrmParametro::CarregaRetaguarda() {
    for (Campo& c : m_campos) {
        if (c.tipo != Tipo::Filial && c.tipo != Tipo::CondPagto) continue;
        auto* l = static_cast<QComboBox*>(c.controle);
        const QSignalBlocker bloqueio(l);
        l->clear();
    }
    if (!data::dmRetaguarda) return;
    try {
        db::Connection& conexao = *data::dmRetaguarda->adoconRetaguarda;
        conexao.ensureOpen();
        db::Dataset divisoes(conexao, QStringLiteral("SELECT COD_DIV, RAZAO_SOCIAL FROM TDIVISAO"));
        divisoes.open();
        db::Dataset condicoes(
            conexao, QStringLiteral("SELECT COD_PAGTO, DESCRICAO FROM TCPG ORDER BY COD_EMP, COD_PAGTO"));
        condicoes.open();
        for (Campo& c : m_campos) {
            if (c.tipo != Tipo::Filial && c.tipo != Tipo::CondPagto) continue;
            auto* l = static_cast<QComboBox*>(c.controle);
            const QSignalBlocker bloqueio(l);
            db::Dataset& ds = c.tipo == Tipo::Filial ? divisoes : condicoes;
            const QString codigo =
                c.tipo == Tipo::Filial ? QStringLiteral("COD_DIV") : QStringLiteral("COD_PAGTO");
            const QString nome =
                c.tipo == Tipo::Filial ? QStringLiteral("RAZAO_SOCIAL") : QStringLiteral("DESCRICAO");
            for (ds.first(); !ds.eof(); ds.next()) {
                const QString valor = ds.asString(codigo);
                if (l->findData(valor) < 0)
                    l->addItem(valor + QStringLiteral(" - ") + ds.asString(nome), valor);
            }
        }
    } catch (const std::exception& e) {
        // The stored codes are still shown and kept.
        MostraAviso(QStringLiteral(
                        "Sem conexão com a base de retaguarda: filiais e condições de pagamento mostram só "
                        "os códigos gravados. Msg.Original: ") +
                        mensagemDe(e),
                    QStringLiteral("I"));
    }
}

void TfrmParametro::MostraDados() {
    const AlteracoesParametros atual = m_edicao->Atuais();
    for (const Campo& c : m_campos)
        MostraValor(c, valorDe(valoresDa(atual, c.tabela), c.coluna));
    MostraUsuarios(atual.usuarios);
    MostraFormas(atual.formas);
    MostraCredenciadoras(atual.administradoras.value_or(QVector<AdministradoraCartao>{}));
    AtualizaDependencias();
}

void TfrmParametro::MostraCredenciadoras(const QVector<AdministradoraCartao>& lista) {
    QTableWidget* g = m_grdCredenciadoras;
    g->setRowCount(0);
    const auto marca = [](bool ligada) {
        auto* i = item(QString(), false);
        i->setFlags(i->flags() | Qt::ItemIsUserCheckable);
        i->setCheckState(ligada ? Qt::Checked : Qt::Unchecked);
        return i;
    };
    for (const AdministradoraCartao& a : lista) {
        const int r = g->rowCount();
        g->insertRow(r);
        // A stored code stays: payments name their administrator by it.
        auto* codigo = item(a.codigo, a.codigoOriginal.isEmpty());
        codigo->setData(Qt::UserRole + 1, a.codigoOriginal);
        g->setItem(r, 0, codigo);
        g->setItem(r, 1, item(a.empresa, true));
        g->setItem(r, 2, item(a.cnpj, true));
        g->setItem(r, 3, marca(a.ativo));
        g->setItem(r, 4, marca(a.padrao));
        g->setItem(r, 5, item(a.rede, true));
    }
}

void TfrmParametro::MostraUsuarios(const QVector<UsuarioTela>& usuarios) {
    QTableWidget* g = m_grdUsuarios;
    g->setRowCount(0);
    for (const UsuarioTela& u : usuarios) {
        const int r = g->rowCount();
        g->insertRow(r);
        auto* nome = item(u.nome, true);
        nome->setData(Qt::UserRole + 1, u.nomeOriginal);
        g->setItem(r, 0, nome);
        auto* senha = item(u.senhaNova.isEmpty() ? QString() : kSenhaMascarada, true);
        senha->setData(Qt::UserRole, u.senhaNova);
        g->setItem(r, 1, senha);
        auto* gerente = item(QString(), false);
        gerente->setFlags(gerente->flags() | Qt::ItemIsUserCheckable);
        gerente->setCheckState(u.gerente ? Qt::Checked : Qt::Unchecked);
        g->setItem(r, 2, gerente);
    }
}

void TfrmParametro::MostraFormas(const QVector<FormaPagtoTela>& formas) {
    QTableWidget* g = m_grdFormas;
    g->setRowCount(0);
    for (const FormaPagtoTela& f : formas) {
        const int r = g->rowCount();
        g->insertRow(r);
        auto* descricao = item(f.descricao, false);
        descricao->setData(Qt::UserRole, f.codigo);
        g->setItem(r, 0, descricao);
        g->setItem(r, 1, item(f.formaEcf, true));
    }
}

AlteracoesParametros TfrmParametro::LeTela() const {
    AlteracoesParametros a;
    for (const Campo& c : m_campos)
        valoresDa(a, c.tabela).insert(c.coluna, LeValor(c));
    for (int r = 0; r < m_grdUsuarios->rowCount(); ++r) {
        UsuarioTela u;
        u.nomeOriginal = m_grdUsuarios->item(r, 0)->data(Qt::UserRole + 1).toString();
        u.nome = m_grdUsuarios->item(r, 0)->text();
        u.senhaNova = m_grdUsuarios->item(r, 1)->data(Qt::UserRole).toString();
        u.gerente = m_grdUsuarios->item(r, 2)->checkState() == Qt::Checked;
        a.usuarios.push_back(u);
    }
    for (int r = 0; r < m_grdFormas->rowCount(); ++r)
        a.formas.push_back({m_grdFormas->item(r, 0)->data(Qt::UserRole).toInt(),
                            m_grdFormas->item(r, 0)->text(), m_grdFormas->item(r, 1)->text()});
    QVector<AdministradoraCartao> credenciadoras;
    for (int r = 0; r < m_grdCredenciadoras->rowCount(); ++r) {
        const auto texto = [&](int k) { return m_grdCredenciadoras->item(r, k)->text(); };
        const auto marcada = [&](int k) {
            return m_grdCredenciadoras->item(r, k)->checkState() == Qt::Checked;
        };
        AdministradoraCartao c;
        c.codigoOriginal = m_grdCredenciadoras->item(r, 0)->data(Qt::UserRole + 1).toString();
        c.codigo = texto(0);
        c.empresa = texto(1);
        c.cnpj = texto(2);
        c.ativo = marcada(3);
        c.padrao = marcada(4);
        c.rede = texto(5);
        credenciadoras << c;
    }
    a.administradoras = credenciadoras;
    return a;
}

bool TfrmParametro::TelaAlterada() const {
    if (!m_edicao) return false;
    const AlteracoesParametros atual = m_edicao->Atuais();
    const AlteracoesParametros tela = LeTela();
    for (const Campo& c : m_campos) {
        const QString t = valorDe(valoresDa(tela, c.tabela), c.coluna);
        if (c.tipo == Tipo::Senha ? !t.isEmpty() : t != valorDe(valoresDa(atual, c.tabela), c.coluna))
            return true;
    }
    return tela.usuarios != atual.usuarios || tela.formas != atual.formas ||
           tela.administradoras != atual.administradoras;
}

// ------------------------------------------------------------ state

void TfrmParametro::Estado(bool editando, const QString& status) {
    m_editando = editando;
    ui->btnAlterar->setEnabled(!editando);
    ui->btnSalvar->setEnabled(editando);
    ui->btnCancelar->setEnabled(editando);
    for (QPushButton* b : findChildren<QPushButton*>())
        if (b->property("seletor").toBool()) b->setEnabled(editando);
    for (QPushButton* b : {m_btnCopiaCaixaERP, m_btnArqLog, m_btnCor, m_btnIncluiUsuario, m_btnExcluiUsuario,
                           m_btnIncluiCredenciadora, m_btnExcluiCredenciadora})
        b->setEnabled(editando);
    const auto gatilhos = editando ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                         QAbstractItemView::AnyKeyPressed
                                   : QAbstractItemView::NoEditTriggers;
    m_grdUsuarios->setEditTriggers(gatilhos);
    m_grdFormas->setEditTriggers(gatilhos);
    m_grdCredenciadoras->setEditTriggers(gatilhos);
    for (int r = 0; r < m_grdCredenciadoras->rowCount(); ++r)
        for (int k : {3, 4}) {
            QTableWidgetItem* marca = m_grdCredenciadoras->item(r, k);
            marca->setFlags(editando ? marca->flags() | Qt::ItemIsUserCheckable
                                     : marca->flags() & ~Qt::ItemIsUserCheckable);
        }
    for (int r = 0; r < m_grdUsuarios->rowCount(); ++r) {
        QTableWidgetItem* g = m_grdUsuarios->item(r, 2);
        g->setFlags(editando ? g->flags() | Qt::ItemIsUserCheckable : g->flags() & ~Qt::ItemIsUserCheckable);
    }
    m_paineis[1]->setText(status);
    AtualizaDependencias();
}

void TfrmParametro::AtualizaDependencias() {
    const bool wifi = Valor(QStringLiteral("REDE_INTERNET_TIPO")) == QLatin1String("1");
    const QString lan = Valor(QStringLiteral("REDE_LAN_TIPO"));
    if (m_grupoWiFi) m_grupoWiFi->setVisible(wifi);
    if (m_grupoPPPoE) m_grupoPPPoE->setVisible(lan == QLatin1String("1"));
    if (m_grupoIPFIX) m_grupoIPFIX->setVisible(lan == QLatin1String("2"));
    const QString proxy = Valor(QStringLiteral("REDE_PROXY"));
    const bool usaProxy = !proxy.isEmpty() && proxy != QLatin1String("0");
    const bool lei = Valor(QStringLiteral("HAB_TRIB_LEI_TRANSP")) != QLatin1String("N");
    for (const Campo& c : m_campos) {
        bool ativo = true;
        if (c.coluna.startsWith(QLatin1String("REDE_PROXY_"))) ativo = usaProxy;
        if (c.coluna == QLatin1String("TIPO_CALC_TRIB_LEI_TRANSP")) ativo = lei;
        const bool editavel = m_editando && !c.somenteLeitura;
        if (auto* e = qobject_cast<QLineEdit*>(c.controle)) {
            e->setReadOnly(!editavel);
            e->setEnabled(ativo);
            // A field that cannot be typed into looks like the window, not like an edit.
            QPalette p = e->palette();
            p.setColor(QPalette::Base, palette().color(editavel ? QPalette::Base : QPalette::Window));
            e->setPalette(p);
        } else {
            c.controle->setEnabled(ativo && editavel);
        }
    }
    if (m_amostraCor) {
        QPalette p = m_amostraCor->palette();
        p.setColor(QPalette::WindowText, widgets::CorVcl(Valor(QStringLiteral("PARCORLBL"))));
        m_amostraCor->setPalette(p);
    }
}

void TfrmParametro::MostraPagina(QWidget* controle) {
    for (QWidget* w = controle; w; w = w->parentWidget()) {
        auto* pilha = qobject_cast<QStackedWidget*>(w->parentWidget());
        if (!pilha) continue;
        if (auto* abas = qobject_cast<QTabWidget*>(pilha->parentWidget())) abas->setCurrentWidget(w);
    }
    for (QWidget* w = controle; w; w = w->parentWidget())
        if (auto* rolagem = qobject_cast<QScrollArea*>(w)) rolagem->ensureWidgetVisible(controle);
}

void TfrmParametro::FocaCampo(const QString& coluna) {
    QWidget* alvo = Controle(coluna);
    if (!alvo && (coluna == QLatin1String("USUNOM") || coluna == QLatin1String("USUSEN") ||
                  coluna == QLatin1String("USUTIP")))
        alvo = m_grdUsuarios;
    if (!alvo && coluna == QLatin1String("FORMA_PAGTO_ECF")) alvo = m_grdFormas;
    static const QStringList credenciadoras = {QStringLiteral("CODIGO"), QStringLiteral("EMPRESA"),
                                               QStringLiteral("CNPJ"), QStringLiteral("PADRAO"),
                                               QStringLiteral("NOME_REDE")};
    if (!alvo && credenciadoras.contains(coluna)) alvo = m_grdCredenciadoras;
    if (!alvo) return;
    MostraPagina(alvo);
    alvo->setFocus();
}

// ------------------------------------------------------------ actions

void TfrmParametro::actAlterarExecute() {
    if (m_editando || !m_edicao) return;
    ui->pgcPrincipal->setCurrentIndex(0);
    Estado(true, QStringLiteral("Alterar"));
    if (QWidget* primeiro = Controle(QStringLiteral("Filial"))) primeiro->setFocus();
}

void TfrmParametro::actSalvarExecute() {
    if (!m_editando) return;
    QStringList avisos;
    EdicaoParametros::Resultado resultado;
    try {
        resultado = m_edicao->Salva(LeTela(), usuarioLogado(), &avisos);
    } catch (const ErroCampo& e) {
        QString texto = e.mensagem();
        if (QWidget* campo = Controle(e.coluna())) {
            // A chooser's edit sits in a row of its own.
            auto* form = qobject_cast<QFormLayout*>(campo->parentWidget()->layout());
            if (!form) {
                campo = campo->parentWidget();
                form = qobject_cast<QFormLayout*>(campo->parentWidget()->layout());
            }
            if (auto* legenda = form ? qobject_cast<QLabel*>(form->labelForField(campo)) : nullptr)
                texto = legenda->text() + QStringLiteral(": ") + texto;
        }
        MostraAviso(texto, QStringLiteral("I"));
        FocaCampo(e.coluna());
        return;
    } catch (const std::exception& e) {
        // Nothing was kept; the edit stays open with what was typed.
        MostraAviso(
            QStringLiteral("Erro ao salvar os parâmetros: nenhuma alteração foi gravada. Msg.Original: ") +
                mensagemDe(e),
            QStringLiteral("E"));
        return;
    }
    for (const QString& aviso : avisos)
        MostraAviso(aviso, QStringLiteral("I"));
    ui->pgcPrincipal->setCurrentIndex(0);
    MostraDados();
    if (resultado == EdicaoParametros::Resultado::SemAlteracao) {
        // Nothing new to load: no record, and the program goes on.
        Estado(false, QStringLiteral("Sem alterações"));
        MostraAviso(QStringLiteral("Nenhuma alteração foi feita nos parâmetros."), QStringLiteral("I"));
        ui->btnAlterar->setFocus();
        return;
    }
    Estado(false, QStringLiteral("Gravado"));
    MostraAviso(
        QStringLiteral("Alterações salvas com sucesso! O aplicativo fechará automaticamente para efetivar as "
                       "novas parametrizações. Por favor reabra o aplicativo."),
        QStringLiteral("I"));
    TerminaAplicacao();
}

void TfrmParametro::actCancelarExecute() {
    if (!m_editando) return;
    MostraDados();
    ui->pgcPrincipal->setCurrentIndex(0);
    Estado(false, QStringLiteral("Cancelado"));
    ui->btnAlterar->setFocus();
}

void TfrmParametro::actFecharExecute() {
    reject();
}

void TfrmParametro::reject() {
    if (m_editando && TelaAlterada() &&
        !Confirma(QStringLiteral("Descartar as alterações feitas nos parâmetros?"), QStringLiteral("N")))
        return;
    Estado(false, QString());
    if (m_edicao) m_edicao->Fecha();
    QDialog::reject();
}

void TfrmParametro::pgcPrincipalChange(int indice) {
    if (indice != 1 || !m_edicao || !m_edicao->Vazio()) return;
    MostraAviso(QStringLiteral("Pesquisa deve ser efetuada para detalhes do registro !"),
                QStringLiteral("I"));
    ui->pgcPrincipal->setCurrentIndex(0);
}

void TfrmParametro::btnCopiaCaixaERPClick() {
    if (!m_editando) return;
    const QString serie = Valor(QStringLiteral("SAT_NR_SERIE_EQP")).trimmed();
    if (serie.isEmpty()) {
        MostraAviso(QStringLiteral("Informe o Número de Série do equipamento SAT."), QStringLiteral("I"));
        FocaCampo(QStringLiteral("SAT_NR_SERIE_EQP"));
        return;
    }
    if (!data::dmRetaguarda) {
        MostraAviso(QStringLiteral("Sem conexão com a base de retaguarda."), QStringLiteral("E"));
        return;
    }
    std::optional<ConfigCaixaERP> config;
    try {
        config = LeConfigCaixaERP(*data::dmRetaguarda->adoconRetaguarda, serie, VersaoPrograma());
    } catch (const ErroRetaguarda& e) {
        MostraAviso(e.mensagem(), QStringLiteral("E"));
        return;
    }
    if (!config) {
        MostraAviso(
            QStringLiteral(
                "Número de Série do Equipamento informado não condiz com nenhum Caixa cadastrado no ERP."),
            QStringLiteral("I"));
        return;
    }
    for (const auto* valores : {&config->sat, &config->parametro})
        for (auto it = valores->begin(); it != valores->end(); ++it)
            if (const Campo* c = CampoDe(it.key())) MostraValor(*c, it.value());
    AtualizaDependencias();
    MostraAviso(QStringLiteral("Dados do Caixa copiados da Retaguarda com sucesso."), QStringLiteral("I"));
}

void TfrmParametro::btnIncluiUsuarioClick() {
    if (!m_editando) return;
    MostraUsuarios(LeTela().usuarios + QVector<UsuarioTela>{UsuarioTela{}});
    Estado(true, m_paineis[1]->text());
    const int r = m_grdUsuarios->rowCount() - 1;
    m_grdUsuarios->setFocus();
    m_grdUsuarios->setCurrentCell(r, 0);
    m_grdUsuarios->editItem(m_grdUsuarios->item(r, 0));
}

void TfrmParametro::btnExcluiUsuarioClick() {
    const int r = m_grdUsuarios->currentRow();
    if (!m_editando || r < 0) return;
    if (!Confirma(QStringLiteral("Deseja excluir o registro?"), QStringLiteral("N"))) return;
    m_grdUsuarios->removeRow(r);
    m_grdUsuarios->setFocus();
}

void TfrmParametro::btnIncluiCredenciadoraClick() {
    if (!m_editando) return;
    MostraCredenciadoras(LeTela().administradoras.value_or(QVector<AdministradoraCartao>{}) +
                         QVector<AdministradoraCartao>{AdministradoraCartao{}});
    Estado(true, m_paineis[1]->text());
    const int r = m_grdCredenciadoras->rowCount() - 1;
    m_grdCredenciadoras->setFocus();
    m_grdCredenciadoras->setCurrentCell(r, 0);
    m_grdCredenciadoras->editItem(m_grdCredenciadoras->item(r, 0));
}

void TfrmParametro::btnExcluiCredenciadoraClick() {
    const int r = m_grdCredenciadoras->currentRow();
    if (!m_editando || r < 0) return;
    if (!Confirma(QStringLiteral("Deseja excluir o registro?"), QStringLiteral("N"))) return;
    m_grdCredenciadoras->removeRow(r);
    m_grdCredenciadoras->setFocus();
}

void TfrmParametro::btnCorClick() {
    if (!m_editando) return;
    const QColor cor = QColorDialog::getColor(widgets::CorVcl(Valor(QStringLiteral("PARCORLBL"))), this,
                                              QStringLiteral("Fonte"));
    if (!cor.isValid()) return;
    if (auto* e = qobject_cast<QLineEdit*>(Controle(QStringLiteral("PARCORLBL"))))
        e->setText(widgets::NomeCorVcl(cor));
    AtualizaDependencias();
}

void TfrmParametro::btnArqLogClick() {
    if (!m_editando) return;
    const QString nome = Valor(QStringLiteral("SAT_ARQ_LOG")).trimmed();
    const QString caminho = QDir::isAbsolutePath(nome) ? nome : os::programPath(nome);
    if (nome.isEmpty() || !QFileInfo(caminho).isFile()) {
        MostraAviso(QStringLiteral("Arquivo de log não encontrado: ") + caminho, QStringLiteral("I"));
        return;
    }
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(caminho)))
        MostraAviso(QStringLiteral("Não foi possível abrir o arquivo: ") + caminho, QStringLiteral("E"));
}

void RegistraParametro() {
    Extensoes().janelas.insert(QStringLiteral("UF_frmParametro"),
                               [](QWidget* pai) -> QDialog* { return new TfrmParametro(pai); });
}

} // namespace kpdv::shell
