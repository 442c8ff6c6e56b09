/*
 * Shows the progress of an update run and passes the user's actions to m_regras, which holds the
 * rules and the state. The dialog hands itself to m_regras at construction, and its display
 * methods redraw from what m_regras currently reports instead of keeping copies. The first show
 * starts the run through the event loop. Waits use a nested event loop, so the window stays
 * responsive and closeEvent can cut a wait short.
 */
#include "installer/UF_frmUpdate.h"

#include "foundation/Prompt.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace kpdv::installer {

namespace {

// The label is owned by pai, so nobody has to delete it.
QLabel* figura(QWidget* pai, QStyle::StandardPixmap qual, const QString& nome) {
    auto* l = new QLabel(pai);
    l->setObjectName(nome);
    l->setPixmap(pai->style()->standardIcon(qual).pixmap(48, 48));
    return l;
}

} // namespace

// m_regras receives *this before any widget exists, so nothing may draw on the dialog until the
// constructor body has created them.
TfrmUpdate::TfrmUpdate(ArgumentosAtualizador argumentos, ConfiguracaoAtualizador configuracao,
                       const QString& pastaPrograma, const QString& suporte, QWidget* pai)
    : QDialog(pai), m_regras(std::move(argumentos), std::move(configuracao), pastaPrograma, *this) {
    setWindowTitle(QStringLiteral(" :: Instalando Pacote de Atualizações ::"));
    setObjectName(QStringLiteral("TfrmUpdate"));
    rchStatus = new QTextEdit(this);
    rchStatus->setObjectName(QStringLiteral("rchStatus"));
    rchStatus->setReadOnly(true);
    pbProgresso = new QProgressBar(this);
    pbProgresso->setObjectName(QStringLiteral("pbProgresso"));
    pbProgresso->setOrientation(Qt::Vertical);
    // mostraEstado passes the progress on unscaled, and QProgressBar ignores a value outside this
    // range, keeping the previous one.
    pbProgresso->setRange(0, 100);
    imgOk = figura(this, QStyle::SP_DialogApplyButton, QStringLiteral("imgOk"));
    imgErr = figura(this, QStyle::SP_MessageBoxCritical, QStringLiteral("imgErr"));
    imgWait = figura(this, QStyle::SP_BrowserReload, QStringLiteral("imgWait"));
    lblAtencao =
        new QLabel(QStringLiteral("Esta operação pode demorar alguns minutos, Por favor aguarde novas "
                                  "instruções..."),
                   this);
    lblAtencao->setObjectName(QStringLiteral("lblAtencao"));
    lblAtencao->setWordWrap(true);
    btnFim = new QPushButton(QStringLiteral("&Finalizar ->"), this);
    btnFim->setObjectName(QStringLiteral("btnFim"));
    btnTry = new QPushButton(QStringLiteral("&Tentar Novamente"), this);
    btnTry->setObjectName(QStringLiteral("btnTry"));
    btnTry->hide();
    auto* lblSuporte = new QLabel(QStringLiteral("Suporte Técnico Tarvello"), this);
    auto* lblFones = new QLabel(suporte, this);
    lblFones->setObjectName(QStringLiteral("lblFones"));

    auto* figuras = new QVBoxLayout;
    figuras->addWidget(imgOk);
    figuras->addWidget(imgErr);
    figuras->addWidget(imgWait);
    figuras->addStretch();
    auto* centro = new QHBoxLayout;
    centro->addLayout(figuras);
    centro->addWidget(rchStatus, 1);
    centro->addWidget(pbProgresso);
    auto* botoes = new QHBoxLayout;
    auto* suporteCol = new QVBoxLayout;
    suporteCol->addWidget(lblSuporte);
    suporteCol->addWidget(lblFones);
    botoes->addLayout(suporteCol);
    botoes->addStretch();
    botoes->addWidget(btnTry);
    botoes->addWidget(btnFim);
    auto* raiz = new QVBoxLayout(this);
    raiz->addLayout(centro, 1);
    raiz->addWidget(lblAtencao);
    raiz->addLayout(botoes);
    resize(760, 520);

    // Goes through close() and therefore closeEvent, so the button cannot bypass PodeFechar.
    connect(btnFim, &QPushButton::clicked, this, &QDialog::close);
    connect(btnTry, &QPushButton::clicked, this, [this] { m_regras.TentarNovamente(); });
    // Comes last because mostraStatus and mostraEstado use the widgets without null checks.
    m_regras.Mostra();
}

