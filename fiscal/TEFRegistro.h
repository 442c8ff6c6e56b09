#pragma once

// The records of the card-payment manager's file exchange: one field a line,
// "nnn-sss = value", ending with field 999. Pure functions: no file or clock.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace kpdv::fiscal::tef {

struct Campo {
    int campo = 0;     // "029" of "029-001 = ..."
    int sequencia = 0; // "001"
    QString valor;     // from the eleventh character on
};

struct Registro {
    QList<Campo> campos; // in file order, up to and including 999-999

    // First value of a field (any sequence), or an empty text.
    QString valor(int campo) const;
    bool tem(int campo) const;
};

// An answer or acknowledgement file, parsed. Pure: no file or clock.
struct Leitura {
    bool bemFormado = false; // every line well formed, nothing after 999-999
    bool completo = false;   // 999-999 present (a file still being written lacks it)
    QString erro;            // why it is not valid
    Registro registro;
    bool valido() const { return bemFormado && completo; }
};

// Files larger than this are refused unread.
inline constexpr qint64 kTamanhoMaximoResposta = 64 * 1024;

// Windows-1252 text; lines end with CR LF (a plain LF is accepted).
Leitura LeRegistro(QByteArrayView bytes);
// The file text of a record: CR LF line ends, Windows-1252.
QByteArray EscreveRegistro(const Registro& r);

} // namespace kpdv::fiscal::tef
