/*
 * Builds the cashier's main window and runs what is opened from it. Showing it starts a sequence
 * that opens the local tables, checks the database version, applies the user's profile and
 * prepares the SAT service; the last step starts the timer behind the capturaProdutos hook.
 * Entries come from MapaMenu() and much of what they open from the hooks in Extensoes(), which are
 * tested for presence before use. A process-wide list holds the windows, and the newest live one
 * is the current menu and takes unhandled errors. The datasets in data::dmVDA are shared between
 * windows, while the name used for access records belongs to each window.
 */
#include "shell/MenuPrin.h"

#include "audit/UF_frmAuditoria.h"
#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "fiscal/TEF.h"
#include "foundation/Biblio.h"
#include "foundation/BiblioPDV.h"
#include "foundation/Biblio_LOG.h"
#include "foundation/Prompt.h"
#include "platform/os/Os.h"
#include "shell/Aplicacao.h"
#include "shell/Login.h"
#include "shell/PedSenha.h"
#include "shell/RegrasMenu.h"

#include "ui_MenuPrin.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QMenu>
#include <QScopeGuard>
#include <QScreen>
#include <QTextStream>
#include <QTimer>

namespace kpdv::shell {

namespace {

// Kept in order of creation, newest last. An entry turns null when its window is destroyed, so
// readers have to skip nulls.
QList<QPointer<TfrmMenuPrin>>& menus() {
    static QList<QPointer<TfrmMenuPrin>> lista;
    return lista;
}

// One update window per process; one integration thread per process.
QPointer<QDialog>& janelaAtualizacao() {
    // The QPointer goes back to null when the window is destroyed, so the test for an existing
    // window needs no clean-up elsewhere.
    static QPointer<QDialog> janela;
    return janela;
}

// Set once and not reset, so a second login in the same process does not start the integration
// again.
bool& integracaoIniciada() {
    static bool iniciada = false;
    return iniciada;
}

// Works on the frame, so the title bar counts too, and on the available area, which leaves out the
// task bar. With 1920x1040 available from 0,0, a 1264x720 frame goes to 328,160.
void centraliza(QWidget* janela) {
    const QScreen* tela = janela->screen();
    if (!tela) return;
    QRect r = janela->frameGeometry();
    r.moveCenter(tela->availableGeometry().center());
    janela->move(r.topLeft());
}

// Turns a missing data module into an exception instead of a null access. FormShow and
// RegistraAcesso catch it; from ValidaGerente it reaches the caller.
data::TdmVDA& dm() {
    if (!data::dmVDA) throw std::runtime_error("o módulo de dados local não existe");
    return *data::dmVDA;
}

} // namespace

// Searches from the newest window down, so a destroyed one gives way to the one below it. Null
// when no menu is left, which callers must expect.
TfrmMenuPrin* frmMenuPrin() {
    auto& lista = menus();
    for (int i = lista.size() - 1; i >= 0; --i)
        if (lista[i]) return lista[i];
    return nullptr;
}

// Only builds the window: neither timer starts here and no table is read. The start-up sequence
// waits for the first show.
TfrmMenuPrin::TfrmMenuPrin(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::TfrmMenuPrin>()) {
    ui->setupUi(this);
    // Qt::Window keeps this a window of its own even with a parent. The hints listed give it a
    // title, system menu and close button, but no minimise or maximise button.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The designed size where the screen has room for it, the screen otherwise.
    if (const QScreen* tela = screen()) resize(QSize(1264, 720).boundedTo(tela->availableGeometry().size()));
    // Tool-bar buttons have no mnemonics of their own.
    const struct {
        QAction* acao;
        QKeySequence tecla;
    } atalhos[] = {{ui->actBtnStatusSAT, QKeySequence(Qt::ALT | Qt::Key_S)},
                   {ui->actBtnLogoff, QKeySequence(Qt::ALT | Qt::Key_L)},
                   {ui->actBtnFinalizar, QKeySequence(Qt::ALT | Qt::Key_F)}};
    // The shortcut is added to the tooltip, without the mnemonic mark: a text "&Sair" with Alt+S
    // would read "Sair (Alt+S)".
    for (const auto& a : atalhos) {
        a.acao->setShortcut(a.tecla);
        a.acao->setToolTip(a.acao->text().remove(QLatin1Char('&')) + QStringLiteral(" (") +
                           a.tecla.toString(QKeySequence::NativeText) + QLatin1Char(')'));
    }
    ui->actBtnVendas->setToolTip(QStringLiteral("Vendas (Ctrl+A)"));

    // Object names count from 1 while painelStatus() counts from 0, so the user panel at index 1
    // is named pnlStatus2.
    const int larguras[3] = {400, 140, 50};
    for (int i = 0; i < 3; ++i) {
        m_paineis[i] = new QLabel(ui->stbPrincipal);
        m_paineis[i]->setObjectName(QStringLiteral("pnlStatus%1").arg(i + 1));
        m_paineis[i]->setFixedWidth(larguras[i]);
        ui->stbPrincipal->addWidget(m_paineis[i]);
    }

    // Starts only when the start-up sequence runs to its end, with the interval then taken from
    // PARTIMEOUTCAPMON in place of this default.
    m_tmrVerifica = new QTimer(this);
    m_tmrVerifica->setObjectName(QStringLiteral("tmrVerifica"));
    m_tmrVerifica->setInterval(kPeriodoTimerPadraoMs);
    connect(m_tmrVerifica, &QTimer::timeout, this, &TfrmMenuPrin::tmrVerificaTimer);
    // Unlike tmrVerifica, this one starts after an incomplete start-up too, so the notices stay
    // current in a menu that stopped at a step.
    m_tmrAvisos = new QTimer(this);
    m_tmrAvisos->setObjectName(QStringLiteral("tmrAvisos"));
    m_tmrAvisos->setInterval(kPeriodoAvisosMs);
    connect(m_tmrAvisos, &QTimer::timeout, this, &TfrmMenuPrin::AtualizaAvisos);

    // The general log of the whole run, then each line as it comes.
    ui->mLogGeral->setPlainText(LogGeral::instance().lines().join(QLatin1Char('\n')));
    // The panel is the receiver, so Qt drops the connection when the panel is destroyed; the log
    // outlives each window.
    connect(&LogGeral::instance(), &LogGeral::lineAdded, ui->mLogGeral, &QPlainTextEdit::appendPlainText);

    ConectaEntradas();
    // Until a user's profile is applied, entries show as for a cashier.
    for (const auto& entrada : MapaMenu())
        if (QAction* a = acao(entrada.objeto))
            a->setVisible(EntradaVisivel(entrada, false, Disponivel(entrada.objeto)));
    // An empty type is not "G", so the SAT log stays hidden until start-up passes the real type.
    AjustaMenuPerfil(QString());

    // The latest window receives the errors no code handled.
    InstalaTratadorErro(this, [this](const std::exception& e) { TrataErro(e); });
    // From here on frmMenuPrin() returns this window, already fully built.
    menus().append(this);
}

// The window must leave the list before frmMenuPrin() is asked, or it would find itself and
// install a handler on a dying object. The second removeAll drops entries already null.
TfrmMenuPrin::~TfrmMenuPrin() {
    RemoveTratadorErro(this);
    menus().removeAll(QPointer<TfrmMenuPrin>(this));
    menus().removeAll(QPointer<TfrmMenuPrin>());
    // The window below takes the hook back.
    if (TfrmMenuPrin* abaixo = frmMenuPrin())
        InstalaTratadorErro(abaixo, [abaixo](const std::exception& e) { abaixo->TrataErro(e); });
}

QPlainTextEdit* TfrmMenuPrin::mLog() const {
    return ui->mLog;
}
QPlainTextEdit* TfrmMenuPrin::mLogGeral() const {
    return ui->mLogGeral;
}
QLabel* TfrmMenuPrin::lblParDatCxa() const {
    return ui->lblParDatCxa;
}
// An index outside 0..2 gives null instead of reading past the array.
QLabel* TfrmMenuPrin::painelStatus(int indice) const {
    return indice >= 0 && indice < 3 ? m_paineis[indice] : nullptr;
}
QWidget* TfrmMenuPrin::pnlAvisos() const {
    return ui->pnlAvisos;
}
// Null before the audit window is first opened and again after it closes, because it deletes
// itself on closing.
QWidget* TfrmMenuPrin::janelaAuditoria() const {
    return m_auditoria;
}

// A submenu is represented by its menuAction(), so callers show, hide or connect both kinds alike.
// The search goes by object name, so setupUi() must have run, and a name absent from the form
// gives null.
QAction* TfrmMenuPrin::acao(const QString& objeto) const {
    if (auto* a = findChild<QAction*>(objeto)) return a;
    if (auto* m = findChild<QMenu*>(objeto)) return m->menuAction();
    return nullptr;
}

// Tells whether something stands behind an entry; EntradaVisivel takes the answer when visibility
// is set. A name outside the menu map counts as unavailable.
bool TfrmMenuPrin::Disponivel(const QString& objeto) const {
    const EntradaMenu* entrada = EntradaPorObjeto(objeto);
    if (!entrada) return false;
    const ExtensoesMenu& ext = Extensoes();
    switch (entrada->abertura) {
    case Abertura::Nenhuma:
        return true;
    case Abertura::Modal:
    case Abertura::SemBloquear:
        // The audit window is built by this class, so it needs no registered hook as the other
        // routines do.
        return entrada->rotina == QLatin1String("UF_frmAuditoria") || ext.janelas.contains(entrada->rotina);
    case Abertura::Propria:
        if (objeto == QLatin1String("actVendas") || objeto == QLatin1String("actBtnVendas"))
            return bool(ext.entradaVendas);
        if (objeto.startsWith(QLatin1String("mnuSAT")) || objeto == QLatin1String("actBtnStatusSAT"))
            return bool(ext.criaServicoSAT);
        // The remaining entries of this kind depend on no hook.
        return true;
    }
    return false;
}

// Hooks are looked up at each click, not captured here, so one registered after the window was
// built still works. Visibility is not recomputed by that; AjustaMenuPerfil does it for the
// manager entries.
void TfrmMenuPrin::ConectaEntradas() {
    connect(ui->actFinalizar, &QAction::triggered, this, &TfrmMenuPrin::mnuFinalizarClick);
    connect(ui->actBtnFinalizar, &QAction::triggered, this, &TfrmMenuPrin::mnuFinalizarClick);
    connect(ui->actBtnLogoff, &QAction::triggered, this, &TfrmMenuPrin::btnLogoffClick);
    connect(ui->actAuditoriaAcesso, &QAction::triggered, this, &TfrmMenuPrin::mnuAuditoriaAcessoClick);
    connect(ui->actBtnStatusSAT, &QAction::triggered, this, &TfrmMenuPrin::btnStatusSATClick);
    // Sales do not pass through AbreJanelaModal: nothing here stops the timer or records an
    // access, and the hook receives the menu to work with. The notices are read again afterwards.
    for (QAction* a : {ui->actVendas, ui->actBtnVendas})
        connect(a, &QAction::triggered, this, [this] {
            if (!Extensoes().entradaVendas) return;
            Extensoes().entradaVendas(*this);
            AtualizaAvisos();
        });

    for (const auto& entrada : MapaMenu()) {
        QAction* a = acao(entrada.objeto);
        // The audit entry already has its own slot above; a second connection would run two
        // handlers for one click.
        if (!a || entrada.rotina == QLatin1String("UF_frmAuditoria")) continue;
        // Copied because the lambdas outlive the loop and its reference.
        const QString rotina = entrada.rotina;
        if (entrada.abertura == Abertura::Modal) {
            connect(a, &QAction::triggered, this, [this, rotina] {
                const auto cria = Extensoes().janelas.value(rotina);
                if (!cria) return;
                AbreJanelaModal(rotina, [this, rotina, cria]() -> QDialog* {
                    // One dialog per routine is kept and shown again, so it is made and centred
                    // once and keeps its state and place. If it was destroyed meanwhile, the
                    // pointer is null and a new one is made.
                    QPointer<QDialog>& janela = m_janelasReusadas[rotina];
                    if (!janela) {
                        janela = cria(this);
                        if (janela) centraliza(janela);
                    }
                    return janela;
                });
            });
        } else if (entrada.abertura == Abertura::SemBloquear) {
            connect(a, &QAction::triggered, this, [this, rotina] {
                const auto cria = Extensoes().janelas.value(rotina);
                if (!cria) return;
                // On first use operator[] inserts a null pointer, which AbreJanelaSemBloquear
                // fills through the reference.
                AbreJanelaSemBloquear(rotina, m_janelasSemBloquear[rotina],
                                      [this, cria] { return cria(this); });
            });
        }
    }
}

// Modality must be set before show(), as Qt ignores a change on a visible window. The start-up
// runs inside show(), so raise() and activateWindow() come after any message it displayed. Closing
// deletes the window, so holders need a QPointer or the fechado signal.
void TfrmMenuPrin::Exibe() {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    centraliza(this);
    show();
    raise();
    activateWindow();
}

// Spontaneous events come from the window system, for example on restoring a minimised window, and
// must not run the start-up again. The flag also blocks a nested run and the return from a logoff.
void TfrmMenuPrin::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!event->spontaneous() && !m_executandoInicio) FormShow();
}

