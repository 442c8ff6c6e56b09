#pragma once

#include "platform/core/Decimal.h"

#include <QChar>
#include <QDateTime>
#include <QString>
#include <QVariant>
#include <optional>

namespace kpdv::db {
class Dataset;
}

namespace kpdv {

// Message boxes: kind "I" information, "E" error; any other kind shows nothing.
void MostraAviso(const QString& texto, const QString& tipo);
// Yes/No question; default "N" makes No the default button, any other letter Yes.
bool Confirma(const QString& texto, const QString& padrao);

// Database shortcuts. The field list and condition are the caller's own SQL
// text (never outside input); database errors pass to the caller (db::Error).
bool AbreConsulta(db::Dataset& consulta, const QString& tabela, const QString& campos,
                  const QString& condicao);
QDateTime DataHoraServidor(db::Dataset& consulta);
void ReabreConsulta(db::Dataset& consulta);

// Text and number conversions.
QString Espacos(int quantidade);
QString FormataNumero(const QVariant& valor, int largura, int decimais);
QString AlinhaTexto(const QVariant& valor, int largura, const QString& modo);
QString DataSQL(const QString& data);
Decimal TextoParaNumero(const QString& texto); // throws DecimalError
QString VirgulaParaPonto(const QString& texto);
QString PontoParaVirgula(const QString& texto);
Decimal Arredonda(const Decimal& valor, int decimais);

// An item's unit price as the sale row and the coupon carry it: cents, half up.
Decimal PrecoUnitario(const Decimal& preco);
// An item's value: quantity (three places) times its unit price, rounded to
// cents as the fiscal device rounds it (Arredonda), less the item's discount.
// The screen, the stored sale and the coupon all total with this.
Decimal ValorItem(const Decimal& quantidade, const Decimal& preco, const Decimal& desconto = Decimal());

// A buyer document as typed, digits (and, for the alphanumeric CNPJ, upper
// case letters in its first 12 places) only: which kind it is when its check
// digits hold. Repeated digits ("11111111111") are invalid.
enum class TipoDocumento { Invalido, CPF, CNPJ, CNPJAlfanumerico };
TipoDocumento ClassificaCpfCnpj(const QString& texto);
// 'F' valid CPF, 'J' valid CNPJ (either kind), ' ' otherwise; a character
// other than a digit or an upper case letter throws DecimalError.
QChar ValidaCpfCnpj(const QString& numero);

struct CMC7 {
    QString banco;
    QString agencia;
    QString cheque;
    QString ultimoDigito;
    QString conta;
};
CMC7 LeCMC7(const QString& linha);
// A reader's line ("<" 8 digits "<" 10 digits ">" 12 digits ":", the
// separators optional) with its three check digits verified, split as
// LeCMC7 does; nothing for anything else.
std::optional<CMC7> LeCMC7Conferido(const QString& linha);

QString NomeEstacao();
QString VersaoPrograma();

// Byte-wise shift cipher on Windows-1252 text: modo 'E' or 'D'. The program's
// callers pass ChaveCriptografia() (foundation/ChaveCripto.h) as the key.
QString Criptografa(const QString& texto, QChar modo, QChar chave);
// Sum of the decimal digits repeated until one digit is left.
int RaizDigital(int numero);

} // namespace kpdv
