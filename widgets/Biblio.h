#pragma once

#include <QList>

class QComboBox;
class QWidget;

namespace kpdv::db {
class Dataset;
}

namespace kpdv {

// Enables every control of the first list and disables every one of the second.
void HabilitaControles(const QList<QWidget*>& habilitar, const QList<QWidget*>& desabilitar);

// Fills the combo box with "code-name" of every back-office branch, selects the
// first and makes it a drop-down list without typing; "Não existe Filial
// cadastrada!" when there is none. Database errors pass to the caller.
void CarregaFiliais(QComboBox* combo, db::Dataset& consulta);

} // namespace kpdv
