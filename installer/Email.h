#pragma once

#include <QString>

namespace kpdv::installer {

// The maker's mailbox: settings outside the program, never built into it.
struct ContaEmail {
    QString servidor; // host name
    int porta = 587;
    QString usuario; // empty: no login
    QString senha;
    QString remetente;
    QString destinatario;
    int tempoLimiteMs = 30000;
};

struct Mensagem {
    QString assunto;
    QString corpo;
    bool prioridadeAlta = false;
};

// The message as sent: headers and body, CRLF line breaks (also what the
// fallback file keeps).
QByteArray FormataMensagem(const ContaEmail& conta, const Mensagem& mensagem);

struct ResultadoEnvio {
    bool enviado = false;
    bool erroConexao = false; // the server could not be reached (else the sending failed)
    QString erro;
};

// One attempt over SMTP: STARTTLS whenever the server offers it, and
// required before a password is sent.
ResultadoEnvio EnviaEmail(const ContaEmail& conta, const Mensagem& mensagem);

} // namespace kpdv::installer
