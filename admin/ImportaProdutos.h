#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "import-products": loads the waiting product file of the program folder's
// parameters once, with no window. 0 when a file was loaded or none was
// waiting; 1 with the general log lines on `err` when it failed; 2 when the
// file is still being written (left for the next run).
int ImportaProdutos(const QStringList& resto, QTextStream& saida, QTextStream& err);

} // namespace kpdv::admin
