#include "platform/sat/extrato/Extrato.h"

namespace kpdv::sat {

namespace {

// Bar and space widths of each symbol value, bar first; the stop has seven.
constexpr const char* kPadroes[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213",  "122312", "132212", "221213",
    "221312", "231212", "112232", "122132", "122231", "113222", "123122",  "123221", "223211", "221132",
    "221231", "213212", "223112", "312131", "311222", "321122", "321221",  "312212", "322112", "322211",
    "212123", "212321", "232121", "111323", "131123", "131321", "112313",  "132113", "132311", "211313",
    "231113", "231311", "112133", "112331", "132131", "113123", "113321",  "133121", "313121", "211331",
    "231131", "213113", "213311", "213131", "311123", "311321", "331121",  "312113", "312311", "332111",
    "314111", "221411", "431111", "111224", "111422", "121124", "121421",  "141122", "141221", "112214",
    "112412", "122114", "122411", "142112", "142211", "241211", "221114",  "413111", "241112", "134111",
    "111242", "121142", "121241", "114212", "124112", "124211", "411212",  "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311",  "411113", "411311", "113141",
    "114131", "311141", "411131", "211412", "211214", "211232", "2331112",
};

constexpr int kStartC = 105;
constexpr int kStop = 106;

} // namespace

QList<int> code128C(const QString& digitos) {
    if (digitos.isEmpty() || digitos.size() % 2 != 0) return {};
    for (QChar c : digitos) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return {};
    }
    QList<int> simbolos{kStartC};
    int soma = kStartC;
    for (int i = 0; i < digitos.size(); i += 2) {
        const int valor = (digitos[i].unicode() - '0') * 10 + (digitos[i + 1].unicode() - '0');
        simbolos.append(valor);
        soma += valor * (i / 2 + 1);
    }
    simbolos.append(soma % 103);
    simbolos.append(kStop);
    return simbolos;
}

QString code128Modulos(const QList<int>& simbolos) {
    QString modulos;
    for (int s : simbolos) {
        if (s < 0 || s > kStop) return {};
        bool barra = true;
        for (const char* p = kPadroes[s]; *p; ++p) {
            modulos += QString(*p - '0', barra ? QLatin1Char('1') : QLatin1Char('0'));
            barra = !barra;
        }
    }
    return modulos;
}

} // namespace kpdv::sat
