// Completing a 50-item sale on the SAT emulator: the F5 rules from the stored
// sale to VENDA_CFE written and the receipt in a file, against the emulator's
// own EnviarDadosVenda of the same document, both measured in this run.
// Target: the time beyond EnviarDadosVenda under 50 ms.

#include "admin/Admin.h"
#include "data/DataMod.h"
#include "fiscal/CRN_SAT.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

using namespace kpdv;

namespace {

// Shared by the sale builder and the printed summary, so both benchmarks work on documents of the
// same size.
constexpr int kItens = 50;

// Runs one administration command inside this process, with entrada as what it would read from its
// input. The normal output is dropped and the error text goes into the exception thrown on a
// nonzero result. Nothing in this file catches it, so a failed set-up step stops the run instead
// of giving times for a half-configured folder.
void admin(const QString& pasta, const QStringList& args, const QString& entrada = QString()) {
    QString in = entrada, out, err;
    QTextStream ein(&in), sout(&out), serr(&err);
    if (admin::Executa(QStringList{QStringLiteral("--dir"), pasta} + args, ein, sout, serr) != 0)
        throw std::runtime_error(("tillfront-admin " + args.join(u' ') + ": " + err).toStdString());
}

// A program folder on the emulator, activated, with the emitter over it.
struct Ambiente {
    // Members are destroyed in reverse order: the emitter goes before the component and connection
    // it was built over, and the folder is removed last, after everything that may have files open
    // in it.
    QTemporaryDir dir;
    std::unique_ptr<data::TdmVDA> dm;
    std::unique_ptr<db::Dataset> parametros;
    std::unique_ptr<fiscal::ComponenteSAT> sat;
    std::unique_ptr<fiscal::CRN_SAT> crn;
    // Number of the last sale created. Both benchmarks use the same Ambiente, so it keeps counting
    // across them and VENNUM does not repeat in a run.
    int proxima = 0;

