#pragma once

#include "integration/ArquivoExportacao.h"

#include <QDate>
#include <QString>

namespace kpdv::db {
class Connection;
}

namespace kpdv::integration {

// The daily movement file: every sale with an item recorded on `dia`, whatever
// its status, one VDA line followed by its MOV lines. `arquivo` empty: the
// parameters' folder and name. Nothing is written when the day has no sale.
// Errors (a value beyond its field, the folder, the write) are logged and
// thrown as ErroExportacao; the previous file then stays as it was.
ResultadoExportacao GeraMovimentoTxt(db::Connection& local, const QDate& dia, const QString& arquivo = {});

// The file name the window shows: "<pasta>ddmmyyyy.Txt".
QString DiretorioGeracaoMovimento(const QString& pasta, const QDate& dia);

} // namespace kpdv::integration
