#include "shell/Splash.h"

#include "ui_Splash.h"

namespace kpdv::shell {

TfrmSplash::TfrmSplash(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmSplash>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint);
    setFixedSize(size());
}

TfrmSplash::~TfrmSplash() = default;

QProgressBar* TfrmSplash::prgAguarde() const {
    return ui->prgAguarde;
}

void TfrmSplash::Avanca(int valor) {
    ui->prgAguarde->setValue(valor);
    repaint();
}

} // namespace kpdv::shell
