// card-admin through the real program: the card administrators a manager
// registers, as the payment step lists them.
#include "platform/db/Connection.h"
#include "tests/admin/Roda.h"
#include "tests/support/TempDir.h"

#include <QProcess>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

class CardAdmin : public ::testing::Test {
protected:
    test::TempDir dir;
    void SetUp() override {
        ASSERT_EQ(
            test::roda(dir.path(), {"init", "--manager", "GERENTE"}, QStringLiteral("SEGREDO1\n")).codigo, 0);
    }
    // Runs card-admin in a separate process on the test's folder. A run that does not finish is
    // recorded as a failure, but the function still returns, as a fatal check is not possible
    // where a value is returned.
    test::Resultado programa(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(KPDV_ADMIN_BIN), QStringList{"--dir", dir.path(), "card-admin"} + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // Connects anew for every query, so nothing stays open while the program changes the database.
    QVariant valor(const QString& sql) {
        db::Connection c(dir.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        return c.scalar(sql);
    }
};

TEST_F(CardAdmin, AddListChangeAndRemoveWithTheirAuditRecords) {
    // The CNPJ is given with its punctuation and the network in small letters. The list below
    // shows them stored as 11222333000181 and REDE, while the company name keeps its spelling.
    test::Resultado r = programa({"add", "001", "--company", "Rede Exemplo Pagamentos", "--cnpj",
                                  "11.222.333/0001-81", "--network", "rede", "--default"});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    // An alphanumeric CNPJ with its check digits.
    r = programa(
        {"add", "002", "--company", "CREDENCIADORA ALFA", "--cnpj", "12ABC34501DE35", "--network", "ALFA"});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    r = programa({"list"});
    ASSERT_EQ(r.codigo, 0);
    // The whole output is compared, so the header, the tabs, the order of the columns and that of
    // the rows are all part of what is checked.
    EXPECT_EQ(r.saida, QStringLiteral("CODIGO\tEMPRESA\tCNPJ\tATIVO\tPADRAO\tREDE\n"
                                      "001\tRede Exemplo Pagamentos\t11222333000181\tS\tS\tREDE\n"
                                      "002\tCREDENCIADORA ALFA\t12ABC34501DE35\tS\tN\tALFA\n"));

    // Changing one keeps what is not given; the default moves to it.
    r = programa({"add", "002", "--inactive", "--default"});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    // Each group reads code, active, default, network. "001SNREDE" is 001, active, no longer the
    // default; "002NSALFA" is inactive but now the default, with its network kept. The inner ORDER
    // BY fixes the order in which the rows are joined.
    EXPECT_EQ(valor(QStringLiteral("SELECT GROUP_CONCAT(CODIGO || ATIVO || PADRAO || NOME_REDE, ' ') FROM "
                                   "(SELECT * FROM ADMINISTRADORAS_CARTAO ORDER BY CODIGO)"))
                  .toString(),
              QStringLiteral("001SNREDE 002NSALFA"));

    r = programa({"remove", "001"});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM ADMINISTRADORAS_CARTAO")).toInt(), 1);
    // Two additions, one change and one removal make 4. Taking the default away from 001 adds no
    // record of its own, and neither does the list.
    EXPECT_EQ(
        valor(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO WHERE TABELA = 'ADMINISTRADORAS_CARTAO' "
                             "AND ROTINA = 'UF_FrmParametro'"))
            .toInt(),
        4);
}

TEST_F(CardAdmin, RefusalsChangeNothing) {
    // This is the one administrator the cases below can collide with: network "rede" is refused
    // because REDE is already taken, whatever the case of the letters.
    ASSERT_EQ(programa({"add", "001", "--company", "REDE", "--network", "REDE"}).codigo, 0);
    // The two CNPJs differ from the valid ones of the test above in their last digit alone, so it
    // is the check digits that refuse them. Code 004 is new, so its company is required.
    struct Caso {
        QStringList args;
        const char* mensagem;
    } casos[] = {
        {{"add", "003", "--company", "X", "--cnpj", "11222333000182"}, "CNPJ inválido"},
        {{"add", "003", "--company", "X", "--cnpj", "12ABC34501DE36"}, "CNPJ inválido"},
        {{"add", "003", "--company", "OUTRA", "--network", "rede"}, "já é de outra credenciadora"},
        {{"add", "1", "--company", "X"}, "três dígitos"},
        {{"add", "004"}, "informe a empresa"},
        {{"add", "005", "--company", QString(101, QLatin1Char('X'))}, "EMPRESA"},
        {{"remove", "009"}, "não cadastrada"},
        {{"add", "006", "--company", "X", "--bandeira", "VISA"}, "Opção desconhecida"},
    };
    // Counted after the valid addition, so an audit record written by a refused command would
    // change the number.
    const QString antes = valor(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO")).toString();
    for (const Caso& c : casos) {
        const test::Resultado r = programa(c.args);
        EXPECT_EQ(r.codigo, 1) << c.args.join(' ').toStdString();
        EXPECT_TRUE(r.erro.contains(QString::fromUtf8(c.mensagem))) << r.erro.toStdString();
    }
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM ADMINISTRADORAS_CARTAO")).toInt(), 1);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO")).toString(), antes);

    // An administrator a payment names stays: it can only be made inactive.
    {
        // The payment is written straight into the table; its COD_CREDENC is what ties it to
        // administrator 001. The block closes the connection before the program runs again.
        db::Connection c(dir.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        c.exec(QStringLiteral("INSERT INTO PAGTO_VENDA (VENNUM, SEQ, COD_MODPAGTO, VALOR, COD_CREDENC) "
                              "VALUES (1, 1, 5, 10, '001')"));
    }
    const test::Resultado r = programa({"remove", "001"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("desative-a"))) << r.erro.toStdString();
    // No company is needed here, unlike for the new code 004, because 001 exists and keeps what is
    // not given.
    EXPECT_EQ(programa({"add", "001", "--inactive"}).codigo, 0);
    EXPECT_EQ(
        valor(QStringLiteral("SELECT ATIVO FROM ADMINISTRADORAS_CARTAO WHERE CODIGO = '001'")).toString(),
        QStringLiteral("N"));
}

} // namespace
