/*
 * Tests the product searches and the sale's database functions against the data module that the
 * base fixture sets up. The search tests fill PRODUTOS, run one search at a time on the shared
 * qryProdutosGrid dataset and compare the rows left in it. The sale tests reuse that dataset as
 * the source of the item to store: a product has to be current there before an item is written,
 * and a sale is opened before its items. Results are then read back with plain SQL, or from the
 * message boxes the fixture records.
 */
#include "fiscal/CRN_SAT.h"
#include "sale/PesquisaProdutos.h"
#include "sale/Venda.h"
#include "tests/sale/Base.h"

#include <algorithm>
#include <functional>

using namespace kpdv;
using namespace kpdv::sale;
using kpdv::test::BaseVenda;

namespace {

// Collects PRODES from the first row to the end, in the dataset's own order, so comparing the list
// also checks the sorting. The dataset is left past its last row; a caller that needs a current
// row must move it again.
QStringList descricoes(db::Dataset& ds) {
    QStringList r;
    for (ds.first(); !ds.eof(); ds.next())
        r << ds.asString(QStringLiteral("PRODES"));
    return r;
}

} // namespace

// Four products, chosen so that a search can go wrong on each: two share the word ARROZ, one has a
// barcode, one has a code made of letters, and one has an apostrophe and a percent sign in its
// description.
class sale_Pesquisa : public BaseVenda {
protected:
    void SetUp() override {
        BaseVenda::SetUp();
        produto(1, QStringLiteral("1001"), QStringLiteral("ARROZ TIPO 1 5KG"), QStringLiteral("21.90"));
        produto(2, QStringLiteral("1002"), QStringLiteral("FEIJAO CARIOCA"), QStringLiteral("8.50"),
                QStringLiteral("UN"), {{QStringLiteral("PROCODBARPE"), QStringLiteral("7891000100103")}});
        // The code is not a number, so finding this product by 3 can only come from the internal
        // code.
        produto(3, QStringLiteral("ABC"), QStringLiteral("ARROZ INTEGRAL"), QStringLiteral("9.00"));
        produto(4, QStringLiteral("1004"), QStringLiteral("CAFE D'OURO 100% ARABICA"),
                QStringLiteral("15.00"));
    }
};

TEST_F(sale_Pesquisa, CodesBarcodesAndInternalCodes) {
    db::Dataset& q = *dm->qryProdutosGrid;
    PesquisaCodigo(q, QStringLiteral("1001"));
    EXPECT_EQ(descricoes(q), QStringList{QStringLiteral("ARROZ TIPO 1 5KG")});
    PesquisaCodigo(q, QStringLiteral("7891000100103"));
    EXPECT_EQ(descricoes(q), QStringList{QStringLiteral("FEIJAO CARIOCA")});
    PesquisaCodigo(q, QStringLiteral("100")); // codes match whole, not by prefix
    EXPECT_TRUE(q.isEmpty());
    // The quote must reach the database as part of the value. If it ended the string literal, the
    // condition would be true for every row and the list would not be empty.
    PesquisaCodigo(q, QStringLiteral("' OR 1=1 --"));
    EXPECT_TRUE(q.isEmpty());
    PesquisaCodigoInt(q, 3);
    EXPECT_EQ(descricoes(q), QStringList{QStringLiteral("ARROZ INTEGRAL")});
}

