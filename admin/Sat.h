#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::admin {

// "sat status": the fields of ConsultarStatusOperacional, one "name: value" a
// line. "sat activate": AtivarSAT and AssociarAssinatura with the settings of
// PARAMETROS_SAT (a device already activated with the code only gets the
// signature). Device errors throw std::runtime_error.
int ComandoSat(QStringList argumentos, QTextStream& saida);

} // namespace kpdv::admin
