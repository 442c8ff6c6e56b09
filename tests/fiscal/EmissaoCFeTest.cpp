/*
 * Checks how a sale in the database becomes a CF-e coupon on an emulated SAT device, and how it is
 * cancelled, reprinted or recovered when a step fails. Caixa holds the program folder, the
 * database, the device component and the emitter; its venda helper inserts the rows that
 * EmiteVenda or GeraCFe then reads. Results are compared in four places: the tables, the
 * emulator's own files and call log, the recorded message boxes, and the ESC/POS receipt. A test
 * scripts a device failure with falha before the call, clears it with semFalha, and calls reabre
 * to stand for a restart, so whatever is recovered afterwards has to come from disk, the database
 * or the device. The point that recurs is that one sale yields one coupon, which is why many tests
 * count the calls made to the device.
 */
#include "fiscal/CRN_SAT.h"
#include "tests/fiscal/ApoioSAT.h"

#include "data/DataMod.h"
#include "data/Migrations.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "platform/sat/cfe/CFeXml.h"
#include "platform/sat/device/SessoesSAT.h"
#include "platform/sat/extrato/Extrato.h"
#include "tests/support/RecordingPrompt.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

using namespace kpdv;
using namespace kpdv::fiscal;
using kpdv::test::PastaSAT;
using kpdv::test::RecordingPrompt;

namespace {

// One MOVIMENTO row, with amounts and rates kept as decimal text so that no binary rounding enters
// the figures. The defaults give a plain item of 1 x 10.00 without tax rates; a test overrides
// just the fields it is about.
struct Item {
    QString quantidade = QStringLiteral("1");
    QString preco = QStringLiteral("10.00");
    QString codigoBarras = QStringLiteral("7891234567895");
    // A three-digit code is taken as a CSOSN and a two-digit one as a CST, depending on
    // CONF_EMIT_CREGTRIB, so a test that changes the regime has to change this code with it.
    QString cstIcms = QStringLiteral("102");
    QString aliquota = QStringLiteral("0");
    QString reducao = QStringLiteral("0");
    QString aplicaReducao = QStringLiteral("N");
    QString cstPis = QStringLiteral("49");
    QString aliqPis = QStringLiteral("0");
    QString cstCofins = QStringLiteral("49");
    QString aliqCofins = QStringLiteral("0");
    // Left null, the column is stored as NULL and the item carries no approximate tax; a text such
    // as 15.55 is a percentage of the item's value.
    QVariant leiTransparencia;
    // A cancelled item is still inserted, with MOVATUFLG '2', and it uses up an item number
    // although it stays out of the coupon.
    bool cancelado = false;
};

// One PAGTO_VENDA row. The tests fill it by position, as in {5, "0.11", {}}, so the order of the
// fields matters.
struct Pagamento {
    int tipo = 1;
    QString valor;
    QString operacao; // TIPO_OPERACAO
};

// A program folder on the emulator, its database open as the checkout opens
// it, and the emitter over them. Receipts go to an ESC/POS file.
struct Caixa {
    // The members are declared in the order in which they depend on each other, and C++ destroys
    // them in reverse: the emitter goes before the component, the component before the parameters,
    // those before the connection, and the folder outlasts them all. Keep that order when adding
    // members.
    PastaSAT pasta;
    RecordingPrompt caixas;
    std::unique_ptr<data::TdmVDA> dm;
    std::unique_ptr<db::Dataset> parametros;
    std::unique_ptr<ComponenteSAT> sat;
    std::unique_ptr<CRN_SAT> crn;
    // Receives the component's log lines through the callback set in reabre. It is not cleared
    // there, so it covers the whole test, restarts included.
    QStringList log;

    Caixa() {
        // The folder is activated before anything is opened in it. The parameters dataset needs
        // the open connection, and reabre needs both, so these steps cannot be swapped.
        pasta.ativa();
        dm = std::make_unique<data::TdmVDA>(pasta.dir.path());
        parametros =
            std::make_unique<db::Dataset>(*dm->adoconnVendas, QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
        parametros->open();
        reabre();
    }
    // A new component and emitter, as after a restart of the checkout.
    void reabre() {
        // The old emitter was built over the old component, so it is dropped before the component
        // is replaced. The database and the parameters dataset stay open; just the objects' memory
        // is lost. Settings made on the old component go too, for instance a 300 ms limit from
        // setTempoLimiteMs.
        crn.reset();
        sat = std::make_unique<ComponenteSAT>([this] { return parametros.get(); }, pasta.dir.path());
        sat->setSaidaLog([this](const QString& l) { log << l; }, true);
        crn = std::make_unique<CRN_SAT>(conn(), *sat);
        crn->setDestinoExtrato(QStringLiteral("escpos:") + extrato());
    }
    db::Connection& conn() { return *dm->adoconnVendas; }
    QString extrato() const { return pasta.dir.file(QStringLiteral("extrato.bin")); }
    // The column name is spliced into the SQL because a name cannot be bound, while the value is.
    // The refresh is needed because the component reads the dataset that is already open, which
    // would otherwise still show the old row.
    void parametro(const QString& coluna, const QVariant& valor) {
        conn().exec(QStringLiteral("UPDATE PARAMETROS_SAT SET %1 = ?").arg(coluna), {valor});
        parametros->refresh();
    }

    // Records a sale as the checkout would leave it before F5: one VENDA row, its items and its
    // payments. Nothing is sent here. The number n has to be new within the test, and the
    // discounts are left unset, so a test that needs them updates the rows before emitting.
    void venda(int n, const QList<Item>& itens, QList<Pagamento> pagamentos = {},
               const QString& documento = QString()) {
        conn().exec(
            QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT, VENUSU, VENCNPJCPF) "
                           "VALUES (?, '1', ?, 'CAIXA1', ?)"),
            {n, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), documento});
        Decimal total;
        int ite = 0;
        // The item number advances for cancelled items as well, so three items with the second
        // cancelled keep numbers 1, 2 and 3 here while the coupon numbers its two items 1 and 2.
        for (const Item& i : itens) {
            ++ite;
            conn().exec(
                QStringLiteral(
                    "INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVDAT, MOVPRO, MOVQTD, MOVVEN, MOVUSU, "
                    "MOVATUFLG, "
                    "MOVALIQ, MOVREDICM, MOVNCM, MOVCST_ICMS, MOVCST_PIS, MOVALIQ_PIS, MOVCST_COFINS, "
                    "MOVALIQ_COFINS, MOVORIGEM_MERC, MOVCFOP, MOVPRODES, MOVPROCOD, MOVPROUND, "
                    "MOVTRIB_LEI_TRANSP, "
                    "MOVPROTXTFISAPLTOD) VALUES (?, ?, ?, ?, ?, ?, 'CAIXA1', ?, ?, ?, '22021000', ?, ?, ?, "
                    "?, ?, "
                    "'0', '5102', ?, ?, 'UN', ?, ?)"),
                {n, ite, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                 100 + ite, i.quantidade, i.preco, i.cancelado ? QStringLiteral("2") : QStringLiteral("1"),
                 i.aliquota, i.reducao, i.cstIcms, i.cstPis, i.aliqPis, i.cstCofins, i.aliqCofins,
                 QStringLiteral("PRODUTO %1").arg(ite), i.codigoBarras, i.leiTransparencia, i.aplicaReducao});
            // Each item is rounded to cents before it is added, and cancelled ones are skipped.
            // Items of 1 x 10.00 and 2 x 4.99 give 10.00 + 9.98 = 19.98.
            if (!i.cancelado)
                total +=
                    Decimal::parse(i.quantidade).multiply(Decimal::parse(i.preco), 2, Rounding::Arredonda);
        }
        // Without explicit payments the sale is paid exactly, by one payment of type 1. For a sale
        // whose items are all cancelled that amount is zero.
        if (pagamentos.isEmpty()) pagamentos = {{1, total.toString(2), {}}};
        int seq = 0;
        for (const Pagamento& p : pagamentos)
            conn().exec(
                QStringLiteral("INSERT INTO PAGTO_VENDA (VENNUM, SEQ, COD_MODPAGTO, VALOR, TIPO_OPERACAO) "
                               "VALUES (?, ?, ?, ?, ?)"),
                {n, ++seq, p.tipo, p.valor, p.operacao});
    }

    QVariant valor(const QString& sql, const QVariantList& v = {}) { return conn().scalar(sql, v); }
    // A NULL column converts to 0, so 0 means that no device answer has been stored for the sale.
    int codigo(int n) {
        return valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT FROM VENDA WHERE VENNUM = ?"), {n}).toInt();
    }
    // Table and condition become part of the SQL text, so pass literals. Both are filled in by a
    // single arg call, which keeps a percent marker inside the condition from being replaced a
    // second time.
    int linhas(const QString& tabela, const QString& condicao = QStringLiteral("1 = 1")) {
        return valor(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(tabela, condicao)).toInt();
    }
    // Coupons the device issued (its own copies).
    int cuponsEmitidos() const {
        // The wildcard alone would also accept names with something after the key. The expression
        // keeps just CFe, exactly 44 digits and .xml, so the figure counts sale coupons. Comparing
        // it with the VENDA_CFE rows tells whether the device issued more than the checkout knows
        // of.
        return int(QDir(pasta.emulador() + QStringLiteral("/cfe"))
                       .entryList({QStringLiteral("CFe*.xml")}, QDir::Files)
                       .filter(QRegularExpression(QStringLiteral("^CFe\\d{44}\\.xml$")))
                       .size());
    }
    // Counts the function's name followed by a bar in the emulator's log, so a longer name that
    // begins the same way is not counted. With no log file yet the answer is 0, meaning that
    // nothing was called. The count is cumulative over the test.
    int chamadas(const QString& funcao) const {
        QFile f(pasta.emulador() + QStringLiteral("/log.txt"));
        if (!f.open(QIODevice::ReadOnly)) return 0;
        return int(QString::fromUtf8(f.readAll()).count(funcao + QLatin1Char('|')));
    }
    // Waits up to 10 seconds for a call that outlived its time limit, keeping Qt's events running
    // meanwhile. A failed assertion leaves this helper but not the calling test, which goes on to
    // its next line.
    void esperaDispositivoLivre() {
        QElapsedTimer t;
        t.start();
        while (sat->dispositivo().ocupado() && t.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::msleep(20);
        }
        ASSERT_FALSE(sat->dispositivo().ocupado());
    }
    // The data-entry CF-e of a sale, as it would be sent.
    sat::CFe gerado(int n) {
        // Builds the document without sending it. EmiteVenda is bypassed here, so the
        // configuration has to be applied first; doing it on each call also puts a parameter
        // changed between two sales into effect. The check is an EXPECT because ASSERT cannot be
        // used in a function that returns a value.
        sat->ConfiguraSAT();
        EXPECT_TRUE(crn->GeraCFe(n));
        return sat::lerCFe(sat->dadosVenda, sat::Kind::DadosEntrada);
    }
};

