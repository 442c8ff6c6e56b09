#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "import-products": loads the waiting product file of the program folder's
// parameters once, with no window. 0 when a file was loaded or none was
// waiting; 1 with the general log lines on `err` when it failed.
int ImportaProdutos(const QStringList& resto, QTextStream& saida, QTextStream& err);

} // namespace kpdv::admin