    Ambiente() {
        const QString p = dir.path();
        // Both variables are set before the first command runs and before the SAT component
        // exists, so that code reading them finds this run's temporary folder.
        qputenv("KESTROPDV_DIR", p.toUtf8());
        qputenv("SATEMU_DIR", (p + QStringLiteral("/satemu")).toUtf8());
        // Has to come first, because the commands below work on the folder it prepares. The
        // manager's password is passed through the input stream, ended by a line feed.
        admin(p, {QStringLiteral("init"), QStringLiteral("--manager"), QStringLiteral("GERENTE")},
              QStringLiteral("SEGREDO1\n"));
        QDir(p).mkpath(QStringLiteral("cfe/venda"));
        QDir(p).mkpath(QStringLiteral("cfe/cancelamento"));
        // Flat list of name and value in turn, read two at a time by the loop below. Keep the
        // count even: a name without its value would make at(i + 1) reach past the end.
        const QStringList valores = {
            QStringLiteral("SAT_MODELO"),
            QStringLiteral("1"),
            QStringLiteral("SAT_PATH_DLL"),
            QStringLiteral(KPDV_SATEMU),
            QStringLiteral("SAT_COD_ATIVACAO"),
            QStringLiteral("12345678"),
            QStringLiteral("SAT_CODIGO_UF"),
            QStringLiteral("35"),
            QStringLiteral("SAT_NR_SERIE_EQP"),
            QStringLiteral("900000001"),
            QStringLiteral("SAT_SALVAR_CFES"),
            QStringLiteral("S"),
            QStringLiteral("SAT_PATH_CFE_VENDA"),
            p + QStringLiteral("/cfe/venda"),
            QStringLiteral("SAT_PATH_CFE_CANCELAMENTO"),
            p + QStringLiteral("/cfe/cancelamento"),
            QStringLiteral("CONF_IDE_CNPJ"),
            QStringLiteral("11222333000181"),
            QStringLiteral("CONF_IDE_ASSINATURA"),
            QStringLiteral("ASSINATURA-DO-AC-DE-TESTE"),
            QStringLiteral("CONF_IDE_NUMEROCAIXA"),
            QStringLiteral("001"),
            QStringLiteral("CONF_EMIT_CNPJ"),
            QStringLiteral("12345678000195"),
            QStringLiteral("CONF_EMIT_IE"),
            QStringLiteral("111111111111"),
        };
        for (int i = 0; i < valores.size(); i += 2)
            admin(p, {QStringLiteral("param"), QStringLiteral("set"), valores.at(i), valores.at(i + 1)});
        // Activation comes after the parameters, since the activation code and the library path
        // are among them.
        admin(p, {QStringLiteral("sat"), QStringLiteral("activate")});

        // Opened only after the last command, so the PARAMETROS_SAT row read here already has the
        // values set above.
        dm = std::make_unique<data::TdmVDA>(p);
        parametros =
            std::make_unique<db::Dataset>(*dm->adoconnVendas, QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
        parametros->open();
        // The component asks for the parameters through this function, which captures the address
        // of this object. Ambiente must therefore stay where it was built, as the static in
        // instancia() does.
        sat = std::make_unique<fiscal::ComponenteSAT>([this] { return parametros.get(); }, p);
        sat->setSaidaLog(nullptr, false);
        crn = std::make_unique<fiscal::CRN_SAT>(*dm->adoconnVendas, *sat);
        crn->setDestinoExtrato(QStringLiteral("escpos:") + p + QStringLiteral("/extrato.bin"));
    }

    // A paid sale of kItens items, as the payment step leaves it.
    int novaVenda() {
        db::Connection& c = *dm->adoconnVendas;
        const int n = ++proxima;
        const QString agora = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // One commit covers all 52 inserts: one VENDA, 50 MOVIMENTO and one PAGTO_VENDA. The
        // emitter thus finds a whole sale or none.
        db::Transaction t(c);
        c.exec(QStringLiteral(
                   "INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT, VENUSU) VALUES (?, '1', ?, 'CAIXA1')"),
               {n, agora});
        Decimal total;
        for (int i = 1; i <= kItens; ++i) {
            // Quantities have three decimals and prices two, and each item is rounded to cents
            // before it is added. Item 1 is 1.007 x 2.00 = 2.014, which adds 2.01; item 50 is
            // 1.350 x 2.49 = 3.3615, which adds 3.36. Rounding only the final sum could give a
            // payment that differs from the sum of the items.
            const Decimal qtd(1000 + i * 7, 3);
            const Decimal preco(199 + i, 2);
            total += qtd.multiply(preco, 2, Rounding::Arredonda);
            c.exec(
                QStringLiteral(
                    "INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVDAT, MOVPRO, MOVQTD, MOVVEN, MOVUSU, "
                    "MOVATUFLG, "
                    "MOVALIQ, MOVREDICM, MOVNCM, MOVCST_ICMS, MOVCST_PIS, MOVALIQ_PIS, MOVCST_COFINS, "
                    "MOVALIQ_COFINS, MOVORIGEM_MERC, MOVCFOP, MOVPRODES, MOVPROCOD, MOVPROUND, "
                    "MOVTRIB_LEI_TRANSP, MOVPROTXTFISAPLTOD) VALUES (?, ?, ?, ?, ?, ?, 'CAIXA1', '1', 18, 0, "
                    "'10063021', '102', '49', 0, '49', 0, '0', '5102', ?, '7891234567895', 'UN', 13.45, "
                    "'N')"),
                {n, i, agora, 1000 + i, qtd.toString(), preco.toString(),
                 QStringLiteral("PRODUTO %1").arg(i)});
        }
        // A single payment for exactly the total of the items, so the sale is fully paid with no
        // change due.
        c.exec(
            QStringLiteral("INSERT INTO PAGTO_VENDA (VENNUM, SEQ, COD_MODPAGTO, VALOR) VALUES (?, 1, 1, ?)"),
            {n, total.toString(2)});
        t.commit();
        return n;
    }

    // Built on the first call, which both benchmarks make before their timed loop, so the set-up
    // is not measured. The later repetitions and the other benchmark reuse the same database and
    // emulator.
    static Ambiente& instancia() {
        static Ambiente a;
        return a;
    }
};

// Times EmiteVenda alone: the sale is inserted with the clock paused, and each iteration issues a
// new one. Success needs both an empty error text and return code 6000, the value the other
// benchmark also requires.
void BM_Venda_Conclusao(benchmark::State& state) {
    Ambiente& a = Ambiente::instancia();
    for (auto _ : state) {
        state.PauseTiming();
        const int n = a.novaVenda();
        state.ResumeTiming();
        const QString erro = a.crn->EmiteVenda(n);
        if (!erro.isEmpty() || a.crn->UltimoCodigoRetorno() != 6000) {
            // Marks the run as failed, which makes Registro leave it out of the medians. The break
            // is needed because SkipWithError does not leave the loop by itself.
            state.SkipWithError(
                (QStringLiteral("venda %1: %2 %3").arg(n).arg(a.crn->UltimoCodigoRetorno()).arg(erro))
                    .toStdString()
                    .c_str());
            break;
        }
    }
}
// Ten sales per repetition and seven repetitions give seven averages, from which main takes the
// median. Real time is used so that waits on disk or on the device count too. Keep these settings
// equal to those of the other benchmark, or the two medians stop being comparable.
BENCHMARK(BM_Venda_Conclusao)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(7);

// The baseline: the same kind of sale is stored and its document generated with the clock paused,
// and only the device call is timed. Subtracting it from the full completion leaves the time spent
// outside the device.
void BM_EnviarDadosVenda(benchmark::State& state) {
    Ambiente& a = Ambiente::instancia();
    for (auto _ : state) {
        state.PauseTiming();
        const int n = a.novaVenda();
        // Repeats by hand the preparation the device call needs: configure, initialize if that is
        // still to be done, then generate the document. The text is taken from dadosVenda only
        // after GeraCFe.
        a.sat->ConfiguraSAT();
        if (!a.sat->Inicializado()) a.sat->Inicializar();
        a.crn->GeraCFe(n);
        const QString dados = a.sat->dadosVenda;
        state.ResumeTiming();
        const sat::RespostaSAT r = a.sat->dispositivo().EnviarDadosVenda(dados);
        if (r.codigoRetorno() != 6000) {
            state.SkipWithError(r.erro().toStdString().c_str());
            break;
        }
    }
}
BENCHMARK(BM_EnviarDadosVenda)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10)->Repetitions(7);

// Keeps each repetition's time per sale (ms) to print medians and spread.
class Registro : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the library also reports mean, median and deviation rows. Only
        // iteration runs without error are kept, so those aggregates do not enter the medians as
        // if they were measurements.
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
                // Converts from the unit of the run to milliseconds. The multiplier is units per
                // second: 1e3 for milliseconds gives a factor of 1, and 1e6 for microseconds gives
                // 0.001, so 250 us becomes 0.25 ms.
                const double escala = 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                // function_name is the bare name, without the iteration and repetition suffixes of
                // the printed one, which is why main can look it up by the function's name.
                tempos[r.run_name.function_name].push_back(r.GetAdjustedRealTime() * escala);
                cpu[r.run_name.function_name].push_back(r.GetAdjustedCPUTime() * escala);
            }
    }
    std::map<std::string, std::vector<double>> tempos; // wall ms
    std::map<std::string, std::vector<double>> cpu;    // process CPU ms: the machine is shared
};

