/*
 * Runs card payments through request and answer files exchanged with a simulated manager, and
 * checks that the requests, the TRANS_TEF rows, the working folder and the prompts agree. An
 * approval leaves a row in situation 'A' and a PENDENTE.TXT; the sale's payment is then recorded
 * and ConfirmaCartao sends CNF, or the approval is undone with NCN. Either way the row becomes 'F'
 * and PENDENTE.TXT goes away. ResolvePendencias settles what an interrupted sale left open,
 * choosing CNF or NCN by whether PAGTO_VENDA has a row for the sale. Separate tests cover the
 * record format, the receipt copies and the waiting off the calling thread.
 */
#include "fiscal/TEF.h"

#include "platform/db/Connection.h"
#include "tests/data/BancoTeste.h"
#include "tests/fiscal/ApoioTef.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kpdv;
using namespace kpdv::fiscal::tef;
using namespace std::chrono_literals;

namespace {

// A file that cannot be opened reads as empty, so a missing file fails the comparison with the
// expected bytes instead of stopping the test.
QByteArray le(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A checkout folder with its database, an exchange folder and, when started,
// tefsim watching it.
class Tef : public ::testing::Test {
protected:
    // The folders come first because the connection and the simulator below are built from them;
    // members are destroyed in reverse order, so both are gone before their folders.
    test::TempDir troca, trabalho, banco;
    std::unique_ptr<db::Connection> c = test::BancoMigrado(banco);
    test::RecordingPrompt caixas;
    test::Tefsim sim{troca.path()};
    Config cfg;

    void SetUp() override {
        cfg.pastaTroca = troca.path();
        cfg.pastaTrabalho = trabalho.path();
        // Only the interval is shortened; the number of passes keeps its default, which brings the
        // wait for an acknowledgement from 7 s down to 0.7 s.
        cfg.intervalo = 100ms; // seven passes of 0.1 s
    }

    // Kept out of SetUp so that a test can run with no manager at all, or choose how the manager
    // behaves from its first request.
    void inicia(const QString& modo = QStringLiteral("aprova")) { sim.inicia(modo); }
    void modo(const QString& m) { sim.modo(m); }
    QStringList pedidos() const { return sim.pedidos(); }
    QString req() const { return troca.file(QStringLiteral("REQ/INTPOS.001")); }
    QString pendente() const { return trabalho.file(QStringLiteral("PENDENTE.TXT")); }

    // This row is what makes a sale count as paid when an open approval is settled. The amount
    // stays 12.50 even where the card was for 3.00.
    void pagamentoCartao(int vennum) {
        c->exec(QStringLiteral(
                    "INSERT INTO PAGTO_VENDA (VENNUM, SEQ, COD_MODPAGTO, VALOR) VALUES (?, 1, 5, 12.50)"),
                {vennum});
    }
    QString situacao(qint64 id) {
        return c->scalar(QStringLiteral("SELECT SITUACAO FROM TRANS_TEF WHERE ID = ?"), {id}).toString();
    }
    int linhasTransTef() { return c->scalar(QStringLiteral("SELECT COUNT(*) FROM TRANS_TEF")).toInt(); }
    // The amount is parsed from text, so values such as 1.005 reach the code exactly instead of
    // through a binary fraction.
    AutorizacaoCartao autoriza(int vennum = 7, const char* valor = "12.50") {
        return AutorizaCartao(*c, vennum, Decimal::parse(QString::fromLatin1(valor)), cfg);
    }
};

} // namespace

// bemFormado means that nothing read so far breaks the format, completo that the closing 999-999
// was reached. They vary independently, and an answer is usable only when both hold.
TEST(fiscal_TefRegistro, ParsesWellFormedRecordsAndRefusesTheRest) {
    struct Caso {
        const char* nome;
        QByteArray bytes;
        bool bemFormado, completo;
    };
    // An unterminated last line "009-0" may still grow into a field, so it is merely incomplete.
    // Once a line end follows, it is malformed, and completo stays false although 999-999 comes
    // next. "xyz" cannot begin a field and is malformed even as the last line. A field after
    // 999-999 spoils a record that was already complete.
    const Caso casos[] = {
        {"crlf", "000-000 = CRT\r\n001-000 = 101010\r\n999-999 = 0\r\n", true, true},
        {"lf and blank lines", "000-000 = CRT\n\n029-001 = \"a b\"\n999-999 = 0", true, true},
        {"trimmed empty value", "030-000 =\r\n999-999 = 0\r\n", true, true},
        {"still being written", "000-000 = CRT\r\n001-000 = 10", true, false},
        {"line cut short", "000-000 = CRT\r\n009-0", true, false},
        {"line cut short, then more", "009-0\r\n999-999 = 0\r\n", false, false},
        {"garbage at the end", "000-000 = CRT\r\nxyz", false, false},
        {"no separator", "000-000=CRT\r\n999-999 = 0\r\n", false, false},
        {"letters in the field", "0a0-000 = CRT\r\n999-999 = 0\r\n", false, false},
        {"binary", QByteArray("\x01\x02\xff\x00zz", 6), false, false},
        {"after the end", "999-999 = 0\r\n000-000 = CRT\r\n", false, true},
        {"too large", QByteArray(kTamanhoMaximoResposta + 1, '\n'), false, false},
    };
    for (const Caso& c : casos) {
        const Leitura l = LeRegistro(c.bytes);
        EXPECT_EQ(l.bemFormado, c.bemFormado) << c.nome;
        EXPECT_EQ(l.completo, c.completo) << c.nome;
        EXPECT_EQ(l.valido(), c.bemFormado && c.completo) << c.nome;
        // The error text is empty exactly when the record is valid, so a record that is merely
        // incomplete carries a text too.
        EXPECT_EQ(l.valido(), l.erro.isEmpty()) << c.nome;
    }
    const Leitura l = LeRegistro("029-002 = \"COMPROVANTE \xc9\"\r\n030-000 =\r\n999-999 = 0\r\n");
    ASSERT_TRUE(l.valido());
    EXPECT_EQ(l.registro.campos.at(0).sequencia, 2);
    EXPECT_EQ(l.registro.valor(29), QStringLiteral("\"COMPROVANTE É\"")); // Windows-1252
    EXPECT_TRUE(l.registro.tem(30));
    // A null QString compares equal to an empty one, so this line alone could not tell an empty
    // field from an absent one; tem(30) above does that.
    EXPECT_EQ(l.registro.valor(30), QString());
    // Writing is not byte for byte the input: the empty field read as "030-000 =" comes out with a
    // space after the equals sign. Quotes and the byte C9 for É are kept.
    EXPECT_EQ(EscreveRegistro(l.registro),
              QByteArray("029-002 = \"COMPROVANTE \xc9\"\r\n030-000 = \r\n999-999 = 0\r\n"));
}

TEST(fiscal_TefRegistro, ExchangeFolderComesFromTheEnvironment) {
    qputenv("TEF_DIAL", "/tmp/outra");
    EXPECT_EQ(ConfigPadrao().pastaTroca, QStringLiteral("/tmp/outra"));
    // Besides testing the fallback path, removing the variable keeps its value from reaching later
    // tests in the same process.
    qunsetenv("TEF_DIAL");
    EXPECT_EQ(PastaTroca(), QStringLiteral("/var/lib/TEF_DIAL"));
    EXPECT_EQ(ConfigPadrao().passos * ConfigPadrao().intervalo, 7000ms);
}

TEST(fiscal_TefEspera, WorkRunsOffTheCallingThreadWhileItsEventsGoOn) {
    const QThread* chamador = QThread::currentThread();
    const QThread* executou = nullptr;
    bool timerDisparou = false;
    // The timer belongs to the calling thread and can fire only if that thread handles events
    // during the 200 ms of work. A plain blocking wait would leave the flag false.
    QTimer::singleShot(10, [&] { timerDisparou = true; });
    ExecutaForaDaInterface([&] {
        executou = QThread::currentThread();
        QThread::msleep(200);
    });
    EXPECT_NE(executou, chamador);
    EXPECT_TRUE(timerDisparou);
    // An exception thrown by the work reaches the caller with its type intact, so file errors can
    // be handled where the call was made.
    EXPECT_THROW(ExecutaForaDaInterface([] { throw std::runtime_error("disco"); }), std::runtime_error);
}

TEST_F(Tef, ApprovedCardIsConfirmedAfterThePaymentIsRecorded) {
    inicia();
    const AutorizacaoCartao a = autoriza(7, "12.50");
    ASSERT_TRUE(a.aprovado()) << a.resposta.mensagem.toStdString();
    EXPECT_EQ(caixas.texts(), QStringList{QStringLiteral("TRANSACAO APROVADA")});
    EXPECT_EQ(le(trabalho.file(QStringLiteral("IMPRIME1.TXT"))),
              QByteArray("     COMPROVANTE DE CARTAO\nDOC 7  NSU 000001\nVALOR (centavos) 1250\n"));
    EXPECT_EQ(le(pendente()).trimmed(), QByteArray("1"));
    // The answer that was used remains only under INTPOS1.001. With INTPOS.001 and INTPOS.STS
    // gone, the next exchange does not start with this one's files.
    EXPECT_TRUE(QFile::exists(troca.file(QStringLiteral("RESP/INTPOS1.001"))));
    EXPECT_FALSE(QFile::exists(troca.file(QStringLiteral("RESP/INTPOS.001"))));
    EXPECT_FALSE(QFile::exists(troca.file(QStringLiteral("RESP/INTPOS.STS"))));
    EXPECT_EQ(situacao(a.idTransTef), QStringLiteral("A"));
    // VALOR reads 12.5 and not 12.50 because SQLite turns the number into text without the
    // trailing zero.
    EXPECT_EQ(c->scalar(QStringLiteral(
                            "SELECT NSU || '/' || REDE || '/' || DOCUMENTO || '/' || VALOR FROM TRANS_TEF "
                            "WHERE ID = ?"),
                        {a.idTransTef})
                  .toString(),
              QStringLiteral("000001/REDESIM/7/12.5"));

    // The payment is recorded before CNF goes out. If the checkout stops between the two, the
    // approval is still open but has a payment, and ResolvePendencias can confirm it.
    pagamentoCartao(7);
    ASSERT_TRUE(ConfirmaCartao(*c, a, cfg));
    const QString id = a.resposta.transacao.identificacao;
    // Field 003 carries the amount in cents, so 12.50 is sent as 1250. CNF repeats the
    // identification and document of the CRT and adds the network, NSU and control from the
    // answer.
    EXPECT_EQ(
        pedidos(),
        (QStringList{QStringLiteral("CRT 001=%1 002=7 003=1250").arg(id),
                     QStringLiteral("CNF 001=%1 002=7 010=REDESIM 012=000001 027=CTRL000001").arg(id)}));
    EXPECT_EQ(situacao(a.idTransTef), QStringLiteral("F"));
    EXPECT_FALSE(QFile::exists(pendente()));
    EXPECT_TRUE(QFile::exists(troca.file(QStringLiteral("RESP/INTPOS1.001")))); // kept

    // Nothing is left to settle before the next card.
    EXPECT_EQ(ResolvePendencias(*c, cfg), 0);
    // Still the CRT and the CNF alone: a settled card is not confirmed a second time.
    EXPECT_EQ(pedidos().size(), 2);
}

TEST_F(Tef, RefusedOrUnreadableAnswersChargeNothing) {
    inicia();
    struct Caso {
        const char* modo;
        const char* mensagem;
        bool ncn; // undone at the manager, since its answer could not be read
    };
    // A refusal that can be read needs no undoing. An unreadable answer might hide an approval, so
    // that request is cancelled as well, and the cashier sees a refusal.
    const Caso casos[] = {
        {"recusa", "TRANSACAO NEGADA", false},
        {"lixo", "Resposta inválida do Gerenciador Padrão (linha 1 fora do formato).", true},
        {"grande", "Resposta inválida do Gerenciador Padrão (arquivo maior que 65536 bytes).", true}};
    for (const Caso& k : casos) {
        modo(QString::fromLatin1(k.modo));
        caixas.clear();
        const int antes = int(pedidos().size());
        const AutorizacaoCartao a = autoriza();
        EXPECT_EQ(a.resposta.resultado, Recusado) << k.modo;
        EXPECT_EQ(a.resposta.mensagem, QString::fromUtf8(k.mensagem)) << k.modo;
        ASSERT_EQ(caixas.count(), 1) << k.modo;
        EXPECT_EQ(caixas.last().icon, Prompt::Icon::Error) << k.modo;
        // The simulator's list goes on growing over the cases, so only the requests added by this
        // one are examined.
        const QStringList novos = pedidos().mid(antes);
        ASSERT_EQ(novos.size(), k.ncn ? 2 : 1) << k.modo;
        if (k.ncn) {
            // This NCN has just the identification and the document, which are known from the
            // request; fields 010, 012 and 027 would have come from the answer.
            EXPECT_EQ(novos.at(1),
                      QStringLiteral("NCN 001=%1 002=7").arg(a.resposta.transacao.identificacao));
        }
        EXPECT_FALSE(QFile::exists(pendente())) << k.modo;
        EXPECT_FALSE(QFile::exists(trabalho.file(QStringLiteral("IMPRIME1.TXT")))) << k.modo;
        EXPECT_FALSE(QFile::exists(troca.file(QStringLiteral("RESP/INTPOS.001")))) << k.modo;
        EXPECT_EQ(linhasTransTef(), 0) << k.modo;
    }
}

TEST_F(Tef, ManagerNotRunningGivesResultZeroAndTakesTheRequestBack) {
    // A leftover acknowledgement and answer of an earlier exchange must not
    // pass for this request's.
    troca.write(QStringLiteral("RESP/INTPOS.STS"), "000-000 = CRT\r\n001-000 = 000001\r\n999-999 = 0\r\n");
    troca.write(QStringLiteral("RESP/INTPOS.001"),
                "000-000 = CRT\r\n001-000 = 000001\r\n009-000 = 0\r\n999-999 = 0\r\n");
    QElapsedTimer t;
    t.start();
    const AutorizacaoCartao a = autoriza();
    // With no acknowledgement the wait uses up all its passes: 7 x 100 ms = 700 ms.
    EXPECT_GE(t.elapsed(), 700);
    EXPECT_EQ(a.resposta.resultado, SemResposta);
    EXPECT_EQ(a.resposta.mensagem, kGerenciadorInativo);
    EXPECT_EQ(caixas.texts(), QStringList{kGerenciadorInativo});
    // A request left in the folder could be taken by a manager started later, which would charge a
    // card for a sale that had already given up on it.
    EXPECT_FALSE(QFile::exists(req()));
    EXPECT_FALSE(QFile::exists(pendente()));
    EXPECT_EQ(linhasTransTef(), 0);

    // The same with a manager that takes nothing.
    inicia(QStringLiteral("mudo"));
    EXPECT_EQ(autoriza().resposta.resultado, SemResposta);
    EXPECT_FALSE(QFile::exists(req()));
    // The simulator runs here but accepts nothing, so the result must depend on the missing
    // acknowledgement and not on whether a manager process exists.
    EXPECT_TRUE(pedidos().isEmpty());
}

TEST_F(Tef, AnswerOfAnotherRequestIsSkippedUntilTheRightOneArrives) {
    inicia(QStringLiteral("antigo"));
    const AutorizacaoCartao a = autoriza(9, "3.00");
    ASSERT_TRUE(a.aprovado());
    // The approval must carry the identification of the request just sent, both in the result and
    // in the TRANS_TEF row, since later CNF or NCN requests are matched by it.
    EXPECT_NE(a.resposta.transacao.identificacao, QStringLiteral("000001"));
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT IDENTIFICACAO FROM TRANS_TEF WHERE ID = ?"), {a.idTransTef})
                  .toString(),
              a.resposta.transacao.identificacao);
    // A single CRT shows that skipping the foreign answer does not send the request again, which
    // could charge the card twice. The amount 3.00 goes out as 300.
    EXPECT_EQ(
        pedidos(),
        QStringList{QStringLiteral("CRT 001=%1 002=9 003=300").arg(a.resposta.transacao.identificacao)});
}

