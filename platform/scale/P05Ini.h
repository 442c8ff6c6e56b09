#pragma once

#include <QByteArrayView>
#include <QString>

namespace kpdv::scale {

// A settings file is small; anything past this is not one.
inline constexpr qint64 kTamanhoMaximoP05Ini = 64 * 1024;

// What P05.INI says for one port number.
struct ConfiguracaoP05Ini {
    QString dispositivo; // empty: the port has no device in [PORTAS]
    int tempoResposta = 1000;
    int tempoEstabilizacao = 5000;
};

// Reads the content of P05.INI as Windows reads INI files: sections and keys
// without regard to case, ';' and '#' comments, blanks around names and values.
ConfiguracaoP05Ini LeP05Ini(QByteArrayView conteudo, int porta);

} // namespace kpdv::scale
