#include "shell/CapturaMensagem.h"

#include "ui_CapturaMensagem.h"

#include <QApplication>
#include <QStyle>

namespace kpdv::shell {

TfrmMensagem::TfrmMensagem(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint), ui(new Ui::TfrmMensagem) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("frmMensagem"));
    setModal(false);
    ui->imgFigura->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(48, 48));
    setFixedSize(sizeHint());
}

TfrmMensagem::~TfrmMensagem() = default;

QLabel* TfrmMensagem::lblTitulo() const {
    return ui->lblTitulo;
}
QLabel* TfrmMensagem::lblMensagem() const {
    return ui->lblMensagem;
}

void TfrmMensagem::Exibe() {
    show();
    raise();
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

} // namespace kpdv::shell
