// sefazsim: the state's NFC-e web services on the loopback, for the tests
// and the demo. HTTPS with mutual TLS; every request validated against the
// official schemas and its signature; answers with the layout's cStat codes.
//
//   sefazsim --certificado servidor.pem --chave servidor.key --ac ac.pem
//            --estado PASTA [--porta N] [--uf SP] [--ambiente 2]
//            [--url-qrcode URL --url-consulta URL] [--id-csc N --csc-arquivo F]
//            [--janela-cancelamento MIN] [--janela-substituicao MIN]
//            [--outro-assinante PEM --outro-assinante-chave KEY]
//
// --ac: the CA the clients' and signers' certificates must chain to.
// --porta 0 (the default) takes a free port; the port goes to stdout as
// "porta N" once listening. SIGTERM or SIGINT stops it; a stopped simulator
// is a state that is down.
//
// The failure switch is PASTA/falha.ini, read on every request. Sections:
// [NFeAutorizacao4], [NFeRetAutorizacao4], [NFeConsultaProtocolo4],
// [NFeStatusServico4], [NFeRecepcaoEvento4], [NFeInutilizacao4] or [*] for
// all; a service's own section wins key by key. Keys:
//   atraso=MS            answer after MS milliseconds (a client that gives up
//                        first sees a time-out; the request is still processed)
//   travar=S             hold the answer until the key is removed
//   codigo=CSTAT         answer this code (108/109: service paused; 656, 215,
//                        999 for the whole batch); in NFeAutorizacao4 103
//                        answers with a receipt to fetch later
//   mensagem=TEXT        the reason sent with codigo or rejeitar_offline
//   derrubar=S           process the request, keep its outcome, then drop
//                        the connection without answering ("sent, answer
//                        lost": a query by key finds the outcome)
//   assinatura=outro     sign the answers with --outro-assinante (another
//                        CA's certificate, or an expired one), kept ones too
//   assinatura=alterada  change the protocol number of the answer after
//                        signing (what the state keeps is left as signed)
//   rejeitar_offline=CSTAT
//                        (NFeAutorizacao4) refuse an offline document
//                        (tpEmis 9) that would be authorised, once per key:
//                        the corrected resend with the same key goes through
// Always on, without a switch: an NF-e refused and sent again byte for
// byte within the hour is refused with 656, the batch whole; an offline document received more than 24 hours
// after its emission is authorised with 150.

#include "fiscal/nfce/Enderecos.h"
#include "sefazsim/Servidor.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QSslKey>

