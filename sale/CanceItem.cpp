#include "sale/CanceItem.h"

#include "sale/Cores.h"

#include "ui_CanceItem.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>

namespace kpdv::sale {

TfrmCanceItem::TfrmCanceItem(QWidget* parent) : QDialog(parent), ui(std::make_unique<Ui::TfrmCanceItem>()) {
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Digits only: anything else typed is discarded.
    ui->edtItem->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), ui->edtItem));
    ui->edtItem->installEventFilter(this);
    connect(ui->lblEnter, &widgets::RotuloAtalho::clicado, this, &TfrmCanceItem::Confirma);
    connect(ui->lblLimpar, &widgets::RotuloAtalho::clicado, this, &TfrmCanceItem::Limpa);
}

TfrmCanceItem::~TfrmCanceItem() = default;

QLineEdit* TfrmCanceItem::edtItem() const {
    return ui->edtItem;
}

void TfrmCanceItem::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_item = 0;
    ColoreRotulos(this);
    ui->edtItem->setFocus();
}

bool TfrmCanceItem::eventFilter(QObject* objeto, QEvent* evento) {
    if (objeto == ui->edtItem && evento->type() == QEvent::KeyPress) {
        const int tecla = static_cast<QKeyEvent*>(evento)->key();
        if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
            Confirma();
            return true;
        }
        if (tecla == Qt::Key_F3) {
            Limpa();
            return true;
        }
        if (tecla == Qt::Key_Escape) return true;
    }
    return QDialog::eventFilter(objeto, evento);
}

void TfrmCanceItem::Confirma() {
    if (!ui->edtItem->text().isEmpty()) m_item = ui->edtItem->text().toInt();
    accept();
}

void TfrmCanceItem::Limpa() {
    ui->edtItem->clear();
}

} // namespace kpdv::sale
