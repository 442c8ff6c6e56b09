#include "admin/Admin.h"
#include "data/Senha.h"
#include "foundation/Biblio.h"
#include "foundation/Segredo.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/support/TempDir.h"

#include "tests/admin/Roda.h"
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace kpdv;
using test::Resultado;
using test::roda;

namespace {

class AdminTest : public ::testing::Test {
protected:
    test::TempDir dir;
    QString pasta() const { return dir.path(); }

    void init() {
        const auto r =
            roda(pasta(), {QStringLiteral("init"), QStringLiteral("--manager"), QStringLiteral("gerente")},
                 QStringLiteral("  minhaSenha \n"));
        ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    }

    std::unique_ptr<db::Connection> banco() {
        auto c = std::make_unique<db::Connection>(dir.file(QStringLiteral("KestroPdv.udl")));
        c->open();
        return c;
    }
};

TEST_F(AdminTest, InitCreatesLinkDatabaseAndManagerWithVerifier) {
    init();
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("KestroPdv.udl"))));
    EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("KestroPdv.db"))));
    auto c = banco();
    db::Dataset u(*c, QStringLiteral("SELECT * FROM USUARIOS"));
    u.open();
    ASSERT_EQ(u.recordCount(), 1);
    EXPECT_EQ(u.asString(QStringLiteral("USUNOM")), QStringLiteral("GERENTE"));
    EXPECT_EQ(u.asString(QStringLiteral("USUTIP")), QStringLiteral("G"));
    const QString sen = u.asString(QStringLiteral("USUSEN"));
    EXPECT_TRUE(data::EhVerificador(sen));
    bool atualizar = true;
    // The login delivers the password upper-cased and trimmed.
    EXPECT_TRUE(data::ConfereSenha(sen, QStringLiteral("MINHASENHA"), &atualizar));
    EXPECT_FALSE(atualizar);
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT COUNT(*) FROM TVERSAO WHERE PRODUTO = 5")).toInt(), 1);
}

TEST_F(AdminTest, InitTwiceKeepsDataAndRefusesDuplicateManager) {
    init();
    const auto again = roda(pasta(), {QStringLiteral("init")});
    EXPECT_EQ(again.codigo, 0) << again.erro.toStdString();
    const auto dup =
        roda(pasta(), {QStringLiteral("init"), QStringLiteral("--manager"), QStringLiteral("GERENTE")},
             QStringLiteral("x\n"));
    EXPECT_NE(dup.codigo, 0);
    EXPECT_TRUE(dup.erro.contains(QStringLiteral("já cadastrado")));
    EXPECT_EQ(banco()->scalar(QStringLiteral("SELECT COUNT(*) FROM USUARIOS")).toInt(), 1);
}

TEST_F(AdminTest, UserAddAndPasswd) {
    init();
    auto r = roda(pasta(), {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("maria")},
                  QStringLiteral("abc\n"));
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    r = roda(pasta(), {QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("MARIA")},
             QStringLiteral("nova\n"));
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    auto c = banco();
    db::Dataset u(*c, QStringLiteral("SELECT * FROM USUARIOS WHERE USUNOM = 'MARIA'"));
    u.open();
    ASSERT_EQ(u.recordCount(), 1);
    EXPECT_EQ(u.asString(QStringLiteral("USUTIP")), QStringLiteral("C"));
    EXPECT_TRUE(data::ConfereSenha(u.asString(QStringLiteral("USUSEN")), QStringLiteral("NOVA"), nullptr));
    EXPECT_FALSE(data::ConfereSenha(u.asString(QStringLiteral("USUSEN")), QStringLiteral("ABC"), nullptr));

    r = roda(pasta(), {QStringLiteral("user"), QStringLiteral("passwd"), QStringLiteral("NINGUEM")},
             QStringLiteral("x\n"));
    EXPECT_NE(r.codigo, 0);
}