// The guard clears the flag on every way out. inicializacaoConcluida is emitted even when a step
// failed, with false, so a listener always gets an answer.
void TfrmMenuPrin::FormShow() {
    m_executandoInicio = true;
    const auto fim = qScopeGuard([this] { m_executandoInicio = false; });
    bool completa = false;
    try {
        completa = IniciaSequencia();
    } catch (const std::exception& e) {
        // A step without handling of its own ends the sequence there.
        TrataErro(e);
    }
    if (!Terminando()) {
        AtualizaAvisos();
        m_tmrAvisos->start();
    }
    emit inicializacaoConcluida(completa);
}

// The order matters: the parameter tables are opened first because later steps read them, and the
// timer starts last so that no capture runs in a menu whose start-up stopped. An exception has the
// effect of returning false, through FormShow.
bool TfrmMenuPrin::IniciaSequencia() {
    data::TdmVDA& d = dm();

    // Each login closes and reopens the shared tables, so it starts from current rows and not
    // those of an earlier menu.
    d.tblTransTef->close();
    d.tblTransTef->setSql(QStringLiteral("SELECT * FROM TRANS_TEF WHERE DESC_PAGTO = 'CARTÃO' "));
    d.tblTransTef->open();

    d.tblParametro->close();
    d.tblParametro->setSql(QStringLiteral("SELECT * FROM PARAMETRO"));
    d.tblParametro->open();
    d.tblModPagto->close();
    d.tblModPagto->open();
    d.adodtsSATParam->close();
    d.adodtsSATParam->open();
    if (!d.adodtsSATParam->isEmpty() && d.adodtsSATParam->hasField(QStringLiteral("SAT_ARQ_LOG"))) {
        // A relative path is inside the program's folder, wherever it was started from.
        const QString log = d.adodtsSATParam->asString(QStringLiteral("SAT_ARQ_LOG")).trimmed();
        // An empty setting stays empty instead of becoming a path, because LogComponenteSAT takes
        // empty as no file. Without a row or the field, a path set through setArquivoLogSAT()
        // remains.
        m_arquivoLogSAT = log.isEmpty() ? log : os::programPath(log);
    }

    // Only a notice: the start-up goes on with the local database. The null test comes first
    // because the back-office module may not exist.
    if (!data::dmRetaguarda || !data::dmRetaguarda->TestaConexao())
        MostraAviso(QStringLiteral("Sem conexão com a base de retaguarda."), QStringLiteral("I"));

    if (!VersaoCompativel(*d.qryAuxiliar)) {
        MostraAviso(
            QStringLiteral("A versão do aplicativo não é compatível com a base de dados. Necessário realizar "
                           "atualização! \rCaso não consiga realizar a atualização, entre em contato com "
                           "nossa equipe de atendimento!"),
            QStringLiteral("E"));
        if (!janelaAtualizacao()) {
            // Without the update window the program cannot go on with this
            // database either: the menu stays open without the later steps.
            if (Extensoes().janelaAtualizacao) {
                // Made without a parent, so it does not die with this menu. exec() holds the
                // start-up until the window closes, and the sequence then stops.
                janelaAtualizacao() = Extensoes().janelaAtualizacao(nullptr);
                if (janelaAtualizacao()) {
                    centraliza(janelaAtualizacao());
                    janelaAtualizacao()->exec();
                }
            }
            return false;
        }
    }

    ui->actSintegra->setVisible(false);
    m_paineis[1]->setText(QStringLiteral("Usuário : ") + UsuarioLogado);

    // Both TEF entries are shown here for exactly "S" and hidden for any other value.
    const bool tef = d.tblParametro->asString(QStringLiteral("PARHABTEF")) == QLatin1String("S");
    ui->actTefFuncoesAdm->setVisible(tef);
    ui->actTefConsultaCheque->setVisible(tef);

    // With no row or a null date the label is left blank instead of formatting a date that is not
    // there.
    const QVariant data =
        d.tblParametro->isEmpty() ? QVariant() : d.tblParametro->value(QStringLiteral("PARDATCXA"));
    ui->lblParDatCxa->setText(data.isNull() ? QString()
                                            : d.tblParametro->asDateTime(QStringLiteral("PARDATCXA"))
                                                  .date()
                                                  .toString(QStringLiteral("dd/MM/yyyy")));

    // The new title is built from the current one, so a second pass would add the version twice.
    if (!m_versaoExibida) {
        setWindowTitle(LegendaComVersao(windowTitle(), VersaoPrograma()));
        m_versaoExibida = true;
    }

    // Card transactions left approved and unsettled: confirmed at the manager
    // when their sale's payment was recorded, undone otherwise.
    try {
        // Caught here and not in FormShow, so a failed settlement is logged and the login still
        // completes.
        fiscal::tef::ResolvePendencias(*d.adoconnVendas);
    } catch (const std::exception& e) {
        TrataErro(e);
    }
    // The table was opened before the pending transactions were resolved, so its rows are read
    // again.
    d.tblTransTef->refresh();

    // This window records its accesses under its own login, whatever later
    // logins do to the shared user dataset.
    m_usuarioRegistro = d.tblUsuarios->isOpen() && !d.tblUsuarios->isEmpty()
                            ? d.tblUsuarios->asString(QStringLiteral("USUNOM"))
                            : UsuarioLogado.trimmed();
    // ConfereLogin left the shared dataset on this user's row. If it is closed or empty, the empty
    // type gives the profile without manager rights.
    AjustaMenuPerfil(d.tblUsuarios->isOpen() && !d.tblUsuarios->isEmpty()
                         ? d.tblUsuarios->asString(QStringLiteral("USUTIP"))
                         : QString());

    if (d.tblParametro->asString(QStringLiteral("INTEGRACAO_PDV_AUTOMATICA")) == QLatin1String("S") &&
        !integracaoIniciada() && Extensoes().iniciaIntegracao) {
        // Marked before the call, so a hook that throws is not tried again at the next login.
        integracaoIniciada() = true;
        Extensoes().iniciaIntegracao();
    }

    // The service is made once and belongs to this window. When there is none, or it does not
    // issue through SAT, the serial check is skipped and the sequence goes on to the timer.
    if (!m_sat && Extensoes().criaServicoSAT) m_sat = Extensoes().criaServicoSAT(*this);
    if (m_sat && m_sat->EmiteNoSAT()) {
        const auto serieParametro = [&d] {
            return d.adodtsSATParam->asString(QStringLiteral("SAT_NR_SERIE_EQP")).trimmed();
        };
        // Initialises only when a serial number is configured; the status is queried either way,
        // and its result is what the check below compares.
        if (!m_sat->Inicializado() && !serieParametro().isEmpty()) m_sat->Inicializa();
        m_numeroSerieSAT = m_sat->ConsultaStatus(*this);
        try {
            const QString serie = serieParametro();
            // Both sides are trimmed, so "123 " matches "123". An empty setting counts as a
            // mismatch even if the device reports nothing. The notice does not stop the sequence.
            if (serie.isEmpty() || serie != m_numeroSerieSAT.trimmed())
                MostraAviso(
                    QStringLiteral("Número de Série do S@T não condiz com o parametrizado no PDV. Impossível "
                                   "realizar vendas. Realize a correta parametrização e tente novamente."),
                    QStringLiteral("I"));
        } catch (const std::exception&) {
            // Agreeing to continue keeps the menu open but still ends the sequence as incomplete,
            // with the timer not started. Refusing ends the program.
            if (Confirma(QStringLiteral(
                             "Erro ao verificar Número de Série S@T, não será possível realizar vendas, "
                             "deseja continuar mesmo assim?"),
                         QStringLiteral("S")))
                return false;
            TerminaAplicacao();
            return false;
        }
    }

    // Set before start(), so the first tick already follows the configured period.
    m_tmrVerifica->setInterval(PeriodoTimerMs(d.tblParametro->value(QStringLiteral("PARTIMEOUTCAPMON"))));
    m_tmrVerifica->start();
    return true;
}

