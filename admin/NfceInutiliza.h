#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "nfce inutilizar --from N --to M --reason TEXT": reports the numbers N to M
// of the NFC-e series in use as never used (NFeInutilizacao4) and keeps the
// state's answer (procInutNFe) in the XML folder. Numbers the checkout has
// reserved or sent, and numbers it has not reached yet, are refused before
// anything is sent. Exit 0 only when the state voided the range.
int ComandoNfceInutiliza(const QStringList& argumentos, QTextStream& saida);

} // namespace kpdv::admin
