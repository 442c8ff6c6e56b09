#include "admin/Admin.h"
#include "data/DataMod.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "sale/Venda.h"
#include "tests/support/FaultVfs.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"

#include <QTextStream>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

using namespace kpdv;

namespace {

const QDateTime kAgora(QDate(2026, 3, 2), QTime(10, 15, 30));

// A sale opened and an item added on a disk that fails at every possible
// moment: each step is stored whole, or it reports the failure and the
// database is as it was.
class VendaFalhas : public ::testing::Test {
protected:
    test::TempDir modelo, pasta;
    test::RecordingPrompt caixas;
    std::unique_ptr<data::TdmVDA> dm;
    std::unique_ptr<db::Dataset> produto;

    void SetUp() override {
        test::FaultVfs::install();
        QString in, out, err;
        QTextStream sin(&in), sout(&out), serr(&err);
        ASSERT_EQ(
            admin::Executa({QStringLiteral("--dir"), modelo.path(), QStringLiteral("init")}, sin, sout, serr),
            0);
        db::Connection c(modelo.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        c.exec(QStringLiteral("INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND) "
                              "VALUES (11, '789100', 'ARROZ', 'ARROZ', '21.90', 'UN')"));
    }
    void TearDown() override { fecha(); }

    void fecha() {
        produto.reset();
        dm.reset();
    }
    void abre() {
        fecha();
        test::copyFolder(modelo.path(), pasta.path());
        dm = std::make_unique<data::TdmVDA>(pasta.path());
        produto = std::make_unique<db::Dataset>(*dm->adoconnVendas, QStringLiteral("SELECT * FROM PRODUTOS"));
        produto->open();
    }
    std::string conteudo() {
        fecha();
        db::Connection c(pasta.file(QStringLiteral("KestroPdv.udl")));
        c.open();
        return c
            .scalar(QStringLiteral(
                "SELECT COALESCE((SELECT group_concat(VENNUM || '/' || VENUSU || '/' || VENDAT, ';') FROM "
                "VENDA), '') "
                "|| '|' || COALESCE((SELECT group_concat(MOVNUM || '/' || MOVITE || '/' || MOVPRO || '/' || "
                "MOVQTD || '/' || MOVVEN, ';') FROM MOVIMENTO), '')"))
            .toString()
            .toStdString();
    }
    sale::NovoItem item(int vennum) const {
        sale::NovoItem i;
        i.vennum = vennum;
        i.item = 1;
        i.quantidade = Decimal::parse(QStringLiteral("2"));
        i.preco = Decimal::parse(QStringLiteral("21.90"));
        i.usuario = QStringLiteral("CAIXA1");
        i.agora = kAgora;
        return i;
    }
    void varre(const char* nome, test::Sweep s) {
        s.check = [&] { return conteudo(); };
        const auto fig = s.run(nome);
        std::cout << fig.report() << std::endl;
        EXPECT_GT(fig.failedCalls, 0);
        EXPECT_EQ(fig.succeededWithoutData, 0);
        EXPECT_EQ(fig.failedWithChanges, 0);
    }
};

TEST_F(VendaFalhas, OpeningASaleIsStoredOrReported) {
    test::Sweep s;
    s.setup = [&] { abre(); };
    s.call = [&] { return sale::AbreVenda(*dm, QStringLiteral("CAIXA1"), QString(), kAgora) == 1; };
    varre("sale: AbreVenda", s);
}

TEST_F(VendaFalhas, AddingAnItemIsStoredOrReported) {
    test::Sweep s;
    s.setup = [&] {
        abre();
        test::FaultVfs::disarm();
        sale::AbreVenda(*dm, QStringLiteral("CAIXA1"), QString(), kAgora);
        test::FaultVfs::disarm();
    };
    s.call = [&] {
        sale::GravaItem(*dm, *produto, item(1));
        return true;
    };
    varre("sale: GravaItem", s);
}

} // namespace
