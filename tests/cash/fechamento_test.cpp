// The cash closing, the movements and the reports, through their rules and
// their tillfront-admin twins, against a back office on the private
// PostgreSQL server.

#include "cash/RegraFechamento.h"
#include "cash/RegraMovimento.h"
#include "data/ResumoDia.h"
#include "foundation/ChaveCripto.h"
#include "foundation/Relatorio.h"
#include "platform/db/Dataset.h"
#include "tests/admin/Roda.h"
#include "tests/integration/AmbienteIntegracao.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace kpdv;

namespace {

// Checks the cash closing by calling the cash functions directly and by running the admin
// commands. The fixture prepares one open day, 14/12/2026, with a fund of 80.00 and a user. The
// helpers add sales and movements to that day, run a command, and read back the local tables and
// the PostgreSQL back office. Direct calls and commands work on the same databases, so what one
// writes the other sees. Lost connections are played by renaming the connection file, refusals by
// dropping a database function. The last test needs no database and lays out a long report on its
// own.
const QDate kDia(2026, 12, 14);

// Amounts are given as text with a dot, so "1234.5" becomes a Decimal without passing through a
// double and its rounding.
Decimal d(const char* t) {
    return Decimal::parse(QString::fromLatin1(t));
}

// Turns a PDF into searchable text with pdftotext, which must be on the PATH. -layout keeps the
// columns side by side and the last "-" sends the text to standard output. A program that does not
// start or takes over 30 seconds is recorded as a failure, and the caller goes on with whatever
// was read.
QString pdfTexto(const QString& pdf) {
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    EXPECT_TRUE(p.waitForFinished(30000));
    return QString::fromUtf8(p.readAllStandardOutput());
}

// SetUp runs before each test and leaves one CAIXA row with status 'A'. status() and the queries
// on CAIXA without a WHERE rely on that row being the only one.
class Fechamento : public ::testing::Test {
protected:
    test::AmbienteIntegracao amb;

    void SetUp() override {
        // The variable belongs to the whole test process, so each SetUp points it at the folder of
        // its own environment.
        qputenv("KESTROPDV_DIR", QDir::toNativeSeparators(amb.pasta()).toLocal8Bit());
        const QString ini = QDir(amb.pasta()).filePath(QStringLiteral("KestroPdv.ini"));
        // The key is created in this folder's ini file first and loaded from it next; the load
        // would have nothing to read the other way round.
        CriaChaveCriptografia(ini);
        CarregaChaveCriptografia(ini);
        // The 5 % that turns a ticket payment of 20.00 into 21.00 in the closing totals.
        amb.Parametro(QStringLiteral("PARDESCTICKET"), QStringLiteral("5"));
        // The operation date must be the day of the CAIXA row below: closing another date is
        // refused with a message naming this one.
        amb.Parametro(QStringLiteral("PARDATCXA"), kDia.toString(Qt::ISODate));
        amb.Parametro(QStringLiteral("PARTCKLINHA1"), QStringLiteral("MERCADO MODELO LTDA"));
        amb.local().exec(
            QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, '80.00', 'A')"),
            {kDia.startOfDay()});
        // The commands run later with --user CAIXA1, so the user has to exist first. ASSERT ends
        // SetUp here, and GoogleTest then skips the test body.
        ASSERT_EQ(test::roda(amb.pasta(),
                             {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("CAIXA1")},
                             QStringLiteral("CX123\n"))
                      .codigo,
                  0);
    }

    test::Resultado roda(const QStringList& args) { return test::roda(amb.pasta(), args); }

    // Records one movement at 11:00 of kDia through the same function for the three kinds; only
    // tipo tells them apart. CAIXA1 is passed twice, as the user in the record and as the user who
    // does the recording.
    void movimento(cash::TipoMovimento tipo, const char* valor, const QString& obs = QStringLiteral("x")) {
        cash::Movimento m;
        m.data = QDateTime(kDia, QTime(11, 0));
        m.valor = d(valor);
        m.obs = obs;
        m.usuario = QStringLiteral("CAIXA1");
        cash::GravaMovimento(amb.local(), tipo, m, QStringLiteral("CAIXA1"));
    }

