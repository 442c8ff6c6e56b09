// Fault harness of the integration: posts N sales while the back-office
// connection is cut (its backend terminated from another session) or the
// server is stopped at random statements of the postings, and local markings
// are lost after commits; then lets the integration recover without faults and
// counts orders posted twice, partial orders and sales never posted.
//
// falhas_integracao [N] [semente]   (N = 100 by default)
#include "integration/ThreadIntegracaoAutomatica.h"
#include "platform/db/Dataset.h"
#include "tests/integration/AmbienteIntegracao.h"
#include "tests/support/PgCluster.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <cstdio>

using namespace kpdv;

int main(int argc, char** argv) {
    test::fixaAmbiente();
    QCoreApplication app(argc, argv);
    const int n = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100;
    const quint32 semente =
        argc > 2 ? QString::fromLocal8Bit(argv[2]).toUInt() : QRandomGenerator::system()->generate();
    QRandomGenerator sorte(semente);
    test::PgCluster& pg = test::PgCluster::shared();
    test::AmbienteIntegracao amb;

    for (int v = 1; v <= n; ++v) {
        test::VendaTeste venda;
        venda.numero = v;
        venda.cliente = QList<int>{0, 2, 3}.at(static_cast<int>(sorte.bounded(3)));
        venda.flag = sorte.bounded(6) == 0 ? QStringLiteral("2") : QStringLiteral("1");
        venda.itens.clear();
        const int itens = 1 + static_cast<int>(sorte.bounded(5));
        for (int i = 0; i < itens; ++i)
            venda.itens << test::ItemTeste{1001 + static_cast<int>(sorte.bounded(5)), QStringLiteral("1"),
                                           QStringLiteral("2.50")};
        amb.CriaVenda(venda);
    }

    int cortes = 0, paradas = 0, marcacoesPerdidas = 0;
    bool comFalhas = true;
    integration::IntegracaoAutomatica integ(amb.pasta());
    integ.ganchos.aoEnviar = [&](const QString&) {
        if (!comFalhas || sorte.bounded(10) != 0) return;
        if (sorte.bounded(4) == 0) {
            ++paradas;
            pg.stopServer();
        } else {
            ++cortes;
            amb.DerrubaConexoes();
        }
    };

    // One sale at a time, as the thread does it, with faults, until every sale
    // was attempted at least a few times; then recovery without faults.
    for (int ciclo = 0; ciclo < 4 * n + 50; ++ciclo) {
        if (ciclo == 3 * n / 4 + 20) comFalhas = false;
        if (!pg.isRunning()) pg.startServer();
        const auto r = integ.IntegraVendas([] { return false; }); // one posted sale per cycle
        if (!pg.isRunning()) pg.startServer();
        if (comFalhas && r.integradas > 0 && sorte.bounded(8) == 0) {
            // The marking after a commit is lost (a crash between the two).
            ++marcacoesPerdidas;
            amb.local().exec(
                QStringLiteral("UPDATE VENDA SET VENEXPORTADO = NULL WHERE VENNUM = (SELECT MAX(VENNUM) "
                               "FROM VENDA WHERE VENEXPORTADO = 'S')"));
        }
        if (!comFalhas && r.aguardando == 0) break;
    }

    const int duplicados =
        amb.bo(QStringLiteral(
                   "SELECT COUNT(*) FROM (SELECT A.CHAVE_ACESSO FROM PV_PEDIDO_AUX_CUPOM A GROUP BY "
                   "A.CHAVE_ACESSO HAVING COUNT(*) > 1) D"))
            .toInt() +
        amb.bo(QStringLiteral(
                   "SELECT COUNT(*) FROM (SELECT NUMVENPDV FROM PV_PEDIDO WHERE NUMVENPDV IS NOT NULL GROUP "
                   "BY COD_EMP, NUMVENPDV HAVING COUNT(*) > 1) D"))
            .toInt();

    // An order is partial when a part is missing or it took several transactions.
    int parciais = 0;
    int nuncaPostadas = 0;
    for (int v = 1; v <= n; ++v) {
        const QString controle = QStringLiteral("%1-1").arg(v);
        const int pedido =
            amb.bo(QStringLiteral("SELECT COD_PED FROM PV_PEDIDO WHERE NUMVENPDV = ?"), {controle}).toInt();
        const bool exportada =
            amb.loc(QStringLiteral("SELECT COALESCE(VENEXPORTADO, '') FROM VENDA WHERE VENNUM = ?"), {v})
                .toString() == QLatin1String("S");
        if (pedido == 0 || !exportada) {
            ++nuncaPostadas;
            continue;
        }
        const int itensLocais =
            amb.loc(QStringLiteral("SELECT COUNT(*) FROM MOVIMENTO WHERE MOVNUM = ?"), {v}).toInt();
        const int itens =
            amb.bo(QStringLiteral("SELECT COUNT(*) FROM PV_PED_ITEM WHERE COD_PED = ?"), {pedido}).toInt();
        const int impostos =
            amb.bo(QStringLiteral("SELECT COUNT(*) FROM PV_PED_ITEM_IMPOSTO WHERE COD_PED = ?"), {pedido})
                .toInt();
        const int cupom =
            amb.bo(QStringLiteral("SELECT COUNT(*) FROM PV_PEDIDO_AUX_CUPOM WHERE COD_PED = ?"), {pedido})
                .toInt();
        const bool recebivel =
            amb.bo(QStringLiteral("SELECT SITUACAO = 'F' AND COD_CLI IN (2, 3) FROM PV_PEDIDO WHERE "
                                  "COD_PED = ?"),
                   {pedido})
                .toBool();
        const int titulos =
            amb.bo(QStringLiteral("SELECT COUNT(*) FROM CR_TITULO WHERE TITULO = ?"), {pedido}).toInt();
        if (itens != itensLocais || impostos != itensLocais || cupom != 1 || titulos != (recebivel ? 1 : 0) ||
            amb.TransacoesDoPedido(pedido) != 1)
            ++parciais;
    }

    std::printf("Integração sob falhas: %d vendas, semente %u\n", n, semente);
    std::printf(
        "  falhas injetadas: %d conexões derrubadas, %d paradas do servidor, %d marcações locais perdidas\n",
        cortes, paradas, marcacoesPerdidas);
    std::printf("  pedidos postados duas vezes: %d\n", duplicados);
    std::printf("  pedidos parciais:            %d\n", parciais);
    std::printf("  vendas nunca postadas:       %d\n", nuncaPostadas);
    return duplicados == 0 && parciais == 0 && nuncaPostadas == 0 && cortes + paradas > 0 ? 0 : 1;
}
