// The reference back office as the checkout reaches it: schema, procedures and
// demo data loaded into a fresh PostgreSQL database, used through platform/db.

#include "platform/core/Decimal.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"
#include "tests/support/PgCluster.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

namespace kpdv {
namespace {

using db::ParamDirection;
using test::PgCluster;

// The environment variable wins; the path compiled in serves when it is not set.
QString script(const char* name) {
    const QString root = qEnvironmentVariable("KPDV_SOURCE_DIR", QStringLiteral(KPDV_SOURCE_DIR_FALLBACK));
    return root + QStringLiteral("/backoffice/") + QLatin1String(name);
}

// The order matters: the procedures and the demo rows need the tables of the schema to be there
// first.
const char* const kScripts[] = {"schema.sql", "procedures.sql", "seed-demo.sql"};

// The message of the db::Error that fn throws; empty when it throws nothing.
QString errorOf(const std::function<void()>& fn) {
    // Only db::Error is turned into text. Any other exception passes through, so it cannot be
    // taken for an expected refusal.
    try {
        fn();
    } catch (const db::Error& e) {
        // An error without text still gives a non-empty result, so callers may read an empty one
        // as "nothing was thrown".
        return e.message().isEmpty() ? QStringLiteral("(empty message)") : e.message();
    }
    return {};
}

// What the agreement dialog shows of a refusal: the text after the first '#'.
QString reasonOf(const QString& message) {
    // "Crédito recusado#Cliente inativo." gives "Cliente inativo."; a message without '#' is
    // returned whole, trimmed.
    const qsizetype hash = message.indexOf(u'#');
    return hash < 0 ? message.trimmed() : message.mid(hash + 1).trimmed();
}

// Expected amounts are parsed from text, so they never pass through a binary fraction.
Decimal dec(const char* text) {
    return Decimal::parse(QLatin1String(text));
}

// Each test starts from its own database with the three scripts loaded, so it may change or drop
// what it likes. The starting figures the tests count on, such as 120 in stock of product 1001 or
// 2 as the next order number, hold only because nothing is shared between them but the server.
class BackofficeDb : public ::testing::Test {
protected:
    void SetUp() override {
        PgCluster& pg = PgCluster::shared();
        m_db = pg.createDatabase(QStringLiteral("backoffice"));
        for (const char* name : kScripts)
            pg.runSqlFile(m_db, script(name));
        m_conn = std::make_unique<db::Connection>(pg.link(m_db));
        m_conn->open();
    }

    db::Connection& conn() { return *m_conn; }
    void exec(const QString& sql, const QVariantList& values = {}) { m_conn->exec(sql, values); }
    QVariant scalar(const QString& sql, const QVariantList& values = {}) {
        return m_conn->scalar(sql, values);
    }
    Decimal decimal(const QString& sql, const QVariantList& values = {}) {
        return Decimal::fromVariant(scalar(sql, values));
    }

    // The number comes back through the InOut parameter, which goes in as 0 and is read after the
    // call. The connection is an argument so that threads can each bring their own.
    int nextOrderNumber(db::Connection& c, int company) {
        db::StoredProc proc(c, QStringLiteral("SP_ERP_GETPROXNUMPEDVENDA;1"));
        proc.addParam(QStringLiteral("@PEMPCOD"), ParamDirection::In, company);
        proc.addParam(QStringLiteral("@PPEDNUM"), ParamDirection::InOut, 0);
        proc.execProc();
        return proc.param(QStringLiteral("@PPEDNUM")).toInt();
    }

    // An order as the checkout's duplicate check and the closing report see it.
    void insertOrder(int company, int number, const QVariant& controlNumber, const QString& situation = "F",
                     int cashier = 1, const QString& date = "2024-05-17", const QString& total = "0") {
        // Date and total are bound as text and cast by the server. A null control number stands
        // for an order typed in the back office. Branch and customer are always 1, also when
        // another company is asked for.
        exec(QStringLiteral(
                 "INSERT INTO PV_PEDIDO (COD_EMP, COD_PED, COD_DIV, COD_CLI, DATA, SITUACAO, NUMVENPDV, "
                 "COD_CAIXA, VR_PEDIDO) VALUES (?, ?, 1, 1, CAST(? AS DATE), ?, ?, ?, CAST(? AS NUMERIC))"),
             {company, number, date, situation, controlNumber, cashier, total});
    }

