#pragma once

// What the cash windows share: the logged-in user, the connections, and a
// money field.

#include <QString>

class QPushButton;
class QWidget;

namespace kpdv::db {
class Connection;
}
namespace kpdv::widgets {
class EditNumerico;
}

namespace kpdv::cash {

QString UsuarioLogado();
db::Connection& ConexaoLocal();
// The back office's connection when it is open; null otherwise.
db::Connection* RetaguardaAberta();
// A money field shown as #,##0.00; read-only ones take no focus.
widgets::EditNumerico* CampoMoeda(QWidget* pai, const char* nome, bool editavel);
// A button that Enter elsewhere in the window does not press.
QPushButton* Botao(QWidget* pai, const QString& texto, const char* nome);

} // namespace kpdv::cash