// Covers both routes of PesquisaDescricao, the index and LIKE, which must agree on case, quotes
// and order. The two ARROZ rows come back with INTEGRAL before TIPO, the reverse of their internal
// codes 3 and 1.
TEST_F(sale_Pesquisa, DescriptionsByIndexAndByLike) {
    db::Dataset& q = *dm->qryProdutosGrid;
    PesquisaDescricao(q, QStringLiteral("%ARROZ%")); // trigram index
    EXPECT_EQ(descricoes(q),
              (QStringList{QStringLiteral("ARROZ INTEGRAL"), QStringLiteral("ARROZ TIPO 1 5KG")}));
    PesquisaDescricao(q, QStringLiteral("%oz t%")); // either case, inside a word
    EXPECT_EQ(descricoes(q), QStringList{QStringLiteral("ARROZ TIPO 1 5KG")});
    // All four descriptions contain AR, FEIJAO CARIOCA and ARABICA inside a word, so the count of
    // 4 shows that LIKE also searches in the middle of words.
    PesquisaDescricao(q, QStringLiteral("%AR%")); // too short for a trigram
    EXPECT_EQ(q.recordCount(), 4);
    PesquisaDescricao(q, QStringLiteral("%D'OURO%")); // quotes are text
    EXPECT_EQ(descricoes(q), QStringList{QStringLiteral("CAFE D'OURO 100% ARABICA")});
    // Product 4 contains 100 but no double quotes. An empty result shows that the quotes are
    // searched for as characters and not taken as query syntax around 100.
    PesquisaDescricao(q, QStringLiteral("%\"100\"%"));
    EXPECT_TRUE(q.isEmpty());
    PesquisaDescricao(q, QStringLiteral("%ARROZ%5KG%")); // a wildcard of its own: LIKE
    EXPECT_EQ(descricoes(q), QStringList{QStringLiteral("ARROZ TIPO 1 5KG")});
    // With nothing between the wildcards the pattern matches every description, so the whole
    // catalogue is listed.
    PesquisaDescricao(q, QStringLiteral("%%"));
    EXPECT_EQ(q.recordCount(), 4);

    // The helper strips the outer wildcards and returns the text for the index. An empty result
    // means the index cannot serve the pattern: AR has fewer than three characters, and the
    // underscore in A_R is itself a wildcard.
    EXPECT_EQ(TextoParaIndice(QStringLiteral("%ARR%")), QStringLiteral("ARR"));
    EXPECT_TRUE(TextoParaIndice(QStringLiteral("%AR%")).isEmpty());
    EXPECT_TRUE(TextoParaIndice(QStringLiteral("%A_R%")).isEmpty());
}

// Each way of searching keeps the list's rows and says "more" only when a
// row beyond them matched: exactly a full list is not more, one over is.
TEST_F(sale_Pesquisa, ResultsStopAtWhatTheListShows) {
    // The fixture's products go first, so that the generated rows are the only ones counted.
    dm->adoconnVendas->exec(QStringLiteral("DELETE FROM PRODUTOS"));
    db::Transaction t(*dm->adoconnVendas);
    // Makes kLinhasLista + 1 products, with internal codes 10 to 10 + kLinhasLista. The
    // zero-padded number makes description order equal to numeric order, which the first and last
    // row checks below rely on.
    for (int i = 10; i < 10 + kLinhasLista + 1; ++i)
        produto(i, QString::number(5000 + i), QStringLiteral("PRODUTO %1").arg(i, 4, 10, QLatin1Char('0')),
                QStringLiteral("1.00"));
    t.commit();
    db::Dataset& q = *dm->qryProdutosGrid;
    // Each entry matches all the generated products by a different route, so the same expectations
    // hold for all four. The lambdas capture q by reference and return the search's "more" flag.
    const struct {
        const char* nome;
        std::function<bool()> pesquisa;
    } casos[] = {
        {"index", [&] { return PesquisaDescricao(q, QStringLiteral("%PRODUTO%")); }},
        {"LIKE", [&] { return PesquisaDescricao(q, QStringLiteral("%PR%")); }},
        {"typed", [&] { return PesquisaDigitada(q, QStringLiteral("UTO")); }},
        {"complete", [&] { return PesquisaCompleta(q); }},
    };
    // The order 1, 0 matters: the first pass runs with the extra row present, and the delete at
    // its end leaves exactly a full list for the second.
    for (const int extras : {1, 0}) {
        for (const auto& c : casos) {
            SCOPED_TRACE(std::string(c.nome) + (extras ? " one over" : " exactly full"));
            EXPECT_EQ(c.pesquisa(), extras == 1);
            EXPECT_EQ(q.recordCount(), kLinhasLista);
            EXPECT_EQ(q.asString(QStringLiteral("PRODES")),
                      QStringLiteral("PRODUTO 0010")); // ordered, first current
            q.last();
            // The last row kept is 10 + kLinhasLista - 1; the literal 0109 therefore holds for a
            // list of 100 rows and has to change with that constant.
            EXPECT_EQ(q.asString(QStringLiteral("PRODES")), QStringLiteral("PRODUTO 0109"));
        }
        // Removes the highest internal code, the one row beyond the list. On the second pass it is
        // already gone and nothing is deleted.
        dm->adoconnVendas->exec(
            QStringLiteral("DELETE FROM PRODUTOS WHERE PROCODINT = %1").arg(10 + kLinhasLista));
    }
    // Matches 0100 to 0109, ten rows, because 0110 was the row deleted above. Being under the
    // limit, the search reports no more.
    EXPECT_FALSE(PesquisaDescricao(q, QStringLiteral("%PRODUTO 01%")));
    EXPECT_EQ(q.recordCount(), 10);
    // A narrower search on the same dataset is not cut by the list's limit.
    PesquisaCodigo(q, QStringLiteral("5010"));
    EXPECT_EQ(descricoes(q), QStringList{QStringLiteral("PRODUTO 0010")});
}