// An absent value becomes a dash, so a comparison with a number fails with a readable message
// instead of reading an empty optional.
QString d2(const std::optional<Decimal>& d) {
    return d ? d->toString(2) : QStringLiteral("-");
}
QString d4(const std::optional<Decimal>& d) {
    return d ? d->toString(4) : QStringLiteral("-");
}

} // namespace

// ------------------------------------------------------------ the document

TEST(fiscal_EmissaoCFe, ItemFieldsRoundingAndApproximateTaxes) {
    Caixa c;
    c.conn().exec(QStringLiteral("UPDATE PARAMETRO SET HAB_TRIB_LEI_TRANSP = 'S'"));
    Item empate;
    // Both quantities times price land on half a cent: 3 x 0.335 = 1.005 and 3 x 0.345 = 1.035.
    // The digit before the half is even in one and odd in the other, which is where rounding rules
    // part ways.
    empate.quantidade = QStringLiteral("3");
    empate.preco = QStringLiteral("0.335");
    empate.codigoBarras = QStringLiteral("1234567"); // 7: not a cEAN
    Item impar = empate;
    impar.preco = QStringLiteral("0.345");
    impar.codigoBarras = QStringLiteral("7891234567895");
    Item lei;
    lei.preco = QStringLiteral("10.01");
    lei.leiTransparencia = QStringLiteral("15.55");
    // The payments are given explicitly to have a second one of type 5 with a blank operation.
    // They add up to 30.11, more than the items, which is allowed since the customer may hand over
    // more than the total.
    c.venda(1, {empate, impar, lei, lei},
            {{1, QStringLiteral("30.00"), {}}, {5, QStringLiteral("0.11"), {}}});

    const sat::CFe cfe = c.gerado(1);
    ASSERT_EQ(cfe.det.size(), 4);
    // A barcode that is not a valid cEAN is left out of the document rather than refusing the
    // item.
    EXPECT_EQ(cfe.det[0].prod.cEAN, QString());
    EXPECT_EQ(cfe.det[1].prod.cEAN, QStringLiteral("7891234567895"));
    EXPECT_EQ(cfe.det[0].prod.qCom.toString(4), QStringLiteral("3.0000"));
    // Without the law's switch on the first two items carry no approximate tax.
    EXPECT_FALSE(cfe.det[0].imposto.vItem12741.has_value());
    // 10.01 x 15.55 % = 1.556555, shown as 1.56 on each item. The total below adds the unrounded
    // values, so it is 3.11 and differs by a cent from the sum of what is printed.
    EXPECT_EQ(d2(cfe.det[2].imposto.vItem12741), QStringLiteral("1.56"));
    EXPECT_EQ(d2(cfe.det[3].imposto.vItem12741), QStringLiteral("1.56"));
    EXPECT_EQ(d2(cfe.total.vCFeLei12741), QStringLiteral("3.11")); // unrounded 3.11311, not 3.12
    ASSERT_EQ(cfe.pgto.MPs.size(), 2);
    EXPECT_EQ(cfe.pgto.MPs[1].cMP, sat::CodigoMP::mpCartaodeDebito); // blank operation: debit
    EXPECT_EQ(cfe.ide.numeroCaixa, 1);
    EXPECT_EQ(cfe.infCFe.versaoDadosEnt, sat::VersaoDadosEnt008);
}