// Touches only entries reserved for managers; the others keep the visibility they had. It can be
// called again with another type, since both outcomes are set explicitly.
void TfrmMenuPrin::AjustaMenuPerfil(const QString& tipoUsuario) {
    const bool gerente = tipoUsuario == QLatin1String("G");
    for (const auto& entrada : MapaMenu()) {
        if (entrada.exibicao != Exibicao::Gerentes) continue;
        if (QAction* a = acao(entrada.objeto))
            a->setVisible(EntradaVisivel(entrada, gerente, Disponivel(entrada.objeto)));
    }
    // The layout gives the general log, title included, the room the SAT log leaves.
    ui->lblLogSAT->setVisible(gerente);
    ui->mLog->setVisible(gerente);
    ui->pnlCliente->layout()->activate();
}

// Uses a dataset of its own on the same connection, so the shared tblUsuarios stays on the
// logged-in user's row. The refusal is already shown to the user here, and callers need only act
// on the result.
bool TfrmMenuPrin::ValidaGerente(const QString& usuario, const QString& senha) {
    db::Dataset consulta(*dm().adoconnVendas);
    if (ConfereGerente(consulta, usuario, senha)) return true;
    MostraAviso(QStringLiteral("Usuário/Senha de Gerente inválido!"), QStringLiteral("I"));
    return false;
}

