#include "widgets/PreviewRelatorio.h"

#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

namespace kpdv::widgets {

void MostraPreview(const relatorio::Relatorio& r, QWidget* pai) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageLayout(relatorio::LayoutPagina());
    printer.setDocName(r.titulo);
    QPrintPreviewDialog dialogo(&printer, pai);
    dialogo.setObjectName(QStringLiteral("PreviewRelatorio"));
    dialogo.setWindowTitle(r.titulo);
    QObject::connect(&dialogo, &QPrintPreviewDialog::paintRequested, &dialogo,
                     [&r](QPrinter* p) { relatorio::Desenha(r, *p); });
    if (auto* previa = dialogo.findChild<QPrintPreviewWidget*>()) {
        previa->setZoomMode(QPrintPreviewWidget::CustomZoom);
        previa->setZoomFactor(1.0);
    }
    dialogo.setWindowState(Qt::WindowMaximized);
    dialogo.exec();
}

} // namespace kpdv::widgets
