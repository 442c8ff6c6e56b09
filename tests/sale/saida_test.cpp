// The cashier's way out of the sale screen, pressed in order, with the SAT
// emulator behind it: F12 after a sale, a refused coupon sent again or
// cancelled with the manager's release, and no local cancellation while the
// coupon may exist.

#include "data/DataMod.h"
#include "fiscal/AdministracaoSAT.h"
#include "fiscal/ComponenteSAT.h"
#include "fiscal/EmissorFiscal.h"
#include "platform/db/Connection.h"
#include "sale/LiberaGerente.h"
#include "sale/Venda.h"
#include "sale/Vendas.h"
#include "tests/fiscal/ApoioSAT.h"
#include "tests/sale/Base.h"
#include "tests/support/Janelas.h"
#include "tests/support/RecordingPrompt.h"
#include "widgets/controls/EditNumerico.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTimer>

using namespace kpdv;
using namespace kpdv::sale;

namespace {

// Fixture that runs the real sale screen over a local database, with the SAT emulator in the
// folder as the device. Message boxes go to caixas, which records them and supplies the answers,
// so no box waits for a person.
class sale_Saida : public ::testing::Test {
protected:
    test::PastaSAT pasta;
    test::RecordingPrompt caixas;
    std::unique_ptr<data::TdmVDA> dm;
    std::unique_ptr<TfrmVendas> tela;

    void SetUp() override {
        pasta.ativa();
        // The receipt goes to a PDF in the test folder and the preview is off, so the keys that
        // follow are not held up by a printer or a preview.
        pasta.param(QStringLiteral("IMP_IMPRESSORA"), pasta.dir.file(QStringLiteral("extrato.pdf")));
        pasta.param(QStringLiteral("IMP_MOSTRA_PREVIEW"), QStringLiteral("N"));
        dm = std::make_unique<data::TdmVDA>(pasta.dir.path());
        // The screen is built without arguments and finds its data through this global pointer, so
        // it must be set before abreTela. The fixture keeps the ownership.
        data::dmVDA = dm.get();
        dm->tblParametro->open();
        dm->tblUsuarios->setSql(QStringLiteral("SELECT * FROM USUARIOS WHERE USUNOM = 'CAIXA1'"));
        dm->tblUsuarios->open();
        sql(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, 0, 'A')"),
            {QDateTime(QDate::currentDate(), QTime(0, 0))});
        sql(QStringLiteral(
            "INSERT INTO PRODUTOS (PROCODINT, PROCOD, PRODES, DESCR_IMP, PROVEN, PROUND, PRONCM, "
            "PROCST_ICMS, "
            "PROCFOP, PROORIGEM_MERC, PROALI, PROCST_PIS, PROCST_COFINS, PROALIQ_PIS, PROALIQ_COFINS) VALUES "
            "(1001, '1001', 'ARROZ TIPO 1', 'ARROZ TIPO 1', 21.90, 'UN', '10063021', '102', '5102', '0', 0, "
            "'49', '49', 0, 0)"));
        dm->adodtsSATParam->open();
        fiscal::Componente().ConfiguraSAT();
        fiscal::Componente().Inicializar();
        // The issuer has to exist after the component is configured and initialised, since a sale
        // finished with F5 is sent through it.
        ASSERT_NE(fiscal::Emissor(), nullptr);
    }
    void TearDown() override {
        // The screen goes first because it uses the issuer and the data module. The global pointer
        // is cleared before the module is destroyed, so it is not left dangling.
        tela.reset();
        fiscal::LiberaComponenteSAT();
        data::dmVDA = nullptr;
        dm.reset();
    }

    void sql(const QString& comando, const QVariantList& valores = {}) {
        dm->adoconnVendas->exec(comando, valores);
    }
    QVariant valor(const QString& consulta, const QVariantList& valores = {}) {
        return dm->adoconnVendas->scalar(consulta, valores);
    }
    // Sums up a sale as sale flag / SAT return code / item flags. 1/6000/1 is a completed sale
    // with an accepted coupon and one completed item; a dash stands for no code stored, and two
    // items would give two digits at the end.
    QString situacao(int vennum) {
        return valor(
                   QStringLiteral("SELECT VENATUFLG || '/' || COALESCE(VENCFE_COD_RET_SAT, '-') || '/' || "
                                  "(SELECT GROUP_CONCAT(MOVATUFLG, '') FROM MOVIMENTO WHERE MOVNUM = VENNUM) "
                                  "FROM VENDA WHERE VENNUM = ?"),
                   {vennum})
            .toString();
    }

