/*
 * Turns a receipt layout into ESC/POS commands and delivers them to a TCP printer, a device file
 * or a plain file. Gerador builds the whole job in memory, one layout line at a time, while
 * remembering the style the printer currently has; nothing is sent until the bytes are complete.
 * The destination must be set before printing: setDestino parses it and stores the kind of
 * transport, and envia picks the delivery path from that kind. Widths are counted in characters of
 * font A, or in dots at 12 per character for images and QR codes.
 */
#include "platform/sat/extrato/Extrato.h"

#include "platform/core/Cp1252.h"

#include <QFile>
#include <QImage>
#include <QStringList>
#include <QTcpSocket>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace kpdv::sat {

namespace {

using Tipo = LinhaExtrato::Tipo;
using Alinhamento = LinhaExtrato::Alinhamento;

constexpr char ESC = 0x1B;
constexpr char GS = 0x1D;
constexpr char LF = 0x0A;
constexpr char kPaginaWpc1252 = 16; // ESC t: Windows-1252 in the printers' table

// Each value is narrowed to one byte, so callers split larger numbers into low and high bytes
// themselves.
QByteArray cmd(std::initializer_list<int> bytes) {
    QByteArray b;
    for (int v : bytes)
        b.append(static_cast<char>(v));
    return b;
}

// Breaks a text into lines of at most `largura` characters, at blanks when it can.
QStringList quebra(const QString& texto, int largura) {
    // Text that fits is returned untouched, inner runs of blanks included; only longer text is
    // split at blanks and rejoined with single ones.
    if (texto.size() <= largura) return {texto};
    QStringList linhas;
    QString atual;
    for (const QString& palavra : texto.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        QString p = palavra;
        // A word wider than the line is cut into full pieces and its rest goes on as a normal
        // word: 25 characters at width 10 give 10, 10 and 5. The width must be at least 1 or this
        // loop would not end; texto() guarantees that.
        while (p.size() > largura) {
            if (!atual.isEmpty()) {
                linhas << atual;
                atual.clear();
            }
            linhas << p.left(largura);
            p = p.mid(largura);
        }
        if (atual.isEmpty())
            atual = p;
        else if (atual.size() + 1 + p.size() <= largura)
            atual += QLatin1Char(' ') + p;
        else {
            linhas << atual;
            atual = p;
        }
    }
    // The result has at least one line, even for text made only of blanks, so first() below and
    // last() in texto() are valid.
    if (!atual.isEmpty() || linhas.isEmpty()) linhas << atual;
    // Leading blanks indent the first line.
    int recuo = 0;
    while (recuo < texto.size() && texto[recuo] == QLatin1Char(' '))
        ++recuo;
    // The split dropped the indent, so it is put back only if the first line still fits: 4 blanks
    // before a 40-character line fit in 48, but not in 42.
    if (recuo > 0 && linhas.first().size() + recuo <= largura)
        linhas.first().prepend(QString(recuo, QLatin1Char(' ')));
    return linhas;
}

// Accumulates the bytes of one job. The call order for each copy is inicio(), linha() per layout
// line, then fim(). The options are held by reference and must outlive the object.
class Gerador {
public:
    // A positive column count from the layout wins over the one in the options.
    Gerador(const ExtratoOpcoes& o, int colunas) : m_o(o), m_colunas(colunas > 0 ? colunas : o.colunas) {}

    void inicio() {
        // ESC @ resets the printer, which drops any style left by an earlier job or copy. The code
        // page must be chosen after it, and the remembered style below returns to the same
        // defaults; otherwise estilo() would skip commands that are needed.
        m_b += cmd({ESC, '@'});
        m_b += cmd({ESC, 't', kPaginaWpc1252});
        m_alin = Alinhamento::Esquerda;
        m_negrito = m_grande = m_pequeno = false;
    }