TEST_F(Tef, OnceAcknowledgedTheAnswerIsAwaitedBeyondTheSevenPasses) {
    inicia();
    // The cashier takes longer at the card terminal than the 0.7 s the
    // acknowledgement may take here.
    troca.write(QStringLiteral("tefsim.cfg"), "modo=aprova\natraso=1500\n");
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(autoriza().aprovado());
    // The delay of 1500 ms is more than twice the 700 ms limit, so applying that limit to the
    // answer as well as to the acknowledgement would make this approval fail.
    EXPECT_GE(t.elapsed(), 1500);
}

TEST_F(Tef, ApprovalWithoutReceiptLinesIsAnApproval) {
    inicia(QStringLiteral("semcupom"));
    const AutorizacaoCartao a = autoriza();
    ASSERT_TRUE(a.aprovado()) << a.resposta.mensagem.toStdString();
    // A missing receipt must not be taken for a refusal: no IMPRIME1.TXT is written, yet
    // PENDENTE.TXT and the open row exist as for any approval, and the confirmation still goes
    // out.
    EXPECT_TRUE(a.resposta.comprovante.isEmpty());
    EXPECT_FALSE(QFile::exists(trabalho.file(QStringLiteral("IMPRIME1.TXT"))));
    EXPECT_EQ(le(pendente()).trimmed(), QByteArray("1"));
    EXPECT_EQ(situacao(a.idTransTef), QStringLiteral("A"));
    pagamentoCartao(7);
    EXPECT_TRUE(ConfirmaCartao(*c, a, cfg));
    EXPECT_TRUE(pedidos().last().startsWith(QStringLiteral("CNF ")));
}

