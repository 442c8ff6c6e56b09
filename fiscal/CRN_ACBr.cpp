#include "fiscal/CRN_ACBr.h"

#include <QHash>

namespace kpdv::fiscal {

using namespace kpdv::sat;

namespace {

template <typename E> E busca(const QHash<QString, E>& tabela, const QString& texto, E padrao) {
    const auto it = tabela.constFind(texto);
    return it == tabela.constEnd() ? padrao : *it;
}

// The PIS and COFINS tables share their codes, in the enumerations' order.
const QStringList& codigosPisCofins() {
    static const QStringList codigos = {
        QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("03"), QStringLiteral("04"),
        QStringLiteral("05"), QStringLiteral("06"), QStringLiteral("07"), QStringLiteral("08"),
        QStringLiteral("09"), QStringLiteral("49"), QStringLiteral("50"), QStringLiteral("51"),
        QStringLiteral("52"), QStringLiteral("53"), QStringLiteral("54"), QStringLiteral("55"),
        QStringLiteral("56"), QStringLiteral("60"), QStringLiteral("61"), QStringLiteral("62"),
        QStringLiteral("63"), QStringLiteral("64"), QStringLiteral("65"), QStringLiteral("66"),
        QStringLiteral("67"), QStringLiteral("70"), QStringLiteral("71"), QStringLiteral("72"),
        QStringLiteral("73"), QStringLiteral("74"), QStringLiteral("75"), QStringLiteral("98"),
        QStringLiteral("99")};
    return codigos;
}

template <typename E> QHash<QString, E> tabelaPisCofins() {
    QHash<QString, E> t;
    const QStringList& codigos = codigosPisCofins();
    for (int i = 0; i < codigos.size(); ++i)
        t.insert(codigos.at(i), static_cast<E>(i));
    return t;
}

} // namespace

TpcnCSTIcms ConverteCSTICMS(const QString& cst) {
    static const QHash<QString, CstIcms> tabela = {
        {QStringLiteral("00"), CstIcms::cst00},
        {QStringLiteral("10"), CstIcms::cst10},
        {QStringLiteral("20"), CstIcms::cst20},
        {QStringLiteral("30"), CstIcms::cst30},
        {QStringLiteral("40"), CstIcms::cst40},
        {QStringLiteral("41"), CstIcms::cst41},
        {QStringLiteral("45"), CstIcms::cst45},
        {QStringLiteral("50"), CstIcms::cst50},
        {QStringLiteral("51"), CstIcms::cst51},
        {QStringLiteral("60"), CstIcms::cst60},
        {QStringLiteral("70"), CstIcms::cst70},
        {QStringLiteral("80"), CstIcms::cst80},
        {QStringLiteral("81"), CstIcms::cst81},
        {QStringLiteral("90"), CstIcms::cst90},
        {QStringLiteral("cstPart10"), CstIcms::cstPart10},
        {QStringLiteral("cstPart90"), CstIcms::cstPart90},
        {QStringLiteral("cstRep41"), CstIcms::cstRep41},
        {QStringLiteral("cstVazio"), CstIcms::cstVazio},
        {QStringLiteral("cstICMSOutraUF"), CstIcms::cstICMSOutraUF},
        {QStringLiteral("cstICMSSN"), CstIcms::cstICMSSN},
    };
    return busca(tabela, cst, CstIcms::cst00);
}

TpcnCSOSNIcms ConverteCSOSN(const QString& csosn) {
    static const QHash<QString, Csosn> tabela = {
        {QStringLiteral("101"), Csosn::csosn101}, {QStringLiteral("102"), Csosn::csosn102},
        {QStringLiteral("103"), Csosn::csosn103}, {QStringLiteral("201"), Csosn::csosn201},
        {QStringLiteral("202"), Csosn::csosn202}, {QStringLiteral("203"), Csosn::csosn203},
        {QStringLiteral("300"), Csosn::csosn300}, {QStringLiteral("400"), Csosn::csosn400},
        {QStringLiteral("500"), Csosn::csosn500}, {QStringLiteral("900"), Csosn::csosn900},
    };
    return busca(tabela, csosn, Csosn::csosnVazio);
}

TpcnCstPis ConverteCSTPIS(const QString& cst) {
    static const QHash<QString, CstPis> tabela = tabelaPisCofins<CstPis>();
    return busca(tabela, cst, CstPis::pis01);
}

TpcnCstCofins ConverteCSTCOFINS(const QString& cst) {
    static const QHash<QString, CstCofins> tabela = tabelaPisCofins<CstCofins>();
    return busca(tabela, cst, CstCofins::cof01);
}

TpcnCodigoMP ConverteFormaPagto(int formaPagto, int tipoOperacao) {
    switch (formaPagto) {
    case 1:
        return CodigoMP::mpDinheiro;
    case 2:
        return CodigoMP::mpCheque;
    case 3:
        return CodigoMP::mpValeAlimentacao;
    case 4:
        return CodigoMP::mpOutros;
    case 5:
        return tipoOperacao == 1 || tipoOperacao == 3 ? CodigoMP::mpCartaodeCredito
                                                      : CodigoMP::mpCartaodeDebito;
    default:
        return CodigoMP::mpOutros;
    }
}

} // namespace kpdv::fiscal
