// A local database made anew for a cashier that already sold (a new machine,
// a fresh init): its sale numbers continue after the orders the back office
// holds, and a number taken before that is said once.

#include "tests/admin/Roda.h"
#include "tests/integration/AmbienteIntegracao.h"
#include "tests/support/PgCluster.h"

#include "data/DataMod.h"
#include "foundation/BiblioPDV.h"
#include "integration/ThreadIntegracaoAutomatica.h"

#include <gtest/gtest.h>
#include <iostream>

using namespace kpdv;

namespace {

int logConta(const QString& trecho) {
    int n = 0;
    for (const QString& l : LogGeral::instance().lines())
        n += l.contains(trecho) ? 1 : 0;
    return n;
}

class NumeracaoVendas : public ::testing::Test {
protected:
    test::AmbienteIntegracao antiga; // the machine that sold sales 1 to 3
    std::unique_ptr<test::AmbienteIntegracao> nova;

    void SetUp() override {
        for (int n = 1; n <= 3; ++n) {
            test::VendaTeste v;
            v.numero = n;
            antiga.CriaVenda(v);
        }
        integration::IntegracaoAutomatica i(antiga.pasta());
        ASSERT_EQ(i.IntegraVendas().integradas, 3);
        // The same cashier on a fresh local database, linked to the same back office.
        nova = std::make_unique<test::AmbienteIntegracao>();
        test::PgCluster::shared().writeUdl(nova->pasta(), antiga.banco());
    }
    void TearDown() override {
        if (!test::PgCluster::shared().isRunning()) test::PgCluster::shared().startServer();
        if (HasFailure()) std::cerr << LogGeral::instance().lines().join(u'\n').toStdString() << std::endl;
    }
    int proximaVenda() {
        data::TdmVDA dm(nova->pasta());
        return dm.ProximoNumeroVenda();
    }
};

TEST_F(NumeracaoVendas, InitContinuesAfterTheBackOfficesHighestSale) {
    ASSERT_EQ(proximaVenda(), 1);
    test::Resultado r = test::roda(nova->pasta(), {QStringLiteral("init")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("até o número 3: as novas vendas continuam a partir de 4")))
        << r.saida.toStdString();
    EXPECT_EQ(proximaVenda(), 4);

    // Again: nothing left to move, nothing said.
    r = test::roda(nova->pasta(), {QStringLiteral("init")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_FALSE(r.saida.contains(QStringLiteral("continuam"))) << r.saida.toStdString();
    EXPECT_EQ(proximaVenda(), 4);
}

// init ran while the back office was away, and a sale was made before the
// first posting: the posting moves the numbering on, and the sale whose
// number an older order holds is named once, with both, and waits.
TEST_F(NumeracaoVendas, FirstPostingContinuesAndACollisionIsLoggedOnce) {
    test::PgCluster::shared().stopServer();
    test::Resultado r = test::roda(nova->pasta(), {QStringLiteral("init")});
    test::PgCluster::shared().startServer();
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(
        r.saida.contains(QStringLiteral("numeração das vendas será conferida na primeira integração")))
        << r.saida.toStdString();

    test::VendaTeste v;
    v.numero = 2;
    v.data = QDateTime(QDate(2026, 12, 15), QTime(9, 0));
    v.chave = QStringLiteral("35261212345678000195599000000002999999999999");
    nova->CriaVenda(v);
    const QString chaveAntiga =
        antiga.loc(QStringLiteral("SELECT VENCFE_INFCFE_ID FROM VENDA_CFE WHERE VENCFE_NUM = 2")).toString();
    const int pedido =
        antiga.bo(QStringLiteral("SELECT COD_PED FROM PV_PEDIDO WHERE NUMVENPDV = '2-1'")).toInt();
    ASSERT_GT(pedido, 0);

    integration::IntegracaoAutomatica i(nova->pasta());
    for (int ciclo = 0; ciclo < 3; ++ciclo)
        EXPECT_EQ(i.IntegraVendas().integradas, 0);
    EXPECT_EQ(logConta(QStringLiteral("as novas vendas continuam a partir de 4")), 1);
    EXPECT_EQ(logConta(QStringLiteral("Venda PDV 2 de 15/12/2026, chave %1; pedido %2 da retaguarda de "
                                      "14/12/2026, chave %3")
                           .arg(v.chave)
                           .arg(pedido)
                           .arg(chaveAntiga)),
              1);
    EXPECT_EQ(
        nova->loc(QStringLiteral("SELECT COALESCE(VENEXPORTADO, '') FROM VENDA WHERE VENNUM = 2")).toString(),
        QString());
    EXPECT_EQ(proximaVenda(), 4);
}

} // namespace
