/*
 * Checks how a sale is paid, first through plain functions that read typed amounts, compare what
 * was received with the total and apply discounts, then through FinalizaPagto on a test database.
 * The second half runs on a fixture that puts a small sale in the tables and hands FinalizaPagto a
 * fake coupon issuer and a fake card terminal. The order under test is: check the amounts, approve
 * the card, commit the payment, confirm the card, issue the coupon. A failure before the commit
 * must leave the sale unpaid; one after it must leave the payment recorded, so that a repeat just
 * issues.
 */
#include "sale/Pagamento.h"
#include "sale/RegrasItem.h"
#include "tests/sale/Base.h"
#include "tests/sale/Emissor.h"

#include <QDate>

using namespace kpdv;
using namespace kpdv::sale;
using kpdv::test::BaseVenda;

namespace {

// Takes a dot as the decimal separator, unlike the amounts typed by the user, which use a comma.
Decimal d(const char* texto) {
    return Decimal::parse(QString::fromLatin1(texto));
}

// With the defaults no shortfall is tolerated. descVlr and descMax offer 5 % on the whole sale: a
// total of 120 gets 6 off, a total of 80 gets nothing.
ParametrosPagamento parametros(const char* difAce = "0", const char* difAceVlr = "0") {
    ParametrosPagamento p;
    p.difAce = d(difAce);
    p.difAceVlr = d(difAceVlr);
    p.descVlr = d("100");
    p.descMax = d("5");
    return p;
}

} // namespace

TEST(sale_Pagamento, AmountsTypedForAPayment) {
    struct Caso {
        const char* texto;
        const char* esperado; // nullptr: refused
    };
    // The comma starts the decimals and the dot groups thousands, so "1.234,5678" is read as
    // 1234.5678. An empty field counts as zero, but a comma with no digit after it is refused.
    const Caso casos[] = {
        {"", "0"},
        {"100", "100"},
        {"49,5", "49.5"},
        {"1.234,5678", "1234.5678"},
        {"1,23456", nullptr}, // more places than the field keeps
        {"-1", nullptr},
        {"1e3", nullptr},
        {"abc", nullptr},
        {"10,", nullptr},
        {"9999999,99", "9999999.99"},
        {"10000000", nullptr}, // more whole digits than the columns keep
        {"12,34.5", nullptr},
    };
    for (const Caso& c : casos) {
        const std::optional<Decimal> v = LeValorPagamento(QString::fromLatin1(c.texto));
        if (!c.esperado) {
            EXPECT_FALSE(v) << c.texto;
        } else {
            // ASSERT, not EXPECT: the next line dereferences the optional and must not run when it
            // is empty.
            ASSERT_TRUE(v) << c.texto;
            EXPECT_EQ(*v, d(c.esperado)) << c.texto;
        }
    }
}

TEST(sale_Pagamento, ReceivedAgainstTheTotal) {
    struct Caso {
        const char* total;
        const char* dinheiro;
        const char* cartao;
        const char* difAce;
        const char* difAceVlr;
        const char* recusa;    // empty: accepted
        const char* descontos; // after the shortfall
        const char* troco;
    };
    // Change is the sum received minus the total, so a tolerated shortfall shows up twice: 49.50
    // for 50 gives a discount of 0.50 and a change of -0.50. difAce is a percentage and difAceVlr
    // an amount. With 1 % of 50 the limit is 0.50, so 49.49, short by 0.51, is refused even though
    // difAceVlr would allow 5.00. In the last row 10.005 becomes 10.01, and 20.0049 - 10.01 leaves
    // 9.9949.
    const Caso casos[] = {
        {"50", "100", "0", "0", "0", "", "0", "50"},
        {"50", "20", "30", "0", "0", "", "0", "0"},
        {"50", "49.50", "0", "0", "1.00", "", "0.50", "-0.5"},
        {"50", "49.50", "0", "0", "0.20", "Valor Recebido Incorreto-Difv", "0", "0"},
        {"50", "49.50", "0", "0", "0", "Valor Recebido Incorreto-VrMenor", "0", "0"},
        {"50", "49.50", "0", "1", "0", "", "0.50", "-0.5"}, // 1 % of 50 is 0.50
        {"50", "49.49", "0", "1", "5.00", "Valor Recebido Incorreto-Difp", "0",
         "0"}, // the percentage rules first
        {"50", "0", "0", "0", "0", "Digite o valor recebido", "0", "0"},
        {"10.005", "20.0049", "0", "0", "0", "", "0", "9.9949"}, // total to cents, change to four places
    };
    for (const Caso& c : casos) {
        ValoresPagamento v;
        v.dinheiro = d(c.dinheiro);
        v.cartao = d(c.cartao);
        const VendaEmPagamento venda{1, d(c.total), {}, {}};
        const Conferencia r = ConfereRecebido(v, venda, parametros(c.difAce, c.difAceVlr));
        EXPECT_EQ(r.recusa, QString::fromUtf8(c.recusa)) << c.total << " " << c.dinheiro;
        // Discount and change are compared for accepted payments alone; the zeros in the refused
        // rows are not checked.
        if (r.recusa.isEmpty()) {
            EXPECT_EQ(r.descontos, d(c.descontos)) << c.dinheiro;
            EXPECT_EQ(r.troco, d(c.troco)) << c.dinheiro;
        }
    }
}