// Tests the module directly instead of calling dm(), so closing without one does nothing rather
// than throw.
void TfrmMenuPrin::FechaDatasets() {
    if (!data::dmVDA) return;
    data::TdmVDA& d = *data::dmVDA;
    for (db::Dataset* ds : {d.tblProdutos.get(), d.tblMovimento.get(), d.tblVenda.get(), d.tblParametro.get(),
                            d.tblUsuarios.get(), d.tblSangria.get(), d.tblCaixa.get(), d.tblModPagto.get()})
        if (ds && ds->isOpen()) ds->close();
}

// A refusal changes nothing. After a yes the timer stops before the tables close, so no tick works
// on closed datasets.
void TfrmMenuPrin::Finaliza() {
    if (!prompt().confirm(QStringLiteral("Informativo"), QStringLiteral("Deseja Finalizar o Sistema ?"),
                          true))
        return;
    m_tmrVerifica->stop();
    FechaDatasets();
    TerminaAplicacao();
}

void TfrmMenuPrin::mnuFinalizarClick() {
    Finaliza();
}

void TfrmMenuPrin::closeEvent(QCloseEvent* event) {
    // The close button asks too, but the window closes whatever the answer.
    if (!Terminando() && !m_finalizando) {
        // Keeps the question from being asked twice if another close event arrives while
        // Finaliza() is running.
        m_finalizando = true;
        Finaliza();
    }
    m_tmrVerifica->stop();
    m_tmrAvisos->stop();
    event->accept();
    QMainWindow::closeEvent(event);
    // Sent last, with the timers stopped and the window still alive; the login dialog uses it to
    // take over again.
    emit fechado();
}

