#include "sefazsim/Servidor.h"

#include "satemu/Falha.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>

namespace kpdv::sefazsim {

namespace {

constexpr qsizetype kMaxRequisicao = 4 * 1024 * 1024;

void respostaHttp(QSslSocket* s, int status, const char* texto, const QByteArray& corpo,
                  const QByteArray& tipo = "text/plain; charset=utf-8") {
    s->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + texto + "\r\nContent-Type: " + tipo +
             "\r\nContent-Length: " + QByteArray::number(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo);
    s->disconnectFromHost();
}

} // namespace

Servidor::Servidor(Simulador& simulador, const QSslConfiguration& tls) : m_simulador(simulador) {
    m_servidor.setSslConfiguration(tls);
    m_servidor.setHandshakeTimeout(10000);
    connect(&m_servidor, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (QTcpSocket* t = m_servidor.nextPendingConnection()) {
            auto* s = qobject_cast<QSslSocket*>(t);
            connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
            connect(s, &QSslSocket::readyRead, this, [this, s] { atende(s); });
        }
    });
}

bool Servidor::escuta(quint16 porta) { return m_servidor.listen(QHostAddress::LocalHost, porta); }

void Servidor::atende(QSslSocket* s) {
    if (s->property("respondido").toBool()) return;
    QByteArray pedido = s->property("pedido").toByteArray() + s->readAll();
    s->setProperty("pedido", pedido);
    if (pedido.size() > kMaxRequisicao) {
        s->setProperty("respondido", true);
        respostaHttp(s, 413, "Payload Too Large", {});
        return;
    }
    const qsizetype fimCabecalho = pedido.indexOf("\r\n\r\n");
    if (fimCabecalho < 0) return;
    const QByteArray cabecalho = pedido.left(fimCabecalho);
    static const QRegularExpression tamanho(QStringLiteral("(?im)^content-length:\\s*(\\d+)\\s*$"));
    const auto m = tamanho.match(QString::fromLatin1(cabecalho));
    const qsizetype esperado = m.hasMatch() ? m.captured(1).toLongLong() : -1;
    if (esperado < 0 || esperado > kMaxRequisicao) {
        s->setProperty("respondido", true);
        respostaHttp(s, 411, "Length Required", {});
        return;
    }
    if (pedido.size() - fimCabecalho - 4 < esperado) return;
    s->setProperty("respondido", true);

    static const QRegularExpression linha(QStringLiteral("^POST /ws/([A-Za-z0-9]+)(\\.asmx)? HTTP/1\\.[01]"));
    const auto l = linha.match(QString::fromLatin1(cabecalho.left(cabecalho.indexOf("\r\n"))));
    const QString servico = l.captured(1);
    if (!l.hasMatch() ||
        (servico != QLatin1String("NFeAutorizacao4") && servico != QLatin1String("NFeStatusServico4"))) {
        respostaHttp(s, 404, "Not Found", "serviço desconhecido\n");
        return;
    }
    const QByteArray corpo = pedido.mid(fimCabecalho + 4, esperado);
    const satemu::Falha falha = satemu::leFalha(m_simulador.configuracao().pastaEstado, servico);
    if (falha.travar) {
        // Held until the switch is lifted: a client sees a time-out.
        auto* t = new QTimer(s);
        connect(t, &QTimer::timeout, this, [this, s, t, servico, corpo] {
            if (satemu::leFalha(m_simulador.configuracao().pastaEstado, servico).travar) return;
            t->stop();
            responde(s, servico, corpo);
        });
        t->start(100);
        return;
    }
    if (falha.atrasoMs > 0) {
        QTimer::singleShot(falha.atrasoMs, s, [this, s, servico, corpo] { responde(s, servico, corpo); });
        return;
    }
    responde(s, servico, corpo);
}

void Servidor::responde(QSslSocket* s, const QString& servico, const QByteArray& corpo) {
    if (s->state() != QAbstractSocket::ConnectedState) return;
    try {
        respostaHttp(s, 200, "OK", m_simulador.atende(servico, corpo), "application/soap+xml; charset=utf-8");
    } catch (const std::exception& e) {
        respostaHttp(s, 500, "Internal Server Error", QByteArray(e.what()) + '\n');
    }
}

} // namespace kpdv::sefazsim
