/*
 * Turns one sale from the local database into an order held in the back office's in-memory tables,
 * ready for GravaPedidoERP to write. EstagiaVenda opens the sale, then its items, then the
 * customer, and leaves early when the sale or its items are missing. It then works out the
 * discount base, empties the staging tables and fills one header row plus one item row and one tax
 * row per item. Database work runs inside passo, which turns an exception into a Falha that
 * EstagiaVenda hands back as a message. The datasets and tables belong to the two data modules and
 * are shared, so each call overwrites what the previous one left there.
 */
#include "integration/EstagiaVenda.h"

#include "data/DataModIntAuto.h"
#include "data/DataModRetaguarda.h"
#include "foundation/Biblio.h"
#include "platform/db/Dataset.h"
#include "platform/db/Error.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace kpdv::integration {

namespace {

const QString kOriginal = QStringLiteral(" Msg.Original: ");

// Carries a finished message for the cashier out of a failed step. It does not derive from
// std::exception, so an outer passo does not catch it: when steps are nested, the innermost
// message arrives unchanged, without a second prefix.
struct Falha {
    QString mensagem;
};

// Takes the text of a db::Error from message(); for other exceptions it reads what() as UTF-8.
QString mensagemDe(const std::exception& e) {
    if (const auto* d = dynamic_cast<const db::Error*>(&e)) return d->message();
    return QString::fromUtf8(e.what());
}

// Runs one step; any error becomes the step's message plus the original.
template <typename F> auto passo(const char* mensagem, F&& corpo) -> decltype(corpo()) {
    try {
        return corpo();
    } catch (const std::exception& e) {
        throw Falha{QString::fromUtf8(mensagem) + kOriginal + mensagemDe(e)};
    }
}

QVariant dec(const Decimal& d) {
    return QVariant::fromValue(d);
}

// The order bills what the coupon says: where the discount shares miss the
// coupon's value of an active item by a cent, the coupon's value wins.
Decimal descontoDoCupom(const db::Dataset& itens, const QString& flag, const Decimal& qtd,
                        const Decimal& preco, const Decimal& desconto) {
    const QVariant liquido = itens.value(QStringLiteral("MOVCFE_DET_VITEM"));
    // Only an active item (flag "1") with a recorded coupon value is adjusted; otherwise the
    // proportional discount stands.
    if (flag != QLatin1String("1") || !liquido.isValid() || liquido.isNull()) return desconto;
    // DescontoParaLiquido returns nothing when no four-place discount reaches the coupon's value;
    // the proportional discount is then kept rather than failing the sale.
    return DescontoParaLiquido(qtd, preco, desconto, Decimal::fromVariant(liquido)).value_or(desconto);
}

// The payment condition of the sale's payment form: the last of cash, cheque,
// card, ticket, agreement that holds an amount.
std::optional<int> formaPagamento(db::Connection& local, int venda, const ParametrosIntegracao& p) {
    // The order of this list decides the result, and it is not the numeric order of the modes:
    // card (5) comes before ticket (3) and agreement (4). A sale paid partly in cash and partly by
    // card gets cpgCartao; one that also has an agreement amount gets cpgConvenio.
    const std::pair<int, int> ordem[] = {
        {1, p.cpgDinheiro}, {2, p.cpgCheque}, {5, p.cpgCartao}, {3, p.cpgTicket}, {4, p.cpgConvenio}};
    std::optional<int> forma;
    for (const auto& [modo, condicao] : ordem)
        if (!ValorPagoPorModalidade(local, modo, venda).isZero()) forma = condicao;
    // Empty when no mode holds an amount; the caller then leaves COD_FORMA undefined.
    return forma;
}

} // namespace

