// The payment detail rules and the agreement sale on a local database.

#include "data/Senha.h"
#include "sale/ClientePedido.h"
#include "sale/DetalhesPagamento.h"
#include "sale/Pagamento.h"
#include "sale/Venda.h"
#include "tests/sale/Base.h"

#include <QDate>

using namespace kpdv;
using namespace kpdv::sale;
using kpdv::test::BaseVenda;

namespace {

// Amounts are written as text with a decimal point, so a value such as 49.995 reaches the rounding
// rules exactly and not as the nearest binary fraction.
Decimal d(const char* texto) {
    return Decimal::parse(QString::fromLatin1(texto));
}

// Adds one open sale to the base fixture; the tests hang their items, cheques and payments on its
// number.
class Detalhes : public BaseVenda {
protected:
    int vennum = 0;
    void SetUp() override {
        // Has to run first: it creates the module that AbreVenda is given on the next line and
        // opens the cash day.
        BaseVenda::SetUp();
        vennum = AbreVenda(*dm, QStringLiteral("CAIXA"), QString(), QDateTime::currentDateTime());
    }
    // An open item of the sale for product `codInt`.
    void item(int n, int codInt, const char* qtd, const char* preco) {
        // Writes the row directly, without the checks of the sale screen. MOVATUFLG '0' makes the
        // item count; a test that needs a cancelled one inserts its own row with '2'.
        sql(QStringLiteral("INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVPRO, MOVQTD, MOVVEN, MOVATUFLG) "
                           "VALUES (?, ?, ?, ?, ?, '0')"),
            {vennum, n, codInt, QString::fromLatin1(qtd), QString::fromLatin1(preco)});
    }
};

} // namespace

TEST(sale_Detalhes, TicketCalculatorLinesAndWhatItHandsBack) {
    // A sale of 100 with 5 % kept back from the tickets. Ten tickets of 8 make 80, less 5 % is 76,
    // and 24 remain to be paid. A quantity or a value of zero is refused and adds no line.
    CalculoTicket t(d("100"), d("5"));
    EXPECT_EQ(t.diferenca, d("100"));
    EXPECT_FALSE(t.Acrescenta(d("0"), d("8")));
    EXPECT_FALSE(t.Acrescenta(d("10"), d("0")));
    ASSERT_TRUE(t.Acrescenta(d("10"), d("8")));
    EXPECT_EQ(t.ultimaLinha, d("76"));
    EXPECT_EQ(t.acumulado, d("76"));
    EXPECT_EQ(t.diferenca, d("24"));
    EXPECT_EQ(t.linhas, QStringList{QStringLiteral("Quantidade : 10 X Vlr.Unitário : 8,00 = 76,00")});
    // Cash starts at 1 to show that the 24 still due replaces it and is not added to it.
    Decimal dinheiro = d("1"), ticket;
    AplicaTicket(t, dinheiro, ticket);
    EXPECT_EQ(dinheiro, d("24"));
    EXPECT_EQ(ticket, d("76"));

    // More tickets than the sale: no negative cash.
    ASSERT_TRUE(t.Acrescenta(d("4"), d("10")));
    // Four more tickets of 10 bring 40 less 5 % = 38, so the sum is 76 + 38 = 114, over the sale's
    // 100. The ticket amount is still handed over whole, while the cash keeps the 1 it had.
    dinheiro = d("1");
    AplicaTicket(t, dinheiro, ticket);
    EXPECT_EQ(dinheiro, d("1"));
    EXPECT_EQ(ticket, d("114"));

    t.Limpa();
    EXPECT_TRUE(t.linhas.isEmpty());
    EXPECT_TRUE(t.acumulado.isZero());
}