    // The day of the worked example: cash 100, cheques 50, ticket 20 (+5 %),
    // card 30, fund 80, withdrawals 40, removals 10, supplies 15.
    void diaExemplo() {
        // One item of 200.00, paid in four parts that add up to it: 100 + 50 + 20 + 30. A change
        // to one part needs the same change in the item and in the totals the tests expect.
        test::VendaTeste v;
        v.data = QDateTime(kDia, QTime(10, 0));
        v.itens = {test::ItemTeste{1001, QStringLiteral("1"), QStringLiteral("200.00")}};
        // The first number is the payment kind: 1 cash, 2 cheque, 3 ticket, 5 card. Kind 4, the
        // agreement, is left out here and used in the movement query test.
        v.pagamentos = {{1, QStringLiteral("100.00")},
                        {2, QStringLiteral("50.00")},
                        {3, QStringLiteral("20.00")},
                        {5, QStringLiteral("30.00")}};
        amb.CriaVenda(v);
        movimento(cash::TipoMovimento::Sangria, "40.00");
        movimento(cash::TipoMovimento::Retirada, "10.00");
        movimento(cash::TipoMovimento::Abastecimento, "15.00");
    }

    // CxaDat is stored with a time part, so only its first ten characters are compared with the
    // ISO date. 'A' is an open day and 'F' a closed one.
    QString status() {
        return amb
            .loc(QStringLiteral("SELECT CxaSta FROM CAIXA WHERE substr(CxaDat, 1, 10) = ?"),
                 {kDia.toString(Qt::ISODate)})
            .toString();
    }
    int resumosNaRetaguarda() { return amb.bo(QStringLiteral("SELECT COUNT(*) FROM PV_NF_TOTECF")).toInt(); }
    void semRetaguarda() {
        // Takes the connection file out from under the name it is looked up by, so the commands
        // run afterwards find no back office. comRetaguarda puts the name back, and must follow
        // this call, since it renames the file this one leaves.
        ASSERT_TRUE(QFile::rename(QDir(amb.pasta()).filePath(QStringLiteral("KestroRetaguarda.udl")),
                                  QDir(amb.pasta()).filePath(QStringLiteral("KestroRetaguarda.fora"))));
    }
    void comRetaguarda() {
        ASSERT_TRUE(QFile::rename(QDir(amb.pasta()).filePath(QStringLiteral("KestroRetaguarda.fora")),
                                  QDir(amb.pasta()).filePath(QStringLiteral("KestroRetaguarda.udl"))));
    }
};

TEST_F(Fechamento, TotalsOfTheDayProposeTheClosingFund) {
    diaExemplo();
    // Reads the local database only; the back office takes no part in the proposal.
    const cash::TotaisFechamento t = cash::CalculaTotaisFechamento(amb.local(), kDia);
    EXPECT_EQ(t.fundoInicial, d("80.00"));
    EXPECT_EQ(t.dinheiro, d("100.00"));
    EXPECT_EQ(t.cheque, d("50.00"));
    // 20.00 paid in tickets plus 5 % of PARDESCTICKET: 20.00 + 1.00.
    EXPECT_EQ(t.ticket, d("21.00"));
    EXPECT_EQ(t.cartao, d("30.00"));
    EXPECT_EQ(t.convenio, Decimal());
    EXPECT_EQ(t.sangrias, d("40.00"));
    EXPECT_EQ(t.retiradas, d("10.00"));
    EXPECT_EQ(t.abastecimentos, d("15.00"));
    // 80 + 100 + 50 + 21 + 30 + 15 = 296, less 40 withdrawn and 10 removed = 246.
    EXPECT_EQ(t.fundoProposto(), d("246.00"));
    // The card payment in the example names no card, so its amount is grouped under the fallback
    // name instead of being dropped from the list.
    ASSERT_EQ(t.cartoes.size(), 1);
    EXPECT_EQ(t.cartoes[0].cartao, QStringLiteral("NÃO ESPECIFICADO"));

    // Another day's movements do not count.
    EXPECT_EQ(cash::CalculaTotaisFechamento(amb.local(), kDia.addDays(1)).fundoProposto(), Decimal());
}

