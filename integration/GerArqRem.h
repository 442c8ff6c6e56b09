#pragma once

#include "integration/ArquivoExportacao.h"

#include <QDate>
#include <QString>

namespace kpdv::db {
class Connection;
}

namespace kpdv::integration {

// The check of the remittance period as typed ("dd/MM/yy" or "dd/MM/yyyy").
struct ValidacaoPeriodo {
    enum class Campo { Nenhum, Inicial, Final };
    bool ok = false;
    QString mensagem;
    bool aviso = false;         // an information box ("I"), not a plain one
    Campo foco = Campo::Nenhum; // the field to focus
    QDate inicio, fim;
};
ValidacaoPeriodo ValidaPeriodo(const QString& inicial, const QString& final);

// The remittance file of the sales with a CF-e dated from `inicio` to `fim`
// (both included, every status): VDA with the CF-e data and the payments, MOV
// with the items' tax data. Named after `hoje`; `arquivo` empty: the
// parameters' folder. The general log records the file or the error; errors
// are thrown as ErroExportacao and leave the previous file as it was.
ResultadoExportacao GeraArquivoRemessa(db::Connection& local, const QDate& inicio, const QDate& fim,
                                       const QString& arquivo = {}, const QDate& hoje = QDate::currentDate());

} // namespace kpdv::integration
