// Authorisation of a 50-item NFC-e against sefazsim on the loopback (build,
// QR code, schema checks, signature, mutual TLS, SOAP, the simulator's
// work), against the simulator's own processing of the same request in
// this process. The difference is what the checkout adds to the state's
// time; target under 50 ms.

#include "fiscal/nfce/Autorizacao.h"
#include "fiscal/nfce/Certificado.h"
#include "fiscal/nfce/Enderecos.h"
#include "fiscal/nfce/NFCe.h"
#include "fiscal/nfce/Soap.h"
#include "sefazsim/Simulador.h"
#include "tests/fiscal/nfce/Pki.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <cstdio>
#include <map>
#include <string>

using namespace kpdv;
using namespace kpdv::nfce;

namespace {

// Runs two benchmarks over the same 50-item sale: one sends it through AutorizadorNFCe to a
// sefazsim child process, the other hands a ready signed envelope to a Simulador object in this
// process. Both reach the keys, the sale and the running invoice number through g_ambiente, which
// main must set before the benchmarks run. Registro prints the usual table and also keeps time and
// CPU figures by benchmark name. main then looks up the two names and prints their difference and
// ratio.
constexpr int kItens = 50;

// Builds a sale whose single cash payment equals the sum of the item values, each rounded to cents
// before it is added. For i = 1 that is 1.0001 x 2.00 = 2.0002, added as 2.00; for i = 50 it is
// 1.0050 x 2.49 = 2.50245, added as 2.50.
sat::CFe venda() {
    sat::CFe v;
    Decimal total;
    for (int i = 1; i <= kItens; ++i) {
        sat::Det d;
        d.prod.cProd = QString::number(1000 + i);
        d.prod.cEAN = QStringLiteral("7891234567895");
        d.prod.xProd = QStringLiteral("PRODUTO DE TESTE NUMERO %1").arg(i);
        d.prod.NCM = QStringLiteral("10063021");
        d.prod.CFOP = QStringLiteral("5102");
        d.prod.uCom = QStringLiteral("UN");
        d.prod.qCom = Decimal(10000 + i, 4);
        d.prod.vUnCom = Decimal(199 + i, 2);
        // Odd items take cst00 and even ones cst40, 25 of each, so the document carries both kinds
        // of ICMS.
        d.imposto.ICMS = sat::Icms{0, i % 2 ? sat::CstIcms::cst00 : sat::CstIcms::cst40,
                                   sat::Csosn::csosnVazio, Decimal(18, 0), std::nullopt};
        d.imposto.PIS =
            sat::Pis{sat::CstPis::pis01, d.prod.qCom.multiply(d.prod.vUnCom, 2, Rounding::Arredonda),
                     Decimal(165, 4),    std::nullopt,
                     std::nullopt,       std::nullopt};
        d.imposto.COFINS.CST = sat::CstCofins::cof04;
        // Must stay the same expression and rounding as the PIS base above, so that the payment
        // and the sum of the bases agree to the cent.
        total += d.prod.qCom.multiply(d.prod.vUnCom, 2, Rounding::Arredonda);
        v.det.append(d);
    }
    v.pgto.MPs = {sat::MP{sat::CodigoMP::mpDinheiro, total, {}}};
    return v;
}

DadosNFCe dados(int numero) {
    DadosNFCe d;
    d.emitente.CNPJ = QStringLiteral("03123456000190");
    d.emitente.xNome = QStringLiteral("MERCADO TESTE LTDA");
    d.emitente.IE = QStringLiteral("111111111119");
    d.emitente.ender = {QStringLiteral("RUA DAS FLORES"),
                        QStringLiteral("100"),
                        {},
                        QStringLiteral("CENTRO"),
                        QStringLiteral("3550308"),
                        QStringLiteral("SAO PAULO"),
                        QStringLiteral("SP"),
                        QStringLiteral("01001000"),
                        {}};
    d.respTec = {QStringLiteral("03123456000190"), QStringLiteral("SUPORTE"),
                 QStringLiteral("suporte@example.com"), QStringLiteral("1130000000")};
    d.numero = numero;
    // Taken in UTC and then expressed at -03:00, so the time zone set on the machine does not
    // change the offset in the document.
    d.dhEmi = QDateTime::currentDateTimeUtc().toOffsetFromUtc(-3 * 3600);
    d.cNF = NovoCodigoNumerico(numero);
    d.verProc = QStringLiteral("nfce_bench");
    return d;
}

// Member order matters: servidor and emissor are initialised from pki, so pki comes before them.
// dir is declared first and therefore removed last, after the child process that keeps its state
// there has ended.
struct Ambiente {
    QTemporaryDir dir;
    test::Pki pki;
    test::ParChave servidor = pki.servidor();
    CertificadoA1 emissor = CertificadoA1::abre(
        pki.pkcs12(pki.emite(QStringLiteral("MERCADO TESTE LTDA"), QStringLiteral("03123456000190")),
                   "senha"),
        "senha");
    QProcess sefazsim;
    ConfigAutorizacao config;
    sat::CFe modelo = venda();
    // Raised before each use by both benchmarks, so a number is not repeated even though Google
    // Benchmark calls a benchmark function several times while it looks for the iteration count.
    int numero = 0;

