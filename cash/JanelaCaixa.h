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
// The back office's connection, opened (or opened anew) on demand; null
// while the back office is away.
db::Connection* RetaguardaAberta();
// Why the back office is away, as its last attempt said.
QString MotivoSemRetaguarda();
// A money field shown as #,##0.00; read-only ones take no focus.
widgets::EditNumerico* CampoMoeda(QWidget* pai, const char* nome, bool editavel);
// A button that Enter elsewhere in the window does not press.
QPushButton* Botao(QWidget* pai, const QString& texto, const char* nome);

} // namespace kpdv::cash