TEST_F(Detalhes, ChequesMissingFieldsFiveAtMostAndTheirSum) {
    Cheque ch{QStringLiteral("237"),
              QStringLiteral("1234"),
              QStringLiteral("432101"),
              QStringLiteral("000123"),
              {},
              d("10")};
    // The pointer to member lets one loop blank a different field of a good cheque each time.
    // `indice` is the position of the field at fault, as ConfereCheque reports it.
    struct Caso {
        QString Cheque::*campo;
        int indice;
        const char* mensagem;
    };
    const Caso casos[] = {{&Cheque::banco, 0, "Favor preencher o campo Código Bancário"},
                          {&Cheque::agencia, 1, "Favor preencher o campo Código da Agência"},
                          {&Cheque::conta, 2, "Favor preencher o campo Número da Conta"},
                          {&Cheque::numero, 3, "Favor preencher o campo Número do Cheque"}};
    for (const Caso& c : casos) {
        Cheque falta = ch;
        // Blanks only, not an empty text: a field filled with spaces counts as missing too.
        falta.*c.campo = QStringLiteral("  ");
        const FaltaCheque f = ConfereCheque(falta);
        EXPECT_EQ(f.campo, c.indice);
        EXPECT_EQ(f.mensagem, QString::fromUtf8(c.mensagem));
        // Storing applies the same check and gives the same message. Nothing may be written on a
        // refusal, which shows further down, where the sum is still empty and the first sequence
        // is 1.
        EXPECT_EQ(GravaCheque(*dm->adoconnVendas, vennum, falta), QString::fromUtf8(c.mensagem));
    }
    Cheque semValor = ch;
    // A default Decimal is zero, and a cheque without an amount is refused with the index after
    // the four text fields.
    semValor.valor = Decimal();
    EXPECT_EQ(ConfereCheque(semValor).campo, 4);
    Cheque longo = ch;
    // Eleven characters are too long for the bank code, and the refusal points to the same field
    // as a missing one.
    longo.banco = QString(11, u'1');
    EXPECT_EQ(ConfereCheque(longo).campo, 0);
    // No cheques gives an empty optional, not a sum of zero, so a caller can tell the two apart.
    EXPECT_FALSE(SomaCheques(*dm->adoconnVendas, vennum));

    // Sequences run from 1 without gaps. The amounts 10, 20, 30, 40 and 50 add up to the 150
    // checked below.
    for (int i = 1; i <= kMaxCheques; ++i) {
        EXPECT_EQ(ProximaSequenciaCheque(*dm->adoconnVendas, vennum), std::optional<int>(i));
        ch.valor = Decimal::fromInt(i * 10);
        EXPECT_EQ(GravaCheque(*dm->adoconnVendas, vennum, ch), QString());
    }
    // A full sale has no next sequence, and a sixth cheque is refused with a message instead of
    // replacing one of the five.
    EXPECT_FALSE(ProximaSequenciaCheque(*dm->adoconnVendas, vennum));
    EXPECT_EQ(GravaCheque(*dm->adoconnVendas, vennum, ch),
              QStringLiteral("Já foram inseridos cinco cheques"));
    EXPECT_EQ(SomaCheques(*dm->adoconnVendas, vennum), std::optional<Decimal>(d("150")));
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM CHEQUES WHERE VENNUM = ?"), {vennum}).toInt(), 5);
    ExcluiCheques(*dm->adoconnVendas, vennum);
    EXPECT_FALSE(SomaCheques(*dm->adoconnVendas, vennum));
}

TEST_F(Detalhes, ChequeReadFromACMC7LineKeepsTheLine) {
    // The fields can be read off the line: 237 is the bank and 1234 the branch at the start,
    // 000123 follows 018 in the second block, and 432101 follows 2765 in the third.
    const QString linha = QStringLiteral("<23712341<0180001235>276543210124:");
    std::optional<Cheque> ch = ChequeDoCMC7(linha);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->banco, "237");
    EXPECT_EQ(ch->agencia, "1234");
    EXPECT_EQ(ch->conta, "432101");
    EXPECT_EQ(ch->numero, "000123");
    // The line carries no amount, so it has to be filled in before the cheque can be stored.
    ch->valor = d("35.5");
    ASSERT_EQ(GravaCheque(*dm->adoconnVendas, vennum, *ch), QString());
    EXPECT_EQ(valor(QStringLiteral("SELECT CMC7 FROM CHEQUES WHERE VENNUM = ?"), {vennum}).toString(), linha);
    // The same line with only its last digit changed, from 4 to 5: a misread digit gives no cheque
    // at all, not one with doubtful fields.
    EXPECT_FALSE(ChequeDoCMC7(QStringLiteral("<23712341<0180001235>276543210125:")));
}

