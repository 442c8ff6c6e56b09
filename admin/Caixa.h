#pragma once

#include <QStringList>
#include <QTextStream>

namespace kpdv::db {
class Connection;
}

namespace kpdv::admin {

// The user a command names with --user, as registered (the name the login
// takes); an unknown one is refused.
QString UsuarioCadastrado(db::Connection& local, const QString& nome);

// cash close --date YYYY-MM-DD --user NAME [--fund VALUE]
// cash withdraw|remove|supply --value VALUE --user NAME [--reason TEXT] [--voucher PRINTER]
int ComandoCaixaDia(QStringList resto, QTextStream& saida, QTextStream& err);
// report closing|follow-up|movement --date YYYY-MM-DD --pdf FILE
int ComandoRelatorio(QStringList resto, QTextStream& saida, QTextStream& err);

} // namespace kpdv::admin