TEST(sale_Pagamento, UnconditionalDiscountSkipsTheShortfallAndAgreementNeedsACustomer) {
    VendaEmPagamento venda{1, d("50"), {}, {}};
    EXPECT_EQ(AplicaDescontoIncondicional(venda, d("5")), QString());
    EXPECT_EQ(venda.total, d("45"));
    EXPECT_EQ(venda.descontos, d("5"));
    ValoresPagamento v;
    v.dinheiro = d("40");
    // 40 for a total of 45 is 5 short with no tolerance set, which would normally be refused. It
    // passes because the sale already carries an unconditional discount.
    EXPECT_EQ(ConfereRecebido(v, venda, parametros()).recusa, QString());

    VendaEmPagamento outra{1, d("50"), {}, {}};
    // The discount must be above zero and below the total. A refusal returns a message and leaves
    // the sale untouched, as the total of 50 shows afterwards.
    EXPECT_FALSE(AplicaDescontoIncondicional(outra, d("50")).isEmpty());
    EXPECT_FALSE(AplicaDescontoIncondicional(outra, d("0")).isEmpty());
    EXPECT_EQ(outra.total, d("50"));

    ValoresPagamento convenio;
    convenio.convenio = d("50");
    // The amount covers the total exactly, so the missing confirmation is the sole reason for the
    // refusal. The same values pass once confirmed customer data is handed in.
    EXPECT_EQ(ConfereRecebido(convenio, outra, parametros()).recusa, kConvenioNaoConfirmado);
    DadosConvenio confirmado;
    confirmado.confirmado = true;
    EXPECT_EQ(ConfereRecebido(convenio, outra, parametros(), &confirmado).recusa, QString());
}

TEST(sale_Pagamento, SaleTotalDiscountAppliesAndComesBack) {
    const ParametrosPagamento p = parametros();
    VendaEmPagamento venda{1, d("120"), {}, d("3")};
    // The result has three states: a text with the original total when the discount goes on, an
    // empty text when it comes off, and no value when the sale does not qualify. Here 5 % of 120
    // is 6, which leaves 114.
    EXPECT_EQ(CalculaDesconto(venda, p), std::optional<QString>(QStringLiteral("Vlr.Orig.: 120,00")));
    EXPECT_EQ(venda.descontos, d("6"));
    EXPECT_EQ(venda.total, d("114"));
    EXPECT_TRUE(venda.descontoIncondicional.isZero());
    // The same call works as a switch: with the discount already applied, it restores the total of
    // 120.
    EXPECT_EQ(CalculaDesconto(venda, p), std::optional<QString>(QString()));
    EXPECT_EQ(venda.total, d("120"));
    EXPECT_TRUE(venda.descontos.isZero());

    VendaEmPagamento pequena{1, d("80"), {}, {}};
    // 80 is under the descVlr of 100, so there is no value and the total stays as it was.
    EXPECT_FALSE(CalculaDesconto(pequena, p));
    EXPECT_EQ(pequena.total, d("80"));
    EXPECT_FALSE(DescontoDisponivel(p, d("80")));
}

// Sale 1 is open, worth 50.00, and ready to be paid through finaliza. GoogleTest builds a new
// fixture object for each test, so a test may change ctx and the fakes freely.
class sale_Finaliza : public BaseVenda {
protected:
    test::EmissorFalso emissor;
    test::CartaoFalso cartao;
    // Holds plain pointers to the two fakes above and to the sales connection, so those must live
    // as long as it is used.
    ContextoPagamento ctx;

