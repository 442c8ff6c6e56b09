/*
 * Turns the bytes of an exchange file into a list of numbered fields and back. LeRegistro walks
 * the buffer line by line and stops at the first line it refuses, leaving the fields read so far
 * in the result, so valido() has to be checked before they are used. Text cut short inside a line
 * prefix comes out well formed but incomplete, which sets it apart from a malformed file.
 * EscreveRegistro writes just the fields it is given and adds no 999-999.
 */
#include "fiscal/TEFRegistro.h"

#include "platform/core/Cp1252.h"

namespace kpdv::fiscal::tef {

// A missing field and an empty one both give an empty text; tem() tells them apart.
QString Registro::valor(int campo) const {
    for (const Campo& c : campos)
        if (c.campo == campo) return c.valor;
    return {};
}

bool Registro::tem(int campo) const {
    for (const Campo& c : campos)
        if (c.campo == campo) return true;
    return false;
}

namespace {

bool digitos(QByteArrayView v) {
    for (char ch : v)
        if (ch < '0' || ch > '9') return false;
    return !v.isEmpty();
}

// Checks nothing itself: its input has passed digitos and is three characters long, so the result
// stays within 0 to 999.
int numero(QByteArrayView v) {
    int n = 0;
    for (char ch : v)
        n = n * 10 + (ch - '0');
    return n;
}

// The start of "nnn-sss = ": what a writer that writes in place may have
// left so far of a line.
bool inicioDeLinha(QByteArrayView linha) {
    // Each 9 stands for any digit, the rest is literal: "029-0" passes, "029x" does not.
    static constexpr char kForma[] = "999-999 = ";
    for (qsizetype i = 0; i < linha.size() && i < 10; ++i) {
        const char ch = linha.at(i);
        if (kForma[i] == '9' ? (ch < '0' || ch > '9') : ch != kForma[i]) return false;
    }
    return true;
}

} // namespace

Leitura LeRegistro(QByteArrayView bytes) {
    Leitura r;
    if (bytes.size() > kTamanhoMaximoResposta) {
        r.erro = QStringLiteral("arquivo maior que %1 bytes").arg(kTamanhoMaximoResposta);
        return r;
    }
    qsizetype inicio = 0;
    int numeroLinha = 0;
    while (inicio < bytes.size()) {
        qsizetype fim = bytes.indexOf('\n', inicio);
        if (fim < 0) fim = bytes.size();
        QByteArrayView linha = bytes.sliced(inicio, fim - inicio);
        const bool ultima = fim == bytes.size();
        inicio = fim + 1;
        ++numeroLinha;
        if (linha.endsWith('\r')) linha.chop(1);
        if (linha.trimmed().isEmpty()) continue;
        if (r.completo) {
            r.erro = QStringLiteral("linha %1 depois do fim (999-999)").arg(numeroLinha);
            return r;
        }
        // "nnn-sss = value": the value starts at the eleventh character; a
        // writer that trims trailing blanks leaves "nnn-sss =" for an empty one.
        if (linha.size() < 9 || !digitos(linha.first(3)) || linha.at(3) != '-' ||
            !digitos(linha.sliced(4, 3)) || linha.at(7) != ' ' || linha.at(8) != '=' ||
            (linha.size() > 9 && linha.at(9) != ' ')) {
            // Only a last line without its LF may be cut short. Leaving the loop here keeps
            // bemFormado true and completo false.
            if (ultima && inicioDeLinha(linha)) break; // still being written
            r.erro = QStringLiteral("linha %1 fora do formato").arg(numeroLinha);
            return r;
        }
        Campo c;
        c.campo = numero(linha.first(3));
        c.sequencia = numero(linha.sliced(4, 3));
        c.valor = linha.size() > 10 ? fromCp1252(linha.sliced(10).toByteArray()) : QString();
        r.registro.campos.append(c);
        // Reading goes on after 999 so that further text is refused; blank lines are still
        // skipped.
        if (c.campo == 999) r.completo = true;
    }
    r.bemFormado = true;
    if (!r.completo) r.erro = QStringLiteral("sem o fim (999-999)");
    return r;
}

QByteArray EscreveRegistro(const Registro& r) {
    QByteArray out;
    for (const Campo& c : r.campos) {
        out += QByteArray::number(c.campo).rightJustified(3, '0');
        out += '-';
        out += QByteArray::number(c.sequencia).rightJustified(3, '0');
        out += " = ";
        out += toCp1252(c.valor);
        out += "\r\n";
    }
    return out;
}

} // namespace kpdv::fiscal::tef
