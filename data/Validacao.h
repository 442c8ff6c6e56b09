#pragma once

#include <QString>
#include <QVariant>
#include <stdexcept>

namespace kpdv {
class Decimal;
}

namespace kpdv::data {

// One rule per column a person types into, with sizes and ranges from the
// local schema; the admin tool and the windows use the same rules. Each
// Problema... function returns an empty text when the value is accepted, or
// a sentence saying why it is not.

inline constexpr int kTamanhoMaxNomeUsuario = 15; // USUARIOS.USUNOM VARCHAR(15)
inline constexpr int kTamanhoMaxSenha = 64;
// What the SAT accepts as its activation code.
inline constexpr int kCodigoAtivacaoMin = 8;
inline constexpr int kCodigoAtivacaoMax = 32;

// A user name as the login delivers it (trimmed, upper case): no control,
// zero-width or direction-changing characters, which would make two names
// look alike or a name impossible to type.
QString ProblemaNomeUsuario(const QString& nome);
// A password as the login delivers it.
QString ProblemaSenha(const QString& senha);
QString ProblemaCodigoAtivacao(const QString& codigo);

// A column as the schema declares it: "VARCHAR(40)", "CHAR(1)",
// "NUMERIC(9,2)", "INTEGER", "DATETIME".
struct ColunaDeclarada {
    QString nome;
    QString tipo;
};

// The cash day's opening fund, CAIXA.CxaFunCxaIni.
ColunaDeclarada ColunaFundoCaixa();

// The declared size of a text column; -1 for other types.
int TamanhoDeclarado(const QString& tipo);

// A number for a NUMERIC column: fits its precision at its scale (rounded
// half up to the scale first), never negative for an amount or percentage.
QString ProblemaDecimal(const ColunaDeclarada& coluna, const Decimal& valor);
// An IBS/CBS rate of the NFC-e settings (NFCE_ALIQ_...): empty when `texto`
// ("0,9" or "0.9") is a percentage from 0 to 100 with at most the four
// decimals the layout writes; otherwise the message, naming the column.
QString ProblemaAliquotaIBSCBS(const QString& coluna, const QString& texto);

class ErroValidacao : public std::runtime_error {
public:
    explicit ErroValidacao(const QString& mensagem)
        : std::runtime_error(mensagem.toStdString()), m_mensagem(mensagem) {}
    const QString& mensagem() const noexcept { return m_mensagem; }

private:
    QString m_mensagem;
};

// Typed text turned into the value to store under the column's rule; empty
// text is null (clears the value). Throws ErroValidacao naming the column.
QVariant ValorDigitado(const ColunaDeclarada& coluna, const QString& texto);

} // namespace kpdv::data