    void SetUp() override {
        BaseVenda::SetUp();
        sql(QStringLiteral("INSERT INTO ADMINISTRADORAS_CARTAO (CODIGO, EMPRESA, ATIVO, PADRAO) VALUES "
                           "('007', 'REDE X', 'S', 'S')"));
        // Sale 1: two items of 25.00, one cancelled item that must stay cancelled.
        sql(QStringLiteral(
                "INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT, VENUSU) VALUES (1, '0', ?, 'CAIXA1')"),
            {QDateTime::currentDateTime()});
        // Flag '0' marks an open item and '2' a cancelled one. Payment must turn the first two
        // into '1' and leave the third alone.
        for (int item = 1; item <= 3; ++item)
            sql(QStringLiteral("INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVPRO, MOVQTD, MOVVEN, MOVATUFLG) "
                               "VALUES (1, ?, 1, 1, 25, ?)"),
                {item, item == 3 ? QStringLiteral("2") : QStringLiteral("0")});
        ctx.conexao = dm->adoconnVendas.get();
        ctx.parametros = parametros();
        ctx.usuario = QStringLiteral("CAIXA1");
        ctx.emissor = &emissor;
        ctx.cartao = &cartao;
    }

    // A column name cannot be bound as a parameter, so it goes into the SQL text; pass literals. A
    // NULL column comes back as an empty string.
    QString venda(const char* coluna) {
        return valor(QStringLiteral("SELECT %1 FROM VENDA WHERE VENNUM = 1").arg(QLatin1String(coluna)))
            .toString();
    }
    // One text per payment row, in SEQ order. Empty fields keep their separators, so a cash row
    // ends in two spaces: "1 1 100.00  ".
    QStringList pagamentos() {
        db::Dataset q(*dm->adoconnVendas,
                      QStringLiteral("SELECT SEQ, COD_MODPAGTO, VALOR, TIPO_OPERACAO, COD_CREDENC "
                                     "FROM PAGTO_VENDA WHERE VENNUM = 1 ORDER BY SEQ"));
        q.open();
        QStringList r;
        for (q.first(); !q.eof(); q.next())
            r << QStringLiteral("%1 %2 %3 %4 %5")
                     .arg(q.asInt(QStringLiteral("SEQ")))
                     .arg(q.asInt(QStringLiteral("COD_MODPAGTO")))
                     .arg(q.asDecimal(QStringLiteral("VALOR")).toString(2),
                          q.asString(QStringLiteral("TIPO_OPERACAO")),
                          q.asString(QStringLiteral("COD_CREDENC")));
        return r;
    }
    // Builds the sale in memory anew on each call, so a second call behaves like pressing F5
    // again: what carries over is in the database, ctx and the fakes.
    ResultadoFinalizacao finaliza(const ValoresPagamento& v, const char* total = "50") {
        VendaEmPagamento venda{1, d(total), {}, {}};
        return FinalizaPagto(ctx, venda, v);
    }
};

TEST_F(sale_Finaliza, CashWithChangeIsRecordedAndIssued) {
    ValoresPagamento v;
    v.dinheiro = d("100");
    const ResultadoFinalizacao r = finaliza(v);
    EXPECT_EQ(r.situacao, ResultadoFinalizacao::Situacao::Emitida);
    EXPECT_EQ(r.status, QStringLiteral("Troco >>> R$ 50,00"));
    // Index 4 holds the outcome of the emission; later tests read that position, so the order of
    // the lines matters.
    EXPECT_EQ(r.diario, (QStringList{QString(), kSeparadorDiario, kTituloFinalizada, kSeparadorDiario,
                                     kTituloCFeEmitido, kSeparadorDiario}));
    // The payment row keeps the 100 handed over, not the 50 due; the change goes to VENTRC.
    EXPECT_EQ(pagamentos(), QStringList{QStringLiteral("1 1 100.00  ")});
    EXPECT_EQ(venda("VENATUFLG"), QStringLiteral("1"));
    EXPECT_EQ(Decimal::fromVariant(venda("VENTRC")), d("50"));
    EXPECT_EQ(Decimal::fromVariant(venda("VENDIN")), d("100"));
    EXPECT_EQ(valor(QStringLiteral("SELECT GROUP_CONCAT(MOVATUFLG, '') FROM MOVIMENTO WHERE MOVNUM = 1"))
                  .toString(),
              QStringLiteral("112"));
    EXPECT_EQ(emissor.emitidas, QList<int>{1});
}