// What the cashier types without accents finds the accented descriptions,
// through the index and through LIKE, also after the product changes.
TEST_F(sale_Pesquisa, AccentsAreIgnoredWhenTyped) {
    // These are added to the fixture's four products, which stay in the table. Each pattern below
    // must therefore pick out one row among seven.
    produto(20, QStringLiteral("2001"), QStringLiteral("AÇÚCAR REFINADO 1KG"), QStringLiteral("4.50"));
    produto(21, QStringLiteral("2002"), QStringLiteral("CAFÉ TORRADO"), QStringLiteral("12.00"));
    produto(22, QStringLiteral("2003"), QStringLiteral("PÃO FRANCÊS"), QStringLiteral("0.80"));
    db::Dataset& q = *dm->qryProdutosGrid;
    struct Caso {
        const char* padrao;
        const char* achado;
    };
    // Accents may be missing in full or in part: AÇUCAR has the cedilla but a plain U. "CAFE T"
    // also has to leave out the fixture's CAFE D'OURO.
    const Caso casos[] = {
        {"%acucar%", "AÇÚCAR REFINADO 1KG"},
        {"%CAFE T%", "CAFÉ TORRADO"},
        {"%pao%", "PÃO FRANCÊS"},
        {"%FRANCES%", "PÃO FRANCÊS"},
        {"%AÇUCAR%", "AÇÚCAR REFINADO 1KG"},
        {"%PÃ%", "PÃO FRANCÊS"},         // short: LIKE
        {"%CAFE%TORR%", "CAFÉ TORRADO"}, // wildcard: LIKE
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.padrao);
        PesquisaDescricao(q, QString::fromUtf8(c.padrao));
        EXPECT_EQ(descricoes(q), QStringList{QString::fromUtf8(c.achado)});
    }
    // Changes the row by plain SQL, not through a product function, so the index has to follow the
    // table by itself. The old word must stop matching and the new one must start.
    dm->adoconnVendas->exec(
        QStringLiteral("UPDATE PRODUTOS SET PRODES = 'CAFÉ SOLÚVEL' WHERE PROCODINT = 21"));
    PesquisaDescricao(q, QStringLiteral("%TORRADO%"));
    EXPECT_TRUE(q.isEmpty());
    PesquisaDescricao(q, QStringLiteral("%SOLUVEL%"));
    EXPECT_EQ(descricoes(q), QStringList{QStringLiteral("CAFÉ SOLÚVEL")});
    // A deleted product must leave the index too, or the search would still return it.
    dm->adoconnVendas->exec(QStringLiteral("DELETE FROM PRODUTOS WHERE PROCODINT = 21"));
    PesquisaDescricao(q, QStringLiteral("%SOLUVEL%"));
    EXPECT_TRUE(q.isEmpty());
}

