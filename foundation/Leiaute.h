#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVector>
#include <functional>
#include <stdexcept>

namespace kpdv {

// Fixed-position text records exchanged with the back office: one table of
// fields per record type drives the reader, the writers and the layout windows,
// so they cannot disagree.
enum class TipoCampo {
    Identificador, // the record type ("VDA", "MOV", "PRO")
    Numero,        // zero-filled, decimal comma; `casas` decimals, half-up
    Texto,         // blank-filled on the right
    Data,          // dd/MM/yyyy
    DataHora,      // dd/MM/yyyy hh:mm:ss
};

struct CampoLeiaute {
    QString nome;    // the column; "ID" for the record type
    int inicio = 0;  // 1-based
    int tamanho = 0; // characters in the record
    TipoCampo tipo = TipoCampo::Texto;
    int casas = 0;     // numbers: decimals (rounding and shown width)
    QString descricao; // the layout window's text; empty: not listed
};

using Leiaute = QVector<CampoLeiaute>;

// A value that the record cannot carry (an amount beyond its field).
class ErroLeiaute : public std::runtime_error {
public:
    explicit ErroLeiaute(const QString& m) : std::runtime_error(m.toStdString()), mensagem(m) {}
    QString mensagem;
};

// The kind as the layout windows show it: "N(15,2)", "A(40)", "dd/MM/yyyy".
QString DescreveTipo(const CampoLeiaute& campo);

// One field's text, exactly `tamanho` characters. Numbers are rounded half-up
// to their decimals, negatives written as zero; a number too long for its
// field throws ErroLeiaute. Texts are cut to the field; characters outside
// Windows-1252 become '?' and control characters (CR, LF) blanks.
QString FormataCampo(const CampoLeiaute& campo, const QVariant& valor);

// The record: each field at its position, one blank between fields. `valor`
// gives each field's value by its table entry; the identifier writes `tipo`.
QString MontaRegistro(const Leiaute& leiaute, const QString& tipo,
                      const std::function<QVariant(const CampoLeiaute&)>& valor);

// The characters a record occupies: the end of its last field.
int TamanhoRegistro(const Leiaute& leiaute);

} // namespace kpdv
