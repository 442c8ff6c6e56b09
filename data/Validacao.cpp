#include "data/Validacao.h"

#include "foundation/Biblio.h"
#include "platform/core/Decimal.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <iterator>

namespace kpdv::data {

namespace {

bool ehControle(QChar c) {
    const QChar::Category cat = c.category();
    return cat == QChar::Other_Control || cat == QChar::Separator_Line || cat == QChar::Separator_Paragraph;
}

bool temControle(const QString& s) {
    return std::any_of(s.begin(), s.end(), ehControle);
}

// Zero-width characters and direction marks, embeddings, overrides and
// isolates are all format characters.
bool temInvisivel(const QString& s) {
    return std::any_of(s.begin(), s.end(), [](QChar c) { return c.category() == QChar::Other_Format; });
}

bool comparaNome(const QString& a, const char* b) {
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Settings and cash columns that hold an amount or a percentage.
bool ehValorNaoNegativo(const QString& coluna) {
    static const char* const nomes[] = {"PARDESCMAX",    "PARDESCVLR",   "PARDIFACE",
                                        "PARDESCTICKET", "PARDIFACEVLR", "CXAFUNCXAINI"};
    return std::any_of(std::begin(nomes), std::end(nomes),
                       [&](const char* n) { return comparaNome(coluna, n); });
}

bool ehSenha(const QString& coluna) {
    return comparaNome(coluna, "PARSENDSCINC") || comparaNome(coluna, "USUSEN");
}

// The NFC-e settings that take only some values: the reason a typed text is
// refused, empty when it is not (or the column has no such rule).
QString problemaNFCe(const QString& coluna, const QString& texto) {
    const QString t = texto.trimmed();
    const auto faixa = [&](qlonglong minimo, qlonglong maximo) -> QString {
        bool ok = false;
        const qlonglong v = t.toLongLong(&ok);
        if (ok && v >= minimo && v <= maximo) return {};
        return coluna + QStringLiteral(": informe um número de %1 a %2.").arg(minimo).arg(maximo);
    };
    const auto formato = [&](const char* padrao, const char* descricao) -> QString {
        if (QRegularExpression(QStringLiteral("^(?:%1)$").arg(QLatin1String(padrao))).match(t).hasMatch())
            return {};
        return coluna + QStringLiteral(": ") + QString::fromUtf8(descricao);
    };
    if (comparaNome(coluna, "NFCE_EMISSAO")) return formato("SAT|NFCE", "informe SAT ou NFCE.");
    if (comparaNome(coluna, "NFCE_UF"))
        return formato("AC|AL|AM|AP|BA|CE|DF|ES|GO|MA|MG|MS|MT|PA|PB|PE|PI|PR|RJ|RN|RO|RR|RS|SC|SE|SP|TO",
                       "informe a sigla de uma UF (SP, RJ, ...).");
    if (comparaNome(coluna, "NFCE_TPAMB")) return formato("1|2", "informe 1 (produção) ou 2 (homologação).");
    if (comparaNome(coluna, "NFCE_VERSAO_QRCODE")) return formato("2|3", "informe 2 ou 3.");
    if (comparaNome(coluna, "NFCE_SERIE")) return faixa(0, 999);
    if (comparaNome(coluna, "NFCE_PROXIMO_NUMERO")) return faixa(1, 999999999);
    if (comparaNome(coluna, "NFCE_ID_CSC")) return faixa(0, 999999);
    if (comparaNome(coluna, "NFCE_TEMPO_LIMITE")) return faixa(1, 300);
    if (comparaNome(coluna, "NFCE_EMIT_CRT")) return formato("1|2|3|4", "informe 1, 2, 3 ou 4.");
    // CNPJs are taken as text: letters enter them from 2026.
    if (comparaNome(coluna, "NFCE_EMIT_CNPJ") || comparaNome(coluna, "NFCE_RESPTEC_CNPJ")) {
        if (QString p = formato("[0-9A-Z]{12}[0-9]{2}", "informe os 14 caracteres do CNPJ, sem pontuação.");
            !p.isEmpty())
            return p;
        const TipoDocumento tipo = ClassificaCpfCnpj(t);
        if (tipo != TipoDocumento::CNPJ && tipo != TipoDocumento::CNPJAlfanumerico)
            return coluna + QStringLiteral(": CNPJ inválido (dígitos verificadores não conferem).");
        return {};
    }
    if (comparaNome(coluna, "NFCE_EMIT_CMUN"))
        return formato("[0-9]{7}", "informe os 7 dígitos do código IBGE.");
    if (comparaNome(coluna, "NFCE_EMIT_CEP")) return formato("[0-9]{8}", "informe os 8 dígitos do CEP.");
    if (comparaNome(coluna, "NFCE_EMIT_IE"))
        return formato("[0-9]{2,14}|ISENTO", "informe só os dígitos ou ISENTO.");
    if (coluna.startsWith(QLatin1String("NFCE_ALIQ_"), Qt::CaseInsensitive))
        return ProblemaAliquotaIBSCBS(coluna, t);
    return {};
}

} // namespace

QString ProblemaAliquotaIBSCBS(const QString& coluna, const QString& texto) {
    const QString t = texto.trimmed();
    Decimal d;
    const bool ok = t.contains(QLatin1Char(',')) ? Decimal::tryParseBr(t, d) : Decimal::tryParse(t, d);
    if (ok && !d.isNegative() && d <= Decimal::fromInt(100) && d.rounded(4, Rounding::Truncate) == d)
        return {};
    return coluna + QStringLiteral(": informe um percentual de 0 a 100, com até 4 casas decimais.");
}

QString ProblemaNomeUsuario(const QString& nome) {
    if (nome.isEmpty()) return QStringLiteral("Nome de usuário vazio.");
    if (nome.size() > kTamanhoMaxNomeUsuario)
        return QStringLiteral("Nome de usuário com mais de %1 caracteres.").arg(kTamanhoMaxNomeUsuario);
    if (temControle(nome)) return QStringLiteral("Nome de usuário com caracteres de controle.");
    if (temInvisivel(nome))
        return QStringLiteral("Nome de usuário com caracteres invisíveis ou de direção de texto.");
    return {};
}

QString ProblemaSenha(const QString& senha) {
    if (senha.isEmpty()) return QStringLiteral("Senha vazia.");
    if (senha.size() > kTamanhoMaxSenha)
        return QStringLiteral("Senha com mais de %1 caracteres.").arg(kTamanhoMaxSenha);
    if (temControle(senha) || temInvisivel(senha))
        return QStringLiteral("Senha com caracteres de controle ou invisíveis.");
    return {};
}

QString ProblemaCodigoAtivacao(const QString& codigo) {
    if (codigo.size() < kCodigoAtivacaoMin || codigo.size() > kCodigoAtivacaoMax)
        return QStringLiteral("O código de ativação deve ter de %1 a %2 caracteres.")
            .arg(kCodigoAtivacaoMin)
            .arg(kCodigoAtivacaoMax);
    // '|' separates the fields of a command to the device.
    if (temControle(codigo) || temInvisivel(codigo) || codigo.contains(QLatin1Char('|')))
        return QStringLiteral("O código de ativação tem caracteres não aceitos pelo SAT.");
    return {};
}

ColunaDeclarada ColunaFundoCaixa() {
    return {QStringLiteral("CxaFunCxaIni"), QStringLiteral("NUMERIC(15,2)")};
}

int TamanhoDeclarado(const QString& tipo) {
    static const QRegularExpression re(QStringLiteral("^(?:VAR)?CHAR\\((\\d+)\\)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const auto m = re.match(tipo.trimmed());
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

QString ProblemaDecimal(const ColunaDeclarada& coluna, const Decimal& valor) {
    static const QRegularExpression re(QStringLiteral("^NUMERIC\\((\\d+),(\\d+)\\)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    if (valor.isNegative() && ehValorNaoNegativo(coluna.nome))
        return coluna.nome + QStringLiteral(" não aceita valor negativo.");
    const auto m = re.match(coluna.tipo.trimmed());
    if (!m.hasMatch()) return {};
    const int precisao = m.captured(1).toInt();
    const int escala = m.captured(2).toInt();
    QString digitos = valor.rounded(escala, Rounding::HalfUp).abs().toString(escala);
    digitos.remove(QLatin1Char('.'));
    while (digitos.size() > escala + 1 && digitos.startsWith(QLatin1Char('0')))
        digitos.remove(0, 1);
    if (digitos.size() > precisao)
        return coluna.nome + QStringLiteral(" não comporta o valor (até %1 dígitos, %2 decimais).")
                                 .arg(precisao)
                                 .arg(escala);
    return {};
}

QVariant ValorDigitado(const ColunaDeclarada& c, const QString& texto) {
    static const QRegularExpression reNumerico(QStringLiteral("^NUMERIC\\((\\d+),(\\d+)\\)$"),
                                               QRegularExpression::CaseInsensitiveOption);
    const auto falha = [](const QString& m) { return ErroValidacao(m); };
    if (texto.isEmpty()) return QVariant();
    if (const QString p = problemaNFCe(c.nome, texto); !p.isEmpty()) throw falha(p);
    const QString tipo = c.tipo.trimmed().toUpper();
    if (tipo == QLatin1String("INTEGER")) {
        bool ok = false;
        const int v = texto.trimmed().toInt(&ok);
        if (!ok) throw falha(c.nome + QStringLiteral(" espera um número inteiro: ") + texto);
        return v;
    }
    if (const auto m = reNumerico.match(tipo); m.hasMatch()) {
        Decimal d;
        const bool ok = texto.contains(QLatin1Char(',')) ? Decimal::tryParseBr(texto.trimmed(), d)
                                                         : Decimal::tryParse(texto.trimmed(), d);
        if (!ok) throw falha(c.nome + QStringLiteral(" espera um número: ") + texto);
        if (const QString p = ProblemaDecimal(c, d); !p.isEmpty()) throw falha(p);
        return d.rounded(m.captured(2).toInt(), Rounding::HalfUp).toVariant();
    }
    if (tipo.startsWith(QLatin1String("DATETIME"))) {
        for (const QString& fmt : {QStringLiteral("yyyy-MM-dd HH:mm:ss"), QStringLiteral("yyyy-MM-dd"),
                                   QStringLiteral("dd/MM/yyyy HH:mm:ss"), QStringLiteral("dd/MM/yyyy")}) {
            const QDateTime dt = QDateTime::fromString(texto.trimmed(), fmt);
            if (dt.isValid()) return dt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        throw falha(c.nome + QStringLiteral(" espera uma data (dd/mm/aaaa): ") + texto);
    }
    if (ehSenha(c.nome)) {
        if (const QString p = ProblemaSenha(texto); !p.isEmpty())
            throw falha(c.nome + QStringLiteral(": ") + p);
        return texto;
    }
    if (comparaNome(c.nome, "SAT_COD_ATIVACAO")) {
        if (const QString p = ProblemaCodigoAtivacao(texto); !p.isEmpty()) throw falha(p);
        return texto;
    }
    if (comparaNome(c.nome, "USUNOM")) {
        if (const QString p = ProblemaNomeUsuario(texto); !p.isEmpty()) throw falha(p);
        return texto;
    }
    if (temControle(texto)) throw falha(c.nome + QStringLiteral(" não aceita caracteres de controle."));
    if (const int n = TamanhoDeclarado(tipo); n >= 0 && texto.size() > n)
        throw falha(c.nome + QStringLiteral(" aceita no máximo %1 caracteres.").arg(n));
    return texto;
}

} // namespace kpdv::data
