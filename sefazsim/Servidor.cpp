#include "sefazsim/Servidor.h"

#include "satemu/Falha.h"

#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>

namespace kpdv::sefazsim {

namespace {

constexpr qsizetype kMaxRequisicao = 4 * 1024 * 1024;

void respostaHttp(QSslSocket* s, int status, const char* texto, const QByteArray& corpo,
                  const QByteArray& tipo = "text/plain; charset=utf-8") {
    s->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + texto + "\r\nContent-Type: " + tipo +
             "\r\nContent-Length: " + QByteArray::number(corpo.size()) + "\r\nConnection: close\r\n\r\n" +
             corpo);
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

bool Servidor::escuta(quint16 porta) {
    return m_servidor.listen(QHostAddress::LocalHost, porta);
}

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
    if (!l.hasMatch() || !Simulador::atende(servico)) {
        respostaHttp(s, 404, "Not Found", "serviço desconhecido\n");
        return;
    }
    const QByteArray corpo = pedido.mid(fimCabecalho + 4, esperado);
    const satemu::Falha falha = satemu::leFalha(m_simulador.configuracao().pastaEstado, servico);
    // Held or delayed requests outlive a client that gives up.
    const QPointer<QSslSocket> socket(s);
    if (falha.travar) {
        // Held until the switch is lifted: a client sees a time-out.
        auto* t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this, socket, t, servico, corpo] {
            if (satemu::leFalha(m_simulador.configuracao().pastaEstado, servico).travar) return;
            t->stop();
            t->deleteLater();
            responde(socket, servico, corpo);
        });
        t->start(100);
        return;
    }
    if (falha.atrasoMs > 0) {
        QTimer::singleShot(falha.atrasoMs, this,
                           [this, socket, servico, corpo] { responde(socket, servico, corpo); });
        return;
    }
    responde(socket, servico, corpo);
}

void Servidor::responde(const QPointer<QSslSocket>& s, const QString& servico, const QByteArray& corpo) {
    // Processed even when the client gave up waiting: the state received
    // it, only the answer is lost.
    QByteArray resposta;
    int status = 200;
    try {
        resposta = m_simulador.atende(servico, corpo);
    } catch (const std::exception& e) {
        status = 500;
        resposta = QByteArray(e.what()) + '\n';
    }
    if (!s || s->state() != QAbstractSocket::ConnectedState) return;
    // Processed, then the connection dropped: the client never learns the
    // outcome and must ask for it.
    if (satemu::leFalha(m_simulador.configuracao().pastaEstado, servico)
            .valores.value(QStringLiteral("derrubar"))
            .compare(QLatin1String("S"), Qt::CaseInsensitive) == 0) {
        s->abort();
        return;
    }
    respostaHttp(s, status, status == 200 ? "OK" : "Internal Server Error", resposta,
                 status == 200 ? "application/soap+xml; charset=utf-8" : "text/plain; charset=utf-8");
}

} // namespace kpdv::sefazsim