    // The name is kept so that a test can run the scripts again or open further connections to the
    // same database.
    QString m_db;
    std::unique_ptr<db::Connection> m_conn;
};

// ---------------------------------------------------------------------------

// ctest selects this folder's cases by the "backoffice_" prefix.
using backoffice_BackofficeDb = BackofficeDb;

// Loads the scripts a second time over a database in use: rows typed by hand, an edited demo row
// and the order counter must all survive.
TEST_F(backoffice_BackofficeDb, ScriptsLoadAgainWithoutErrorsAndKeepTheData) {
    insertOrder(1, 40, QStringLiteral("7-1"));
    exec(QStringLiteral("UPDATE TCLIENTES SET NOME_FANTASIA = 'MARIA ALTERADA' WHERE COD_CLI = 2"));
    // Takes a number before the reload, so the last check can tell a counter that went on from one
    // that was set back.
    const int before = nextOrderNumber(conn(), 1);

    PgCluster& pg = PgCluster::shared();
    for (const char* name : kScripts)
        ASSERT_NO_THROW(pg.runSqlFile(m_db, script(name))) << name;

    // The demo rows are counted again: a seed that inserted its rows twice would show here.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM TCLIENTES").toInt(), 5);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM TCPG_ITENS").toInt(), 7);
    EXPECT_EQ(scalar("SELECT NUMVENPDV FROM PV_PEDIDO WHERE COD_PED = 40").toString(), "7-1");
    // The seed must leave a row alone once the user has edited it, and not write its own text
    // back.
    EXPECT_EQ(scalar("SELECT NOME_FANTASIA FROM TCLIENTES WHERE COD_CLI = 2").toString(), "MARIA ALTERADA");
    EXPECT_EQ(nextOrderNumber(conn(), 1), before + 1);
}

// The IBS/CBS class of a product: fully taxed by default, added in place to
// a database made before it, and nothing but digits of the right size.
TEST_F(backoffice_BackofficeDb, ProductsCarryTheTaxClassWithDefaults) {
    // Reads both columns as one text, class first, so a single comparison covers the pair.
    const QString classe =
        QStringLiteral("SELECT CST_IBSCBS || ' ' || CCLASSTRIB FROM CE_PRODUTOS WHERE COD_PROD = 1004");
    EXPECT_EQ(scalar(classe).toString(), "000 000001");

    // Dropping the columns imitates a database made before they existed. Running the schema again
    // has to add them and fill the rows already there with the defaults.
    exec(QStringLiteral("ALTER TABLE CE_PRODUTOS DROP COLUMN CST_IBSCBS, DROP COLUMN CCLASSTRIB"));
    ASSERT_NO_THROW(PgCluster::shared().runSqlFile(m_db, script("schema.sql")));
    EXPECT_EQ(scalar(classe).toString(), "000 000001");

    exec(QStringLiteral(
        "UPDATE CE_PRODUTOS SET CST_IBSCBS = '410', CCLASSTRIB = '410999' WHERE COD_PROD = 1004"));
    EXPECT_EQ(scalar(classe).toString(), "410 410999");
    // Five digits instead of six here, and a letter among the digits below; both must be stopped
    // by the database itself.
    EXPECT_THROW(exec(QStringLiteral("UPDATE CE_PRODUTOS SET CCLASSTRIB = '12345' WHERE COD_PROD = 1004")),
                 std::exception);
    EXPECT_THROW(exec(QStringLiteral("UPDATE CE_PRODUTOS SET CST_IBSCBS = '4A0' WHERE COD_PROD = 1004")),
                 std::exception);
}

// The statements the checkout sends as they stand, against the demo data.
TEST_F(backoffice_BackofficeDb, CheckoutLookupsFindTheDemoStore) {
    struct Case {
        const char* sql;
        QVariant expected;
    };
    // Expected values are compared as text, so the decimals also fix the scale of the column:
    // "2.5000" would not match 2.5. Table names appear in several letter cases because PostgreSQL
    // folds unquoted names to lower case. The last row wants a table that exists and is empty.
    const Case cases[] = {
        {"SELECT MOV.COD_TIPO_OP FROM VD_TIPOMOVTO MOV "
         "INNER JOIN PV_CAIXAS CX ON(MOV.COD_EMP = CX.COD_EMP AND MOV.COD_TIPO_OP = CX.TIPO_MOVTO) "
         "WHERE MOV.COD_EMP = 1 AND CX.COD_CAIXA = 1",
         1},
        {"SELECT MODIMPECF FROM PV_CAIXAS WHERE COD_CAIXA = 1", "0"},
        {"SELECT COD_EMP FROM TDIVISAO WHERE COD_DIV = 1", 1},
        {"SELECT TIPOCOMISSAO FROM VD_PARAMETRO", "P"},
        {"SELECT UNID FROM CE_PRODUTOS WHERE COD_PROD = 1004", "KG"},
        {"SELECT COM1 FROM VD_VENDEDOR WHERE COD_VEND = (SELECT VENDEDOR FROM TCLIENTES WHERE COD_CLI = 2)",
         "2.5000"},
        {"SELECT FANTASIA FROM Tempresa", "MERCADO EXEMPLO"},
        {"SELECT SUM(PERC_PARCELA) FROM TCPG_ITENS WHERE COD_PAGTO = 6", "100.0000"},
        {"SELECT CX.COD_CAIXA FROM PV_CAIXAS CX "
         "INNER JOIN TDIVISAO DIV ON(CX.COD_EMP = DIV.COD_EMP AND CX.COD_DIV = DIV.COD_DIV) "
         "INNER JOIN TEMPRESA EMP ON(EMP.COD_EMP = DIV.COD_EMP) WHERE CX.NR_SERIE_EQP = '900000001'",
         1},
        {"SELECT LENGTH(ASSINATURA_SAT_SW_HOUSE) FROM TEMPRESA WHERE COD_EMP = 1", 344},
        {"SELECT COUNT(*) FROM TParametros", 0},
    };
    for (const Case& c : cases) {
        const QVariant got = scalar(QString::fromLatin1(c.sql));
        EXPECT_EQ(got.toString(), c.expected.toString()) << c.sql;
    }

    // The version write of the parameters screen and the installer.
    exec(QStringLiteral("UPDATE PV_CAIXAS SET VERSAO_PDV = '1_0_6_0' WHERE NR_SERIE_EQP = '900000001'"));
    // Written by the serial number and read by the cashier's code, which shows that both find the
    // same row.
    EXPECT_EQ(scalar("SELECT VERSAO_PDV FROM PV_CAIXAS WHERE COD_CAIXA = 1").toString(), "1_0_6_0");
}

// CNPJ/CPF check digits (modulo 11) and the São Paulo IE's two check digits.
bool validCpfCnpj(const QString& doc) {
    // Weights fall by one from the first weight down to 2 and then start again at the maximum. For
    // 12345678000195 the first digit uses 5,4,3,2,9,8,7,6,5,4,3,2: the sum is 222, 222 % 11 is 2,
    // and 11 − 2 gives 9. The second digit includes that 9: the sum is 237, the remainder 6, the
    // digit 5.
    auto digit = [&](int count, int firstWeight, int maxWeight) {
        int sum = 0;
        int w = firstWeight;
        for (int i = 0; i < count; ++i) {
            sum += doc.at(i).digitValue() * w;
            w = w == 2 ? maxWeight : w - 1;
        }
        // A remainder of 0 or 1 would give 11 or 10, which is no single digit, so both become 0.
        const int r = sum % 11;
        return r < 2 ? 0 : 11 - r;
    };
    // For a CPF the weights run from 10 or 11 down to 2 exactly once, so the maximum never comes
    // into use. The second call covers ten digits, the first check digit among them.
    if (doc.size() == 11)
        return digit(9, 10, 10) == doc.at(9).digitValue() && digit(10, 11, 11) == doc.at(10).digitValue();
    if (doc.size() == 14)
        return digit(12, 5, 9) == doc.at(12).digitValue() && digit(13, 6, 9) == doc.at(13).digitValue();
    // Any other length is neither document and counts as invalid.
    return false;
}

// Two weighted sums: the ninth digit checks the first eight, and the twelfth checks the eleven
// before it. In 110222336049 the first sum is 94, remainder 6, which matches the ninth digit; the
// second is 118, remainder 8, but the number ends in 9, so it fails.
bool validIeSp(const QString& ie) {
    if (ie.size() != 12) return false;
    const int w1[] = {1, 3, 4, 5, 6, 7, 8, 10};
    const int w2[] = {3, 2, 10, 9, 8, 7, 6, 5, 4, 3, 2};
    int s = 0;
    for (int i = 0; i < 8; ++i)
        s += ie.at(i).digitValue() * w1[i];
    // The second modulo keeps the last digit of the remainder, so a remainder of 10 becomes 0.
    if (s % 11 % 10 != ie.at(8).digitValue()) return false;
    s = 0;
    for (int i = 0; i < 11; ++i)
        s += ie.at(i).digitValue() * w2[i];
    return s % 11 % 10 == ie.at(11).digitValue();
}

TEST_F(backoffice_BackofficeDb, DemoDocumentsHaveValidCheckDigits) {
    // The column takes its name from the first SELECT of the union, so DOC serves for all four
    // sources.
    db::Dataset docs(conn());
    docs.setSql(
        QStringLiteral("SELECT CNPJ AS DOC FROM TEMPRESA UNION ALL SELECT CNPJ_SW_HOUSE FROM TEMPRESA "
                       "UNION ALL SELECT CNPJ FROM TDIVISAO UNION ALL "
                       "SELECT CNPJ_CPF FROM TCLIENTES WHERE CNPJ_CPF IS NOT NULL"));
    docs.open();
    // Without a minimum the loop below would pass on an empty result.
    ASSERT_GE(docs.recordCount(), 6);
    for (docs.first(); !docs.eof(); docs.next())
        EXPECT_TRUE(validCpfCnpj(docs.asString("DOC"))) << docs.asString("DOC").toStdString();
    // a deliberately wrong digit must fail, or the check above proves nothing
    EXPECT_FALSE(validCpfCnpj("12345678000196"));
    // Only the last digit is wrong, so both the first sum and the second must be worked out to
    // catch it.
    EXPECT_FALSE(validIeSp("110222336049"));

    EXPECT_TRUE(validIeSp(scalar("SELECT IE FROM TDIVISAO WHERE COD_DIV = 1").toString()));
    EXPECT_EQ(scalar("SELECT UF FROM TDIVISAO WHERE COD_DIV = 1").toString(), "SP");
}

// ---------------------------------------------------------------------------
// Order numbers and the control number

TEST_F(backoffice_BackofficeDb, NextOrderNumberIncrementsPerCompany) {
    // A second company without orders, to show that its numbers start at 1 and do not move with
    // those of company 1.
    exec("INSERT INTO TEMPRESA (COD_EMP, RAZAO_SOCIAL, FANTASIA) VALUES (2, 'SEGUNDA EMPRESA EXEMPLO', "
         "'SEGUNDA')");

    // the demo has order 1 of company 1 typed in the back office
    EXPECT_EQ(nextOrderNumber(conn(), 1), 2);
    EXPECT_EQ(nextOrderNumber(conn(), 1), 3);
    // The calls alternate on purpose: company 1 gets 2, 3, 4 and company 2 gets 1, 2, as they
    // would if each were called alone.
    EXPECT_EQ(nextOrderNumber(conn(), 2), 1);
    EXPECT_EQ(nextOrderNumber(conn(), 1), 4);
    EXPECT_EQ(nextOrderNumber(conn(), 2), 2);

    // an order typed with a higher number is never handed out again
    insertOrder(1, 10, QVariant());
    // The counter stood at 4, but order 10 now exists, so the next number is 11 and not 5.
    EXPECT_EQ(nextOrderNumber(conn(), 1), 11);

    // An unknown company is an error, not a fresh counter that starts at 1.
    EXPECT_EQ(errorOf([&] { nextOrderNumber(conn(), 99); }), "Empresa 99 não cadastrada.");
}

// Three connections draw 25 numbers each at the same time. The 75 results must be 2 to 76, with no
// number given twice and none skipped.
TEST_F(backoffice_BackofficeDb, ConcurrentCallersGetDistinctOrderNumbers) {
    constexpr int kThreads = 3;
    constexpr int kCalls = 25;
    const db::DataLink link = PgCluster::shared().link(m_db);
    // Both vectors have their full size before the threads start, and each thread writes only at
    // its own index, so no lock is needed.
    std::vector<std::vector<int>> got(kThreads);
    std::vector<QString> errors(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A database error is caught inside the thread and kept as text, because an exception
            // that left the thread function would end the whole process.
            errors[t] = errorOf([&] {
                db::Connection c(link);
                c.open();
                for (int i = 0; i < kCalls; ++i)
                    got[t].push_back(nextOrderNumber(c, 1));
            });
        });
    }
    // All threads must be finished before their results are read.
    for (std::thread& th : threads)
        th.join();