    // Returns the full path, ready to be used as a command-line argument. The file is closed, and
    // so flushed, when f goes out of scope, which is before the child process that reads it is
    // started.
    QString grava(const QString& nome, const QByteArray& bytes) {
        QFile f(dir.filePath(nome));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
        return f.fileName();
    }

    Ambiente() {
        const QString ac = grava(QStringLiteral("ac.pem"), pki.ac().certificadoPem);
        sefazsim.start(QStringLiteral(KPDV_SEFAZSIM),
                       {QStringLiteral("--certificado"),
                        grava(QStringLiteral("srv.pem"), servidor.certificadoPem), QStringLiteral("--chave"),
                        grava(QStringLiteral("srv.key"), servidor.chavePem), QStringLiteral("--ac"), ac,
                        QStringLiteral("--estado"), dir.filePath(QStringLiteral("estado"))});
        // Blocks until the simulator prints its first output, at most 30 s; the port is known only
        // from that line.
        if (!sefazsim.waitForReadyRead(30000)) std::abort();
        // The first six characters of the trimmed line are skipped and the rest is taken as the
        // port number.
        const QString base = QStringLiteral("https://localhost:%1/ws/")
                                 .arg(QString::fromLatin1(sefazsim.readLine().trimmed().mid(6)));
        const EnderecosUF sp = Enderecos(QStringLiteral("SP"), 2);
        config.bundleAc = ac;
        // Only the authorisation address is redirected to the loopback; the QR code and
        // consultation addresses stay those of Enderecos. The three-argument arg() replaces all
        // places in one pass, so a percent sign inside an address is not taken for another
        // placeholder.
        config.arquivoEnderecos = grava(
            QStringLiteral("enderecos.json"),
            QStringLiteral(
                R"({"SP": {"2": {"qrCode": "%1", "consulta": "%2", "NFeAutorizacao4": "%3NFeAutorizacao4"}}})")
                .arg(sp.qrCode, sp.consulta, base)
                .toUtf8());
    }
    ~Ambiente() {
        sefazsim.terminate();
        sefazsim.waitForFinished(10000);
    }
};

Ambiente* g_ambiente = nullptr;

void BM_NFCe_AutorizacaoLoopback(benchmark::State& state) {
    Ambiente& a = *g_ambiente;
    // Built once per call, outside the loop, so its construction is not timed. Filling the NFCe
    // and its data is inside the loop and counts as checkout work.
    AutorizadorNFCe autorizador(a.config, a.emissor);
    for (auto _ : state) {
        const Resultado r = autorizador.Autoriza(NFCe(a.modelo, dados(++a.numero)));
        if (r.situacao != Situacao::Autorizada) state.SkipWithError(r.xMotivo.toStdString().c_str());
        benchmark::DoNotOptimize(r);
    }
}
// UseRealTime because much of the time is spent waiting for another process, which this process's
// CPU clock does not show. Both settings become part of the benchmark's name, so changing MinTime
// here means changing the string looked up in main.
BENCHMARK(BM_NFCe_AutorizacaoLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_NFCe_ProcessamentoDoSimulador(benchmark::State& state) {
    Ambiente& a = *g_ambiente;
    sefazsim::Configuracao c;
    // A state folder of its own, apart from the one the child process writes to.
    c.pastaEstado = a.dir.filePath(QStringLiteral("proprio"));
    c.autoridadesPem = a.pki.ac().certificadoPem;
    const EnderecosUF sp = Enderecos(QStringLiteral("SP"), 2);
    c.urlQrCode = sp.qrCode;
    c.urlConsulta = sp.consulta;
    sefazsim::Simulador simulador(c, CertificadoA1::dePem(a.servidor.chavePem, a.servidor.certificadoPem));
    ConfigAutorizacao soAssina = a.config;
    AutorizadorNFCe assinador(soAssina, a.emissor);
    for (auto _ : state) {
        // Building, signing and wrapping the request is checkout work and stays off the clock;
        // only atende is timed. A new envelope is needed each time because each carries the next
        // invoice number.
        state.PauseTiming();
        const QByteArray envelope =
            EnvelopeSoap(QStringLiteral("NFeAutorizacao4"),
                         MensagemEnviNFe(1, assinador.Assina(NFCe(a.modelo, dados(++a.numero)))), false);
        state.ResumeTiming();
        const QByteArray r = simulador.atende(QStringLiteral("NFeAutorizacao4"), envelope);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_NFCe_ProcessamentoDoSimulador)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

class Registro : public benchmark::ConsoleReporter {
public:
    // Runs marked with an error and aggregate rows are left out, so a failed benchmark has no
    // entry and main falls back to the plain list.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
                // Converts from the run's own unit to milliseconds: 5000 us x 1e3 / 1e6 = 5 ms.
                // With kMillisecond the multiplier is 1e3 and the value is unchanged.
                tempos[r.benchmark_name()] =
                    r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
                cpu[r.benchmark_name()] =
                    r.GetAdjustedCPUTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
            }
    }
    // ms. Wall time carries the machine's load; the CPU time of the
    // loopback run is this process only, i.e. the checkout's own work.
    std::map<std::string, double> tempos, cpu;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Takes its own flags out of argc and argv; a filter given there can leave out one of the two
    // benchmarks.
    benchmark::Initialize(&argc, argv);
    Ambiente ambiente;
    g_ambiente = &ambiente;
    Registro registro;
    benchmark::RunSpecifiedBenchmarks(&registro);
    const auto total = registro.tempos.find("BM_NFCe_AutorizacaoLoopback/min_time:3.000/real_time");
    const auto sim = registro.tempos.find("BM_NFCe_ProcessamentoDoSimulador/min_time:3.000/real_time");
    // Both times are needed for the difference, and a simulator time above zero for the ratio. The
    // cpu entries exist whenever the tempos ones do, since ReportRuns fills both together.
    if (total != registro.tempos.end() && sim != registro.tempos.end() && sim->second > 0)
        std::printf(
            "\nNFC-e de %d itens: %.2f ms por autorizacao; o simulador sozinho: %.2f ms; alem do simulador: "
            "%.2f ms (alvo < 50 ms); razao %.2fx\nCPU do caixa por autorizacao: %.2f ms; CPU do simulador: "
            "%.2f ms\n",
            kItens, total->second, sim->second, total->second - sim->second, total->second / sim->second,
            registro.cpu[total->first], registro.cpu[sim->first]);
    else
        for (const auto& [nome, ms] : registro.tempos)
            std::printf("%s: %.2f ms\n", nome.c_str(), ms);
    benchmark::Shutdown();
    return 0;
}
