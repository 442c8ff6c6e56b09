#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "nfce status": the emission path, the NFC-e settings in use (environment,
// series, next number), the certificate's subject and expiry, the state's
// service status (NFeStatusServico4) and the sale awaiting an answer, one
// "name: value" a line. Incomplete settings are reported and exit non-zero.
int ComandoNfce(QStringList argumentos, QTextStream& saida);

} // namespace kpdv::admin
