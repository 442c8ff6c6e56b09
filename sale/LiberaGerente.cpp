#include "sale/LiberaGerente.h"

#include "data/Validacao.h"
#include "widgets/controls/Maiusculas.h"

#include "ui_LiberaGerente.h"

#include <QKeyEvent>

namespace kpdv::sale {

TfrmLiberaGerente::TfrmLiberaGerente(QWidget* parent)
    : QDialog(parent), ui(std::make_unique<Ui::TfrmLiberaGerente>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    widgets::ForcaMaiusculas(ui->edtUsuario);
    widgets::ForcaMaiusculas(ui->edtSenha);
    // As long as the user register lets a name or a password be.
    ui->edtUsuario->setMaxLength(data::kTamanhoMaxNomeUsuario);
    ui->edtSenha->setMaxLength(data::kTamanhoMaxSenha);
    for (QLineEdit* campo : {ui->edtUsuario, ui->edtSenha})
        campo->installEventFilter(this);
    connect(ui->lblEnter, &widgets::RotuloAtalho::clicado, this, &QDialog::accept);
}

TfrmLiberaGerente::~TfrmLiberaGerente() = default;

QString TfrmLiberaGerente::Usuario() const {
    return ui->edtUsuario->text();
}
QString TfrmLiberaGerente::Senha() const {
    return ui->edtSenha->text();
}
QLineEdit* TfrmLiberaGerente::edtUsuario() const {
    return ui->edtUsuario;
}
QLineEdit* TfrmLiberaGerente::edtSenha() const {
    return ui->edtSenha;
}

// Enter anywhere closes at once: the name is typed, Tab, the password, Enter.
void TfrmLiberaGerente::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

bool TfrmLiberaGerente::eventFilter(QObject* objeto, QEvent* evento) {
    if (evento->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(evento)->key();
        if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
            accept();
            return true;
        }
    }
    return QDialog::eventFilter(objeto, evento);
}

} // namespace kpdv::sale
