#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/StoredProc.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>

using kpdv::Decimal;
using namespace kpdv::db;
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

QString writeLink(const TempDir& dir, const QString& dataSource,
                  const QString& name = QStringLiteral("KestroPdv.udl")) {
    DataLink link;
    link.setValue("Provider", "SQLite");
    link.setValue("Data Source", dataSource);
    const QString path = dir.file(name);
    link.save(path);
    return path;
}

// A local database with a few sales, as the screens see it.
class SqliteDb : public ::testing::Test {
protected:
    void SetUp() override {
        link = writeLink(dir, "KestroPdv.db");
        db = std::make_unique<Connection>(link);
        db->setCreateIfMissing(true);
        db->open();
        db->exec("CREATE TABLE VENDA (VENNUM INTEGER PRIMARY KEY, VENUSU VARCHAR(40), VENDAT DATETIME, "
                 "VENDSC NUMERIC(9,2), VENATUFLG CHAR(1))");
        db->exec("CREATE TABLE MOVIMENTO (MOVNUM INT NOT NULL, MOVITE INT NOT NULL, MOVQTD NUMERIC(9,3), "
                 "MOVVEN NUMERIC(9,2), PRIMARY KEY (MOVNUM, MOVITE))");
        db->exec("CREATE TABLE NOKEY (A TEXT, B INT)");
        const char* users[] = {"ANA", "BETO", "CAIO", "DORA"};
        for (int i = 0; i < 4; ++i)
            db->exec("INSERT INTO VENDA VALUES (?, ?, ?, ?, '1')",
                     {i + 1, users[i], QDateTime(QDate(2024, 3, 10 + i), QTime(9, 30, 5)),
                      QString("1%1.50").arg(i)});
    }

    TempDir dir;
    QString link;
    std::unique_ptr<Connection> db;
};

} // namespace

// ---- Connection -------------------------------------------------------------

TEST(SqliteConnection, RefusesMissingAndForeignFilesAtOpen) {
    TempDir dir;
    const QString missing = dir.file("KestroPdv.db");
    const QString link = writeLink(dir, "KestroPdv.db");
    Connection c(link);
    EXPECT_EQ(errorOf([&] { c.open(); }), QStringLiteral("Banco de dados não encontrado: ") + missing);
    EXPECT_FALSE(QFile::exists(missing)) << "a missing database must not be created silently";

    struct Case {
        const char* file;
        QByteArray bytes;
    };
    for (const Case& k : {Case{"texto.db", "isto não é um banco de dados, só um texto qualquer de exemplo"},
                          Case{"vazio.db", QByteArray()}}) {
        dir.write(k.file, k.bytes);
        Connection other(writeLink(dir, k.file, "outro.udl"));
        const QString msg = errorOf([&] { other.open(); });
        EXPECT_TRUE(msg.contains("não é um banco de dados SQLite")) << msg.toStdString();
        EXPECT_TRUE(msg.contains(dir.file(k.file))) << msg.toStdString();
        EXPECT_FALSE(other.isOpen());
    }
}