TEST_F(Fechamento, CloseSendsTheSummaryAndClosesOnce) {
    diaExemplo();
    // No --fund is given, so the command closes with the proposed 246.00.
    const auto r = roda({QStringLiteral("cash"), QStringLiteral("close"), QStringLiteral("--date"),
                         kDia.toString(Qt::ISODate), QStringLiteral("--user"), QStringLiteral("CAIXA1")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("fundo 246,00"))) << r.saida.toStdString();
    EXPECT_EQ(status(), QStringLiteral("F"));
    EXPECT_EQ(Decimal::fromVariant(amb.loc(QStringLiteral("SELECT CxaFunCxaFim FROM CAIXA"))), d("246.00"));
    EXPECT_EQ(resumosNaRetaguarda(), 1);
    // The summary carries the gross sale, 200.00. The ticket counts at its paid 20.00 here; with
    // the 5 % of the closing totals it would be 201.00.
    EXPECT_EQ(amb.bo(QStringLiteral("SELECT vlr_venda_brt FROM PV_NF_TOTECF")).toString(),
              QStringLiteral("200.00"));
    EXPECT_EQ(data::ResumosPendentes(amb.local()), 0);
    // The closing leaves exactly one line in the register log, under the routine name FchCxa.
    EXPECT_EQ(amb.loc(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO WHERE ROTINA = 'FchCxa' AND "
                                     "TABELA = 'CAIXA' AND ACAO = 'FECHAR'"))
                  .toInt(),
              1);

    // The same command again: a closed day is refused with exit code 1, and not closed a second
    // time.
    const auto denovo =
        roda({QStringLiteral("cash"), QStringLiteral("close"), QStringLiteral("--date"),
              kDia.toString(Qt::ISODate), QStringLiteral("--user"), QStringLiteral("CAIXA1")});
    EXPECT_EQ(denovo.codigo, 1);
    EXPECT_TRUE(denovo.erro.contains(cash::kDiaCaixaFechado));
}

TEST_F(Fechamento, BadDatesAndFundsAreRefusedAndTheDayStaysOpen) {
    struct Caso {
        QStringList args;
        const char* erro;
    };
    // The first three cases fail on the date: the day after, the day before, and one that is not
    // in the calendar. The other three use the right date and fail on the fund: negative, too
    // long, and with a quote inside the number.
    const QList<Caso> casos = {
        {{QStringLiteral("--date"), kDia.addDays(1).toString(Qt::ISODate)}, "O dia em aberto é 14/12/2026"},
        {{QStringLiteral("--date"), kDia.addDays(-1).toString(Qt::ISODate)}, "O dia em aberto é 14/12/2026"},
        {{QStringLiteral("--date"), QStringLiteral("2026-02-30")}, "Data inválida"},
        {{QStringLiteral("--date"), kDia.toString(Qt::ISODate), QStringLiteral("--fund"),
          QStringLiteral("-5")},
         "Fundo de Caixa (Final) inválido"},
        {{QStringLiteral("--date"), kDia.toString(Qt::ISODate), QStringLiteral("--fund"),
          QStringLiteral("123456789012345678")},
         "Fundo de Caixa (Final) inválido"},
        {{QStringLiteral("--date"), kDia.toString(Qt::ISODate), QStringLiteral("--fund"),
          QStringLiteral("1'0")},
         "Fundo de Caixa (Final) inválido"},
    };
    // The cases share one day. This works only because a refusal changes nothing, which is why the
    // status is checked after each one and not just at the end.
    for (const Caso& c : casos) {
        const auto r = roda(QStringList{QStringLiteral("cash"), QStringLiteral("close"),
                                        QStringLiteral("--user"), QStringLiteral("CAIXA1")} +
                            c.args);
        EXPECT_EQ(r.codigo, 1) << c.erro;
        EXPECT_TRUE(r.erro.contains(QString::fromUtf8(c.erro))) << r.erro.toStdString();
        EXPECT_EQ(status(), QStringLiteral("A")) << c.erro;
    }
    // The refusals come before the sending, so no summary has left for the back office either.
    EXPECT_EQ(resumosNaRetaguarda(), 0);
}

