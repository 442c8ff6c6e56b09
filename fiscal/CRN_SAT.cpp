/*
 * Turns a finished sale into a CF-e on a SAT device, stores the answer, and recovers, cancels or
 * reprints coupons. A sale goes from MontaVendaFiscal (rows to document) through GeraCFe (header
 * and XML) to EmiteVenda, which writes a VENDA_CFE_ENVIO row before it calls the device;
 * concluiEnvio and armazena then store the answer and delete that row. While the row exists
 * EmiteVenda refuses other sales, and RecuperaPendente settles it from the kept answer or by
 * asking the device about the session. The steps share the component m_sat, which holds the
 * settings, the XML to send and the loaded document, so ConfiguraSAT has to run before its folders
 * and print settings are used.
 */
#include "fiscal/CRN_SAT.h"

#include "data/DataMod.h"
#include "data/DataModRetaguarda.h"
#include "fiscal/CRN_ACBr.h"
#include "fiscal/DocumentoVenda.h"
#include "fiscal/ImpressaoExtrato.h"
#include "fiscal/OperacoesSAT.h"
#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"
#include "platform/db/StoredProc.h"
#include "platform/sat/cfe/CFeXml.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>

namespace kpdv::fiscal {

using sat::FalhaSAT;
using sat::FuncaoSAT;
using sat::RespostaSAT;

namespace {

// The return codes this code branches on: 6000 sale accepted, 7000 coupon cancelled, 11003 the
// session asked for is unknown to the device. ChaveUltimaVendaAceita repeats 6000 as a literal in
// its SQL, so the two must change together.
constexpr int kAceito = 6000;
constexpr int kCancelado = 7000;
constexpr int kSessaoInexistente = 11003;

// Codes stored as text or number; null and blanks count as 0.
int codigoRetorno(const QVariant& v) {
    // Text that is no whole number ends as 0 too: "6000 " gives 6000, "6000x" gives 0. As 0 is
    // neither kAceito nor kCancelado, an unreadable code counts as not accepted.
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : 0;
}

// Waits for an answer keeping the window painted, user input held back.
RespostaSAT aguarda(sat::SatDevice& d, QFuture<RespostaSAT> futuro) {
    // chamadaConcluida says that a call ended, not that this future has its answer, so the future
    // is tested again after each quit. Calling result() before the future is finished would block
    // the thread without painting.
    if (!futuro.isFinished()) {
        QEventLoop laco;
        QObject::connect(&d, &sat::SatDevice::chamadaConcluida, &laco, &QEventLoop::quit);
        while (!futuro.isFinished())
            laco.exec(QEventLoop::ExcludeUserInputEvents);
    }
    return futuro.result();
}

// Refusals before the library was called: nothing reached the device.
bool naoEnviado(FalhaSAT f) {
    // EmiteVenda relies on this list: for these failures it deletes the sending record and the
    // sale may be sent again, while other failures keep the record because a coupon may exist.
    // Adding a failure that can happen after the device got the data would open the way to a
    // second coupon.
    return f == FalhaSAT::NaoInicializado || f == FalhaSAT::ArgumentoInvalido ||
           f == FalhaSAT::SessaoPendente || f == FalhaSAT::Ocupado || f == FalhaSAT::EstadoLocal;
}

// An absent amount is stored as zero, not as null.
QString decimalSql(const std::optional<Decimal>& d) {
    return d ? d->toString(2) : QStringLiteral("0.00");
}

// An absent version becomes a null string, unlike decimalSql, which turns absence into 0.00.
QString versaoTexto(const std::optional<Decimal>& v) {
    return v ? v->toString(2) : QString();
}

// Year first and no separators, so the stored text sorts in date order. An invalid QDate gives an
// empty string.
QString carimbo(const QDate& d) {
    return d.toString(QStringLiteral("yyyyMMdd"));
}
QString carimbo(const QTime& t) {
    // 9:05:07 becomes 090507; the leading zeros keep the width at six.
    return t.toString(QStringLiteral("HHmmss"));
}

QString seis(const std::optional<int>& n) {
    // An absent number gives a null string, so it can't be taken for a document numbered zero.
    return n ? FormataNumero(*n, 6, 0) : QString();
}

QString textoCampo(const RespostaSAT& r, int i) {
    return r.campo(i);
}

// PIS or COFINS of the normal regime. The layout wants the rate as a
// fraction (1.65 % as 0.0165) whatever the CST; CST 05 also fills the ST group.
template <typename Grupo, typename GrupoST, typename Cst>
void preencheContribuicao(const QString& cst, const Decimal& aliquota, const Decimal& base,
                          const Decimal& quantidade, Grupo& g, Decimal Grupo::*percentual,
                          std::optional<GrupoST>& st, Cst (*converte)(const QString&)) {
    // The CST decides which fields are filled: the codes of this list take a base and a
    // percentage, 03 takes a quantity and an amount per unit, and those of the next list state the
    // code alone. A CST found in none of them leaves the group as it was.
    static const QStringList valor = {QStringLiteral("01"), QStringLiteral("02"), QStringLiteral("05"),
                                      QStringLiteral("99")};
    static const QStringList naoTributado = {QStringLiteral("04"), QStringLiteral("06"), QStringLiteral("07"),
                                             QStringLiteral("08"), QStringLiteral("09")};
    if (valor.contains(cst)) {
        // 1.65 becomes 0.0165 and 7.60 becomes 0.0760: four places hold a rate of two decimals
        // without loss.
        const Decimal fracao = aliquota.divide(Decimal::fromInt(100), 4, Rounding::Arredonda);
        g.CST = converte(cst);
        g.vBC = base;
        g.*percentual = fracao;
        // The ST group repeats the base and the fraction of the main group; its other three
        // members are left empty.
        if (cst == QLatin1String("05")) st = GrupoST{base, fracao, {}, {}, {}};
    } else if (cst == QLatin1String("03")) {
        g.CST = converte(cst);
        // CST 03 is charged by quantity: 3 units at a stored 0.50 mean 0.50 on each unit, so the
        // division by 100 used above doesn't apply here.
        g.qBCProd = quantidade;
        g.vAliqProd = aliquota; // money per unit, as stored
    } else if (naoTributado.contains(cst)) {
        g.CST = converte(cst);
    }
}

} // namespace

// One VENDA_CFE_ENVIO row as RecuperaPendente reads it. What is filled tells how far the send got:
// an answer can be completed locally, a session can be asked about, and neither leaves the
// device's own pending record as the last source.
struct CRN_SAT::Envio {
    int vennum = 0;
    // Empty when the row was inserted but no session number was stored after it. It is not the
    // same as 0, see inteiroOuNada.
    std::optional<int> sessao;
    QString resposta; // null until the device answered
};

CRN_SAT::CRN_SAT(db::Connection& vendas, ComponenteSAT& sat) : m_db(vendas), m_sat(sat) {}

CRN_SAT::~CRN_SAT() = default;

// ------------------------------------------------------------------ helpers

QString DocumentoComprador(const QString& documento) {
    // Brings the customer's document to its bare form: "111.222.333-44" becomes 11122233344, and
    // letters become capitals. Blank input is a sale without an identified customer and gives an
    // empty string; a text of the wrong form throws. The test covers length and kind of character.
    const QString texto = documento.trimmed();
    if (texto.isEmpty()) return QString();
    QString doc;
    for (const QChar c : texto) {
        if (c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('/') || c == QLatin1Char(' '))
            continue;
        // A character that fails the test below becomes a lower-case x, which the pattern can't
        // match. Dropping it instead would let a wrong text shrink to a valid length:
        // "111.222.333-44#" would pass as 11 digits, but with the x it is refused.
        const QChar maiuscula = c.toUpper();
        // ASCII only: other scripts' digits and letters are no document.
        if (maiuscula.unicode() < 128 && (maiuscula.isDigit() || maiuscula.isLetter()))
            doc += maiuscula;
        else
            doc += QLatin1Char('x');
    }
    // Either 11 digits, or 12 digits or capitals followed by 2 digits. The last two positions of
    // the longer form must be digits even when the rest holds letters.
    static const QRegularExpression forma(QStringLiteral("^([0-9]{11}|[0-9A-Z]{12}[0-9]{2})$"));
    if (forma.match(doc).hasMatch()) return doc;
    // The last argument of ErroEmissao is true in this code where a sending record stays open, and
    // false where nothing was sent or the record was removed. The message quotes the text as
    // typed, not the stripped form, so the operator recognises it.
    throw ErroEmissao(
        QStringLiteral("CPF/CNPJ do consumidor inválido: \"%1\". Informe 11 dígitos (CPF) ou 14 "
                       "caracteres (CNPJ).")
            .arg(texto),
        false);
}

Decimal AliquotaEfetiva(const QString& flag, const Decimal& reducao, const Decimal& aliquota) {
    // Lowers the rate by the reduction when the flag is S: 18 with a reduction of 33.33 gives 18 -
    // 5.9994 = 12.0006, rounded to 12.00. The steps in between keep six places so that rounding to
    // two happens once, at the end. Another flag or a zero reduction gives the rate itself,
    // rounded.
    Decimal r = aliquota;
    if (flag == QLatin1String("S") && !reducao.isZero())
        r = aliquota - aliquota.multiply(reducao, 6, Rounding::HalfUp)
                           .divide(Decimal::fromInt(100), 6, Rounding::HalfUp);
    return r.rounded(2, Rounding::Arredonda);
}

QString FormataChave(const QString& chave) {
    QString r;
    // Text past 44 characters is ignored. A full key gives 11 groups of four, and as a space
    // follows each complete group the result ends with a space.
    const QString c = chave.left(44);
    for (int i = 0; i < c.size(); ++i) {
        r += c.at(i);
        if (i % 4 == 3) r += QLatin1Char(' ');
    }
    return r;
}

void CRN_SAT::exibe(const QString& xml, const QString& visualizador) {
    // The viewer is optional; calling an empty std::function would throw std::bad_function_call.
    if (m_exibeXml) m_exibeXml(xml, visualizador);
}

// --------------------------------------------------------- building the CF-e

namespace {

// The sale's recorded discounts (VENDSC and VENDSCINC) less those its items
// already carry: the document's subtotal discount, never below zero.
Decimal DescontoSubtotal(db::Connection& conexao, int vennum, const Decimal& descontosItens) {
    // With VENDSC 5.00, VENDSCINC 1.00 and 4.00 already on the items, 2.00 is left for the
    // subtotal. With 7.00 on the items the rest would be -1.00 and becomes 0.00. A sale that isn't
    // found counts as having no discount.
    db::Dataset venda(conexao, QStringLiteral("SELECT VENDSC, VENDSCINC FROM VENDA WHERE VENNUM = :v"));
    venda.setParam(QStringLiteral("v"), vennum);
    venda.open();
    if (venda.isEmpty()) return Decimal(0, 2);
    const Decimal total =
        venda.asDecimal(QStringLiteral("VENDSC")) + venda.asDecimal(QStringLiteral("VENDSCINC"));
    const Decimal resto = (total - descontosItens).rounded(2, Rounding::Arredonda);
    return resto > Decimal() ? resto : Decimal(0, 2);
}

} // namespace

// Builds customer, items, discount and payments from the database; the caller adds the header, as
// GeraCFe does. A sale without item rows gives nullopt, so no empty document is made. `cRegTrib`
// decides how the stored tax codes are read, and a customer document of the wrong form throws
// ErroEmissao.
std::optional<sat::CFe> MontaVendaFiscal(db::Connection& conexao, int vennum, int cRegTrib) {
    db::StoredProc itens(conexao, QStringLiteral("PRC_CONS_CFE_ITENS_SAT"));
    itens.setParam(QStringLiteral("@PNUM_VENDA"), vennum);
    itens.open();
    db::Dataset& r = itens.result();
    if (r.isEmpty()) return std::nullopt;

    sat::CFe cfe;
    r.first();
    // The customer comes from the first item row, so this has to follow the isEmpty test. A bad
    // document stops the build before items are read.
    cfe.dest.cnpjCpf = DocumentoComprador(r.asString(QStringLiteral("VENCNPJCPF")));

    // Anything but S leaves the tax estimate out of the items and the total at zero.
    const bool leiTransp = conexao.scalar(QStringLiteral("SELECT HAB_TRIB_LEI_TRANSP FROM PARAMETRO LIMIT 1"))
                               .toString()
                               .trimmed() == QLatin1String("S");
    const Decimal cem = Decimal::fromInt(100);
    Decimal totalTributos;
    Decimal descontosItens;
    for (; !r.eof(); r.next()) {
        sat::Det d;
        // Items are numbered from 1 in the order of the procedure's rows. GravaLinhasCFe later
        // matches this number with MOVIMENTO.MOVITE_CFE, so skipping or reordering rows here would
        // tie the stored taxes to the wrong movement row.
        d.nItem = cfe.det.size() + 1;
        sat::Prod& pr = d.prod;
        pr.cProd = r.asString(QStringLiteral("MOVPRO"));
        const QString ean = r.asString(QStringLiteral("MOVPROCOD")).trimmed();
        // The length alone decides whether the code goes out as a barcode. A shorter internal
        // code, say of 5 characters, leaves cEAN empty.
        if (ean.size() == 8 || ean.size() == 12 || ean.size() == 13 || ean.size() == 14) pr.cEAN = ean;
        pr.xProd = r.asString(QStringLiteral("MOVPRODES")).trimmed();
        pr.NCM = r.asString(QStringLiteral("MOVNCM")).trimmed();
        pr.CFOP = r.asString(QStringLiteral("MOVCFOP")).trimmed();
        pr.uCom = r.asString(QStringLiteral("MOVPROUND")).trimmed();
        // Rounded before it is multiplied below, so the values follow from the quantity that
        // stands in the document.
        pr.qCom = r.asDecimal(QStringLiteral("MOVQTD")).rounded(4, Rounding::Arredonda);
        pr.vUnCom = r.asDecimal(QStringLiteral("MOVVEN"));
        // Asks the device to round item values instead of truncating them, in line with the
        // rounding of `v` below.
        pr.indRegra = sat::IndRegra::irArredondamento;
        // A null discount leaves vDesc absent. The sum of the others is handed to
        // DescontoSubtotal, which takes it off the sale's discounts; without that an item discount
        // would count twice.
        if (!r.value(QStringLiteral("MOVDESC")).isNull()) {
            pr.vDesc = r.asDecimal(QStringLiteral("MOVDESC"));
            descontosItens += *pr.vDesc;
        }

        // The item's value, used as base for the tax estimate and for PIS and COFINS. A quantity
        // of 1.23456 was rounded to 1.2346 above; at 10.00 that is 12.346, so `v` is 12.35.
        const Decimal v = pr.qCom.multiply(pr.vUnCom, 2, Rounding::Arredonda);
        const QVariant lei = r.value(QStringLiteral("MOVTRIB_LEI_TRANSP"));
        if (leiTransp && !lei.isNull()) {
            // The sum keeps the unrounded share while the item shows two places. An item of 9.99
            // at 13.45 % has 1.343655 and shows 1.34; three of them sum to 4.030965, stated as
            // 4.0310, where adding the rounded shares would give 4.02.
            const Decimal parcela = (v * Decimal::fromVariant(lei)).divide(cem, 8, Rounding::HalfUp);
            totalTributos += parcela;
            d.imposto.vItem12741 = parcela.rounded(2, Rounding::Arredonda);
        }

        sat::Imposto& im = d.imposto;
        // The ICMS group is created for each item, even when no branch below knows its code; then
        // the group keeps its default values.
        im.ICMS = sat::Icms{};
        sat::Icms& icms = *im.ICMS;
        const QString cstIcms = r.asString(QStringLiteral("MOVCST_ICMS"));
        const QString cstPis = r.asString(QStringLiteral("MOVCST_PIS"));
        const QString cstCofins = r.asString(QStringLiteral("MOVCST_COFINS"));
        // An origin that is blank or not a number becomes 0.
        const int origem = r.asString(QStringLiteral("MOVORIGEM_MERC")).trimmed().toInt();
        const Decimal aliquota =
            AliquotaEfetiva(r.asString(QStringLiteral("MOVPROTXTFISAPLTOD")),
                            r.asDecimal(QStringLiteral("MOVREDICM")), r.asDecimal(QStringLiteral("MOVALIQ")));
        const Decimal aliqPis = r.asDecimal(QStringLiteral("MOVALIQ_PIS"));
        const Decimal aliqCofins = r.asDecimal(QStringLiteral("MOVALIQ_COFINS"));

        // With 0 the ICMS code is read as a CSOSN (Simples Nacional), with 1 as a CST of the
        // normal regime. Another value enters neither branch, and the item's tax groups keep their
        // defaults.
        if (cRegTrib == 0) {
            static const QStringList sn102 = {QStringLiteral("102"), QStringLiteral("300"),
                                              QStringLiteral("400"), QStringLiteral("500")};
            if (sn102.contains(cstIcms) || cstIcms == QLatin1String("900")) {
                icms.orig = origem;
                icms.CSOSN = ConverteCSOSN(cstIcms);
                // 900 is the one CSOSN here that states a rate; the four codes of the list give
                // just origin and code.
                if (cstIcms == QLatin1String("900")) icms.pICMS = aliquota;
            }
            // In this regime 49 is the one PIS and COFINS code passed on; with other codes the
            // groups stay as they were created.
            if (cstPis == QLatin1String("49")) im.PIS.CST = ConverteCSTPIS(cstPis);
            if (cstCofins == QLatin1String("49")) im.COFINS.CST = ConverteCSTCOFINS(cstCofins);
        } else if (cRegTrib == 1) {
            static const QStringList tributado = {QStringLiteral("00"), QStringLiteral("20"),
                                                  QStringLiteral("90")};
            static const QStringList isento = {QStringLiteral("40"), QStringLiteral("41"),
                                               QStringLiteral("50"), QStringLiteral("60")};
            // Both lists state origin and CST, but the rate goes out for 00, 20 and 90 alone: an
            // item with CST 60 and a stored rate of 18 is sent without it.
            if (tributado.contains(cstIcms) || isento.contains(cstIcms)) {
                icms.orig = origem;
                icms.CST = ConverteCSTICMS(cstIcms);
                if (tributado.contains(cstIcms)) icms.pICMS = aliquota;
            }
            // One template serves both contributions: the member pointer names the rate field to
            // fill and the function pointer the matching CST conversion. The base `v` applies to
            // CSTs charged by value, the quantity to CST 03.
            preencheContribuicao(cstPis, aliqPis, v, pr.qCom, im.PIS, &sat::Pis::pPIS, im.PISST,
                                 &ConverteCSTPIS);
            preencheContribuicao(cstCofins, aliqCofins, v, pr.qCom, im.COFINS, &sat::Cofins::pCOFINS,
                                 im.COFINSST, &ConverteCSTCOFINS);
        }
        cfe.det.append(d);
    }
    cfe.total.vCFeLei12741 = totalTributos.rounded(4, Rounding::Arredonda);
    // The sale's discounts (F7, F9, an accepted shortfall) not already on its
    // items: without them the document's total and change would differ from
    // what the customer paid and was given back.
    if (const Decimal desconto = DescontoSubtotal(conexao, vennum, descontosItens); desconto > Decimal())
        cfe.total.descAcrEntr = sat::DescAcrEntr{desconto, {}};

    db::Dataset pagtos(conexao,
                       QStringLiteral("SELECT VENNUM, SEQ, COD_MODPAGTO, VALOR, OPERADORA_CARTAO, "
                                      "TIPO_OPERACAO, COD_CREDENC FROM PAGTO_VENDA WHERE VENNUM = :pVenNum "
                                      "ORDER BY SEQ"));
    pagtos.setParam(QStringLiteral("pVenNum"), vennum);
    pagtos.open();
    for (; !pagtos.eof(); pagtos.next()) {
        const QString tipo = pagtos.asString(QStringLiteral("TIPO_OPERACAO")).trimmed();
        sat::MP mp;
        // A payment without TIPO_OPERACAO is converted as type 2.
        mp.cMP = ConverteFormaPagto(pagtos.asInt(QStringLiteral("COD_MODPAGTO")),
                                    tipo.isEmpty() ? 2 : tipo.toInt());
        mp.vMP = pagtos.asDecimal(QStringLiteral("VALOR"));
        cfe.pgto.MPs.append(mp);
    }

    return cfe;
}

QList<nfce::ClasseIBSCBS> ClassesIBSCBS(db::Connection& conexao, int vennum) {
    // Gives one entry for each movement row that has a coupon item number, in that order. The LEFT
    // JOIN keeps an item whose product is no longer in PRODUTOS; dropping it would shift the
    // entries after it by one. Such an item, or a product with null fields, gets 000 and 000001.
    db::Dataset q(conexao,
                  QStringLiteral("SELECT TRIM(COALESCE(P.PROCST_IBSCBS, '000')) AS CST, "
                                 "TRIM(COALESCE(P.PROCCLASSTRIB, '000001')) AS CLASSE FROM MOVIMENTO M "
                                 "LEFT JOIN PRODUTOS P ON (P.PROCODINT = M.MOVPRO) "
                                 "WHERE M.MOVNUM = :v AND M.MOVITE_CFE IS NOT NULL ORDER BY M.MOVITE_CFE"));
    q.setParam(QStringLiteral("v"), vennum);
    q.open();
    QList<nfce::ClasseIBSCBS> r;
    for (; !q.eof(); q.next())
        r.append({q.asString(QStringLiteral("CST")), q.asString(QStringLiteral("CLASSE"))});
    return r;
}

// Prepares what EmiteVenda sends: the XML in m_sat.dadosVenda and the document in m_sat.cfe.
// Returns false for a sale without items and throws ErroEmissao when the customer or the XML is
// refused. It uses the settings and the device object, so EmiteVenda runs ConfiguraSAT first.
bool CRN_SAT::GeraCFe(int vennum) {
    const ParametrosSAT& p = m_sat.parametros();
    // Cleared before anything can fail, so the XML of an earlier sale can't remain and be sent for
    // this one.
    m_sat.dadosVenda.clear();
    std::optional<sat::CFe> venda = MontaVendaFiscal(m_db, vennum, p.cRegTrib);
    if (!venda) return false;
    sat::CFe& cfe = *venda;
    // The CF-e layout carries a CNPJ of digits only.
    static const QRegularExpression letra(QStringLiteral("[A-Z]"));
    // DocumentoComprador has already made the letters capitals, so looking for A to Z finds them
    // all.
    if (cfe.dest.cnpjCpf.contains(letra))
        throw ErroEmissao(
            QStringLiteral("CNPJ alfanumérico do consumidor não é aceito no CF-e: %1").arg(cfe.dest.cnpjCpf),
            false);
    PreencheCabecalho(p, cfe);
    cfe.ide.signAC = m_sat.dispositivo().assinaturaAC();

    // Read from the table for each sale, not from the loaded settings, so a change takes effect
    // with the next coupon.
    const bool identar = m_db.scalar(QStringLiteral("SELECT SAT_FORMATAR_XML FROM PARAMETROS_SAT LIMIT 1"))
                             .toString()
                             .trimmed() == QLatin1String("S");
    sat::CFeXmlOptions opcoes;
    opcoes.kind = sat::Kind::DadosEntrada;
    opcoes.identar = identar;
    opcoes.tamanhoIdentacao = 3;
    try {
        m_sat.dadosVenda = sat::gerarXml(cfe, opcoes);
    } catch (const sat::CFeXmlError& e) {
        throw ErroEmissao(
            QStringLiteral("Erro ao gerar o CF-e da venda %1: %2").arg(vennum).arg(e.mensagem()), false);
    }
    // Set once the XML exists. When the device accepts the sale, armazena replaces this document
    // with the one the device returned.
    m_sat.cfe = cfe;
    m_sat.log(QStringLiteral("Venda Gerada"));
    return true;
}

// ------------------------------------------------------------ storing answers

QString CRN_SAT::GravaVendaCFe(int vennum) {
    // Writes the coupon's rows in a transaction of their own and turns an exception into text; an
    // empty string means stored. armazena calls gravaLinhasCFe directly instead, because its
    // transaction also covers the return code and the sending record.
    try {
        db::Transaction t(m_db);
        gravaLinhasCFe(vennum);
        t.commit();
        return QString();
    } catch (const std::exception& e) {
        return QStringLiteral("Erro ao inserir venda/movimento CFe: ") + QString::fromUtf8(e.what());
    }
}

void GravaLinhasCFe(db::Connection& conexao, int vennum, const sat::CFe& c, const QString& id,
                    const QString& serie) {
    // Writes the coupon's header row and then a row per item. It opens no transaction, so the
    // caller must hold one; otherwise a failure halfway would leave a header with some of its
    // items. Key and serial number are passed apart because the caller decides them.
    db::StoredProc venda(conexao, QStringLiteral("PRC_PDV_INSERE_VENDA_CFE"));
    // Adds the prefix of the procedure's parameters: VENCFE_NUM becomes @PVENCFE_NUM.
    const auto par = [&venda](const char* nome, const QVariant& valor) {
        venda.setParam(QStringLiteral("@P") + QLatin1String(nome), valor);
    };
    par("VENCFE_NUM", vennum);
    par("VENCFE_INFCFE_ID", id);
    par("VENCFE_INFCFE_VERSAO", versaoTexto(c.infCFe.versao));
    par("VENCFE_INFCFE_VERSAODADOSENT", c.infCFe.versaoDadosEnt.toString(2));
    par("VENCFE_INFCFE_VERSAOSB", c.infCFe.versaoSB);
    // The absent number goes as a null QVariant, not as zero.
    par("VENCFE_IDE_CUF", c.ide.cUF ? QVariant(*c.ide.cUF) : QVariant());
    par("VENCFE_IDE_CNF", c.ide.cNF ? QVariant(*c.ide.cNF) : QVariant());
    par("VENCFE_IDE_MOD", c.ide.mod ? QString::number(*c.ide.mod) : QString());
    par("VENCFE_IDE_NSERIESAT", serie);
    par("VENCFE_IDE_NCFE", seis(c.ide.nCFe));
    par("VENCFE_IDE_DEMI", carimbo(c.ide.dEmi));
    par("VENCFE_IDE_HEMI", carimbo(c.ide.hEmi));
    par("VENCFE_IDE_CDV", c.ide.cDV ? QString::number(*c.ide.cDV) : QString());
    par("VENCFE_IDE_TPAMB", c.ide.tpAmb ? QString::number(static_cast<int>(*c.ide.tpAmb)) : QString());
    par("VENCFE_IDE_CNPJ", c.ide.CNPJ);
    par("VENCFE_IDE_SIGNAC", c.ide.signAC);
    par("VENCFE_IDE_ASSQRCODE", c.ide.assinaturaQRCODE);
    par("VENCFE_IDE_NROCAIXA", FormataNumero(c.ide.numeroCaixa, 3, 0));
    par("VENCFE_EMIT_CNPJ", c.emit_.CNPJ);
    par("VENCFE_EMIT_XNOME", c.emit_.xNome);
    par("VENCFE_EMIT_XFANT", c.emit_.xFant);
    // A document without an address is stored from an empty one, so the parameters are set all the
    // same.
    const sat::EnderEmit e = c.emit_.enderEmit.value_or(sat::EnderEmit{});
    par("VENCFE_EMIT_XLGR", e.xLgr);
    par("VENCFE_EMIT_NRO", e.nro);
    par("VENCFE_EMIT_XCPL", e.xCpl);
    par("VENCFE_EMIT_XBAIRRO", e.xBairro);
    par("VENCFE_EMIT_XMUN", e.xMun);
    par("VENCFE_EMIT_CEP", e.CEP);
    par("VENCFE_EMIT_IE", c.emit_.IE);
    par("VENCFE_EMIT_IM", c.emit_.IM);
    par("VENCFE_EMIT_CREGTRIB", c.emit_.cRegTrib ? QString::number(*c.emit_.cRegTrib) : QString());
    // An absent cRegTribISSQN is stored as 7, while an absent cRegTrib above stays empty.
    par("VENCFE_EMIT_CREGTRIBISSQN", QString::number(c.emit_.cRegTribISSQN ? *c.emit_.cRegTribISSQN : 7));
    par("VENCFE_EMIT_INDRATISSQN", c.emit_.indRatISSQN ? QStringLiteral("S") : QStringLiteral("N"));
    par("VENCFE_DEST_CNPJCPF", c.dest.cnpjCpf);
    par("VENCFE_DEST_XNOME", c.dest.xNome);
    // Without the totals group a default one is written; the discount group below is treated the
    // same way.
    const sat::ICMSTot tot = c.total.icmsTot.value_or(sat::ICMSTot{});
    par("VENCFE_TOTAL_VICMS", tot.vICMS.toString(2));
    par("VENCFE_TOTAL_VPROD", tot.vProd.toString(2));
    par("VENCFE_TOTAL_VDESC", tot.vDesc.toString(2));
    par("VENCFE_TOTAL_VPIS", tot.vPIS.toString(2));
    par("VENCFE_TOTAL_VCOFINS", tot.vCOFINS.toString(2));
    par("VENCFE_TOTAL_VOUTRO", tot.vOutro.toString(2));
    par("VENCFE_TOTAL_VCFE", decimalSql(c.total.vCFe));
    const sat::DescAcrEntr da = c.total.descAcrEntr.value_or(sat::DescAcrEntr{});
    par("VENCFE_TOTAL_VDESCSUBTOT", decimalSql(da.vDescSubtot));
    par("VENCFE_TOTAL_VACRESSUBTOT", decimalSql(da.vAcresSubtot));
    par("VENCFE_TOTAL_VCFELEI12741", decimalSql(c.total.vCFeLei12741));
    venda.execProc();

    // The local item of each coupon item (0 when none), read at once.
    QHash<int, int> itens;
    // When several movement rows share a coupon item, MIN keeps the lowest: rows 4 and 5 for
    // coupon item 3 give 3 -> 4.
    db::Dataset q(conexao,
                  QStringLiteral("SELECT MOVITE_CFE, MIN(MOVITE) AS MOVITE FROM MOVIMENTO WHERE MOVNUM = :v "
                                 "AND MOVITE_CFE IS NOT NULL GROUP BY MOVITE_CFE"));
    q.setParam(QStringLiteral("v"), vennum);
    q.open();
    for (; !q.eof(); q.next())
        itens.insert(q.asInt(QStringLiteral("MOVITE_CFE")), q.asInt(QStringLiteral("MOVITE")));
    db::StoredProc mov(conexao, QStringLiteral("PRC_PDV_INSERE_MOV_CFE"));
    for (const sat::Det& d : c.det) {
        // The procedure object is used again for each item; clearing it keeps a value of the
        // previous item from being written with this one.
        mov.clearParams();
        const auto mp = [&mov](const char* nome, const QVariant& valor) {
            mov.setParam(QStringLiteral("@P") + QLatin1String(nome), valor);
        };
        mp("MOVCFE_NUM", vennum);
        mp("MOVCFE_ITE", itens.value(d.nItem, 0));
        mp("MOVCFE_DET_NITEM", d.nItem);
        mp("MOVCFE_DET_VPROD", decimalSql(d.prod.vProd));
        mp("MOVCFE_DET_VITEM", decimalSql(d.prod.vItem));
        mp("MOVCFE_DET_VRATDESC", decimalSql(d.prod.vRatDesc));
        mp("MOVCFE_DET_VRATACR", decimalSql(d.prod.vRatAcr));
        // The group is optional, and reading through an empty optional is undefined, so both ICMS
        // values depend on this test.
        const bool temIcms = d.imposto.ICMS.has_value();
        mp("MOVCFE_DET_ICMS_PICMS", temIcms ? d.imposto.ICMS->pICMS.toString(2) : QStringLiteral("0.00"));
        mp("MOVCFE_DET_ICMS_VICMS", temIcms ? decimalSql(d.imposto.ICMS->vICMS) : QStringLiteral("0.00"));
        mp("MOVCFE_DET_PIS_VPIS", decimalSql(d.imposto.PIS.vPIS));
        mp("MOVCFE_DET_COFINS_VCOFINS", decimalSql(d.imposto.COFINS.vCOFINS));
        mov.execProc();
    }
}

void CRN_SAT::gravaLinhasCFe(int vennum) {
    // Stores the document loaded in the component. armazena puts the device's own document there
    // first, so key, number and totals in the rows are those the device gave.
    if (!m_sat.cfe) throw ErroSAT(QStringLiteral("nenhum CF-e carregado"));
    GravaLinhasCFe(m_db, vennum, *m_sat.cfe, m_sat.cfe->chave(), m_sat.parametros().numeroSerie);
}

namespace {

void gravaRetornoSAT(db::Connection& c, int vennum, int codigo, const QString& mensagem, QChar modo) {
    // Mode C writes the cancellation columns, another mode those of the sale. Keeping them apart
    // leaves the 6000 of a cancelled sale in place, and ChaveUltimaVendaAceita still needs it to
    // find that sale. Messages are cut to 300 characters.
    const bool canc = modo == QLatin1Char('C');
    c.exec(canc ? QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT_CANC = ?, VENCFE_MSG_RET_SAT_CANC = ? "
                                 "WHERE VENNUM = ?")
                : QStringLiteral(
                      "UPDATE VENDA SET VENCFE_COD_RET_SAT = ?, VENCFE_MSG_RET_SAT = ? WHERE VENNUM = ?"),
           {codigo, mensagem.left(300), vennum});
}

} // namespace

