/*
 * Checks the local versions of the database procedures by calling them by name through
 * db::StoredProc. The fixture gives each test a freshly migrated database and helpers that add
 * sales, items and payments; the test then runs a procedure and looks either at its result set or
 * at the rows it wrote. Much of the checking is about what must not happen: cancelled sales or
 * items being counted, a retry adding a second row, a refused call leaving half its work, or
 * rounding too early. Amounts are compared as Decimal, so a difference of one cent fails.
 */
#include "data/ProcedimentosLocais.h"
#include "platform/core/Decimal.h"
#include "platform/db/StoredProc.h"
#include "tests/data/BancoTeste.h"

#include <QDate>
#include <QDateTime>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

// GoogleTest builds a new fixture object for each test, so no rows carry over from one to the next
// and sale numbers can be reused freely.
class data_Procedimentos : public ::testing::Test {
protected:
    void SetUp() override { c = test::BancoMigrado(pasta); }

    // The time of day is the same for all sales, so procedures that take a plain date must match
    // the day while ignoring the time part. Status "2" marks a cancelled sale; an item uses the
    // same code.
    void venda(int n, const char* situacao = "1", const QString& dia = QStringLiteral("2024-03-10")) {
        c->exec(
            QStringLiteral(
                "INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT, VENCNPJCPF) VALUES (?, ?, ?, '12345678909')"),
            {n, QString::fromLatin1(situacao), dia + QStringLiteral(" 10:00:00")});
    }
    // The discount is per unit, not per line. Leaving out the discount or the tax percentage
    // stores NULL, which is not the same as zero for the procedures that read them.
    void item(int venda, int ite, const char* qtd, const char* preco, const char* situacao = "1",
              const QVariant& desconto = {}, const QVariant& trib = {}) {
        c->exec(QStringLiteral(
                    "INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVQTD, MOVVEN, MOVATUFLG, MOVDESC, "
                    "MOVTRIB_LEI_TRANSP, MOVPRODES, MOVALIQ) VALUES (?, ?, ?, ?, ?, ?, ?, 'ITEM', 18)"),
                {venda, ite, QString::fromLatin1(qtd), QString::fromLatin1(preco),
                 QString::fromLatin1(situacao), desconto, trib});
    }
    // Goes through the procedure instead of inserting the row directly, so the total kept on the
    // sale stays in step with the payment rows. The sale must exist first, and a refused payment
    // comes out as db::Error. Each call uses its own StoredProc, so no parameter is left over from
    // the previous payment.
    void pagamento(int v, int seq, int tipo, const char* valor, const char* tipoOp = "") {
        db::StoredProc p(*c, QStringLiteral("SP_ERP_INCPDV_TIPOPAGTO"));
        p.setParam(QStringLiteral("@PVENNUM"), v);
        p.setParam(QStringLiteral("@PSEQ"), seq);
        p.setParam(QStringLiteral("@PCOD_MODPAGTO"), tipo);
        p.setParam(QStringLiteral("@PVALOR"), Decimal::parse(QString::fromLatin1(valor)));
        p.setParam(QStringLiteral("@POPERADORA_CARTAO"), QString());
        p.setParam(QStringLiteral("@PTIPO_OPERACAO"), QString::fromLatin1(tipoOp));
        p.setParam(QStringLiteral("@PCOD_CREDENC"), QString());
        p.execProc();
    }
    Decimal dec(const QString& sql, const QVariantList& v = {}) {
        return Decimal::fromVariant(c->scalar(sql, v));
    }
    // toInt() turns NULL into 0, so a query that could return NULL needs dec() or scalar() if the
    // difference matters.
    int conta(const QString& sql, const QVariantList& v = {}) { return c->scalar(sql, v).toInt(); }

    // The order of these two members matters: they are destroyed in reverse, so the connection
    // closes before the folder that holds its file goes.
    test::TempDir pasta;
    std::unique_ptr<db::Connection> c;
};

