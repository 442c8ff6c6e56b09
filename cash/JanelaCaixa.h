#pragma once

// What the cash windows share: the logged-in user, the connections, and a
// money field.

#include <QString>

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

} // namespace kpdv::cash