// Stores the device's answer of a sale: the code in VENDA and, when accepted,
// the coupon's rows; the sending record goes in the same transaction.
QString CRN_SAT::armazena(int vennum, const RespostaSAT& r) {
    // Code and message are set whatever follows. An empty return means that the outcome was
    // stored, and that includes a refusal, so the caller has to look at the code to know whether a
    // coupon exists.
    m_codigo = r.codigoRetorno();
    m_mensagem = r.mensagem();
    // A refusal means no coupon: its code is kept for the operator and the sending record goes, so
    // the sale can be sent again once corrected.
    if (r.codigoRetorno() != kAceito) {
        db::Transaction t(m_db);
        gravaRetornoSAT(m_db, vennum, r.codigoRetorno(), r.mensagem(), QLatin1Char('V'));
        m_db.exec(QStringLiteral("DELETE FROM VENDA_CFE_ENVIO WHERE VENNUM = ?"), {vennum});
        t.commit();
        return QString();
    }
    sat::CFe cfe;
    QString erro;
    // Returning here leaves the sending record in place. The device did accept the sale, and the
    // record keeps it from being sent a second time.
    if (!sat::tentarLerCFe(r.arquivo(), sat::Kind::Autorizado, cfe, &erro))
        return QStringLiteral("Erro ao inserir venda/movimento CFe: CF-e devolvido pelo SAT ilegível: ") +
               erro;
    m_sat.cfe = cfe;
    QString resultado;
    // Tries the write once more after a database error. Each try has its own transaction and ends
    // the loop when it commits. If both fail, the sending record still holds the answer and
    // RecuperaPendente can complete the sale from it.
    for (int tentativa = 0; tentativa < 2; ++tentativa) {
        try {
            db::Transaction t(m_db);
            gravaRetornoSAT(m_db, vennum, kAceito, r.mensagem(), QLatin1Char('V'));
            gravaLinhasCFe(vennum);
            m_db.exec(QStringLiteral("DELETE FROM VENDA_CFE_ENVIO WHERE VENNUM = ?"), {vennum});
            t.commit();
            resultado.clear();
            break;
        } catch (const std::exception& e) {
            resultado = QStringLiteral("Erro ao inserir venda/movimento CFe: ") + QString::fromUtf8(e.what());
        }
    }
    if (!resultado.isEmpty()) return resultado;
    // Reached after the commit, so a failed store leaves the key empty, as the callers cleared it.
    m_chave = cfe.infCFe.Id;
    // ArquivoXMLDaChave builds the same folder and name to find this file for cancelling and
    // reprinting; change both together.
    m_sat.salvaXml(m_sat.pastaVenda(), QStringLiteral("CFe%1.xml").arg(cfe.chave()), r.arquivo());
    return QString();
}