// The back office away: the day closes, the summary waits with a general-log
// line, and the next integration cycle sends it.
TEST_F(Fechamento, SummaryWaitsWhileTheBackOfficeIsAwayAndTheIntegrationSendsIt) {
    diaExemplo();
    semRetaguarda();
    const auto r = roda({QStringLiteral("cash"), QStringLiteral("close"), QStringLiteral("--date"),
                         kDia.toString(Qt::ISODate), QStringLiteral("--user"), QStringLiteral("CAIXA1")});
    // A missing back office does not fail the command: the exit code is 0 and only the word
    // "pendente" in the output tells the cashier.
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("pendente")));
    EXPECT_EQ(status(), QStringLiteral("F"));
    EXPECT_EQ(data::ResumosPendentes(amb.local()), 1);
    QString log;
    // The files in Logs are joined into one text, so the check does not depend on the log file's
    // name.
    for (const QFileInfo& f :
         QDir(QDir(amb.pasta()).filePath(QStringLiteral("Logs"))).entryInfoList(QDir::Files)) {
        QFile arq(f.filePath());
        ASSERT_TRUE(arq.open(QIODevice::ReadOnly));
        log += QString::fromUtf8(arq.readAll());
    }
    EXPECT_TRUE(log.contains(QStringLiteral("o resumo do dia fica pendente"))) << log.toStdString();

    // Still away: the cycle keeps it.
    roda({QStringLiteral("integrate"), QStringLiteral("--once")});
    EXPECT_EQ(data::ResumosPendentes(amb.local()), 1);

    comRetaguarda();
    const auto i = roda({QStringLiteral("integrate"), QStringLiteral("--once")});
    EXPECT_TRUE(i.saida.contains(QStringLiteral("Resumo do dia 14/12/2026 enviado à retaguarda.")))
        << i.saida.toStdString();
    EXPECT_EQ(data::ResumosPendentes(amb.local()), 0);
    // One row, not two: the cycle that failed before left no half-sent summary behind.
    EXPECT_EQ(resumosNaRetaguarda(), 1);
}

// A summary the back office refuses leaves the day open, with nothing pending.
TEST_F(Fechamento, RefusedSummaryKeepsTheDayOpen) {
    diaExemplo();
    // The connection still works but the insert now fails. That sets a refusal apart from an
    // absent back office, where the day would close and the summary wait.
    amb.bo(QStringLiteral("DROP FUNCTION prc_erp_insere_nf_totecf"));
    const auto r = roda({QStringLiteral("cash"), QStringLiteral("close"), QStringLiteral("--date"),
                         kDia.toString(Qt::ISODate), QStringLiteral("--user"), QStringLiteral("CAIXA1")});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("Erro ao processar fechamento do caixa(RedZ Retaguarda)")))
        << r.erro.toStdString();
    EXPECT_EQ(status(), QStringLiteral("A"));
    EXPECT_EQ(data::ResumosPendentes(amb.local()), 0);
}

