/*
 * Answers HTTP/1.0 and 1.1 requests over TLS on the loopback address, one request per connection.
 * Bytes gather in the socket's "pedido" property until the headers and the announced body are
 * complete. atende then parses them and reads the failure switch for that path, which may drop,
 * hold or delay the request. Otherwise, or once the wait is over, responde gets the Provedor's
 * answer, logs it and writes it.
 */
#include "pixsim/Servidor.h"

#include "satemu/Falha.h"

#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTimer>

namespace kpdv::pixsim {

namespace {

// Applied twice: to the bytes received so far, headers included, and to the announced body length,
// so an oversized body is refused before it arrives.
constexpr qsizetype kMaxRequisicao = 1024 * 1024;

const char* texto(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return status >= 500 ? "Internal Server Error" : "Error";
    }
}

// The length comes from the body itself, so altered or empty bodies stay correctly framed.
// disconnectFromHost closes only after the pending bytes are written.
void escreve(QSslSocket* s, const Resposta& r) {
    QByteArray cab = "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + texto(r.status) +
                     "\r\nContent-Type: " + r.tipo +
                     "; charset=utf-8\r\nContent-Length: " + QByteArray::number(r.corpo.size()) +
                     "\r\nConnection: close\r\n";
    for (const QByteArray& h : r.cabecalhos)
        cab += h + "\r\n";
    s->write(cab + "\r\n" + r.corpo);
    s->disconnectFromHost();
}

// Status 0 marks a request dropped unanswered. If the log cannot be opened the entry is skipped
// and the answer is unaffected.
void registra(const QString& pasta, const Pedido& p, int status) {
    QFile f(pasta + QStringLiteral("/pedidos.log"));
    if (f.open(QIODevice::Append))
        f.write(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toLatin1() + ' ' + p.metodo +
                ' ' + p.caminho.toLatin1() + ' ' + QByteArray::number(status) + '\n');
}

} // namespace

Servidor::Servidor(Provedor& provedor, const QSslConfiguration& tls) : m_provedor(provedor) {
    m_servidor.setSslConfiguration(tls);
    m_servidor.setHandshakeTimeout(10000);
    // QSslServer queues a connection only after its handshake, so the peer certificate can already
    // be read in atende. The loop empties the queue, since one signal may stand for several
    // connections.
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

// Runs on every readyRead, so it must cope with a request split at any byte.
void Servidor::atende(QSslSocket* s) {
    if (s->property("respondido").toBool()) return;
    QByteArray pedido = s->property("pedido").toByteArray() + s->readAll();
    s->setProperty("pedido", pedido);
    const auto recusa = [s](int status) {
        s->setProperty("respondido", true);
        escreve(s, Resposta{status, {}, {}, "text/plain"});
    };
    if (pedido.size() > kMaxRequisicao) return recusa(413);
    const qsizetype fimCabecalho = pedido.indexOf("\r\n\r\n");
    if (fimCabecalho < 0) return;
    const QString cabecalho = QString::fromLatin1(pedido.left(fimCabecalho));
    static const QRegularExpression tamanho(QStringLiteral("(?im)^content-length:\\s*(\\d+)\\s*$"));
    const auto m = tamanho.match(cabecalho);
    const qsizetype esperado = m.hasMatch() ? m.captured(1).toLongLong() : 0;
    if (esperado > kMaxRequisicao) return recusa(413);
    // With the blank line found at offset 200 and a length of 50, processing waits for 254 bytes.
    if (pedido.size() - fimCabecalho - 4 < esperado) return;
    // Set before any hold or delay, so bytes arriving meanwhile cannot start the request again.
    s->setProperty("respondido", true);

    // The query is matched but not kept: "GET /cob/abc?x=1 HTTP/1.1" gives the path /cob/abc.
    static const QRegularExpression linha(QStringLiteral("^([A-Z]+) (/[^ ?]*)(\\?[^ ]*)? HTTP/1\\.[01]$"));
    const auto l = linha.match(cabecalho.section(QStringLiteral("\r\n"), 0, 0));
    if (!l.hasMatch()) return recusa(400);
    static const QRegularExpression autorizacao(
        QStringLiteral("(?im)^authorization:[ \\t]*([^\\r\\n]*)\\r?$"));
    Pedido p;
    p.metodo = l.captured(1).toLatin1();
    p.caminho = l.captured(2);
    p.autorizacao = autorizacao.match(cabecalho).captured(1).trimmed().toLatin1();
    p.corpo = pedido.mid(fimCabecalho + 4, esperado);
    p.certificadoDer = s->peerCertificate().toDer();

    const QString pasta = m_provedor.configuracao().pastaEstado;
    const satemu::Falha falha = satemu::leFalha(pasta, Provedor::secao(p.caminho));
    if (falha.valores.value(QStringLiteral("fora")).compare(QLatin1String("S"), Qt::CaseInsensitive) == 0) {
        registra(pasta, p, 0);
        s->abort();
        return;
    }
    // The socket may be deleted during a wait; the QPointer then turns null and responde notices.
    const QPointer<QSslSocket> socket(s);
    // Rereads the switch every 100 ms and goes on once travar is cleared. A delay set alongside it
    // is not applied.
    if (falha.travar) {
        auto* t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this, socket, t, p, pasta] {
            if (satemu::leFalha(pasta, Provedor::secao(p.caminho)).travar) return;
            t->stop();
            t->deleteLater();
            responde(socket, p);
        });
        t->start(100);
        return;
    }
    if (falha.atrasoMs > 0) {
        QTimer::singleShot(falha.atrasoMs, this, [this, socket, p] { responde(socket, p); });
        return;
    }
    responde(socket, p);
}

void Servidor::responde(const QPointer<QSslSocket>& s, const Pedido& p) {
    // Processed even when the client gave up waiting: only the answer is lost.
    const Resposta r = m_provedor.atende(p);
    // Logged before the socket check, so requests whose client has left are recorded too.
    registra(m_provedor.configuracao().pastaEstado, p, r.status);
    if (!s || s->state() != QAbstractSocket::ConnectedState) return;
    escreve(s, r);
}

} // namespace kpdv::pixsim