// The result starts as NadaAEstagiar and changes only at the end or in the handler. The handler
// takes Falha alone, so an exception raised outside a passo step goes on to the caller. Use the
// staging tables only after Estagiada: an early return leaves them as they were before the call,
// and a failure can leave them partly filled.
ResultadoEstagio EstagiaVenda(int venda, data::Tdm_IntAuto& local, data::TdmRetaguarda& bo,
                              const ParametrosIntegracao& p, int tipoMovto) {
    ResultadoEstagio r;
    try {
        db::Dataset& ven = *local.adodtsPedido;
        passo("Integração Automática - Erro ao realizar pesquisa das informações da venda! Contate o SUPORTE "
              "TÉCNICO!",
              [&] {
                  // The dataset is closed before the parameter changes and opened again, so that
                  // it reads this sale and not the one from the previous call.
                  ven.close();
                  ven.setParam(QStringLiteral("pVenNum"), venda);
                  ven.open();
              });
        if (ven.isEmpty()) return r;

        db::Dataset& itens = *local.adodtsPedItem;
        passo("Integração Automática - Erro ao realizar pesquisa dos itens da venda! Contate o SUPORTE "
              "TÉCNICO!",
              [&] {
                  itens.close();
                  itens.setParam(QStringLiteral("pMovNum"), venda);
                  itens.open();
              });
        if (itens.isEmpty()) return r;

        const int clicod = ven.asInt(QStringLiteral("CLICOD"));
        // CLICOD 0 means the sale names no customer, and p.cliCons stands in. The original clicod
        // is kept as well, because the seller and commission rules below depend on it.
        const int cliente = clicod == 0 ? p.cliCons : clicod;
        db::Dataset& cli = *bo.adodtsClientes;
        passo("Integração Automática - Erro ao realizar pesquisa do cliente da venda! Contate o SUPORTE "
              "TÉCNICO!",
              [&] {
                  // This dataset stays open on the sale's customer after staging, since
                  // GravaPedidoERP takes the customer from it.
                  cli.close();
                  cli.setSql(QStringLiteral("SELECT * FROM TCLIENTES WHERE COD_CLI = :pCodCli"));
                  cli.setParam(QStringLiteral("pCodCli"), cliente);
                  cli.open();
              });
        // A customer missing from the back office does not stop the staging; seller and payment
        // condition become 0.
        const int vendedorCliente = cli.isEmpty() ? 0 : cli.asInt(QStringLiteral("VENDEDOR"));
        const int condicaoCliente = cli.isEmpty() ? 0 : cli.asInt(QStringLiteral("CPG"));

        r.venAtuFlg = ven.asString(QStringLiteral("VENATUFLG")).trimmed();
        r.data = ven.asDateTime(QStringLiteral("VENDAT")).date();
        r.cfe.numero = ven.asString(QStringLiteral("VENCFE_IDE_NCFE")).trimmed();
        r.cfe.cnpjCpf = ven.asString(QStringLiteral("VENCFE_DEST_CNPJCPF")).trimmed();
        r.cfe.chave = ven.asString(QStringLiteral("VENCFE_INFCFE_ID")).trimmed();

        const Decimal dscInc = ven.asDecimal(QStringLiteral("VENDSCINC"));
        const Decimal dsc = ven.asDecimal(QStringLiteral("VENDSC"));
        const bool cancelada = r.venAtuFlg == QLatin1String("2");

        // Discount base: quantity x price of the active items of a finished
        // sale, cut to 2 places. A cancelled sale has none, and its items
        // then get no discount share (instead of a division by zero).
        Decimal base;
        // Without a sale discount the base stays zero, which also switches off the proportional
        // share for each item further down.
        if (dscInc > Decimal() || dsc > Decimal()) {
            passo("Integração Automática - Erro ao realizar pesquisa sobre desconto da venda! Contate o "
                  "SUPORTE "
                  "TÉCNICO!",
                  [&] {
                      if (cancelada) return;
                      for (itens.first(); !itens.eof(); itens.next())
                          if (itens.asString(QStringLiteral("MOVATUFLG")).trimmed() == QLatin1String("1"))
                              base += itens.asDecimal(QStringLiteral("MOVQTD")) *
                                      itens.asDecimal(QStringLiteral("MOVVEN"));
                      // The cut is made once, on the sum. Two items of 1.5 x 3.33 add up to 9.99,
                      // while cutting each 4.995 first would give 9.98.
                      base = base.rounded(2, Rounding::Truncate);
                  });
        }

        // All three tables are emptied before the first row is added, otherwise rows of an earlier
        // sale would be posted with this one.
        bo.tbPedido.Esvazia();
        bo.tbPed_item.Esvazia();
        bo.tbPed_item_imposto.Esvazia();

        passo("Integração Automática - Erro ao armazenar dados da venda! Contate o SUPORTE TÉCNICO!", [&] {
            auto& h = bo.tbPedido.Acrescenta();
            h.Define(QStringLiteral("COD_EMP"), p.empresa);
            h.Define(QStringLiteral("COD_DIV"), p.filial);
            // The order number is not known yet, so header, items and taxes all carry 0 until the
            // posting obtains one.
            h.Define(QStringLiteral("COD_PED"), 0);
            h.Define(QStringLiteral("COD_CLI"), cliente);
            h.Define(QStringLiteral("DATA"), r.data);
            const QDateTime vencimento = ven.asDateTime(QStringLiteral("VENDATVCT"));
            // A sale without a valid due date leaves DT_VECTO undefined instead of storing an
            // invalid date.
            if (vencimento.isValid()) h.Define(QStringLiteral("DT_VECTO"), vencimento.date());
            if (const auto forma = formaPagamento(*local.adoconIntAuto, venda, p))
                h.Define(QStringLiteral("COD_FORMA"), *forma);
            h.Define(QStringLiteral("SITUACAO"), cancelada ? QStringLiteral("C") : QStringLiteral("F"));
            // The customer's own seller is used only when the sale names a customer and
            // vdrPadraoConvenio is "N"; in the other cases the checkout's default seller vendPdr
            // is used.
            const bool vendedorDoCliente = clicod != 0 && p.vdrPadraoConvenio == QLatin1String("N");
            h.Define(QStringLiteral("COD_VEND"), vendedorDoCliente ? vendedorCliente : p.vendPdr);
            h.Define(QStringLiteral("COD_PAGTO"), condicaoCliente);
            h.Define(QStringLiteral("FLAG"), QStringLiteral("N"));
            h.Define(QStringLiteral("USUARIO"), ven.asString(QStringLiteral("VENUSU")).trimmed());
            // Sale 1234 at checkout 2 gives "1234-2". VerificaPedidoDuplicado searches for this
            // value, so its format must stay the same on both sides.
            h.Define(QStringLiteral("NUMVENPDV"), p.Controle(venda));
            h.Define(QStringLiteral("SERIE"), QStringLiteral("0"));
            h.Define(QStringLiteral("GERAUTNF"), QStringLiteral("1"));
            h.Define(QStringLiteral("AUTORIZACAO"), QString(QLatin1String("")));
            h.Define(QStringLiteral("COD_CAIXA"), p.caixa);
            h.Define(QStringLiteral("TIPO_MOVTO"), tipoMovto);
        });

        // The commission rule and the seller's rate are the same for every item.
        std::optional<QString> tipoComissao;
        // The outer optional tells whether the query has run, the QVariant what it found. A seller
        // without a rate is stored as an invalid value, so the query is not repeated for the next
        // item.
        std::optional<QVariant> comissaoVendedor;

        // Starts again from the first row, because the discount base may have left the dataset at
        // its end. Cancelled items are staged too, marked as such.
        for (itens.first(); !itens.eof(); itens.next()) {
            db::Dataset& prod = *bo.adodtsProd;
            const int produto = itens.asInt(QStringLiteral("MOVPRO"));
            passo("Integração Automática - Erro ao pesquisar dados do produto! Contate o SUPORTE TÉCNICO!",
                  [&] {
                      prod.close();
                      prod.setSql(QStringLiteral(
                          "SELECT COMISSAO, UNID FROM CE_PRODUTOS WHERE COD_PROD = :pCodProd"));
                      prod.setParam(QStringLiteral("pCodProd"), produto);
                      prod.open();
                  });

            const QString flag = itens.asString(QStringLiteral("MOVATUFLG")).trimmed();
            const Decimal qtd = itens.asDecimal(QStringLiteral("MOVQTD"));
            const Decimal preco = itens.asDecimal(QStringLiteral("MOVVEN"));
            // The local item number goes into both the item row and the tax row, which ties the
            // two together.
            const QVariant itemLocal = itens.asInt(QStringLiteral("MOVITE"));

            passo("Integração Automática - Erro ao armazenar itens da venda! Contate o SUPORTE TÉCNICO!",
                  [&] {
                      auto& it = bo.tbPed_item.Acrescenta();
                      it.Define(QStringLiteral("COD_EMP"), p.empresa);
                      it.Define(QStringLiteral("COD_PED"), 0);
                      it.Define(QStringLiteral("ITEM"), itemLocal);
                      it.Define(QStringLiteral("COD_PROD"), produto);
                      it.Define(QStringLiteral("UNID"),
                                prod.isEmpty() ? QString(QLatin1String(""))
                                               : prod.asString(QStringLiteral("UNID")).trimmed());
                      // A cancelled item is staged with quantity 0, while QTD_SOLIC keeps the
                      // quantity originally sold.
                      it.Define(QStringLiteral("QTD"), dec(flag == QLatin1String("2") ? Decimal() : qtd));
                      it.Define(QStringLiteral("QTD_SOLIC"), dec(qtd));
                      it.Define(QStringLiteral("VR_CUSTO"), dec(itens.asDecimal(QStringLiteral("MOVCUSTO"))));
                      it.Define(QStringLiteral("VR_UNIT"), dec(preco));
                      it.Define(QStringLiteral("VR_VENDA_ORIG"), dec(preco));

                      Decimal desconto;
                      // Both values are divisors below, so a zero in either skips the share and
                      // the discount starts at zero. The coupon's value can still change it for an
                      // active item.
                      if (!base.isZero() && !qtd.isZero()) {
                          // The item's part of the base, rounded to two places. With a base of
                          // 30.00, an item of 2 x 5.00 has 10.00 / 30.00 = 0.33; a sale discount
                          // of 3.00 then gives 3.00 x 0.33 / 2 = 0.4950 per unit.
                          const Decimal cota =
                              Arredonda(Arredonda(qtd * preco, 2).divide(base, 10, Rounding::HalfUp), 2);
                          // VENDSCINC takes precedence over VENDSC when both are set, and its
                          // share is added to the item's own MOVDESC. The VENDSC share stands
                          // alone.
                          if (dscInc > Decimal())
                              desconto = itens.asDecimal(QStringLiteral("MOVDESC")) +
                                         Arredonda((dscInc * cota).divide(qtd, 10, Rounding::HalfUp), 4);
                          else
                              desconto = Arredonda((dsc * cota).divide(qtd, 10, Rounding::HalfUp), 4);
                      }
                      // Continuing the example, 2 x (5.00 - 0.4950) is 9.01; if the coupon says
                      // 9.00, a slightly larger discount replaces 0.4950. A cancelled sale skips
                      // this and keeps a zero discount.
                      if (!cancelada) desconto = descontoDoCupom(itens, flag, qtd, preco, desconto);
                      it.Define(QStringLiteral("DESCONTO"), dec(desconto.rounded(4, Rounding::HalfUp)));
                      // This is the gross value, before the discount; the net value follows from
                      // QTD, VR_UNIT and DESCONTO.
                      it.Define(QStringLiteral("VR_TOTAL"), dec(Arredonda(qtd * preco, 2)));

                      // A sale whose CLICOD is p.cliCons gets no commission, and neither
                      // commission query runs for it.
                      if (clicod != p.cliCons) {
                          if (!tipoComissao) {
                              passo("Integração Automática - Erro ao pesquisar parâmetro de comissão! "
                                    "Contate o SUPORTE "
                                    "TÉCNICO!",
                                    [&] {
                                        db::Dataset& aux = *bo.AdoQryAux;
                                        aux.close();
                                        aux.setSql(QStringLiteral("SELECT TIPOCOMISSAO FROM VD_PARAMETRO"));
                                        aux.open();
                                        // With no parameter row the rule becomes an empty string,
                                        // which matches neither "V" nor "P": COMISSAO stays
                                        // undefined and the query is not run again.
                                        tipoComissao =
                                            aux.isEmpty()
                                                ? QString()
                                                : aux.asString(QStringLiteral("TIPOCOMISSAO")).trimmed();
                                    });
                          }
                          if (*tipoComissao == QLatin1String("V")) {
                              if (!comissaoVendedor) {
                                  passo("Integração Automática - Erro ao pesquisar comissão do vendedor! "
                                        "Contate o SUPORTE "
                                        "TÉCNICO!",
                                        [&] {
                                            db::Dataset& v = *bo.AdodtsVendedor;
                                            v.close();
                                            // The rate belongs to the seller registered for the
                                            // customer, even where the header's COD_VEND is the
                                            // default seller.
                                            v.setSql(QStringLiteral(
                                                "SELECT COM1 FROM VD_VENDEDOR WHERE COD_VEND = (SELECT "
                                                "VENDEDOR FROM TCLIENTES WHERE COD_CLI = :pCli)"));
                                            v.setParam(QStringLiteral("pCli"), clicod);
                                            v.open();
                                            comissaoVendedor =
                                                v.isEmpty() ? QVariant() : v.value(QStringLiteral("COM1"));
                                        });
                              }
                              if (comissaoVendedor->isValid() && !comissaoVendedor->isNull())
                                  it.Define(QStringLiteral("COMISSAO"), *comissaoVendedor);
                          } else if (*tipoComissao == QLatin1String("P") && !prod.isEmpty()) {
                              // Rule "P" takes the rate from the product record opened at the
                              // start of this pass of the loop, so that dataset must not be reused
                              // before this point.
                              it.Define(QStringLiteral("COMISSAO"), prod.value(QStringLiteral("COMISSAO")));
                          }
                      }

                      it.Define(QStringLiteral("CANCELADO"),
                                flag == QLatin1String("2") ? QStringLiteral("S") : QStringLiteral("N"));
                      it.Define(QStringLiteral("PERC_ICMS"), dec(itens.asDecimal(QStringLiteral("MOVALIQ"))));
                      it.Define(QStringLiteral("REDBASICMS"),
                                dec(itens.asDecimal(QStringLiteral("MOVREDICM"))));
                      it.Define(QStringLiteral("COD_FIL_EST_FISICO"), p.filial);
                  });

            passo("Integração Automática - Erro ao armazenar impostos da venda! Contate o SUPORTE TÉCNICO!",
                  [&] {
                      auto& t = bo.tbPed_item_imposto.Acrescenta();
                      // Both helpers read the current row of itens, so the tax row has to be
                      // filled before the loop moves on.
                      const auto txt = [&](const char* c) {
                          return itens.asString(QString::fromLatin1(c)).trimmed();
                      };
                      const auto num = [&](const char* c) {
                          return dec(itens.asDecimal(QString::fromLatin1(c)));
                      };
                      t.Define(QStringLiteral("COD_EMP"), p.empresa);
                      t.Define(QStringLiteral("COD_PED"), 0);
                      t.Define(QStringLiteral("ITEM"), itemLocal);
                      t.Define(QStringLiteral("COD_PROD"), produto);
                      t.Define(QStringLiteral("COD_FIL"), p.filial);
                      t.Define(QStringLiteral("CFOP"), txt("MOVCFOP"));
                      // Joins the origin and the ICMS code as text: "0" and "60" become "060".
                      // Each part is trimmed first, so padding cannot end up in the middle.
                      t.Define(QStringLiteral("SIT_TRIB"), txt("MOVORIGEM_MERC") + txt("MOVCST_ICMS"));
                      t.Define(QStringLiteral("ALIQ_ICMS"), num("MOVALIQ"));
                      t.Define(QStringLiteral("RED_BASE_ICMS"), num("MOVREDICM"));
                      // The same coupon column also supplies BC_PIS and BC_COFINS below.
                      t.Define(QStringLiteral("BC_ICMS"), num("MOVCFE_DET_VPROD"));
                      t.Define(QStringLiteral("VR_ICMS"), num("MOVCFE_DET_ICMS_VICMS"));
                      t.Define(QStringLiteral("ALIQ_IPI"), num("MOVALIQ_IPI"));
                      t.Define(QStringLiteral("CST_IPI"), txt("MOVCST_IPI"));
                      t.Define(QStringLiteral("VLR_PAUTA_IPI"), num("MOVVLR_IPI_PAUTA"));
                      t.Define(QStringLiteral("ALIQ_PIS"), num("MOVALIQ_PIS"));
                      t.Define(QStringLiteral("CST_PIS"), txt("MOVCST_PIS"));
                      t.Define(QStringLiteral("BC_PIS"), num("MOVCFE_DET_VPROD"));
                      t.Define(QStringLiteral("VR_PIS"), num("MOVCFE_DET_PIS_VPIS"));
                      t.Define(QStringLiteral("ALIQ_COFINS"), num("MOVALIQ_COFINS"));
                      t.Define(QStringLiteral("CST_COFINS"), txt("MOVCST_COFINS"));
                      t.Define(QStringLiteral("BC_COFINS"), num("MOVCFE_DET_VPROD"));
                      t.Define(QStringLiteral("VR_COFINS"), num("MOVCFE_DET_COFINS_VCOFINS"));
                      t.Define(QStringLiteral("FATOR_QTD_TRIB"), num("MOVFATOR_QTD_TRIB"));
                  });
        }
        // Set only after the last item, so Estagiada means that the header and all item and tax
        // rows are in place.
        r.situacao = ResultadoEstagio::Situacao::Estagiada;
    } catch (const Falha& f) {
        r.situacao = ResultadoEstagio::Situacao::Falhou;
        r.mensagem = f.mensagem;
    }
    return r;
}

} // namespace kpdv::integration