TEST_F(Fechamento, FollowUpShowsIntegrationOrNoConnection) {
    diaExemplo();
    // The second argument is a pointer because the back office may be absent: nullptr further down
    // stands for no connection.
    cash::Acompanhamento a = cash::LeAcompanhamento(amb.local(), &amb.retaguarda(), kDia);
    ASSERT_FALSE(a.vazio);
    EXPECT_EQ(a.saldoInicial, d("80.00"));
    EXPECT_EQ(a.totalCartao, d("30.00"));
    // The payments add up as paid, 100 + 50 + 20 + 30. The ticket's 5 % belongs to the closing
    // totals and is not added here.
    EXPECT_EQ(a.totalPagamentos(), d("200.00"));
    // Both computed lines as written: final balance without the card, the fund without it twice.
    EXPECT_EQ(a.saldoFinal(), d("80.00") + d("200.00") - d("40.00") - d("10.00") + d("15.00") - d("30.00"));
    // In numbers: the final balance is 80 + 200 - 40 - 10 + 15 - 30 = 215, and the fund is 215 -
    // 30 = 185.
    EXPECT_EQ(a.fundoCaixa(), a.saldoFinal() - d("30.00"));
    // The back office answered and has nothing integrated for the day. The field is text so that
    // it can hold either an amount or the no-connection message.
    EXPECT_EQ(a.faturadoErp, QStringLiteral("0,00"));

    a = cash::LeAcompanhamento(amb.local(), nullptr, kDia);
    EXPECT_EQ(a.faturadoErp, cash::kSemConexaoRetaguarda);
    EXPECT_EQ(a.canceladoErp, cash::kSemConexaoRetaguarda);

    // A back office that fails the query reads the same.
    amb.bo(QStringLiteral("DROP FUNCTION fn_pdv_vendas_integ_caixa_erp"));
    a = cash::LeAcompanhamento(amb.local(), &amb.retaguarda(), kDia);
    EXPECT_EQ(a.faturadoErp, cash::kSemConexaoRetaguarda);

    EXPECT_TRUE(cash::LeAcompanhamento(amb.local(), nullptr, kDia.addDays(1)).vazio);
}

TEST_F(Fechamento, MovementQueryAddsUpTheDaysSales) {
    test::VendaTeste v;
    v.data = QDateTime(kDia, QTime(9, 0));
    v.pagamentos = {{1, QStringLiteral("10.00")}, {4, QStringLiteral("25.00")}};
    v.dsc = QStringLiteral("5.00");
    amb.CriaVenda(v);
    // The change is written straight into the first sale; sale 2 below falls on the next day and
    // must not count.
    amb.local().exec(QStringLiteral("UPDATE VENDA SET VENTRC = '2.50' WHERE VENNUM = 1"));
    v.numero = 2;
    v.data = QDateTime(kDia.addDays(1), QTime(9, 0)); // another day
    amb.CriaVenda(v);
    movimento(cash::TipoMovimento::Sangria, "3.00");
    movimento(cash::TipoMovimento::Abastecimento, "99.00"); // supplies stay out

    const cash::MovimentoFinanceiro m = cash::ConsultaMovimento(amb.local(), kDia);
    EXPECT_EQ(m.fundo, d("80.00"));
    EXPECT_EQ(m.dinheiro, d("10.00"));
    EXPECT_EQ(m.convenio, d("25.00")); // the payment is recorded net of the discount
    EXPECT_EQ(m.troco, d("2.50"));
    EXPECT_EQ(m.sangria, d("3.00"));
    // 80.00 fund + 10.00 cash - 2.50 change - 3.00 withdrawn = 84.50. The total below adds the
    // 25.00 of the agreement: 109.50.
    EXPECT_EQ(m.totalDinheiro(), d("84.50"));
    EXPECT_EQ(m.outrosRecebimentos(), d("25.00"));
    EXPECT_EQ(m.totalCaixa(), d("109.50"));

    // A day with no CAIXA row gives zeros and not an error.
    const cash::MovimentoFinanceiro vazio = cash::ConsultaMovimento(amb.local(), kDia.addDays(-1));
    EXPECT_EQ(vazio.totalCaixa(), Decimal());
}