TEST_F(Tef, FailureToRecordThePaymentUndoesTheApproval) {
    inicia();
    CartaoTEF cartao(*c, cfg);
    ASSERT_TRUE(cartao.Aprova(7, Decimal::parse(QStringLiteral("12.50"))));
    // Copied before Desfaz, because afterwards the object no longer reports an approval, while the
    // identification and row id are still needed for the checks below.
    const AutorizacaoCartao a = cartao.autorizacao();
    // Recording the payments failed: nothing recorded.
    ASSERT_TRUE(cartao.Desfaz());
    EXPECT_FALSE(cartao.autorizacao().aprovado());
    EXPECT_TRUE(pedidos().last().startsWith(
        QStringLiteral("NCN 001=%1 002=7 010=REDESIM 012=000001").arg(a.resposta.transacao.identificacao)));
    EXPECT_EQ(situacao(a.idTransTef), QStringLiteral("F"));
    EXPECT_FALSE(QFile::exists(pendente()));

    // An approval whose TRANS_TEF row cannot be written is undone at once.
    c->exec(QStringLiteral("CREATE TRIGGER FALHA BEFORE INSERT ON TRANS_TEF BEGIN SELECT RAISE(ABORT, 'disco "
                           "cheio'); END"));
    // The trigger makes every insert into TRANS_TEF fail with its own text, which must reach the
    // cashier's message.
    caixas.clear();
    const AutorizacaoCartao b = autoriza();
    EXPECT_FALSE(b.aprovado());
    // Zero stands for an approval without a row.
    EXPECT_EQ(b.idTransTef, 0);
    EXPECT_TRUE(caixas.last().text.contains(QStringLiteral("disco cheio")));
    // The first two entries are the CRT and NCN of the undone card above. This NCN has all its
    // fields because the answer was readable and only the recording failed.
    EXPECT_EQ(
        pedidos().mid(2),
        (QStringList{QStringLiteral("CRT 001=%1 002=7 003=1250").arg(b.resposta.transacao.identificacao),
                     QStringLiteral("NCN 001=%1 002=7 010=REDESIM 012=000002 027=CTRL000002")
                         .arg(b.resposta.transacao.identificacao)}));
    EXPECT_FALSE(QFile::exists(pendente()));
    // The one row is that of the first card; the failed insert left nothing behind.
    EXPECT_EQ(linhasTransTef(), 1);
}

