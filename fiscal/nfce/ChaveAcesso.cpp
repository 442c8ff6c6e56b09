/*
 * Builds and checks the 44-character access key of a fiscal document and maps a state's
 * abbreviation to its numeric code. MontaChave validates each part, pads it to a fixed width and
 * appends the digit from DigitoChave; ChaveValida recomputes that digit over the first 43
 * characters.
 */
#include "fiscal/nfce/ChaveAcesso.h"

#include "platform/core/DigitoVerificador.h"

#include <QHash>
#include <QRegularExpression>

#include <stdexcept>

namespace kpdv::nfce {

// Expects the key without its last character; passing all 44 would count the check digit itself.
int DigitoChave(const QString& chave43) {
    return DigitoModulo11(chave43);
}

namespace {

const QRegularExpression& formaChave() {
    // Six digits for state and yyMM, twelve characters of the CNPJ that may be letters, then 26
    // digits: 2 of the CNPJ, 2 model, 3 series, 9 number, 1 tpEmis, 8 cNF and 1 check digit.
    static const QRegularExpression re(QStringLiteral("^[0-9]{6}[0-9A-Z]{12}[0-9]{26}$"));
    return re;
}

[[noreturn]] void foraDaFaixa(const char* campo) {
    throw std::invalid_argument(std::string("chave de acesso: ") + campo + " inválido");
}

} // namespace

QString MontaChave(const PartesChave& p) {
    static const QRegularExpression cnpj(QStringLiteral("^[0-9A-Z]{12}[0-9]{2}$"));
    static const QRegularExpression cnf(QStringLiteral("^[0-9]{8}$"));
    // The limits here and below keep each part within its width, as padding lengthens a short
    // value but does not cut a long one.
    if (p.cUF < 11 || p.cUF > 53) foraDaFaixa("cUF");
    // The key keeps two digits of the year, so the century has to be implied.
    if (!p.emissao.isValid() || p.emissao.year() < 2000) foraDaFaixa("mês de emissão");
    if (!cnpj.match(p.cnpj).hasMatch()) foraDaFaixa("CNPJ");
    if (p.modelo != 55 && p.modelo != 65) foraDaFaixa("modelo");
    if (p.serie < 0 || p.serie > 999) foraDaFaixa("série");
    if (p.numero < 1 || p.numero > 999999999) foraDaFaixa("número");
    if (p.tpEmis < 1 || p.tpEmis > 9) foraDaFaixa("tpEmis");
    if (!cnf.match(p.cNF).hasMatch()) foraDaFaixa("cNF");
    // State 35, January 2025, CNPJ 12345678000195, model 65, series 1, number 123, tpEmis 1 and
    // cNF 12345678 give 35 2501 12345678000195 65 001 000000123 1 12345678 without the spaces, 43
    // characters.
    const QString base = QStringLiteral("%1%2%3%4%5%6%7%8")
                             .arg(p.cUF, 2, 10, QLatin1Char('0'))
                             .arg(p.emissao.toString(QStringLiteral("yyMM")), p.cnpj)
                             .arg(p.modelo, 2, 10, QLatin1Char('0'))
                             .arg(p.serie, 3, 10, QLatin1Char('0'))
                             .arg(p.numero, 9, 10, QLatin1Char('0'))
                             .arg(p.tpEmis)
                             .arg(p.cNF);
    return base + QString::number(DigitoChave(base));
}

bool ChaveValida(const QString& chave) {
    // Must come first: it guarantees that position 43 exists and holds a digit.
    if (!formaChave().match(chave).hasMatch()) return false;
    return DigitoChave(chave.left(43)) == chave.at(43).digitValue();
}

std::optional<int> CodigoUF(const QString& uf) {
    static const QHash<QString, int> codigos = {
        {QStringLiteral("RO"), 11}, {QStringLiteral("AC"), 12}, {QStringLiteral("AM"), 13},
        {QStringLiteral("RR"), 14}, {QStringLiteral("PA"), 15}, {QStringLiteral("AP"), 16},
        {QStringLiteral("TO"), 17}, {QStringLiteral("MA"), 21}, {QStringLiteral("PI"), 22},
        {QStringLiteral("CE"), 23}, {QStringLiteral("RN"), 24}, {QStringLiteral("PB"), 25},
        {QStringLiteral("PE"), 26}, {QStringLiteral("AL"), 27}, {QStringLiteral("SE"), 28},
        {QStringLiteral("BA"), 29}, {QStringLiteral("MG"), 31}, {QStringLiteral("ES"), 32},
        {QStringLiteral("RJ"), 33}, {QStringLiteral("SP"), 35}, {QStringLiteral("PR"), 41},
        {QStringLiteral("SC"), 42}, {QStringLiteral("RS"), 43}, {QStringLiteral("MS"), 50},
        {QStringLiteral("MT"), 51}, {QStringLiteral("GO"), 52}, {QStringLiteral("DF"), 53},
    };
    // Spaces around the text and lower case are accepted, so " sp " gives 35; an unknown state
    // gives nullopt.
    const auto it = codigos.constFind(uf.trimmed().toUpper());
    if (it == codigos.constEnd()) return std::nullopt;
    return *it;
}

} // namespace kpdv::nfce