    // The set drops repeated numbers, so a number handed out twice makes it smaller than the 75
    // calls.
    QSet<int> all;
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(errors[t].isEmpty()) << errors[t].toStdString();
        for (int n : got[t])
            all.insert(n);
    }
    EXPECT_EQ(all.size(), kThreads * kCalls);
    // With 75 distinct values, a lowest of 2 and a highest of 76 leave no room for a gap. Number 1
    // is the demo order.
    EXPECT_EQ(*std::min_element(all.begin(), all.end()), 2);
    EXPECT_EQ(*std::max_element(all.begin(), all.end()), 1 + kThreads * kCalls);
}

TEST_F(backoffice_BackofficeDb, ControlNumberIsUniquePerCompany) {
    insertOrder(1, 50, QStringLiteral("1234-2"));

    // The message must name the constraint, which shows that the insert failed for the repeated
    // control number and not for something else.
    const QString dup = errorOf([&] { insertOrder(1, 51, QStringLiteral("1234-2")); });
    EXPECT_TRUE(dup.contains("pv_pedido_numvenpdv_unico")) << dup.toStdString();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PV_PEDIDO WHERE NUMVENPDV = '1234-2'").toInt(), 1);

    // other companies number their sales on their own; back-office orders carry none
    EXPECT_EQ(errorOf([&] { insertOrder(2, 50, QStringLiteral("1234-2")); }), QString());
    // Two orders without a control number may stand side by side, because a unique constraint does
    // not treat NULLs as equal.
    EXPECT_EQ(errorOf([&] { insertOrder(1, 52, QVariant()); }), QString());
    EXPECT_EQ(errorOf([&] { insertOrder(1, 53, QVariant()); }), QString());

    // the checkout's duplicate check finds the order by date and control number
    EXPECT_EQ(scalar(" SELECT COD_PED FROM PV_PEDIDO WHERE COD_EMP = 1 AND DATA = '2024-05-17'"
                     " AND NUMVENPDV = '1234-2'")
                  .toInt(),
              50);
}