#include <csignal>
#include <cstdio>
#include <memory>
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

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser p;
    p.addHelpOption();
    const QCommandLineOption optCert(QStringLiteral("certificado"), QStringLiteral("Certificado TLS (PEM)."),
                                     QStringLiteral("arquivo"));
    const QCommandLineOption optChave(QStringLiteral("chave"), QStringLiteral("Chave privada TLS (PEM)."),
                                      QStringLiteral("arquivo"));
    const QCommandLineOption optAc(QStringLiteral("ac"), QStringLiteral("Autoridades aceitas (PEM)."),
                                   QStringLiteral("arquivo"));
    const QCommandLineOption optEstado(QStringLiteral("estado"), QStringLiteral("Pasta de estado."),
                                       QStringLiteral("pasta"));
    const QCommandLineOption optPorta(QStringLiteral("porta"), QStringLiteral("Porta (0: livre)."),
                                      QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption optUf(QStringLiteral("uf"), QStringLiteral("UF."), QStringLiteral("uf"),
                                   QStringLiteral("SP"));
    const QCommandLineOption optAmb(QStringLiteral("ambiente"), QStringLiteral("1 ou 2."),
                                    QStringLiteral("n"), QStringLiteral("2"));
    const QCommandLineOption optQr(QStringLiteral("url-qrcode"), QStringLiteral("URL do QR code."),
                                   QStringLiteral("url"));
    const QCommandLineOption optConsulta(QStringLiteral("url-consulta"), QStringLiteral("URL da consulta."),
                                         QStringLiteral("url"));
    const QCommandLineOption optIdCsc(QStringLiteral("id-csc"), QStringLiteral("Id do CSC."),
                                      QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption optCsc(QStringLiteral("csc-arquivo"), QStringLiteral("Arquivo com o CSC."),
                                    QStringLiteral("arquivo"));
    const QCommandLineOption optJanela(QStringLiteral("janela-cancelamento"),
                                       QStringLiteral("Minutos para cancelar depois da autorização."),
                                       QStringLiteral("min"), QStringLiteral("30"));
    const QCommandLineOption optJanelaSubst(QStringLiteral("janela-substituicao"),
                                            QStringLiteral("Minutos para cancelar por substituição."),
                                            QStringLiteral("min"), QString::number(168 * 60));
    const QCommandLineOption optOutro(QStringLiteral("outro-assinante"),
                                      QStringLiteral("Certificado para assinatura=outro (PEM)."),
                                      QStringLiteral("arquivo"));
    const QCommandLineOption optOutroChave(QStringLiteral("outro-assinante-chave"),
                                           QStringLiteral("Chave de --outro-assinante (PEM)."),
                                           QStringLiteral("arquivo"));
    p.addOptions({optCert, optChave, optAc, optEstado, optPorta, optUf, optAmb, optQr, optConsulta, optIdCsc,
                  optCsc, optJanela, optJanelaSubst, optOutro, optOutroChave});
    p.process(app);
    for (const auto& o : {optCert, optChave, optAc, optEstado})
        if (!p.isSet(o)) {
            std::fprintf(stderr, "sefazsim: falta --%s\n", qPrintable(o.names().first()));
            return 2;
        }
    try {
        sefazsim::Configuracao c;
        c.pastaEstado = p.value(optEstado);
        c.uf = p.value(optUf).toUpper();
        c.tpAmb = p.value(optAmb).toInt();
        c.autoridadesPem = leArquivo(p.value(optAc));
        const nfce::EnderecosUF padrao = nfce::Enderecos(c.uf, c.tpAmb);
        c.urlQrCode = p.isSet(optQr) ? p.value(optQr) : padrao.qrCode;
        c.urlConsulta = p.isSet(optConsulta) ? p.value(optConsulta) : padrao.consulta;
        c.idCsc = p.value(optIdCsc).toInt();
        c.janelaCancelamentoMin = p.value(optJanela).toInt();
        c.janelaSubstituicaoMin = p.value(optJanelaSubst).toInt();
        if (p.isSet(optCsc)) c.csc = QString::fromUtf8(leArquivo(p.value(optCsc))).trimmed();
        if (p.isSet(optOutro) != p.isSet(optOutroChave)) {
            std::fprintf(stderr, "sefazsim: --outro-assinante e --outro-assinante-chave vão juntos\n");
            return 2;
        }
        if (p.isSet(optOutro))
            c.outroAssinante = std::make_shared<const nfce::CertificadoA1>(
                nfce::CertificadoA1::dePem(leArquivo(p.value(optOutroChave)), leArquivo(p.value(optOutro))));
        const QByteArray certPem = leArquivo(p.value(optCert));
        const QByteArray chavePem = leArquivo(p.value(optChave));
        sefazsim::Simulador simulador(c, nfce::CertificadoA1::dePem(chavePem, certPem));

        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setLocalCertificate(QSslCertificate(certPem, QSsl::Pem));
        tls.setPrivateKey(QSslKey(chavePem, QSsl::Rsa, QSsl::Pem));
        tls.setCaCertificates(QSslCertificate::fromData(c.autoridadesPem, QSsl::Pem));
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        tls.setProtocol(QSsl::TlsV1_2OrLater);
        sefazsim::Servidor servidor(simulador, tls);
        if (!servidor.escuta(static_cast<quint16>(p.value(optPorta).toUInt()))) {
            std::fprintf(stderr, "sefazsim: não abriu a porta\n");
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
        std::fprintf(stderr, "sefazsim: %s\n", e.what());
        return 1;
    }
}