TEST_F(AdminTest, BadUserInputIsRefusedAndNothingWritten) {
    init();
    struct Caso {
        QStringList args;
        QString entrada;
    };
    const QList<Caso> casos = {
        {{QStringLiteral("user"), QStringLiteral("add"), QString(200, QLatin1Char('A'))},
         QStringLiteral("x\n")},
        {{QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("A\tB")}, QStringLiteral("x\n")},
        {{QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("JOAO")}, QStringLiteral("\n")},
        {{QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("JOAO"), QStringLiteral("extra")},
         QStringLiteral("x\n")},
        {{QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("JOAO")}, QStringLiteral("x\n")},
    };
    for (const auto& c : casos) {
        const auto r = roda(pasta(), c.args, c.entrada);
        EXPECT_NE(r.codigo, 0) << c.args.join(u' ').toStdString();
        EXPECT_FALSE(r.erro.isEmpty());
    }
    // A name with quotes and SQL is just a name.
    const QString nome = QStringLiteral("O'BRIEN;--");
    const auto r =
        roda(pasta(), {QStringLiteral("user"), QStringLiteral("add"), nome}, QStringLiteral("x\n"));
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    auto c = banco();
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT COUNT(*) FROM USUARIOS")).toInt(), 2);
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT COUNT(*) FROM USUARIOS WHERE USUNOM = ?"), {nome}).toInt(), 1);
}

