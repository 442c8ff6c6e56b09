/*
 * Runs the product import again and again with disk faults injected and checks what each run
 * leaves behind. A template folder with the old catalogue is prepared once; the sweep copies it,
 * puts the new file in place, calls the import and reads the resulting state back as text. The
 * descriptions ANTIGO and NOVO tell which catalogue is in the database. The totals of the sweep
 * then decide the test.
 */
#include "admin/Admin.h"
#include "foundation/BiblioPDV.h"
#include "platform/db/Connection.h"
#include "tests/import/ArquivoProdutos.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"

#include "tests/admin/Roda.h"
#include <QDir>
#include <QTextStream>

#include <gtest/gtest.h>
#include <iostream>

using namespace kpdv;
using test::Resultado;
using test::roda;

namespace {

// All products of one file share the description, which is how the checks recognise the catalogue
// they came from.
QByteArray catalogo(std::initializer_list<int> codigos, const QString& descricao) {
    QStringList linhas;
    for (const int c : codigos)
        linhas << test::registroProduto(test::produtoValido(c, descricao));
    return test::arquivoProdutos(linhas);
}

// A product import on a disk that fails at every possible moment: the new
// catalogue goes in whole, or the import fails, the old catalogue stays and
// the file is still there for the next run.
TEST(ImportFalhas, ImportLoadsWholeOrKeepsOldCatalogueAndFile) {
    test::FaultVfs::install();
    test::RecordingPrompt caixas;
    test::TempDir modelo, pasta, captura;
    LogGeral::instance().reset();
    test::Resultado feito{};
    ASSERT_EQ((feito = roda(modelo.path(), {QStringLiteral("init")})).codigo, 0) << feito.erro.toStdString();
    {
        db::Connection c(modelo.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        // The import folder and the file name are settings in the database, so the copies made
        // from this template look in the same captura folder.
        c.exec(QStringLiteral("UPDATE PARAMETRO SET PARDIRCAPMONITOR = ?, PARNOMARQCAPPRO = 'PRODUTOS'"),
               {captura.path() + QLatin1Char('/')});
    }
    captura.write(QStringLiteral("PRODUTOS.txt"), catalogo({1, 2}, QStringLiteral("ANTIGO")));
    ASSERT_EQ((feito = roda(modelo.path(), {QStringLiteral("import-products")})).codigo, 0)
        << feito.erro.toStdString();
    const QByteArray novo = catalogo({3, 4, 5}, QStringLiteral("NOVO"));

    // Gives the rows, the size of the search index and the integrity check in one text, so a
    // product table and an index out of step show up as well. After a full import it has products
    // 3, 4 and 5, then "fts=3 ok". With no products the joined rows are NULL and so is the whole
    // text, which becomes empty.
    const auto produtos = [&] {
        db::Connection c(pasta.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        return c
            .scalar(QStringLiteral(
                "SELECT (SELECT group_concat(PROCODINT || '/' || PRODES || '/' || PROVEN, ';') "
                "FROM (SELECT * FROM PRODUTOS ORDER BY PROCODINT)) || ' fts=' || "
                "(SELECT COUNT(*) FROM PRODUTOS_FTS) || ' ' || "
                "(SELECT quick_check FROM pragma_quick_check)"))
            .toString();
    };
    test::Sweep s;
    // Both folders are rebuilt for every run, as the one before may have changed the database or
    // used up the file.
    s.setup = [&] {
        test::copyFolder(modelo.path(), pasta.path());
        QDir(captura.path()).removeRecursively();
        QDir().mkpath(captura.path());
        captura.write(QStringLiteral("PRODUTOS.txt"), novo);
    };
    s.call = [&] { return roda(pasta.path(), {QStringLiteral("import-products")}).codigo == 0; };
    s.check = [&] {
        QString r = produtos();
        // The old catalogue is still there: the file must load on the next run.
        if (r.contains(QLatin1String("ANTIGO"))) {
            // The file is not written again here, so this import can succeed only if the failed
            // one left it in place. Its outcome becomes part of the compared text.
            roda(pasta.path(), {QStringLiteral("import-products")});
            r += QStringLiteral(" | next run: ") + produtos();
        }
        return r.toStdString();
    };
    const auto fig = s.run("tillfront-admin import-products");
    std::cout << fig.report() << std::endl;
    // Without this, a sweep in which no fault ever reached the import would pass. The next two
    // counts must be zero: no success without the new data, no failure that altered the state.
    EXPECT_GT(fig.failedCalls, 0);
    EXPECT_EQ(fig.succeededWithoutData, 0);
    EXPECT_EQ(fig.failedWithChanges, 0);
    caixas.clear();
    LogGeral::instance().reset();
}

} // namespace
