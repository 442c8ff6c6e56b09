#pragma once

#include <QDateTime>
#include <QString>

namespace kpdv::db {
class Dataset;
class StoredProc;
} // namespace kpdv::db

namespace kpdv {

// Text image of a dataset's current record: "OV" lists the fields whose value
// changed since read or last posted, with the earlier value; "VA" lists every
// field with its current value. Calculated fields never appear.
QString ImagemRegistro(const db::Dataset& dataset, const QString& modo);

// Records a saved change of a settings table. A failure of the procedure is
// shown as an error box and the caller goes on; a failure of the enciphered
// copy is raised to the caller.
void GravaLogCadastro(const QString& rotina, const QString& tabela, const QString& usuario,
                      const QString& imagemDepois, const QString& imagemAntes, db::Dataset& query,
                      db::StoredProc& procedimento, const QDateTime& dataHora, const QString& acao);

// Records a product file capture; a failure is shown as an error box.
void GravaLogCaptura(const QString& tabela, const QString& usuario, db::StoredProc& procedimento,
                     const QDateTime& dataHora);

// Records that `usuario` opened the screen `rotina`. Errors pass to the caller.
void GravaAcesso(db::StoredProc& procedimento, const QString& usuario, const QString& rotina);

} // namespace kpdv
