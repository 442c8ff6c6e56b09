#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "integrate [--once]": the automatic integration without the checkout,
// printing its log lines. --once runs one cycle without pauses and returns 0
// when every waiting sale was posted, 1 otherwise; without it, cycles and
// pauses go on until the process is interrupted.
int Integra(const QStringList& resto, QTextStream& saida);

} // namespace kpdv::admin
