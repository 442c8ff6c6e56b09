#include "platform/db/Connection.h"
#include "tests/admin/Roda.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/TempDir.h"

#include <QDate>
#include <gtest/gtest.h>
#include <iostream>

using namespace kpdv;
using test::roda;

namespace {

// A program folder with today's cash day open, a manager GERENTE and no back office.
void preparaModelo(const QString& modelo) {
    test::Resultado r{};
    ASSERT_EQ(
        (r = roda(modelo, {QStringLiteral("init"), QStringLiteral("--manager"), QStringLiteral("GERENTE")},
                  QStringLiteral("SEGREDO1\n")))
            .codigo,
        0)
        << r.erro.toStdString();
    ASSERT_EQ((r = roda(modelo, {QStringLiteral("cash"), QStringLiteral("open"), QStringLiteral("--fund"),
                                 QStringLiteral("50")}))
                  .codigo,
              0)
        << r.erro.toStdString();
}

std::string estado(const QString& pasta) {
    db::Connection c(pasta + QStringLiteral("/KestroPdv.udl"));
    c.open();
    QStringList partes;
    for (const char* sql : {"SELECT COUNT(*) FROM SANGRIA", "SELECT COALESCE(MAX(SanObs), '') FROM SANGRIA",
                            "SELECT CxaSta FROM CAIXA", "SELECT COUNT(*) FROM RESUMO_DIA_PENDENTE",
                            "SELECT COUNT(*) FROM TLOG_CADASTRO"})
        partes << c.scalar(QString::fromLatin1(sql)).toString();
    return partes.join(QLatin1Char('|')).toStdString();
}

// Runs a command on a disk that fails at every possible moment: its change
// is stored whole, or the command fails and nothing is.
void varre(const QStringList& comando, const char* nome) {
    test::FaultVfs::install();
    test::TempDir modelo, pasta;
    preparaModelo(modelo.path());
    test::Sweep s;
    s.setup = [&] { test::copyFolder(modelo.path(), pasta.path()); };
    s.call = [&] { return roda(pasta.path(), comando).codigo == 0; };
    s.check = [&] { return estado(pasta.path()); };
    const auto fig = s.run(nome);
    std::cout << fig.report() << std::endl;
    EXPECT_GT(fig.failedCalls, 0);
    EXPECT_EQ(fig.succeededWithoutData, 0);
    EXPECT_EQ(fig.failedWithChanges, 0);
}

// A withdrawal and its audit record go together.
TEST(CaixaFalhas, WithdrawalAndItsAuditGoTogether) {
    varre({QStringLiteral("cash"), QStringLiteral("withdraw"), QStringLiteral("--value"),
           QStringLiteral("12,34"), QStringLiteral("--reason"), QStringLiteral("malote 'A'"),
           QStringLiteral("--user"), QStringLiteral("GERENTE")},
          "tillfront-admin cash withdraw");
}

// The closing (back office away: the summary waits): the day closed with its
// pending summary and audit record, or still open.
TEST(CaixaFalhas, ClosingAndItsPendingSummaryGoTogether) {
    varre({QStringLiteral("cash"), QStringLiteral("close"), QStringLiteral("--date"),
           QDate::currentDate().toString(Qt::ISODate), QStringLiteral("--user"), QStringLiteral("GERENTE")},
          "tillfront-admin cash close");
}

TEST(Caixa, MovementsRefuseBadValuesAndKeepQuotes) {
    test::TempDir pasta;
    preparaModelo(pasta.path());
    struct Caso {
        const char* comando;
        QString valor;
        QString obs;
        bool aceito;
    };
    const QList<Caso> casos = {
        {"withdraw", QStringLiteral("0"), {}, false},
        {"remove", QStringLiteral("-3,00"), {}, false},
        {"supply", QStringLiteral("12345678901234567,00"), {}, false},
        {"supply", QStringLiteral("1,005"), {}, false},
        {"supply", QStringLiteral("abc"), {}, false},
        {"withdraw", QStringLiteral("1,00"), QStringLiteral("linha\u0001"), false},
        {"withdraw", QStringLiteral("1,00"), QString(101, u'x'), false},
        {"withdraw", QStringLiteral("1.234,56"), QStringLiteral("d'água \"x\"; drop table sangria"), true},
    };
    for (const Caso& c : casos) {
        QStringList args{QStringLiteral("cash"),    QString::fromLatin1(c.comando),
                         QStringLiteral("--value"), c.valor,
                         QStringLiteral("--user"),  QStringLiteral("GERENTE")};
        if (!c.obs.isNull()) args << QStringLiteral("--reason") << c.obs;
        const auto r = roda(pasta.path(), args);
        EXPECT_EQ(r.codigo == 0, c.aceito)
            << c.comando << " " << c.valor.toStdString() << r.erro.toStdString();
    }
    db::Connection c(pasta.file(QStringLiteral("KestroPdv.udl")));
    c.open();
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM SANGRIA")).toInt(), 1);
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT SanVlr FROM SANGRIA")).toString(), QStringLiteral("1234.56"));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT SanObs FROM SANGRIA")).toString(),
              QStringLiteral("D'ÁGUA \"X\"; DROP TABLE SANGRIA"));
    EXPECT_EQ(c.scalar(QStringLiteral("SELECT COUNT(*) FROM RETIRADACAIXA")).toInt() +
                  c.scalar(QStringLiteral("SELECT COUNT(*) FROM ABASTECIMENTO")).toInt(),
              0);

    // Off the cash operation date, as the window warns.
    c.exec(QStringLiteral("UPDATE PARAMETRO SET PARDATCXA = ?"),
           {QDate::currentDate().addDays(-1).startOfDay()});
    const auto r =
        roda(pasta.path(), {QStringLiteral("cash"), QStringLiteral("supply"), QStringLiteral("--value"),
                            QStringLiteral("5"), QStringLiteral("--user"), QStringLiteral("GERENTE")});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("diferente da data de operação do caixa")))
        << r.erro.toStdString();
}

} // namespace