// Errors share the SAT log. The panel is hidden from non-managers, but the line also goes to the
// log file when one is set.
void TfrmMenuPrin::TrataErro(const std::exception& erro) {
    LogComponenteSAT(NomeClasseErro(erro) + QStringLiteral(" - ") + QString::fromUtf8(erro.what()).trimmed());
}

// Writes to the panel only; lines that must reach the file go through LogComponenteSAT.
void TfrmMenuPrin::LogSAT(const QString& texto) {
    ui->mLog->appendPlainText(QStringLiteral("-- ") +
                              QTime::currentTime().toString(QStringLiteral("hh:mm:ss:zzz")) +
                              QStringLiteral(" -- ") + texto);
}

// The file is opened and closed for each line, so a line is written out before the next one comes.
// Append mode creates a missing file. The time prefix goes to the file alone.
void TfrmMenuPrin::LogComponenteSAT(const QString& linha) {
    ui->mLog->appendPlainText(linha);
    if (m_arquivoLogSAT.isEmpty()) return;
    QFile arquivo(m_arquivoLogSAT);
    if (!arquivo.open(QIODevice::Append | QIODevice::Text)) return; // the panel still has the line
    QTextStream(&arquivo) << QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss:zzz"))
                          << QStringLiteral(" - ") << linha << '\n';
}