    void linha(const LinhaExtrato& l) {
        switch (l.tipo) {
        case Tipo::Texto:
            texto(l);
            break;
        case Tipo::Separador:
            // Back to font A at the left margin, so that m_colunas characters fill exactly one
            // line.
            estilo(Alinhamento::Esquerda, false, false, false);
            m_b += QByteArray(m_colunas, '-') + LF;
            break;
        case Tipo::Preenchimento: {
            estilo(Alinhamento::Esquerda, false, false, false);
            // Only the first character of the text is used; an empty text gives a line of blanks.
            const QByteArray c = toCp1252(l.texto.left(1).isEmpty() ? QStringLiteral(" ") : l.texto.left(1));
            m_b += c.repeated(m_colunas) + LF;
            break;
        }
        case Tipo::Espaco:
            m_b += LF;
            break;
        case Tipo::CodigoBarras:
            barras(l.texto);
            break;
        case Tipo::QRCode:
            qrcode(l.texto, l.ladoMinimoMm);
            break;
        case Tipo::Logo:
            logo(l.texto);
            break;
        }
    }

    void fim() {
        estilo(Alinhamento::Esquerda, false, false, false);
        if (m_o.cortaPapel) {
            // Feeds the paper so the last printed lines pass the cutter before the partial cut.
            // The count travels in one byte, hence the 0 to 255 bound.
            m_b += cmd({ESC, 'd', qBound(0, m_o.linhasAntesCorte, 255)});
            m_b += cmd({GS, 'V', 1});
        }
    }

    QByteArray bytes() const { return m_b; }

private:
    // Sends only the attributes that differ from the remembered ones and then updates them. Any
    // style command added outside this method must also update these fields, or later lines will
    // print in the wrong style.
    void estilo(Alinhamento a, bool negrito, bool grande, bool pequeno) {
        if (a != m_alin) {
            m_b += cmd({ESC, 'a', a == Alinhamento::Esquerda ? 0 : a == Alinhamento::Centro ? 1 : 2});
            m_alin = a;
        }
        if (negrito != m_negrito) {
            m_b += cmd({ESC, 'E', negrito ? 1 : 0});
            m_negrito = negrito;
        }
        if (grande != m_grande) {
            m_b += cmd({GS, '!', grande ? 0x01 : 0x00}); // double height only: the width stays
            m_grande = grande;
        }
        if (pequeno != m_pequeno) {
            m_b += cmd({ESC, 'M', pequeno ? 1 : 0});
            m_pequeno = pequeno;
        }
    }

    void texto(const LinhaExtrato& l) {
        // A line with right-hand text is always set from the left margin, because the gap is
        // filled with blanks counted from column 0. With 48 columns, the small font gives 64
        // characters per line.
        estilo(l.direita.isEmpty() ? l.alinhamento : Alinhamento::Esquerda, l.negrito, l.grande, l.pequeno);
        // Font B has 4/3 of font A's characters per line.
        const int largura = qMax(1, l.pequeno ? m_colunas * 4 / 3 : m_colunas);
        QStringList linhas;
        // Line breaks are split off first, since the replacement below would turn them into blanks
        // too.
        for (QString parte : l.texto.split(QLatin1Char('\n'))) {
            // Control characters in a document's text must not reach the
            // printer as commands.
            for (QChar& c : parte)
                if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
            linhas << quebra(parte, largura);
        }
        // The right-hand text shares the last line if at least one blank remains between them. At
        // width 48, a 30-character line leaves 18, so an 8-character value gets 10 blanks and ends
        // at column 48. Otherwise it goes right-aligned on a line of its own.
        if (!l.direita.isEmpty()) {
            QString& ultima = linhas.last();
            const int livre = largura - ultima.size();
            if (livre >= l.direita.size() + 1)
                ultima += QString(livre - l.direita.size(), QLatin1Char(' ')) + l.direita;
            else
                linhas << QString(qMax(0, largura - int(l.direita.size())), QLatin1Char(' ')) + l.direita;
        }
        for (const QString& t : linhas)
            m_b += toCp1252(t) + LF;
    }

