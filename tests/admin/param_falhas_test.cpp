#include "admin/Admin.h"
#include "platform/db/Connection.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/TempDir.h"

#include <QTextStream>
#include <gtest/gtest.h>
#include <iostream>

using namespace kpdv;

namespace {

int roda(const QString& pasta, const QStringList& args, QString* erro = nullptr) {
    QString in, out, err;
    QTextStream sin(&in), sout(&out), serr(&err);
    const int rc = admin::Executa(QStringList{QStringLiteral("--dir"), pasta} + args, sin, sout, serr);
    serr.flush();
    if (erro) *erro = err;
    return rc;
}

// `param set` on a disk that fails at every possible moment: the value and its
// audit record are stored together, or the command fails and neither is.
TEST(ParamFalhas, ParamSetStoresValueAndAuditOrReportsFailure) {
    test::FaultVfs::install();
    test::TempDir modelo, pasta;
    QString erro;
    ASSERT_EQ(roda(modelo.path(), {QStringLiteral("init")}, &erro), 0) << erro.toStdString();

    test::Sweep s;
    s.setup = [&] { test::copyFolder(modelo.path(), pasta.path()); };
    s.call = [&] {
        return roda(pasta.path(), {QStringLiteral("param"), QStringLiteral("set"), QStringLiteral("PARDESCMAX"),
                                   QStringLiteral("12,5")}) == 0;
    };
    s.check = [&] {
        db::Connection c(pasta.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        const QString valor = c.scalar(QStringLiteral("SELECT PARDESCMAX FROM PARAMETRO")).toString();
        const int log = c.scalar(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO")).toInt();
        return (valor + QLatin1Char('|') + QString::number(log)).toStdString();
    };
    const auto fig = s.run("tillfront-admin param set");
    std::cout << fig.report() << std::endl;
    EXPECT_GT(fig.failedCalls, 0);
    EXPECT_EQ(fig.succeededWithoutData, 0);
    EXPECT_EQ(fig.failedWithChanges, 0);
}

} // namespace
