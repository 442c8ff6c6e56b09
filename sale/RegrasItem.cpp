#include "sale/RegrasItem.h"

#include "foundation/Biblio.h"

#include <QRegularExpression>

namespace kpdv::sale {

namespace {

bool soDigitos(const QString& s) {
    if (s.isEmpty()) return false;
    for (const QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// x / 100, exact.
Decimal centesimos(const Decimal& x) {
    if (x.scale() + 2 <= Decimal::MaxScale) return Decimal(x.units(), x.scale() + 2);
    return x.divide(Decimal::fromInt(100), Decimal::MaxScale, Rounding::HalfUp);
}

bool inteiro(const Decimal& x) {
    return x.rounded(0, Rounding::Truncate) == x;
}

// x is a whole multiple of d (d > 0).
bool multiplo(const Decimal& x, const Decimal& d) {
    const Decimal vezes = x.divide(d, 0, Rounding::Truncate);
    return vezes * d == x;
}

} // namespace

std::optional<EtiquetaBalanca> LeEtiqueta(const QString& texto, int qtdCaractCod, int campoVariavel) {
    if (texto.size() <= 6 || !texto.startsWith(QLatin1Char('2'))) return std::nullopt;
    const QString codigo = texto.mid(1, qtdCaractCod == 0 ? 4 : 6);
    if (codigo.size() != (qtdCaractCod == 0 ? 4 : 6) || !soDigitos(codigo)) return std::nullopt;

    EtiquetaBalanca e;
    e.codigo = QString::number(codigo.toLongLong());
    if (campoVariavel == 1) {
        const QString inteiros = texto.mid(7, 2), milesimos = texto.mid(9, 3);
        if (inteiros.size() != 2 || milesimos.size() != 3 || !soDigitos(inteiros) || !soDigitos(milesimos))
            return std::nullopt;
        e.campo = CampoVariavel::Quantidade;
        e.valor = Decimal(inteiros.toLongLong() * 1000 + milesimos.toLongLong(), 3);
    } else if (campoVariavel == 0) {
        const QString inteiros = texto.mid(6, 4), centavos = texto.mid(10, 2);
        if (inteiros.size() != 4 || centavos.size() != 2 || !soDigitos(inteiros) || !soDigitos(centavos))
            return std::nullopt;
        e.campo = CampoVariavel::Valor;
        e.valor = Decimal(inteiros.toLongLong() * 100 + centavos.toLongLong(), 2);
    }
    return e;
}

bool EhNumero(const QString& texto) {
    static const QRegularExpression numero(QStringLiteral("^\\s*[+-]?(\\d+(,\\d*)?|,\\d+)\\s*$"));
    return numero.match(texto).hasMatch();
}

Decimal PrecoMinimo(const Decimal& proven, const Decimal& prodesc) {
    return proven - centesimos(proven * prodesc);
}

bool AbaixoDoMinimo(const Decimal& preco, const Decimal& proven, const Decimal& prodesc) {
    // The full discount may round a cent below the exact minimum: it is still allowed.
    return !prodesc.isNegative() && preco < PrecoUnitario(PrecoMinimo(proven, prodesc));
}

bool QuantidadeValidaParaUnidade(const QString& unidade, const Decimal& quantidade) {
    return unidade.trimmed().compare(QLatin1String("KG"), Qt::CaseInsensitive) == 0 || inteiro(quantidade);
}

std::optional<Decimal> AplicaMultiplos(const Decimal& quantidade, const Decimal& fator, const Decimal& pe) {
    const bool temFator = fator > Decimal();
    const Decimal q = temFator ? quantidade * fator : quantidade;
    const bool a = pe > Decimal() && !multiplo(q, pe);
    const bool b = temFator && !multiplo(q, fator);
    if (a && b) return std::nullopt;
    return q;
}

Decimal PrecoComDesconto(const Decimal& proven, const Decimal& percentual) {
    return PrecoUnitario(proven - centesimos(proven * percentual));
}

std::optional<Decimal> PesoDoBuffer(const QByteArray& buffer) {
    const QString digitos = QString::fromLatin1(buffer.left(5));
    if (digitos.size() != 5 || !soDigitos(digitos)) return std::nullopt;
    return Decimal(digitos.toLongLong(), 3);
}

QString FormataQtde(const Decimal& quantidade) {
    QString texto = quantidade.rounded(3, Rounding::HalfUp).toBr(3, true);
    while (texto.endsWith(QLatin1Char('0')))
        texto.chop(1);
    if (texto.endsWith(QLatin1Char(','))) texto.chop(1);
    return texto;
}

QString FormataMoeda(const Decimal& valor) {
    if (valor.isNegative()) return QStringLiteral("-R$ ") + valor.abs().toBr(2);
    return QStringLiteral("R$ ") + valor.toBr(2);
}

QString LinhaItem(int item, const QString& descricao, const Decimal& quantidade, const Decimal& preco) {
    return QString::number(item) + QLatin1Char(' ') + descricao.trimmed() + QLatin1Char(' ') +
           FormataQtde(quantidade) + QStringLiteral("x ") + FormataMoeda(preco);
}

QString NumeroVendaRotulo(int vennum) {
    return QStringLiteral("Efetuando Venda Nº ") + FormataNumero(vennum, 6, 0);
}

} // namespace kpdv::sale
