#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Internal.h"
#include "platform/db/StoredProc.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <memory>

using kpdv::Decimal;
using namespace kpdv::db;
using kpdv::test::PgCluster;
using kpdv::test::TempDir;

namespace {

template <typename F> QString errorOf(F f) {
    try {
        f();
    } catch (const Error& e) {
        return e.message();
    }
    return {};
}

// A fresh back-office database on the private server, reached through a
// data link file the way the checkout reaches it.
class PgDb : public ::testing::Test {
protected:
    void SetUp() override {
        PgCluster& pg = PgCluster::shared();
        name = pg.createDatabase("platform_db");
        pg.runSql(name, R"(
            CREATE TABLE tcpg (cod_emp int NOT NULL, cod_pagto int NOT NULL, descricao varchar(40),
                               perc_entrada numeric(15,4), criado timestamp, PRIMARY KEY (cod_emp, cod_pagto));
            CREATE TABLE pv_pedido (id serial PRIMARY KEY, vr_total numeric(15,2) NOT NULL DEFAULT 0, obs text);
            INSERT INTO tcpg VALUES (1, 10, 'A VISTA', 0, '2024-03-10 08:00:00'), (1, 20, '30 DIAS', 12.3456, NULL);
            CREATE FUNCTION sp_erp_getproxnumpedvenda(pempcod int, INOUT ppednum int) AS $$
            BEGIN
                SELECT COALESCE(MAX(id), 0) + 100 * pempcod + 1 INTO ppednum FROM pv_pedido;
            END $$ LANGUAGE plpgsql;
            CREATE FUNCTION sp_erp_validarcredito(pcliente int) RETURNS void AS $$
            BEGIN
                IF pcliente = 13 THEN
                    RAISE EXCEPTION 'Cliente bloqueado#Limite de crédito excedido' USING DETAIL = 'saldo 0';
                END IF;
            END $$ LANGUAGE plpgsql;
            CREATE FUNCTION sp_erp_consped(pcod_emp int, pminimo numeric)
                RETURNS TABLE (cod_pagto int, descricao varchar, total_itens int) AS $$
                SELECT cod_pagto, descricao, 2 FROM tcpg WHERE cod_emp = pcod_emp AND perc_entrada >= pminimo
                ORDER BY cod_pagto
            $$ LANGUAGE sql;
        )");
        udl = pg.writeUdl(dir.path(), name);
        db = std::make_unique<Connection>(udl);
    }

    TempDir dir;
    QString name;
    QString udl;
    std::unique_ptr<Connection> db;
};

} // namespace

TEST_F(PgDb, NumericIsExactBothWays) {
    Dataset t(*db, "SELECT * FROM TCPG ORDER BY COD_PAGTO");
    t.open();
    EXPECT_EQ(t.asDecimal("COD_PAGTO"), Decimal::fromInt(10));
    t.next();
    EXPECT_EQ(t.asDecimal("PERC_ENTRADA"), Decimal::parse("12.3456"));
    EXPECT_EQ(t.displayText("PERC_ENTRADA"), "12,3456");

    t.edit();
    t.setValue("PERC_ENTRADA", Decimal::parse("98765432109.8765"));
    t.post();
    EXPECT_EQ(db->scalar("SELECT perc_entrada::text FROM tcpg WHERE cod_pagto = 20").toString(),
              "98765432109.8765");
    t.refresh();
    EXPECT_EQ(t.asInt("COD_PAGTO"), 20);
    EXPECT_EQ(t.asDecimal("PERC_ENTRADA"), Decimal::parse("98765432109.8765"));
    EXPECT_EQ(t.displayText("PERC_ENTRADA"), "98765432109,8765");
}

TEST_F(PgDb, AppendTakesGeneratedKeyAndUpdatesByPrimaryKey) {
    Dataset p(*db, "select * from PV_PEDIDO where ID = 0");
    p.open();
    p.append();
    p.setValue("OBS", "d'Ávila; DROP TABLE pv_pedido; --");
    p.post();
    const int id = p.asInt("ID");
    EXPECT_GT(id, 0);
    EXPECT_EQ(p.asDecimal("VR_TOTAL"), Decimal()); // the column's default, as stored

    p.edit();
    p.setValue("VR_TOTAL", Decimal::parse("150.75"));
    p.post();
    EXPECT_EQ(db->scalar("SELECT vr_total::text || obs FROM pv_pedido WHERE id = ?", {id}).toString(),
              QStringLiteral("150.75d'Ávila; DROP TABLE pv_pedido; --"));

    db->exec("DELETE FROM pv_pedido");
    p.edit();
    p.setValue("OBS", "x");
    EXPECT_NE(errorOf([&] { p.post(); }), "");
}

TEST_F(PgDb, DateTimesRoundTripWithoutShift) {
    Dataset t(*db, "SELECT * FROM tcpg WHERE criado >= :d");
    t.setParam("d", QDateTime(QDate(2024, 3, 10), QTime(7, 59)));
    t.open();
    ASSERT_EQ(t.recordCount(), 1);
    EXPECT_EQ(t.asDateTime("criado"), QDateTime(QDate(2024, 3, 10), QTime(8, 0)));
    EXPECT_EQ(t.displayText("criado"), "10/03/2024 08:00:00");
    t.edit();
    t.setValue("criado", QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)));
    t.post();
    EXPECT_EQ(db->scalar("SELECT criado::text FROM tcpg WHERE cod_pagto = 10").toString(),
              "2024-12-31 23:59:58");
}

