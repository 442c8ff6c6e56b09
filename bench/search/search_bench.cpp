// Product search of the sale screen on 100,000 and 1,000,000 products: each
// keystroke's query as the screen runs it (result read completely), against
// a plain LIKE '%text%' scan of the same table in the same run. Descriptions
// carry accents; the cashier types without them.
#include "admin/Admin.h"
#include "data/DataMod.h"
#include "data/Migrations.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "sale/PesquisaProdutos.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTextStream>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <random>
#include <tuple>
#include <utility>

using namespace kpdv;

namespace {

// Builds a throwaway product base, derives from it the codes, barcodes and typed texts to search
// for, and times the sale screen's search functions and plain LIKE scans on the same dataset.
// BM_Busca gives Google Benchmark an average per search, while mede times each search separately
// so that relata can print medians and p99. All of them reach the current base through g_base, and
// one base is destroyed before the next is built. The larger catalogue goes through relata only.
constexpr int kProdutos = 100000;
constexpr int kProdutosGrande = 1000000;
// The accented words are UTF-8, so they have to be read with fromUtf8; fromLatin1 would garble
// them.
const char* kPalavras[] = {
    "ARROZ",    "FEIJÃO",    "CAFÉ",         "AÇÚCAR",       "ÓLEO",     "SOJA",          "MILHO",
    "FARINHA",  "TRIGO",     "MACARRÃO",     "BISCOITO",     "LEITE",    "CONDENSADO",    "CREME",
    "SABÃO",    "PÓ",        "DETERGENTE",   "AMACIANTE",    "SHAMPOO",  "CONDICIONADOR", "SABONETE",
    "PAPEL",    "HIGIENICO", "TOALHA",       "REFRIGERANTE", "SUCO",     "UVA",           "LARANJA",
    "MANGA",    "CERVEJA",   "ÁGUA",         "MINERAL",      "QUEIJO",   "PRATO",         "MUSSARELA",
    "PRESUNTO", "MORTADELA", "SALSICHA",     "LINGUIÇA",     "FRANGO",   "CARNE",         "BOVINA",
    "SUÍNA",    "PEIXE",     "SARDINHA",     "ATUM",         "MOLHO",    "TOMATE",        "EXTRATO",
    "MAIONESE", "KETCHUP",   "MOSTARDA",     "VINAGRE",      "AZEITE",   "MARGARINA",     "MANTEIGA",
    "IOGURTE",  "CHOCOLATE", "ACHOCOLATADO", "GELATINA",     "FERMENTO", "SAL",           "TEMPERO",
    "ALHO",     "CEBOLA",    "BATATA"};
const char* kMarcas[] = {"TIO",  "DONA",   "BOM",     "SUPER", "REAL",
                         "OURO", "PRIMOR", "NATURAL", "CAMPO", "SERRA"};
const char* kEmb[] = {"1KG", "5KG", "500G", "200G", "1L", "2L", "350ML", "UN", "PCT", "CX12"};

// dir is declared before dm so that the data module is destroyed first and the folder holding its
// database is removed after it.
struct Base {
    QTemporaryDir dir;
    std::unique_ptr<data::TdmVDA> dm;
    QStringList codigos, barras, textos;
    // The baseline reads every match: on text of 3 or more characters, or a
    // single letter would read the whole catalogue into memory.
    QStringList textosLike;

