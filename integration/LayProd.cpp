/*
 * Dialog that shows the layout of the product capture record in a single grid. The constructor
 * prepares the widgets and showEvent loads the rows from shell::LeiauteProduto, so no copy of the
 * layout is kept here.
 */
#include "integration/LayProd.h"

#include "integration/GradeLeiaute.h"
#include "shell/CapturaProdutosRegistro.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kpdv::integration {

TfrmLayPro::TfrmLayPro(QWidget* pai) : QDialog(pai) {
    setObjectName(QStringLiteral("frmLayPro"));
    setWindowTitle(QStringLiteral("Lay-out Captura dos Produtos"));
    m_produtos = CriaGradeLeiaute(QStringLiteral("grdProdutos"),
                                  {QStringLiteral("P.Inicial"), QStringLiteral("Tamanho"),
                                   QStringLiteral("Cpo.Atualiz."), QStringLiteral("Descrição")},
                                  this);
    auto* botoes = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // Close carries the reject role in a button box, hence the rejected signal.
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Este é o lay-out da rotina de captura dos produtos do sistema\n"
                                  "retaguarda."),
                   this));
    // The only widget with a stretch factor, so the grid takes the extra height.
    layout->addWidget(m_produtos, 1);
    layout->addWidget(botoes);
    resize(560, 440);
}

void TfrmLayPro::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // Skips shows caused by the window system, such as a restore, which need no refill.
    if (evento->spontaneous()) return;
    PreencheGradeLeiaute(m_produtos, shell::LeiauteProduto());
}

} // namespace kpdv::integration