TEST_F(sale_Finaliza, MixedCashAndCardWithoutTheManager) {
    ValoresPagamento v;
    v.dinheiro = d("20");
    v.cartao = d("30");
    // The row keeps just the leading codes of these two texts: "2-Ma-Deb" becomes 2 and "007 -
    // REDE X" becomes 007.
    v.tipoCartao = QStringLiteral("2-Ma-Deb");
    v.credenciadora = QStringLiteral("007 - REDE X");
    const ResultadoFinalizacao r = finaliza(v);
    EXPECT_EQ(r.status, QStringLiteral("Venda finalizada"));
    EXPECT_EQ(pagamentos(), (QStringList{QStringLiteral("1 1 20.00  "), QStringLiteral("2 5 30.00 2 007")}));
    EXPECT_TRUE(venda("VENTRC").isEmpty());
    EXPECT_TRUE(cartao.chamadas.isEmpty()); // PARHABTEF "N"
}

TEST_F(sale_Finaliza, ShortfallBecomesTheDiscount) {
    // The 0.50 missing is within the 1.00 tolerated, so the sale closes and VENDSC takes the
    // difference.
    ctx.parametros = parametros("0", "1.00");
    ValoresPagamento v;
    v.dinheiro = d("49.50");
    const ResultadoFinalizacao r = finaliza(v);
    EXPECT_EQ(r.status, QStringLiteral("Desconto >>> R$ 0,50"));
    EXPECT_EQ(Decimal::fromVariant(venda("VENDSC")), d("0.50"));
}

TEST_F(sale_Finaliza, RefusalsWriteNothing) {
    ValoresPagamento v;
    v.dinheiro = d("49.50");
    EXPECT_EQ(finaliza(v).status, QStringLiteral("Valor Recebido Incorreto-VrMenor"));
    ctx.parametros.tef = true;
    cartao.aprova = false;
    // 49.50 + 0.50 makes 50, so the amounts now pass and the refusal comes from the card, one step
    // later than the first.
    v.cartao = d("0.50");
    EXPECT_EQ(finaliza(v).situacao, ResultadoFinalizacao::Situacao::CartaoRecusado);
    EXPECT_EQ(venda("VENATUFLG"), QStringLiteral("0"));
    EXPECT_TRUE(pagamentos().isEmpty());
    EXPECT_TRUE(emissor.emitidas.isEmpty());
}

TEST_F(sale_Finaliza, CardIsApprovedBeforeAndConfirmedAfterTheRecord) {
    ctx.parametros.tef = true;
    ValoresPagamento v;
    v.cartao = d("50");
    // The hook runs inside the emission, which lets the test see the card calls made up to that
    // moment.
    emissor.antesDeEmitir = [this](int) {
        // Confirmed once the payment is committed, before the coupon.
        EXPECT_EQ(cartao.chamadas, (QStringList{QStringLiteral("CRT 1 50.00"), QStringLiteral("CNF")}));
    };
    EXPECT_EQ(finaliza(v).situacao, ResultadoFinalizacao::Situacao::Emitida);
    // No card type or acquirer was given: the row gets type 9 and an empty acquirer.
    EXPECT_EQ(pagamentos(), QStringList{QStringLiteral("1 5 50.00 9 ")});
}

TEST_F(sale_Finaliza, AFailingWriteLeavesTheSaleAsBeforeAndUndoesTheCard) {
    // The last write of the transaction fails.
    sql(QStringLiteral("CREATE TRIGGER falha BEFORE UPDATE OF MOVATUFLG ON MOVIMENTO "
                       "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END"));
    ctx.parametros.tef = true;
    ValoresPagamento v;
    v.dinheiro = d("20");
    v.cartao = d("30");
    EXPECT_THROW(finaliza(v), std::exception);
    // NCN undoes the approval. CNF must not appear, since the payment was rolled back.
    EXPECT_EQ(cartao.chamadas, (QStringList{QStringLiteral("CRT 1 30.00"), QStringLiteral("NCN")}));
    EXPECT_EQ(venda("VENATUFLG"), QStringLiteral("0"));
    EXPECT_TRUE(venda("VENDIN").isEmpty() || Decimal::fromVariant(venda("VENDIN")).isZero());
    EXPECT_TRUE(pagamentos().isEmpty());
    EXPECT_TRUE(emissor.emitidas.isEmpty());

    // Once the disk is back the same F5 records everything.
    sql(QStringLiteral("DROP TRIGGER falha"));
    cartao.chamadas.clear();
    EXPECT_EQ(finaliza(v).situacao, ResultadoFinalizacao::Situacao::Emitida);
    // Two rows, cash and card: nothing from the failed attempt was left behind to be counted
    // twice.
    EXPECT_EQ(pagamentos().size(), 2);
}

