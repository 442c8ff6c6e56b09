#pragma once

#include <QDate>
#include <QString>

namespace kpdv::db {
class Dataset;
}

namespace kpdv::audit {

enum class PesquisaPor { Usuario = 0, Rotina = 1, Data = 2 };

struct FiltroAuditoria {
    PesquisaPor por = PesquisaPor::Rotina;
    bool filtrado = true;    // false: every record ("Todos os registros")
    bool semelhanca = false; // "Por Semelhança": the text anywhere in the value
    QString texto;
    QDate inicio;
    QDate fim; // invalid: the search finds nothing
};

// Runs a search of the access log on `consulta`, in date and time order. Every
// value is bound. The date search takes whole days: an access at any time of
// the end date is inside the range.
void PesquisaAuditoria(db::Dataset& consulta, const FiltroAuditoria& filtro);

// A typed day in the masked "dd/mm/yy" field (four-digit years accepted);
// two-digit years fall within 50 years of today. Invalid for anything else.
QDate DataDigitada(const QString& texto);

// Whether the masked date field holds nothing but its separators and blanks.
bool DataVazia(const QString& texto);

} // namespace kpdv::audit
