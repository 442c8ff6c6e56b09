/*
 * Asks for user and password and opens a main menu for each accepted login. The dialog stays
 * behind the menu and takes over when the menu reports that it closed. A first login then waits
 * for the next person, while one made by a logoff ends and gives way to the earlier menu.
 */
#include "shell/PedSenha.h"

#include "data/DataMod.h"
#include "foundation/Prompt.h"
#include "shell/Aplicacao.h"
#include "shell/Login.h"
#include "shell/MenuPrin.h"
#include "widgets/controls/Maiusculas.h"

#include "ui_PedSenha.h"

#include <QCloseEvent>
#include <QKeyEvent>

namespace kpdv::shell {

TfrmPedSenha::TfrmPedSenha(QWidget* parent, bool deLogoff)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmPedSenha>()), m_deLogoff(deLogoff) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // Fixed at the larger of the designed size and what the layout asks for, in each direction, so
    // larger fonts are not cut.
    setFixedSize(sizeHint().expandedTo(size()));
    widgets::ForcaMaiusculas(ui->edtUsuNom);
    widgets::ForcaMaiusculas(ui->edtUsuSen);
    ui->edtUsuNom->installEventFilter(this);
    connect(ui->BitBtn1, &QPushButton::clicked, this, &TfrmPedSenha::BitBtn1Click);
    connect(ui->BitBtn2, &QPushButton::clicked, this, &TfrmPedSenha::BitBtn2Click);
}

TfrmPedSenha::~TfrmPedSenha() = default;

QLineEdit* TfrmPedSenha::edtUsuNom() const {
    return ui->edtUsuNom;
}
QLineEdit* TfrmPedSenha::edtUsuSen() const {
    return ui->edtUsuSen;
}
QPushButton* TfrmPedSenha::BitBtn1() const {
    return ui->BitBtn1;
}
QPushButton* TfrmPedSenha::BitBtn2() const {
    return ui->BitBtn2;
}

// On success tblUsuarios stays on the user's row, from which the menu's start-up reads the
// profile.
void TfrmPedSenha::BitBtn1Click() {
    if (!data::dmVDA) return;
    const auto resultado =
        ConfereLogin(*data::dmVDA->tblUsuarios, ui->edtUsuNom->text(), ui->edtUsuSen->text());
    if (resultado != ResultadoLogin::Aceito) {
        // Never tells which of the two was wrong.
        prompt().show(kTituloAplicacao, QStringLiteral("Usuário ou Senha incorreto(s) !"),
                      Prompt::Icon::Information);
        if (resultado == ResultadoLogin::SenhaIncorreta) {
            ui->edtUsuSen->setFocus();
            ui->edtUsuSen->selectAll();
        } else {
            ui->edtUsuNom->setFocus();
        }
        return;
    }

    // Everything must be set before Exibe(), because it runs the start-up at once and that reads
    // UsuarioLogado.
    auto* menu = new TfrmMenuPrin(this);
    menu->UsuarioLogado = ui->edtUsuNom->text();
    m_menu = menu;
    connect(menu, &TfrmMenuPrin::fechado, this, &TfrmPedSenha::MenuFechado);
    emit menuAberto(menu);
    menu->Exibe();
}

void TfrmPedSenha::MenuFechado() {
    m_menu = nullptr;
    if (Terminando()) return;
    // The next person at the station does not find the password typed.
    ui->edtUsuSen->clear();
    // accept() emits finished, on which the hidden menu shows itself again.
    if (m_deLogoff) {
        accept();
        return;
    }
    ui->edtUsuNom->setFocus();
    ui->edtUsuNom->selectAll();
}

// The program's end is requested first, so the earlier menu finds Terminando() true on finished
// and stays hidden. The base reject() is named because the override would call this method again.
void TfrmPedSenha::BitBtn2Click() {
    TerminaAplicacao();
    QDialog::reject();
}

void TfrmPedSenha::reject() {
    // The close button of a logoff dialog goes back to the menu; Esc and
    // "&Sair" end the program.
    if (m_fechandoPeloSistema && m_deLogoff) {
        QDialog::reject();
        return;
    }
    BitBtn2Click();
}

// QDialog::closeEvent calls reject(), and the flag set around it tells the close button from Esc.
void TfrmPedSenha::closeEvent(QCloseEvent* event) {
    m_fechandoPeloSistema = true;
    QDialog::closeEvent(event);
    m_fechandoPeloSistema = false;
}

bool TfrmPedSenha::eventFilter(QObject* alvo, QEvent* event) {
    // Enter after the name goes on to the password; the default button is for
    // the password's Enter.
    if (alvo == ui->edtUsuNom && event->type() == QEvent::KeyPress) {
        const auto* tecla = static_cast<QKeyEvent*>(event);
        const bool enter = tecla->key() == Qt::Key_Return || tecla->key() == Qt::Key_Enter;
        // The keypad's Enter carries KeypadModifier, so that one is masked out; Enter with Shift
        // or Ctrl is left to the dialog.
        if (enter && (tecla->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            ui->edtUsuSen->setFocus();
            ui->edtUsuSen->selectAll();
            // Consumes the key, so the default button is not pressed.
            return true;
        }
    }
    return QDialog::eventFilter(alvo, event);
}

} // namespace kpdv::shell
