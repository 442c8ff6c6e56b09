// cash open, sell, resume and cancel-last run in-process on a program folder
// whose SAT is the emulator and whose card manager is tefsim.
#include "admin/Admin.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/fiscal/ApoioSAT.h"
#include "tests/fiscal/ApoioTef.h"
#include "tests/support/PgCluster.h"

#include <QDate>
#include <QRegularExpression>
#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

// Each test gets its own program folder with an activated SAT and three products that cover the
// ways to name an item: a short code, a 13-digit barcode, and a product sold by the kilo that a
// scale label points to. The commands run in this process on that folder, while the connection
// beside them plants rows and reads back what a command stored.
class admin_Venda : public ::testing::Test {
protected:
    // Declared before the connection, so it is destroyed after it and the folder outlives the open
    // database.
    test::PastaSAT pasta;
    std::unique_ptr<db::Connection> c;

    void SetUp() override {
        pasta.ativa();
        c = std::make_unique<db::Connection>(pasta.dir.file(QStringLiteral("KestroPdv.udl")));
        c->open();
        produto(1, QStringLiteral("1001"), QStringLiteral("ARROZ TIPO 1"), QStringLiteral("21.90"),
                QStringLiteral("UN"));
        produto(2, QStringLiteral("7891234567895"), QStringLiteral("FEIJAO CARIOCA"), QStringLiteral("8.50"),
                QStringLiteral("UN"));
        produto(3, QStringLiteral("1234"), QStringLiteral("QUEIJO PRATO"), QStringLiteral("24.69"),
                QStringLiteral("KG"));
    }
    // Only the six values that the tests care about are bound; the tax columns are the same for
    // each product. The description goes in twice, once for PRODES and once for DESCR_IMP. The
    // price is text with a decimal point, unlike the comma that the command line takes.
    void produto(int codInt, const QString& cod, const QString& des, const QString& preco,
                 const QString& und) {
        c->exec(QStringLiteral(
                    "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, PRONCM, "
                    "PROCST_ICMS, PROCFOP, PROORIGEM_MERC, PROALI, PROCST_PIS, PROCST_COFINS, PROALIQ_PIS, "
                    "PROALIQ_COFINS) VALUES (?, ?, ?, ?, ?, ?, '10063021', '102', '5102', '0', 0, '49', "
                    "'49', 0, 0)"),
                {codInt, cod, des, des, preco, und});
    }
    // The second argument is the text the command reads as input, such as the password line of
    // cancel-last.
    test::Admin roda(QStringList args, const QString& entrada = {}) {
        return test::admin(pasta.dir.path(), args, entrada);
    }
    QVariant valor(const QString& sql, const QVariantList& v = {}) { return c->scalar(sql, v); }
    // Counts sales by VENATUFLG. In these tests '0' is a sale still open, '1' one that is paid,
    // and '2' one that is cancelled.
    int vendas(const char* status) {
        return valor(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE VENATUFLG = ?"),
                     {QString::fromLatin1(status)})
            .toInt();
    }
    // Each test that sells calls this first. An ASSERT inside a helper returns from the helper
    // only, so a failed opening is recorded but does not stop the calling test.
    void abreCaixa() { ASSERT_EQ(roda({QStringLiteral("cash"), QStringLiteral("open")}).rc, 0); }
    test::Admin vende(const QStringList& resto) { return roda(QStringList{QStringLiteral("sell")} + resto); }
};

// Anchored at both ends, so a line that carries anything besides the key does not match.
const QRegularExpression kChave(QStringLiteral("^CFe\\d{44}$"));

} // namespace