// The posting writes every value as a quoted literal: right-aligned padded
// decimals, month/day/year dates, and two inserts without a column list.
TEST_F(backoffice_BackofficeDb, AcceptsThePostingsLiteralForms) {
    // The statements build one order, number 2, and run in this sequence: the price update needs
    // the row inserted just before it, and the order totals need the header. They are sent as text
    // without bound values, so the server has to read quoted numbers with leading blanks,
    // month-first dates and GETDATE() by itself.
    const QStringList statements = {
        "INSERT INTO PV_PEDIDO "
        "(COD_EMP,COD_DIV,COD_PED,COD_CLI,DATA,DT_VECTO,COD_FORMA,SITUACAO,COD_VEND,COD_PAGTO,"
        "FLAG,USUARIO,NUMVENPDV,SERIE,GERAUTNF,AUTORIZACAO,COD_CAIXA) VALUES ('1','1','2','2','05/17/2024',"
        "'06/16/2024','6','F','2','6','N','CAIXA','1234-1','0','1','','1')",
        "INSERT INTO PV_PED_ITEM "
        "(COD_EMP,COD_PED,ITEM,COD_PROD,UNID,QTD,QTD_SOLIC,VR_CUSTO,VR_UNIT,VR_VENDA_ORIG,"
        "DESCONTO,VR_TOTAL,COMISSAO,CANCELADO,PERC_ICMS,REDBASICMS,COD_FIL_EST_FISICO) VALUES "
        "('1','2','1','1001',"
        "'UN','       3.000','       3.000','      17.500','      10.000','      10.000','       2.000',"
        "'      30.000','       1.000','N','      18.000','       0.000','1')",
        "INSERT INTO PV_PED_ITEM_IMPOSTO (COD_EMP,COD_PED,ITEM,COD_PROD,COD_FIL,CFOP,SIT_TRIB,ALIQ_ICMS,"
        "RED_BASE_ICMS,BC_ICMS,VR_ICMS,ALIQ_IPI,CST_IPI,VLR_PAUTA_IPI,ALIQ_PIS,CST_PIS,BC_PIS,VR_PIS,ALIQ_"
        "COFINS,"
        "CST_COFINS,BC_COFINS,VR_COFINS,FATOR_QTD_TRIB) VALUES ('1','2','1','1001','1','5102','0102','    "
        "18.00',"
        "'     0.00','    30.00','     5.40','     0.00','99','    0.0000','     1.65','01','    30.00','    "
        " 0.50',"
        "'     7.60','01','    30.00','     2.28','       1.000')",
        " INSERT INTO PV_PEDIDO_AUX_CUPOM VALUES(1,1,2,'000123','12345678909',"
        "'35240512345678000195590000000010001231234560')",
        "INSERT INTO PV_ULTPRECO VALUES (2,1001,'      10.00',0, GETDATE(),'3.000')",
        " UPDATE PV_ULTPRECO SET VR_ANTER = VR_VENDA, VR_VENDA = '      12.00', DATA = GETDATE(), QTD = "
        "'1.000'"
        " WHERE COD_CLI  = 2 AND COD_PROD = 1001",
        "UPDATE PV_PEDIDO SET VR_PEDIDO = '      24.000'\n, VR_CUSTO = '      52.500'\n, VR_COMISSAO = '     "
        "  0.240'\n"
        ", VR_DESC = '      6.0000'\nWHERE COD_EMP = 1\nAND COD_PED = 2",
        "INSERT INTO CR_TITULO (COD_EMP,TITULO,TIPO,COD_DIV,COD_CLI,DATA,VALOR,COD_PAGTO,BOLETO,SITUACAO,"
        "USUARIO_INC,DT_INC) VALUES (1,2,'PD',1,2,'05/17/2024','      "
        "24.00',6,'N','A','IMP.AUT.PDV',GETDATE())",
        "INSERT INTO CR_PARCELAS (COD_EMP, TITULO, TIPO, PARCELA, VR_PAR, DT_VECTO, DT_VECTO_ORIG, SITUACAO, "
        "COD_DIV)"
        " VALUES (1,2,'PD',1,'      12.00','06/16/2024','06/16/2024','A',1)",
    };
    // Stops at the first refusal, since the statements after it build on the earlier ones.
    for (const QString& sql : statements)
        ASSERT_EQ(errorOf([&] { exec(sql); }), QString()) << sql.toStdString();

    // Read as month first: 05/17/2024 is 17 May, and 06/16/2024 below is 16 June.
    EXPECT_EQ(scalar("SELECT DATA FROM PV_PEDIDO WHERE COD_PED = 2").toDate(), QDate(2024, 5, 17));
    EXPECT_EQ(scalar("SELECT DT_VECTO FROM CR_PARCELAS WHERE TITULO = 2").toDate(), QDate(2024, 6, 16));
    EXPECT_EQ(decimal("SELECT QTD FROM PV_PED_ITEM WHERE COD_PED = 2"), dec("3"));
    EXPECT_EQ(decimal("SELECT VR_DESC FROM PV_PEDIDO WHERE COD_PED = 2"), dec("6"));
    // One sum covers two columns: '0.0000' and '1.000' must give exactly 1.
    EXPECT_EQ(decimal("SELECT VLR_PAUTA_IPI + FATOR_QTD_TRIB FROM PV_PED_ITEM_IMPOSTO WHERE COD_PED = 2"),
              dec("1"));
    // That insert names no columns, so a full 44-character key in CHAVE_ACESSO shows that the
    // table's columns stand in the order the statement expects.
    EXPECT_EQ(scalar("SELECT CHAVE_ACESSO FROM PV_PEDIDO_AUX_CUPOM WHERE COD_PED = 2").toString().size(), 44);
    // An UPDATE reads the old row on its right-hand sides, so VR_ANTER gets the earlier 10
    // although the same statement sets VR_VENDA to 12.
    EXPECT_EQ(decimal("SELECT VR_ANTER FROM PV_ULTPRECO WHERE COD_CLI = 2 AND COD_PROD = 1001"), dec("10"));
    EXPECT_EQ(decimal("SELECT VR_VENDA FROM PV_ULTPRECO WHERE COD_CLI = 2 AND COD_PROD = 1001"), dec("12"));
    EXPECT_EQ(scalar("SELECT SITUACAO FROM PV_PEDIDO WHERE COD_PED = 2").toString(), "F");
}

