#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "update-check": the update window's check without the window: asks the
// maker's server, downloads a newer package into Atualizacoes/ and checks its
// signature, printing the package's path. 0 when a package was downloaded or
// none is newer, 1 otherwise. The hand-over to the installer stays with the
// checkout.
int VerificaAtualizacao(const QStringList& resto, QTextStream& saida);

} // namespace kpdv::admin