    explicit Base(int produtos) {
        // Points the program's folder at the temporary one before init and TdmVDA run.
        qputenv("KESTROPDV_DIR", dir.path().toUtf8());
        QString entradaTexto = QStringLiteral("BENCH123\n"), saidaTexto, erroTexto;
        QTextStream entrada(&entradaTexto), saida(&saidaTexto), erro(&erroTexto);
        // Runs init in this process with strings in place of the console, so it needs nobody at
        // the keyboard and its error text can be shown if it fails.
        if (admin::Executa({QStringLiteral("--dir"), dir.path(), QStringLiteral("init"),
                            QStringLiteral("--manager"), QStringLiteral("GERENTE")},
                           entrada, saida, erro) != 0) {
            std::fprintf(stderr, "init: %s\n", qPrintable(erroTexto));
            std::exit(1);
        }
        dm = std::make_unique<data::TdmVDA>(dir.path());
        // The global module pointer follows the newest base; main clears it after the last one is
        // gone.
        data::dmVDA = dm.get();
        // A fixed seed, so one build makes the same catalogue in each run. The first 100,000
        // products of the large base therefore equal those of the small one.
        std::mt19937 rng(42);
        const auto pick = [&](auto& arr) { return QString::fromUtf8(arr[rng() % std::size(arr)]); };
        db::Connection& c = *dm->adoconnVendas;
        // One transaction for the whole catalogue; a commit per row would make the set-up far
        // slower.
        db::Transaction t(c);
        for (int i = 1; i <= produtos; ++i) {
            const QString des = pick(kPalavras) + u' ' + pick(kPalavras) + u' ' + pick(kMarcas) + u' ' +
                                pick(kEmb) + u' ' + QString::number(i % 997);
            const QString cod = QString::number(100000 + i);
            // The number is padded to ten digits, which gives 13 in all: i = 1 becomes
            // 7890000000001.
            const QString barra = QStringLiteral("789%1").arg(i, 10, 10, QLatin1Char('0'));
            c.exec(
                QStringLiteral("INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, "
                               "PROCODBARPE) VALUES (?, ?, ?, ?, ?, 'UN', ?)"),
                {i, cod, des, des, QStringLiteral("9.99"), barra});
            // Samples just under 1000 codes spread evenly over the table. With 100,000 products
            // the step is 101 and gives 990 samples; with 1,000,000 it is 1001 and gives 999. The
            // + 1 also keeps the divisor above zero.
            if (i % (produtos / 1000 + 1) == 0) {
                codigos << cod;
                barras << barra;
            }
        }
        t.commit();
        // What a cashier types: growing prefixes of words from the first
        // keystroke, and brands, without accents.
        for (const char* p : kPalavras) {
            // Accents are removed before the cut, so FEIJÃO yields F, FE, FEI, FEIJ, FEIJA and
            // FEIJAO. Prefixes shared by several words stay in the list once per word (SAL comes
            // from both SALSICHA and SAL), so common beginnings weigh more in the figures.
            const QString w = data::SemAcento(QString::fromUtf8(p));
            for (int n = 1; n <= w.size(); ++n)
                textos << w.left(n);
        }
        for (const char* p : kMarcas)
            if (std::strlen(p) >= 3) textos << QString::fromLatin1(p);
        // Typing mistakes and rare text: few or no rows.
        for (const char* p :
             {"XQZ", "ARROZ TIO 5KG 12", "QUEIJO PRATO DONA", "KWY", "SABAO PO 7", "ACUCAR CAFE"})
            textos << QString::fromLatin1(p);
        for (const QString& texto : std::as_const(textos))
            if (texto.size() >= 3) textosLike << texto;
    }
};

// The base now being measured, set by main right after building it. mede, BM_Busca and relata use
// it without a check.
Base* g_base = nullptr;

// Closes the previous result before replacing the SQL and binds the text last, since the parameter
// belongs to the new statement. The dataset is the one the indexed searches use too, so the SQL
// and the row limit set here stay on it until the next search changes them.
void lePlano(db::Dataset& q, const QString& sql, const QString& valor) {
    q.close();
    q.setSql(sql);
    q.setRowLimit(0); // every match read, as a plain scan would
    q.setParam(QStringLiteral("p"), valor);
    q.open();
}

// Looks in both code columns, because the baseline for typed codes and for barcodes is the same
// function. The leading % means a match can start anywhere, so an ordinary index cannot narrow the
// scan.
void baseCodigo(db::Dataset& q, const QString& t) {
    lePlano(q, QStringLiteral("SELECT * FROM PRODUTOS WHERE PROCOD LIKE :p OR PROCODBARPE LIKE :p"),
            QLatin1Char('%') + t + QLatin1Char('%'));
}
void baseDescricao(db::Dataset& q, const QString& t) {
    lePlano(q, QStringLiteral("SELECT * FROM PRODUTOS WHERE PRODES LIKE :p ORDER BY PRODES"),
            QLatin1Char('%') + t + QLatin1Char('%'));
}
void indCodigo(db::Dataset& q, const QString& t) {
    sale::PesquisaCodigo(q, t);
}
// Reading a page of rows with no search work: the floor under every search.
void completa(db::Dataset& q, const QString&) {
    sale::PesquisaCompleta(q);
}
// The wildcards are added here, as in baseDescricao, so both sides get the same pattern from the
// same typed text.
void indDescricao(db::Dataset& q, const QString& t) {
    sale::PesquisaDescricao(q, QLatin1Char('%') + t + QLatin1Char('%'));
}

using Busca = void (*)(db::Dataset&, const QString&);

struct Faixa {
    double min = 0, max = 0;
};

// mediana and p99 come from the searches of all rounds pooled together; the Faixa fields show how
// far single rounds strayed from each other.
struct Medida {
    double mediana = 0, p99 = 0;
    double cpuMediana = 0, cpuP99 = 0; // this thread's CPU: what a shared machine's load leaves out
    // Each round's median and p99, lowest and highest: the spread between runs.
    Faixa rodadaMediana, rodadaP99, rodadaCpuMediana, rodadaCpuP99;
};

// Counts only the calling thread: waiting for the disk or for a processor does not add to it, nor
// does work done by other threads. For example, 2 s and 500,000 ns give 2000.5 ms.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes a copy because it sorts, and needs at least one value. For an even count the median is the
// upper of the two middle values. With 990 values p99 is the one at index 980; with 60 it is index
// 59, so for the short LIKE samples p99 is simply the slowest search.
std::pair<double, double> medianaP99(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[std::min(v.size() - 1, size_t(v.size() * 0.99))]};
}