TEST(SqliteConnection, CorruptPageIsReportedAtOpen) {
    TempDir dir;
    {
        Connection c(writeLink(dir, "KestroPdv.db"));
        c.setCreateIfMissing(true);
        c.open();
        c.exec("CREATE TABLE T (A INT)");
        c.exec("PRAGMA journal_mode=DELETE");
    }
    // Keep the header, destroy the schema page.
    QFile f(dir.file("KestroPdv.db"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.seek(100);
    f.write(QByteArray(400, '\xAB'));
    f.close();
    Connection c(writeLink(dir, "KestroPdv.db"));
    EXPECT_NE(errorOf([&] { c.open(); }), "");
}

TEST_F(SqliteDb, RelativeDataSourceResolvesAgainstTheLinkFolderAndPragmasAreSet) {
    const QString saved = QDir::currentPath();
    QDir::setCurrent(QDir::rootPath());
    Connection c(link);
    c.open();
    QDir::setCurrent(saved);
    EXPECT_EQ(c.scalar("SELECT COUNT(*) FROM VENDA").toInt(), 4);
    EXPECT_EQ(c.scalar("PRAGMA journal_mode").toString(), "wal");
    EXPECT_EQ(c.scalar("PRAGMA synchronous").toInt(), 2); // FULL
    EXPECT_EQ(c.scalar("PRAGMA foreign_keys").toInt(), 1);
    EXPECT_EQ(c.scalar("PRAGMA busy_timeout").toInt(), 5000);
    EXPECT_EQ(c.scalar("PRAGMA cache_size").toInt(), -32768);
}

// A row limit keeps that many rows and tells whether the statement had more:
// exactly the limit is not more, one over is, and 0 reads everything.
TEST_F(SqliteDb, RowLimitKeepsRowsAndTellsOfMore) {
    Query q(*db, "SELECT VENUSU FROM VENDA WHERE VENNUM <= :n ORDER BY VENNUM");
    const struct {
        int limite, ate, linhas;
        bool mais;
    } casos[] = {{3, 4, 3, true}, {3, 3, 3, false}, {3, 2, 2, false}, {0, 4, 4, false}};
    for (const auto& c : casos) {
        SCOPED_TRACE(QString("limite %1 ate %2").arg(c.limite).arg(c.ate).toStdString());
        q.close();
        q.setParam("n", c.ate);
        q.setRowLimit(c.limite);
        q.open();
        EXPECT_EQ(q.recordCount(), c.linhas);
        EXPECT_EQ(q.moreRows(), c.mais);
        q.last();
        EXPECT_EQ(q.asString("VENUSU"), QStringList({"ANA", "BETO", "CAIO", "DORA"}).at(c.linhas - 1));
    }
    q.close();
    EXPECT_FALSE(q.moreRows());
}

TEST_F(SqliteDb, ServerNowIsTheLocalClock) {
    Query q(*db, db->serverClockSql());
    q.open();
    EXPECT_TRUE(q.hasField("DT_SRV"));
    const QDateTime now = db->serverNow();
    EXPECT_LE(std::abs(now.secsTo(QDateTime::currentDateTime())), 5);
}

TEST_F(SqliteDb, TransactionRollsBackUnlessCommitted) {
    {
        Transaction t(*db);
        db->exec("INSERT INTO NOKEY VALUES ('x', 1)");
    }
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM NOKEY").toInt(), 0);
    {
        Transaction t(*db);
        db->exec("INSERT INTO NOKEY VALUES ('y', 2)");
        t.commit();
        EXPECT_FALSE(t.active());
    }
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM NOKEY").toInt(), 1);
}

TEST_F(SqliteDb, InnerTransactionIsASavepointOfTheOuterOne) {
    {
        Transaction fora(*db);
        db->exec("INSERT INTO NOKEY VALUES ('a', 1)");
        {
            Transaction dentro(*db); // a procedure's own transaction
            db->exec("INSERT INTO NOKEY VALUES ('b', 2)");
        } // rolled back alone
        {
            Transaction dentro(*db);
            db->exec("INSERT INTO NOKEY VALUES ('c', 3)");
            dentro.commit();
        }
        EXPECT_EQ(db->scalar("SELECT GROUP_CONCAT(A, '') FROM NOKEY").toString(), QStringLiteral("ac"));
    } // the outer one takes the committed inner work with it
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM NOKEY").toInt(), 0);
    {
        Transaction fora(*db);
        Transaction dentro(*db);
        db->exec("INSERT INTO NOKEY VALUES ('d', 4)");
        dentro.commit();
        fora.commit();
    }
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM NOKEY").toInt(), 1);
    Transaction depois(*db); // the connection is out of both
    depois.commit();
}

TEST_F(SqliteDb, ScriptsAndUnboundStatementsAreSentAsPlainText) {
    db->execScript("CREATE TABLE TVERSAO (VERSAO VARCHAR(20));\n"
                   "INSERT INTO TVERSAO VALUES ('1_0_6:0');\n"
                   "INSERT INTO NOKEY VALUES ('x', 1);");
    EXPECT_EQ(db->scalar("SELECT VERSAO FROM TVERSAO").toString(), "1_0_6:0");
    db->exec("INSERT INTO NOKEY VALUES ('hora 10:30 :nome', 2)");
    EXPECT_EQ(db->scalar("SELECT A FROM NOKEY WHERE B = 2").toString(), "hora 10:30 :nome");
    EXPECT_TRUE(errorOf([&] {
                    db->execScript("INSERT INTO NOKEY VALUES ('z', 3); SELEC 2;");
                }).contains("syntax error"));
}

// ---- Dataset ------------------------------------------------------------------

TEST_F(SqliteDb, OpenNavigateAndLocate) {
    Query q(*db);
    q.addSql("SELECT * FROM VENDA");
    q.addSql("WHERE VENNUM >= :pMin ORDER BY VENNUM");
    q.setParam(":PMIN", 2);
    q.open();
    ASSERT_EQ(q.recordCount(), 3);
    EXPECT_TRUE(q.bof());
    QStringList seen;
    while (!q.eof()) {
        seen << q.asString("venusu");
        q.next();
    }
    EXPECT_EQ(seen, QStringList({"BETO", "CAIO", "DORA"}));
    EXPECT_EQ(q.recNo(), 2);

    q.first();
    EXPECT_TRUE(q.locate("VENUSU", "CAIO"));
    EXPECT_EQ(q.asInt("VENNUM"), 3);
    EXPECT_FALSE(q.locate("VENUSU", "caio")); // exact match, as the screens expect
    EXPECT_EQ(q.asInt("VENNUM"), 3);
    EXPECT_TRUE(q.locate("VENNUM", "4"));
    q.prior();
    EXPECT_EQ(q.asInt("VENNUM"), 3);
    q.last();
    EXPECT_TRUE(q.eof());
    EXPECT_EQ(q.asInt("VENNUM"), 4);

    EXPECT_NE(errorOf([&] { q.value("NAO_EXISTE"); }), "");
    q.setSql("SELECT * FROM VENDA WHERE 1=2");
    EXPECT_FALSE(q.isOpen());
    q.open();
    EXPECT_TRUE(q.isEmpty());
    EXPECT_TRUE(q.eof() && q.bof());
    EXPECT_FALSE(q.value("VENUSU").isValid());
}

TEST_F(SqliteDb, EditKeepsOldValuesAndUpdatesOnlyByKey) {
    Dataset t(*db, "SELECT * FROM VENDA ORDER BY VENNUM");
    t.open();
    t.moveTo(1);
    t.edit();
    t.setValue("VENUSU", "BRUNO");
    t.setValue("VENATUFLG", "2");
    EXPECT_EQ(t.value("VENUSU").toString(), "BRUNO");
    EXPECT_EQ(t.oldValue("VENUSU").toString(), "BETO");
    EXPECT_EQ(t.oldValue("VENATUFLG").toString(), "1");
    t.post();
    EXPECT_EQ(t.state(), Dataset::State::Browse);
    EXPECT_EQ(t.oldValue("VENUSU").toString(), "BRUNO");
    EXPECT_EQ(db->scalar("SELECT VENUSU || VENATUFLG FROM VENDA WHERE VENNUM = 2").toString(), "BRUNO2");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM VENDA WHERE VENUSU = 'BRUNO'").toInt(), 1);

    t.edit();
    t.setValue("VENUSU", "XXX");
    t.cancel();
    EXPECT_EQ(t.asString("VENUSU"), "BRUNO");

    EXPECT_NE(errorOf([&] { t.setValue("VENUSU", "sem edit"); }), "");
}

TEST_F(SqliteDb, UpdateOfARowChangedElsewhereIsAnError) {
    Dataset t(*db, "SELECT * FROM NOKEY");
    db->exec("INSERT INTO NOKEY VALUES ('a', 1)");
    t.open();
    db->exec("UPDATE NOKEY SET B = 9");
    t.edit();
    t.setValue("A", "b");
    // Without a primary key every column read identifies the row; B changed.
    EXPECT_NE(errorOf([&] { t.post(); }), "");
    EXPECT_EQ(db->scalar("SELECT A FROM NOKEY").toString(), "a");
    EXPECT_EQ(t.state(), Dataset::State::Edit); // the typed values are not lost
    t.cancel();

    // Two identical rows without a key: neither may be changed for the other.
    db->exec("DELETE FROM NOKEY");
    db->exec("INSERT INTO NOKEY VALUES ('dup', 1), ('dup', 1)");
    t.refresh();
    ASSERT_EQ(t.recordCount(), 2);
    t.edit();
    t.setValue("B", 5);
    EXPECT_TRUE(errorOf([&] { t.post(); }).startsWith("Mais de um registro"));
    t.cancel();
    EXPECT_NE(errorOf([&] { t.remove(); }), "");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM NOKEY WHERE B = 1").toInt(), 2);

    Dataset v(*db, "SELECT * FROM VENDA");
    v.open();
    db->exec("DELETE FROM VENDA WHERE VENNUM = 1");
    EXPECT_NE(errorOf([&] { v.remove(); }), "");
}

TEST_F(SqliteDb, AppendPostCancelAndDelete) {
    Dataset m(*db, "select * from MOVIMENTO where MOVNUM = :n");
    m.setParam("n", 7);
    m.open();
    EXPECT_TRUE(m.isEmpty());
    for (int item = 1; item <= 3; ++item) {
        m.append();
        m.setValue("MOVNUM", 7);
        m.setValue("MOVITE", item);
        m.setValue("MOVQTD", Decimal::parse("1.250"));
        m.post();
    }
    m.append();
    m.setValue("MOVNUM", 7);
    m.cancel();
    EXPECT_EQ(m.recordCount(), 3);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM MOVIMENTO").toInt(), 3);

    EXPECT_TRUE(m.locate("MOVITE", 2));
    m.remove();
    EXPECT_EQ(m.recordCount(), 2);
    EXPECT_EQ(m.asInt("MOVITE"), 3);
    EXPECT_EQ(db->scalar("SELECT GROUP_CONCAT(MOVITE) FROM MOVIMENTO").toString(), "1,3");

    // Moving on posts a pending edit, as the screens rely on.
    m.first();
    m.edit();
    m.setValue("MOVVEN", Decimal::parse("3.10"));
    m.next();
    EXPECT_EQ(db->scalar("SELECT MOVVEN FROM MOVIMENTO WHERE MOVITE = 1").toDouble(), 3.1);

    // A duplicate key is the database's error, and the row stays in insert mode.
    m.append();
    m.setValue("MOVNUM", 7);
    m.setValue("MOVITE", 1);
    EXPECT_TRUE(errorOf([&] { m.post(); }).contains("UNIQUE"));
    EXPECT_EQ(m.state(), Dataset::State::Insert);
    m.cancel();
}

TEST_F(SqliteDb, TextWithQuotesAndSqlIsStoredAsText) {
    const QString evil = QStringLiteral("O'Brien'); DROP TABLE VENDA; -- :pX ?");
    Dataset t(*db, "SELECT * FROM VENDA WHERE VENNUM = 1");
    t.open();
    t.edit();
    t.setValue("VENUSU", evil);
    t.post();
    Query q(*db, "SELECT VENUSU FROM VENDA WHERE VENUSU = :u");
    q.setParam("u", evil);
    q.open();
    ASSERT_EQ(q.recordCount(), 1);
    EXPECT_EQ(q.asString("VENUSU"), evil);
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM VENDA").toInt(), 4);
}

TEST_F(SqliteDb, LiteralsCommentsAndCastsAreNotParameters) {
    Query q(*db, "SELECT ':nao' AS A, -- :comentario\n"
                 "/* :outro */ VENUSU FROM VENDA WHERE VENNUM = :num");
    q.setParam("NUM", 3);
    q.open();
    EXPECT_EQ(q.asString("A"), ":nao");
    EXPECT_EQ(q.asString("VENUSU"), "CAIO");
}

TEST_F(SqliteDb, CalculatedFieldsAreShownButNeverWritten) {
    Dataset t(*db, "SELECT * FROM VENDA ORDER BY VENNUM");
    t.addCalculatedField("cDesconto", [](const Dataset& d) { return QVariant(d.asString("VENUSU") + "*"); });
    t.open();
    const int i = t.fieldIndex("CDESCONTO");
    ASSERT_GE(i, 0);
    EXPECT_TRUE(t.fields().at(i).calculated);
    EXPECT_FALSE(t.fields().at(0).calculated);
    EXPECT_EQ(t.value("cDesconto").toString(), "ANA*");
    t.next();
    EXPECT_EQ(t.displayText("cDesconto"), "BETO*");

    t.edit();
    t.setValue("VENUSU", "BIA");
    EXPECT_EQ(t.value("cDesconto").toString(), "BIA*");
    EXPECT_NE(errorOf([&] { t.setValue("cDesconto", "x"); }), "");
    t.post(); // would fail if the calculated field were sent to the table
    t.append();
    t.setValue("VENNUM", 10);
    t.post();
    EXPECT_EQ(db->scalar("SELECT VENUSU FROM VENDA WHERE VENNUM = 2").toString(), "BIA");
    EXPECT_EQ(db->scalar("SELECT COUNT(*) FROM VENDA WHERE VENNUM = 10").toInt(), 1);
}

TEST_F(SqliteDb, DecimalsComeBackExact) {
    Dataset t(*db, "SELECT * FROM VENDA WHERE VENNUM = 1");
    t.open();
    EXPECT_EQ(t.asDecimal("VENDSC"), Decimal::parse("10.50"));
    const char* amounts[] = {"0.10", "1234567.89", "0.07", "-2.35", "9999999.99"};
    for (const char* a : amounts) {
        t.edit();
        t.setValue("VENDSC", Decimal::parse(a));
        t.post();
        t.refresh();
        EXPECT_EQ(t.asDecimal("VENDSC"), Decimal::parse(a)) << a;
    }
    EXPECT_EQ(db->scalar("SELECT VENDSC FROM VENDA WHERE VENNUM = 1").toDouble(), 9999999.99);
    Query sum(*db, "SELECT SUM(VENDSC) AS S FROM VENDA WHERE VENNUM > 1");
    sum.open();
    EXPECT_EQ(sum.asDecimal("S"), Decimal::parse("37.50"));
}

TEST_F(SqliteDb, RefreshKeepsTheCurrentRowByKey) {
    Dataset t(*db, "SELECT * FROM VENDA ORDER BY VENUSU");
    t.open();
    ASSERT_TRUE(t.locate("VENNUM", 3));
    EXPECT_EQ(t.recNo(), 2);
    db->exec("INSERT INTO VENDA (VENNUM, VENUSU) VALUES (20, 'AAA')"); // sorts first
    db->exec("UPDATE VENDA SET VENATUFLG = '2' WHERE VENNUM = 3");
    t.refresh();
    EXPECT_EQ(t.recordCount(), 5);
    EXPECT_EQ(t.asInt("VENNUM"), 3);
    EXPECT_EQ(t.asString("VENATUFLG"), "2");

    db->exec("DELETE FROM VENDA WHERE VENNUM = 3");
    t.refresh();
    EXPECT_EQ(t.recordCount(), 4);
    EXPECT_EQ(t.recNo(), 3);
}

TEST_F(SqliteDb, DatesBindAsTextAndReadInBothForms) {
    Query q(*db, "SELECT VENNUM, VENDAT FROM VENDA WHERE VENDAT >= :d ORDER BY VENNUM");
    q.setParam("d", QDateTime(QDate(2024, 3, 12), QTime(0, 0)));
    q.open();
    ASSERT_EQ(q.recordCount(), 2);
    EXPECT_EQ(q.asDateTime("VENDAT"), QDateTime(QDate(2024, 3, 12), QTime(9, 30, 5)));
    EXPECT_EQ(q.asString("VENDAT"), "2024-03-12 09:30:05");

    db->exec("UPDATE VENDA SET VENDAT = '2024-03-13T18:01:02' WHERE VENNUM = 4");
    q.refresh();
    q.last();
    EXPECT_EQ(q.asDateTime("VENDAT"), QDateTime(QDate(2024, 3, 13), QTime(18, 1, 2)));
    db->exec("UPDATE VENDA SET VENDAT = 'ontem' WHERE VENNUM = 4");
    q.refresh();
    q.last();
    EXPECT_NE(errorOf([&] { q.asDateTime("VENDAT"); }), "");
}

TEST_F(SqliteDb, DisplayTextUsesTheStationNotation) {
    db->exec("INSERT INTO VENDA VALUES (5, NULL, '2024-12-01 00:00:00', 1234.5, '0')");
    Dataset t(*db, "SELECT VENNUM, VENUSU, VENDAT, VENDSC, VENDSC * 2 AS DOBRO FROM VENDA ORDER BY VENNUM");
    t.open();
    EXPECT_EQ(t.displayText("VENDAT"), "10/03/2024 09:30:05");
    EXPECT_EQ(t.displayText("VENDSC"), "10,5");
    EXPECT_EQ(t.displayText("DOBRO"), "21");
    t.last();
    EXPECT_EQ(t.displayText("VENDAT"), "01/12/2024");
    EXPECT_EQ(t.displayText("VENDSC"), "1234,5");
    EXPECT_EQ(t.displayText("VENUSU"), "");
    EXPECT_EQ(t.displayText("VENNUM"), "5");

    t.setDisplayFormatter("VENDSC", [](const QVariant& v) { return QString(v.toString().size(), u'*'); });
    EXPECT_EQ(t.displayText("vendsc"), "******");
}

TEST_F(SqliteDb, OpenDatasetHoldsNoStatementAndExecSqlReusesItsStatement) {
    Dataset t(*db, "SELECT * FROM VENDA");
    t.open();
    Query ins(*db, "INSERT INTO NOKEY (A, B) VALUES (:a, :b)");
    {
        Transaction tr(*db); // COMMIT fails while any statement is still running
        for (int i = 0; i < 500; ++i) {
            ins.setParam("a", QString("linha %1").arg(i));
            ins.setParam("b", i);
            EXPECT_EQ(ins.execSql(), 1);
        }
        tr.commit();
    }
    EXPECT_EQ(db->scalar("SELECT SUM(B) FROM NOKEY").toInt(), 499 * 500 / 2);
    Connection other(link);
    other.exec("UPDATE VENDA SET VENUSU = 'OUTRA' WHERE VENNUM = 1");
    t.refresh();
    EXPECT_EQ(t.asString("VENUSU"), "OUTRA");
}

TEST_F(SqliteDb, AnotherThreadWorksOnItsOwnConnection) {
    Dataset screen(*db, "SELECT * FROM VENDA");
    screen.open();
    QString failure;
    int marked = 0;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            Connection own(link); // opened, used and closed on this thread
            Dataset sales(own, "SELECT * FROM VENDA WHERE VENATUFLG = '1' ORDER BY VENNUM");
            sales.open();
            Query mark(own, "UPDATE VENDA SET VENATUFLG = 'S' WHERE VENNUM = :n");
            for (; !sales.eof(); sales.next()) {
                mark.setParam("n", sales.value("VENNUM"));
                marked += mark.execSql();
            }
        } catch (const Error& e) {
            failure = e.message();
        }
    }));
    worker->start();
    ASSERT_TRUE(worker->wait(30000));
    EXPECT_EQ(failure, "");
    EXPECT_EQ(marked, 4);
    screen.refresh();
    EXPECT_EQ(screen.asString("VENATUFLG"), "S");
}

