/*
 * Drives the dialog that opens a cash day: it shows the latest CAIXA row, starts a new one with
 * today's date and the last closing fund, and stores it once confirmed. It is either navigating or
 * editing, and m_editando and the enabled controls change together. The row appended to the data
 * module's tblCaixa is only a draft for the screen; saving builds an AberturaCaixa from the fields
 * and hands it to AbreDiaCaixa. The draft is then cancelled and the dataset read again. Closing
 * the dialog in any state discards a pending draft and closes the dataset.
 */
#include "cash/AbeCxa.h"

#include "cash/JanelaCaixa.h"
#include "cash/RegraCaixa.h"
#include "data/DataMod.h"
#include "data/Validacao.h"
#include "foundation/Biblio.h"
#include "platform/db/Dataset.h"
#include "shell/Aplicacao.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "widgets/Biblio.h"
#include "widgets/controls/EditNumerico.h"

#include "ui_AbeCxa.h"

#include <QKeyEvent>
#include <QPushButton>
#include <QShowEvent>
#include <QStatusBar>
#include <stdexcept>

namespace kpdv::cash {

namespace {

// Returns the data module's own dataset, not a copy, so the SQL, position and edit state set here
// stay in it. The data module must exist before the form is shown or closed.
db::Dataset& caixa() {
    return *data::dmVDA->tblCaixa;
}

} // namespace

TfrmAbeCxa::TfrmAbeCxa(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmAbeCxa>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    // The minimum date stands for "no row": shown blank.
    ui->edtCxaDat->setMinimumDate(QDate(1900, 1, 1));
    // Qt shows this text in place of the date only while the date equals the minimum. It has to be
    // a space, because an empty text switches the feature off.
    ui->edtCxaDat->setSpecialValueText(QStringLiteral(" "));
    ui->edtCxaFunCxaIni->setCasasExibicao(2);
    ui->edtCxaFunCxaIni->setCasasEdicao(2);
    // The lower limit is zero and there is no upper one here; ValidaCampos checks the value
    // against the column's limits when saving.
    ui->edtCxaFunCxaIni->setFaixa(Decimal(), std::nullopt);
    for (QPushButton* b : {ui->btnAbrir, ui->btnSalvar, ui->btnCancelar, ui->btnSair})
        b->setDefault(false);

    // Tab leaves the date for the fund instead of walking the date's sections.
    ui->edtCxaDat->installEventFilter(this);

    connect(ui->btnAbrir, &QPushButton::clicked, this, &TfrmAbeCxa::btnAbrirClick);
    connect(ui->btnSalvar, &QPushButton::clicked, this, &TfrmAbeCxa::btnSalvarClick);
    connect(ui->btnCancelar, &QPushButton::clicked, this, &TfrmAbeCxa::btnCancelarClick);
    connect(ui->btnSair, &QPushButton::clicked, this, &TfrmAbeCxa::btnSairClick);
}

TfrmAbeCxa::~TfrmAbeCxa() = default;

QDateEdit* TfrmAbeCxa::edtCxaDat() const {
    return ui->edtCxaDat;
}
widgets::EditNumerico* TfrmAbeCxa::edtCxaFunCxaIni() const {
    return ui->edtCxaFunCxaIni;
}
QPushButton* TfrmAbeCxa::btnAbrir() const {
    return ui->btnAbrir;
}
QPushButton* TfrmAbeCxa::btnSalvar() const {
    return ui->btnSalvar;
}
QPushButton* TfrmAbeCxa::btnCancelar() const {
    return ui->btnCancelar;
}
QPushButton* TfrmAbeCxa::btnSair() const {
    return ui->btnSair;
}
QStatusBar* TfrmAbeCxa::stbAbeCxa() const {
    return ui->stbAbeCxa;
}

// Returning true consumes the key, so the date editor never sees it and cannot move between day,
// month and year. Shift+Tab arrives as Key_Backtab and moves the focus backwards; other keys go on
// as usual.
bool TfrmAbeCxa::eventFilter(QObject* objeto, QEvent* evento) {
    if (objeto == ui->edtCxaDat && evento->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(evento)->key();
        if (tecla == Qt::Key_Tab || tecla == Qt::Key_Backtab) {
            focusNextPrevChild(tecla == Qt::Key_Tab);
            return true;
        }
    }
    return QDialog::eventFilter(objeto, evento);
}

// Spontaneous show events come from the window system, for instance when the window is restored.
// Running FormShow for them would reopen the dataset and drop an opening being typed.
void TfrmAbeCxa::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) FormShow();
}