// The first value replaces both ends; otherwise the initial 0 would remain as the minimum for
// good.
void estende(Faixa& f, double v, bool primeira) {
    f.min = primeira ? v : std::min(f.min, v);
    f.max = primeira ? v : std::max(f.max, v);
}

// Runs the whole list of entries once per round instead of repeating each entry in a row, so a
// search repeated in the next round comes after all the others. recordCount is read inside the
// timed part.
Medida mede(const char* nome, Busca busca, const QStringList& entradas, int rodadas) {
    std::vector<double> ms, cpu;
    Medida m;
    db::Dataset& q = *g_base->dm->qryProdutosGrid;
    for (int r = 0; r < rodadas; ++r) {
        std::vector<double> rodadaMs, rodadaCpu;
        for (const QString& e : entradas) {
            const auto t0 = std::chrono::steady_clock::now();
            // The CPU clock is read after the wall clock here and before it at the end, so the CPU
            // interval lies within the wall interval.
            const double c0 = cpuMs();
            busca(q, e);
            benchmark::DoNotOptimize(q.recordCount());
            rodadaCpu.push_back(cpuMs() - c0);
            rodadaMs.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            // Optional trace of searches above 4 ms of CPU. It comes after both clocks are read,
            // so the printing is not counted in this search.
            if (qEnvironmentVariableIsSet("SEARCH_BENCH_LENTOS") && rodadaCpu.back() > 4)
                std::printf("lento: %s %s %.2f ms (cpu %.2f)\n", nome, qPrintable(e), rodadaMs.back(),
                            rodadaCpu.back());
        }
        const auto [wm, w99] = medianaP99(rodadaMs);
        const auto [cm, c99] = medianaP99(rodadaCpu);
        estende(m.rodadaMediana, wm, r == 0);
        estende(m.rodadaP99, w99, r == 0);
        estende(m.rodadaCpuMediana, cm, r == 0);
        estende(m.rodadaCpuP99, c99, r == 0);
        ms.insert(ms.end(), rodadaMs.begin(), rodadaMs.end());
        cpu.insert(cpu.end(), rodadaCpu.begin(), rodadaCpu.end());
    }
    // Computed from every single time, not from the rounds' results, since an average of p99
    // values is not a p99.
    std::tie(m.mediana, m.p99) = medianaP99(ms);
    std::tie(m.cpuMediana, m.cpuP99) = medianaP99(cpu);
    return m;
}

