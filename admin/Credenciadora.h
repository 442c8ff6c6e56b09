#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "card-admin add|list|remove": the card administrators, through the same
// rule and audit record as the parameters window.
int ComandoCredenciadora(QStringList resto, QTextStream& saida);

} // namespace kpdv::admin
