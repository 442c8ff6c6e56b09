/*
 * Repeats one parameter change with the disk failing at a different moment on each run, and
 * compares what the command reported with what the database then holds. One folder is initialised
 * as a model and copied by the setup step, so a run does not inherit damage from the one before.
 * The final counts must include failed calls, or the sweep proved nothing.
 */
#include "admin/Admin.h"
#include "platform/db/Connection.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/TempDir.h"

#include "tests/admin/Roda.h"
#include <QTextStream>

#include <gtest/gtest.h>
#include <iostream>

using namespace kpdv;
using test::Resultado;
using test::roda;

namespace {

// `param set` on a disk that fails at every possible moment: the value and its
// audit record are stored together, or the command fails and neither is.
TEST(ParamFalhas, ParamSetStoresValueAndAuditOrReportsFailure) {
    test::FaultVfs::install();
    test::TempDir modelo, pasta;
    test::Resultado feito{};
    ASSERT_EQ((feito = roda(modelo.path(), {QStringLiteral("init")})).codigo, 0) << feito.erro.toStdString();

    test::Sweep s;
    s.setup = [&] { test::copyFolder(modelo.path(), pasta.path()); };
    s.call = [&] {
        return roda(pasta.path(), {QStringLiteral("param"), QStringLiteral("set"),
                                   QStringLiteral("PARDESCMAX"), QStringLiteral("12,5")})
                   .codigo == 0;
    };
    // Value and audit count share one text, so a change to either one alone shows.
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