// The machine's load average while measuring: wall times mean little without it.
QString carga() {
    QFile f(QStringLiteral("/proc/loadavg"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()).section(u' ', 0, 2)
                                       : QStringLiteral("?");
}

// Each iteration takes the next entry and starts over at the end of the list, so the reported time
// is an average over the entries. The list comes as a pointer and must live until the benchmarks
// have run.
void BM_Busca(benchmark::State& state, Busca busca, const QStringList* entradas) {
    db::Dataset& q = *g_base->dm->qryProdutosGrid;
    qsizetype i = 0;
    for (auto _ : state) {
        busca(q, entradas->at(i++ % entradas->size()));
        benchmark::DoNotOptimize(q.recordCount());
    }
}

void relata(int produtos) {
    // Indexed searches use the full sample in three rounds; the LIKE side gets the first 60
    // entries once, as each of them reads the whole table.
    const Medida cod = mede("codigo", indCodigo, g_base->codigos, 3),
                 codLike = mede("codigo/like", baseCodigo, g_base->codigos.mid(0, 60), 1);
    const Medida bar = mede("barras", indCodigo, g_base->barras, 3),
                 barLike = mede("barras/like", baseCodigo, g_base->barras.mid(0, 60), 1);
    // Read just before the description searches, so the two load figures printed at the end
    // bracket the measurement most sensitive to load.
    const QString cargaAntes = carga();
    // mid() stops at the end of the list, so 1000 means all the texts on the small base; the large
    // one gets 20 because each scan reads ten times as many rows.
    const Medida des = mede("descricao", indDescricao, g_base->textos, 5),
                 desLike = mede("descricao/like", baseDescricao,
                                g_base->textosLike.mid(0, produtos > kProdutos ? 20 : 1000), 1);
    // completa ignores the text it is given; the 100 entries only set how often the page is read.
    const Medida lista = mede("completa", completa, g_base->textos.mid(0, 100), 1);
    const double alvo = produtos > kProdutos ? 10 : 5;
    std::printf("\nBusca por tecla em %d produtos (mediana / p99, ms):\n", produtos);
    std::printf(
        "  codigo:    %.3f / %.3f  (LIKE %.3f / %.3f; razao p99 %.1fx mais rapido; alvo p99 < 1 ms)\n",
        cod.mediana, cod.p99, codLike.mediana, codLike.p99, codLike.p99 / cod.p99);
    std::printf(
        "  barras:    %.3f / %.3f  (LIKE %.3f / %.3f; razao p99 %.1fx mais rapido; alvo p99 < 1 ms)\n",
        bar.mediana, bar.p99, barLike.mediana, barLike.p99, barLike.p99 / bar.p99);
    std::printf(
        "  descricao: %.3f / %.3f  (LIKE %.3f / %.3f; razao p99 %.1fx mais rapido; alvo p99 < %.0f ms)\n",
        des.mediana, des.p99, desLike.mediana, desLike.p99, desLike.p99 / des.p99, alvo);
    std::printf("  lista completa (piso de leitura de %d linhas): %.3f / %.3f\n", sale::kLinhasLista,
                lista.mediana, lista.p99);
    std::printf(
        "  so CPU (mediana / p99): codigo %.3f / %.3f; descricao %.3f / %.3f (LIKE %.3f / %.3f; razao p99 "
        "%.1fx)\n",
        cod.cpuMediana, cod.cpuP99, des.cpuMediana, des.cpuP99, desLike.cpuMediana, desLike.cpuP99,
        desLike.cpuP99 / des.cpuP99);
    std::printf("  descricao, 5 rodadas (min-max de cada rodada): mediana %.3f-%.3f, p99 %.3f-%.3f; "
                "CPU mediana %.3f-%.3f, p99 %.3f-%.3f\n",
                des.rodadaMediana.min, des.rodadaMediana.max, des.rodadaP99.min, des.rodadaP99.max,
                des.rodadaCpuMediana.min, des.rodadaCpuMediana.max, des.rodadaCpuP99.min,
                des.rodadaCpuP99.max);
    std::printf("  carga media (1/5/15 min) antes e depois: %s | %s\n", qPrintable(cargaAntes),
                qPrintable(carga()));
    // Makes the first report appear before the long build of the large base, even when the output
    // goes to a pipe or a file.
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    benchmark::Initialize(&argc, argv);
    {
        // The block ends the small base's life, database and folder included, before the large one
        // is built.
        Base base(kProdutos);
        g_base = &base;
        // The registrations keep pointers into base, so they must run before this block ends and
        // must not be run again for the large base.
        benchmark::RegisterBenchmark("codigo/indice", BM_Busca, indCodigo, &base.codigos);
        benchmark::RegisterBenchmark("codigo/like", BM_Busca, baseCodigo, &base.codigos);
        benchmark::RegisterBenchmark("barras/indice", BM_Busca, indCodigo, &base.barras);
        benchmark::RegisterBenchmark("descricao/trigramas", BM_Busca, indDescricao, &base.textos);
        benchmark::RegisterBenchmark("descricao/like", BM_Busca, baseDescricao, &base.textos);
        benchmark::RunSpecifiedBenchmarks();
        relata(kProdutos);
    }
    if (!qEnvironmentVariableIsSet("SEARCH_BENCH_SEM_GRANDE")) {
        Base base(kProdutosGrande);
        g_base = &base;
        relata(kProdutosGrande);
    }
    // Both bases are gone by now, so neither global may keep pointing at them.
    g_base = nullptr;
    data::dmVDA = nullptr;
    return 0;
}
