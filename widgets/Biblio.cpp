#include "widgets/Biblio.h"

#include "foundation/Biblio.h"
#include "platform/db/Dataset.h"

#include <QComboBox>
#include <QWidget>

namespace kpdv {

void HabilitaControles(const QList<QWidget*>& habilitar, const QList<QWidget*>& desabilitar) {
    for (QWidget* w : habilitar) {
        if (w) w->setEnabled(true);
    }
    for (QWidget* w : desabilitar) {
        if (w) w->setEnabled(false);
    }
}

void CarregaFiliais(QComboBox* combo, db::Dataset& consulta) {
    consulta.close();
    if (consulta.connection().provider() == db::Provider::Odbc)
        consulta.setSql(QStringLiteral(
            "SELECT CAST(COD_DIV AS VARCHAR(3))  + '-' + RAZAO_SOCIAL AS FILIAL FROM TDIVISAO"));
    else
        consulta.setSql(QStringLiteral(
            "SELECT CAST(COD_DIV AS VARCHAR(3))  || '-' || RAZAO_SOCIAL AS FILIAL FROM TDIVISAO"));
    consulta.open();
    if (consulta.isEmpty()) {
        MostraAviso(QStringLiteral("Não existe Filial cadastrada!"), QStringLiteral("I"));
        return;
    }
    for (consulta.first(); !consulta.eof(); consulta.next())
        combo->addItem(consulta.asString(QStringLiteral("FILIAL")));
    combo->setEditable(false);
    combo->setCurrentIndex(0);
}

} // namespace kpdv
