// Building, writing and reading back a 100-item CF-e, against copying the same
// XML text token by token through QXmlStreamReader/QXmlStreamWriter.
// Target: under 2 ms per round and within 3x the copy.

#include "platform/sat/cfe/CFeXml.h"

#include <benchmark/benchmark.h>

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <cstdio>
#include <map>
#include <string>

using namespace kpdv;
using namespace kpdv::sat;

namespace {

// Also printed in the closing line. The 2 ms target is meant for this size, so changing the count
// makes the target meaningless.
constexpr int kItens = 100;

// An authorised coupon of kItens items in the tax groups a store uses.
CFe cupom() {
    CFe c;
    c.infCFe.Id = QStringLiteral("CFe35240711111111111111599000040190001236543216");
    c.infCFe.versao = VersaoDadosEnt007;
    c.infCFe.versaoSB = QStringLiteral("010100");
    c.ide.CNPJ = QStringLiteral("16716114000172");
    c.ide.signAC = QString(344, u'A');
    c.ide.numeroCaixa = 1;
    c.ide.cUF = 35;
    c.ide.cNF = 654321;
    c.ide.mod = 59;
    c.ide.nserieSAT = QStringLiteral("900004019");
    c.ide.nCFe = 123;
    c.ide.dEmi = QDate(2024, 7, 15);
    c.ide.hEmi = QTime(14, 32, 5);
    c.ide.cDV = 6;
    c.ide.tpAmb = TipoAmbiente::taHomologacao;
    c.ide.assinaturaQRCODE = QString(344, u'Q');
    c.emit_.CNPJ = QStringLiteral("11111111111111");
    c.emit_.IE = QStringLiteral("111111111111");
    c.emit_.xNome = QStringLiteral("MERCADO EXEMPLO LTDA");
    c.emit_.cRegTrib = 3;
    c.emit_.indRatISSQN = false;
    Decimal total;
    // Quantity and price grow with i, so the items differ in their amounts. For i = 100 the
    // quantity is 1.100 and the price 2.99; their product 3.289 is rounded to a v of 3.29.
    for (int i = 1; i <= kItens; ++i) {
        Det d;
        d.nItem = i;
        d.prod.cProd = QString::number(1000 + i);
        d.prod.cEAN = QStringLiteral("7891234567895");
        d.prod.xProd = QStringLiteral("PRODUTO DE TESTE NUMERO %1").arg(i);
        d.prod.NCM = QStringLiteral("10063021");
        d.prod.CFOP = QStringLiteral("5102");
        d.prod.uCom = QStringLiteral("UN");
        d.prod.qCom = Decimal(1000 + i, 3);
        d.prod.vUnCom = Decimal(199 + i, 2);
        const Decimal v = (d.prod.qCom * d.prod.vUnCom).rounded(2, Rounding::Arredonda);
        d.prod.vProd = v;
        d.prod.vItem = v;
        d.imposto.vItem12741 = Decimal(12, 2);
        // Odd items carry rates and amounts, even ones little more than their tax codes. Half of
        // the 100 items thus write and read the long form of the tax groups and half the short
        // one.
        if (i % 2) {
            d.imposto.ICMS = Icms{0, CstIcms::cst00, Csosn::csosnVazio, Decimal(18, 0), Decimal(5, 1)};
            d.imposto.PIS = Pis{CstPis::pis01, v, Decimal(165, 4), std::nullopt, std::nullopt, Decimal(2, 2)};
            d.imposto.COFINS =
                Cofins{CstCofins::cof01, v, Decimal(760, 4), std::nullopt, std::nullopt, Decimal(9, 2)};
        } else {
            d.imposto.ICMS = Icms{0, CstIcms::cst40, Csosn::csosnVazio, Decimal(), std::nullopt};
            d.imposto.PIS.CST = CstPis::pis04;
            d.imposto.COFINS.CST = CstCofins::cof04;
        }
        // Sums the values already rounded, so the total agrees with the item values as they appear
        // in the XML.
        total += v;
        c.det.append(std::move(d));
    }
    // Only the second value, the sum of the items, is computed; the other amounts are fixed, as
    // they are there to be written and read, not to add up.
    c.total.icmsTot = ICMSTot{Decimal(25, 0), total,     Decimal(), Decimal(1, 0),
                              Decimal(4, 0),  Decimal(), Decimal(), Decimal()};
    c.total.vCFe = total;
    c.total.vCFeLei12741 = Decimal(1200, 2);
    // A single payment equal to the total, which is why the change set below is zero.
    c.pgto.MPs.append(MP{CodigoMP::mpDinheiro, total, QString()});
    c.pgto.vTroco = Decimal();
    return c;
}

// Shared by both benchmarks, so the copy works on the same text that the model writes.
const CFeXmlOptions kOpcoes{Kind::Autorizado, false, 3, false};

// Building the coupon is inside the loop, so a round covers the model, the writing and the reading
// together.
void BM_CFe_ModeloEscritaLeitura(benchmark::State& state) {
    for (auto _ : state) {
        const CFe c = cupom();
        const QString xml = gerarXml(c, kOpcoes);
        CFe lido = lerCFe(xml, Kind::Autorizado);
        // Without a use of the result, the optimiser could drop work whose outcome nobody reads.
        benchmark::DoNotOptimize(lido);
    }
}
BENCHMARK(BM_CFe_ModeloEscritaLeitura)->Unit(benchmark::kMicrosecond);

void BM_CFe_CopiaXmlStream(benchmark::State& state) {
    // Made once outside the loop: the baseline times the copy alone, not the building of the text.
    const QString xml = gerarXml(cupom(), kOpcoes);
    for (auto _ : state) {
        QString saida;
        QXmlStreamReader r(xml);
        QXmlStreamWriter w(&saida);
        while (!r.atEnd()) {
            r.readNext();
            // Start and end of the document aren't copied, so saida receives the elements and
            // their content without an XML declaration.
            if (r.tokenType() != QXmlStreamReader::StartDocument &&
                r.tokenType() != QXmlStreamReader::EndDocument)
                w.writeCurrentToken(r);
        }
        benchmark::DoNotOptimize(saida);
    }
}
BENCHMARK(BM_CFe_CopiaXmlStream)->Unit(benchmark::kMicrosecond);

// Keeps the mean time of each benchmark to print the ratio at the end.
class Registro : public benchmark::ConsoleReporter {
public:
    // Prints the usual table through the base class, then stores the times in milliseconds.
    // Aggregates such as mean or deviation and runs without iterations are skipped; with
    // repetitions, the last run of a name overwrites the earlier ones.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0)
                tempos[r.benchmark_name()] =
                    r.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
    std::map<std::string, double> tempos; // CPU ms: the machine is shared, wall time is noisy
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Registro registro;
    benchmark::RunSpecifiedBenchmarks(&registro);
    // These names must match the functions registered with BENCHMARK; after a rename the lookup
    // fails and the ratio is silently left out.
    const auto m = registro.tempos.find("BM_CFe_ModeloEscritaLeitura");
    const auto b = registro.tempos.find("BM_CFe_CopiaXmlStream");
    // A command-line filter can leave one of the two out, and then there is no ratio to print. The
    // last test prevents a division by zero.
    if (m != registro.tempos.end() && b != registro.tempos.end() && b->second > 0) {
        std::printf("\nCF-e de %d itens: %.3f ms por ciclo (alvo < 2 ms); copia do XML: %.3f ms; razao %.2fx "
                    "(alvo <= 3x)\n",
                    kItens, m->second, b->second, m->second / b->second);
    }
    benchmark::Shutdown();
    // The targets are only printed: a slow run still ends with 0.
    return 0;
}