TEST_F(Tef, UnacknowledgedConfirmationIsSentAgainLater) {
    inicia();
    const AutorizacaoCartao a = autoriza();
    ASSERT_TRUE(a.aprovado());
    pagamentoCartao(7);
    modo(QStringLiteral("mudo"));
    // An unacknowledged CNF proves nothing about the manager, so the row stays 'A' and
    // PENDENTE.TXT stays in place. They are what lets the next pass find the card; closing either
    // here would lose the confirmation.
    EXPECT_FALSE(ConfirmaCartao(*c, a, cfg));
    EXPECT_EQ(situacao(a.idTransTef), QStringLiteral("A"));
    EXPECT_TRUE(QFile::exists(pendente()));
    EXPECT_FALSE(QFile::exists(req()));

    modo(QStringLiteral("aprova"));
    // Sale 7 has its payment, so the pending card is confirmed and not undone, with the same
    // fields a first CNF would have had.
    EXPECT_EQ(ResolvePendencias(*c, cfg), 0);
    EXPECT_EQ(pedidos().last(), QStringLiteral("CNF 001=%1 002=7 010=REDESIM 012=000001 027=CTRL000001")
                                    .arg(a.resposta.transacao.identificacao));
    EXPECT_EQ(situacao(a.idTransTef), QStringLiteral("F"));
    EXPECT_FALSE(QFile::exists(pendente()));
}