TEST_F(sale_Finaliza, APaidSaleGoesStraightToTheEmission) {
    ValoresPagamento v;
    v.dinheiro = d("60");
    emissor.erroRegistro = QStringLiteral("Erro ao gravar o CF-e");
    const ResultadoFinalizacao primeira = finaliza(v);
    EXPECT_EQ(primeira.situacao, ResultadoFinalizacao::Situacao::ErroRegistro);
    EXPECT_EQ(primeira.status, QStringLiteral("Erro Venda S@T"));
    EXPECT_EQ(primeira.erro, QStringLiteral("Erro ao gravar o CF-e"));

    // F5 again: no second payment, the kept change, the emission completes the coupon.
    emissor.erroRegistro.clear();
    // A different amount shows that it is ignored: the change stays 60 - 50 = 10, where 999 would
    // have given 949.
    ValoresPagamento outros;
    outros.dinheiro = d("999");
    const ResultadoFinalizacao segunda = finaliza(outros);
    EXPECT_TRUE(segunda.pagoAntes);
    EXPECT_EQ(segunda.status, QStringLiteral("Troco >>> R$ 10,00"));
    EXPECT_EQ(pagamentos(), QStringList{QStringLiteral("1 1 60.00  ")});
    EXPECT_EQ(emissor.emitidas, (QList<int>{1, 1}));
}

// The same steps on the NFC-e path: the status and the journal name the NFC-e.
TEST_F(sale_Finaliza, OnTheNfcePathTheTextsNameTheNfce) {
    ctx.nfce = true;
    ValoresPagamento v;
    v.dinheiro = d("50");
    emissor.erroRegistro = QStringLiteral("Erro ao gravar a NFC-e");
    EXPECT_EQ(finaliza(v).status, QStringLiteral("Erro Venda NFC-e"));
    emissor.erroRegistro.clear();
    // The first call already recorded the payment, so this one and the next just repeat the
    // emission with another answer.
    emissor.codigo = 539; // refused by the state
    EXPECT_EQ(finaliza(v).diario.at(4), kTituloNFCeNaoEmitida);
    emissor.codigo = 6000;
    const ResultadoFinalizacao r = finaliza(v);
    EXPECT_EQ(r.diario.at(4), kTituloNFCeEmitida);
    // The device texts spell S@T, so an '@' in the journal would betray a text from the other
    // path.
    for (const QString& linha : r.diario)
        EXPECT_FALSE(linha.contains(QLatin1Char('@'))) << linha.toStdString();
}

TEST_F(sale_Finaliza, DeviceRefusalAndNoAnswer) {
    ValoresPagamento v;
    v.dinheiro = d("50");
    emissor.codigo = 6010;
    const ResultadoFinalizacao r = finaliza(v);
    EXPECT_EQ(r.situacao, ResultadoFinalizacao::Situacao::NaoEmitida);
    EXPECT_EQ(r.diario.at(4), kTituloCFeNaoEmitido);
    EXPECT_EQ(venda("VENATUFLG"), QStringLiteral("1")); // pending: resumed and sent again later

    // No answer: the payment stays recorded and the error reaches the caller.
    sql(QStringLiteral("UPDATE VENDA SET VENATUFLG = '0' WHERE VENNUM = 1"));
    // With flag '0' and no payment rows the sale can be paid afresh. Left at '1', it would go
    // straight to the emission and record no payment.
    sql(QStringLiteral("DELETE FROM PAGTO_VENDA"));
    emissor.antesDeEmitir = [](int) { throw fiscal::ErroEmissao(QStringLiteral("S@T não respondeu"), true); };
    EXPECT_THROW(finaliza(v), fiscal::ErroEmissao);
    EXPECT_EQ(venda("VENATUFLG"), QStringLiteral("1"));
    EXPECT_EQ(pagamentos().size(), 1);
}