TEST_F(AdminTest, ParamSetStoresTypedValueAndWritesAudit) {
    init();
    auto r = roda(pasta(), {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("paremp"),
                            QStringLiteral("Loja D'Ávila'); DROP TABLE USUARIOS;--")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    r = roda(pasta(), {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("PAREMP")});
    ASSERT_EQ(r.codigo, 0);
    EXPECT_EQ(r.saida.trimmed(), QStringLiteral("Loja D'Ávila'); DROP TABLE USUARIOS;--"));

    r = roda(pasta(), {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("PARDESCMAX"),
                       QStringLiteral("12,5")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    r = roda(pasta(), {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("PARDESCMAX")});
    EXPECT_EQ(r.saida.trimmed(), QStringLiteral("12.50"));

    auto c = banco();
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT COUNT(*) FROM USUARIOS")).toInt(), 1);
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT COUNT(*) FROM TMESTREENTRADASAIDA")).toInt(), 2);
}

TEST_F(AdminTest, ParamRefusesUnknownColumnAndBadValues) {
    init();
    const QList<QStringList> casos = {
        {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("NAO_EXISTE")},
        {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("PAREMP FROM PARAMETRO; --")},
        {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("PARCODCAIXA"), QStringLiteral("um")},
        {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("PARDESCMAX"),
         QStringLiteral("1e999")},
        {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("PARDESCMAX"),
         QStringLiteral("99999999,99")},
        {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("PAREMP"),
         QString(41, QLatin1Char('x'))},
        {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("PARDATCXA"),
         QStringLiteral("31/02/2024")},
    };
    for (const auto& a : casos) {
        const auto r = roda(pasta(), a);
        EXPECT_NE(r.codigo, 0) << a.join(u' ').toStdString();
        EXPECT_FALSE(r.erro.isEmpty());
    }
    EXPECT_EQ(banco()->scalar(QStringLiteral("SELECT COUNT(*) FROM TMESTREENTRADASAIDA")).toInt(), 0);
}

TEST_F(AdminTest, SecretsAreSealedAndVerifiersHidden) {
    init();
    auto r = roda(pasta(), {QStringLiteral("param"), QStringLiteral("set"),
                            QStringLiteral("SAT_COD_ATIVACAO"), QStringLiteral("12345678")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    r = roda(pasta(), {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("PARSENDSCINC"),
                       QStringLiteral("desc")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();

    auto c = banco();
    const QString ativacao =
        c->scalar(QStringLiteral("SELECT SAT_COD_ATIVACAO FROM PARAMETROS_SAT")).toString();
    EXPECT_TRUE(Segredo::selado(ativacao));
    EXPECT_EQ(Segredo::abre(ativacao, dir.file(QStringLiteral("KestroPdv.key"))), QStringLiteral("12345678"));
    const QString desc = c->scalar(QStringLiteral("SELECT PARSENDSCINC FROM PARAMETRO")).toString();
    EXPECT_TRUE(data::ConfereSenha(desc, QStringLiteral("DESC"), nullptr));

    r = roda(pasta(), {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("SAT_COD_ATIVACAO")});
    EXPECT_EQ(r.saida.trimmed(), QStringLiteral("********"));
    r = roda(pasta(), {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("PARSENDSCINC")});
    EXPECT_EQ(r.saida.trimmed(), QString(desc.size(), QLatin1Char('*')));
}

TEST_F(AdminTest, BrokenProgramFolders) {
    // No data link file at all.
    auto r = roda(pasta(), {QStringLiteral("param"), QStringLiteral("get"), QStringLiteral("PAREMP")});
    EXPECT_NE(r.codigo, 0);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("KestroPdv.udl")));

    // Empty data link file.
    dir.write(QStringLiteral("KestroPdv.udl"), QByteArray());
    r = roda(pasta(), {QStringLiteral("init")});
    EXPECT_NE(r.codigo, 0);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("KestroPdv.udl")));

    // A database file that is not SQLite.
    test::TempDir outra;
    outra.write(QStringLiteral("KestroPdv.udl"),
                "[oledb]\r\n; x\r\nProvider=SQLite;Data Source=KestroPdv.db\r\n");
    outra.write(QStringLiteral("KestroPdv.db"), QByteArray(4096, 'z'));
    r = roda(outra.path(), {QStringLiteral("init")});
    EXPECT_NE(r.codigo, 0);
    EXPECT_FALSE(r.erro.isEmpty());
}

} // namespace

TEST(AdminVersao, PrintsTheCheckoutsVersionWithoutTouchingTheFolder) {
    test::TempDir vazia;
    const auto r = roda(vazia.path(), {QStringLiteral("--version")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_EQ(r.saida.trimmed(), QStringLiteral("tillfront-admin ") + VersaoPrograma());
    EXPECT_FALSE(VersaoPrograma().isEmpty());
    EXPECT_TRUE(QDir(vazia.path()).isEmpty());
    EXPECT_NE(roda(vazia.path(), {QStringLiteral("--version"), QStringLiteral("x")}).codigo, 0);
}

// The sale screen's list for a typed text: accents and case ignored, codes
// whole, and a list cut short said so.
TEST_F(AdminTest, SearchPrintsWhatTheSaleListShows) {
    init();
    {
        auto c = banco();
        db::Transaction t(*c);
        const char* produtos[][2] = {
            {"10", "AÇÚCAR CRISTAL 5KG"}, {"11", "CAFÉ EM PÓ"}, {"12", "PÃO DE QUEIJO"}};
        int cod = 1;
        for (const auto& p : produtos)
            c->exec(QStringLiteral("INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES) VALUES (?, ?, ?)"),
                    {cod++, QString::fromLatin1(p[0]), QString::fromUtf8(p[1])});
        for (int i = 0; i < 120; ++i)
            c->exec(QStringLiteral("INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES) VALUES (?, ?, ?)"),
                    {100 + i, QString::number(500 + i),
                     QStringLiteral("BISCOITO %1").arg(i, 3, 10, QLatin1Char('0'))});
        t.commit();
    }
    struct Caso {
        QStringList texto;
        QString saida;
    };
    const Caso casos[] = {
        {{QStringLiteral("acucar")}, QStringLiteral("10\tAÇÚCAR CRISTAL 5KG\n")},
        {{QStringLiteral("cafe"), QStringLiteral("em")}, QStringLiteral("11\tCAFÉ EM PÓ\n")},
        {{QStringLiteral("PAO")}, QStringLiteral("12\tPÃO DE QUEIJO\n")},
        {{QStringLiteral("12")}, QStringLiteral("12\tPÃO DE QUEIJO\n")},
        {{QStringLiteral("1")}, QString()},
        {{QStringLiteral("'; DROP TABLE PRODUTOS;--")}, QString()},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.texto.join(u' ').toStdString());
        const auto r = roda(pasta(), QStringList{QStringLiteral("search")} + c.texto);
        ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
        EXPECT_EQ(r.saida, c.saida);
        EXPECT_TRUE(r.erro.isEmpty());
    }
    const auto r = roda(pasta(), {QStringLiteral("search"), QStringLiteral("biscoito")});
    EXPECT_EQ(r.saida.count(u'\n'), 100);
    EXPECT_TRUE(r.saida.startsWith(QStringLiteral("500\tBISCOITO 000\n")));
    EXPECT_TRUE(r.erro.contains(QStringLiteral("Mais produtos")));
    EXPECT_NE(roda(pasta(), {QStringLiteral("search")}).codigo, 0);
}
