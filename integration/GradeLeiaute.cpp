/*
 * Creates and fills the table widgets that show a record layout. A grid is created once, empty,
 * and may be filled as often as needed, since filling starts by dropping the old rows.
 */
#include "integration/GradeLeiaute.h"

#include <QHeaderView>
#include <QTableWidget>

namespace kpdv::integration {

QTableWidget* CriaGradeLeiaute(const QString& nome, const QStringList& titulos, QWidget* pai) {
    auto* grade = new QTableWidget(0, int(titulos.size()), pai);
    grade->setObjectName(nome);
    grade->setHorizontalHeaderLabels(titulos);
    grade->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grade->setSelectionBehavior(QAbstractItemView::SelectRows);
    grade->verticalHeader()->hide();
    grade->horizontalHeader()->setStretchLastSection(true);
    return grade;
}

void PreencheGradeLeiaute(QTableWidget* grade, const Leiaute& leiaute) {
    grade->setRowCount(0);
    for (const CampoLeiaute& c : leiaute) {
        // Fields without a description stay out of the grid; the row index comes from the current
        // row count, so they leave no gap.
        if (c.descricao.isEmpty()) continue;
        const int linha = grade->rowCount();
        grade->insertRow(linha);
        const QStringList celulas = {QString::number(c.inicio), QString::number(c.tamanho), c.nome,
                                     c.descricao};
        // The table takes ownership of each item it is given.
        for (int coluna = 0; coluna < celulas.size(); ++coluna)
            grade->setItem(linha, coluna, new QTableWidgetItem(celulas[coluna]));
    }
    grade->resizeColumnsToContents();
}

} // namespace kpdv::integration