TEST_F(data_Procedimentos, PagamentoGravaALinhaESomaNaColunaDoTipo) {
    const struct {
        int tipo;
        const char* coluna;
    } casos[] = {{1, "VENDIN"}, {2, "VENCHE"}, {3, "VENTIC"}, {4, "VENCNV"}, {5, "VENCAR"}};
    for (const auto& k : casos) {
        SCOPED_TRACE(k.coluna);
        // Each payment type gets a sale of its own, 101 to 105, so that the sums and the check for
        // empty columns do not mix types.
        const int v = 100 + k.tipo;
        venda(v);
        // Only the first card payment carries an operation type; it is read back after the loop
        // from sale 105, SEQ 1.
        pagamento(v, 1, k.tipo, "0.10", k.tipo == 5 ? "2" : "");
        pagamento(v, 2, k.tipo, "0.20");
        EXPECT_EQ(
            conta(QStringLiteral("SELECT COUNT(*) FROM PAGTO_VENDA WHERE VENNUM = ? AND COD_MODPAGTO = ?"),
                  {v, k.tipo}),
            2);
        // 0.10 + 0.20 must give exactly 0.30; binary floating point would give
        // 0.30000000000000004. The column name is put into the text because SQL parameters can
        // stand for values only, and it comes from the fixed table above.
        EXPECT_EQ(
            dec(QStringLiteral("SELECT %1 FROM VENDA WHERE VENNUM = ?").arg(QString::fromLatin1(k.coluna)),
                {v}),
            Decimal::parse(QStringLiteral("0.30")));
        // The other types' columns stay empty.
        EXPECT_EQ(conta(QStringLiteral(
                            "SELECT (VENDIN IS NOT NULL) + (VENCHE IS NOT NULL) + (VENTIC IS NOT NULL) + "
                            "(VENCNV IS NOT NULL) + (VENCAR IS NOT NULL) FROM VENDA WHERE VENNUM = ?"),
                        {v}),
                  1);
    }
    EXPECT_EQ(
        c->scalar(QStringLiteral("SELECT TIPO_OPERACAO FROM PAGTO_VENDA WHERE VENNUM = 105 AND SEQ = 1"))
            .toString(),
        QStringLiteral("2"));
}

TEST_F(data_Procedimentos, PagamentoRecusadoNaoDeixaNadaPelaMetade) {
    venda(1);
    pagamento(1, 1, 1, "10.00");
    EXPECT_THROW(pagamento(1, 1, 1, "5.00"), db::Error);  // same SEQ: the total must not move
    EXPECT_THROW(pagamento(1, 2, 7, "5.00"), db::Error);  // unknown type
    EXPECT_THROW(pagamento(99, 1, 1, "5.00"), db::Error); // no such sale
    // Neither the sale's total nor the payment table may show a trace of the three refused calls:
    // the total is still 10.00, not 15.00, and the count covers the whole table, so a stray row
    // for sale 99 would show up too.
    EXPECT_EQ(dec(QStringLiteral("SELECT VENDIN FROM VENDA WHERE VENNUM = 1")),
              Decimal::parse(QStringLiteral("10.00")));
    EXPECT_EQ(conta(QStringLiteral("SELECT COUNT(*) FROM PAGTO_VENDA")), 1);
}