// Opens today once, tries openings that must be refused while that day is open, then closes the
// day by hand to see where the next one takes its fund from.
TEST_F(admin_Venda, CashOpenAndItsRefusals) {
    const QString hoje = QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy"));
    test::Admin r = roda(
        {QStringLiteral("cash"), QStringLiteral("open"), QStringLiteral("--fund"), QStringLiteral("150,50")});
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    EXPECT_EQ(r.saida.trimmed(), QStringLiteral("Caixa aberto em %1 com fundo R$ 150,50").arg(hoje));
    // Status and fund are read as one text: 'A' for the open day, and 150,50 stored as a number,
    // which prints as 150.5.
    EXPECT_EQ(valor(QStringLiteral("SELECT CxaSta || ' ' || CxaFunCxaIni FROM CAIXA")).toString(),
              QStringLiteral("A 150.5"));
    // Only the date part is compared, since the stored value may go on with a time.
    EXPECT_TRUE(valor(QStringLiteral("SELECT PARDATCXA FROM PARAMETRO"))
                    .toString()
                    .startsWith(QDate::currentDate().toString(Qt::ISODate)));

    struct Caso {
        QStringList args;
        const char* erro;
    };
    // All of these run while today is open. The rows with a bad date or fund still get their own
    // message rather than the one about the open day, so the arguments are checked before the
    // state of the cash. The date is taken as year-month-day, which is why 15/12/2026 is refused.
    const Caso casos[] = {
        {{}, "Dia já aberto !"},
        {{QStringLiteral("--date"), QStringLiteral("2030-01-01")}, "Existe dia em aberto"},
        {{QStringLiteral("--date"), QStringLiteral("15/12/2026")}, "Data inválida"},
        {{QStringLiteral("--fund"), QStringLiteral("-1")}, "Fundo Caixa (Inicial) inválido"},
        {{QStringLiteral("--fund"), QStringLiteral("99999999999999,00")}, "Fundo Caixa (Inicial) inválido"},
        {{QStringLiteral("--turno")}, "Argumento inesperado"},
    };
    for (const Caso& caso : casos) {
        r = roda(QStringList{QStringLiteral("cash"), QStringLiteral("open")} + caso.args);
        EXPECT_EQ(r.rc, 1) << caso.erro;
        EXPECT_TRUE(r.erro.contains(QString::fromUtf8(caso.erro))) << r.erro.toStdString();
    }
    // The six refusals added no row; the one counted is the opening at the top.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM CAIXA")).toInt(), 1);

    // A closed day: the next one takes its closing fund.
    c->exec(QStringLiteral("UPDATE CAIXA SET CxaSta = 'F', CxaFunCxaFim = 80"));
    // Today already has its row, so the next opening is for tomorrow. No --fund is given, and the
    // 80 written as closing fund comes back as the opening one.
    r = roda({QStringLiteral("cash"), QStringLiteral("open"), QStringLiteral("--date"),
              QDate::currentDate().addDays(1).toString(Qt::ISODate)});
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("R$ 80,00")));
}

TEST_F(admin_Venda, SellPrintsTheKeyTotalAndChange) {
    abreCaixa();
    // By code, by barcode with a quantity, and a total-value scale label (123,45 of 24,69/kg: 5 kg).
    const test::Admin r =
        vende({QStringLiteral("--item"), QStringLiteral("1001"), QStringLiteral("--item"),
               QStringLiteral("2*7891234567895"), QStringLiteral("--item"), QStringLiteral("2123400123459"),
               QStringLiteral("--cpf"), QStringLiteral("529.982.247-25"), QStringLiteral("--pay"),
               QStringLiteral("1=100"), QStringLiteral("--pay"), QStringLiteral("5=80,35:3")});
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    const QStringList linhas = r.saida.trimmed().split(QLatin1Char('\n'));
    // Must stop the test here, because the lines are read by index below.
    ASSERT_EQ(linhas.size(), 3);
    EXPECT_TRUE(kChave.match(linhas.at(0)).hasMatch()) << linhas.at(0).toStdString();
    // 21,90 + 2 × 8,50 + 123,45 = 162,35. The payments are 100 + 80,35 = 180,35, which leaves
    // 18,00 of change.
    EXPECT_EQ(linhas.at(1), QStringLiteral("Total: 162,35"));
    EXPECT_EQ(linhas.at(2), QStringLiteral("Troco: 18,00"));

    // Three columns run together: sale status 1, SAT return code 6000, and the CPF 52998224725
    // without the dots and dash it was typed with.
    EXPECT_EQ(
        valor(QStringLiteral("SELECT VENATUFLG || VENCFE_COD_RET_SAT || VENCNPJCPF FROM VENDA")).toString(),
        QStringLiteral("1600052998224725"));
    // Compares the 44 digits alone, so the printed key is the one stored with the sale.
    EXPECT_EQ(valor(QStringLiteral("SELECT 'CFe' || VENCFE_INFCFE_ID FROM VENDA_CFE")).toString().right(44),
              linhas.at(0).right(44));
    // The last figure is 80.35 followed by card type 3, the part after the colon in the argument,
    // and not an amount of 80.353. The cash payment has no type; without COALESCE its NULL would
    // turn the whole piece into NULL and GROUP_CONCAT would drop it.
    EXPECT_EQ(valor(QStringLiteral("SELECT GROUP_CONCAT(COD_MODPAGTO || '=' || VALOR || "
                                   "COALESCE(TIPO_OPERACAO, ''), ' ') FROM PAGTO_VENDA"))
                  .toString(),
              QStringLiteral("1=100 5=80.353"));
    // The 5 is worked out from the label: 123,45 divided by 24,69 per kilo.
    EXPECT_EQ(valor(QStringLiteral("SELECT GROUP_CONCAT(MOVQTD, ' ') FROM MOVIMENTO")).toString(),
              QStringLiteral("1 2 5"));
}