TEST_F(Fechamento, ReportsAsPdfCarryStoreDayAndPages) {
    diaExemplo();
    const QString dia = kDia.toString(Qt::ISODate);
    // The report name is also the file name, so the three PDFs stay apart and two of them are read
    // again after the loop.
    for (const char* qual : {"closing", "follow-up", "movement"}) {
        const QString pdf = QDir(amb.pasta()).filePath(QString::fromLatin1(qual) + QStringLiteral(".pdf"));
        const auto r = roda({QStringLiteral("report"), QString::fromLatin1(qual), QStringLiteral("--date"),
                             dia, QStringLiteral("--pdf"), pdf});
        ASSERT_EQ(r.codigo, 0) << qual << r.erro.toStdString();
        const QString texto = pdfTexto(pdf);
        EXPECT_TRUE(texto.contains(QStringLiteral("MERCADO MODELO LTDA"))) << qual;
        EXPECT_TRUE(texto.contains(QStringLiteral("14/12/2026"))) << qual;
        EXPECT_TRUE(texto.contains(QStringLiteral("Página : 1"))) << qual;
    }
    EXPECT_TRUE(pdfTexto(QDir(amb.pasta()).filePath(QStringLiteral("closing.pdf")))
                    .contains(QStringLiteral("246,00")));
    // The command reached the back office; otherwise this text would stand in place of its
    // amounts.
    EXPECT_FALSE(pdfTexto(QDir(amb.pasta()).filePath(QStringLiteral("follow-up.pdf")))
                     .contains(QStringLiteral("SEM CONEXÃO")));

    // No movement on the day: nothing to print, no file.
    const QString vazio = QDir(amb.pasta()).filePath(QStringLiteral("vazio.pdf"));
    // The movement report is not in this list: only these two are expected to refuse a day without
    // data.
    for (const char* qual : {"closing", "follow-up"}) {
        const auto r = roda({QStringLiteral("report"), QString::fromLatin1(qual), QStringLiteral("--date"),
                             kDia.addDays(-5).toString(Qt::ISODate), QStringLiteral("--pdf"), vazio});
        EXPECT_EQ(r.codigo, 1) << qual;
        EXPECT_TRUE(r.erro.contains(cash::kSemDadosImpressao)) << qual;
    }
    EXPECT_FALSE(QFile::exists(vazio));

    // This day has data, so the command gets past the check above and fails at writing, with its
    // own message.
    const auto r = roda({QStringLiteral("report"), QStringLiteral("closing"), QStringLiteral("--date"), dia,
                         QStringLiteral("--pdf"), QStringLiteral("/nonexistent/dir/x.pdf")});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("Não foi possível gravar")));
}

// A long report goes on to more pages, each with the header.
TEST(Relatorio, EveryPageCarriesTheHeaderAndItsNumber) {
    relatorio::Relatorio r;
    r.titulo = QStringLiteral(":: Relatório - Teste ::");
    r.loja = QStringLiteral("LOJA CENTRAL");
    r.dia = kDia;
    r.colunas = {{3, Qt::AlignLeft}, {1, Qt::AlignRight}};
    // 150 rows are more than one page holds, which is what forces the break.
    for (int i = 0; i < 150; ++i)
        r.linhas << relatorio::Linha::texto(
            {QStringLiteral("LINHA %1").arg(i), relatorio::Moeda(d("1234.5"))});
    test::TempDir pasta;
    const QString pdf = pasta.file(QStringLiteral("longo.pdf"));
    ASSERT_TRUE(relatorio::SalvaPdf(r, pdf));
    const QString texto = pdfTexto(pdf);
    // The store name stands only in the header, so counting it counts the pages. The date must
    // then occur just as often, and the last page must bear that number.
    const int paginas = static_cast<int>(texto.count(QStringLiteral("LOJA CENTRAL")));
    EXPECT_GE(paginas, 2);
    EXPECT_EQ(texto.count(QStringLiteral("Data Base : 14/12/2026")), paginas);
    EXPECT_TRUE(texto.contains(QStringLiteral("Página : %1").arg(paginas)));
    // Exactly 150 amounts: no row is lost or printed twice where a page breaks.
    EXPECT_EQ(texto.count(QStringLiteral("1.234,50")), 150);
    EXPECT_TRUE(texto.contains(QStringLiteral("LINHA 149")));
}

} // namespace