TEST_F(data_Procedimentos, AuditoriaDeAcessoDatadaPeloBancoNoDiaDeHoje) {
    db::StoredProc p(*c, QStringLiteral("PRC_ERP_AUDITORIA_USUARIOS"));
    // The apostrophe and the accent must both come back unchanged.
    p.setParam(QStringLiteral("@PUSUARIO"), QStringLiteral("D'ÁVILA"));
    p.setParam(QStringLiteral("@PHORA"), QStringLiteral("10:11:12"));
    p.setParam(QStringLiteral("@PROTINA"), QStringLiteral("Vendas"));
    p.setParam(QStringLiteral("@PESTACAO"), QStringLiteral("CAIXA01"));
    p.execProc();
    // currentDate() is local time, so the procedure must date the row in local time as well; a UTC
    // date would differ for part of the day.
    const QString hoje = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    db::Dataset d(*c, QStringLiteral("SELECT * FROM TAUDITORIA_USUARIOS WHERE substr(DATA, 1, 10) = :dia"));
    d.setParam(QStringLiteral("dia"), hoje);
    d.open();
    ASSERT_EQ(d.recordCount(), 1);
    EXPECT_EQ(d.asString(QStringLiteral("USUARIO")), QStringLiteral("D'ÁVILA"));
    EXPECT_EQ(d.asString(QStringLiteral("ROTINA")), QStringLiteral("Vendas"));
    // HORA is kept just as the caller sent it, while DATA is filled in by the procedure, since no
    // date is passed.
    EXPECT_EQ(d.asString(QStringLiteral("HORA")), QStringLiteral("10:11:12"));
    EXPECT_TRUE(
        QDateTime::fromString(d.asString(QStringLiteral("DATA")), QStringLiteral("yyyy-MM-dd HH:mm:ss"))
            .isValid());
}

