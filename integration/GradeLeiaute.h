#pragma once

#include "foundation/Leiaute.h"

#include <QStringList>

class QTableWidget;

namespace kpdv::integration {

// A read-only grid of the listed fields of a record: start, size, column,
// description. Filled again on each call.
QTableWidget* CriaGradeLeiaute(const QString& nome, const QStringList& titulos, QWidget* pai);
void PreencheGradeLeiaute(QTableWidget* grade, const Leiaute& leiaute);

} // namespace kpdv::integration
