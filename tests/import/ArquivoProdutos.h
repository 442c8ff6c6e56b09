#pragma once

#include "platform/core/Cp1252.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>

namespace kpdv::test {

// The product file's fixed columns (1-based start, length), written from the
// layout the back office produces.
struct ColunaArquivo {
    const char* nome;
    int inicio;
    int tamanho;
};

inline constexpr std::array<ColunaArquivo, 31> kColunasProduto = {{
    {"PROCOD", 5, 25},
    {"PRODES", 31, 60},
    {"PROALI", 92, 13},
    {"PROVEN", 106, 13},
    {"PROUND", 120, 5},
    {"PROREDICM", 126, 13},
    {"PROVRCUSTO", 140, 13},
    {"PRODESC", 154, 13},
    {"PROVRCMS", 168, 7},
    {"PROCODINT", 176, 11},
    {"PROTXTFISAPLTOD", 187, 1},
    {"PROFATOR", 189, 10},
    {"PROPE", 203, 10},
    {"PROOBRFATUNDAUX", 214, 1},
    {"DESCR_IMP", 216, 60},
    {"TRIB_LEI_TRANSP", 277, 13},
    {"PRONCM", 294, 8},
    {"PROCST_ICMS", 303, 3},
    {"PROCST_PIS", 307, 2},
    {"PROALIQ_PIS", 310, 16},
    {"PROCST_COFINS", 327, 2},
    {"PROALIQ_COFINS", 330, 16},
    {"PROCST_IPI", 347, 2},
    {"PROALIQ_IPI", 350, 9},
    {"PROFATOR_QTD_TRIB", 360, 16},
    {"PROVLR_IPI_PAUTA", 377, 16},
    {"PROORIGEM_MERC", 394, 1},
    {"PROCFOP", 396, 4},
    {"PROCODBARPE", 401, 14},
    {"PROCST_IBSCBS", 416, 3},
    {"PROCCLASSTRIB", 420, 6},
}};

using Campos = QHash<QString, QString>;

// A valid product with every field filled, numbers in the station's notation.
inline Campos produtoValido(int codigoInterno,
                            const QString& descricao = QStringLiteral("ARROZ TIPO 1 5KG")) {
    return {{"PROCOD", QString::number(7890000 + codigoInterno)},
            {"PRODES", descricao},
            {"PROALI", "18"},
            {"PROVEN", "12,50"},
            {"PROUND", "UN"},
            {"PROREDICM", "0,00"},
            {"PROVRCUSTO", "7,10"},
            {"PRODESC", "5,00"},
            {"PROVRCMS", "0,30"},
            {"PROCODINT", QString::number(codigoInterno)},
            {"PROTXTFISAPLTOD", "N"},
            {"PROFATOR", "1,000"},
            {"PROPE", "6,000"},
            {"PROOBRFATUNDAUX", "N"},
            {"DESCR_IMP", descricao},
            {"TRIB_LEI_TRANSP", "13,45"},
            {"PRONCM", "10063021"},
            {"PROCST_ICMS", "000"},
            {"PROCST_PIS", "01"},
            {"PROALIQ_PIS", "1,6500"},
            {"PROCST_COFINS", "01"},
            {"PROALIQ_COFINS", "7,6000"},
            {"PROCST_IPI", "99"},
            {"PROALIQ_IPI", "0,0000"},
            {"PROFATOR_QTD_TRIB", "1,000"},
            {"PROVLR_IPI_PAUTA", "0,0000"},
            {"PROORIGEM_MERC", "0"},
            {"PROCFOP", "5102"},
            {"PROCODBARPE", QString::number(7891000000000LL + codigoInterno)}};
}

// A "PRO" record of 414 characters, or longer when it carries the tax
// reform's fields; numbers right-aligned as the back office writes them,
// texts left-aligned, values cut to their field.
inline QString registroProduto(const Campos& campos) {
    int tamanho = 414;
    for (const ColunaArquivo& c : kColunasProduto)
        if (campos.contains(QString::fromLatin1(c.nome)))
            tamanho = std::max(tamanho, c.inicio - 1 + c.tamanho);
    QString linha(tamanho, QLatin1Char(' '));
    linha.replace(0, 3, QStringLiteral("PRO"));
    for (const ColunaArquivo& c : kColunasProduto) {
        const QString nome = QString::fromLatin1(c.nome);
        if (!campos.contains(nome)) continue;
        const QString valor = campos.value(nome).left(c.tamanho);
        const bool numero = !valor.isEmpty() && (valor[0].isDigit() || valor[0] == QLatin1Char('-')) &&
                            nome != QLatin1String("PROCOD") && nome != QLatin1String("PRONCM") &&
                            nome != QLatin1String("PROCODBARPE") && c.tamanho > 4;
        const QString campo = numero ? valor.rightJustified(c.tamanho) : valor.leftJustified(c.tamanho);
        linha.replace(c.inicio - 1, c.tamanho, campo);
    }
    return linha;
}

// Lines ended by CR LF, in Windows-1252.
inline QByteArray arquivoProdutos(const QStringList& linhas) {
    return toCp1252(linhas.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n"));
}

} // namespace kpdv::test