// Each row is a sale with one thing wrong. Product 1001 costs 21,90, so a payment of 20 is short,
// while 30 covers it and leaves the refusal to the option under test.
TEST_F(admin_Venda, RefusalsGoToStandardErrorAndLeaveNoSale) {
    abreCaixa();
    struct Caso {
        QStringList args;
        const char* erro;
    };
    const QString item = QStringLiteral("--item"), pag = QStringLiteral("--pay");
    // The quantity rows show that a product sold in UN takes no fraction and that zero is refused.
    // The amount rows try six decimals, a negative, nothing after the equals sign, and twelve
    // digits. Payment 4 needs a customer, and a customer needs payment 4. The order row fails
    // because this test gives the folder no link to a back office.
    const Caso casos[] = {
        {{item, QStringLiteral("999"), pag, QStringLiteral("1=10")}, "Item não cadastrado: 999"},
        {{item, QStringLiteral("2,5*1001"), pag, QStringLiteral("1=100")}, "Qtd.Venda Inválida para Unidade"},
        {{item, QStringLiteral("0*1001"), pag, QStringLiteral("1=100")}, "Quantidade inválida"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=20")}, "Valor Recebido Incorreto-VrMenor"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=21,123456")}, "Valor de pagamento inválido"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=-30")}, "Valor de pagamento inválido"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=")}, "Valor de pagamento inválido"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=123456789012")},
         "Valor de pagamento inválido"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("7=30")}, "Forma de pagamento inválida"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("5=30:8")}, "Tipo de cartão inválido"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("4=30")}, "Venda Convênio não confirmada"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=30"), QStringLiteral("--customer"),
          QStringLiteral("2")},
         "--customer pede um pagamento em convênio"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("4=30"), QStringLiteral("--customer"),
          QStringLiteral("x")},
         "Cliente inválido"},
        {{pag, QStringLiteral("1=30"), QStringLiteral("--order"), QStringLiteral("1")},
         "Retaguarda não configurada"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=30"), QStringLiteral("--cpf"),
          QStringLiteral("111.111.111-11")},
         "CPF inválido"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=30"), QStringLiteral("--cpf"),
          QStringLiteral("12.ABC.345/01DE-35")},
         "alfanumérico"},
        {{item, QStringLiteral("1001")}, "Digite o valor recebido"},
        {{pag, QStringLiteral("1=30")}, "--item"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=30"), QStringLiteral("--cpf"),
          QStringLiteral("123")},
         "CPF"},
        {{item, QStringLiteral("1001"), pag, QStringLiteral("1=30"), QStringLiteral("--user"),
          QStringLiteral("NINGUEM")},
         "Usuário não cadastrado"},
    };
    for (const Caso& caso : casos) {
        const test::Admin r = vende(caso.args);
        EXPECT_EQ(r.rc, 1) << caso.erro;
        // Standard output stays empty on a refusal, so a caller that reads the key from there
        // cannot mistake an error for one.
        EXPECT_TRUE(r.saida.isEmpty()) << r.saida.toStdString();
        EXPECT_TRUE(r.erro.contains(QString::fromUtf8(caso.erro), Qt::CaseInsensitive))
            << caso.erro << " | " << r.erro.toStdString();
    }
    // A refused sale may leave a cancelled row behind; what must not remain is a row in any other
    // state.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA WHERE VENATUFLG <> '2'")).toInt(), 0);
    // The counterpart of the unknown user above: a known one is accepted in small letters. It also
    // shows that the refusals left nothing pending that would block the next sale.
    EXPECT_EQ(vende({item, QStringLiteral("1001"), pag, QStringLiteral("1=30"), QStringLiteral("--user"),
                     QStringLiteral("caixa1")})
                  .rc,
              0);
}