TEST_F(Detalhes, UnconditionalDiscountPasswordAndCeiling) {
    db::Connection& c = *dm->adoconnVendas;
    // Stores a verifier made from the password, so the cases below compare what is typed with it
    // and not with clear text.
    parametro(QStringLiteral("PARSENDSCINC"), data::CriaVerificador(QStringLiteral("DESC")));
    struct Caso {
        const char* senha;
        const char* valor;
        const char* mensagem;
        bool senhaErrada;
    };
    // The discount has to stay below the sale of 50; reaching it is refused as well, with a
    // message of its own. The comparison follows the rounding: 49.994 becomes 49.99 and passes,
    // while 49.995 becomes 50.00 and counts as equal. The password is case-sensitive, so "desc"
    // does not match "DESC".
    const Caso casos[] = {
        {"DESC", "49.99", "", false},
        {"DESC", "50", "Valor Desconto igual ao valor da venda", false},
        {"DESC", "50.01", "Valor Desconto superior ao valor da venda", false},
        {"DESC", "49.994", "", false}, // rounded to two places first
        {"DESC", "49.995", "Valor Desconto igual ao valor da venda", false},
        {"desc", "1", "Senha incorreta", true},
        {"", "1", "Senha incorreta", true},
    };
    for (const Caso& k : casos) {
        const RespostaDesconto r =
            ConfereDescontoIncondicional(c, QString::fromLatin1(k.senha), d(k.valor), d("50"));
        EXPECT_EQ(r.mensagem, QString::fromUtf8(k.mensagem)) << k.senha << " " << k.valor;
        // The flag separates a wrong password from a refused amount, which the message alone would
        // leave to text comparison.
        EXPECT_EQ(r.senhaErrada, k.senhaErrada) << k.senha << " " << k.valor;
    }

    // An old clear value works once and is replaced by its verifier.
    parametro(QStringLiteral("PARSENDSCINC"), QStringLiteral("VELHA"));
    EXPECT_EQ(ConfereDescontoIncondicional(c, QStringLiteral("VELHA"), d("1"), d("50")).mensagem, QString());
    // Read from the table and not from the open dataset, so it proves that the verifier was really
    // stored. The same password must then pass again, now against the verifier.
    const QString guardado = valor(QStringLiteral("SELECT PARSENDSCINC FROM PARAMETRO")).toString();
    EXPECT_TRUE(data::EhVerificador(guardado));
    EXPECT_EQ(ConfereDescontoIncondicional(c, QStringLiteral("VELHA"), d("1"), d("50")).mensagem, QString());

    // No password configured: no discount, whatever is typed.
    parametro(QStringLiteral("PARSENDSCINC"), QString());
    // An empty entry must not match the empty setting, or a shop without a password would give
    // discounts to anyone.
    EXPECT_TRUE(ConfereDescontoIncondicional(c, QString(), d("1"), d("50")).senhaErrada);
}

TEST(sale_Detalhes, BuyerDocumentRefusals) {
    struct Caso {
        const char* texto;
        const char* recusa;
    };
    // An empty document is accepted, as the buyer may stay unnamed. Spaces are ignored, but dots
    // and dashes are not: "529.982.247-25" has 14 characters and is therefore judged as a CNPJ. Up
    // to 11 characters the text is taken for a CPF. Repeated digits such as 11111111111 are
    // refused although their check digits add up.
    const Caso casos[] = {
        {"", ""},
        {"   ", ""},
        {"52998224725", ""},
        {"529 982 247 25", ""},
        {"11222333000181", ""},
        {"52998224726", "Erro: CPF inválido"},
        {"11111111111", "Erro: CPF inválido"},
        {"11222333000182", "Erro: CNPJ inválido"},
        {"00000000000000", "Erro: CNPJ inválido"},
        {"1122233300018", "Erro: CNPJ inválido"}, // 13 digits
        {"529982247", "Erro: CPF inválido"},
        {"529.982.247-25", "Erro: CNPJ inválido"},
        {"5299822472A", "Erro: CPF inválido"},
        {"12ABC34501DE36", "Erro: CNPJ inválido"},
    };
    // These answers do not depend on the kind of coupon, so each case runs for both. The last one,
    // with wrong check digits, gets the plain CNPJ refusal even on the SAT, ahead of the one for
    // letters.
    for (const bool nfce : {false, true})
        for (const Caso& c : casos)
            EXPECT_EQ(RecusaDocumentoComprador(QString::fromUtf8(c.texto), nfce), QString::fromUtf8(c.recusa))
                << c.texto << (nfce ? " NFC-e" : " SAT");
    // The alphanumeric CNPJ goes on the NFC-e only.
    EXPECT_EQ(RecusaDocumentoComprador(QStringLiteral("12ABC34501DE35"), false),
              QStringLiteral("Erro: CNPJ alfanumérico não é aceito no CF-e"));
    EXPECT_EQ(RecusaDocumentoComprador(QStringLiteral("12ABC34501DE35"), true), QString());
}