void TfrmMenuPrin::RegistraAcesso(const QString& rotina) {
    // A failed access record goes to the error hook; the window still opens.
    try {
        // dm() is called inside the try, so a missing data module is reported the same way as a
        // failed write.
        GravaAcesso(*dm().adoprcAuditoria, m_usuarioRegistro, rotina);
    } catch (const std::exception& e) {
        TrataErro(e);
    }
}

// For a dialog that already exists; a null one is ignored. The timer stops only now, after the
// caller made it, so use the other overload when creation itself must not overlap a tick.
void TfrmMenuPrin::AbreJanelaModal(const QString& rotina, QDialog* janela) {
    if (!janela) return;
    AbreJanelaModal(rotina, [janela] { return janela; });
}

void TfrmMenuPrin::AbreJanelaModal(const QString& rotina, const std::function<QDialog*()>& cria) {
    // The timer restarts only if it was running on entry. A window B opened from window A finds it
    // stopped and leaves it so; closing A restarts it. The guard comes before cria(), so a null
    // result or an exception restores it too.
    const bool timerAtivo = m_tmrVerifica->isActive();
    m_tmrVerifica->stop();
    const auto reinicia = qScopeGuard([this, timerAtivo] {
        if (timerAtivo && !Terminando()) m_tmrVerifica->start();
    });
    QDialog* janela = cria();
    if (!janela) return;
    // Recorded after creation succeeded and before exec(), so a window that could not be made
    // leaves no access.
    RegistraAcesso(rotina);
    janela->exec();
    // Back in front: what the window did may have changed the notices.
    if (!Terminando()) AtualizaAvisos();
}

