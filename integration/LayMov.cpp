/*
 * Dialog that shows the sale and item layouts of the daily movement in two grids. The constructor
 * only builds the empty grids; showEvent fills them from the same layout functions the export
 * uses, so the window follows any change made there.
 */
#include "integration/LayMov.h"

#include "integration/ArquivoExportacao.h"
#include "integration/GradeLeiaute.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QShowEvent>
#include <QTableWidget>
#include <QVBoxLayout>

namespace kpdv::integration {

TfrmLayMov::TfrmLayMov(QWidget* pai) : QDialog(pai) {
    setObjectName(QStringLiteral("frmLayMov"));
    setWindowTitle(QStringLiteral("Lay-out Remessa do Movimento do Dia"));
    const QStringList titulos = {QStringLiteral("P.Inicial"), QStringLiteral("Tamanho"),
                                 QStringLiteral("Cpo.Utilizado"), QStringLiteral("Descrição")};
    m_venda = CriaGradeLeiaute(QStringLiteral("grdVenda"), titulos, this);
    m_movimento = CriaGradeLeiaute(QStringLiteral("grdMovimento"), titulos, this);
    auto* botoes = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // The Close button has the reject role, so it arrives as rejected, not accepted.
    connect(botoes, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(
        new QLabel(QStringLiteral("Este é o lay-out da rotina de remessa do movimento do dia"), this));
    layout->addWidget(new QLabel(QStringLiteral("Lay-out da venda"), this));
    // Spare height is shared 3 to 2 between the sale grid and the item grid.
    layout->addWidget(m_venda, 3);
    layout->addWidget(new QLabel(QStringLiteral("Lay-out do movimento"), this));
    layout->addWidget(m_movimento, 2);
    layout->addWidget(botoes);
    resize(640, 640);
}

void TfrmLayMov::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // Spontaneous events come from the window system, for example on restoring a minimised window;
    // the grids are already filled then.
    if (evento->spontaneous()) return;
    PreencheGradeLeiaute(m_venda, LeiauteVendaMovimento());
    PreencheGradeLeiaute(m_movimento, LeiauteItemMovimento());
}

} // namespace kpdv::integration