// ---------------------------------------------------------------------------
// Stock

class Stock : public BackofficeDb {
protected:
    // Returns the balance after the movement.
    Decimal move(int branch, int product, const QString& kind, const QVariant& quantity) {
        // Always books for company 1 in the unit UN, with the history text and user of an
        // automatic posting. The new balance is read from the row the procedure returns, not from
        // the stock table, so a test can compare the two.
        db::StoredProc proc(conn(), QStringLiteral("SP_ERP_ALTCE_PRODUTO_ESTOQUE"));
        proc.addParam("@PCOD_EMP", ParamDirection::In, 1);
        proc.addParam("@PCOD_FIL", ParamDirection::In, branch);
        proc.addParam("@PCOD_PROD", ParamDirection::In, product);
        proc.addParam("@PUNID", ParamDirection::In, QStringLiteral("UN"));
        proc.addParam("@PTIPO_MOVTO", ParamDirection::In, kind);
        proc.addParam("@PQTD_MOVTO", ParamDirection::In, quantity);
        proc.addParam("@PHISTORICO", ParamDirection::In,
                      QStringLiteral("Faturamento pelo PDV pedido de venda 2 filial 1"));
        proc.addParam("@PUSUARIO", ParamDirection::In, QStringLiteral("INT.AUT.PDV"));
        proc.addParam("@PTIPO_BAIXA", ParamDirection::In, QStringLiteral("1"));
        proc.execProc();
        return proc.result().asDecimal("SALDO_ATUAL");
    }
    // Branch 1 only, while the movement count below takes in all branches.
    Decimal balance(int product) {
        return decimal(
            "SELECT QTD_ESTOQUE FROM CE_ESTOQUE WHERE COD_EMP = 1 AND COD_FIL = 1 AND COD_PROD = ?",
            {product});
    }
    int movements(int product) {
        return scalar("SELECT COUNT(*) FROM CE_MOVTO_ESTOQUE WHERE COD_PROD = ?", {product}).toInt();
    }
};

using backoffice_Stock = Stock;

TEST_F(backoffice_Stock, MovesOutAndInAndRecordsHistory) {
    // The demo stock is 120: 120 − 3 = 117, then 117 + 2.5 = 119.5. The stock table must agree
    // with what the procedure returned.
    EXPECT_EQ(move(1, 1001, "S", QVariant::fromValue(dec("3.000"))), dec("117"));
    EXPECT_EQ(move(1, 1001, "E", QVariant::fromValue(dec("2.5"))), dec("119.5"));
    EXPECT_EQ(balance(1001), dec("119.5"));

    // Sorted by ID, so the rows come in the order they were recorded.
    db::Dataset h(conn(), "SELECT * FROM CE_MOVTO_ESTOQUE WHERE COD_PROD = 1001 ORDER BY ID");
    h.open();
    ASSERT_EQ(h.recordCount(), 2);
    EXPECT_EQ(h.asString("TIPO_MOVTO"), "S");
    EXPECT_EQ(h.asDecimal("QTD_MOVTO"), dec("3"));
    EXPECT_EQ(h.asDecimal("SALDO_ANTERIOR"), dec("120"));
    EXPECT_EQ(h.asDecimal("SALDO_ATUAL"), dec("117"));
    EXPECT_EQ(h.asString("HISTORICO"), "Faturamento pelo PDV pedido de venda 2 filial 1");
    EXPECT_EQ(h.asString("USUARIO"), "INT.AUT.PDV");
    EXPECT_EQ(h.asString("TIPO_BAIXA"), "1");
    h.next();
    // The second movement starts from the balance the first one left, so the history forms an
    // unbroken chain.
    EXPECT_EQ(h.asDecimal("SALDO_ANTERIOR"), dec("117"));
}