// An open window is brought to the front instead of duplicated, and each request is recorded, not
// just the first. The timer keeps running, unlike in the modal case.
void TfrmMenuPrin::AbreJanelaSemBloquear(const QString& rotina, QPointer<QWidget>& janela,
                                         const std::function<QWidget*()>& cria) {
    if (!janela) {
        janela = cria();
        if (!janela) return;
        centraliza(janela);
    }
    RegistraAcesso(rotina);
    janela->show();
    janela->raise();
    janela->activateWindow();
}

void TfrmMenuPrin::mnuAuditoriaAcessoClick() {
    AbreJanelaSemBloquear(QStringLiteral("UF_frmAuditoria"), m_auditoria, [this] {
        auto* janela = new audit::TfrmAuditoriaAcesso(this);
        // Deleting on close empties m_auditoria, so the next click builds a new window.
        janela->setAttribute(Qt::WA_DeleteOnClose);
        return janela;
    });
}

// This menu is hidden, not closed. The dialog creates the next user's menu on top of it, and its
// end, by that menu closing or by its close button, brings this one back.
void TfrmMenuPrin::btnLogoffClick() {
    auto* login = new TfrmPedSenha(this, true);
    login->setAttribute(Qt::WA_DeleteOnClose);
    RegistraAcesso(QStringLiteral("PedSenha"));
    m_loginLogoff = login;
    login->setWindowModality(Qt::ApplicationModal);
    // The next person must not see this user's menu behind the login; it comes
    // back when the dialog ends without ending the program.
    connect(login, &QDialog::finished, this, [this] {
        if (Terminando()) return;
        // Shown again as it was: its start-up ran at its own login, and running
        // it again would take the later login's user and profile.
        m_executandoInicio = true;
        show();
        m_executandoInicio = false;
        activateWindow();
    });
    hide();
    login->show();
}