    void barras(const QString& digitos) {
        // The symbols serve only as a validity check here; with none, the line prints nothing. The
        // data sent below is built from the digits.
        const QList<int> simbolos = code128C(digitos);
        if (simbolos.isEmpty()) return;
        estilo(Alinhamento::Centro, false, false, false);
        m_b += cmd({GS, 'H', 0}); // no digits under the bars
        m_b += cmd({GS, 'h', qBound(1, m_o.alturaBarras, 255)});
        m_b += cmd({GS, 'w', qBound(1, m_o.larguraModuloBarras, 6)});
        // Function B, CODE128: "{C" selects set C, then one byte per digit pair;
        // the printer adds the check symbol and the stop itself.
        QByteArray dados("{C");
        // Each pair becomes its numeric value, so "35" is sent as the single byte 35.
        for (int i = 0; i < digitos.size(); i += 2)
            dados.append(static_cast<char>(digitos.mid(i, 2).toInt()));
        // The length byte counts the "{C" prefix as well: 44 digits make 22 bytes plus 2, that is
        // 24.
        m_b += cmd({GS, 'k', 73, static_cast<int>(dados.size())}) + dados;
        m_b += LF;
    }

    // The module in dots: the usual size, or the one that gives the smallest
    // symbol the printer may choose at least `ladoMinimoMm`, within the head's width.
    int moduloQR(const QString& conteudo, int ladoMinimoMm) const {
        // Without a minimum side, or with no module count to divide by, the configured size is
        // used.
        if (ladoMinimoMm <= 0) return qBound(1, m_o.tamanhoModuloQR, 16);
        const ModulosQR modulos = modulosQRCode(conteudo);
        if (modulos.minimo <= 0) return qBound(1, m_o.tamanhoModuloQR, 16);
        // For 25 mm at 203 dpi this is about 199.8 dots; a symbol of 57 modules then needs 3.5
        // dots per module, rounded up to 4.
        const double pontosMinimos = ladoMinimoMm * qMax(1, m_o.dpiEscPos) / 25.4;
        int modulo = int(std::ceil(pontosMinimos / modulos.minimo));
        // The printer may pick the larger byte-mode symbol: it must still fit the head.
        const int cabeca = m_colunas * 12; // font A is 12 dots wide
        // Fitting the head takes precedence over the minimum side: with 48 columns the limit is
        // 576 dots, so a 73-module symbol may use at most 7 dots per module.
        while (modulo > 1 && modulo * modulos.bytes > cabeca)
            --modulo;
        return qBound(1, modulo, 16);
    }

    void qrcode(const QString& conteudo, int ladoMinimoMm) {
        const QByteArray dados = conteudo.toUtf8();
        if (dados.isEmpty() || dados.size() > 7000) return;
        estilo(Alinhamento::Centro, false, false, false);
        // Each GS ( k command carries the count of the bytes that follow it, low byte first: 4, 0
        // covers 49, 65, 50, 0. The settings go out before the symbol is printed.
        m_b += cmd({GS, '(', 'k', 4, 0, 49, 65, 50, 0});                            // model 2
        m_b += cmd({GS, '(', 'k', 3, 0, 49, 67, moduloQR(conteudo, ladoMinimoMm)}); // module size
        m_b += cmd({GS, '(', 'k', 3, 0, 49, 69, 49});                               // error correction M
        // The count includes the three bytes 49, 80, 48 ahead of the data. For 700 bytes it is
        // 703, sent as 191 and 2 (2 * 256 + 191).
        const int n = dados.size() + 3;
        m_b += cmd({GS, '(', 'k', n & 0xFF, (n >> 8) & 0xFF, 49, 80, 48}) + dados; // store
        m_b += cmd({GS, '(', 'k', 3, 0, 49, 81, 48});                              // print
        m_b += LF;
    }

