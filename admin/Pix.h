#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "pix status TXID": the charge as the store's PIX provider has it (status,
// amount, creation and expiry, each PIX received with its refunds), one
// "name: value" a line. Incomplete settings or a provider that does not
// answer exit non-zero with the reason.
int ComandoPix(const QStringList& argumentos, QTextStream& saida);

} // namespace kpdv::admin
