// From "charge this amount" to the BR Code in hand: PUT /cob/{txid} against
// pixsim on the loopback (mutual TLS, the body, the provider's work, the
// answer checked and its BR Code read), against the simulator's own
// processing of the same request in this process. The difference is what
// the checkout adds to the provider's time; target under 150 ms.

#include "fiscal/nfce/Certificado.h"
#include "fiscal/pix/BrCode.h"
#include "fiscal/pix/ClientePix.h"
#include "pixsim/Provedor.h"
#include "tests/fiscal/nfce/Pki.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <string>

using namespace kpdv;

namespace {

// Used for the simulator's accepted keys and for the charges; the literal JSON body in
// BM_Pix_ProcessamentoDoSimulador repeats it and has to be changed with it. Two benchmarks share
// g_ambiente: one creates charges through ClientePix against a pixsim child process, the other
// passes equivalent requests straight to a Provedor object. Registro collects the time of each by
// name, and main subtracts the second from the first.
const QString kChave = QStringLiteral("loja@example.com");

// Starts pixsim and fills the client configuration to match it: the id, the secret and the
// certificate file from pki.ac() are the same on both sides. pki must stay ahead of servidor and
// loja, which are initialised from it, and dir ahead of the process that uses it.
struct Ambiente {
    QTemporaryDir dir;
    test::Pki pki;
    test::ParChave servidor = pki.servidor();
    nfce::CertificadoA1 loja = nfce::CertificadoA1::abre(
        pki.pkcs12(pki.emite(QStringLiteral("MERCADO TESTE LTDA"), QStringLiteral("03123456000190")),
                   "senha"),
        "senha");
    QProcess pixsim;
    pix::ConfigPix config;

    QString grava(const QString& nome, const QByteArray& bytes) {
        QFile f(dir.filePath(nome));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) std::abort();
        return f.fileName();
    }

    Ambiente() {
        const QString ac = grava(QStringLiteral("ac.pem"), pki.ac().certificadoPem);
        // The secret goes in through a file, whose content has to equal config.clientSecret below.
        // All files are written while the argument list is evaluated, so they exist before the
        // process starts.
        pixsim.start(
            QStringLiteral(KPDV_PIXSIM),
            {QStringLiteral("--certificado"), grava(QStringLiteral("srv.pem"), servidor.certificadoPem),
             QStringLiteral("--chave"), grava(QStringLiteral("srv.key"), servidor.chavePem),
             QStringLiteral("--ac"), ac, QStringLiteral("--estado"), dir.filePath(QStringLiteral("estado")),
             QStringLiteral("--client-id"), QStringLiteral("loja"), QStringLiteral("--client-secret-arquivo"),
             grava(QStringLiteral("segredo"), "segredo"), QStringLiteral("--chave-pix"), kChave});
        // Waits up to 30 s for the first output, since the port is read from that line, after its
        // first six characters.
        if (!pixsim.waitForReadyRead(30000)) std::abort();
        const QString porta = QString::fromLatin1(pixsim.readLine().trimmed().mid(6));
        config.urlBase = QStringLiteral("https://localhost:%1/api/v2").arg(porta);
        config.urlToken = QStringLiteral("https://localhost:%1/oauth/token").arg(porta);
        config.clientId = QStringLiteral("loja");
        config.clientSecret = QStringLiteral("segredo");
        config.bundleAc = ac;
    }
    // Waits for the process to end, up to 10 s, before the members are destroyed and the temporary
    // folder it works in is removed.
    ~Ambiente() {
        pixsim.terminate();
        pixsim.waitForFinished(10000);
    }
};

Ambiente* g_ambiente = nullptr;

