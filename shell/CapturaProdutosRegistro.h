#pragma once

#include "foundation/Leiaute.h"

#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <array>
#include <stdexcept>

namespace kpdv::shell {

// A failure that stops the whole file; its text goes into the general log line.
struct ErroCaptura : std::runtime_error {
    explicit ErroCaptura(const QString& m) : std::runtime_error(m.toStdString()), mensagem(m) {}
    QString mensagem;
};

inline constexpr int kCamposProduto = 31;
// A line longer than this is not a product file's line.
inline constexpr qint64 kLinhaMaximaProduto = 65536;

// One line of the product file, read and converted for PRODUTOS.
struct LinhaProduto {
    enum class Tipo {
        Outra,      // not a "PRO" record: skipped
        Produto,    // `valores` holds the row, in the order of SqlInsercaoProdutos()
        Descartada, // the record is skipped with the message naming `campo`
    };
    Tipo tipo = Tipo::Outra;
    std::array<QVariant, kCamposProduto> valores;
    QString campo;
};

// Reads line `numero` (1-based) of a product file: its Windows-1252 bytes
// without the line end. Throws ErroCaptura, naming the line, for what fails
// the whole file (a number that is not one, a value beyond its column,
// control or NUL bytes, UTF-8 text).
LinhaProduto LeLinhaProduto(QByteArrayView bytes, int numero, bool leTributoLei);

// The product record: the type, then every field the reader takes, in file
// order; the fields with a description are the ones the layout window lists.
const Leiaute& LeiauteProduto();

// The INSERT with one placeholder per value of LinhaProduto::valores.
QString SqlInsercaoProdutos();

} // namespace kpdv::shell