// One register goes through both tax regimes. CONF_EMIT_CREGTRIB 1 reads the ICMS codes as CST, 0
// reads them as CSOSN, and gerado reconfigures the component between the two sales.
TEST(fiscal_EmissaoCFe, TaxGroupsByRegimeWithLayoutFractionsAndRateDecimals) {
    Caixa c;
    c.parametro(QStringLiteral("CONF_EMIT_CREGTRIB"), 1);
    Item i;
    i.quantidade = QStringLiteral("3");
    i.preco = QStringLiteral("0.345"); // v = 1.04: the PIS/COFINS base
    i.cstIcms = QStringLiteral("00");
    // ICMS rates stay percentages in the document, so 4.5 is written as 4.50, while the PIS and
    // COFINS rates below are divided by 100: 1.65 becomes 0.0165 and 7.6 becomes 0.0760.
    i.aliquota = QStringLiteral("4.5");
    i.cstPis = QStringLiteral("01");
    i.aliqPis = QStringLiteral("1.65");
    i.cstCofins = QStringLiteral("99");
    i.aliqCofins = QStringLiteral("7.6");
    Item reduzido = i;
    reduzido.aliquota = QStringLiteral("18");
    reduzido.reducao = QStringLiteral("33.33");
    // The reduction takes effect through this flag together with its percentage; the first item
    // has the flag at N and keeps its full rate.
    reduzido.aplicaReducao = QStringLiteral("S");
    reduzido.cstPis = QStringLiteral("05");
    // This code is charged by quantity, so its rate is an amount of money per unit and must not be
    // divided by 100 as a percentage would be.
    reduzido.cstCofins = QStringLiteral("03");
    reduzido.aliqCofins = QStringLiteral("0.1234");
    Item isento = i;
    isento.cstIcms = QStringLiteral("60");
    isento.cstPis = QStringLiteral("07");
    c.venda(1, {i, reduzido, isento});

    const sat::CFe cfe = c.gerado(1);
    ASSERT_EQ(cfe.det.size(), 3);
    const sat::Imposto& a = cfe.det[0].imposto;
    EXPECT_EQ(a.ICMS->CST, sat::CstIcms::cst00);
    EXPECT_EQ(a.ICMS->pICMS.toString(2), QStringLiteral("4.50"));
    EXPECT_EQ(a.PIS.CST, sat::CstPis::pis01);
    EXPECT_EQ(a.PIS.vBC.toString(2), QStringLiteral("1.04"));
    EXPECT_EQ(a.PIS.pPIS.toString(4), QStringLiteral("0.0165"));
    EXPECT_EQ(a.COFINS.CST, sat::CstCofins::cof99);
    EXPECT_EQ(a.COFINS.pCOFINS.toString(4), QStringLiteral("0.0760")); // a fraction whatever the CST

    const sat::Imposto& b = cfe.det[1].imposto;
    // 18 x (1 - 0.3333) = 11.9994, which rounds to 12.00. The reduction is applied to the rate
    // itself.
    EXPECT_EQ(b.ICMS->pICMS.toString(2), QStringLiteral("12.00")); // 18 less 33.33 %
    EXPECT_EQ(b.PIS.CST, sat::CstPis::pis05);                      // its own code, not 01
    // Code 05 adds the substitution group beside the normal one, with the same base of 1.04 and
    // the same fraction as an ordinary percentage rate.
    ASSERT_TRUE(b.PISST.has_value());
    EXPECT_EQ(b.PISST->pPIS.toString(4), QStringLiteral("0.0165"));
    EXPECT_EQ(b.PISST->vBC.toString(2), QStringLiteral("1.04"));
    EXPECT_EQ(b.COFINS.CST, sat::CstCofins::cof03);
    EXPECT_EQ(d4(b.COFINS.qBCProd), QStringLiteral("3.0000"));
    EXPECT_EQ(d4(b.COFINS.vAliqProd), QStringLiteral("0.1234")); // money per unit, as stored

    // The rates copied from the first item remain in the row, but code 60 selects the ICMS40 group
    // and code 07 the non-taxed PIS group.
    const sat::Imposto& s = cfe.det[2].imposto;
    EXPECT_EQ(sat::grupoIcms(s.ICMS->CST, s.ICMS->CSOSN), sat::GrupoIcms::ICMS40);
    EXPECT_EQ(sat::grupoPis(s.PIS.CST), sat::GrupoPis::NT);

    c.parametro(QStringLiteral("CONF_EMIT_CREGTRIB"), 0);
    Item sn;
    sn.cstIcms = QStringLiteral("400");
    Item sn900 = sn;
    sn900.cstIcms = QStringLiteral("900");
    sn900.aliquota = QStringLiteral("4.5");
    sn900.cstPis = QStringLiteral("01"); // not the regime's: the group keeps its defaults
    c.venda(2, {sn, sn900});
    const sat::CFe simples = c.gerado(2);
    EXPECT_EQ(simples.det[0].imposto.ICMS->CSOSN, sat::Csosn::csosn400);
    EXPECT_EQ(simples.det[0].imposto.PIS.CST, sat::CstPis::pis49);
    EXPECT_EQ(simples.det[1].imposto.ICMS->CSOSN, sat::Csosn::csosn900);
    EXPECT_EQ(simples.det[1].imposto.ICMS->pICMS.toString(2), QStringLiteral("4.50"));
    EXPECT_EQ(simples.det[1].imposto.PIS.pPIS.toString(4), QStringLiteral("0.0000"));
}

TEST(fiscal_EmissaoCFe, BuyerDocumentIsCpfOrCnpjByItsDigits) {
    // Each row pairs what the operator typed with the normalized document. Punctuation is dropped
    // and letters become capitals; an empty or blank text means a buyer who gave no document and
    // is no error.
    const struct {
        const char* texto;
        const char* digitos; // nullptr: refused
    } casos[] = {
        {"", ""},
        {"  ", ""},
        {"123.456.789-09", "12345678909"},
        {"12345678909", "12345678909"},
        {"12.345.678/0001-95", "12345678000195"},
        {"12.abc.345/01de-35", "12ABC34501DE35"}, // alphanumeric CNPJ, for the NFC-e
        {"12ABC34501DE3A", nullptr},              // its check digits stay digits
        {"A2345678909", nullptr},                 // no letters in a CPF
        {"1234567890", nullptr},
        {"123456789012", nullptr},
        {"1234567890a", nullptr},
        {"123456789-0'9", nullptr},
        {"١٢٣٤٥٦٧٨٩٠٩", nullptr}, // digits, but not ASCII ones
    };
    // The text is decoded as UTF-8 because one row holds non-ASCII digits. Decoded as Latin-1 it
    // would become unrelated characters, and the row would no longer prove that Unicode digits are
    // refused.
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.texto);
        if (caso.digitos) {
            EXPECT_EQ(DocumentoComprador(QString::fromUtf8(caso.texto)), QLatin1String(caso.digitos));
        } else {
            EXPECT_THROW(DocumentoComprador(QString::fromUtf8(caso.texto)), ErroEmissao);
        }
    }

    Caixa c;
    c.venda(1, {Item{}}, {}, QStringLiteral("123.456.789-09"));
    EXPECT_EQ(c.gerado(1).dest.cnpjCpf, QStringLiteral("12345678909"));
    EXPECT_TRUE(c.sat->dadosVenda.contains(QStringLiteral("<CPF>12345678909</CPF>")));
    c.venda(2, {Item{}}, {}, QStringLiteral("12.345.678/0001-95"));
    c.gerado(2);
    // The tag has to stand next to a dest tag, on either side, since a CNPJ tag elsewhere in the
    // document would not show that the buyer's was written.
    EXPECT_TRUE(c.sat->dadosVenda.contains(QStringLiteral("<CNPJ>12345678000195</CNPJ></dest>")) ||
                c.sat->dadosVenda.contains(QStringLiteral("<dest><CNPJ>12345678000195</CNPJ>")));

    // Refused before the device is called; the CF-e carries no alphanumeric CNPJ.
    c.venda(3, {Item{}}, {}, QStringLiteral("1234"));
    // DocumentoComprador accepts this document, as the table above shows, so the refusal comes
    // from the CF-e step. The two sales therefore expect different messages.
    c.venda(4, {Item{}}, {}, QStringLiteral("12ABC34501DE35"));
    for (const auto& [vennum, motivo] : {std::pair{3, "CPF/CNPJ"}, std::pair{4, "CNPJ alfanumérico"}}) {
        try {
            c.crn->EmiteVenda(vennum);
            ADD_FAILURE() << "no error for sale " << vennum;
        } catch (const ErroEmissao& e) {
            // Not pending means that the sale was never handed to the device, so there is nothing
            // to recover and it can be corrected and sent. The counts after the loop confirm it:
            // no device call and no VENDA_CFE_ENVIO row.
            EXPECT_FALSE(e.pendente());
            EXPECT_TRUE(e.mensagem().contains(QString::fromUtf8(motivo))) << e.mensagem().toStdString();
        }
    }
    EXPECT_EQ(c.chamadas(QStringLiteral("EnviarDadosVenda")), 0);
    EXPECT_EQ(c.linhas(QStringLiteral("VENDA_CFE_ENVIO")), 0);
}

