// Posts 50-item sales into a back office on a private loopback PostgreSQL and
// compares the time of one posting (one transaction: number, header, items,
// taxes, last prices, stock, CF-e row, receivable) with one trivial INSERT
// round trip measured in the same run. Also prints the whole cycle's time per
// sale (staging, duplicate check, posting, local marking) and the number of
// back-office transactions one posting commits.
#include "data/DataModIntAuto.h"
#include "data/DataModRetaguarda.h"
#include "integration/EstagiaVenda.h"
#include "integration/ThreadIntegracaoAutomatica.h"
#include "platform/db/Dataset.h"
#include "tests/integration/AmbienteIntegracao.h"
#include "tests/support/TestEnv.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace kpdv;

namespace {

constexpr int kItens = 50;
constexpr int kPostagens = 40;
constexpr int kInserts = 400;

double percentil(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

} // namespace

int main(int argc, char** argv) {
    test::fixaAmbiente();
    QCoreApplication app(argc, argv);
    test::AmbienteIntegracao amb;

    // Customer 2 has a condition of two instalments: every kind of row is written.
    // Fifty different products, as a real basket has them (the five the demo
    // catalogue knows and others the back office moves all the same).
    for (int n = 1; n <= kPostagens + 1; ++n) {
        test::VendaTeste v;
        v.numero = n;
        v.cliente = 2;
        v.itens.clear();
        for (int i = 0; i < kItens; ++i)
            v.itens << test::ItemTeste{1001 + i, QStringLiteral("2"), QStringLiteral("3.99")};
        v.pagamentos = {{4, QStringLiteral("399.00")}};
        amb.CriaVenda(v);
    }

    // Baseline: one INSERT of one row, autocommit, a prepared statement reused.
    amb.retaguarda().exec(QStringLiteral("CREATE TABLE bench_linha (id INTEGER)"));
    db::Query ins(amb.retaguarda(), QStringLiteral("INSERT INTO bench_linha VALUES (:id)"));
    std::vector<double> tInsert;
    QElapsedTimer t;
    for (int i = 0; i < kInserts; ++i) {
        ins.setParam(QStringLiteral("id"), i);
        t.start();
        ins.execSql();
        tInsert.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }

    // The posting alone: stage sale 1 once, post it under new control numbers.
    integration::IntegracaoAutomatica integ(amb.pasta());
    const auto p = integration::LeParametros(*integ.Local().adoconIntAuto);
    data::TdmRetaguarda& bo = integ.Retaguarda();
    const auto e = integration::EstagiaVenda(1, integ.Local(), bo, p, 1);
    if (e.situacao != integration::ResultadoEstagio::Situacao::Estagiada) {
        std::fprintf(stderr, "estágio falhou: %s\n", qPrintable(e.mensagem));
        return 1;
    }
    // Time spent after each kind of statement, until the next one starts.
    QHash<QString, double> porEtapa;
    QString etapaAtual;
    QElapsedTimer tEtapa;
    integration::GanchosGravacao ganchos;
    ganchos.aoEnviar = [&](const QString& etapa) {
        if (!etapaAtual.isEmpty()) porEtapa[etapaAtual] += static_cast<double>(tEtapa.nsecsElapsed()) / 1e6;
        etapaAtual = etapa;
        tEtapa.start();
    };
    std::vector<double> tPost;
    int maisTransacoes = 0;
    const std::clock_t cpu0 = std::clock();
    for (int i = 0; i < kPostagens; ++i) {
        bo.tbPedido[0].Define(QStringLiteral("NUMVENPDV"), QStringLiteral("B%1-1").arg(i));
        t.start();
        const auto r = integration::GravaPedidoERP(bo, QStringLiteral("0"), e.cfe, p.cliCons, ganchos);
        porEtapa[etapaAtual] += static_cast<double>(tEtapa.nsecsElapsed()) / 1e6;
        etapaAtual.clear();
        tPost.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (!r.erro.isEmpty()) {
            std::fprintf(stderr, "postagem falhou: %s\n", qPrintable(r.erro));
            return 1;
        }
        maisTransacoes = std::max(maisTransacoes, amb.TransacoesDoPedido(r.pedido));
    }
    // The checkout's own processor time per posting: what the load of the
    // machine does not stretch.
    const double cpuPorPostagem =
        1000.0 * static_cast<double>(std::clock() - cpu0) / CLOCKS_PER_SEC / kPostagens;

    // The whole cycle per sale, sales 2..N (sale 1 is not marked: it waits too).
    t.start();
    const auto resumo = integ.IntegraVendas();
    const double ciclo = static_cast<double>(t.nsecsElapsed()) / 1e6 / std::max(1, resumo.integradas);

    const double mIns = percentil(tInsert, 0.5), mPost = percentil(tPost, 0.5);
    std::printf("Postagem de uma venda de %d itens na retaguarda (PostgreSQL local), %d rodadas\n", kItens,
                kPostagens);
    std::printf("  INSERT trivial (1 linha, autocommit): mediana %.3f ms  p90 %.3f ms  (%d rodadas)\n", mIns,
                percentil(tInsert, 0.9), kInserts);
    std::printf("  GravaPedidoERP:                       mediana %.3f ms  p10 %.3f ms  p90 %.3f ms\n", mPost,
                percentil(tPost, 0.1), percentil(tPost, 0.9));
    std::printf("  tempo de processador do PDV:          %.3f ms por postagem\n", cpuPorPostagem);
    std::printf("  razão postagem / INSERT:              %.1fx\n", mPost / mIns);
    std::printf("  transações que gravaram um pedido:    no máximo %d (meta: 1)\n", maisTransacoes);
    std::printf("  ciclo completo por venda:             %.3f ms (%d vendas: estágio, duplicidade, postagem, "
                "marcação)\n",
                ciclo, resumo.integradas);
    for (auto it = porEtapa.cbegin(); it != porEtapa.cend(); ++it)
        std::printf("    %-30s %.3f ms por postagem\n", qPrintable(it.key()), it.value() / kPostagens);
    std::printf("  meta: postagem < 15 ms -> %s\n", mPost < 15.0 ? "atingida" : "NÃO atingida");
    return 0;
}
