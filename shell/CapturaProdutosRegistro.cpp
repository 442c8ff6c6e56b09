#include "shell/CapturaProdutosRegistro.h"

#include "platform/core/Cp1252.h"
#include "platform/core/Decimal.h"

#include <QStringList>
#include <cstdint>

namespace kpdv::shell {

namespace {

enum class Conversao {
    Texto,           // trimmed, kept to the column's width
    Inteiro,         // must be an integer
    Numero,          // must be a number
    NumeroSeNaoZero, // must be a number; zero is not written
    NumeroDaColuna,  // blank writes nothing; otherwise must be a number
    TributoLei,      // a number, read only when HAB_TRIB_LEI_TRANSP is "S"
    Codigo,          // exactly the field's size in digits; blank (or a file
                     // older than the field) takes `padrao`
};

struct Campo {
    CampoLeiaute leiaute; // name, position and size in the file
    Conversao conversao;
    int largura = 0;  // text: the column's width
    int precisao = 0; // numbers: NUMERIC(precisao, escala)
    int escala = 0;
    bool descarta = false; // not a number: the record is skipped with a message
    bool semSinal = false; // prices and codes: a negative value skips the record
    const char* padrao = "";
};

// The product record, in file order (the first error met is the one reported).
const std::array<Campo, kCamposProduto> kLayout = {{
    {{QStringLiteral("PROCOD"), 5, 25, TipoCampo::Texto, 0, QStringLiteral("Código")}, Conversao::Texto, 25},
    {{QStringLiteral("PRODES"), 31, 60, TipoCampo::Texto, 0, QStringLiteral("Descrição")},
     Conversao::Texto,
     60},
    {{QStringLiteral("PROALI"), 92, 13, TipoCampo::Numero, 0, QStringLiteral("Aliq.ICMS")},
     Conversao::Inteiro,
     0,
     0,
     0,
     true,
     true},
    {{QStringLiteral("PROVEN"), 106, 13, TipoCampo::Numero, 2, QStringLiteral("Vlr.Venda")},
     Conversao::Numero,
     0,
     9,
     2,
     false,
     true},
    {{QStringLiteral("PROUND"), 120, 5, TipoCampo::Texto, 0, QStringLiteral("Unidade")}, Conversao::Texto, 2},
    {{QStringLiteral("PROREDICM"), 126, 13, TipoCampo::Numero, 2, QStringLiteral("Red.Base ICMS")},
     Conversao::Numero,
     0,
     9,
     2,
     true},
    {{QStringLiteral("PROVRCUSTO"), 140, 13, TipoCampo::Numero, 2, QStringLiteral("Valor Custo")},
     Conversao::NumeroSeNaoZero,
     0,
     9,
     2,
     false,
     true},
    {{QStringLiteral("PRODESC"), 154, 13, TipoCampo::Numero, 2, QStringLiteral("% Desconto Padrão")},
     Conversao::NumeroSeNaoZero,
     0,
     9,
     2},
    {{QStringLiteral("PROVRCMS"), 168, 7, TipoCampo::Numero, 2, QStringLiteral("% Comissão")},
     Conversao::NumeroSeNaoZero,
     0,
     9,
     2},
    {{QStringLiteral("PROCODINT"), 176, 11, TipoCampo::Numero, 0, QStringLiteral("Código Interno")},
     Conversao::Inteiro,
     0,
     0,
     0,
     false,
     true},
    {{QStringLiteral("PROTXTFISAPLTOD"), 187, 1, TipoCampo::Texto, 0, QStringLiteral("Aplica Redução")},
     Conversao::Texto,
     1},
    {{QStringLiteral("PROFATOR"), 189, 10, TipoCampo::Numero, 3, {}}, Conversao::Numero, 0, 9, 3, true},
    {{QStringLiteral("PROPE"), 203, 10, TipoCampo::Numero, 3, {}}, Conversao::Numero, 0, 9, 3, true},
    {{QStringLiteral("PROOBRFATUNDAUX"), 214, 1, TipoCampo::Texto, 0, {}}, Conversao::Texto, 1},
    {{QStringLiteral("DESCR_IMP"), 216, 60, TipoCampo::Texto, 0, {}}, Conversao::Texto, 60},
    {{QStringLiteral("TRIB_LEI_TRANSP"), 277, 13, TipoCampo::Numero, 2, {}}, Conversao::TributoLei, 0, 15, 2},
    {{QStringLiteral("PRONCM"), 294, 8, TipoCampo::Texto, 0, {}}, Conversao::Texto, 8},
    {{QStringLiteral("PROCST_ICMS"), 303, 3, TipoCampo::Texto, 0, {}}, Conversao::Texto, 3},
    {{QStringLiteral("PROCST_PIS"), 307, 2, TipoCampo::Texto, 0, {}}, Conversao::Texto, 2},
    {{QStringLiteral("PROALIQ_PIS"), 310, 16, TipoCampo::Numero, 4, {}}, Conversao::NumeroDaColuna, 0, 15, 4},
    {{QStringLiteral("PROCST_COFINS"), 327, 2, TipoCampo::Texto, 0, {}}, Conversao::Texto, 2},
    {{QStringLiteral("PROALIQ_COFINS"), 330, 16, TipoCampo::Numero, 4, {}},
     Conversao::NumeroDaColuna,
     0,
     15,
     4},
    {{QStringLiteral("PROCST_IPI"), 347, 2, TipoCampo::Texto, 0, {}}, Conversao::Texto, 2},
    {{QStringLiteral("PROALIQ_IPI"), 350, 9, TipoCampo::Numero, 4, {}}, Conversao::NumeroDaColuna, 0, 8, 4},
    {{QStringLiteral("PROFATOR_QTD_TRIB"), 360, 16, TipoCampo::Numero, 3, {}},
     Conversao::NumeroDaColuna,
     0,
     15,
     3},
    {{QStringLiteral("PROVLR_IPI_PAUTA"), 377, 16, TipoCampo::Numero, 4, {}},
     Conversao::NumeroDaColuna,
     0,
     15,
     4},
    {{QStringLiteral("PROORIGEM_MERC"), 394, 1, TipoCampo::Texto, 0, {}}, Conversao::Texto, 1},
    {{QStringLiteral("PROCFOP"), 396, 4, TipoCampo::Texto, 0, {}}, Conversao::Texto, 4},
    {{QStringLiteral("PROCODBARPE"), 401, 14, TipoCampo::Texto, 0, {}}, Conversao::Texto, 25},
    {{QStringLiteral("PROCST_IBSCBS"), 416, 3, TipoCampo::Texto, 0, {}},
     Conversao::Codigo,
     3,
     0,
     0,
     true,
     false,
     "000"},
    {{QStringLiteral("PROCCLASSTRIB"), 420, 6, TipoCampo::Texto, 0, {}},
     Conversao::Codigo,
     6,
     0,
     0,
     true,
     false,
     "000001"},
}};

// The station's notation: optional sign, digits, decimal comma, no thousands
// separator. Anything else (a point included) is not a number.
bool leNumero(QStringView texto, Decimal& valor) {
    if (texto.isEmpty()) return false;
    int i = 0;
    bool negativo = false;
    if (texto[0] == u'-' || texto[0] == u'+') {
        negativo = texto[0] == u'-';
        ++i;
    }
    QString digitos;
    int casas = -1;
    int algarismos = 0;
    for (; i < texto.size(); ++i) {
        const QChar ch = texto[i];
        if (ch >= u'0' && ch <= u'9') {
            digitos += ch;
            ++algarismos;
            if (casas >= 0) ++casas;
        } else if (ch == u',' && casas < 0) {
            casas = 0;
        } else {
            return false;
        }
    }
    if (algarismos == 0) return false;
    QString normal = digitos;
    if (casas > 0) normal.insert(normal.size() - casas, QLatin1Char('.'));
    if (negativo) normal.prepend(QLatin1Char('-'));
    return Decimal::tryParse(normal, valor);
}

bool leInteiro(QStringView texto, qint64& valor) {
    if (texto.isEmpty()) return false;
    for (int i = 0; i < texto.size(); ++i) {
        const QChar ch = texto[i];
        if (!(ch >= u'0' && ch <= u'9') && !(i == 0 && (ch == u'-' || ch == u'+'))) return false;
    }
    bool ok = false;
    valor = texto.toString().toLongLong(&ok);
    return ok;
}

QString nomeCampo(const Campo& c) {
    return c.leiaute.nome;
}

// Fits a number to NUMERIC(p, s) as the database would store it.
Decimal ajustaColuna(const Campo& c, const Decimal& valor, QStringView texto) {
    const auto foraDaFaixa = [&] {
        return ErroCaptura(nomeCampo(c) + QStringLiteral(" fora da faixa da coluna: '") + texto.toString() +
                           QLatin1Char('\''));
    };
    Decimal r;
    try {
        r = valor.rounded(c.escala, Rounding::HalfUp);
    } catch (const DecimalError&) {
        throw foraDaFaixa(); // too many digits to carry the column's decimals
    }
    QString digitos = r.abs().toString(c.escala);
    digitos.remove(QLatin1Char('.'));
    while (digitos.size() > c.escala + 1 && digitos.startsWith(QLatin1Char('0')))
        digitos.remove(0, 1);
    if (digitos.size() > c.precisao) throw foraDaFaixa();
    return r;
}

// Read as Windows-1252, the bytes the code page leaves undefined come out as
// C1 control characters: no product text or number carries them.
bool temByteIndefinido(QStringView texto) {
    for (const QChar ch : texto)
        if (ch.unicode() >= 0x80 && ch.unicode() <= 0x9F) return true;
    return false;
}

// Converts the record's fields; the record is skipped at the first field that
// marks it so, and the file fails at the first one that is not valid.
void montaRegistro(const QString& linha, bool leTributoLei, LinhaProduto& r) {
    const auto descarta = [&r](const Campo& c) {
        r.tipo = LinhaProduto::Tipo::Descartada;
        r.campo = nomeCampo(c);
    };
    r.tipo = LinhaProduto::Tipo::Produto;
    for (size_t i = 0; i < kLayout.size(); ++i) {
        const Campo& c = kLayout[i];
        const QStringView texto = QStringView(linha).mid(c.leiaute.inicio - 1, c.leiaute.tamanho).trimmed();
        if (temByteIndefinido(texto)) return descarta(c);
        QVariant& v = r.valores[i];
        switch (c.conversao) {
        case Conversao::Texto:
            v = texto.left(c.largura).toString();
            break;
        case Conversao::Codigo: {
            if (texto.isEmpty()) {
                v = QString::fromLatin1(c.padrao);
                break;
            }
            qint64 n = 0;
            if (texto.size() != c.largura || texto.startsWith(u'-') || texto.startsWith(u'+') ||
                !leInteiro(texto, n))
                return descarta(c);
            v = texto.toString();
            break;
        }
        case Conversao::Inteiro: {
            qint64 n = 0;
            if (!leInteiro(texto, n) || n < INT32_MIN || n > INT32_MAX) {
                if (c.descarta) return descarta(c);
                throw ErroCaptura(nomeCampo(c) + QStringLiteral(" não é um número inteiro válido: '") +
                                  texto.toString() + QLatin1Char('\''));
            }
            if (c.semSinal && n < 0) return descarta(c);
            v = int(n);
            break;
        }
        case Conversao::Numero:
        case Conversao::NumeroSeNaoZero:
        case Conversao::NumeroDaColuna:
        case Conversao::TributoLei: {
            if (c.conversao == Conversao::TributoLei && !leTributoLei) break;
            if (c.conversao == Conversao::NumeroDaColuna && texto.isEmpty()) break;
            Decimal d;
            if (!leNumero(texto, d)) {
                if (c.descarta) return descarta(c);
                throw ErroCaptura(nomeCampo(c) + QStringLiteral(" não é um número válido: '") +
                                  texto.toString() + QLatin1Char('\''));
            }
            d = ajustaColuna(c, d, texto);
            if (c.semSinal && d.isNegative()) return descarta(c);
            if (c.conversao == Conversao::NumeroSeNaoZero && d.isZero()) break;
            v = d.toString();
            break;
        }
        }
    }
}

// Control characters have no place in a text record (NUL marks a binary file).
int controleNaLinha(QByteArrayView bytes) {
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b < 0x20 && b != '\t') || b == 0x7F) return b;
    }
    return -1;
}