// ------------------------------------------------------------- the answer

TEST(fiscal_EmissaoCFe, AcceptedSaleIsStoredOnceWithItsRowsFileAndReceipt) {
    Caixa c;
    Item cancelado;
    cancelado.cancelado = true;
    Item dois;
    dois.quantidade = QStringLiteral("2");
    dois.preco = QStringLiteral("4.99");
    // The coupon's total must be 10.00 + 9.98 = 19.98, neither the 20.00 paid nor a sum that
    // includes the cancelled item.
    c.venda(7, {Item{}, cancelado, dois}, {{1, QStringLiteral("20.00"), {}}},
            QStringLiteral("123.456.789-09"));

    // An empty return means that no local error is left, not that the device accepted: a refusal
    // returns empty as well, so the code has to be checked too. Text is returned when an accepted
    // coupon could not be stored, and an exception is thrown when the sale was not sent or its
    // answer is unknown.
    EXPECT_EQ(c.crn->EmiteVenda(7), QString());
    EXPECT_EQ(c.crn->UltimoCodigoRetorno(), 6000);
    const QString chave = c.crn->UltimaChave();
    ASSERT_TRUE(chave.startsWith(QStringLiteral("CFe")));
    // UltimaChave and the file name carry the CFe prefix, whereas VENCFE_INFCFE_ID holds the 44
    // digits alone, hence the mid(3) here and below.
    EXPECT_TRUE(sat::chaveValida(chave.mid(3)));
    EXPECT_EQ(c.codigo(7), 6000);
    // The row in this table marks a sale as under way. It has to be gone once the answer is
    // stored, or the next sale would be held back.
    EXPECT_EQ(c.linhas(QStringLiteral("VENDA_CFE_ENVIO")), 0);

    db::Dataset v(c.conn(), QStringLiteral("SELECT * FROM VENDA_CFE WHERE VENCFE_NUM = 7"));
    v.open();
    ASSERT_EQ(v.recordCount(), 1);
    EXPECT_EQ(v.asString(QStringLiteral("VENCFE_INFCFE_ID")), chave.mid(3));
    // The fields compared by length are fixed-width text, so leading zeros have to survive; the
    // register number 1 is likewise stored as 001.
    EXPECT_EQ(v.asString(QStringLiteral("VENCFE_IDE_NCFE")).size(), 6);
    EXPECT_EQ(v.asString(QStringLiteral("VENCFE_IDE_NROCAIXA")), QStringLiteral("001"));
    EXPECT_EQ(v.asString(QStringLiteral("VENCFE_IDE_NSERIESAT")), test::kSerie);
    EXPECT_EQ(v.asString(QStringLiteral("VENCFE_INFCFE_VERSAODADOSENT")), QStringLiteral("0.08"));
    EXPECT_EQ(v.asString(QStringLiteral("VENCFE_DEST_CNPJCPF")), QStringLiteral("12345678909"));
    EXPECT_EQ(v.asDecimal(QStringLiteral("VENCFE_TOTAL_VCFE")).toString(2), QStringLiteral("19.98"));
    EXPECT_EQ(v.asDecimal(QStringLiteral("VENCFE_TOTAL_VPROD")).toString(2), QStringLiteral("19.98"));
    EXPECT_EQ(v.asString(QStringLiteral("VENCFE_IDE_DEMI")).size(), 8);
    EXPECT_EQ(v.asString(QStringLiteral("VENCFE_IDE_HEMI")).size(), 6);
    EXPECT_FALSE(v.asString(QStringLiteral("VENCFE_IDE_ASSQRCODE")).isEmpty());

    // Coupon items 1 and 2 are the local items 1 and 3 (item 2 was cancelled).
    db::Dataset m(c.conn(), QStringLiteral("SELECT MOVCFE_DET_NITEM, MOVCFE_ITE, MOVCFE_DET_VPROD FROM "
                                           "MOVIMENTO_CFE WHERE MOVCFE_NUM = 7 ORDER BY MOVCFE_DET_NITEM"));
    m.open();
    ASSERT_EQ(m.recordCount(), 2);
    EXPECT_EQ(m.asInt(QStringLiteral("MOVCFE_ITE")), 1);
    m.next();
    EXPECT_EQ(m.asInt(QStringLiteral("MOVCFE_ITE")), 3);
    EXPECT_EQ(m.asDecimal(QStringLiteral("MOVCFE_DET_VPROD")).toString(2), QStringLiteral("9.98"));

    // This file is more than a copy: cancelling and reprinting both read the sale back from it.
    EXPECT_TRUE(
        QFile::exists(c.pasta.dir.file(QStringLiteral("cfe/venda/") + chave + QStringLiteral(".xml"))));
    QFile recibo(c.extrato());
    ASSERT_TRUE(recibo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(recibo.readAll().contains(sat::agrupaChave(chave.mid(3)).toLatin1()));
    EXPECT_TRUE(c.crn->VerificaUltimaVenda());

    // Sent again (F5 twice): no second coupon.
    EXPECT_EQ(c.crn->EmiteVenda(7), QString());
    EXPECT_EQ(c.crn->UltimaChave(), chave);
    EXPECT_EQ(c.chamadas(QStringLiteral("EnviarDadosVenda")), 1);
    EXPECT_EQ(c.cuponsEmitidos(), 1);
}

// The unconditional discount given at the payment reaches the coupon, so the
// sale paid at its discounted total is issued and the device's total is it.
// The sale's discounts (F9's VENDSCINC; F7's and an accepted shortfall's
// VENDSC) less what the items already carry are the subtotal discount: the
// coupon's total is what was paid.
TEST(fiscal_EmissaoCFe, SaleDiscountsAreTheSubtotalDiscount) {
    struct Caso {
        // The items come to 19.98 in each case. The subtotal discount is VENDSC plus VENDSCINC
        // less the items' MOVDESC: 1.00 - 0.50 leaves 0.50, and the total is 19.98 - 0.50 - 0.50 =
        // 18.98. With 0.50 on both sides nothing is left for the subtotal, yet the total still
        // drops to 19.48.
        const char *vendsc, *vendscinc, *movdesc; // nullptr: null
        const char *subtotal, *total;             // "-": no subtotal discount
    } casos[] = {
        {nullptr, "2.98", nullptr, "2.98", "17.00"}, // F9
        {"1.49", nullptr, nullptr, "1.49", "18.49"}, // F7
        {"0.39", nullptr, nullptr, "0.39", "19.59"}, // a shortfall accepted
        {"0.50", nullptr, "0.50", "-", "19.48"},     // an agreement's item discount, not twice
        {"1.00", nullptr, "0.50", "0.50", "18.98"},  {"0.00", nullptr, nullptr, "-", "19.98"},
    };
    Caixa c;
    // The cases share one register, so each takes a new sale number; sending an accepted number
    // again would just return the coupon it already has.
    int n = 8;
    for (const Caso& k : casos) {
        Item dois;
        dois.quantidade = QStringLiteral("2");
        dois.preco = QStringLiteral("4.99");
        c.venda(n, {Item{}, dois}, {{1, QStringLiteral("20.00"), {}}});
        // The discounts are written between recording and emitting, because venda leaves them
        // unset and EmiteVenda reads the rows. A null in the table is bound as SQL NULL, to tell
        // it apart from the stored 0.00 of the last case.
        c.conn().exec(QStringLiteral("UPDATE VENDA SET VENDSC = ?, VENDSCINC = ? WHERE VENNUM = ?"),
                      {k.vendsc ? QVariant(QString::fromLatin1(k.vendsc)) : QVariant(),
                       k.vendscinc ? QVariant(QString::fromLatin1(k.vendscinc)) : QVariant(), n});
        if (k.movdesc)
            c.conn().exec(QStringLiteral("UPDATE MOVIMENTO SET MOVDESC = ? WHERE MOVNUM = ? AND MOVITE = 1"),
                          {QString::fromLatin1(k.movdesc), n});

        EXPECT_EQ(c.crn->EmiteVenda(n), QString());
        ASSERT_EQ(c.crn->UltimoCodigoRetorno(), 6000) << c.crn->UltimaMensagemRetorno().toStdString();
        const QVariant subtotal = c.valor(
            QStringLiteral("SELECT VENCFE_TOTAL_VDESCSUBTOT FROM VENDA_CFE WHERE VENCFE_NUM = ?"), {n});
        EXPECT_EQ(Decimal::fromVariant(subtotal).isZero() ? QStringLiteral("-")
                                                          : Decimal::fromVariant(subtotal).toString(2),
                  QString::fromLatin1(k.subtotal))
            << n;
        EXPECT_EQ(
            Decimal::fromVariant(
                c.valor(QStringLiteral("SELECT VENCFE_TOTAL_VCFE FROM VENDA_CFE WHERE VENCFE_NUM = ?"), {n}))
                .toString(2),
            QString::fromLatin1(k.total))
            << n;
        ++n;
    }
}

// A refusal is a definite answer: it is stored on the sale, shown in one box and leaves nothing
// pending. EmiteVenda itself does not hold back the next sale, as the loop shows by sending one
// after another; the block is VerificaUltimaVenda returning false, which the caller has to ask
// for.
TEST(fiscal_EmissaoCFe, DeviceRefusalsAreStoredAndBlockTheNextSale) {
    Caixa c;
    const char* codigos[] = {"06001", "06002", "06003", "06004", "06005", "06006",
                             "06007", "06008", "06009", "06010", "06098", "06099"};
    int n = 0;
    for (const char* cod : codigos) {
        SCOPED_TRACE(cod);
        ++n;
        // The apostrophe in the message would end a string literal in SQL put together by hand, so
        // finding it intact in VENDA shows that the device's text is stored as data.
        c.pasta.falha(QByteArray("[EnviarDadosVenda]\ncodigo=") + cod + "\nmensagem=Rejeicao d'agua\n");
        c.venda(n, {Item{}});
        const int antes = c.caixas.count();
        EXPECT_EQ(c.crn->EmiteVenda(n), QString());
        // Converted as decimal despite the leading zero, so 06001 is compared as 6001.
        EXPECT_EQ(c.crn->UltimoCodigoRetorno(), QByteArray(cod).toInt());
        EXPECT_EQ(c.codigo(n), QByteArray(cod).toInt());
        EXPECT_EQ(
            c.valor(QStringLiteral("SELECT VENCFE_MSG_RET_SAT FROM VENDA WHERE VENNUM = ?"), {n}).toString(),
            QStringLiteral("Rejeicao d'agua"));
        EXPECT_EQ(c.linhas(QStringLiteral("VENDA_CFE")), 0);
        EXPECT_EQ(c.linhas(QStringLiteral("VENDA_CFE_ENVIO")), 0);
        ASSERT_EQ(c.caixas.count(), antes + 1);
        EXPECT_TRUE(c.caixas.last().text.startsWith(QStringLiteral("Erro ao Enviar Cupom %1").arg(n)));
        EXPECT_FALSE(c.crn->VerificaUltimaVenda());
        // The sale number is padded to six digits, so sale 1 appears as 000001.
        EXPECT_TRUE(
            c.caixas.last().text.contains(QStringLiteral("Últ.Venda nº %1").arg(n, 6, 10, QLatin1Char('0'))));
    }
    EXPECT_EQ(c.cuponsEmitidos(), 0);

    // Once the device accepts, the refused sale is sent again and released.
    c.pasta.semFalha();
    // Unlike an accepted sale, a refused one really is sent again, and its new code replaces 6099.
    EXPECT_EQ(c.crn->EmiteVenda(n), QString());
    EXPECT_EQ(c.codigo(n), 6000);
    EXPECT_TRUE(c.crn->VerificaUltimaVenda());
}

// A sale whose items are all cancelled is refused before the device and must leave no trace: no
// code on the sale and nothing pending that would stop the register.
TEST(fiscal_EmissaoCFe, SaleWithoutCouponItemsIsNotSent) {
    Caixa c;
    Item cancelado;
    cancelado.cancelado = true;
    c.venda(1, {cancelado});
    try {
        c.crn->EmiteVenda(1);
        ADD_FAILURE() << "no error";
    } catch (const ErroEmissao& e) {
        EXPECT_FALSE(e.pendente());
    }
    EXPECT_EQ(c.chamadas(QStringLiteral("EnviarDadosVenda")), 0);
    EXPECT_EQ(c.codigo(1), 0);
    EXPECT_EQ(c.crn->VendaPendente(), 0);
}

// -------------------------------------------------- never lost, never twice

TEST(fiscal_EmissaoCFe, TimeOutLeavesTheSalePendingUntilTheSessionIsRecovered) {
    Caixa c;
    // The checkout gives up after 300 ms while the device works for 1200 ms, so the coupon is
    // issued after the caller has already had its error. Keep the delay well above the limit if
    // either is changed.
    c.sat->setTempoLimiteMs(300);
    c.pasta.falha("[EnviarDadosVenda]\natraso=1200\n");
    c.venda(1, {Item{}});
    try {
        c.crn->EmiteVenda(1);
        ADD_FAILURE() << "no error";
    } catch (const ErroEmissao& e) {
        EXPECT_TRUE(e.pendente());
    }
    EXPECT_EQ(c.crn->VendaPendente(), 1);
    EXPECT_FALSE(c.crn->VerificaUltimaVenda());

    // Another sale is not sent meanwhile; the same one is recovered, not resent.
    c.venda(2, {Item{}});
    // With sale 1 unresolved, sale 2 is turned away. Sending it would move the device on before it
    // is known whether sale 1 has a coupon.
    EXPECT_THROW(c.crn->EmiteVenda(2), ErroEmissao);
    // The recovery has to ask the device about the old session, which it cannot do while the late
    // call is still running.
    c.esperaDispositivoLivre();
    c.pasta.semFalha();
    EXPECT_EQ(c.crn->EmiteVenda(1), QString());
    EXPECT_EQ(c.codigo(1), 6000);
    EXPECT_EQ(c.linhas(QStringLiteral("VENDA_CFE"), QStringLiteral("VENCFE_NUM = 1")), 1);
    EXPECT_EQ(c.crn->VendaPendente(), 0);
    // One send and one session query: the second EmiteVenda fetched the answer to the first call
    // instead of making a new one.
    EXPECT_EQ(c.chamadas(QStringLiteral("EnviarDadosVenda")), 1);
    EXPECT_EQ(c.chamadas(QStringLiteral("ConsultarNumeroSessao")), 1);
    EXPECT_EQ(c.cuponsEmitidos(), 1);

    EXPECT_EQ(c.crn->EmiteVenda(2), QString());
    EXPECT_EQ(c.cuponsEmitidos(), 2);
}

TEST(fiscal_EmissaoCFe, HangingDeviceAndAnswerOfAnotherSessionNeverIssueTwice) {
    Caixa c;
    c.sat->setTempoLimiteMs(300);
    // The device call does not return until the failure is cleared, so semFalha has to come before
    // the wait for a free device; the other way round the wait would run out.
    c.pasta.falha("[EnviarDadosVenda]\ntravar=S\n");
    c.venda(1, {Item{}});
    EXPECT_THROW(c.crn->EmiteVenda(1), ErroEmissao);
    // Still inside the device: the recovery cannot tell yet.
    try {
        c.crn->RecuperaPendente();
        ADD_FAILURE() << "no error";
    } catch (const ErroEmissao& e) {
        EXPECT_TRUE(e.pendente());
    }
    c.pasta.semFalha(); // the device goes on and issues the coupon
    c.esperaDispositivoLivre();
    c.reabre(); // and the checkout restarts meanwhile
    // The emitter is new here, so the pending sale is known from its VENDA_CFE_ENVIO row and not
    // from memory.
    EXPECT_EQ(c.crn->VendaPendente(), 1);
    EXPECT_EQ(c.crn->RecuperaPendente(), QString());
    EXPECT_EQ(c.crn->UltimoCodigoRetorno(), 6000);
    EXPECT_EQ(c.codigo(1), 6000);
    EXPECT_EQ(c.cuponsEmitidos(), 1);

    // An answer carrying another session's number is not taken as this sale's.
    c.pasta.falha("[EnviarDadosVenda]\nresposta=123456|06000|0000|Emitido com sucesso|||\n");
    c.venda(2, {Item{}});
    try {
        c.crn->EmiteVenda(2);
        ADD_FAILURE() << "no error";
    } catch (const ErroEmissao& e) {
        EXPECT_TRUE(e.pendente());
    }
    EXPECT_EQ(c.codigo(2), 0);
    EXPECT_EQ(c.crn->VendaPendente(), 2);
    c.pasta.semFalha();
    EXPECT_THROW(c.crn->EmiteVenda(2), ErroEmissao); // recovered, not resent
    // One send for each of the two sales, even though EmiteVenda was called twice for the second.
    EXPECT_EQ(c.chamadas(QStringLiteral("EnviarDadosVenda")), 2);
    EXPECT_EQ(c.linhas(QStringLiteral("VENDA_CFE")), 1);
}

TEST(fiscal_EmissaoCFe, AcceptedButNotStoredIsCompletedFromTheKeptAnswer) {
    Caixa c;
    // The trigger makes the local write fail after the device has already issued the coupon. In
    // SQLite, ABORT undoes just the failing statement, so a VENDA_CFE row written earlier would
    // remain unless the emitter rolled back its transaction.
    c.conn().exec(QStringLiteral("CREATE TRIGGER falha_cfe BEFORE INSERT ON MOVIMENTO_CFE "
                                 "BEGIN SELECT RAISE(ABORT, 'disco cheio'); END"));
    c.venda(1, {Item{}, Item{}});
    const QString erro = c.crn->EmiteVenda(1);
    EXPECT_TRUE(erro.startsWith(QStringLiteral("Erro ao inserir venda/movimento CFe: ")))
        << erro.toStdString();
    EXPECT_TRUE(erro.contains(QStringLiteral("disco cheio")));
    // Nothing half-written; the device's answer is kept with the sale.
    EXPECT_EQ(c.linhas(QStringLiteral("VENDA_CFE")), 0);
    EXPECT_EQ(c.linhas(QStringLiteral("MOVIMENTO_CFE")), 0);
    EXPECT_EQ(c.codigo(1), 0);
    // The kept answer is what allows the sale to be completed later without the device. Until then
    // no code is stored and VerificaUltimaVenda returns false.
    EXPECT_EQ(c.linhas(QStringLiteral("VENDA_CFE_ENVIO"), QStringLiteral("RESPOSTA IS NOT NULL")), 1);
    EXPECT_FALSE(c.crn->VerificaUltimaVenda());

    c.conn().exec(QStringLiteral("DROP TRIGGER falha_cfe"));
    c.reabre();
    EXPECT_EQ(c.crn->EmiteVenda(1), QString());
    EXPECT_EQ(c.codigo(1), 6000);
    EXPECT_EQ(c.linhas(QStringLiteral("MOVIMENTO_CFE")), 2);
    EXPECT_EQ(c.linhas(QStringLiteral("VENDA_CFE_ENVIO")), 0);
    EXPECT_EQ(c.chamadas(QStringLiteral("EnviarDadosVenda")), 1);
    // No session query either, in contrast to the time-out case: the answer is already in
    // RESPOSTA, so storing it is all that remains.
    EXPECT_EQ(c.chamadas(QStringLiteral("ConsultarNumeroSessao")), 0);
    EXPECT_EQ(c.cuponsEmitidos(), 1);
}

// The moments a kill can stop F5, as the next start finds them.
TEST(fiscal_EmissaoCFe, KillAtAnyMomentIsSettledOnRestart) {
    Caixa c;
    // Killed after recording the sale, before any session reached the disk:
    // nothing was sent, the sale stays open for payment.
    c.venda(1, {Item{}});
    // A row without SESSAO means that no session number was taken, so nothing can have reached the
    // device. Recovery drops the row and makes no send.
    c.conn().exec(QStringLiteral("INSERT INTO VENDA_CFE_ENVIO (VENNUM) VALUES (1)"));
    c.reabre();
    EXPECT_EQ(c.crn->RecuperaPendente(), QString());
    EXPECT_EQ(c.crn->UltimoCodigoRetorno(), 0);
    EXPECT_EQ(c.crn->VendaPendente(), 0);
    EXPECT_EQ(c.codigo(1), 0);
    EXPECT_EQ(c.chamadas(QStringLiteral("EnviarDadosVenda")), 0);

    // Killed after the device answered and its session was closed, before the
    // answer was kept: recovered by the session number recorded with the sale.
    EXPECT_EQ(c.crn->EmiteVenda(1), QString());
    const QString chave = c.crn->UltimaChave();
    // The session number is read from the file on disk, through a separate object, as a restarted
    // program would find it. The last one in the history belongs to the sale just emitted.
    sat::SessoesSAT sessoes(c.pasta.dir.path());
    ASSERT_TRUE(sessoes.carrega(nullptr));
    const int sessao = sessoes.historico().last();
    c.conn().exec(QStringLiteral("DELETE FROM MOVIMENTO_CFE"));
    c.conn().exec(QStringLiteral("DELETE FROM VENDA_CFE"));
    // Together with the two deletes this takes the database back to the moment before the answer
    // was kept. The stored code has to go as well, or the sale would still look settled and the
    // recovery would not be exercised.
    c.conn().exec(QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT = NULL, VENCFE_MSG_RET_SAT = NULL"));
    c.conn().exec(QStringLiteral("INSERT INTO VENDA_CFE_ENVIO (VENNUM, SESSAO) VALUES (1, ?)"), {sessao});
    c.reabre();
    EXPECT_EQ(c.crn->EmiteVenda(1), QString());
    // The same key as before shows that the coupon was fetched again from the device, not issued
    // anew.
    EXPECT_EQ(c.crn->UltimaChave(), chave);
    EXPECT_EQ(c.codigo(1), 6000);
    EXPECT_EQ(c.linhas(QStringLiteral("MOVIMENTO_CFE")), 1);
    EXPECT_EQ(c.chamadas(QStringLiteral("EnviarDadosVenda")), 1);
    EXPECT_EQ(c.cuponsEmitidos(), 1);

    // Killed while the device worked, with the session recorded but never
    // answered by the device: "session does not exist", sale open again.
    c.venda(2, {Item{}});
    // The emulator has no answer under this number, which tells the recovery that no coupon
    // exists. The sale can then be sent normally, as the last lines do.
    c.conn().exec(QStringLiteral("INSERT INTO VENDA_CFE_ENVIO (VENNUM, SESSAO) VALUES (2, 654321)"));
    c.reabre();
    EXPECT_EQ(c.crn->RecuperaPendente(), QString());
    EXPECT_EQ(c.crn->VendaPendente(), 0);
    EXPECT_EQ(c.codigo(2), 0);
    EXPECT_EQ(c.crn->EmiteVenda(2), QString());
    EXPECT_EQ(c.cuponsEmitidos(), 2);
}

// ------------------------------------------------------------ cancellation

TEST(fiscal_CancelamentoCFe, CancelsTheLastCouponOnceAndMarksThatSale) {
    Caixa c;
    c.venda(1, {Item{}});
    ASSERT_EQ(c.crn->EmiteVenda(1), QString());
    const QString chave = c.crn->UltimaChave().mid(3);
    // A cheque belonging to the sale, there to show that the cancellation deletes it.
    c.conn().exec(QStringLiteral("INSERT INTO CHEQUES (VENNUM, SEQUENCIA, VALOR) VALUES (1, 1, 10)"));
    // A newer sale refused by the device is not the one marked.
    c.pasta.falha("[EnviarDadosVenda]\ncodigo=06010\n");
    // The refused sale has the higher number but no coupon. The cancellation has to mark sale 1,
    // the one whose coupon is cancelled, and not simply the newest row.
    c.venda(2, {Item{}});
    ASSERT_EQ(c.crn->EmiteVenda(2), QString());
    c.pasta.semFalha();
    QStringList vinculos;
    // The callback fails on purpose. By then the device has cancelled the coupon, so the error
    // goes to the log and must not undo or hide the cancellation.
    c.crn->setRemoveVinculoPedido([&](int pedido) {
        vinculos << QString::number(pedido);
        throw std::runtime_error("retaguarda fora do ar");
    });

    c.caixas.answerConfirm(true);
    // The last argument asks for confirmation, which is why an answer is prepared first. On
    // success the cancellation's own key is returned with its CFe prefix; an empty string means
    // that nothing was cancelled and the reason, if any, is in the last box.
    const QString cancelamento = c.crn->CancelaUltimaVenda(QStringLiteral("GERENTE"), 55, true);
    ASSERT_TRUE(cancelamento.startsWith(QStringLiteral("CFe"))) << c.caixas.last().text.toStdString();
    EXPECT_NE(cancelamento.mid(3), chave);
    EXPECT_EQ(vinculos, QStringList{QStringLiteral("55")});
    EXPECT_TRUE(c.log.join(u'\n').contains(QStringLiteral("retaguarda fora do ar")));

    db::Dataset v(c.conn(), QStringLiteral("SELECT * FROM VENDA WHERE VENNUM = 1"));
    v.open();
    EXPECT_EQ(v.asString(QStringLiteral("VENATUFLG")), QStringLiteral("2"));
    // The user who cancelled replaces the one who sold, CAIXA1 in these rows.
    EXPECT_EQ(v.asString(QStringLiteral("VENUSU")), QStringLiteral("GERENTE"));
    EXPECT_EQ(v.asInt(QStringLiteral("VENCFE_COD_RET_SAT_CANC")), 7000);
    EXPECT_TRUE(v.asString(QStringLiteral("VENCFE_MSG_RET_SAT_CANC")).contains(QLatin1Char('-')));
    EXPECT_EQ(c.valor(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = 2")).toString(),
              QStringLiteral("1"));
    EXPECT_EQ(c.linhas(QStringLiteral("MOVIMENTO"), QStringLiteral("MOVNUM = 1 AND MOVATUFLG <> '2'")), 0);
    EXPECT_EQ(c.linhas(QStringLiteral("CHEQUES")), 0);
    db::Dataset vc(c.conn(), QStringLiteral("SELECT * FROM VENDA_CFE WHERE VENCFE_NUM = 1"));
    vc.open();
    // This column keeps the CFe prefix, unlike VENCFE_INFCFE_ID in the same row. Code that
    // compares the two has to allow for that.
    EXPECT_EQ(vc.asString(QStringLiteral("CANCCFE_INFCFE_ID")), cancelamento);
    EXPECT_EQ(vc.asString(QStringLiteral("CANCCFE_IDE_NCFE")).size(), 6);
    EXPECT_FALSE(vc.asString(QStringLiteral("CANCCFE_IDE_ASSQRCODE")).isEmpty());
    // The file is named after the sale's key with -can added, not after the cancellation's own
    // key, so it can be found from the sale.
    EXPECT_TRUE(QFile::exists(
        c.pasta.dir.file(QStringLiteral("cfe/cancelamento/CFe") + chave + QStringLiteral("-can.xml"))));
    QFile recibo(c.extrato());
    ASSERT_TRUE(recibo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(recibo.readAll().contains(sat::agrupaChave(cancelamento.mid(3)).toLatin1()));

    // Only once: the device is not asked again.
    const int antes = c.chamadas(QStringLiteral("CancelarUltimaVenda"));
    EXPECT_EQ(c.crn->CancelaUltimaVenda(QStringLiteral("GERENTE"), 0, false), QString());
    EXPECT_TRUE(c.caixas.last().text.contains(QStringLiteral("já cancelado anteriormente!")));
    EXPECT_TRUE(c.caixas.last().text.contains(FormataChave(chave)));
    EXPECT_EQ(c.chamadas(QStringLiteral("CancelarUltimaVenda")), antes);
}

TEST(fiscal_CancelamentoCFe, RefusedAfterThirtyMinutesAndWhenNothingToCancel) {
    Caixa c;
    EXPECT_EQ(c.crn->CancelaUltimaVenda(QStringLiteral("GERENTE"), 0, false), QString());
    EXPECT_EQ(c.caixas.last().text, QStringLiteral("Não existe última venda disponível para cancelamento!"));

    c.venda(1, {Item{}});
    ASSERT_EQ(c.crn->EmiteVenda(1), QString());
    // Declined at the question: nothing sent.
    c.caixas.answerConfirm(false);
    EXPECT_EQ(c.crn->CancelaUltimaVenda(QStringLiteral("GERENTE"), 0, true), QString());
    EXPECT_EQ(c.chamadas(QStringLiteral("CancelarUltimaVenda")), 0);

    // Moves the emulator's clock 31 minutes ahead, one past the limit. The variable belongs to the
    // whole process, so it is unset right after the call to keep it from reaching later tests.
    qputenv("SATEMU_NOW", QDateTime::currentDateTime().addSecs(31 * 60).toString(Qt::ISODate).toUtf8());
    EXPECT_EQ(c.crn->CancelaUltimaVenda(QStringLiteral("GERENTE"), 0, false), QString());
    qunsetenv("SATEMU_NOW");
    EXPECT_TRUE(c.caixas.last().text.startsWith(QStringLiteral("Erro ao Realizar Cancelamento:")));
    // The device was asked and said no, so the time limit is its decision. Unlike a refused sale,
    // a refused cancellation leaves the sale's row as it was, with no cancellation code.
    EXPECT_EQ(c.chamadas(QStringLiteral("CancelarUltimaVenda")), 1);
    EXPECT_EQ(c.valor(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = 1")).toString(),
              QStringLiteral("1"));
    EXPECT_TRUE(
        c.valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT_CANC FROM VENDA WHERE VENNUM = 1")).isNull());

    // The sale's file gone: refused before the device.
    QFile::remove(
        c.pasta.dir.file(QStringLiteral("cfe/venda/") + c.crn->UltimaChave() + QStringLiteral(".xml")));
    EXPECT_EQ(c.crn->CancelaUltimaVenda(QStringLiteral("GERENTE"), 0, false), QString());
    EXPECT_TRUE(c.caixas.last().text.startsWith(QStringLiteral("XML da última venda não foi encontrado")));
    EXPECT_EQ(c.chamadas(QStringLiteral("CancelarUltimaVenda")), 1);
}

TEST(fiscal_CancelamentoCFe, ReprintsTheLastSaleAndTheLastCancellation) {
    Caixa c;
    c.crn->ReimprimeUltimaVenda();
    EXPECT_EQ(c.caixas.last().text, QStringLiteral("Não existe última venda disponível para impressão!"));

    c.venda(1, {Item{}});
    ASSERT_EQ(c.crn->EmiteVenda(1), QString());
    const QString chave = c.crn->UltimaChave().mid(3);
    // The receipt printed by EmiteVenda is deleted and the emitter rebuilt, so what is read next
    // can come from nothing but the reprint, working from stored data.
    QFile::remove(c.extrato());
    c.reabre();
    c.crn->ReimprimeUltimaVenda();
    QFile venda(c.extrato());
    ASSERT_TRUE(venda.open(QIODevice::ReadOnly));
    const QByteArray bytesVenda = venda.readAll();
    EXPECT_TRUE(bytesVenda.contains(sat::agrupaChave(chave).toLatin1()));
    venda.close();

    const QString cancelamento = c.crn->CancelaUltimaVenda(QStringLiteral("GERENTE"), 0, false);
    ASSERT_FALSE(cancelamento.isEmpty());
    QFile::remove(c.extrato());
    c.reabre();
    // The same call now prints the cancellation receipt, since that is the last document of the
    // sale. It shows both keys, the sale's and the cancellation's.
    c.crn->ReimprimeUltimaVenda();
    QFile canc(c.extrato());
    ASSERT_TRUE(canc.open(QIODevice::ReadOnly));
    const QByteArray bytes = canc.readAll();
    EXPECT_TRUE(bytes.contains(sat::agrupaChave(chave).toLatin1()));
    EXPECT_TRUE(bytes.contains(sat::agrupaChave(cancelamento.mid(3)).toLatin1()));
    EXPECT_NE(bytes, bytesVenda);

    // The cancelled sale's own file is needed for the cancellation receipt.
    QFile::remove(c.pasta.dir.file(QStringLiteral("cfe/venda/CFe") + chave + QStringLiteral(".xml")));
    c.crn->ReimprimeUltimaVenda();
    EXPECT_TRUE(c.caixas.last().text.startsWith(
        QStringLiteral("Arquivo de Venda Original para SAT não encontrado!")));
    EXPECT_TRUE(c.caixas.last().text.endsWith(FormataChave(chave)));
}

// ------------------------------------------------------------ settings

TEST(fiscal_EmissaoCFe, DataEntryVersionIsOneTheWriterProduces) {
    {
        // A newly created folder already has the version the writer produces. The block closes
        // this database before its temporary folder is removed, as dm is declared after novo.
        test::TempDir novo;
        ASSERT_EQ(
            test::admin(novo.path(),
                        {QStringLiteral("init"), QStringLiteral("--manager"), QStringLiteral("GERENTE")},
                        QStringLiteral("SEGREDO1\n"))
                .rc,
            0);
        data::TdmVDA dm(novo.path());
        EXPECT_EQ(
            dm.adoconnVendas->scalar(QStringLiteral("SELECT CONF_INF_CFE_VERSAODADOSENT FROM PARAMETROS_SAT"))
                .toString(),
            QStringLiteral("0.08"));
    }
    PastaSAT pasta;
    data::TdmVDA dm(pasta.dir.path());
    dm.adoconnVendas->exec(QStringLiteral("UPDATE PARAMETROS_SAT SET CONF_INF_CFE_VERSAODADOSENT = '0.05'"));
    // Setting the schema number back makes MigraBanco run its later steps again, one of which
    // raises the old 0.05 to 0.08.
    dm.adoconnVendas->exec(QStringLiteral("PRAGMA user_version = 3"));
    data::MigraBanco(*dm.adoconnVendas);
    EXPECT_EQ(
        dm.adoconnVendas->scalar(QStringLiteral("SELECT CONF_INF_CFE_VERSAODADOSENT FROM PARAMETROS_SAT"))
            .toString(),
        QStringLiteral("0.08"));

    // A version the writer cannot produce is refused when the SAT starts.
    dm.adoconnVendas->exec(QStringLiteral("UPDATE PARAMETROS_SAT SET CONF_INF_CFE_VERSAODADOSENT = '0.06'"));
    db::Dataset p(*dm.adoconnVendas, QStringLiteral("SELECT * FROM PARAMETROS_SAT"));
    p.open();
    ComponenteSAT sat([&] { return &p; }, pasta.dir.path());
    sat.setSaidaLog(nullptr, false);
    // Configuring accepts the unsupported version without complaint; the refusal comes from
    // Inicializar, names the version in its message and leaves the component uninitialized.
    sat.ConfiguraSAT();
    try {
        sat.Inicializar();
        ADD_FAILURE() << "initialized";
    } catch (const ErroSAT& e) {
        EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("0.06"))) << e.what();
    }
    EXPECT_FALSE(sat.Inicializado());
}

TEST(fiscal_CancelamentoCFe, CancellationWithoutAnswerIsRecoveredNotSentAgain) {
    Caixa c;
    c.venda(1, {Item{}});
    ASSERT_EQ(c.crn->EmiteVenda(1), QString());
    // Set after the sale has been emitted, so that the short limit applies to the cancellation
    // alone. The device cancels after 1200 ms, when the caller has already been told of an error
    // and the sale is still marked as active.
    c.sat->setTempoLimiteMs(300);
    c.pasta.falha("[CancelarUltimaVenda]\natraso=1200\n");
    EXPECT_EQ(c.crn->CancelaUltimaVenda(QStringLiteral("GERENTE"), 0, false), QString());
    EXPECT_TRUE(c.caixas.last().text.startsWith(QStringLiteral("Erro ao Realizar Cancelamento:")));
    EXPECT_EQ(c.valor(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = 1")).toString(),
              QStringLiteral("1"));
    c.esperaDispositivoLivre();
    c.pasta.semFalha();
    // The second attempt runs on a new component, with neither the 300 ms limit nor any memory of
    // the first.
    c.reabre();

    const QString cancelamento = c.crn->CancelaUltimaVenda(QStringLiteral("GERENTE"), 0, false);
    EXPECT_TRUE(cancelamento.startsWith(QStringLiteral("CFe"))) << c.caixas.last().text.toStdString();
    // Still one cancellation call: the second attempt obtained the result of the first from what
    // was kept, and then marked the sale with code 7000.
    EXPECT_EQ(c.chamadas(QStringLiteral("CancelarUltimaVenda")), 1);
    EXPECT_EQ(c.valor(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = 1")).toString(),
              QStringLiteral("2"));
    EXPECT_EQ(c.valor(QStringLiteral("SELECT VENCFE_COD_RET_SAT_CANC FROM VENDA WHERE VENNUM = 1")).toInt(),
              7000);

    // The register sells again afterwards.
    c.venda(2, {Item{}});
    EXPECT_EQ(c.crn->EmiteVenda(2), QString());
    EXPECT_EQ(c.codigo(2), 6000);
}

TEST(fiscal_EmissaoCFe, CommandLineEmitterWorksOverTheProgramFolder) {
    Caixa c;
    c.venda(1, {Item{}});
    // A second emitter opens the same folder while the register's own connection stays open. What
    // it stores is then read through the register's connection, which shows that both work on one
    // database.
    std::unique_ptr<EmissorFiscal> emissor = AbreEmissorSAT(c.pasta.dir.path());
    EXPECT_EQ(emissor->VendaPendente(), 0);
    EXPECT_EQ(emissor->EmiteVenda(1), QString());
    EXPECT_EQ(emissor->UltimoCodigoRetorno(), 6000);
    EXPECT_EQ(emissor->UltimaChave(),
              QStringLiteral("CFe") +
                  c.valor(QStringLiteral("SELECT VENCFE_INFCFE_ID FROM VENDA_CFE")).toString());
    EXPECT_TRUE(emissor->VerificaUltimaVenda());
    EXPECT_TRUE(emissor->VerificaPastas());

    // A folder without a program set up in it makes the opening fail with an exception, rather
    // than return an emitter that cannot work.
    test::TempDir vazia;
    EXPECT_THROW(AbreEmissorSAT(vazia.path()), std::exception);
}