TEST_F(Tef, ApprovalWhoseFilesCannotBeWrittenIsUndone) {
    inicia();
    // The working folder lies under a plain file: IMPRIME1.TXT cannot be written.
    cfg.pastaTrabalho = trabalho.write(QStringLiteral("arquivo"), "x") + QStringLiteral("/pdv");
    const AutorizacaoCartao a = autoriza();
    EXPECT_EQ(a.resposta.resultado, Recusado);
    EXPECT_TRUE(
        a.resposta.mensagem.startsWith(QStringLiteral("Erro na troca de arquivos com o Gerenciador Padrão")))
        << a.resposta.mensagem.toStdString();
    EXPECT_EQ(caixas.count(), 1);
    // The manager had already approved the card, so refusing it locally is not enough: the CRT is
    // followed by an NCN, or the customer would stay charged.
    ASSERT_EQ(pedidos().size(), 2);
    EXPECT_TRUE(pedidos().at(1).startsWith(QStringLiteral("NCN ")));
    EXPECT_EQ(linhasTransTef(), 0);
}

TEST_F(Tef, StartUpSettlesOpenApprovalsByWhetherTheSaleWasPaid) {
    inicia();
    const AutorizacaoCartao naoPaga = autoriza(7);
    ASSERT_TRUE(naoPaga.aprovado());
    // A second card would first undo the open one: never two approvals open.
    const AutorizacaoCartao paga = autoriza(8);
    ASSERT_TRUE(paga.aprovado());
    // The requests run CRT for 7, NCN for 7, CRT for 8: the open card is settled before the new
    // one is asked for. The prompts follow the same order, so the notice of the undone card is at
    // index 1, after the approval of 7.
    EXPECT_TRUE(pedidos().at(1).startsWith(
        QStringLiteral("NCN 001=%1 002=7").arg(naoPaga.resposta.transacao.identificacao)));
    EXPECT_EQ(situacao(naoPaga.idTransTef), QStringLiteral("F"));
    EXPECT_EQ(caixas.texts().at(1), test::kCartaoDesfeito);
    pagamentoCartao(8);

    // The checkout stopped before confirming: the next start confirms the paid sale's card.
    caixas.clear();
    EXPECT_EQ(ResolvePendencias(*c, cfg), 0);
    EXPECT_TRUE(pedidos().last().startsWith(
        QStringLiteral("CNF 001=%1 002=8").arg(paga.resposta.transacao.identificacao)));
    EXPECT_EQ(situacao(paga.idTransTef), QStringLiteral("F"));
    // Confirming a paid card is silent; the cashier is told only when a card is undone.
    EXPECT_EQ(caixas.count(), 0);
    EXPECT_FALSE(QFile::exists(pendente()));

    // An open approval of an unpaid sale while the manager is down stays open,
    // and no new card is requested before it is settled.
    const AutorizacaoCartao aberta = autoriza(10);
    ASSERT_TRUE(aberta.aprovado());
    modo(QStringLiteral("mudo"));
    caixas.clear();
    // The result is the number of approvals still open, so 1 means that the card of sale 10 could
    // not be settled.
    EXPECT_EQ(ResolvePendencias(*c, cfg), 1);
    EXPECT_EQ(caixas.texts(), QStringList{test::kCartaoDesfeito + QLatin1Char('\r') + kGerenciadorInativo});
    EXPECT_EQ(situacao(aberta.idTransTef), QStringLiteral("A"));
    // The attempt for sale 11 ends while settling sale 10, with the same result as a manager that
    // does not answer, and leaves no row of its own.
    EXPECT_EQ(autoriza(11).resposta.resultado, SemResposta);
    EXPECT_EQ(c->scalar(QStringLiteral("SELECT COUNT(*) FROM TRANS_TEF WHERE VENNUM = 11")).toInt(), 0);

    modo(QStringLiteral("aprova"));
    EXPECT_EQ(ResolvePendencias(*c, cfg), 0);
    // Sale 10 never got a payment row, so once the manager answers again its card is undone.
    EXPECT_TRUE(pedidos().last().startsWith(
        QStringLiteral("NCN 001=%1 002=10").arg(aberta.resposta.transacao.identificacao)));
    EXPECT_EQ(situacao(aberta.idTransTef), QStringLiteral("F"));
}