// Few matches are sorted, many are walked in description order: both give
// the same first page, with the index's case folding (also beyond ASCII).
TEST_F(sale_Pesquisa, ManyAndFewMatchesGiveTheSameOrderedPage) {
    db::Transaction t(*dm->adoconnVendas);
    // Half of these rows is kLimiteOrdenacao + 10, so a pattern that matches only the SAL or only
    // the DOCE rows still exceeds the sorting limit.
    const int muitos = 2 * kLimiteOrdenacao + 20; // each half is many
    // Codes in the reverse of the description order, so rowid order is wrong.
    for (int i = 0; i < muitos; ++i) {
        // Odd numbers get the lower-case DOCE text and even ones the upper-case SAL text. Internal
        // codes run downwards, from 10 + muitos for lote 0000 to 11 for the last, and so stay
        // clear of codes 1 to 5 used elsewhere.
        const QString n = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0'));
        produto(10 + muitos - i, QStringLiteral("X") + n,
                (i % 2 ? QStringLiteral("pão doce lote ") : QStringLiteral("PÃO SAL LOTE ")) + n,
                QStringLiteral("1.00"));
    }
    // Sorts before all the others although its word pão is at the end, so the page must be ordered
    // by the whole description and not by where the match is.
    produto(5, QStringLiteral("X5"), QStringLiteral("AAA pão"), QStringLiteral("1.00"));
    t.commit();
    db::Dataset& q = *dm->qryProdutosGrid;

    struct Caso {
        const char* padrao;
        int linhas;
        const char* primeira;
        const char* segunda;
    };
    // The two counts of 5 come from the parity: "000" followed by one digit gives 0, 2, 4, 6, 8
    // for SAL and 1, 3, 5, 7, 9 for DOCE. Matching ignores case but ordering does not: capital P
    // sorts before small p, so the SAL rows precede the DOCE rows.
    const Caso casos[] = {
        {"%PÃO%", kLinhasLista, "AAA pão", "PÃO SAL LOTE 0000"},               // many, not ASCII
        {"%PÃO D%", kLinhasLista, "pão doce lote 0001", "pão doce lote 0003"}, // many, other case
        {"%lote 0%", kLinhasLista, "PÃO SAL LOTE 0000", "PÃO SAL LOTE 0002"},  // many, ASCII
        {"%o sal lote 000%", 5, "PÃO SAL LOTE 0000", "PÃO SAL LOTE 0002"},     // few, ASCII
        {"%ÃO DOCE LOTE 000%", 5, "pão doce lote 0001", "pão doce lote 0003"}, // few, not ASCII
        {"%PAO%", kLinhasLista, "AAA pão", "PÃO SAL LOTE 0000"},               // accents ignored
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.padrao);
        PesquisaDescricao(q, QString::fromUtf8(c.padrao));
        const QStringList lidas = descricoes(q);
        // Fatal on purpose: reading positions 0 and 1 below needs a list of the expected size.
        ASSERT_EQ(lidas.size(), c.linhas);
        if (c.linhas == 0) continue;
        EXPECT_EQ(lidas.at(0), QString::fromUtf8(c.primeira));
        EXPECT_EQ(lidas.at(1), QString::fromUtf8(c.segunda));
        QStringList ordenadas = lidas;
        // Compares the UTF-8 bytes, the order expected from the database. A locale-aware
        // comparison would mix upper and lower case and reject a correct page.
        std::sort(ordenadas.begin(), ordenadas.end(),
                  [](const QString& a, const QString& b) { return a.toUtf8() < b.toUtf8(); });
        EXPECT_EQ(lidas, ordenadas);
    }
}