// Tells a UTF-8 record from a Windows-1252 one: Portuguese Windows-1252 text
// almost never forms valid multi-byte UTF-8 sequences, UTF-8 text always does.
bool ehUtf8(QByteArrayView bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    bool multibyte = false;
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        int seguintes = 0;
        if (b >= 0xC2 && b <= 0xDF)
            seguintes = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            seguintes = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            seguintes = 3;
        else
            return false;
        if (i + seguintes >= n) return false;
        for (int k = 1; k <= seguintes; ++k)
            if ((p[i + k] & 0xC0) != 0x80) return false;
        multibyte = true;
        i += seguintes + 1;
    }
    return multibyte;
}

} // namespace

LinhaProduto LeLinhaProduto(QByteArrayView bytes, int numero, bool leTributoLei) {
    const QString prefixo = QStringLiteral("Linha %1").arg(numero);
    if (numero == 1 && bytes.startsWith("\xEF\xBB\xBF"))
        throw ErroCaptura(
            QStringLiteral("Arquivo em UTF-8; o arquivo de produtos deve estar em Windows-1252"));
    if (bytes.contains('\0'))
        throw ErroCaptura(prefixo + QStringLiteral(" contém bytes nulos: não é um arquivo de texto"));
    LinhaProduto r;
    // Only the first three characters decide; the rest is decoded for a record only.
    if (bytes.first(qMin<qsizetype>(bytes.size(), 3)).trimmed() != "PRO") return r;
    if (const int b = controleNaLinha(bytes); b >= 0)
        throw ErroCaptura(
            prefixo + QStringLiteral(" contém o caractere de controle 0x%1").arg(b, 2, 16, QLatin1Char('0')));
    // Read as Windows-1252, a UTF-8 record shifts its columns: prices would land wrong.
    if (ehUtf8(bytes))
        throw ErroCaptura(prefixo +
                          QStringLiteral(" em UTF-8; o arquivo de produtos deve estar em Windows-1252"));
    try {
        montaRegistro(fromCp1252(bytes.toByteArray()), leTributoLei, r);
    } catch (const ErroCaptura& e) {
        throw ErroCaptura(prefixo + QStringLiteral(": ") + e.mensagem);
    }
    return r;
}

const Leiaute& LeiauteProduto() {
    static const Leiaute leiaute = [] {
        Leiaute l{{QStringLiteral("ID"), 1, 3, TipoCampo::Identificador, 0,
                   QStringLiteral("Ident.Registro=\"PRO\"")}};
        for (const Campo& c : kLayout)
            l << c.leiaute;
        return l;
    }();
    return leiaute;
}

QString SqlInsercaoProdutos() {
    QStringList colunas, valores;
    for (const Campo& c : kLayout) {
        colunas << c.leiaute.nome;
        valores << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO PRODUTOS (") + colunas.join(QLatin1Char(',')) +
           QStringLiteral(") VALUES (") + valores.join(QLatin1Char(',')) + QLatin1Char(')');
}

} // namespace kpdv::shell