// ---- Stored procedures ------------------------------------------------------

TEST_F(SqliteDb, RegistryBodyFillsOutParametersAndRows) {
    auto registry = std::make_shared<ProcedureRegistry>();
    registry->add("PRC_CONS_VENDAS", [](ProcCall& call) {
        const int from = call.in("pInicio").toInt();
        call.setOut("@PTOTAL",
                    call.connection().scalar("SELECT COUNT(*) FROM VENDA WHERE VENNUM >= ?", {from}));
        call.returnRows("SELECT VENNUM, VENUSU FROM VENDA WHERE VENNUM >= :ini ORDER BY VENNUM",
                        {{"ini", from}});
    });
    db->setProcedures(registry);

    StoredProc p(*db, "prc_cons_vendas;1");
    p.addParam("@PINICIO", ParamDirection::In, 3);
    p.addParam("@PTOTAL", ParamDirection::Out);
    p.open();
    EXPECT_EQ(p.param("ptotal").toInt(), 2);
    ASSERT_EQ(p.result().recordCount(), 2);
    EXPECT_EQ(p.result().asString("VENUSU"), "CAIO");

    p.setParam("@pInicio", 9);
    p.execProc();
    EXPECT_EQ(p.param("@PTOTAL").toInt(), 0);
    EXPECT_TRUE(p.result().isEmpty());

    StoredProc missingParam(*db, "PRC_CONS_VENDAS");
    EXPECT_TRUE(errorOf([&] { missingParam.execProc(); }).contains("pInicio"));
    StoredProc unknown(*db, "PRC_NAO_EXISTE");
    EXPECT_TRUE(errorOf([&] { unknown.execProc(); }).contains("PRC_NAO_EXISTE"));
}