// Works on the database functions of a sale without any screen. One product carries tax and cost
// columns, and some of its texts have blanks around them to show what is trimmed on the way into
// MOVIMENTO.
class sale_Venda : public BaseVenda {
protected:
    void SetUp() override {
        BaseVenda::SetUp();
        produto(1, QStringLiteral(" 1001 "), QStringLiteral(" ARROZ "), QStringLiteral("21.90"),
                QStringLiteral("UN"),
                {{QStringLiteral("PRONCM"), QStringLiteral("1006 ")},
                 {QStringLiteral("PROCST_ICMS"), QStringLiteral("00")},
                 {QStringLiteral("PROALI"), 18},
                 {QStringLiteral("PROALIQ_PIS"), QStringLiteral("1.6500")},
                 {QStringLiteral("PROVRCUSTO"), QStringLiteral("15.10")},
                 {QStringLiteral("PROCFOP"), QStringLiteral("5102")},
                 {QStringLiteral("TRIB_LEI_TRANSP"), QStringLiteral("31.45")}});
        // Leaves product 1 current in the grid dataset. GravaItem receives that dataset as the
        // product to sell, so without this search item() would have no row to copy from.
        PesquisaCodigoInt(*dm->qryProdutosGrid, 1);
    }
    int abre() {
        return AbreVenda(*dm, QStringLiteral("CAIXA1"), QStringLiteral("12345678909"),
                         QDateTime::currentDateTime());
    }
    // Stores item n of the given sale from the current product. Quantity and price are passed as
    // text and parsed to Decimal, so values such as 21.895 stay exact until the code under test
    // rounds them. The caller chooses the item number.
    void item(int venda, int n, const char* qtd = "1", const char* preco = "21.90") {
        NovoItem i;
        i.vennum = venda;
        i.item = n;
        i.quantidade = Decimal::parse(QString::fromLatin1(qtd));
        i.preco = Decimal::parse(QString::fromLatin1(preco));
        i.usuario = QStringLiteral("CAIXA1");
        i.agora = QDateTime::currentDateTime();
        GravaItem(*dm, *dm->qryProdutosGrid, i);
    }
};

TEST_F(sale_Venda, NumbersOpenStatusAndCopiedColumns) {
    EXPECT_EQ(abre(), 1);
    AbreItensVenda(*dm, 1);
    item(1, 1, "2", "21.895"); // a discounted price keeps cents in the row
    // Joining the columns checks three values at once, and a null in one of them would make the
    // whole result null and fail the comparison.
    EXPECT_EQ(
        valor(QStringLiteral("SELECT VENATUFLG || '|' || VENUSU || '|' || VENCNPJCPF FROM VENDA")).toString(),
        QStringLiteral("0|CAIXA1|12345678909"));
    // A separate query reads what is stored in the table, independent of the dataset through which
    // the item was written.
    db::Dataset m(*dm->adoconnVendas, QStringLiteral("SELECT * FROM MOVIMENTO"));
    m.open();
    ASSERT_EQ(m.recordCount(), 1);
    EXPECT_EQ(m.asString(QStringLiteral("MOVPROCOD")), QStringLiteral("1001"));
    EXPECT_EQ(m.asString(QStringLiteral("MOVPRODES")), QStringLiteral("ARROZ"));
    EXPECT_EQ(m.asString(QStringLiteral("MOVDESCR_IMP")), QStringLiteral("ARROZ"));
    EXPECT_EQ(m.asString(QStringLiteral("MOVNCM")), QStringLiteral("1006"));
    EXPECT_EQ(m.asString(QStringLiteral("MOVCFOP")), QStringLiteral("5102"));
    EXPECT_EQ(m.asString(QStringLiteral("MOVATUFLG")), QStringLiteral("0"));
    EXPECT_EQ(m.asInt(QStringLiteral("MOVPRO")), 1);
    EXPECT_EQ(m.asDecimal(QStringLiteral("MOVALIQ")), Decimal::fromInt(18));
    EXPECT_EQ(m.asDecimal(QStringLiteral("MOVALIQ_PIS")), Decimal::parse(QStringLiteral("1.65")));
    EXPECT_EQ(m.asDecimal(QStringLiteral("MOVCUSTO")), Decimal::parse(QStringLiteral("15.10")));
    EXPECT_EQ(m.asDecimal(QStringLiteral("MOVTRIB_LEI_TRANSP")), Decimal::parse(QStringLiteral("31.45")));
    EXPECT_EQ(m.asDecimal(QStringLiteral("MOVQTD")), Decimal::fromInt(2));
    // The price 21.895 was rounded to cents, with the half going up. The quantity 2 is stored
    // unmultiplied beside it.
    EXPECT_EQ(m.asDecimal(QStringLiteral("MOVVEN")), Decimal::parse(QStringLiteral("21.90")));
    // An item without a discount holds null here, not zero.
    EXPECT_TRUE(m.value(QStringLiteral("MOVDESC")).isNull());

    // Numbers are never reused, whatever the status of the latest sale.
    sql(QStringLiteral("UPDATE VENDA SET VENATUFLG = '2'"));
    EXPECT_EQ(abre(), 2);
}