    void abreTela() {
        tela = std::make_unique<TfrmVendas>();
        tela->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(tela.get()));
        tela->edtProduto()->setFocus();
    }
    // Falls back to the window itself when no field has the focus, so function keys still reach
    // the screen.
    QWidget* foco() const { return tela->focusWidget() ? tela->focusWidget() : tela.get(); }
    void tecla(Qt::Key k) { QTest::keyClick(foco(), k); }
    QString status() const { return tela->lblMensagem()->text(); }

    // F2, the rice, F4, the cash typed, F5.
    void vende(const QString& dinheiro) {
        test::AtivaJanela(tela.get());
        tecla(Qt::Key_F2);
        // The ASSERTs in this helper leave only the helper. The calling test goes on, so it checks
        // the resulting state itself.
        ASSERT_TRUE(tela->vendaAberta());
        // Selecting first makes the typed code replace whatever the field still holds.
        tela->edtProduto()->selectAll();
        QTest::keyClicks(tela->edtProduto(), QStringLiteral("1001"));
        tecla(Qt::Key_Return);
        ASSERT_EQ(status(), QStringLiteral("Item adicionado"));
        tecla(Qt::Key_F4);
        ASSERT_EQ(foco(), tela->edtPagtoDin());
        QTest::keyClicks(foco(), dinheiro);
        tecla(Qt::Key_F5);
    }
    // Fills the manager release dialog when it opens.
    void gerente(const QString& senha) {
        // Has to be called before the key that opens the dialog, because that key press does not
        // return while the modal dialog runs. The timer fires inside the dialog's own event loop.
        // The password is captured by value since this function has returned by then.
        QTimer::singleShot(0, [senha] {
            auto* d = qobject_cast<TfrmLiberaGerente*>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            QTest::keyClicks(d->edtUsuario(), QStringLiteral("GERENTE"));
            QTest::keyClick(d->edtUsuario(), Qt::Key_Tab);
            QTest::keyClicks(d->edtSenha(), senha);
            QTest::keyClick(d->edtSenha(), Qt::Key_Return);
        });
    }
};

} // namespace

TEST_F(sale_Saida, F12LeavesAtOnceAfterACompletedSale) {
    abreTela();
    vende(QStringLiteral("30"));
    // 30,00 paid for rice at 21,90 leaves 8,10 of change.
    ASSERT_EQ(status(), QStringLiteral("Troco >>> R$ 8,10"));
    ASSERT_EQ(situacao(1), QStringLiteral("1/6000/1"));
    tecla(Qt::Key_F12);
    // F12 closes the screen without asking anything, and the count below shows that no second sale
    // was opened on the way out.
    EXPECT_FALSE(tela->isVisible());
    EXPECT_EQ(tela->result(), QDialog::Accepted);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA")).toInt(), 1);
}

TEST_F(sale_Saida, RefusedCouponSentAgainOrCancelledWithTheManager) {
    abreTela();
    // Set before the sale is keyed, because vende ends with F5 and the coupon is sent at once. The
    // refusal stays in force until semFalha.
    pasta.falha("[EnviarDadosVenda]\ncodigo=06010\nmensagem=Rejeicao\n");
    vende(QStringLiteral("30"));
    EXPECT_TRUE(caixas.last().text.startsWith(QStringLiteral("Erro ao Enviar Cupom 1")))
        << caixas.last().text.toStdString();
    // The sale stays on the screen, paid, with the keys that go on.
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);
    EXPECT_TRUE(tela->vendaAberta());
    EXPECT_EQ(status(), QStringLiteral("CF-e não emitido: F5 reenvia, F6 e F3 cancelam a venda"));
    // The refusal code is stored with the sale, while sale and item stay completed: the payment
    // stands and only the coupon is lacking.
    EXPECT_EQ(situacao(1), QStringLiteral("1/6010/1"));

    // F5 sends it again, without paying twice.
    caixas.clear();
    tecla(Qt::Key_F5);
    EXPECT_EQ(caixas.count(), 1);
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);
    // Still one payment row: the resend works on the payment already stored.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM PAGTO_VENDA")).toInt(), 1);

    // F6, F3: a wrong release leaves it; the manager's cancels it.
    tecla(Qt::Key_F6);
    // Queued before F3, which opens the release dialog and blocks until it closes.
    gerente(QStringLiteral("ERRADA"));
    tecla(Qt::Key_F3);
    EXPECT_EQ(caixas.last().text, QStringLiteral("Usuário/Senha de Gerente inválido!"));
    EXPECT_EQ(situacao(1), QStringLiteral("1/6010/1"));
    EXPECT_TRUE(tela->vendaAberta());
    gerente(QStringLiteral("SEGREDO1"));
    // After an accepted release the screen still asks for confirmation, and the answer must be
    // waiting before the key is pressed.
    caixas.answerConfirm(true);
    tecla(Qt::Key_F3);
    // Sale and item go from 1 to 2 together, and the refusal code 6010 is kept.
    EXPECT_EQ(situacao(1), QStringLiteral("2/6010/2"));
    EXPECT_EQ(status(), QStringLiteral("Venda Nº 1 cancelada"));
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Ocioso);

    // The next sale opens; refused, then sent again once the device takes it; F12 leaves.
    vende(QStringLiteral("30"));
    // The emulator is still refusing, so the second sale ends up like the first without a new
    // falha call.
    EXPECT_EQ(situacao(2), QStringLiteral("1/6010/1"));
    pasta.semFalha();
    tecla(Qt::Key_F5);
    EXPECT_EQ(situacao(2), QStringLiteral("1/6000/1"));
    // The receipt on the screen ends with the issued banner and a rule of 36 equal signs, as wide
    // as the banner line.
    EXPECT_TRUE(tela->mmVendas()->toPlainText().endsWith(
        QStringLiteral("    C F E  S @ T  E M I T I D O     \n") + QString(36, u'=')));
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Ocioso);
    tecla(Qt::Key_F12);
    EXPECT_FALSE(tela->isVisible());
}

