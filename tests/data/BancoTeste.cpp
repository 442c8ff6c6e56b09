#include "tests/data/BancoTeste.h"

#include "data/Migrations.h"
#include "data/ProcedimentosLocais.h"
#include "platform/db/DataLink.h"

#include <QDir>

namespace kpdv::test {

void EscreveLinkSqlite(const QString& pasta, const QString& arquivoBanco, const QString& udl) {
    const QString caminho = QDir(pasta).filePath(udl);
    db::DataLink link =
        db::DataLink::parse(QByteArray("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                                       "Provider=SQLite;Data Source=placeholder\r\n"),
                            caminho);
    link.setValue(QStringLiteral("Data Source"), arquivoBanco);
    link.save(caminho);
}

std::unique_ptr<db::Connection> NovoBanco(const TempDir& pasta) {
    EscreveLinkSqlite(pasta.path(), QStringLiteral("KestroPdv.db"));
    auto c = std::make_unique<db::Connection>(pasta.file(QStringLiteral("KestroPdv.udl")));
    c->setCreateIfMissing(true);
    c->open();
    return c;
}

std::unique_ptr<db::Connection> BancoMigrado(const TempDir& pasta) {
    auto c = NovoBanco(pasta);
    data::MigraBanco(*c);
    c->setProcedures(data::ProcedimentosLocais());
    return c;
}

} // namespace kpdv::test