// Rebuilds the whole text on each call, so a line changed or removed in m_regras is also
// reflected.
void TfrmUpdate::mostraStatus() {
    QString html;
    for (const Atualizador::Linha& l : m_regras.status()) {
        const char* cor = l.cor == Atualizador::Cor::Erro      ? "#c00000"
                          : l.cor == Atualizador::Cor::Sucesso ? "#008000"
                                                               : "#000000";
        // Escaping has to precede the line breaks, or the inserted tags would be escaped as well:
        // "a<b", newline, "c" becomes "a&lt;b<br>c".
        QString texto = l.texto.toHtmlEscaped();
        texto.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        // Both placeholders are filled in one arg call, so a "%1" inside a message stays as text.
        // The trailing space keeps an empty line at full height.
        html += QStringLiteral("<div style=\"color:%1\">%2&nbsp;</div>").arg(QLatin1String(cor), texto);
    }
    rchStatus->setHtml(html);
    // setHtml resets the view to the top; this brings the newest line back into sight.
    rchStatus->verticalScrollBar()->setValue(rchStatus->verticalScrollBar()->maximum());
}

void TfrmUpdate::mostraEstado() {
    pbProgresso->setValue(m_regras.progresso());
    // The three tests compare the same value, so at most one picture is visible.
    imgOk->setVisible(m_regras.figura() == Figura::Ok);
    imgErr->setVisible(m_regras.figura() == Figura::Erro);
    imgWait->setVisible(m_regras.figura() == Figura::Espera);
    lblAtencao->setText(m_regras.aviso());
    btnFim->setEnabled(m_regras.finalizarHabilitado());
    btnTry->setVisible(m_regras.tentarVisivel());
}

bool TfrmUpdate::pergunta(const QString& texto, bool padraoSim) {
    return prompt().confirm(QStringLiteral("Confirmação do Sistema"), texto, padraoSim);
}

void TfrmUpdate::aviso(const QString& texto) {
    prompt().show(QStringLiteral("Aviso do Sistema"), texto, Prompt::Icon::Warning);
}

// Blocks the caller for up to ms milliseconds while events are still handled, so clicks and
// closeEvent can arrive before it returns. Zero or less only handles pending events.
void TfrmUpdate::espera(int ms) {
    if (ms <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop laco;
    QTimer::singleShot(ms, &laco, &QEventLoop::quit);
    // Lets closeEvent end the wait early. The loop lives on this stack frame, so the pointer must
    // be cleared before returning.
    m_laco = &laco;
    laco.exec();
    m_laco = nullptr;
}

void TfrmUpdate::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // A dialog can be shown more than once, for instance after being hidden; only the first time
    // starts the run.
    if (m_ativado) return;
    m_ativado = true;
    // Queued so that showEvent returns first instead of staying blocked for the whole run.
    QTimer::singleShot(0, this, [this] { m_regras.Atualizar(); });
}

// The close is accepted even during a run, and Fecha is called only when none is active. Since
// m_regras is part of the dialog, the dialog must stay alive until that run has returned.
void TfrmUpdate::closeEvent(QCloseEvent* e) {
    if (!m_regras.PodeFechar()) {
        e->ignore();
        return;
    }
    // A run under way stops at its next step and rolls back by itself.
    if (m_regras.trabalhando()) {
        // Ends the current espera at once, so the run does not sit out the remaining time first.
        if (m_laco) m_laco->quit();
    } else {
        m_regras.Fecha();
    }
    e->accept();
}

// This does not loop, because closeEvent here never calls QDialog::closeEvent, which would call
// reject() again.
void TfrmUpdate::reject() {
    close(); // Escape follows the closing rule too
}

} // namespace kpdv::installer