void TfrmMenuPrin::btnStatusSATClick() {
    if (!m_sat) return;
    try {
        // A failed query keeps the serial number from the last successful one.
        m_numeroSerieSAT = m_sat->ConsultaStatus(*this);
    } catch (const std::exception& e) {
        TrataErro(e);
    }
}

// Rebuilds the whole panel on each call, so repeated calls do not pile up labels.
void TfrmMenuPrin::AtualizaAvisos() {
    QList<AvisoMenu> avisos;
    if (Extensoes().avisos) {
        try {
            avisos = Extensoes().avisos();
        } catch (const std::exception& e) {
            // A failed read becomes an alert in the panel itself, so it is not mistaken for having
            // no notices.
            avisos = {
                {QStringLiteral("Os avisos não puderam ser lidos: ") + QString::fromUtf8(e.what()), true}};
        }
    }
    QLayout* layout = ui->pnlAvisos->layout();
    // Deleting a layout item does not delete its widget, so both are released. takeAt(0) returns
    // null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const AvisoMenu& aviso : avisos) {
        auto* rotulo = new QLabel(aviso.texto, ui->pnlAvisos);
        rotulo->setObjectName(QStringLiteral("lblAviso"));
        // Plain text keeps characters such as "<" in a notice from being read as markup.
        rotulo->setTextFormat(Qt::PlainText);
        rotulo->setWordWrap(true); // long texts stay whole at 1024 px
        rotulo->setProperty("alerta", aviso.alerta);
        QFont fonte = rotulo->font();
        fonte.setPointSize(11);
        fonte.setBold(aviso.alerta);
        rotulo->setFont(fonte);
        if (aviso.alerta) {
            QPalette cores = rotulo->palette();
            cores.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
            rotulo->setPalette(cores);
        }
        layout->addWidget(rotulo);
    }
    ui->pnlAvisos->setVisible(!avisos.isEmpty());
}

// Errors are caught at each tick, so a failed capture is logged and the timer keeps its rhythm.
void TfrmMenuPrin::tmrVerificaTimer() {
    if (!Extensoes().capturaProdutos) return;
    try {
        Extensoes().capturaProdutos(*this);
    } catch (const std::exception& e) {
        TrataErro(e);
    }
}

} // namespace kpdv::shell
