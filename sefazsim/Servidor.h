#pragma once

// HTTPS on the loopback for the simulator: mutual TLS (the client must show
// a certificate of the configured CA), TLS 1.2 or newer, one SOAP request
// per connection on "/ws/<service>" (".asmx" accepted). The failure switch
// delays or holds the answer ("atraso", "travar") before it goes out, or
// drops the connection once the request is processed ("derrubar").

#include "sefazsim/Simulador.h"

#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslServer>

namespace kpdv::sefazsim {

class Servidor : public QObject {
    Q_OBJECT
public:
    Servidor(Simulador& simulador, const QSslConfiguration& tls);
    // Listens on 127.0.0.1; `porta` 0 takes a free one. False when it cannot.
    bool escuta(quint16 porta);
    quint16 porta() const { return m_servidor.serverPort(); }

private:
    void atende(QSslSocket* s);
    void responde(const QPointer<QSslSocket>& s, const QString& servico, const QByteArray& corpo);

    Simulador& m_simulador;
    QSslServer m_servidor;
};

} // namespace kpdv::sefazsim