// Follows three sales: number 1 is refused by the device and later resumed, number 2 is written by
// hand as one that was never paid, and number 3 is accepted and then cancelled by a manager.
TEST_F(admin_Venda, ResumeAtEveryStateAndCancelLast) {
    abreCaixa();
    const QStringList venda = {QStringLiteral("--item"), QStringLiteral("1001"), QStringLiteral("--pay"),
                               QStringLiteral("1=21,90")};
    // Nothing pending.
    EXPECT_EQ(roda({QStringLiteral("resume")}).saida.trimmed(), QStringLiteral("Nenhuma venda pendente."));

    // Refused by the device: paid, pending, the next sale refused until it is resumed.
    pasta.falha("[EnviarDadosVenda]\ncodigo=06010\nmensagem=Rejeicao\n");
    test::Admin r = vende(venda);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("CF-e não emitido: 6010"))) << r.erro.toStdString();
    // The command failed, yet the sale stays paid, because the customer's payment is already
    // recorded and only the coupon is owed.
    EXPECT_EQ(vendas("1"), 1);
    r = vende(venda);
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("não foi aceita"))) << r.erro.toStdString();
    // The emulator must accept again before the resume, which sends the same sale once more.
    pasta.semFalha();
    r = roda({QStringLiteral("resume")});
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.startsWith(QStringLiteral("Venda 1 emitida: CFe"))) << r.saida.toStdString();
    // Still one payment: resuming issues the coupon without recording the money a second time.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM PAGTO_VENDA")).toInt(), 1);

    // Open and unpaid (killed before F5): cancelled, nothing sent.
    c->exec(QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT) VALUES (2, '0', ?)"),
            {QDateTime::currentDateTime()});
    // Gives the planted sale an item but no payment row, which is what makes resume cancel it
    // rather than send it.
    c->exec(QStringLiteral("INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVPRO, MOVQTD, MOVVEN, MOVATUFLG) VALUES "
                           "(2, 1, 1, 1, 21.90, '0')"));
    r = roda({QStringLiteral("resume")});
    EXPECT_EQ(r.saida.trimmed(), QStringLiteral("Venda 2 cancelada (pagamento não registrado)."));
    EXPECT_EQ(vendas("2"), 1);

    // Accepted: a new sale, then the manager cancels the last coupon.
    r = vende(venda);
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    // Three tries at the same cancellation: the right user with a wrong password, a user without
    // the manager's role, and the manager typed in small letters. Only the last may touch the
    // sale.
    r = roda({QStringLiteral("cancel-last"), QStringLiteral("--manager"), QStringLiteral("GERENTE")},
             QStringLiteral("ERRADA\n"));
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("Usuário/Senha de Gerente inválido!")));
    r = roda({QStringLiteral("cancel-last"), QStringLiteral("--manager"), QStringLiteral("CAIXA1")},
             QStringLiteral("CX123\n"));
    EXPECT_EQ(r.rc, 1); // a cashier is no manager
    r = roda({QStringLiteral("cancel-last"), QStringLiteral("--manager"), QStringLiteral("gerente")},
             QStringLiteral("SEGREDO1\n"));
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    EXPECT_TRUE(kChave.match(r.saida.trimmed()).hasMatch()) << r.saida.toStdString();
    // The cancelled sale is number 3, the last one made, and not one of the two before it.
    EXPECT_EQ(valor(QStringLiteral("SELECT VENATUFLG FROM VENDA WHERE VENNUM = 3")).toString(),
              QStringLiteral("2"));
}

// Pays one sale by card through the simulator, then has the simulator refuse the next one. The
// counts after the refusal still include what the first sale left.
TEST_F(admin_Venda, CardThroughTheManager) {
    test::TempDir troca;
    // The command finds the exchange folder through this variable, and the simulator is given the
    // same path, so the two meet there.
    qputenv("TEF_DIAL", troca.path().toUtf8());
    // A guard rather than a last line, so the variable is also cleared when an ASSERT leaves the
    // test early and later tests in this process do not see it.
    const auto fim = qScopeGuard([] { qunsetenv("TEF_DIAL"); });
    test::Tefsim tefsim(troca.path());
    tefsim.inicia();
    pasta.param(QStringLiteral("PARHABTEF"), QStringLiteral("S"));
    abreCaixa();
    const QStringList cartao = {QStringLiteral("--item"), QStringLiteral("1001"), QStringLiteral("--pay"),
                                QStringLiteral("5=21,90:2")};
    test::Admin r = vende(cartao);
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    QStringList pedidos = tefsim.pedidos();
    // One card sale makes two requests: CRT asks for the payment and CNF confirms it. The size is
    // asserted because both are read by index.
    ASSERT_EQ(pedidos.size(), 2);
    EXPECT_TRUE(pedidos.at(0).startsWith(QStringLiteral("CRT")));
    EXPECT_TRUE(pedidos.at(1).startsWith(QStringLiteral("CNF")));
    EXPECT_EQ(valor(QStringLiteral("SELECT SITUACAO FROM TRANS_TEF")).toString(), QStringLiteral("F"));

    // Refused by the manager: the sale is cancelled, nothing paid, nothing sent.
    tefsim.modo(QStringLiteral("recusa"));
    r = vende(cartao);
    EXPECT_EQ(r.rc, 1);
    // The refused sale is the one cancelled row; the single payment and the single coupon checked
    // next belong to the first sale.
    EXPECT_EQ(vendas("2"), 1);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM PAGTO_VENDA")).toInt(), 1);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA_CFE")).toInt(), 1);
}

