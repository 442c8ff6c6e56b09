// pixsim: the store's PIX provider on the loopback (the API Pix), for the
// tests and the demo. HTTPS with mutual TLS, OAuth2 client credentials.
//
//   pixsim --certificado servidor.pem --chave servidor.key --ac ac.pem
//          --estado PASTA --client-id ID --client-secret-arquivo ARQ
//          --chave-pix CHAVE [--chave-pix ...] [--porta N] [--ispb 8DIGITOS]
//          [--nome NOME] [--cidade CIDADE] [--dominio HOST]
//          [--validade-token S] [--liquidacao MS]
//   pixsim pay TXID --estado PASTA [--after MS] [--valor V] [--e2eid ID]
//   pixsim pay-next --estado PASTA [--after MS]
//
// The API answers under /api/v2 and the token under /oauth/token. --porta 0
// (the default) takes a free port, written to stdout as "porta N" once
// listening. SIGTERM or SIGINT stops it. "pay" and "pay-next" stand in for
// the customer's phone: they pay a charge (pay-next: the newest one that
// can be paid) after MS milliseconds, whether or not the server runs. The
// failure switch (PASTA/falha.ini) is described in pixsim/Provedor.h.

#include "pixsim/Servidor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QSslKey>
#include <QThread>

#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace kpdv;