TEST_F(data_Procedimentos, LogDeCadastroGuardaCadaParteComoTexto) {
    const QString parte1(8000, QLatin1Char('a'));
    // This part is 25 + 15974 = 15999 characters long and must come back whole. It starts with
    // text that would end a quoted string and run a command if it were pasted into the SQL.
    const QString parte2 = QStringLiteral("x'); DROP TABLE VENDA; --") + QString(15974, QLatin1Char('b'));
    db::StoredProc p(*c, QStringLiteral("PRC_PDV_INSERE_LOG_CADASTRO"));
    p.setParam(QStringLiteral("@PROTINA"), QStringLiteral("UF_FrmParametro"));
    p.setParam(QStringLiteral("@PTABELA"), QStringLiteral("PDV_PARAM"));
    p.setParam(QStringLiteral("@PUSUARIO"), QStringLiteral("O'NEIL"));
    p.setParam(QStringLiteral("@PESTACAO"), QStringLiteral("CAIXA01"));
    p.setParam(QStringLiteral("@PDATA"), QStringLiteral("2024-03-10 08:09:10"));
    p.setParam(QStringLiteral("@PACAO"), QStringLiteral("SALVAR"));
    p.setParam(QStringLiteral("@PFLASH_REG_1_ANT"), parte1);
    p.setParam(QStringLiteral("@PFLASH_REG_2_ANT"), parte2);
    p.setParam(QStringLiteral("@PFLASH_REG_1_ATUAL"), QStringLiteral("PAREMP: 1|"));
    p.setParam(QStringLiteral("@PFLASH_REG_2_ATUAL"), QString());
    p.setParam(QStringLiteral("@PREGISTRO"), QStringLiteral("#'cifrado'#"));
    p.execProc();

    db::Dataset d(*c, QStringLiteral("SELECT * FROM TLOG_CADASTRO"));
    d.open();
    ASSERT_EQ(d.recordCount(), 1);
    EXPECT_EQ(d.asString(QStringLiteral("FLASH_REG_1_ANT")), parte1);
    EXPECT_EQ(d.asString(QStringLiteral("FLASH_REG_2_ANT")), parte2);
    EXPECT_EQ(d.asString(QStringLiteral("USUARIO")), QStringLiteral("O'NEIL"));
    EXPECT_EQ(d.asString(QStringLiteral("DATA")), QStringLiteral("2024-03-10 08:09:10"));
    EXPECT_EQ(d.asString(QStringLiteral("REGISTRO")), QStringLiteral("#'cifrado'#"));
    // The VENDA table is still there, so the text in parte2 was stored and not run.
    EXPECT_EQ(conta(QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'VENDA'")), 1);

    db::StoredProc cap(*c, QStringLiteral("PRC_PDV_INSERE_LOG_CAP_ARQ_PROD"));
    cap.setParam(QStringLiteral("@PUSUARIO"), QStringLiteral("ANA"));
    cap.setParam(QStringLiteral("@PESTACAO"), QStringLiteral("CAIXA01"));
    // This date is a QDateTime, while the call above passed text. Both must be stored in the same
    // yyyy-MM-dd HH:mm:ss form.
    cap.setParam(QStringLiteral("@PDATA"), QDateTime(QDate(2024, 3, 10), QTime(7, 0, 1)));
    cap.execProc();
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT DATA FROM TLOG_CAPTURA")).toString(),
              QStringLiteral("2024-03-10 07:00:01"));

    // The procedure object keeps its other parameters between calls, so the date is the only thing
    // that changed and the only possible cause of the error.
    cap.setParam(QStringLiteral("@PDATA"), QStringLiteral("ontem"));
    EXPECT_THROW(cap.execProc(), db::Error);
}

TEST_F(data_Procedimentos, ItensDoCupomDeixamDeForaOsCancelados) {
    venda(7);
    // Item 1 has a discount, item 2 is cancelled and item 3 has no discount, which covers the
    // three cases checked below.
    item(7, 1, "3", "1.99", "1", QStringLiteral("0.10"));
    item(7, 2, "1", "5.00", "2");
    item(7, 3, "0.5", "10.00", "1");
    db::StoredProc p(*c, QStringLiteral("PRC_CONS_CFE_ITENS_SAT"));
    p.setParam(QStringLiteral("@PNUM_VENDA"), 7);
    p.open();
    db::Dataset& r = p.result();
    ASSERT_EQ(r.recordCount(), 2);
    EXPECT_EQ(r.asInt(QStringLiteral("MOVITE")), 1);
    EXPECT_EQ(r.asInt(QStringLiteral("MOVITE_CFE")), 1);
    EXPECT_EQ(r.asString(QStringLiteral("VENCNPJCPF")), QStringLiteral("12345678909"));
    EXPECT_EQ(r.asDecimal(QStringLiteral("MOVDESC")),
              Decimal::parse(QStringLiteral("0.30"))); // 0.10 per unit x 3
    EXPECT_EQ(r.asDecimal(QStringLiteral("MOVQTD")), Decimal::parse(QStringLiteral("3")));
    r.next();
    EXPECT_EQ(r.asInt(QStringLiteral("MOVITE")), 3);
    // The coupon numbering has no gaps: local item 3 becomes coupon item 2 because cancelled item
    // 2 is skipped. MOVITE still tells which local item the row came from.
    EXPECT_EQ(r.asInt(QStringLiteral("MOVITE_CFE")), 2);
    // An item without a discount keeps NULL; multiplying by the quantity must not turn it into
    // zero.
    EXPECT_TRUE(r.value(QStringLiteral("MOVDESC")).isNull());
    // The cancelled item must not be given a coupon number in the table either.
    EXPECT_TRUE(c->scalar(QStringLiteral("SELECT MOVITE_CFE FROM MOVIMENTO WHERE MOVNUM = 7 AND MOVITE = 2"))
                    .isNull());

    venda(8);
    p.setParam(QStringLiteral("@PNUM_VENDA"), 8);
    // Opening the procedure again replaces the rows of sale 7, which is why the result is asked
    // for again below.
    p.open();
    EXPECT_EQ(p.result().recordCount(), 0);
    // A sale without items still gives a result with its columns, so callers can look up a field
    // by name before checking for rows.
    EXPECT_TRUE(p.result().hasField(QStringLiteral("MOVCFOP")));
}

TEST_F(data_Procedimentos, CupomAceitoGravadoDeNovoNaoDuplica) {
    venda(9);
    db::StoredProc v(*c, QStringLiteral("PRC_PDV_INSERE_VENDA_CFE"));
    v.setParam(QStringLiteral("@PVENCFE_NUM"), 9);
    v.setParam(QStringLiteral("@PVENCFE_INFCFE_ID"),
               QStringLiteral("35240311111111111111590000000000011234567890"));
    v.setParam(QStringLiteral("@PVENCFE_EMIT_XNOME"), QStringLiteral("MERCADO D'OESTE"));
    v.setParam(QStringLiteral("@PVENCFE_TOTAL_VCFE"), Decimal::parse(QStringLiteral("12.34")));
    v.execProc();
    v.execProc(); // the retry after a failed item
    // The second call must succeed and leave one row for the sale, not fail on a duplicate or add
    // another.
    EXPECT_EQ(conta(QStringLiteral("SELECT COUNT(*) FROM VENDA_CFE")), 1);
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT VENCFE_EMIT_XNOME FROM VENDA_CFE")).toString(),
              QStringLiteral("MERCADO D'OESTE"));
    EXPECT_EQ(dec(QStringLiteral("SELECT VENCFE_TOTAL_VCFE FROM VENDA_CFE")),
              Decimal::parse(QStringLiteral("12.34")));

    db::StoredProc m(*c, QStringLiteral("PRC_PDV_INSERE_MOV_CFE"));
    // The local item is 0 each time, so only the coupon item number tells the rows apart. The
    // three calls must leave two rows: a key without that number would leave one, and no key at
    // all three.
    for (int n : {1, 2, 1}) { // two coupon items without a local item (MOVCFE_ITE 0), the first sent twice
        m.setParam(QStringLiteral("@PMOVCFE_NUM"), 9);
        m.setParam(QStringLiteral("@PMOVCFE_ITE"), 0);
        m.setParam(QStringLiteral("@PMOVCFE_DET_NITEM"), n);
        m.setParam(QStringLiteral("@PMOVCFE_DET_VITEM"), Decimal::parse(QStringLiteral("1.50")));
        m.execProc();
    }
    EXPECT_EQ(conta(QStringLiteral("SELECT COUNT(*) FROM MOVIMENTO_CFE WHERE MOVCFE_NUM = 9")), 2);

    // A fresh object is needed here, because m still holds the item numbers from the loop and
    // would hide that they were not given.
    db::StoredProc semChave(*c, QStringLiteral("PRC_PDV_INSERE_MOV_CFE"));
    semChave.setParam(QStringLiteral("@PMOVCFE_NUM"), 9);
    EXPECT_THROW(semChave.execProc(), db::Error);
}

