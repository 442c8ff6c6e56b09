#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

using namespace kpdv::db;
using kpdv::test::FaultVfs;
using kpdv::test::Sweep;
using kpdv::test::TempDir;

namespace {

// A small table in a WAL database, copied fresh from a template for each call.
class DbFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite() { FaultVfs::install(); }

    void SetUp() override {
        DataLink link;
        link.setValue("Provider", "SQLite");
        link.setValue("Data Source", "modelo.db");
        link.save(dir.file("modelo.udl"));
        link.setValue("Data Source", "t.db");
        link.save(dir.file("t.udl"));
        Connection c(dir.file("modelo.udl"));
        c.setCreateIfMissing(true);
        c.open();
        c.exec("CREATE TABLE T (ID INTEGER PRIMARY KEY, NOME VARCHAR(20), VALOR NUMERIC(9,2))");
        for (int i = 1; i <= 3; ++i)
            c.exec("INSERT INTO T VALUES (?, ?, ?)",
                   {i, QStringLiteral("N%1").arg(i), QStringLiteral("%1.50").arg(i)});
    }

    void fresh() {
        db.reset();
        for (const char* s : {"", "-wal", "-shm"})
            QFile::remove(dir.file(QStringLiteral("t.db") + QLatin1String(s)));
        ASSERT_TRUE(QFile::copy(dir.file("modelo.db"), dir.file("t.db")));
        db = std::make_unique<Connection>(dir.file("t.udl"));
        db->open();
    }

    std::string fingerprint() {
        db.reset(); // as when the program ends
        Connection c(dir.file("t.udl"));
        c.open();
        return c
            .scalar("SELECT group_concat(ID || ':' || NOME || ':' || VALOR, ';') FROM (SELECT * FROM T ORDER "
                    "BY ID)")
            .toString()
            .toStdString();
    }

    void sweep(const char* name, std::function<void(Connection&)> op) {
        Sweep s;
        s.setup = [&] { fresh(); };
        s.call = [&] {
            op(*db);
            return true;
        };
        s.check = [&] { return fingerprint(); };
        const auto fig = s.run(name);
        std::cout << fig.report() << std::endl;
        EXPECT_GT(fig.injected, 0) << name;
        EXPECT_GT(fig.failedCalls, 0) << name;
        EXPECT_EQ(fig.succeededWithoutData, 0) << name;
        EXPECT_EQ(fig.failedWithChanges, 0) << name;
    }

    TempDir dir;
    std::unique_ptr<Connection> db;
};

TEST_F(DbFaults, DatasetWritesReportEveryFailure) {
    sweep("Dataset post (insert)", [](Connection& c) {
        Dataset t(c, "SELECT * FROM T");
        t.open();
        t.append();
        t.setValue("ID", 9);
        t.setValue("NOME", "NOVO");
        t.setValue("VALOR", "9.90");
        t.post();
    });
    sweep("Dataset post (update)", [](Connection& c) {
        Dataset t(c, "SELECT * FROM T WHERE ID = 2");
        t.open();
        t.edit();
        t.setValue("NOME", "ALTERADO");
        t.post();
    });
    sweep("Dataset remove", [](Connection& c) {
        Dataset t(c, "SELECT * FROM T WHERE ID = 3");
        t.open();
        t.remove();
    });
    sweep("Dataset execSql", [](Connection& c) {
        Dataset t(c, "UPDATE T SET VALOR = VALOR + 1 WHERE ID >= :id");
        t.setParam("id", 2);
        t.execSql();
    });
    sweep("Dataset open of a write with RETURNING", [](Connection& c) {
        Dataset t(c, "DELETE FROM T WHERE ID < 3 RETURNING ID");
        t.open();
    });
}

TEST_F(DbFaults, ConnectionWritesReportEveryFailure) {
    sweep("Connection exec", [](Connection& c) { c.exec("INSERT INTO T VALUES (?, 'X', 1)", {7}); });
    sweep("Connection exec with RETURNING",
          [](Connection& c) { c.exec("UPDATE T SET NOME = 'Y' RETURNING ID"); });
    sweep("Connection scalar with RETURNING", [](Connection& c) {
        if (c.scalar("INSERT INTO T (NOME, VALOR) VALUES ('Z', 2) RETURNING ID").toInt() != 4)
            throw Error("wrong key");
    });
    sweep("Transaction commit", [](Connection& c) {
        Transaction t(c);
        c.exec("INSERT INTO T VALUES (5, 'A', 1)");
        c.exec("DELETE FROM T WHERE ID = 1");
        t.commit();
    });
}

TEST_F(DbFaults, StoredProcedureReportsEveryFailure) {
    auto reg = std::make_shared<ProcedureRegistry>();
    reg->add("PRC_T", [](ProcCall& call) {
        Transaction t(call.connection());
        call.connection().exec("UPDATE T SET VALOR = ? WHERE ID = 1", {call.in("@PVALOR")});
        call.connection().exec("INSERT INTO T VALUES (8, 'P', 0)");
        t.commit();
    });
    sweep("StoredProc execProc", [&](Connection& c) {
        c.setProcedures(reg);
        StoredProc p(c, "PRC_T");
        p.setParam("@PVALOR", "42.00");
        p.execProc();
    });
}

} // namespace