// The goods have already left the shop when a sale is posted, so the balance may go below zero:
// 80.5 − 100 = −19.5.
TEST_F(backoffice_Stock, SaleIsNeverRefusedForStock) {
    // more than the balance, and a product the back office does not know yet
    EXPECT_EQ(move(1, 1004, "S", QVariant::fromValue(dec("100"))), dec("-19.5"));
    // A product without a stock row counts as zero, so selling 2 gives −2, and the movement is
    // recorded as well.
    EXPECT_EQ(move(1, 5555, "S", 2), dec("-2"));
    EXPECT_EQ(movements(5555), 1);
    // nothing to move
    EXPECT_EQ(move(1, 1002, "S", 0), dec("200"));
    // A quantity of zero returns the present balance of 200 and writes no history row.
    EXPECT_EQ(movements(1002), 0);
}

TEST_F(backoffice_Stock, RefusesWhatCannotBeAMovement) {
    struct Case {
        int branch;
        const char* kind;
        QVariant quantity;
        const char* message;
    };
    // Unlike zero, a negative quantity is an error: the direction is given by E or S and not by
    // the sign. The message repeats the value that was refused.
    const Case cases[] = {
        {1, "X", 1, "Tipo de movimento de estoque inválido: \"X\" (use E ou S)."},
        {1, "", 1, "Tipo de movimento de estoque inválido: \"\" (use E ou S)."},
        {1, "S", -1, "Quantidade inválida para movimento de estoque do produto 1001: -1."},
        {9, "S", 1, "Filial 9 da empresa 1 não cadastrada."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf([&] { move(c.branch, 1001, c.kind, c.quantity); }), QString::fromUtf8(c.message))
            << c.message;
    }
    // A refused movement changes neither the balance nor the history.
    EXPECT_EQ(balance(1001), dec("120"));
    EXPECT_EQ(movements(1001), 0);
}

// ---------------------------------------------------------------------------
// Order lookup for the order link

class OrderLink : public BackofficeDb {
protected:
    // Returns the procedure and not its rows, because the result belongs to it: the caller must
    // keep the pointer for as long as it reads them.
    std::unique_ptr<db::StoredProc> lookup(int company, int branch, int order) {
        auto proc = std::make_unique<db::StoredProc>(conn(), QStringLiteral("SP_ERP_CONSPED_VINC_ECF;1"));
        proc->addParam("@PCOD_EMP", ParamDirection::In, company);
        proc->addParam("@PCOD_FIL", ParamDirection::In, branch);
        proc->addParam("@PCOD_PED", ParamDirection::In, order);
        proc->open();
        return proc;
    }
};

using backoffice_OrderLink = OrderLink;

TEST_F(backoffice_OrderLink, ReturnsTheOpenOrdersActiveItemsInOrder) {
    // The demo order has three items; cancelling the second leaves 1001 and 1005, in their order
    // in the sale.
    exec("UPDATE PV_PED_ITEM SET CANCELADO = 'S' WHERE COD_PED = 1 AND ITEM = 2");

    auto proc = lookup(1, 1, 1);
    db::Dataset& rows = proc->result();
    ASSERT_EQ(rows.recordCount(), 2);
    rows.first();
    EXPECT_EQ(rows.asInt("COD_EMP"), 1);
    EXPECT_EQ(rows.asInt("COD_DIV"), 1);
    EXPECT_EQ(rows.asInt("COD_PED"), 1);
    EXPECT_EQ(rows.asInt("COD_PROD"), 1001);
    EXPECT_EQ(rows.asDecimal("QTD"), dec("2"));
    EXPECT_EQ(rows.asDecimal("VR_UNIT"), dec("24.90"));
    rows.next();
    EXPECT_EQ(rows.asInt("COD_PROD"), 1005);
    EXPECT_EQ(rows.asDecimal("VR_UNIT"), dec("8.42"));
    EXPECT_EQ(rows.asString("DESCRICAO"), "REFRIGERANTE COLA 2L");
}