void TfrmAbeCxa::FormShow() {
    try {
        db::Dataset& cx = caixa();
        cx.close();
        // In date order, so the last row is the current or latest day.
        cx.setSql(QStringLiteral("select * from CAIXA order by CxaDat"));
        cx.open();
        cx.last();
    } catch (const std::exception& e) {
        shell::MostraFalha(QStringLiteral("Não foi possível ler os dias de caixa."), e);
    }
    // Reached after a failed read too. MostraRegistroAtual copes with a closed dataset by showing
    // blank fields, so the form still comes up in a consistent state.
    EstadoNavegacao();
    MostraRegistroAtual();
    ui->btnAbrir->setFocus();
}

void TfrmAbeCxa::EstadoNavegacao() {
    m_editando = false;
    HabilitaControles({ui->btnAbrir, ui->btnSair},
                      {ui->btnSalvar, ui->btnCancelar, ui->edtCxaDat, ui->edtCxaFunCxaIni});
}

// The mirror of EstadoNavegacao. Sair is disabled while editing, but the window can still be
// closed from its title bar or with Esc; done() then discards the draft.
void TfrmAbeCxa::EstadoEdicao() {
    m_editando = true;
    HabilitaControles({ui->btnSalvar, ui->btnCancelar, ui->edtCxaDat, ui->edtCxaFunCxaIni},
                      {ui->btnAbrir, ui->btnSair});
}

void TfrmAbeCxa::MostraRegistroAtual() {
    const db::Dataset& cx = caixa();
    // An empty table normally means blank fields, but the first day ever is a draft over an empty
    // table. The check for Insert lets its date and fund be shown.
    if (!cx.isOpen() || (cx.isEmpty() && cx.state() != db::Dataset::State::Insert)) {
        ui->edtCxaDat->setDate(ui->edtCxaDat->minimumDate());
        ui->edtCxaFunCxaIni->limpa();
        return;
    }
    const QDate dia = DiaDe(cx, QStringLiteral("CxaDat"));
    ui->edtCxaDat->setDate(dia.isValid() ? dia : ui->edtCxaDat->minimumDate());
    ui->edtCxaFunCxaIni->setValor(cx.asDecimal(QStringLiteral("CxaFunCxaIni")));
}

void TfrmAbeCxa::btnAbrirClick() {
    if (m_editando) return;
    try {
        const QDate hoje = QDate::currentDate();
        const QString recusa = RecusaAbertura(*data::dmVDA->qryAuxiliar, hoje);
        if (!recusa.isEmpty()) {
            MostraAviso(recusa, QStringLiteral("I"));
            return;
        }
        db::Dataset& cx = caixa();
        Decimal fundo;
        // Cleared first, so that with no stored day ValidaCampos has no earlier date to compare
        // with.
        m_ultimoDia = {};
        if (!cx.isEmpty()) {
            cx.last();
            // The new day starts with the fund the last one closed with, or zero when there is
            // none. It must be read before append(), which makes the new row the current one.
            fundo = cx.asDecimal(QStringLiteral("CxaFunCxaFim"));
            m_ultimoDia = DiaDe(cx, QStringLiteral("CxaDat"));
        }
        cx.append();
        cx.setValue(QStringLiteral("CxaDat"), hoje.startOfDay());
        cx.setValue(QStringLiteral("CxaFunCxaIni"), fundo);
        // Has to come before setFocus below, since a disabled field cannot take the focus.
        EstadoEdicao();
        MostraRegistroAtual();
        ui->edtCxaDat->setFocus();
    } catch (const std::exception& e) {
        shell::MostraFalha(QStringLiteral("Não foi possível iniciar a abertura do caixa."), e);
    }
}

bool TfrmAbeCxa::ValidaCampos() {
    // The date must be later than the last stored day: with 10/03 stored, 09/03 and 10/03 are
    // refused and 11/03 is accepted. The minimum date is refused as well, because it stands for a
    // blank field.
    const QDate dia = ui->edtCxaDat->date();
    // Days are added in date order: the gate and the closing take the last
    // one as the current day.
    if (dia == ui->edtCxaDat->minimumDate() || (m_ultimoDia.isValid() && dia <= m_ultimoDia)) {
        QString texto = QStringLiteral("Data do caixa inválida !");
        if (m_ultimoDia.isValid())
            texto += QStringLiteral("\rInforme uma data posterior a ") +
                     m_ultimoDia.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(".");
        MostraAviso(texto, QStringLiteral("I"));
        ui->edtCxaDat->setFocus();
        return false;
    }
    const Decimal fundo = ui->edtCxaFunCxaIni->valor();
    if (!data::ProblemaDecimal(data::ColunaFundoCaixa(), fundo).isEmpty()) {
        MostraAviso(QStringLiteral("Valor do Fundo Caixa (Inicial) inválido !"), QStringLiteral("I"));
        ui->edtCxaFunCxaIni->setFocus();
        ui->edtCxaFunCxaIni->selectAll();
        return false;
    }
    return true;
}