// An answer the checkout could not read: the coupon may exist, so F3 after F6
// cancels nothing and asks no one.
TEST_F(sale_Saida, NoLocalCancellationWhileTheCouponMayExist) {
    abreTela();
    // The reply carries the code 06000, but the rest cannot be read as a coupon. The screen can
    // therefore take it neither as issued nor as refused.
    pasta.falha("[EnviarDadosVenda]\nresposta={sessao}|06000|ilegivel\n");
    vende(QStringLiteral("30"));
    // The row left in VENDA_CFE_ENVIO marks a sending without a settled answer, and it is what
    // later blocks the local cancellation.
    ASSERT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA_CFE_ENVIO WHERE VENNUM = 1")).toInt(), 1);
    EXPECT_EQ(tela->estado(), TfrmVendas::Estado::Pagamento);
    tecla(Qt::Key_F6);
    // Counted after the boxes of the failed sending, so any increase would come from F3 alone.
    const int caixasAntes = caixas.count();
    tecla(Qt::Key_F3);
    EXPECT_TRUE(status().contains(QStringLiteral("pode ter sido emitido"))) << status().toStdString();
    EXPECT_EQ(caixas.count(), caixasAntes);
    // The dash shows that no return code was stored from the unreadable reply, and the sale is
    // still completed, not cancelled.
    EXPECT_EQ(situacao(1), QStringLiteral("1/-/1"));
    EXPECT_TRUE(tela->vendaAberta());
}

// ---- the rule itself, on both paths ----

namespace {

// Calls the cancellation directly on database rows, with neither the screen nor the emulator, so
// each state can be written by hand.
class sale_CancelamentoLocal : public test::BaseVenda {};

} // namespace