TEST_F(Tef, PendenteTxtOfAnUnrecordedApprovalIsSettled) {
    inicia();
    // The checkout stopped right after the answer, before recording it.
    RespostaCartao r;
    // Calling SolicitaCartao directly skips the recording that AutorizaCartao does, which leaves
    // PENDENTE.TXT and no TRANS_TEF row. The identification is taken from the time passed in:
    // 10:30:00 becomes 103000.
    ExecutaForaDaInterface(
        [&] { r = SolicitaCartao(cfg, QStringLiteral("12"), QStringLiteral("990"), 1, QTime(10, 30, 0)); });
    ASSERT_EQ(r.resultado, Aprovado);
    ASSERT_TRUE(QFile::exists(pendente()));
    EXPECT_EQ(linhasTransTef(), 0);

    EXPECT_EQ(ResolvePendencias(*c, cfg), 0);
    // With no row to read from, the complete NCN, including network, NSU and control, has to come
    // from what the exchange left in files.
    EXPECT_EQ(pedidos().last(),
              QStringLiteral("NCN 001=103000 002=12 010=REDESIM 012=000001 027=CTRL000001"));
    EXPECT_EQ(caixas.texts(), QStringList{test::kCartaoDesfeito});
    EXPECT_FALSE(QFile::exists(pendente()));

    // Of a paid sale it is confirmed instead.
    ExecutaForaDaInterface(
        [&] { r = SolicitaCartao(cfg, QStringLiteral("13"), QStringLiteral("990"), 1, QTime(10, 31, 0)); });
    ASSERT_EQ(r.resultado, Aprovado);
    // The payment is matched by sale number, here document 13, so a paid sale is recognised even
    // though its approval has no row.
    pagamentoCartao(13);
    EXPECT_EQ(ResolvePendencias(*c, cfg), 0);
    EXPECT_EQ(pedidos().last(),
              QStringLiteral("CNF 001=103100 002=13 010=REDESIM 012=000002 027=CTRL000002"));
    EXPECT_FALSE(QFile::exists(pendente()));
}

