#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "search TEXT": what the sale screen's product list shows for TEXT typed in
// the product field, code and description a line, through the screen's own
// search. When more products matched than the list holds, says so on `err`.
int ComandoBusca(const QStringList& resto, QTextStream& saida, QTextStream& err);

} // namespace kpdv::admin