// Goes from the cheapest check to the write: fields, confirmation, opening time, then
// AbreDiaCaixa. Each way out before the write succeeds leaves the form in editing with the typed
// values, so the user can correct them and save again.
void TfrmAbeCxa::btnSalvarClick() {
    if (!m_editando) return;
    if (!ValidaCampos()) return;
    if (!Confirma(QStringLiteral("Confirma abertura do Caixa ?"), QStringLiteral("N"))) return;
    AberturaCaixa a;
    a.dia = ui->edtCxaDat->date();
    a.fundo = ui->edtCxaFunCxaIni->valor();
    a.usuario = UsuarioLogado();
    QString recusa;
    try {
        // The back office's clock first; without it, a manager's choice.
        if (db::Connection* bo = RetaguardaAberta()) {
            // Only database errors are swallowed here. They leave a.abertura invalid, which leads
            // to the same local-clock path as having no back office; other exceptions reach the
            // outer handler and stop the opening.
            try {
                db::Dataset relogio(*bo);
                a.abertura = DataHoraServidor(relogio);
            } catch (const db::Error&) {
                // Gone between the check and the read: as if away.
            }
        }
        // Without the server's time, only a manager may go on, and only after a second
        // confirmation. The opening then takes the local connection's time, and relogioLocal
        // records that in the data passed on.
        if (!a.abertura.isValid()) {
            if (!UsuarioGerente(ConexaoLocal(), a.usuario)) {
                MostraAviso(kAberturaSoGerente + u'\r' + MotivoSemRetaguarda(), QStringLiteral("I"));
                return;
            }
            if (!Confirma(kConfirmaAberturaRelogioLocal, QStringLiteral("N"))) return;
            a.abertura = ConexaoLocal().serverNow();
            a.relogioLocal = true;
        }
        recusa = AbreDiaCaixa(ConexaoLocal(), a);
    } catch (const std::exception& e) {
        // Nothing was kept; the row stays in editing, where Cancelar discards it.
        shell::MostraFalha(
            QStringLiteral("O caixa não foi aberto: nada foi gravado.\n"
                           "Salve de novo quando a causa for resolvida, ou Cancelar descarta a "
                           "abertura."),
            e);
        return;
    }
    // A refusal comes back as text rather than as an exception. The draft stays, and the focus
    // goes to the date for another try.
    if (!recusa.isEmpty()) {
        MostraAviso(recusa, QStringLiteral("I"));
        ui->edtCxaDat->setFocus();
        return;
    }
    // The datasets follow what was stored.
    db::Dataset& cx = caixa();
    // The draft is cancelled before the refresh, or it would still be pending beside the stored
    // row. The day is already stored at this point, so an error here is only reported and the form
    // still returns to navigation.
    try {
        if (cx.state() == db::Dataset::State::Insert || cx.state() == db::Dataset::State::Edit) cx.cancel();
        cx.refresh();
        cx.last();
        data::dmVDA->tblParametro->refresh();
    } catch (const std::exception& e) {
        shell::TrataErroGlobal(e);
    }
    EstadoNavegacao();
    MostraRegistroAtual();
    ui->btnSair->setFocus();
}

// Discards the draft and goes back to the last stored day, so the fields again show what is in the
// table.
void TfrmAbeCxa::btnCancelarClick() {
    if (!m_editando) return;
    db::Dataset& cx = caixa();
    if (cx.state() == db::Dataset::State::Insert || cx.state() == db::Dataset::State::Edit) cx.cancel();
    if (cx.isOpen()) cx.last();
    EstadoNavegacao();
    MostraRegistroAtual();
    ui->btnAbrir->setFocus();
}

void TfrmAbeCxa::btnSairClick() {
    close();
}

// Accepting, rejecting and closing the visible dialog all come through here, which makes it the
// one place to clean up. The draft is cancelled before the dataset is closed, and m_editando is
// reset because the same form object is shown again later.
void TfrmAbeCxa::done(int resultado) {
    db::Dataset& cx = caixa();
    if (cx.state() == db::Dataset::State::Insert || cx.state() == db::Dataset::State::Edit) cx.cancel();
    cx.close();
    m_editando = false;
    QDialog::done(resultado);
}

} // namespace kpdv::cash