TEST_F(Detalhes, AgreementDiscountPerItemAndPerCustomer) {
    // produto() gives PRODESC 10 by default, so each product here sets its own: 20, null and zero.
    // Null and zero both mean that the product has no discount of its own.
    produto(1, QStringLiteral("1"), QStringLiteral("COM DESCONTO"), QStringLiteral("10"),
            QStringLiteral("UN"), {{QStringLiteral("PRODESC"), QStringLiteral("20")}});
    produto(2, QStringLiteral("2"), QStringLiteral("SEM DESCONTO"), QStringLiteral("30"),
            QStringLiteral("UN"), {{QStringLiteral("PRODESC"), QVariant()}});
    produto(3, QStringLiteral("3"), QStringLiteral("ZERO"), QStringLiteral("5"), QStringLiteral("UN"),
            {{QStringLiteral("PRODESC"), QStringLiteral("0")}});
    // The items are worth 20, 30 and 10. Only the first has its own rate; the other two, 40
    // together, fall to the customer's rate.
    item(1, 1, "2", "10");
    item(2, 2, "1", "30");
    item(3, 3, "2", "5");
    // Inserted by hand because item() writes open items only. If it counted, its 30 would raise
    // the first result from 4 to 7.
    sql(QStringLiteral("INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVPRO, MOVQTD, MOVVEN, MOVATUFLG) "
                       "VALUES (?, 4, 2, 1, 30, '2')"),
        {vennum}); // cancelled: not counted
    db::Connection& c = *dm->adoconnVendas;
    // Per item off: 10 % of (30 + 10) on the items without PRODESC only.
    EXPECT_EQ(DescontoConvenio(c, vennum, false, d("10")), d("4"));
    // Per item on: 2 x 20 % x 10 more.
    EXPECT_EQ(DescontoConvenio(c, vennum, true, d("10")), d("8"));
    // With the customer's rate at zero only the first item's own 20 % of 20 is left.
    EXPECT_EQ(DescontoConvenio(c, vennum, true, d("0")), d("4"));
    // Each item in cents: 3 x 0,35 at 5 % is 0,0525 -> 0,05, twice, not 0,105 -> 0,11.
    sql(QStringLiteral("DELETE FROM MOVIMENTO"));
    item(1, 2, "3", "0.35");
    item(2, 2, "3", "0.35");
    EXPECT_EQ(DescontoConvenio(c, vennum, false, d("5")), d("0.10"));
}