namespace {

int g_sinal[2] = {-1, -1};

void aoSinal(int) {
    const char c = 1;
    [[maybe_unused]] const auto r = ::write(g_sinal[1], &c, 1);
}

QByteArray leArquivo(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("não leu " + caminho.toStdString());
    return f.readAll();
}

QCommandLineOption opcao(const char* nome, const char* descricao, const char* valor = nullptr,
                         const char* padrao = nullptr) {
    if (!valor) return QCommandLineOption(QLatin1String(nome), QString::fromUtf8(descricao));
    return QCommandLineOption(QLatin1String(nome), QString::fromUtf8(descricao), QLatin1String(valor),
                              padrao ? QLatin1String(padrao) : QString());
}

int paga(QCoreApplication& app, bool proxima) {
    QCommandLineParser p;
    p.addHelpOption();
    const auto optEstado = opcao("estado", "Pasta de estado do simulador.", "pasta");
    const auto optDepois = opcao("after", "Espera MS milissegundos antes de pagar.", "ms", "0");
    const auto optValor = opcao("valor", "Paga outro valor (ex.: 9.99).", "valor");
    const auto optE2e = opcao("e2eid", "Usa este endToEndId.", "id");
    const auto optIspb = opcao("ispb", "ISPB do PSP pagador.", "n", "99999999");
    p.addOptions({optEstado, optDepois, optValor, optE2e, optIspb});
    p.addPositionalArgument(QStringLiteral("comando"), QStringLiteral("pay ou pay-next"));
    if (!proxima) p.addPositionalArgument(QStringLiteral("txid"), QStringLiteral("A cobrança a pagar."));
    p.process(app);
    const QStringList args = p.positionalArguments();
    if (!p.isSet(optEstado) || args.size() != (proxima ? 1 : 2)) {
        std::fprintf(stderr, "Uso: pixsim pay TXID --estado PASTA [--after MS] [--valor V] [--e2eid ID]\n"
                             "     pixsim pay-next --estado PASTA [--after MS]\n");
        return 2;
    }
    bool ok = false;
    const int depois = p.value(optDepois).toInt(&ok);
    if (!ok || depois < 0) {
        std::fprintf(stderr, "pixsim: --after espera milissegundos\n");
        return 2;
    }
    QThread::msleep(static_cast<unsigned long>(depois));
    const QString pasta = p.value(optEstado);
    try {
        const QString txid = proxima ? pixsim::ProximaAPagar(pasta) : args.at(1);
        if (txid.isEmpty()) {
            std::fprintf(stderr, "pixsim: nenhuma cobrança ativa para pagar\n");
            return 1;
        }
        const pixsim::Pago pago =
            pixsim::Paga(pasta, txid, p.value(optIspb), p.value(optValor), p.value(optE2e));
        std::printf("pago %s %s %s\n", qPrintable(pago.txid), qPrintable(pago.endToEndId),
                    qPrintable(pago.valor));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pixsim: %s\n", e.what());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString comando = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (comando == QLatin1String("pay")) return paga(app, false);
    if (comando == QLatin1String("pay-next")) return paga(app, true);

    QCommandLineParser p;
    p.addHelpOption();
    const auto optCert = opcao("certificado", "Certificado TLS do servidor (PEM).", "arquivo");
    const auto optChave = opcao("chave", "Chave privada TLS (PEM).", "arquivo");
    const auto optAc = opcao("ac", "Autoridades aceitas para os clientes (PEM).", "arquivo");
    const auto optEstado = opcao("estado", "Pasta de estado.", "pasta");
    const auto optPorta = opcao("porta", "Porta (0: livre).", "n", "0");
    const auto optId = opcao("client-id", "Client id aceito.", "id");
    const auto optSegredo = opcao("client-secret-arquivo", "Arquivo com o client secret.", "arquivo");
    const auto optChavePix = opcao("chave-pix", "Chave PIX do recebedor (repetível).", "chave");
    const auto optIspb = opcao("ispb", "ISPB deste PSP.", "n", "99999999");
    const auto optNome = opcao("nome", "Nome do recebedor no BR Code.", "nome", "LOJA EXEMPLO");
    const auto optCidade = opcao("cidade", "Cidade do recebedor no BR Code.", "cidade", "SAO PAULO");
    const auto optDominio = opcao("dominio", "Host das locations.", "host", "qr.pixsim.test");
    const auto optValidade = opcao("validade-token", "Validade do token em segundos.", "s", "3600");
    const auto optLiquidacao = opcao("liquidacao", "Milissegundos até a devolução se resolver.", "ms", "300");
    p.addOptions({optCert, optChave, optAc, optEstado, optPorta, optId, optSegredo, optChavePix, optIspb,
                  optNome, optCidade, optDominio, optValidade, optLiquidacao});
    p.process(app);
    for (const auto& o : {optCert, optChave, optAc, optEstado, optId, optSegredo, optChavePix})
        if (!p.isSet(o)) {
            std::fprintf(stderr, "pixsim: falta --%s\n", qPrintable(o.names().first()));
            return 2;
        }
    try {
        pixsim::Configuracao c;
        c.pastaEstado = p.value(optEstado);
        c.clientId = p.value(optId);
        c.clientSecret = QString::fromUtf8(leArquivo(p.value(optSegredo))).trimmed();
        c.chaves = p.values(optChavePix);
        c.ispb = p.value(optIspb);
        c.nome = p.value(optNome);
        c.cidade = p.value(optCidade);
        c.dominio = p.value(optDominio);
        c.validadeTokenS = p.value(optValidade).toInt();
        c.liquidacaoMs = p.value(optLiquidacao).toInt();
        if (c.validadeTokenS <= 0 || c.liquidacaoMs < 0)
            throw std::invalid_argument("validade ou liquidação inválida");
        pixsim::Provedor provedor(c);

        const QByteArray certPem = leArquivo(p.value(optCert));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certPem, QSsl::Pem));
        tls.setPrivateKey(QSslKey(leArquivo(p.value(optChave)), QSsl::Rsa, QSsl::Pem));
        tls.setCaCertificates(QSslCertificate::fromData(leArquivo(p.value(optAc)), QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        pixsim::Servidor servidor(provedor, tls);
        if (!servidor.escuta(static_cast<quint16>(p.value(optPorta).toUInt()))) {
            std::fprintf(stderr, "pixsim: não abriu a porta\n");
            return 1;
        }
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_sinal) != 0) return 1;
        QSocketNotifier notificador(g_sinal[0], QSocketNotifier::Read);
        QObject::connect(&notificador, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
        std::signal(SIGTERM, aoSinal);
        std::signal(SIGINT, aoSinal);
        std::printf("porta %u\n", servidor.porta());
        std::fflush(stdout);
        return app.exec();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pixsim: %s\n", e.what());
        return 1;
    }
}