// A paid sale is cancelled locally only when no fiscal document can exist for
// it; otherwise nothing is written.
TEST_F(sale_CancelamentoLocal, OnlyWithoutAPossibleDocument) {
    struct Caso {
        const char* nome;
        QStringList preparo; // :v is the sale
        const char* recusa;  // empty: cancelled
    };
    // Builds the insert for an NFC-e in a given state. arg() fills the emission type and the
    // state, while :v is left for the loop to replace with the sale number.
    const auto nfce = [](const char* situacao, int tpEmis) {
        return QStringLiteral(
                   "INSERT INTO VENDA_NFCE (VENNUM, CHAVE, SERIE, NUMERO, TPAMB, TPEMIS, SITUACAO) "
                   "VALUES (:v, 'K' || :v, 1, :v, 2, %1, '%2')")
            .arg(tpEmis)
            .arg(QLatin1String(situacao));
    };
    // The same state can lead to different results. REJEITADA with emission type 1 was refused
    // online and allows the cancellation; with type 9 it was issued in contingency and blocks it.
    // A rejected note also blocks when an earlier attempt is still PENDENTE, because that one may
    // have been authorised.
    const Caso casos[] = {
        {"nunca enviada", {}, ""},
        {"recusada pelo SAT",
         {QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT = 1999 WHERE VENNUM = :v")},
         ""},
        {"aceita",
         {QStringLiteral("UPDATE VENDA SET VENCFE_COD_RET_SAT = 6000 WHERE VENNUM = :v")},
         "emitido"},
        {"envio ao SAT sem resposta",
         {QStringLiteral("INSERT INTO VENDA_CFE_ENVIO (VENNUM, SESSAO) VALUES (:v, 123456)")},
         "pode ter sido emitido"},
        {"NFC-e preparada", {nfce("PREPARADA", 1)}, ""},
        {"NFC-e rejeitada online", {nfce("REJEITADA", 1)}, ""},
        {"NFC-e denegada", {nfce("DENEGADA", 1)}, ""},
        {"NFC-e enviada sem resposta", {nfce("ENVIADA", 1)}, "aguarda a resposta"},
        {"NFC-e em contingência", {nfce("CONTINGENCIA", 9)}, "emitido"},
        {"NFC-e em contingência rejeitada", {nfce("REJEITADA", 9)}, "emitido"},
        {"NFC-e autorizada", {nfce("AUTORIZADA", 1)}, "emitido"},
        {"tentativa online por resolver",
         {nfce("REJEITADA", 1), QStringLiteral("INSERT INTO TENTATIVA_NFCE (VENNUM, CHAVE, SITUACAO) VALUES "
                                               "(:v, 'T' || :v, 'PENDENTE')")},
         "enviada sem resposta"},
    };
    int vennum = 0;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Each case gets its own sale number, so all of them share one database without touching
        // each other's rows or keys.
        ++vennum;
        sql(QStringLiteral("INSERT INTO VENDA (VENNUM, VENATUFLG, VENDAT) VALUES (?, '1', ?)"),
            {vennum, QDateTime::currentDateTime()});
        sql(QStringLiteral("INSERT INTO MOVIMENTO (MOVNUM, MOVITE, MOVPRO, MOVQTD, MOVVEN, MOVATUFLG) VALUES "
                           "(?, 1, 1, 1, 10, '1')"),
            {vennum});
        // Taken by value because replace() edits the string in place and the table of cases is
        // const.
        for (QString comando : caso.preparo)
            sql(comando.replace(QStringLiteral(":v"), QString::number(vennum)));
        const QString esperado = QString::fromUtf8(caso.recusa);
        try {
            // Returning normally means the sale was cancelled. A refusal arrives as
            // CancelamentoRecusado, whose text must contain the expected reason.
            CancelaVendaBanco(*dm, vennum, QStringLiteral("GERENTE"));
            EXPECT_TRUE(esperado.isEmpty()) << "cancelada";
        } catch (const CancelamentoRecusado& e) {
            EXPECT_FALSE(esperado.isEmpty()) << e.what();
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains(esperado)) << e.what();
        }
        const QString flags =
            valor(QStringLiteral("SELECT VENATUFLG || (SELECT MOVATUFLG FROM MOVIMENTO WHERE "
                                 "MOVNUM = VENNUM) FROM VENDA WHERE VENNUM = ?"),
                  {vennum})
                .toString();
        // The two digits are the flags of the sale and of its item: 22 when cancelled, 11 when
        // refused. A mix such as 21 would mean a cancellation written only in part.
        EXPECT_EQ(flags, esperado.isEmpty() ? QStringLiteral("22") : QStringLiteral("11"));
    }
}

// Cancelled between the coupon's making and its sending (tillfront-admin at
// the same moment): the device never sees it.
TEST_F(sale_Saida, ACancelledSaleIsNeverSent) {
    abreTela();
    pasta.falha("[EnviarDadosVenda]\ncodigo=06010\nmensagem=Rejeicao\n");
    vende(QStringLiteral("30"));
    // The device would accept the coupon now, so only the state of the sale can stop it from being
    // sent.
    pasta.semFalha();
    // Counts the send commands in the emulator's log; a log that cannot be opened counts as none.
    const auto envios = [this] {
        QFile log(pasta.emulador() + QStringLiteral("/log.txt"));
        return log.open(QIODevice::ReadOnly) ? log.readAll().count("EnviarDadosVenda") : 0;
    };
    const qsizetype antes = envios();
    // Written straight to the table behind the screen's back, as another process would. Only the
    // sale's flag changes, which is why the last check still shows the item as 1.
    sql(QStringLiteral("UPDATE VENDA SET VENATUFLG = '2' WHERE VENNUM = 1"));
    try {
        fiscal::Emissor()->EmiteVenda(1);
        ADD_FAILURE() << "enviada";
    } catch (const fiscal::ErroEmissao& e) {
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("cancelada"))) << e.what();
        // Not pending: nothing went out, so there is no answer to wait for, and no row is left in
        // VENDA_CFE_ENVIO.
        EXPECT_FALSE(e.pendente());
    }
    EXPECT_EQ(envios(), antes);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM VENDA_CFE_ENVIO")).toInt(), 0);
    EXPECT_EQ(situacao(1), QStringLiteral("2/6010/1"));
}
