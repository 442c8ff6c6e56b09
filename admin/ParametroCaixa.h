#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "param copy-register": fills the SAT settings from the back office's
// register of the cash register whose serial number is SAT_NR_SERIE_EQP, and
// saves them with their audit records, as the parameters window does.
int CopiaConfigCaixa(const QStringList& resto, QTextStream& saida);

} // namespace kpdv::admin