// Sells an order typed in the back office, on a PostgreSQL database made for this test. A blocked
// customer comes first, then a good one on the same order, which works only if the refusal left
// the order unlinked.
TEST_F(admin_Venda, SellALinkedOrderOnAgreementWithTheBackOffice) {
    abreCaixa();
    test::PgCluster& pg = test::PgCluster::shared();
    const QString banco = pg.createDatabase(QStringLiteral("venda_admin"));
    for (const char* s : {"schema.sql", "procedures.sql", "seed-demo.sql"})
        pg.runSqlFile(banco, qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/backoffice/") +
                                 QLatin1String(s));
    // Links the program folder to that database; without the link --order is refused outright.
    pg.writeUdl(pasta.dir.path(), banco);
    // The order's products 1001 and 1002 are here, 1005 is not.
    produto(1001, QStringLiteral("A1001"), QStringLiteral("ARROZ 5KG"), QStringLiteral("24.90"),
            QStringLiteral("UN"));
    // The internal codes 1001 and 1002 match the back office's product codes, while the shop codes
    // start with A so they do not clash with the product 1001 of SetUp.
    produto(1002, QStringLiteral("A1002"), QStringLiteral("FEIJAO 1KG"), QStringLiteral("7.99"),
            QStringLiteral("UN"));

    // A blocked customer: refused with the back office's reason, nothing left behind.
    test::Admin r = vende({QStringLiteral("--order"), QStringLiteral("1"), QStringLiteral("--customer"),
                           QStringLiteral("4"), QStringLiteral("--pay"), QStringLiteral("4=57,79")});
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("Cliente bloqueado: Cadastro em revisão")))
        << r.erro.toStdString();
    // No sale is left open or paid; a cancelled one would not be counted here.
    EXPECT_EQ(vendas("0") + vendas("1"), 0);

    // Customer 2: 5 % off the items (2,49 + 0,40), the agreement pays the rest.
    r = vende({QStringLiteral("--order"), QStringLiteral("1"), QStringLiteral("--customer"),
               QStringLiteral("2"), QStringLiteral("--cpf"), QStringLiteral("52998224725"),
               QStringLiteral("--pay"), QStringLiteral("4=57,79")});
    ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    // A product missing from the local table does not stop the sale: the command succeeds, names
    // it on standard error, and sells the other two.
    EXPECT_TRUE(r.erro.contains(QStringLiteral("1005"))) << r.erro.toStdString();
    // The two items come to 2 × 24,90 + 7,99 = 57,79. Five per cent of each, rounded by item, is
    // 2,49 + 0,40 = 2,89, the discount stored here.
    EXPECT_EQ(valor(QStringLiteral(
                        "SELECT VENCFE_COD_RET_SAT || ' ' || CLICOD || ' ' || VENDSC || ' ' || VENCNPJCPF "
                        "FROM VENDA WHERE VENATUFLG = '1'"))
                  .toString(),
              QStringLiteral("6000 2 2.89 52998224725"));
    // 57,79 was offered, but the agreement is charged what remains after the discount: 57,79 −
    // 2,89 = 54,90.
    EXPECT_EQ(valor(QStringLiteral("SELECT GROUP_CONCAT(COD_MODPAGTO || '=' || VALOR, ' ') FROM PAGTO_VENDA"))
                  .toString(),
              QStringLiteral("4=54.9"));
    const int vennum = valor(QStringLiteral("SELECT VENNUM FROM VENDA WHERE VENATUFLG = '1'")).toInt();
    db::Connection bo(pg.link(banco));
    bo.open();
    // The link in the back office carries the local sale number, which is what marks the order as
    // taken.
    EXPECT_EQ(
        bo.scalar(QStringLiteral("SELECT COD_NUMECF FROM PV_PEDIDO_VINC_ECF WHERE COD_PED = 1")).toInt(),
        vennum);

    // The order is billed: a second sale of it is refused before anything is written.
    r = vende(
        {QStringLiteral("--order"), QStringLiteral("1"), QStringLiteral("--pay"), QStringLiteral("1=60")});
    // Paid in cash and without a customer this time, so the refusal can only come from the link
    // and not from the agreement.
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("já vinculado"))) << r.erro.toStdString();
}