TEST_F(Tef, InvalidAmountsAreRefusedBeforeTheManager) {
    inicia();
    // Zero and negative amounts cannot be charged, and 1.005 is not a whole number of cents; it is
    // refused, not rounded to 100 or 101.
    for (const char* v : {"0", "-1.00", "1.005"}) {
        caixas.clear();
        const AutorizacaoCartao a = autoriza(7, v);
        EXPECT_EQ(a.resposta.resultado, Recusado) << v;
        EXPECT_TRUE(a.resposta.mensagem.startsWith(QStringLiteral("Valor do cartão inválido"))) << v;
        EXPECT_EQ(caixas.count(), 1) << v;
    }
    // The check comes before the exchange, so there is nothing to undo at the manager for these.
    EXPECT_TRUE(pedidos().isEmpty());
}

// The slips printed with a sale come from its own kept answer only.
TEST_F(Tef, SlipsOfASaleAreItsOwnApprovalsOnly) {
    inicia();
    const QString slip7 =
        QStringLiteral("     COMPROVANTE DE CARTAO\nDOC 7  NSU 000001\nVALOR (centavos) 1250\n");
    const AutorizacaoCartao a = autoriza(7, "12.50");
    ASSERT_TRUE(a.aprovado());
    // An approval alone yields no slips, so a sale that is later undone cannot have a receipt
    // printed for it.
    EXPECT_TRUE(ComprovantesDaVenda(*c, 7, cfg).vazio()); // not paid yet
    pagamentoCartao(7);
    ASSERT_TRUE(ConfirmaCartao(*c, a, cfg));
    EXPECT_EQ(ComprovantesDaVenda(*c, 7, cfg).vias(), QStringList{slip7});
    // Sale 8 has no card yet; the kept answer belongs to sale 7 and must not be returned for
    // another number.
    EXPECT_TRUE(ComprovantesDaVenda(*c, 8, cfg).vazio());

    // A later sale's approval replaces the kept answer: sale 7 has none left.
    const AutorizacaoCartao b = autoriza(8, "3.00");
    ASSERT_TRUE(b.aprovado());
    pagamentoCartao(8);
    ASSERT_TRUE(ConfirmaCartao(*c, b, cfg));
    EXPECT_TRUE(ComprovantesDaVenda(*c, 7, cfg).vazio());
    EXPECT_EQ(ComprovantesDaVenda(*c, 8, cfg).cliente.split(QLatin1Char('\n')).value(1),
              QStringLiteral("DOC 8  NSU 000002"));
}

