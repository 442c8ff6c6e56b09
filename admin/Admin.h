#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// Runs one tillfront-admin command line (without the program name).
// Returns the process exit code; errors go to `err`.
int Executa(const QStringList& argumentos, QTextStream& entrada, QTextStream& saida, QTextStream& err);

} // namespace kpdv::admin
