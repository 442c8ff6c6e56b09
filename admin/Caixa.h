#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// cash close --date YYYY-MM-DD [--fund VALUE]
// cash withdraw|remove|supply --value VALUE [--reason TEXT] [--voucher PRINTER]
int ComandoCaixaDia(QStringList resto, QTextStream& saida, QTextStream& err);
// report closing|follow-up|movement --date YYYY-MM-DD --pdf FILE
int ComandoRelatorio(QStringList resto, QTextStream& saida, QTextStream& err);

} // namespace kpdv::admin