// Sorts its own copy, so the caller's order is kept. Seven values give the one at index 3; four
// give the average of indexes 1 and 2. The list must not be empty, since m - 1 would wrap around.
double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Registro registro;
    benchmark::RunSpecifiedBenchmarks(&registro);
    // A benchmark left out by a filter, or failed in every repetition, gives an empty list here,
    // and the summary is then skipped. The second lookup may insert a key, but references into a
    // std::map stay valid.
    const auto& c = registro.tempos["BM_Venda_Conclusao"];
    const auto& e = registro.tempos["BM_EnviarDadosVenda"];
    if (!c.empty() && !e.empty()) {
        const double mc = mediana(c), me = mediana(e);
        // Each completion time less the baseline's median, used only for the spread. Taking away a
        // constant moves the median by the same amount, so mc - me is the median of this list: 80,
        // 90 and 100 less 60 give 20, 30 and 40, with median 30 = 90 - 60.
        std::vector<double> alem;
        for (double x : c)
            alem.push_back(x - me);
        std::printf(
            "\nVenda de %d itens: conclusao %.1f ms (mediana; %.1f-%.1f), EnviarDadosVenda do emulador %.1f "
            "ms "
            "(%.1f-%.1f)\nAlem do EnviarDadosVenda: %.1f ms (mediana; %.1f-%.1f) - alvo < 50 ms; razao "
            "conclusao/EnviarDadosVenda %.2fx\n",
            kItens, mc, *std::min_element(c.begin(), c.end()), *std::max_element(c.begin(), c.end()), me,
            *std::min_element(e.begin(), e.end()), *std::max_element(e.begin(), e.end()), mc - me,
            *std::min_element(alem.begin(), alem.end()), *std::max_element(alem.begin(), alem.end()),
            mc / me);
        // The CPU lists are filled together with the wall-time ones, so the check above also
        // guarantees that these are not empty.
        const double cc = mediana(registro.cpu["BM_Venda_Conclusao"]);
        const double ce = mediana(registro.cpu["BM_EnviarDadosVenda"]);
        std::printf(
            "Tempo de CPU do processo (mediana): conclusao %.1f ms, EnviarDadosVenda %.1f ms, alem %.1f ms\n",
            cc, ce, cc - ce);
    }
    benchmark::Shutdown();
    return 0;
}