    // GS v 0: the logo as a raster of the paper's dots (8 dots per mm).
    void logo(const QString& caminho) {
        QImage img(caminho);
        // An image that can't be loaded is skipped and the rest of the receipt still prints.
        if (img.isNull()) return;
        const int maxLargura = qMax(8, m_colunas * 12); // font A is 12 dots wide
        // Wider images are reduced to the head's width, 576 dots for 48 columns; smaller ones keep
        // their size.
        if (img.width() > maxLargura) img = img.scaledToWidth(maxLargura, Qt::SmoothTransformation);
        img = img.convertToFormat(QImage::Format_Grayscale8);
        // Rows are padded to whole bytes: 100 pixels take 13 bytes, with the last 4 bits left
        // white.
        const int larguraBytes = (img.width() + 7) / 8;
        // Rows beyond 2303 are dropped from the bottom.
        const int altura = qMin(img.height(), 2303);
        estilo(Alinhamento::Centro, false, false, false);
        // The header announces exactly larguraBytes * altura data bytes, and the loops below must
        // deliver that many; otherwise the printer would take commands as image data, or image
        // data as commands.
        m_b += cmd({GS, 'v', '0', 0, larguraBytes & 0xFF, larguraBytes >> 8, altura & 0xFF, altura >> 8});
        for (int y = 0; y < altura; ++y) {
            const uchar* px = img.constScanLine(y);
            for (int xb = 0; xb < larguraBytes; ++xb) {
                uchar byte = 0;
                for (int bit = 0; bit < 8; ++bit) {
                    const int x = xb * 8 + bit;
                    // The leftmost pixel goes to the highest bit, and gray levels below 128 print
                    // as black. The width test keeps the padding bits from reading past the row's
                    // pixels.
                    if (x < img.width() && px[x] < 128) byte |= static_cast<uchar>(0x80 >> bit);
                }
                m_b.append(static_cast<char>(byte));
            }
        }
        m_b += LF;
    }

    const ExtratoOpcoes& m_o;
    const int m_colunas;
    QByteArray m_b;
    Alinhamento m_alin = Alinhamento::Esquerda;
    bool m_negrito = false, m_grande = false, m_pequeno = false;
};

} // namespace