TEST_F(PgDb, ServerNowIsTheServersLocalTime) {
    const QDateTime now = db->serverNow();
    EXPECT_LE(std::abs(now.secsTo(QDateTime::currentDateTime())), 5);
    Query q(*db, db->serverClockSql());
    q.open();
    EXPECT_TRUE(q.hasField("DT_SRV"));
}

TEST_F(PgDb, TransactionRollsBackUnlessCommitted) {
    {
        Transaction t(*db);
        db->exec("INSERT INTO pv_pedido (obs) VALUES ('a')");
    }
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM pv_pedido").toInt(), 0);
    {
        Transaction t(*db);
        db->exec("INSERT INTO pv_pedido (obs) VALUES ('b')");
        t.commit();
    }
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM pv_pedido").toInt(), 1);
}

TEST_F(PgDb, ScriptsRunAsPlainText) {
    db->execScript("CREATE TABLE tversao (versao varchar(20));\n"
                   "CREATE FUNCTION fn_dois() RETURNS int AS $$ DECLARE x int; BEGIN x := 2; RETURN x; END "
                   "$$ LANGUAGE plpgsql;\n"
                   "INSERT INTO tversao VALUES ('1_0_6:' || fn_dois());");
    EXPECT_EQ(db->scalar("SELECT versao FROM tversao").toString(), "1_0_6:2");
}

TEST_F(PgDb, FunctionWithInOutParameter) {
    db->exec("INSERT INTO pv_pedido (obs) VALUES ('x'), ('y')");
    StoredProc p(*db, "SP_ERP_GETPROXNUMPEDVENDA;1");
    p.addParam("@PEMPCOD", ParamDirection::In, 1);
    p.addParam("@PPEDNUM", ParamDirection::InOut, 0);
    p.execProc();
    EXPECT_EQ(p.param("@ppednum").toInt(), 103);
}

TEST_F(PgDb, FunctionReturningRows) {
    StoredProc p(*db, "sp_erp_consped");
    p.addParam("@PCOD_EMP", ParamDirection::In, 1);
    p.setParam("@PMINIMO", Decimal::parse("0.0000"));
    p.addParam("@TOTAL_ITENS", ParamDirection::Out);
    p.open();
    Dataset& r = p.result();
    ASSERT_EQ(r.recordCount(), 2);
    EXPECT_EQ(r.asString("DESCRICAO"), "A VISTA");
    EXPECT_EQ(p.param("total_itens").toInt(), 2);
}

TEST_F(PgDb, RaisedExceptionBecomesTheBareMessage) {
    StoredProc p(*db, "sp_ERP_ValidarCredito");
    p.setParam("@PCLIENTE", 13);
    EXPECT_EQ(errorOf([&] { p.execProc(); }), QStringLiteral("Cliente bloqueado#Limite de crédito excedido"));
    p.setParam("@PCLIENTE", 14);
    EXPECT_EQ(errorOf([&] { p.execProc(); }), "");

    EXPECT_EQ(errorOf([&] { db->exec("SELECT * FROM tabela_inexistente"); }),
              QStringLiteral("relation \"tabela_inexistente\" does not exist"));
}

TEST_F(PgDb, WrongPasswordAndServerDownAreClearErrorsAndARetryConnects) {
    DataLink bad = PgCluster::shared().link(name);
    bad.setValue("Password", "errada");
    Connection wrong(bad);
    const QString msg = errorOf([&] { wrong.open(); });
    EXPECT_TRUE(msg.contains("password authentication failed")) << msg.toStdString();
    EXPECT_FALSE(wrong.isOpen());

    PgCluster::shared().stopServer();
    Connection later(udl);
    Query q(later, "SELECT COUNT(*) AS N FROM tcpg");
    const QString down = errorOf([&] { q.open(); });
    PgCluster::shared().startServer();
    EXPECT_TRUE(down.contains("Connection refused") || down.contains("connect")) << down.toStdString();
    EXPECT_FALSE(later.isOpen());

    q.open(); // the next use connects
    EXPECT_TRUE(later.isOpen());
    EXPECT_EQ(q.asInt("N"), 2);
}

TEST(PostgresMessage, KeepsOnlyThePrimaryText) {
    struct Case {
        const char* raw;
        const char* state;
        const char* expected;
    };
    const Case cases[] = {
        {"ERROR:  Cliente bloqueado#Sem limite\nCONTEXT:  PL/pgSQL function x line 3 at RAISE\n(P0001)",
         "P0001", "Cliente bloqueado#Sem limite"},
        {"ERRO:  Cliente bloqueado#Sem limite\nDETALHE:  saldo 0\n(P0001)", "P0001",
         "Cliente bloqueado#Sem limite"},
        {"ERROR:  duplicate key value violates unique constraint \"pk\"\nDETAIL:  Key (id)=(1) already "
         "exists.\n(23505)",
         "23505", "duplicate key value violates unique constraint \"pk\""},
        {"ERROR:  syntax error at or near \"FORM\"\nLINE 1: SELECT * FORM x\n                 ^\n(42601)",
         "42601", "syntax error at or near \"FORM\""},
        {"texto sem prefixo", "", "texto sem prefixo"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(detail::cleanPostgresMessage(QString::fromUtf8(c.raw), c.state),
                  QString::fromUtf8(c.expected))
            << c.raw;
}
