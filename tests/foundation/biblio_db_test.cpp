#include "foundation/Biblio.h"
#include "foundation/BiblioPDV.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace kpdv;

namespace {

class FoundationDbTest : public ::testing::Test {
protected:
    void SetUp() override {
        db::DataLink link;
        link.setValue(QStringLiteral("Provider"), QStringLiteral("SQLite"));
        link.setValue(QStringLiteral("Data Source"), dir.file(QStringLiteral("local.db")));
        conn = std::make_unique<db::Connection>(link);
        conn->setCreateIfMissing(true);
        conn->open();
        conn->exec(QStringLiteral(
            "CREATE TABLE TVERSAO (PRODUTO INTEGER, VERSAO VARCHAR(20), DT_ATUALIZACAO DATETIME)"));
        conn->exec(QStringLiteral("CREATE TABLE ITENS (COD INTEGER, NOME VARCHAR(20))"));
        conn->exec(QStringLiteral("INSERT INTO ITENS VALUES (1, 'UM'), (2, 'DOIS'), (3, 'TRÊS')"));
    }
    void addVersion(int product, const QString& version, const QString& when) {
        conn->exec(QStringLiteral("INSERT INTO TVERSAO VALUES (?, ?, ?)"), {product, version, when});
    }

    test::TempDir dir;
    std::unique_ptr<db::Connection> conn;
};

} // namespace

TEST_F(FoundationDbTest, AbreConsultaBuildsTheSelectAndOpensOnTheFirstRow) {
    db::Dataset q(*conn);
    EXPECT_TRUE(AbreConsulta(q, QStringLiteral("ITENS"), QStringLiteral("COD, NOME"),
                             QStringLiteral("ORDER BY COD DESC")));
    EXPECT_EQ(q.sql(), "SELECT COD, NOME FROM ITENS ORDER BY COD DESC");
    EXPECT_EQ(q.recordCount(), 3);
    EXPECT_EQ(q.asString(QStringLiteral("NOME")), "TRÊS");
    EXPECT_FALSE(
        AbreConsulta(q, QStringLiteral("ITENS"), QStringLiteral("*"), QStringLiteral("WHERE COD > 5")));
    EXPECT_TRUE(q.isOpen());
    EXPECT_TRUE(AbreConsulta(q, QStringLiteral("ITENS"), QStringLiteral("COUNT(*) AS N"), QString()));
    EXPECT_EQ(q.sql(), "SELECT COUNT(*) AS N FROM ITENS");
    EXPECT_THROW(AbreConsulta(q, QStringLiteral("NAO_EXISTE"), QStringLiteral("*"), QString()), db::Error);
}

TEST_F(FoundationDbTest, ReabreConsultaShowsWhatIsNowInTheDatabase) {
    db::Dataset q(*conn, QStringLiteral("SELECT * FROM ITENS"));
    q.open();
    EXPECT_EQ(q.recordCount(), 3);
    conn->exec(QStringLiteral("DELETE FROM ITENS WHERE COD = 2"));
    ReabreConsulta(q);
    EXPECT_EQ(q.recordCount(), 2);
}

TEST_F(FoundationDbTest, DataHoraServidorReadsTheServerClock) {
    db::Dataset q(*conn);
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    const QDateTime server = DataHoraServidor(q);
    EXPECT_TRUE(server.isValid());
    EXPECT_GE(server, before);
    EXPECT_LE(server, QDateTime::currentDateTime().addSecs(2));
    EXPECT_TRUE(q.isOpen());
}

TEST_F(FoundationDbTest, VersaoCompativelComparesTheNewestRowExactly) {
    db::Dataset q(*conn);
    EXPECT_FALSE(VersaoCompativel(q)); // empty table

    const QString v = VersaoPrograma();
    addVersion(5, QStringLiteral("0.0.0.1"), QStringLiteral("2020-01-01 10:00:00"));
    addVersion(5, v, QStringLiteral("2024-01-01 10:00:00"));
    addVersion(7, QStringLiteral("9.9.9.9"), QStringLiteral("2025-01-01 10:00:00")); // another product
    EXPECT_TRUE(VersaoCompativel(q));

    addVersion(5, v + u' ', QStringLiteral("2024-06-01 10:00:00"));
    EXPECT_FALSE(VersaoCompativel(q)); // trailing blank

    addVersion(5, v.toUpper() + QStringLiteral("a"), QStringLiteral("2024-07-01 10:00:00"));
    EXPECT_FALSE(VersaoCompativel(q));

    conn->exec(QStringLiteral("DELETE FROM TVERSAO WHERE DT_ATUALIZACAO > '2024-02-01'"));
    EXPECT_TRUE(VersaoCompativel(q));
}
