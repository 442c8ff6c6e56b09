#include "platform/core/DigitoVerificador.h"

namespace kpdv {

int DigitoModulo11(QStringView texto, int pesoMaximo) {
    int soma = 0;
    int peso = 2;
    for (qsizetype i = texto.size() - 1; i >= 0; --i) {
        const QChar c = texto.at(i);
        const bool digito = c >= u'0' && c <= u'9';
        const bool letra = c >= u'A' && c <= u'Z';
        if (!digito && !letra) return -1;
        soma += (c.unicode() - 48) * peso;
        peso = peso == pesoMaximo ? 2 : peso + 1;
    }
    const int resto = soma % 11;
    return resto < 2 ? 0 : 11 - resto;
}

} // namespace kpdv