TEST_F(Detalhes, AgreementSaleIsRecordedWithTheCustomer) {
    produto(1, QStringLiteral("1"), QStringLiteral("COM DESCONTO"), QStringLiteral("10"),
            QStringLiteral("UN"),
            {{QStringLiteral("PRODESC"), QStringLiteral("20")},
             {QStringLiteral("PROVRCMS"), QStringLiteral("1.5")}});
    produto(2, QStringLiteral("2"), QStringLiteral("SEM DESCONTO"), QStringLiteral("30"),
            QStringLiteral("UN"), {{QStringLiteral("PRODESC"), QVariant()}});
    item(1, 1, "2", "10");
    item(2, 2, "1", "30");
    // Product discounts are on, and the customer's 10 % serves the items whose product has none.
    DadosConvenio conv;
    conv.confirmado = true;
    conv.descontoPorItem = true;
    conv.cliente = 3;
    conv.geraReceber = QStringLiteral("S");
    conv.vendedor = 7;
    conv.desconto = d("10");
    conv.vencimento = QDate::currentDate().addDays(30);
    conv.condicao = 5;
    ValoresPagamento v;
    v.dinheiro = d("10");
    v.convenio = d("40");
    // The sale's 50 is the gross total, and 7 is the discount: 20 % of 20 = 4 on the first item
    // plus 10 % of 30 = 3 on the second. Cash 10 and agreement 40 add up to the gross, so there is
    // no change.
    VendaEmPagamento venda{vennum, d("50"), d("7"), {}};
    const Conferencia conf = ConfereRecebido(v, venda, ParametrosPagamento(), &conv);
    ASSERT_EQ(conf.recusa, QString());
    EXPECT_TRUE(conf.troco.isZero());
    GravaPagamentos(*dm->adoconnVendas, vennum, v, conf, {}, QStringLiteral("CAIXA"), &conv);

    // Joining the columns checks them in one go: in SQLite a null in any of them would make the
    // whole text null.
    EXPECT_EQ(
        valor(QStringLiteral("SELECT CLICOD || '/' || VDRCOD || '/' || VENCPG || '/' || VENGERCR FROM VENDA "
                             "WHERE VENNUM = ?"),
              {vennum})
            .toString(),
        "3/7/5/S");
    EXPECT_EQ(
        valor(QStringLiteral("SELECT date(VENDATVCT) FROM VENDA WHERE VENNUM = ?"), {vennum}).toString(),
        conv.vencimento.toString(Qt::ISODate));
    EXPECT_EQ(
        Decimal::fromVariant(valor(QStringLiteral("SELECT VENDSC FROM VENDA WHERE VENNUM = ?"), {vennum})),
        d("7"));
    // Cash at its amount, the agreement less the discount, last.
    EXPECT_EQ(valor(QStringLiteral("SELECT group_concat(COD_MODPAGTO || '=' || VALOR, ';') FROM "
                                   "(SELECT * FROM PAGTO_VENDA WHERE VENNUM = ? ORDER BY SEQ)"),
                    {vennum})
                  .toString(),
              "1=10;4=33");
    // Whole items: 2 x 10 at 20 %.
    EXPECT_EQ(Decimal::fromVariant(valor(
                  QStringLiteral("SELECT MOVDESC FROM MOVIMENTO WHERE MOVNUM = ? AND MOVITE = 1"), {vennum})),
              d("4"));
    // The product has no rate of its own, so the customer's applies: 10 % of 30. With the 4 of the
    // first item this makes the 7 stored on the sale.
    EXPECT_EQ(Decimal::fromVariant(valor(
                  QStringLiteral("SELECT MOVDESC FROM MOVIMENTO WHERE MOVNUM = ? AND MOVITE = 2"), {vennum})),
              d("3"));
    // PROVRCMS goes to the item as it stands, not multiplied by the quantity of 2.
    EXPECT_EQ(Decimal::fromVariant(valor(
                  QStringLiteral("SELECT MOVCMS FROM MOVIMENTO WHERE MOVNUM = ? AND MOVITE = 1"), {vennum})),
              d("1.5"));

    // Without a confirmed customer nothing is written.
    const int outra = AbreVenda(*dm, QStringLiteral("CAIXA"), QString(), QDateTime::currentDateTime());
    // Left as constructed, which counts as not confirmed: ConfereRecebido refuses it although the
    // amounts are the ones accepted above.
    DadosConvenio abandonado;
    EXPECT_EQ(ConfereRecebido(v, VendaEmPagamento{outra, d("50"), {}, {}}, ParametrosPagamento(), &abandonado)
                  .recusa,
              kConvenioNaoConfirmado);
    // Called in spite of that refusal, with the accepted result of the first sale, so the storing
    // step has to check the customer itself and throw.
    EXPECT_THROW(
        GravaPagamentos(*dm->adoconnVendas, outra, v, conf, {}, QStringLiteral("CAIXA"), &abandonado),
        std::runtime_error);
    // Still the flag of a sale in progress: the failed call did not close it.
    EXPECT_EQ(valor(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = ?"), {outra}).toString(), "0");
}