void BM_Pix_CobrancaLoopback(benchmark::State& state) {
    Ambiente& a = *g_ambiente;
    pix::ClientePix cliente(a.loja, a.config);
    // The token is fetched once per session, not per charge.
    cliente.criaCobranca(pix::NovoTxid(), Decimal(100, 2), kChave, std::nullopt, {}, 600);
    // Each charge gets a new txid, generated inside the timed part. Reading the BR Code is timed
    // too, because the target covers the whole way to a code the checkout can use.
    for (auto _ : state) {
        const pix::Cobranca c =
            cliente.criaCobranca(pix::NovoTxid(), Decimal(1990, 2), kChave, std::nullopt, {}, 600);
        benchmark::DoNotOptimize(pix::LeBrCode(c.pixCopiaECola));
    }
}
// Wall time, as the call mostly waits for the other process. The settings add
// "/min_time:3.000/real_time" to the name, which main spells out in full.
BENCHMARK(BM_Pix_CobrancaLoopback)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Pix_ProcessamentoDoSimulador(benchmark::State& state) {
    Ambiente& a = *g_ambiente;
    pixsim::Configuracao c;
    c.pastaEstado = a.dir.filePath(QStringLiteral("proprio"));
    c.clientId = QStringLiteral("loja");
    c.clientSecret = QStringLiteral("segredo");
    c.chaves = {kChave};
    pixsim::Provedor provedor(c);
    // No TLS handshake happens in this process, so the certificate is passed by hand, the same one
    // with the token request and with each PUT.
    const QByteArray certificado = a.loja.certificadoDer();
    // The token is obtained once, before the loop, as in the loopback benchmark, so neither figure
    // includes it.
    const pixsim::Resposta t = provedor.atende({"POST", QStringLiteral("/oauth/token"),
                                                "Basic " + QByteArray("loja:segredo").toBase64(),
                                                "grant_type=client_credentials", certificado});
    const QByteArray token =
        "Bearer " +
        QJsonDocument::fromJson(t.corpo).object().value(QLatin1String("access_token")).toString().toLatin1();
    // Must describe the same charge as the loopback benchmark: Decimal(1990, 2) is 19.90, and the
    // expiry is 600 in both. Otherwise the subtraction in main compares different work.
    const QByteArray corpo =
        R"({"calendario":{"expiracao":600},"valor":{"original":"19.90"},"chave":"loja@example.com"})";
    for (auto _ : state) {
        const pixsim::Resposta r = provedor.atende(
            {"PUT", QStringLiteral("/api/v2/cob/") + pix::NovoTxid(), token, corpo, certificado});
        // 201 is the HTTP answer for a created resource; with another status the run is marked as
        // an error and Registro leaves it out.
        if (r.status != 201) state.SkipWithError(r.corpo.constData());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_Pix_ProcessamentoDoSimulador)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

class Registro : public benchmark::ConsoleReporter {
public:
    // Keeps the time per iteration in milliseconds whatever unit the run reports: 2500 us x 1e3 /
    // 1e6 = 2.5 ms. Aggregate rows are skipped, and a later run of the same name replaces the
    // earlier one.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred)
                tempos[r.benchmark_name()] =
                    r.GetAdjustedRealTime() * 1e3 / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
    std::map<std::string, double> tempos; // ms
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Ambiente ambiente;
    // Benchmark functions receive only the state, so the environment reaches them through this
    // pointer. It has to be set before RunSpecifiedBenchmarks.
    g_ambiente = &ambiente;
    Registro registro;
    benchmark::RunSpecifiedBenchmarks(&registro);
    const auto total = registro.tempos.find("BM_Pix_CobrancaLoopback/min_time:3.000/real_time");
    const auto sim = registro.tempos.find("BM_Pix_ProcessamentoDoSimulador/min_time:3.000/real_time");
    // If a filter or an error leaves either benchmark without a time, the difference cannot be
    // formed and the times that do exist are listed instead.
    if (total != registro.tempos.end() && sim != registro.tempos.end())
        std::printf("\nCobranca PIX ate o BR Code: %.2f ms; o simulador sozinho: %.2f ms; alem do simulador: "
                    "%.2f ms (alvo < 150 ms)\n",
                    total->second, sim->second, total->second - sim->second);
    else
        for (const auto& [nome, ms] : registro.tempos)
            std::printf("%s: %.2f ms\n", nome.c_str(), ms);
    benchmark::Shutdown();
    return 0;
}