TEST_F(data_Procedimentos, TributosAproximadosSomamSemArredondarCadaItem) {
    venda(3);
    item(3, 1, "1", "10.01", "1", {}, QStringLiteral("15.55"));
    item(3, 2, "1", "10.01", "1", {}, QStringLiteral("15.55"));
    // This cancelled item would add about 15.39 to the tax if it were counted.
    item(3, 3, "1", "99.00", "2", {}, QStringLiteral("15.55"));
    db::StoredProc p(*c, QStringLiteral("PRC_PDV_CALC_TOTTRIB_LEITRANSP"));
    p.setParam(QStringLiteral("@PVENDA"), 3);
    p.setParam(QStringLiteral("@PTIPO_EXIB"), 0);
    p.open();
    ASSERT_EQ(p.result().recordCount(), 1);
    // Each item's tax is 10.01 x 15.55% = 1.556555, and the two together make 3.11311, which
    // rounds to 3.11. Rounding each item first would give 1.56 + 1.56 = 3.12.
    EXPECT_EQ(p.result().asDecimal(QStringLiteral("VAL_APROX_TRIB")), Decimal::parse(QStringLiteral("3.11")));
    // The percentage must come from the unrounded sum: 3.11311 / 20.02 is 15.55%, while 3.11 /
    // 20.02 would give 15.53%.
    EXPECT_EQ(p.result().asDecimal(QStringLiteral("PERC_TRIB")), Decimal::parse(QStringLiteral("15.55")));
}