// After an answer of the sale's own session: keeps it, stores it, prints.
QString CRN_SAT::concluiEnvio(int vennum, const RespostaSAT& r) {
    // Kept first: a failure below is completed from it, never by sending again.
    m_db.exec(QStringLiteral("UPDATE VENDA_CFE_ENVIO SET RESPOSTA = ? WHERE VENNUM = ?"),
              {r.textoOriginal(), vennum});
    // With an error text the sending record is still there, so the next EmiteVenda of this sale
    // goes to RecuperaPendente and works from the answer kept above.
    const QString erro = armazena(vennum, r);
    if (!erro.isEmpty()) {
        m_sat.log(erro);
        return erro;
    }
    if (r.codigoRetorno() == kAceito) {
        exibe(QString::fromUtf8(r.arquivo()), kVisualizadorVenda);
        try {
            ImprimeUltimoDocumento();
        } catch (const std::exception& e) {
            // The coupon stands; the receipt can be reprinted.
            m_sat.log(QString::fromUtf8(e.what()));
            MostraAviso(QString::fromUtf8(e.what()), QStringLiteral("I"));
        }
    } else {
        // A refusal is reported here and not returned as an error, since armazena has already
        // stored it.
        MostraAviso(QStringLiteral("Erro ao Enviar Cupom %1\rCód.Ret.: %2\rMensagem: %3 - %4")
                        .arg(vennum)
                        .arg(r.codigoRetorno())
                        .arg(r.codigoAlerta(), r.mensagem()),
                    QStringLiteral("I"));
    }
    return QString();
}

