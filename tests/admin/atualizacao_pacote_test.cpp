// A database made by the previous build, then the upgrade's init: a copy
// first, every step and the version in one transaction, and the checkout
// sells again.

#include "tests/admin/Roda.h"
#include "tests/support/TempDir.h"

#include "data/DataMod.h"
#include "data/Migrations.h"
#include "foundation/BiblioPDV.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

class AtualizacaoPacote : public ::testing::Test {
protected:
    test::TempDir dir;
    std::unique_ptr<db::Connection> c;

    // What the previous build left: every step but the last one, its own
    // version recorded, and five sales.
    void SetUp() override {
        ASSERT_EQ(test::roda(dir.path(), {QStringLiteral("init")}).codigo, 0);
        c = std::make_unique<db::Connection>(dir.file(QStringLiteral("KestroPdv.udl")));
        c->open();
        c->exec(QStringLiteral("ALTER TABLE PARAMETRO DROP COLUMN PARVENNUMBASE"));
        c->exec(QStringLiteral("PRAGMA user_version = %1").arg(anterior()));
        c->exec(QStringLiteral("UPDATE TVERSAO SET VERSAO = '0.0.1' WHERE PRODUTO = 5"));
        for (int n = 1; n <= 5; ++n)
            c->exec(QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT, VENUSU) VALUES (?, '1', "
                                   "'2026-12-14 10:00:00', 'CAIXA1')"),
                    {n});
    }
    static int anterior() { return data::VersaoEsquemaAtual() - 1; }
    bool temBase(db::Connection& con) {
        return con.scalar(QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('PARAMETRO') "
                                         "WHERE name = 'PARVENNUMBASE'"))
                   .toInt() == 1;
    }
    bool compativel() {
        db::Dataset q(*c);
        return VersaoCompativel(q);
    }
    QStringList copias() const {
        return QDir(dir.file(QStringLiteral("Backup"))).entryList({QStringLiteral("*.db")}, QDir::Files);
    }
};

TEST_F(AtualizacaoPacote, InitCopiesThenMigratesAndTheCheckoutSellsAgain) {
    ASSERT_FALSE(compativel()); // the new programs refuse this database as it is

    const test::Resultado r = test::roda(dir.path(), {QStringLiteral("init")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("Cópia do banco (esquema %1)").arg(anterior())))
        << r.saida.toStdString();
    EXPECT_EQ(data::VersaoEsquema(*c), data::VersaoEsquemaAtual());
    EXPECT_TRUE(temBase(*c));
    EXPECT_TRUE(compativel());
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT COUNT(*) FROM VENDA")).toInt(), 5);

    // The copy is the database as the previous build left it.
    const QStringList lista = copias();
    ASSERT_EQ(lista.size(), 1);
    db::DataLink link;
    link.setValue(QStringLiteral("Provider"), QStringLiteral("SQLite"));
    link.setValue(QStringLiteral("Data Source"),
                  QDir(dir.file(QStringLiteral("Backup"))).filePath(lista.first()));
    db::Connection copia(link);
    copia.open();
    EXPECT_EQ(data::VersaoEsquema(copia), anterior());
    EXPECT_FALSE(temBase(copia));
    EXPECT_EQ(copia.scalar(QStringLiteral("SELECT COUNT(*) FROM VENDA")).toInt(), 5);

    // The next sale follows the old ones.
    data::TdmVDA dm(dir.path());
    EXPECT_EQ(dm.ProximoNumeroVenda(), 6);

    // Nothing left to migrate: no second copy.
    ASSERT_EQ(test::roda(dir.path(), {QStringLiteral("init")}).codigo, 0);
    EXPECT_EQ(copias().size(), 1);
}

TEST_F(AtualizacaoPacote, AFailureLeavesTheDatabaseAsTheOldBuildLeftIt) {
    // The version cannot be recorded: the steps before it must not stay either.
    c->exec(QStringLiteral("CREATE TRIGGER recusa_versao BEFORE INSERT ON TVERSAO BEGIN "
                           "SELECT RAISE(ABORT, 'versão recusada'); END"));
    const test::Resultado r = test::roda(dir.path(), {QStringLiteral("init")});
    EXPECT_NE(r.codigo, 0);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("versão recusada"))) << r.erro.toStdString();
    EXPECT_EQ(data::VersaoEsquema(*c), anterior());
    EXPECT_FALSE(temBase(*c));
    EXPECT_EQ(copias().size(), 1);

    c->exec(QStringLiteral("DROP TRIGGER recusa_versao"));
    ASSERT_EQ(test::roda(dir.path(), {QStringLiteral("init")}).codigo, 0);
    EXPECT_EQ(data::VersaoEsquema(*c), data::VersaoEsquemaAtual());
    EXPECT_TRUE(compativel());
}

} // namespace