// Only the latest sale decides. It passes when there is none, when its return code is 6000, or
// when the sale is cancelled with status 2, whatever its code; otherwise a message names the sale
// and the reason.
TEST_F(sale_Venda, PendingSaleCheck) {
    EXPECT_TRUE(fiscal::VerificaUltimaVenda(*dm->adoconnVendas)); // no sale
    abre();
    EXPECT_FALSE(fiscal::VerificaUltimaVenda(*dm->adoconnVendas)); // code null counts as 0
    EXPECT_EQ(caixas.last().text,
              QStringLiteral("Últ.Venda nº 000001 não foi aceita pelo SEFAZ.\rMotivo 0: .\r"
                             "Realize os devidos ajustes para liberação do Caixa.\rOperação cancelada!"));
    sql(QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT = 6000"));
    EXPECT_TRUE(fiscal::VerificaUltimaVenda(*dm->adoconnVendas));
    abre();
    // Sale 1 keeps its 6000, so the refusal that follows can come only from sale 2.
    sql(QStringLiteral(
        "UPDATE VENDA SET VENCFE_COD_RET_SAT = 1999, VENCFE_MSG_RET_SAT = 'Rejeitado' WHERE VENNUM = 2"));
    EXPECT_FALSE(fiscal::VerificaUltimaVenda(*dm->adoconnVendas));
    EXPECT_TRUE(caixas.last().text.contains(QStringLiteral("Motivo 1999: Rejeitado.")));
    sql(QStringLiteral("UPDATE VENDA SET VENATUFLG = '2' WHERE VENNUM = 2"));
    EXPECT_TRUE(fiscal::VerificaUltimaVenda(*dm->adoconnVendas));
}

// Item 3 is cancelled: it drops out of the total and the printed lines, but still counts as the
// last number used, so the next item cannot take its number again.
TEST_F(sale_Venda, ResumptionCountsOnlyLiveItemsAndKeepsNumbering) {
    const int n = abre();
    AbreItensVenda(*dm, n);
    item(n, 1, "3", "0.415");
    item(n, 2, "1", "10.00");
    item(n, 3, "2", "1.005");
    sql(QStringLiteral("UPDATE MOVIMENTO SET MOVATUFLG = '2' WHERE MOVITE = 3"));
    sql(QStringLiteral("UPDATE MOVIMENTO SET MOVDESC = 0.50 WHERE MOVITE = 2"));

    const auto r = VendaInterrompida(*dm);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->vennum, n);
    EXPECT_EQ(r->ultimoItem, 3);
    // The rows hold cents: 3 x 0.42 + 1 x 10.00.
    EXPECT_EQ(r->total, Decimal::parse(QStringLiteral("11.26")));
    EXPECT_EQ(r->descontos, Decimal::parse(QStringLiteral("0.50")));
    EXPECT_EQ(r->linhas,
              (QStringList{QStringLiteral("1 ARROZ 3x R$ 0,42"), QStringLiteral("2 ARROZ 1x R$ 10,00")}));

    // Return code 6000 means there is nothing left to resume, even though the sale's status was
    // not touched.
    sql(QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT = 6000"));
    EXPECT_FALSE(VendaInterrompida(*dm).has_value());
}

// Item 0 asks for the last item of the sale. It must find nothing when the sale has none, instead
// of falling back on a row of another sale.
TEST_F(sale_Venda, ItemCancellationOnceOnly) {
    const int anterior = abre();
    AbreItensVenda(*dm, anterior);
    item(anterior, 1);
    const int n = abre();
    // Item 0 with the dataset still on the previous sale cancels nothing.
    EXPECT_FALSE(LocalizaItem(*dm, n, 0).has_value());
    AbreItensVenda(*dm, n);
    EXPECT_FALSE(LocalizaItem(*dm, n, 0).has_value()); // no items
    item(n, 1);
    item(n, 2, "2", "3.335");
    item(n, 3);

    const auto dois = LocalizaItem(*dm, n, 2);
    ASSERT_TRUE(dois.has_value());
    // Twice the stored 3.34. Multiplying first would give 6.67, a cent away from what the sale's
    // total contains.
    EXPECT_EQ(dois->valor, Decimal::parse(QStringLiteral("6.68"))); // the row keeps 3.34
    EXPECT_FALSE(dois->jaCancelado);
    MarcaItemCancelado(*dm, n, 2, dois->produto);
    EXPECT_EQ(valor(QStringLiteral("SELECT MOVATUFLG FROM MOVIMENTO WHERE MOVNUM = ? AND MOVITE = 2"), {n})
                  .toString(),
              QStringLiteral("2"));
    // The lookup still finds a cancelled item and only flags it, so the caller can tell "already
    // cancelled" from "no such item".
    EXPECT_TRUE(LocalizaItem(*dm, n, 2)->jaCancelado);
    EXPECT_FALSE(LocalizaItem(*dm, n, 9).has_value());
    EXPECT_EQ(LocalizaItem(*dm, n, 0)->item, 3);
    // One row in the whole table: neither the other items nor the earlier sale's item with its own
    // numbers were touched.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM MOVIMENTO WHERE MOVATUFLG = '2'")).toInt(), 1);
}

TEST_F(sale_Venda, CancellingTheSaleMarksEverythingAndDropsCheques) {
    const int n = abre();
    AbreItensVenda(*dm, n);
    item(n, 1);
    item(n, 2);
    sql(QStringLiteral("INSERT INTO CHEQUES (VENNUM, SEQUENCIA, VALOR) VALUES (?, 1, 10)"), {n});
    // The user passed in replaces the one who opened the sale, as the expected 2GERENTE shows.
    CancelaVendaBanco(*dm, n, QStringLiteral("GERENTE"));
    EXPECT_EQ(valor(QStringLiteral("SELECT VENATUFLG || VENUSU FROM VENDA WHERE VENNUM = ?"), {n}).toString(),
              QStringLiteral("2GERENTE"));
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM MOVIMENTO WHERE MOVATUFLG <> '2'")).toInt(), 0);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM CHEQUES")).toInt(), 0);
    // The open item dataset must show the new status as well, not only the table.
    EXPECT_EQ(dm->tblMovimento->asString(QStringLiteral("MOVATUFLG")), QStringLiteral("2"));
}

TEST_F(sale_Venda, CFeFolders) {
    dm->adodtsSATParam->open();
    // The sale folder is created and the cancellation folder is not, so the check must get past
    // the first to complain about the second. The blanks around the sale path show that it is
    // trimmed before the folder is looked for.
    const QString venda = pasta.dir.file(QStringLiteral("venda")),
                  canc = pasta.dir.file(QStringLiteral("canc"));
    QDir().mkpath(venda);
    sql(QStringLiteral("UPDATE PARAMETROS_SAT SET SAT_PATH_CFE_VENDA = ?, SAT_PATH_CFE_CANCELAMENTO = ?"),
        {QStringLiteral(" ") + venda + QStringLiteral(" "), canc});
    // Closes the dataset so that the check cannot go on with a row read before the update.
    dm->adodtsSATParam->close();
    EXPECT_FALSE(fiscal::VerificaPastasCFe(*dm->adodtsSATParam));
    EXPECT_EQ(
        caixas.last().text,
        QStringLiteral(
            "Diretório para armazenamento dos XML de CFE Cancelamento não existe! Operação Cancelada!"));
    QDir().mkpath(canc);
    EXPECT_TRUE(fiscal::VerificaPastasCFe(*dm->adodtsSATParam));
}