// A device file is opened without creating it (a missing printer must not
// leave a regular file in /dev behind) and written without blocking, so a
// printer out of paper or switched off ends in a time-out, not a hang.
bool ExtratoEscPos::enviaDispositivo(const QByteArray& bytes) {
    const QByteArray caminho = QFile::encodeName(m_destino);
    const int fd = ::open(caminho.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return falha(QStringLiteral("Impressora não disponível em %1: %2")
                         .arg(m_destino, QString::fromLocal8Bit(std::strerror(errno))));
    // The device may accept only part of the data per call, so the loop resumes after the bytes
    // already taken.
    qsizetype enviados = 0;
    QString erro;
    while (enviados < bytes.size()) {
        const ssize_t n =
            ::write(fd, bytes.constData() + enviados, static_cast<size_t>(bytes.size() - enviados));
        if (n > 0) {
            enviados += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            erro = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        // Reached when the device accepted nothing. The time-out applies to each wait, not to the
        // whole job, so a slow printer that keeps accepting data is not cut off.
        pollfd p{fd, POLLOUT, 0};
        const int r = ::poll(&p, 1, m_timeoutMs);
        if (r == 0) {
            erro = QStringLiteral("a impressora não respondeu");
            break;
        }
        // An interrupted wait is not an error: the loop goes back and tries the write again.
        if (r < 0 && errno != EINTR) {
            erro = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
    }
    ::close(fd);
    if (!erro.isEmpty())
        return falha(QStringLiteral("Falha ao gravar na impressora %1: %2").arg(m_destino, erro));
    return true;
}

ExtratoEscPos::ExtratoEscPos(ExtratoOpcoes opcoes) : ExtratoSAT(std::move(opcoes)) {}

// Accepts "tcp:host", "tcp:host:port", a path under /dev/ or any other file path. The fields are
// assigned only after every check has passed, so a rejected text leaves the previous destination
// in place.
bool ExtratoEscPos::setDestino(const QString& destino) {
    const QString d = destino.trimmed();
    if (d.isEmpty()) return falha(QStringLiteral("Destino da impressora ESC/POS não informado"));
    if (d.startsWith(QLatin1String("tcp:"), Qt::CaseInsensitive)) {
        const QString resto = d.mid(4);
        QString host = resto;
        QString textoPorta;
        // The brackets keep the colons of an IPv6 address apart from the one before the port;
        // without them the last colon is taken as the port separator.
        if (resto.startsWith(QLatin1Char('['))) { // [IPv6]:port
            const int fecha = resto.indexOf(QLatin1Char(']'));
            if (fecha < 0) return falha(QStringLiteral("Endereço inválido da impressora ESC/POS: %1").arg(d));
            host = resto.mid(1, fecha - 1);
            if (resto.size() > fecha + 1) {
                if (resto[fecha + 1] != QLatin1Char(':'))
                    return falha(QStringLiteral("Endereço inválido da impressora ESC/POS: %1").arg(d));
                textoPorta = resto.mid(fecha + 2);
            }
        } else if (const int doisPontos = resto.lastIndexOf(QLatin1Char(':')); doisPontos >= 0) {
            host = resto.left(doisPontos);
            textoPorta = resto.mid(doisPontos + 1);
        }
        quint16 porta = 9100;
        // Null means that no port separator was found, so the default port stays.
        if (!textoPorta.isNull()) {
            bool ok = false;
            const uint p = textoPorta.toUInt(&ok);
            // The range is checked before narrowing to 16 bits, where 70000 would silently become
            // 4464.
            if (!ok || p == 0 || p > 65535)
                return falha(QStringLiteral("Porta inválida da impressora ESC/POS: %1").arg(d));
            porta = static_cast<quint16>(p);
        }
        if (host.isEmpty())
            return falha(QStringLiteral("Endereço da impressora ESC/POS não informado: %1").arg(d));
        m_tipo = TipoDestino::Tcp;
        m_host = host;
        m_porta = porta;
    } else {
        m_tipo = d.startsWith(QLatin1String("/dev/")) ? TipoDestino::Dispositivo : TipoDestino::Arquivo;
        m_host.clear();
    }
    m_destino = d;
    return true;
}

QByteArray ExtratoEscPos::gerarBytes(const LayoutExtrato& layout) const {
    Gerador g(opcoes(), layout.colunas);
    // Each copy is complete in itself, from reset to cut, and a count of zero or less still gives
    // one copy.
    for (int c = 0; c < qMax(1, layout.copias); ++c) {
        g.inicio();
        for (const LinhaExtrato& l : layout.linhas)
            g.linha(l);
        g.fim();
    }
    return g.bytes();
}

bool ExtratoEscPos::imprimirLayout(const LayoutExtrato& layout) {
    if (m_destino.isEmpty()) return falha(QStringLiteral("Destino da impressora ESC/POS não informado"));
    return envia(gerarBytes(layout));
}

bool ExtratoEscPos::envia(const QByteArray& bytes) {
    if (m_tipo == TipoDestino::Tcp) {
        QTcpSocket s;
        s.connectToHost(m_host, m_porta);
        if (!s.waitForConnected(m_timeoutMs))
            return falha(QStringLiteral("Impressora %1:%2 não respondeu: %3")
                             .arg(m_host)
                             .arg(m_porta)
                             .arg(s.errorString()));
        s.write(bytes);
        // write() only queues the data; this loop pushes it out, with the time-out restarting at
        // each wait.
        while (s.bytesToWrite() > 0) {
            if (!s.waitForBytesWritten(m_timeoutMs))
                return falha(QStringLiteral("Falha ao enviar à impressora %1:%2: %3")
                                 .arg(m_host)
                                 .arg(m_porta)
                                 .arg(s.errorString()));
        }
        s.disconnectFromHost();
        // The disconnect may already have completed, and there is nothing to wait for in that
        // state.
        if (s.state() != QAbstractSocket::UnconnectedState) s.waitForDisconnected(m_timeoutMs);
        return true;
    }
    if (m_tipo == TipoDestino::Dispositivo) return enviaDispositivo(bytes);
    QFile f(m_destino);
    // A plain file is replaced on each send, so it holds only the last job.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return falha(QStringLiteral("Impressora não disponível em %1: %2").arg(m_destino, f.errorString()));
    // Flushing here makes a failure of the buffered write show up before success is returned.
    if (f.write(bytes) != bytes.size() || !f.flush())
        return falha(QStringLiteral("Falha ao gravar na impressora %1: %2").arg(m_destino, f.errorString()));
    f.close();
    return true;
}

} // namespace kpdv::sat