// --------------------------------------------------------------- emission

namespace {

std::optional<int> inteiroOuNada(const QVariant& v) {
    // Keeps null apart from 0: for consultaSessao a missing session means something other than a
    // session number.
    if (v.isNull() || !v.isValid()) return std::nullopt;
    return v.toInt();
}

} // namespace

int CRN_SAT::VendaPendente() {
    // Takes the lowest sale number, in the same order as RecuperaPendente, so both mean the same
    // sale. 0 means that none is waiting.
    const QVariant v =
        m_db.scalar(QStringLiteral("SELECT VENNUM FROM VENDA_CFE_ENVIO ORDER BY VENNUM LIMIT 1"));
    return v.isValid() && !v.isNull() ? v.toInt() : 0;
}

// Returns an empty string when the outcome is stored, accepted or refused, and a text when storing
// failed; it throws when the sale wasn't sent or got no answer. The order matters: the pending
// record and an earlier acceptance are checked first, then the XML is built, then the sending
// record is written, and after that the device is called.
QString CRN_SAT::EmiteVenda(int vennum) {
    m_codigo = 0;
    m_mensagem.clear();
    m_chave.clear();
    // A pending sale is recovered, not sent. If the device turns out never to have received it,
    // recovery returns an empty string with code 0, and a further call is needed to issue the
    // sale.
    if (const int pendente = VendaPendente()) {
        if (pendente == vennum) return RecuperaPendente();
        throw ErroEmissao(
            QStringLiteral("A venda %1 aguarda a resposta do SAT: recupere-a antes de enviar outra.")
                .arg(pendente),
            true);
    }
    db::Dataset venda(m_db,
                      QStringLiteral("SELECT V.VENCFE_COD_RET_SAT, V.VENCFE_MSG_RET_SAT, C.VENCFE_INFCFE_ID "
                                     "FROM VENDA V LEFT JOIN VENDA_CFE C ON (C.VENCFE_NUM = V.VENNUM) "
                                     "WHERE V.VENNUM = :v"));
    venda.setParam(QStringLiteral("v"), vennum);
    venda.open();
    if (venda.isEmpty()) throw ErroEmissao(QStringLiteral("Venda %1 não encontrada.").arg(vennum), false);
    if (codigoRetorno(venda.value(QStringLiteral("VENCFE_COD_RET_SAT"))) == kAceito) {
        // Already accepted: a second send would issue a second coupon.
        m_codigo = kAceito;
        m_mensagem = venda.asString(QStringLiteral("VENCFE_MSG_RET_SAT"));
        // The table holds the key without its CFe prefix, while m_chave carries it. The LEFT JOIN
        // lets a sale without a VENDA_CFE row through, and then the key stays empty.
        const QString chave = venda.asString(QStringLiteral("VENCFE_INFCFE_ID"));
        m_chave = chave.isEmpty() ? chave : QStringLiteral("CFe") + chave;
        return QString();
    }

    try {
        // Has to come before GeraCFe, which reads the loaded settings and the device object. A
        // failure here is thrown with false, since nothing has been recorded yet.
        m_sat.ConfiguraSAT();
        if (!m_sat.Inicializado()) m_sat.Inicializar();
    } catch (const ErroSAT& e) {
        throw ErroEmissao(QString::fromUtf8(e.what()), false);
    }
    if (!GeraCFe(vennum))
        throw ErroEmissao(
            QStringLiteral("A venda %1 não tem itens para o CF-e: nada foi enviado ao SAT.").arg(vennum),
            false);

    sat::SatDevice& d = m_sat.dispositivo();
    // Recorded before the device can see the sale.
    {
        db::Transaction t(m_db);
        // The check shares the transaction with the insert: for a cancelled sale the throw skips
        // the commit, and no sending record stays behind.
        if (VendaCancelada(m_db, vennum))
            throw ErroEmissao(
                QStringLiteral("A venda %1 foi cancelada: nada foi enviado ao SAT.").arg(vennum), false);
        m_db.exec(QStringLiteral("INSERT INTO VENDA_CFE_ENVIO (VENNUM, DT_ENVIO) VALUES (?, ?)"),
                  {vennum, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
        t.commit();
    }
    // Started asynchronously so that the session number can be saved while the device works. With
    // a plain call, a stop of the program during the wait would leave the record without it.
    QFuture<RespostaSAT> futuro = d.executaAsync(sat::ComandoSAT::enviarDadosVenda(m_sat.dadosVenda));
    // Copies the session number into the sending record for a recovery after a restart. The
    // function is compared because a pending session could belong to another kind of call; once
    // the future is finished, the answer is dealt with right below.
    if (const auto p = d.sessaoPendente();
        p && p->funcao == FuncaoSAT::EnviarDadosVenda && !futuro.isFinished()) {
        try {
            // A failure of this update must not end the method: the device is already working on
            // the sale and its answer still has to be awaited.
            m_db.exec(QStringLiteral("UPDATE VENDA_CFE_ENVIO SET SESSAO = ? WHERE VENNUM = ?"),
                      {p->numero, vennum});
        } catch (const std::exception& e) {
            // The device's own pending record still names the session.
            m_sat.log(QStringLiteral("Sessão da venda %1 não registrada: %2").arg(vennum).arg(e.what()));
        }
    }
    const RespostaSAT r = aguarda(d, futuro);
    if (!r.ok()) {
        // The device saw nothing, so the record is removed and the same sale can be sent again.
        if (naoEnviado(r.falha())) {
            m_db.exec(QStringLiteral("DELETE FROM VENDA_CFE_ENVIO WHERE VENNUM = ?"), {vennum});
            throw ErroEmissao(QStringLiteral("Erro ao Enviar Cupom %1: %2").arg(vennum).arg(r.erro()), false);
        }
        // The record is kept on purpose. The next EmiteVenda with this number goes to
        // RecuperaPendente, and one with another number is refused until this sale is settled.
        throw ErroEmissao(
            QStringLiteral("Venda %1 sem resposta do SAT (%2). O cupom pode ter sido emitido: a venda "
                           "será consultada no SAT, não será enviada de novo.")
                .arg(vennum)
                .arg(r.erro()),
            true);
    }
    return concluiEnvio(vennum, r);
}

// Finds out what became of a send: from the device's pending session, else by the stored session
// number. nullopt means that neither exists, which RecuperaPendente takes as never sent. The
// device must start for this; if it doesn't, the throw leaves the record as it is.
std::optional<RespostaSAT> CRN_SAT::consultaSessao(const Envio& envio) {
    try {
        m_sat.ConfiguraSAT();
        if (!m_sat.Inicializado()) m_sat.Inicializar();
    } catch (const ErroSAT& e) {
        throw ErroEmissao(QString::fromUtf8(e.what()), true);
    }
    sat::SatDevice& d = m_sat.dispositivo();
    const auto p = d.sessaoPendente();
    // The pending session is used when it is a sale's and doesn't contradict the record. Stored
    // 123456 and pending 123456 recover the pending one; stored 123456 and pending 654321 ask by
    // number instead. Without a stored number the pending session is taken as this sale's, since
    // EmiteVenda allows one open send at a time.
    if (p && p->funcao == FuncaoSAT::EnviarDadosVenda && (!envio.sessao || *envio.sessao == p->numero))
        return d.recuperaPendente();
    if (envio.sessao) return d.ConsultarNumeroSessao(*envio.sessao);
    // No session reached the disk: the device never saw the sale.
    return std::nullopt;
}

// Settles the waiting sale from the nearest source: first the answer kept in the database, then
// the device. With nothing waiting it returns an empty string and code 0. It throws, keeping the
// record, as long as the result can't be known.
QString CRN_SAT::RecuperaPendente() {
    m_codigo = 0;
    m_mensagem.clear();
    m_chave.clear();
    db::Dataset q(
        m_db, QStringLiteral("SELECT VENNUM, SESSAO, RESPOSTA FROM VENDA_CFE_ENVIO ORDER BY VENNUM LIMIT 1"));
    q.open();
    if (q.isEmpty()) return QString();
    Envio envio;
    envio.vennum = q.asInt(QStringLiteral("VENNUM"));
    envio.sessao = inteiroOuNada(q.value(QStringLiteral("SESSAO")));
    envio.resposta = q.value(QStringLiteral("RESPOSTA")).toString();

    // A kept answer is completed without asking the device; ConfiguraSAT is enough for the folders
    // and print settings that concluiEnvio uses. If the text doesn't parse into a good answer, the
    // device is asked below.
    if (!envio.resposta.isEmpty()) {
        const RespostaSAT r = RespostaSAT::parse(FuncaoSAT::EnviarDadosVenda, envio.resposta);
        if (r.ok()) {
            m_sat.ConfiguraSAT();
            return concluiEnvio(envio.vennum, r);
        }
    }
    const std::optional<RespostaSAT> consulta = consultaSessao(envio);
    // Two results prove that no coupon exists: no session anywhere, or the device answering that
    // it doesn't know the session. A failed query proves nothing and must not delete the record,
    // since the sale would then be sent twice.
    if (!consulta || (consulta->ok() && consulta->codigoRetorno() == kSessaoInexistente)) {
        m_db.exec(QStringLiteral("DELETE FROM VENDA_CFE_ENVIO WHERE VENNUM = ?"), {envio.vennum});
        m_sat.log(QStringLiteral("Venda %1: o SAT não recebeu a venda; ela pode ser enviada de novo")
                      .arg(envio.vennum));
        return QString();
    }
    const RespostaSAT& r = *consulta;
    // The answer must belong to a sale. One to another function speaks of the query itself, and
    // storing its code would mark the sale with a result that isn't its own.
    if (!r.ok() || r.funcao() != FuncaoSAT::EnviarDadosVenda)
        throw ErroEmissao(
            QStringLiteral("Venda %1: o SAT ainda não informou o resultado da sessão%2 (%3). Tente "
                           "novamente.")
                .arg(envio.vennum)
                .arg(envio.sessao ? QStringLiteral(" %1").arg(*envio.sessao) : QString())
                .arg(r.ok() ? QStringLiteral("%1 - %2").arg(r.codigoRetorno()).arg(r.mensagem()) : r.erro()),
            true);
    return concluiEnvio(envio.vennum, r);
}

void CRN_SAT::ImprimeUltimoDocumento() {
    // An empty key means that the loaded document is not one the device authorised, so there is no
    // receipt to print.
    if (!m_sat.cfe || m_sat.cfe->chave().isEmpty()) throw ErroSAT(QStringLiteral("Nenhum CF-e carregado"));
    imprime(false);
}

// ---------------------------------------------------------- pending checks

bool CRN_SAT::VerificaUltimaVenda() {
    // The qualified name reaches the free function; without it the name would find this member,
    // which takes no argument.
    return fiscal::VerificaUltimaVenda(m_db);
}

bool CRN_SAT::VerificaPastas() {
    // Passed on closed: VerificaPastasCFe sets the query and opens it.
    db::Dataset p(m_db, QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
    return VerificaPastasCFe(p);
}

// ------------------------------------------------------------ cancellation

QString CRN_SAT::ChaveUltimaVendaAceita(const QString& status) {
    // Finds the newest accepted sale and returns its key without prefix, or an empty string.
    // Status 1 or 2 also filters on VENATUFLG; another value, such as an empty string, takes the
    // newest whatever its flag, so it may be a cancelled one.
    QString sql = QStringLiteral("SELECT VCFE.VENCFE_INFCFE_ID FROM VENDA VDA INNER JOIN VENDA_CFE VCFE ON "
                                 "(VDA.VENNUM = VCFE.VENCFE_NUM) WHERE VDA.VENCFE_COD_RET_SAT = 6000");
    QVariantList valores;
    if (status == QLatin1String("1") || status == QLatin1String("2")) {
        sql += QStringLiteral(" AND VDA.VENATUFLG = ?");
        valores << status;
    }
    sql += QStringLiteral(" ORDER BY VDA.VENNUM DESC LIMIT 1");
    const QVariant v = m_db.scalar(sql, valores);
    return v.isValid() ? v.toString().trimmed() : QString();
}

QString CRN_SAT::ArquivoXMLDaChave(const QString& chave) {
    // The key names a file: anything but its 44 digits finds nothing.
    if (!sat::chaveValida(chave.trimmed())) return QString();
    db::Dataset q(m_db, QStringLiteral("SELECT V.VENNUM, V.VENCFE_COD_RET_SAT, V.VENCFE_MSG_RET_SAT, "
                                       "V.VENCFE_COD_RET_SAT_CANC, V.VENCFE_MSG_RET_SAT_CANC FROM VENDA V "
                                       "INNER JOIN VENDA_CFE C ON (C.VENCFE_NUM = V.VENNUM) "
                                       "WHERE C.VENCFE_INFCFE_ID = :chave"));
    q.setParam(QStringLiteral("chave"), chave.trimmed());
    q.open();
    if (q.isEmpty()) return QString();
    m_sat.ConfiguraSAT();
    QString caminho;
    // The cancellation is tested first, because a cancelled sale still has 6000 as its sale code.
    // The -can.xml ending is what tells ReimprimeUltimaVenda which kind of document it got.
    if (codigoRetorno(q.value(QStringLiteral("VENCFE_COD_RET_SAT_CANC"))) == kCancelado)
        caminho =
            QDir(m_sat.pastaCancelamento()).filePath(QStringLiteral("CFe%1-can.xml").arg(chave.trimmed()));
    else if (codigoRetorno(q.value(QStringLiteral("VENCFE_COD_RET_SAT"))) == kAceito)
        caminho = QDir(m_sat.pastaVenda()).filePath(QStringLiteral("CFe%1.xml").arg(chave.trimmed()));
    // An empty result stands for an unknown key, a sale that was never accepted and a file that is
    // gone alike.
    return !caminho.isEmpty() && QFileInfo::exists(caminho) ? caminho : QString();
}

int CRN_SAT::VendaDaChave(const QString& chave) {
    // Gives 0 for a key without a row, which the callers in the cancellation take as not found.
    const QVariant v =
        m_db.scalar(QStringLiteral("SELECT VENCFE_NUM FROM VENDA_CFE WHERE VENCFE_INFCFE_ID = ? LIMIT 1"),
                    {chave.trimmed()});
    return v.isValid() && !v.isNull() ? v.toInt() : 0;
}

// Cancels the last accepted coupon and returns the Id of the cancellation document, or an empty
// string when it wasn't completed. The steps run from settling an unanswered cancellation, over
// finding the sale, its file and its state, to the question and the request in CancelaCFe.
QString CRN_SAT::CancelaUltimaVenda(const QString& usuario, int pedidoVinculado, bool confirma) {
    // A cancellation left without an answer is settled first: the device may
    // have cancelled the coupon already.
    m_sat.ConfiguraSAT();
    if (!m_sat.Inicializado()) m_sat.Inicializar();
    sat::SatDevice& d = m_sat.dispositivo();
    if (const auto p = d.sessaoPendente(); p && p->funcao == FuncaoSAT::CancelarUltimaVenda) {
        const RespostaSAT r = d.recuperaPendente();
        // Tested again after the recovery: if the session is still open, no new request is made,
        // as the earlier one may yet turn out to have worked.
        if (const auto aindaPendente = d.sessaoPendente();
            aindaPendente && aindaPendente->funcao == FuncaoSAT::CancelarUltimaVenda) {
            MostraAviso(
                QStringLiteral("Erro ao Realizar Cancelamento: \r\rO cancelamento anterior (sessão %1) ainda "
                               "não teve resposta do SAT: %2")
                    .arg(p->numero)
                    .arg(r.ok() ? QStringLiteral("%1 - %2").arg(r.codigoRetorno()).arg(r.mensagem())
                                : r.erro()),
                QStringLiteral("I"));
            return QString();
        }
        // The late answer says that the coupon was cancelled, so only the local part is done. The
        // sale is found by the key inside the answer, not by taking the last sale. With another
        // code the method goes on to a normal cancellation.
        if (r.funcao() == FuncaoSAT::CancelarUltimaVenda && r.codigoRetorno() == kCancelado) {
            sat::CFeCanc canc;
            if (sat::tentarLerCFeCanc(r.arquivo(), sat::Kind::Autorizado, canc)) {
                const int vennum = VendaDaChave(canc.chaveCancelada());
                const QString arquivo =
                    QDir(m_sat.pastaVenda()).filePath(QStringLiteral("CFe%1.xml").arg(canc.chaveCancelada()));
                if (vennum != 0) {
                    // The cancellation receipt is printed from the original sale as well, so that
                    // document is loaded before the result is recorded.
                    if (QFileInfo::exists(arquivo))
                        m_sat.cfe = sat::carregarCFe(arquivo, sat::Kind::Autorizado);
                    return registraCancelamento(vennum, pedidoVinculado, usuario, r) ? canc.Id : QString();
                }
            }
        }
    }
    const QString chave = ChaveUltimaVendaAceita(QString());
    if (chave.isEmpty()) {
        MostraAviso(QStringLiteral("Não existe última venda disponível para cancelamento!"),
                    QStringLiteral("I"));
        return QString();
    }
    const QString caminho = ArquivoXMLDaChave(chave);
    if (caminho.isEmpty()) {
        MostraAviso(
            QStringLiteral("XML da última venda não foi encontrado para cancelamento.\rOperação Cancelada!"),
            QStringLiteral("I"));
        return QString();
    }
    const int vennum = VendaDaChave(chave);
    if (vennum == 0) {
        MostraAviso(QStringLiteral("Cupom de Venda não encontrado. Processo de Cancelamento do CFe-SAT não "
                                   "realizado!"),
                    QStringLiteral("I"));
        return QString();
    }
    // Compares the newest accepted sale with the newest one flagged 2. If 10 is cancelled and 11
    // is not, the keys differ and 11 goes on; if 11 is cancelled too, both queries give 11 and it
    // stops. This must come before CancelaCFe, which reads a sale's XML, while for a cancelled
    // sale `caminho` names the -can.xml file.
    if (ChaveUltimaVendaAceita(QStringLiteral("2")) == chave) {
        MostraAviso(QStringLiteral("Cupom S@T %1\rjá cancelado anteriormente!").arg(FormataChave(chave)),
                    QStringLiteral("I"));
        return QString();
    }
    // With `confirma` false the question is skipped and the cancellation goes ahead.
    if (confirma && !Confirma(QStringLiteral("Confirma Cancelamento do Cupom S@T, com chave de acesso\r%1?")
                                  .arg(FormataChave(chave)),
                              QStringLiteral("N")))
        return QString();
    if (!CancelaCFe(vennum, pedidoVinculado, caminho, usuario)) return QString();
    return m_cancelamento ? m_cancelamento->Id : QString();
}

// Sends the request and hands a success to registraCancelamento; false means that the cancellation
// wasn't completed. `caminho` must name the authorised XML of the sale `vennum`, as the key to
// cancel is taken from that file.
bool CRN_SAT::CancelaCFe(int vennum, int pedidoVinculado, const QString& caminho, const QString& usuario) {
    m_sat.ConfiguraSAT();
    if (!m_sat.Inicializado()) m_sat.Inicializar();
    sat::CFe cfe;
    try {
        cfe = sat::carregarCFe(caminho, sat::Kind::Autorizado);
    } catch (const sat::CFeXmlError& e) {
        throw ErroSAT(QStringLiteral("CF-e inválido em \"%1\": %2").arg(caminho, e.mensagem()));
    }
    // The request is derived from the device's own document and not from database rows, so key and
    // data match the coupon issued.
    const sat::CFeCanc pedido = sat::CFeCanc::deCFe(cfe);
    // Loaded for the receipt: imprime needs the sale beside its cancellation.
    m_sat.cfe = cfe;
    m_sat.dadosCancelamento = sat::gerarXml(pedido, {sat::Kind::DadosEntrada});
    const RespostaSAT r = m_sat.dispositivo().CancelarUltimaVenda(pedido.chCanc, m_sat.dadosCancelamento);
    // No answer is no proof of failure. If the session stays pending in the device, the next
    // CancelaUltimaVenda settles it before it makes a new request.
    if (!r.ok()) {
        MostraAviso(QStringLiteral("Erro ao Realizar Cancelamento: \r\r") + r.erro(), QStringLiteral("I"));
        return false;
    }
    if (r.codigoRetorno() != kCancelado) {
        MostraAviso(QStringLiteral("Erro ao Realizar Cancelamento: \r\r%1 - %2 - %3")
                        .arg(textoCampo(r, 1), textoCampo(r, 2), textoCampo(r, 3)),
                    QStringLiteral("I"));
        return false;
    }
    return registraCancelamento(vennum, pedidoVinculado, usuario, r);
}

// After code 7000: the cancellation recorded in one transaction, then the
// back-office link, the viewer and the receipt.
bool CRN_SAT::registraCancelamento(int vennum, int pedidoVinculado, const QString& usuario,
                                   const RespostaSAT& r) {
    sat::CFeCanc canc;
    QString erro;
    // Nothing is written when the answer can't be read, since its key names both the file and the
    // row to update.
    if (!sat::tentarLerCFeCanc(r.arquivo(), sat::Kind::Autorizado, canc, &erro)) {
        MostraAviso(
            QStringLiteral("Erro ao gravar retorno de cancelamento. Informe o Administrador!\rMsg. Orig.: "
                           "CF-e de cancelamento ilegível: ") +
                erro,
            QStringLiteral("I"));
        return false;
    }
    // The device's document is kept even when the local write below fails.
    m_sat.salvaXml(m_sat.pastaCancelamento(), QStringLiteral("CFe%1-can.xml").arg(canc.chaveCancelada()),
                   r.arquivo());
    try {
        db::Transaction t(m_db);
        gravaRetornoSAT(m_db, vennum, kCancelado, textoCampo(r, 2) + QLatin1Char('-') + textoCampo(r, 3),
                        QLatin1Char('C'));
        // Sale number and key must both match, so the cancellation lands on the coupon it belongs
        // to and on no other of that number.
        m_db.exec(QStringLiteral("UPDATE VENDA_CFE SET CANCCFE_INFCFE_ID = ?, CANCCFE_IDE_CNF = ?, "
                                 "CANCCFE_IDE_NCFE = ?, CANCCFE_IDE_DEMI = ?, CANCCFE_IDE_HEMI = ?, "
                                 "CANCCFE_IDE_CDV = ?, CANCCFE_IDE_ASSQRCODE = ? "
                                 "WHERE VENCFE_NUM = ? AND VENCFE_INFCFE_ID = ?"),
                  {canc.Id, canc.ide.cNF ? QVariant(*canc.ide.cNF) : QVariant(), seis(canc.ide.nCFe),
                   carimbo(canc.ide.dEmi), carimbo(canc.ide.hEmi),
                   canc.ide.cDV ? QString::number(*canc.ide.cDV) : QString(), canc.ide.assinaturaQRCODE,
                   vennum, canc.chaveCancelada()});
        m_db.exec(QStringLiteral("UPDATE MOVIMENTO SET MOVATUFLG = '2' WHERE MOVNUM = ?"), {vennum});
        // Flag 2 takes the sale out of VerificaUltimaVenda and lets CancelaUltimaVenda see that it
        // is already cancelled. It changes in the same transaction as the return code, the
        // movement rows and the cheques, so these can't disagree.
        m_db.exec(QStringLiteral("UPDATE VENDA SET VENATUFLG = '2', VENUSU = ? WHERE VENNUM = ?"),
                  {usuario.left(40), vennum});
        m_db.exec(QStringLiteral("DELETE FROM CHEQUES WHERE VENNUM = ?"), {vennum});
        t.commit();
    } catch (const std::exception& e) {
        m_sat.log(QStringLiteral("Cancelamento da venda %1 não gravado: %2").arg(vennum).arg(e.what()));
        MostraAviso(
            QStringLiteral("Erro ao gravar retorno de cancelamento. Informe o Administrador!\rMsg. Orig.: ") +
                QString::fromUtf8(e.what()),
            QStringLiteral("I"));
        return false;
    }
    // Set after the commit, so the members never tell of a cancellation that wasn't stored.
    // imprime takes the cancellation receipt from m_cancelamento.
    m_cancelamento = canc;
    m_codigo = kCancelado;
    m_mensagem = r.mensagem();
    // The back-office link is removed after the commit, and a failure is just logged: the coupon
    // is cancelled already, and an unreachable back office must not change that.
    if (pedidoVinculado != 0 && m_removeVinculo) {
        try {
            m_removeVinculo(pedidoVinculado);
        } catch (const std::exception& e) {
            m_sat.log(QStringLiteral("Vínculo do pedido %1 não removido na retaguarda: %2")
                          .arg(pedidoVinculado)
                          .arg(e.what()));
        }
    }
    exibe(QString::fromUtf8(r.arquivo()), kVisualizadorCancelamento);
    // A printer failure is shown and logged, but the method still returns true, because the
    // cancellation is already stored.
    try {
        m_sat.ConfiguraSAT();
        imprime(true);
    } catch (const std::exception& e) {
        m_sat.log(QString::fromUtf8(e.what()));
        MostraAviso(QString::fromUtf8(e.what()), QStringLiteral("I"));
    }
    return true;
}

void CRN_SAT::imprime(bool cancelamento) {
    if (!m_sat.cfe) throw ErroSAT(QStringLiteral("Nenhum CF-e carregado"));
    // Without a loaded cancellation the sale's receipt is printed even when `cancelamento` is
    // true. That receipt also carries the card slips, looked up through the sale number belonging
    // to the loaded key.
    if (cancelamento && m_cancelamento)
        ImprimeExtratoCancelamento(m_sat.parametros().extrato, *m_sat.cfe, *m_cancelamento, m_destinoExtrato);
    else
        ImprimeExtratoVenda(m_sat.parametros().extrato, *m_sat.cfe, false, m_destinoExtrato,
                            ComprovantesCartao(m_db, VendaDaChave(m_sat.cfe->chave())));
}

void CRN_SAT::ReimprimeUltimaVenda() {
    const QString chave = ChaveUltimaVendaAceita(QString());
    if (chave.isEmpty()) {
        MostraAviso(QStringLiteral("Não existe última venda disponível para impressão!"),
                    QStringLiteral("I"));
        return;
    }
    const QString caminho = ArquivoXMLDaChave(chave);
    if (caminho.isEmpty()) {
        MostraAviso(QStringLiteral("XML da última venda não foi encontrado. Operação Cancelada!"),
                    QStringLiteral("I"));
        return;
    }
    m_sat.ConfiguraSAT();
    try {
        // The file name decides: ArquivoXMLDaChave returns the -can.xml file for a cancelled sale,
        // and then the cancellation receipt is printed instead of the sale's.
        if (!caminho.endsWith(QLatin1String("-can.xml"))) {
            m_sat.cfe = sat::carregarCFe(caminho, sat::Kind::Autorizado);
            // Drops a cancellation loaded earlier, so it doesn't stay paired with this sale.
            m_cancelamento.reset();
            imprime(false);
            return;
        }
        const sat::CFeCanc canc = sat::carregarCFeCanc(caminho, sat::Kind::Autorizado);
        const QString venda =
            QDir(m_sat.pastaVenda()).filePath(QStringLiteral("CFe%1.xml").arg(canc.chaveCancelada()));
        // The cancellation receipt also needs the original sale, so without that file nothing is
        // printed. The key is tested first, as an empty one would name no real file.
        if (canc.chaveCancelada().isEmpty() || !QFileInfo::exists(venda)) {
            MostraAviso(QStringLiteral("Arquivo de Venda Original para SAT não encontrado!\rNão foi possível "
                                       "reimprimir cupom!\rChave de Acesso:\r%1")
                            .arg(FormataChave(canc.chaveCancelada())),
                        QStringLiteral("I"));
            return;
        }
        m_sat.cfe = sat::carregarCFe(venda, sat::Kind::Autorizado);
        m_cancelamento = canc;
        imprime(true);
    } catch (const sat::CFeXmlError& e) {
        throw ErroSAT(QStringLiteral("CF-e inválido em \"%1\": %2").arg(caminho, e.mensagem()));
    }
}

// -------------------------------------------------- checks before a sale

bool VerificaUltimaVenda(db::Connection& conexao) {
    // Blocks the till while the newest sale not flagged 2 lacks an acceptance. Without such a sale
    // it passes; one that was never sent has a code read as 0 and blocks too, with a message
    // giving its number and the stored reason.
    db::Dataset q(conexao,
                  QStringLiteral("SELECT VENNUM, VENDAT, VENUSU, VENCFE_COD_RET_SAT, VENCFE_MSG_RET_SAT "
                                 "FROM VENDA WHERE VENATUFLG <> '2' ORDER BY VENNUM DESC LIMIT 1"));
    q.open();
    if (q.isEmpty()) return true;
    const int codigo = codigoRetorno(q.value(QStringLiteral("VENCFE_COD_RET_SAT")));
    if (codigo == kAceito) return true;
    MostraAviso(
        QStringLiteral("Últ.Venda nº ") + FormataNumero(q.asInt(QStringLiteral("VENNUM")), 6, 0) +
            QStringLiteral(" não foi aceita pelo SEFAZ.\rMotivo ") + QString::number(codigo) +
            QStringLiteral(": ") + q.asString(QStringLiteral("VENCFE_MSG_RET_SAT")) +
            QStringLiteral(".\rRealize os devidos ajustes para liberação do Caixa.\rOperação cancelada!"),
        QStringLiteral("I"));
    return false;
}

bool VerificaPastasCFe(db::Dataset& parametrosSAT) {
    // A dataset that is already open is used as it stands; a closed one gets the query here.
    if (!parametrosSAT.isOpen()) {
        parametrosSAT.setSql(QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
        parametrosSAT.open();
    }
    // An empty table, a blank path and a path that names a file all count as a missing folder.
    const auto existe = [&](const char* campo) {
        const QString pasta =
            parametrosSAT.isEmpty() ? QString() : parametrosSAT.asString(QLatin1String(campo)).trimmed();
        return !pasta.isEmpty() && QFileInfo(pasta).isDir();
    };
    // The check ends at the first missing folder, so the operator sees one message at a time.
    if (!existe("SAT_PATH_CFE_VENDA")) {
        MostraAviso(QStringLiteral(
                        "Diretório para armazenamento dos XML de CFE Venda não existe. Operação Cancelada!"),
                    QStringLiteral("I"));
        return false;
    }
    if (!existe("SAT_PATH_CFE_CANCELAMENTO")) {
        MostraAviso(
            QStringLiteral(
                "Diretório para armazenamento dos XML de CFE Cancelamento não existe! Operação Cancelada!"),
            QStringLiteral("I"));
        return false;
    }
    return true;
}

// ------------------------------------------------------ command-line emitter

namespace {

// The emitter with what it stands on, owned together.
class EmissorSATProprio : public EmissorRepassa {
public:
    // Builds the chain in the order of need: settings, component, device, emitter. An exception on
    // the way destroys the members built so far, so no half-ready emitter is left.
    explicit EmissorSATProprio(const QString& pasta) : m_dm(pasta), m_retaguarda(pasta) {
        m_parametros = std::make_unique<db::Dataset>(*m_dm.adoconnVendas,
                                                     QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
        m_parametros->open();
        if (m_parametros->isEmpty()) throw std::runtime_error("A tabela PARAMETROS_SAT não tem registro.");
        // The function hands the component the settings dataset whenever it asks. It captures
        // `this`, so the object must stay where it was built; AbreEmissorSAT keeps it behind a
        // pointer.
        m_sat = std::make_unique<ComponenteSAT>([this] { return m_parametros.get(); }, pasta);
        m_sat->setSaidaLog(nullptr, true);
        m_sat->ConfiguraSAT();
        m_sat->Inicializar();
        m_crn = std::make_unique<CRN_SAT>(*m_dm.adoconnVendas, *m_sat);
        m_crn->setRemoveVinculoPedido([this](int pedido) {
            // The back office is connected when a cancellation first needs it, so issuing sales
            // doesn't depend on it. The exception ends in registraCancelamento, which logs it.
            if (!m_retaguarda.Conectado() && !m_retaguarda.TestaConexao())
                throw std::runtime_error(m_retaguarda.UltimoErro().toStdString());
            m_retaguarda.adoconRetaguarda->exec(
                QStringLiteral("DELETE FROM PV_PEDIDO_VINC_ECF WHERE COD_PED = ?"), {pedido});
        });
    }

protected:
    // m_crn is created on the way through the constructor, so this must not be called before then.
    EmissorFiscal& alvo() const override { return *m_crn; }

private:
    // The order of these members matters: they are destroyed from last to first, so the emitter
    // goes before the component it uses, and both go before the settings dataset and the
    // connections.
    data::TdmVDA m_dm;
    data::TdmRetaguarda m_retaguarda;
    std::unique_ptr<db::Dataset> m_parametros;
    std::unique_ptr<ComponenteSAT> m_sat;
    std::unique_ptr<CRN_SAT> m_crn;
};

} // namespace

std::unique_ptr<EmissorFiscal> AbreEmissorSAT(const QString& pastaPrograma) {
    // The constructor opens the settings and starts the device, so missing settings or a failed
    // start throw here and not at the first sale.
    return std::make_unique<EmissorSATProprio>(pastaPrograma);
}

} // namespace kpdv::fiscal