TEST_F(backoffice_OrderLink, RefusesOrdersThatCannotBeBilled) {
    // the link as the checkout writes it: append on its dataset and post
    db::Dataset link(conn(), "select * from PV_PEDIDO_VINC_ECF where COD_PED = 0");
    // No order has the number 0, so the dataset opens empty and serves only to give the columns
    // for the append.
    link.open();
    link.append();
    link.setValue("COD_EMP", 1);
    link.setValue("COD_FIL", 1);
    link.setValue("COD_PED", 1);
    link.setValue("COD_NUMECF", 77);
    link.post();

    // One order already billed and one cancelled, both in branch 1.
    insertOrder(1, 20, QStringLiteral("20-1"), "F");
    insertOrder(1, 21, QStringLiteral("21-1"), "C");

    struct Case {
        int branch;
        int order;
        const char* message;
    };
    // Order 20 appears twice: asked for in branch 2 it is not found, and in its own branch it is
    // found but already billed. The first message also names the sale that holds the link.
    const Case cases[] = {
        {1, 1, "Pedido 1 já vinculado à venda 77 do PDV."},
        {1, 99, "Pedido 99 não encontrado na filial 1."},
        {2, 20, "Pedido 20 não encontrado na filial 2."},
        {1, 20, "Pedido 20 já faturado."},
        {1, 21, "Pedido 21 cancelado."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorOf([&] { lookup(1, c.branch, c.order); }), QString::fromUtf8(c.message)) << c.message;

    // cancelling the sale removes the link and the order can be billed again
    exec("DELETE FROM PV_PEDIDO_VINC_ECF\nWHERE COD_PED = 1");
    // With the link gone the same order opens again with all three items. The returned pointer
    // lives until the end of this expression, long enough to count.
    EXPECT_EQ(lookup(1, 1, 1)->result().recordCount(), 3);
}

// ---------------------------------------------------------------------------
// Credit check

class Credit : public BackofficeDb {
protected:
    // Opening the procedure is the check itself: a refusal is thrown as an error, and an accepted
    // customer gets a row to read.
    std::unique_ptr<db::StoredProc> check(int customer) {
        auto proc = std::make_unique<db::StoredProc>(conn(), QStringLiteral("sp_ERP_ValidarCredito"));
        proc->addParam("@PCOD_CLI", ParamDirection::In, customer);
        proc->open();
        return proc;
    }
    // A receivable of the customer; each instalment as (amount, days from today, situation).
    void title(int number, int customer, const char* amount,
               std::initializer_list<std::tuple<const char*, int, const char*>> parts) {
        // The title is dated 90 days back. Its amount and its instalments are written
        // independently, so a title may have no instalments at all.
        exec("INSERT INTO CR_TITULO (COD_EMP, TITULO, TIPO, COD_DIV, COD_CLI, DATA, VALOR, SITUACAO) "
             "VALUES (1, ?, 'PD', 1, ?, CURRENT_DATE - 90, CAST(? AS NUMERIC), 'A')",
             {number, customer, QString::fromLatin1(amount)});
        int n = 0;
        // Instalments are numbered from 1 in the order given. Negative days mean a due date in the
        // past, and only those in situation 'Q' are stored as paid, in full.
        for (const auto& [value, days, situation] : parts) {
            exec("INSERT INTO CR_PARCELAS (COD_EMP, TITULO, TIPO, PARCELA, VR_PAR, VR_PAGO, DT_VECTO, "
                 "SITUACAO) "
                 "VALUES (1, ?, 'PD', ?, CAST(? AS NUMERIC), CASE WHEN ? = 'Q' THEN CAST(? AS NUMERIC) ELSE "
                 "0 END, "
                 "CURRENT_DATE + CAST(? AS INTEGER), ?)",
                 {number, ++n, QString::fromLatin1(value), QString::fromLatin1(situation),
                  QString::fromLatin1(value), days, QString::fromLatin1(situation)});
        }
    }
};

using backoffice_Credit = Credit;

// All cases share one database and their preparations add up, which works because each uses a
// customer that no other case touches.
TEST_F(backoffice_Credit, RefusalCarriesTheReasonAfterTheHash) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        int customer;
        const char* reason;
    };
    const Case cases[] = {
        {"unknown", nullptr, 42, "Cliente 42 não cadastrado."},
        {"inactive", [this] { exec("UPDATE TCLIENTES SET ATIVO = 'N' WHERE COD_CLI = 5"); }, 5,
         "Cliente inativo."},
        {"blocked", nullptr, 4, "Cliente bloqueado: Cadastro em revisão"},
        {"no credit sales", nullptr, 1, "Cliente não autorizado a comprar a prazo."},
        {"overdue instalment",
         [this] {
             // Two instalments of 40, one due yesterday and one in 29 days: only the first counts
             // as overdue.
             title(100, 3, "80", {{"40", -1, "A"}, {"40", 29, "A"}});
         },
         3, "Cliente com 1 parcela(s) vencida(s) em aberto."},
        {"limit reached",
         [this] {
             // 600 + 400 is exactly the limit of 1000, so reaching the limit is already enough for
             // a refusal.
             title(101, 2, "1000", {{"600", 10, "A"}, {"400", 40, "A"}});
         },
         2, "Limite de crédito excedido (limite R$ 1000,00, em aberto R$ 1000,00)."},
        {"too many open titles",
         [this] {
             exec("INSERT INTO TCLIENTES (COD_CLI, RAZAO_SOCIAL, NOME_FANTASIA, CPG, ATIVO, CLIGERVDA, "
                  "CLIGERCR) "
                  "VALUES (6, 'CLIENTE SEIS', 'CLIENTE SEIS', 5, 'S', 'S', 'S')");
             // The highest number of open titles belongs to the payment plan, so the new customer
             // is put on plan 5 and that plan is limited to one.
             exec("UPDATE TCPG SET QTDTITABEPDR = 1 WHERE COD_PAGTO = 5");
             title(102, 6, "10", {});
         },
         6, "Cliente com 1 título(s) em aberto; o máximo é 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case without a function needs nothing beyond the demo data.
        if (c.setUp) c.setUp();
        const QString message = errorOf([&] { check(c.customer); });
        // The fixed text stands before the '#'; the part after it must match the reason exactly.
        EXPECT_TRUE(message.startsWith("Crédito recusado#")) << message.toStdString();
        EXPECT_EQ(reasonOf(message), QString::fromUtf8(c.reason));
    }
}

TEST_F(backoffice_Credit, AcceptsWithinTheRulesAndReportsWhatIsLeft) {
    // settled instalments, even overdue ones, do not count; a title without
    // instalments counts whole
    title(200, 2, "500", {{"250", -5, "Q"}, {"250", 25, "A"}});
    // No instalments, so its whole 100 counts as open.
    title(201, 2, "100", {});

    auto proc = check(2);
    db::Dataset& row = proc->result();
    ASSERT_EQ(row.recordCount(), 1);
    // Open are the unpaid 250 of title 200 and the 100 of title 201, together 350; 1000 − 350
    // leaves 650. The paid instalment was due five days ago and neither adds to this nor causes a
    // refusal.
    EXPECT_EQ(row.asDecimal("LIMITE_CREDITO"), dec("1000"));
    EXPECT_EQ(row.asDecimal("VALOR_ABERTO"), dec("350"));
    EXPECT_EQ(row.asDecimal("CREDITO_DISPONIVEL"), dec("650"));

    // no amount limit set
    title(202, 3, "99999", {{"99999", 30, "A"}});
    // Customer 3 has no limit on the amount, so 99999 not yet due is still accepted.
    EXPECT_EQ(check(3)->result().recordCount(), 1);
}