TEST_F(data_Procedimentos, TotaisDoFechamentoDescontamOTroco) {
    venda(1);
    pagamento(1, 1, 1, "100.00");
    // The customer hands over 100.00 and gets 50 back, so only 50.00 of the cash payment stays in
    // the till.
    c->exec(QStringLiteral("UPDATE VENDA SET VENTRC = 50 WHERE VENNUM = 1"));
    venda(2);
    pagamento(2, 1, 5, "30.00", "1");
    venda(3, "2"); // cancelled: not counted
    pagamento(3, 1, 5, "99.00");
    venda(4, "1", QStringLiteral("2024-03-11")); // another day
    pagamento(4, 1, 1, "7.00");

    db::StoredProc t(*c, QStringLiteral("SP_ERP_CONSTOTALPAGTO"));
    t.setParam(QStringLiteral("@PCOD_MODPAGTO"), 1);
    t.setParam(QStringLiteral("@PDATA"), QStringLiteral("2024-03-10"));
    t.open();
    // Sale 1 gives 100.00 - 50.00 = 50.00. The 7.00 in cash of sale 4 belongs to the next day and
    // must stay out.
    EXPECT_EQ(t.result().asDecimal(QStringLiteral("TOTAL")), Decimal::parse(QStringLiteral("50.00")));
    EXPECT_EQ(t.result().asDecimal(QStringLiteral("TROCO")), Decimal::parse(QStringLiteral("50.00")));
    t.setParam(QStringLiteral("@PCOD_MODPAGTO"), 5);
    t.open();
    EXPECT_EQ(t.result().asDecimal(QStringLiteral("TOTAL")), Decimal::parse(QStringLiteral("30.00")));
    t.setParam(QStringLiteral("@PCOD_MODPAGTO"), 2);
    t.open();
    // A type with no payments that day still gives a row whose total can be read; it is not an
    // empty result.
    EXPECT_EQ(t.result().asDecimal(QStringLiteral("TOTAL")), Decimal());

    db::StoredProc a(*c, QStringLiteral("SPR_PDV_ACOMP_FECHAMENTO"));
    a.addParam(QStringLiteral("@PDATA_BASE"), db::ParamDirection::In, QStringLiteral("2024-03-10"));
    // The card total is an output parameter, so it has to be declared with its direction before
    // the call and is read with param() after open().
    a.addParam(QStringLiteral("@PTOTAL_CARTAO"), db::ParamDirection::Out);
    a.open();
    // Only the types used that day get a row here: cash from sale 1 and card from sale 2.
    ASSERT_EQ(a.result().recordCount(), 2);
    EXPECT_EQ(a.result().asString(QStringLiteral("MOD_PAGTO")), QStringLiteral("DINHEIRO"));
    // The change arrives as finished text with a decimal comma, so it cannot be read back as a
    // number the way the TOTAL field above can.
    EXPECT_EQ(a.result().asString(QStringLiteral("TROCO")), QStringLiteral("Troco R$: 50,00"));
    // The 30 comes from sale 2 alone; the 99.00 of sale 3 is left out because that sale is
    // cancelled.
    EXPECT_EQ(Decimal::fromVariant(a.param(QStringLiteral("@PTOTAL_CARTAO"))),
              Decimal::parse(QStringLiteral("30")));

    db::StoredProc tot(*c, QStringLiteral("SPR_PDV_ACOMP_FECHAMENTO_TOTAIS"));
    tot.setParam(QStringLiteral("@PDATA_BASE"), QStringLiteral("2024-03-12"));
    tot.open();
    EXPECT_EQ(tot.result().recordCount(), 0); // a day without movement
    a.setParam(QStringLiteral("@PDATA_BASE"), QStringLiteral("2024-03-12"));
    a.open();
    EXPECT_EQ(a.result().recordCount(), 0);
}