TEST(fiscal_TefRegistro, CustomerAndStoreCopiesOfAnAnswer) {
    // The extra fields go between a fixed beginning and the closing 999-999, so each piece passed
    // in must end with a line break or the closing line would run into it.
    const auto resposta = [](const QByteArray& campos) {
        const Leitura l =
            LeRegistro("000-000 = CRT\r\n001-000 = 101010\r\n009-000 = 0\r\n" + campos + "999-999 = 0\r\n");
        EXPECT_TRUE(l.valido()) << l.erro.toStdString();
        return ComprovantesDaResposta(l.registro);
    };
    // Only the one receipt: the customer's copy.
    ComprovantesCartao c = resposta("028-000 = 2\r\n029-001 = \"LINHA 1\"\r\n029-002 = \"LINHA 2\"\r\n");
    EXPECT_EQ(c.vias(), QStringList{QStringLiteral("LINHA 1\nLINHA 2\n")});
    // Both copies: the customer's first.
    c = resposta("028-000 = 1\r\n029-001 = \"GERAL\"\r\n712-000 = 1\r\n713-001 = \"VIA CLIENTE\"\r\n"
                 "714-000 = 2\r\n715-001 = \"VIA LOJA\"\r\n715-002 = \"ASSINATURA\"\r\n");
    // When the separate copies are present, the general receipt "GERAL" is dropped; otherwise the
    // customer would get two slips. Each line of a copy ends with a line feed, the last one
    // included.
    EXPECT_EQ(c.vias(),
              (QStringList{QStringLiteral("VIA CLIENTE\n"), QStringLiteral("VIA LOJA\nASSINATURA\n")}));
    // No receipt lines at all.
    EXPECT_TRUE(resposta("028-000 = 0\r\n").vazio());
}