// ---------------------------------------------------------------------------
// Cash closing: day totals and what the back office received

TEST_F(backoffice_BackofficeDb, DayTotalsAreStoredOncePerCashierAndDay) {
    // The position in this list is also the value sent for each amount except the first, so two
    // parameters swapped on their way to the columns would show up as wrong numbers.
    const QStringList amounts = {"VLR_TOTAL",       "VLR_VENDA_BRT",   "VLR_TOT_CANC",    "VLR_TOT_DESC",
                                 "ALIQ_0_BC_ICMS",  "ALIQ_0_IMPOSTO",  "ALIQ_7_BC_ICMS",  "ALIQ_7_IMPOSTO",
                                 "ALIQ_12_BC_ICMS", "ALIQ_12_IMPOSTO", "ALIQ_18_BC_ICMS", "ALIQ_18_IMPOSTO",
                                 "ALIQ_25_BC_ICMS", "ALIQ_25_IMPOSTO", "VR_SUBST_TRIB_F", "VR_ISENCAO_I",
                                 "VR_NAOINCID_N"};
    auto send = [&](int cashier, const QDateTime& day, const char* total, int lastCoupon) {
        db::StoredProc proc(conn(), QStringLiteral("PRC_ERP_INSERE_NF_TOTECF"));
        proc.addParam("@PCOD_EMP", ParamDirection::In, 1);
        proc.addParam("@PCOD_FIL", ParamDirection::In, 1);
        proc.addParam("@PCOD_CXA", ParamDirection::In, cashier);
        proc.addParam("@PDATA", ParamDirection::In, day);
        proc.addParam("@PCONT_REDUCAO", ParamDirection::In, 0);
        proc.addParam("@PCONT_REINICIO", ParamDirection::In, 0);
        proc.addParam("@PCONT_INI", ParamDirection::In, 1);
        proc.addParam("@PCONT_FIM", ParamDirection::In, lastCoupon);
        for (int i = 0; i < amounts.size(); ++i) {
            proc.addParam("@P" + amounts.at(i), ParamDirection::In);
            // The total comes from the caller, and each other amount gets its own index, such as
            // 11 for ALIQ_18_IMPOSTO.
            proc.setParam("@P" + amounts.at(i), i == 0 ? dec(total) : Decimal::fromInt(i));
        }
        proc.execProc();
    };
    const QDateTime day(QDate(2024, 5, 17), QTime(0, 0));
    send(1, day, "1500.25", 40);
    send(1, day.addSecs(18 * 3600), "1520.75", 42); // the closing sent again the same day
    send(2, day, "300.00", 9);

    // Three calls but two rows: the second call falls on the same cashier and day at 18:00, so the
    // time of day plays no part in finding the row.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM PV_NF_TOTECF").toInt(), 2);
    db::Dataset row(conn(), "SELECT * FROM PV_NF_TOTECF WHERE COD_CXA = 1");
    row.open();
    ASSERT_EQ(row.recordCount(), 1);
    EXPECT_EQ(row.value("DATA").toDate(), QDate(2024, 5, 17));
    // The later closing wins: its total and its last coupon replace those sent first.
    EXPECT_EQ(row.asDecimal("VLR_TOTAL"), dec("1520.75"));
    EXPECT_EQ(row.asInt("CONT_FIM"), 42);
    EXPECT_EQ(row.asDecimal("VR_NAOINCID_N"), Decimal::fromInt(16));
    EXPECT_EQ(row.asDecimal("ALIQ_18_IMPOSTO"), Decimal::fromInt(11));
}

TEST_F(backoffice_BackofficeDb, IntegratedSalesOfACashierDay) {
    // Six orders, of which each query may take only those that match in cashier, day and
    // situation. The last one has situation 'A' and must appear in neither sum.
    insertOrder(1, 30, "1-1", "F", 1, "2024-05-17", "10.50");
    insertOrder(1, 31, "2-1", "F", 1, "2024-05-17", "4.25");
    insertOrder(1, 32, "3-1", "C", 1, "2024-05-17", "3.00");
    insertOrder(1, 33, "1-2", "F", 2, "2024-05-17", "100.00");
    insertOrder(1, 34, "4-1", "F", 1, "2024-05-18", "7.00");
    insertOrder(1, 35, QVariant(), "A", 1, "2024-05-17", "50.00");

    // The statement is put together from three pieces. Each use of cashier and date has a
    // parameter name of its own, so the same value is set twice.
    db::Dataset q(conn());
    q.addSql("SELECT FN_PDV_VENDAS_INTEG_CAIXA_ERP(:pCAIXAF,'F',:pDATAF) ");
    q.addSql("AS FATURADO_ERP,");
    q.addSql("FN_PDV_VENDAS_INTEG_CAIXA_ERP(:pCAIXAC,'C',:pDATAC) AS CANCELADO_ERP");
    auto run = [&](int cashier, const QString& date) {
        // The query is closed first, so that opening it again runs it with the new values.
        q.close();
        q.setParam("pCAIXAF", cashier);
        q.setParam("pCAIXAC", cashier);
        q.setParam("pDATAF", date);
        q.setParam("pDATAC", date);
        q.open();
        return std::make_pair(q.asDecimal("FATURADO_ERP"), q.asDecimal("CANCELADO_ERP"));
    };
    // Billed on that day are 10.50 + 4.25 = 14.75, and cancelled 3. The 7.00 belongs to the next
    // day, and the 100 to cashier 2.
    EXPECT_EQ(run(1, "2024-05-17"), std::make_pair(dec("14.75"), dec("3")));
    EXPECT_EQ(run(2, "2024-05-17"), std::make_pair(dec("100"), dec("0")));
    // A day without orders reads as zero in both columns.
    EXPECT_EQ(run(1, "2024-05-19"), std::make_pair(dec("0"), dec("0")));
}

} // namespace
} // namespace kpdv
