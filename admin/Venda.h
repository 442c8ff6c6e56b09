#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// The checkout's messages (boxes in the window) go to `err`.

// cash open [--date YYYY-MM-DD] [--fund VALUE]
int ComandoCaixa(QStringList resto, QTextStream& saida, QTextStream& err);
// sell [--user NAME] [--cpf DOC] --item [QTY*]CODE ... --pay KIND=VALUE[:CARDKIND] ...
int ComandoVende(QStringList resto, QTextStream& saida, QTextStream& err);
// cancel-last --manager NAME (password on the first line of standard input)
int ComandoCancelaUltima(QStringList resto, QTextStream& entrada, QTextStream& saida, QTextStream& err);
// resume: settles an interrupted sale (coupon recovered or sent, or an
// unpaid sale cancelled)
int ComandoRetoma(QStringList resto, QTextStream& saida, QTextStream& err);
// cancel-refused --manager NAME (password on the first line of standard input):
// cancels locally the sale that blocks the next one, when no fiscal document
// can exist for it (refused or never sent)
int ComandoCancelaRecusada(QStringList resto, QTextStream& entrada, QTextStream& saida, QTextStream& err);

} // namespace kpdv::admin