TEST_F(data_Procedimentos, ResumoDoDiaComVendaCanceladaEReprocessado) {
    // Both sales get the same item and coupon values, so they differ only in the cancellation. The
    // document numbers are 40 + v padded to six digits: 000041 and 000042.
    for (int v : {1, 2}) {
        venda(v, v == 2 ? "2" : "1");
        item(v, 1, "1", "10.00");
        c->exec(QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT = 6000 WHERE VENNUM = ?"), {v});
        c->exec(QStringLiteral("INSERT INTO VENDA_CFE (VENCFE_NUM, VENCFE_IDE_NCFE) VALUES (?, ?)"),
                {v, QStringLiteral("%1").arg(40 + v, 6, 10, QLatin1Char('0'))});
        c->exec(QStringLiteral(
                    "INSERT INTO MOVIMENTO_CFE (MOVCFE_NUM, MOVCFE_ITE, MOVCFE_DET_NITEM, MOVCFE_DET_VPROD, "
                    "MOVCFE_DET_VITEM, MOVCFE_DET_ICMS_PICMS, MOVCFE_DET_ICMS_VICMS) "
                    "VALUES (?, 1, 1, 10, 9.5, 18, 1.71)"),
                {v});
    }
    // Sale 2 keeps its first return code and gets a cancellation code as well, so it was issued
    // and then cancelled. It has to count in the gross figure and again among the cancellations.
    c->exec(QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT_CANC = 7000 WHERE VENNUM = 2"));
    db::StoredProc p(*c, QStringLiteral("PRC_PDV_INSERE_REDZ_SAT"));
    p.setParam(QStringLiteral("@PCOD_EMP"), 1);
    p.setParam(QStringLiteral("@PCOD_FIL"), 2);
    p.setParam(QStringLiteral("@PCOD_CXA"), 3);
    p.setParam(QStringLiteral("@PDATA"), QDateTime(QDate(2024, 3, 10), QTime(0, 0)));
    p.execProc();
    // Running the same day twice must replace the summary, not add a second row or raise
    // CONT_REDUCAO to 2.
    p.execProc();
    db::Dataset r(*c, QStringLiteral("SELECT * FROM FECHTO_RESUMO_DIA"));
    r.open();
    ASSERT_EQ(r.recordCount(), 1);
    EXPECT_EQ(r.asInt(QStringLiteral("CONT_INI")), 41);
    EXPECT_EQ(r.asInt(QStringLiteral("CONT_FIM")), 42);
    EXPECT_EQ(r.asInt(QStringLiteral("CONT_REDUCAO")), 1);
    // The gross is 10 + 10 with the cancelled sale included. Taking off the 10.00 cancelled and
    // the 0.50 discount of sale 1 leaves the 9.50 in VLR_TOTAL. The discount of the cancelled sale
    // is not taken off again.
    EXPECT_EQ(r.asDecimal(QStringLiteral("VLR_VENDA_BRT")), Decimal::parse(QStringLiteral("20.00")));
    EXPECT_EQ(r.asDecimal(QStringLiteral("VLR_TOT_CANC")), Decimal::parse(QStringLiteral("10.00")));
    EXPECT_EQ(r.asDecimal(QStringLiteral("VLR_TOT_DESC")), Decimal::parse(QStringLiteral("0.50")));
    EXPECT_EQ(r.asDecimal(QStringLiteral("VLR_TOTAL")), Decimal::parse(QStringLiteral("9.50")));
    EXPECT_EQ(r.asDecimal(QStringLiteral("ALIQ_18_BC_ICMS")), Decimal::parse(QStringLiteral("9.50")));
    // Only sale 1 counts for the tax: 18% of 9.50 is 1.71.
    EXPECT_EQ(r.asDecimal(QStringLiteral("ALIQ_18_IMPOSTO")), Decimal::parse(QStringLiteral("1.71")));
    EXPECT_EQ(r.asString(QStringLiteral("DATA")).left(10), QStringLiteral("2024-03-10"));
}

// The day the checkout moved from the SAT to the NFC-e: two numberings.
TEST_F(data_Procedimentos, ResumoDoDiaQueMudouParaNFCeContaAsNotasDoFimDoDia) {
    // Two sales under model 59 are followed by two under model 65, each with its own run of
    // numbers. All four have the same sale time, so the time cannot tell which numbering came
    // last.
    const struct {
        int venda;
        const char* modelo;
        const char* numero;
    } documentos[] = {{1, "59", "000041"}, {2, "59", "000042"}, {3, "65", "1234567"}, {4, "65", "1234568"}};
    for (const auto& d : documentos) {
        venda(d.venda, "1");
        item(d.venda, 1, "1", "10.00");
        c->exec(QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT = 6000 WHERE VENNUM = ?"), {d.venda});
        c->exec(QStringLiteral(
                    "INSERT INTO VENDA_CFE (VENCFE_NUM, VENCFE_IDE_NCFE, VENCFE_IDE_MOD) VALUES (?, ?, ?)"),
                {d.venda, QLatin1String(d.numero), QLatin1String(d.modelo)});
        c->exec(QStringLiteral(
                    "INSERT INTO MOVIMENTO_CFE (MOVCFE_NUM, MOVCFE_ITE, MOVCFE_DET_NITEM, MOVCFE_DET_VPROD, "
                    "MOVCFE_DET_VITEM) VALUES (?, 1, 1, 10, 10)"),
                {d.venda});
    }
    db::StoredProc p(*c, QStringLiteral("PRC_PDV_INSERE_REDZ_SAT"));
    p.setParam(QStringLiteral("@PCOD_EMP"), 1);
    p.setParam(QStringLiteral("@PCOD_FIL"), 2);
    p.setParam(QStringLiteral("@PCOD_CXA"), 3);
    p.setParam(QStringLiteral("@PDATA"), QDateTime(QDate(2024, 3, 10), QTime(0, 0)));
    p.execProc();
    db::Dataset r(*c, QStringLiteral("SELECT * FROM FECHTO_RESUMO_DIA"));
    r.open();
    ASSERT_EQ(r.recordCount(), 1);
    // The counters cover only the model 65 documents; taking the lowest and highest of all four
    // would give 41 to 1234568, a range that mixes two numberings. The money is not split that
    // way: VLR_TOTAL is 4 x 10.00 = 40.00.
    EXPECT_EQ(r.asInt(QStringLiteral("CONT_INI")), 1234567);
    EXPECT_EQ(r.asInt(QStringLiteral("CONT_FIM")), 1234568);
    EXPECT_EQ(r.asDecimal(QStringLiteral("VLR_TOTAL")), Decimal::parse(QStringLiteral("40.00")));
}

} // namespace

// A row that fails while the result is being read must fail the procedure,
// not hand back the rows read before it as a whole day.
TEST_F(data_Procedimentos, ErroNoMeioDaLeituraNaoViraTotalParcial) {
    venda(1);
    // The payments have to be recorded before the rename, because SQLite does not accept inserts
    // into a plain view.
    pagamento(1, 1, 5, "10.00");
    pagamento(1, 2, 5, "20.00");
    c->exec(QStringLiteral("ALTER TABLE PAGTO_VENDA RENAME TO PAGTO_VENDA_REAL"));
    // The view takes the table's name, so the procedure reads it without knowing. SEQ 1 gives a
    // good value; for SEQ 2 SQLite raises an integer overflow, since the smallest 64-bit integer
    // has no positive counterpart. Writing it as -9223372036854775807 - 1 keeps the literal within
    // range. ORDER BY puts the good row first, so the error comes after a value has already been
    // read.
    c->exec(QStringLiteral("CREATE VIEW PAGTO_VENDA AS SELECT VENNUM, COD_MODPAGTO, "
                           "CASE WHEN SEQ = 2 THEN abs(-9223372036854775807 - 1) ELSE VALOR END AS VALOR "
                           "FROM PAGTO_VENDA_REAL ORDER BY SEQ"));
    db::StoredProc t(*c, QStringLiteral("SP_ERP_CONSTOTALPAGTO"));
    t.setParam(QStringLiteral("@PCOD_MODPAGTO"), 5);
    t.setParam(QStringLiteral("@PDATA"), QStringLiteral("2024-03-10"));
    // Stopping quietly at the failed row would report 10.00 as the total of the day.
    EXPECT_THROW(t.open(), db::Error);
}
