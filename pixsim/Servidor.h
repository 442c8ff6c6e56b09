#pragma once

// HTTPS on the loopback for the provider simulator: mutual TLS (the client
// must show a certificate of the configured CA), TLS 1.2 or newer, one
// request per connection. The failure switch delays or holds the answer
// ("atraso", "travar") or drops the connection unanswered ("fora=S").
// Every request goes to PASTA/pedidos.log as "time method path status"
// (never a header or a body).

#include "pixsim/Provedor.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>

namespace kpdv::pixsim {

class Servidor : public QObject {
    Q_OBJECT
public:
    Servidor(Provedor& provedor, const QSslConfiguration& tls);
    bool escuta(quint16 porta);
    quint16 porta() const { return m_servidor.serverPort(); }

private:
    void atende(QSslSocket* s);
    void responde(const QPointer<QSslSocket>& s, const Pedido& p);

    Provedor& m_provedor;
    QSslServer m_servidor;
};

} // namespace kpdv::pixsim
