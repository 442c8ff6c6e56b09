/*
 * Drives the checkout shell from start-up to termination through its own windows and checks what
 * the user sees, what the database holds and what the logs receive. The first tests call the rules
 * and IniciaCheckout directly; the Checkout tests begin at a login window, where entra types a
 * user in and hands back the menu that opened. Message boxes do not block: caixas records them and
 * gives the answer set with answerConfirm, which therefore has to come before the action that
 * asks. The termination flag, frmMenuPrin, dmVDA and the Extensoes registry are shared by the
 * whole process, so a test that changes one must restore it before relying on it again.
 */
#include "tests/shell/Captura.h"
#include "tests/shell/Fixture.h"
#include "tests/support/Janelas.h"

#include "platform/db/Error.h"
#include "platform/os/Os.h"
#include "shell/ExtensoesMenu.h"
#include "shell/RegrasMenu.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>

using namespace kpdv;
using namespace kpdv::shell;
using kpdv::test::Checkout;
using kpdv::test::kLoginRecusado;
using kpdv::test::kSemRetaguarda;

namespace {

// Captions come back in menu-bar order and keep the & of the mnemonic, so expected values must
// contain it. The window must own a QMenuBar, as the result of findChild is used directly.
QStringList menusVisiveis(TfrmMenuPrin* menu) {
    QStringList r;
    for (QAction* a : menu->findChild<QMenuBar*>()->actions())
        if (a->isVisible()) r << a->text();
    return r;
}

// nomeMenu is the object name of the QMenu, such as mnuPrincipal, not its caption, and a menu of
// that name must exist. Separators are dropped because they are visible actions too and would add
// empty texts to the list.
QStringList entradasVisiveis(TfrmMenuPrin* menu, const QString& nomeMenu) {
    QStringList r;
    for (QAction* a : menu->findChild<QMenu*>(nomeMenu)->actions())
        if (a->isVisible() && !a->isSeparator()) r << a->text();
    return r;
}

} // namespace

// The setting is in seconds and may arrive as a number or as text with blanks around it: " 45 "
// gives 45000 ms. Null, zero, negative and non-numeric values all fall back to the default period.
TEST(shell_RegrasMenu, TimerPeriodAndCaption) {
    EXPECT_EQ(PeriodoTimerMs(30), 30000);
    EXPECT_EQ(PeriodoTimerMs(QStringLiteral(" 45 ")), 45000);
    for (const QVariant& v : {QVariant(), QVariant(0), QVariant(-5), QVariant(QStringLiteral("abc"))})
        EXPECT_EQ(PeriodoTimerMs(v), kPeriodoTimerPadraoMs) << v.toString().toStdString();

    const QString uma = LegendaComVersao(QStringLiteral(":: KestroPDV S@T ::"), QStringLiteral("1.0.0.1"));
    EXPECT_EQ(uma, QStringLiteral(":: KestroPDV S@T :: Versão: 1.0.0.1 ::"));
    // Applying the version to a caption that already has it must change nothing, otherwise the
    // title would grow with every call.
    EXPECT_EQ(LegendaComVersao(uma, QStringLiteral("1.0.0.1")), uma);
}

TEST(shell_Inicio, QtStandardTextsInPortuguese) {
    QTranslator* traducao = shell::CarregaTraducoesQt(*qApp);
    ASSERT_NE(traducao, nullptr) << "qt6-translations-l10n";
    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancelar"));
    // The translator was installed in the application object that all tests share. It is taken out
    // and freed here so that later tests do not run with translated Qt texts.
    QCoreApplication::removeTranslator(traducao);
    delete traducao;
}

// The callback receives each object's name and the splash percentage in creation order, and a
// result of 0 means that start-up succeeded.
TEST(shell_Inicio, CreatesEverythingInOrderWithTheSplashProgress) {
    test::PastaPrograma pasta;
    test::RecordingPrompt caixas;
    QStringList ordem;
    QList<int> progresso;
    // Declared after the folder and the prompt, so it is destroyed before them: the windows are
    // gone while both still exist.
    Inicio inicio(pasta.dir.path());
    ASSERT_EQ(IniciaCheckout(inicio,
                             [&](const QString& objeto, bool, int p) {
                                 ordem << objeto;
                                 progresso << p;
                             }),
              0);
    // Seven fixed names precede the list from FormulariosIniciais, so index 7 of progresso below
    // belongs to the first form of that list.
    const QStringList esperado =
        QStringList{QStringLiteral("TfrmSplash"),       QStringLiteral("TfrmPedSenha"),
                    QStringLiteral("TdmRetaguarda"),    QStringLiteral("TdmVDA"),
                    QStringLiteral("TfrmAbreCupomMfd"), QStringLiteral("TfrmLiberaGerente"),
                    QStringLiteral("Tdm_IntAuto")} +
        FormulariosIniciais();
    EXPECT_EQ(ordem, esperado);
    EXPECT_EQ(progresso.first(), 10);
    EXPECT_EQ(progresso.at(7), 25); // TfrmMenuPrin: 20 once the first six objects exist, then +5
    EXPECT_EQ(progresso.last(), 85);
    ASSERT_NE(inicio.login(), nullptr);
    EXPECT_TRUE(inicio.login()->isVisible());
    EXPECT_EQ(inicio.login()->windowTitle(), QStringLiteral(":: KestroPDV-S@T ::"));
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("KestroPDV"));
    EXPECT_EQ(caixas.count(), 0);
    test::CapturaTela(inicio.login(), QStringLiteral("login"));
}

// Covers two ways to fail: a folder with no files at all, and one whose connection file is good
// but whose database is not. Both must end with a non-zero result, no login window and a single
// error box.
TEST(shell_Inicio, LocalDatabaseThatCannotOpenEndsWithoutLogin) {
    test::TempDir vazia;
    test::TempDir corrompida;
    corrompida.write(QStringLiteral("KestroPdv.udl"),
                     "[oledb]\r\nProvider=SQLite;Data Source=KestroPdv.db\r\n");
    // These bytes lack the SQLite file header. SQLite may open such a file without complaint and
    // fail only at the first read, so start-up has to notice the error there as well.
    corrompida.write(QStringLiteral("KestroPdv.db"), QByteArray(4096, 'x'));
    for (const QString& pasta : {vazia.path(), corrompida.path()}) {
        // A new recorder for each folder keeps the count of one box per failed start exact.
        test::RecordingPrompt caixas;
        Inicio inicio(pasta);
        EXPECT_NE(IniciaCheckout(inicio), 0);
        EXPECT_EQ(inicio.login(), nullptr);
        // dmVDA is global, so a data module left behind by the failed start would still be there
        // for the next one.
        EXPECT_EQ(data::dmVDA, nullptr);
        ASSERT_EQ(caixas.count(), 1);
        EXPECT_EQ(caixas.last().icon, Prompt::Icon::Error);
        EXPECT_TRUE(
            caixas.last().text.startsWith(QStringLiteral("Não foi possível abrir a base de dados local")));
    }
}

// Whatever the reason for the refusal, the message is the same; only the focus differs. The login
// window stays open and is reused for every case.
TEST_F(Checkout, RefusedLoginsShowOneMessageAndOpenNothing) {
    struct Caso {
        QString nome, senha;
        bool focoNaSenha;
    };
    const QString longo(200, QLatin1Char('A'));
    // The focus goes to the password when the user exists and the password is wrong or empty, and
    // to the name otherwise. The 200-character password is the exception to note: GERENTE exists,
    // yet the focus goes to the name.
    const Caso casos[] = {
        {QStringLiteral("NINGUEM"), QStringLiteral("SEGREDO1"), false},
        {QStringLiteral("GERENTE"), QStringLiteral("ERRADA"), true},
        {QStringLiteral("GERENTE"), QString(), true},
        {QStringLiteral("GER'ENTE"), QStringLiteral("SEGREDO1"), false},
        {QStringLiteral("' OR '1'='1"), QStringLiteral("' OR '1'='1"), false},
        {QStringLiteral("GERENTE'; DROP TABLE USUARIOS; --"), QStringLiteral("X"), false},
        {longo, QStringLiteral("SEGREDO1"), false},
        {QStringLiteral("GERENTE"), longo, false},
        {QStringLiteral("GER\tENTE"), QStringLiteral("SEGREDO1"), false},
    };
    for (const Caso& c : casos) {
        caixas.clear();
        login()->edtUsuNom()->setText(c.nome); // control characters cannot be typed
        login()->edtUsuSen()->setText(c.senha);
        QTest::keyClick(login()->edtUsuSen(), Qt::Key_Return);
        ASSERT_EQ(caixas.count(), 1) << c.nome.toStdString();
        EXPECT_EQ(caixas.last().text, kLoginRecusado);
        EXPECT_EQ(caixas.last().caption, QStringLiteral("KestroPDV"));
        EXPECT_EQ(login()->menu(), nullptr);
        EXPECT_EQ(QApplication::focusWidget(), c.focoNaSenha ? login()->edtUsuSen() : login()->edtUsuNom())
            << c.nome.toStdString();
        // The rejected password is selected whole, so the next key typed replaces it. With the
        // empty password both sides are empty and this check says nothing.
        if (c.focoNaSenha) {
            EXPECT_EQ(login()->edtUsuSen()->selectedText(), login()->edtUsuSen()->text());
        }
    }
    // Both users are still there, which shows that the quotes and the DROP TABLE text were handled
    // as plain data.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM USUARIOS")).toInt(), 2);
    EXPECT_TRUE(rotinasRegistradas().isEmpty());
    EXPECT_FALSE(Terminando());
}

// The password is typed in small letters too and still matches SEGREDO1. The blanks around the
// name do not prevent the login, and they are kept in UsuarioLogado.
TEST_F(Checkout, TypedTextIsUpperCaseAndTheNameKeepsItsBlanks) {
    digita(login(), QStringLiteral("  gerente "), QStringLiteral("segredo1"));
    EXPECT_EQ(login()->edtUsuNom()->text(), QStringLiteral("  GERENTE "));
    TfrmMenuPrin* menu = login()->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(menu->UsuarioLogado, QStringLiteral("  GERENTE "));
    // Of the three blanks after the colon, one belongs to the label and two to the typed name.
    EXPECT_EQ(menu->painelStatus(1)->text(), QStringLiteral("Usuário :   GERENTE "));
    EXPECT_EQ(frmMenuPrin(), menu);
    // The menu caption has a blank between KestroPDV and S@T, where the login title has a hyphen.
    EXPECT_EQ(menu->windowTitle(),
              QStringLiteral(":: KestroPDV S@T :: Versão: ") + os::programVersion() + QStringLiteral(" ::"));
    EXPECT_EQ(caixas.texts(), QStringList{kSemRetaguarda});
    test::CapturaTela(menu, QStringLiteral("menu-gerente"));
}

TEST_F(Checkout, EscAndSairEndTheProgram) {
    QTest::keyClick(login()->edtUsuNom(), Qt::Key_Escape);
    EXPECT_TRUE(Terminando());
    EXPECT_EQ(caixas.count(), 0);
    // Without this reset the flag set by Esc would still be up, and the check after the click
    // would pass even if the button did nothing.
    ReiniciaTerminacao();
    QTest::mouseClick(login()->BitBtn2(), Qt::LeftButton);
    EXPECT_TRUE(Terminando());
}

// The manager gets the utilities menu and the SAT log beside the general log. The cashier gets
// neither, and the general log moves to the left edge.
TEST_F(Checkout, ManagerAndCashierMenus) {
    TfrmMenuPrin* gerente = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(gerente, nullptr);
    EXPECT_EQ(menusVisiveis(gerente),
              (QStringList{QStringLiteral("&Principal"), QStringLiteral("&Utilitários")}));
    EXPECT_EQ(entradasVisiveis(gerente, QStringLiteral("mnuUtilitarios")),
              QStringList{QStringLiteral("Auditoria de Acesso")});
    EXPECT_EQ(entradasVisiveis(gerente, QStringLiteral("mnuPrincipal")),
              QStringList{QStringLiteral("&Finalizar")});
    // isHidden tells whether the widget itself was hidden, whereas isVisible also depends on its
    // parents being shown.
    EXPECT_FALSE(gerente->mLog()->isHidden());
    // The general log's title sits above it, over the right half.
    EXPECT_EQ(gerente->findChild<QLabel*>(QStringLiteral("lblLogGeral"))->x(), gerente->mLogGeral()->x());
    EXPECT_GT(gerente->mLogGeral()->x(), gerente->width() / 3);
    // The same window is laid out at each checkout screen size; an empty list means that no size
    // problem was found.
    for (const QSize tela : test::kTelasCheckout) {
        EXPECT_EQ(test::ProblemasDeTamanho(gerente, tela), QStringList()) << tela.width();
        test::CapturaTela(gerente, QStringLiteral("menu-gerente-%1").arg(tela.width()));
    }
    // Answering no lets the menu close and brings the login back without ending the program, so a
    // second user can enter in the same test.
    caixas.answerConfirm(false);
    gerente->close();
    apagaJanelasFechadas();

    TfrmMenuPrin* caixa = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(caixa, nullptr);
    EXPECT_EQ(menusVisiveis(caixa), QStringList{QStringLiteral("&Principal")});
    EXPECT_TRUE(caixa->mLog()->isHidden());
    EXPECT_TRUE(caixa->findChild<QLabel*>(QStringLiteral("lblLogSAT"))->isHidden());
    EXPECT_EQ(caixa->findChild<QLabel*>(QStringLiteral("lblLogGeral"))->x(), 3);
    EXPECT_EQ(caixa->mLogGeral()->x(), 3);
    for (const QSize tela : test::kTelasCheckout) {
        EXPECT_EQ(test::ProblemasDeTamanho(caixa, tela), QStringList()) << tela.width();
        test::CapturaTela(caixa, QStringLiteral("menu-caixa-%1").arg(tela.width()));
    }
    caixas.answerConfirm(false);
    caixa->close();
}

TEST_F(Checkout, EntriesAppearWhenTheirWindowIsPresentAndFollowTheProtocol) {
    // A window registered by a later subsystem: it reports the timer while open.
    bool timerDuranteJanela = true;
    // The key AbeCxa ties three things together: the window factory, the visibility of the
    // Abertura do Caixa entry and the name recorded for the access.
    Extensoes().janelas.insert(QStringLiteral("AbeCxa"), [&](QWidget* pai) {
        auto* janela = new QDialog(pai);
        // The zero timer fires once the dialog's event loop runs, so the timer is read while the
        // window is open. accept then ends the dialog; without it the trigger below would not
        // return.
        QTimer::singleShot(0, janela, [&timerDuranteJanela, janela] {
            timerDuranteJanela = frmMenuPrin()->tmrVerifica()->isActive();
            janela->accept();
        });
        return janela;
    });
    // The registry outlives this test and the factory refers to a local variable, so the entry
    // must go even when an ASSERT leaves early.
    const auto remove = qScopeGuard([] { Extensoes().janelas.remove(QStringLiteral("AbeCxa")); });

    TfrmMenuPrin* caixa = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(caixa, nullptr);
    EXPECT_EQ(entradasVisiveis(caixa, QStringLiteral("mnuPrincipal")),
              (QStringList{QStringLiteral("Abertura do Caixa"), QStringLiteral("&Finalizar")}));
    ASSERT_TRUE(caixa->tmrVerifica()->isActive());
    caixa->acao(QStringLiteral("actAberturaCaixa"))->trigger();
    EXPECT_FALSE(timerDuranteJanela);
    EXPECT_TRUE(caixa->tmrVerifica()->isActive());
    EXPECT_EQ(rotinasRegistradas(), QStringList{QStringLiteral("CAIXA1:AbeCxa")});
    caixas.answerConfirm(false);
    caixa->close();
}

// A no leaves the menu, the flag and the timer as they were. A yes raises the flag, stops the
// timer and closes the user and parameter tables.
TEST_F(Checkout, FinalizarAnsweredBothWays) {
    TfrmMenuPrin* menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(menu, nullptr);

    caixas.answerConfirm(false);
    QTest::keyClick(menu, Qt::Key_X, Qt::ControlModifier); // "&Finalizar" (Ctrl+X)
    ASSERT_EQ(caixas.last().kind, test::RecordingPrompt::Kind::Confirm);
    EXPECT_EQ(caixas.last().caption, QStringLiteral("Informativo"));
    EXPECT_EQ(caixas.last().text, QStringLiteral("Deseja Finalizar o Sistema ?"));
    EXPECT_TRUE(menu->isVisible());
    EXPECT_FALSE(Terminando());
    EXPECT_TRUE(menu->tmrVerifica()->isActive());

    caixas.answerConfirm(true);
    menu->acao(QStringLiteral("actBtnFinalizar"))->trigger();
    EXPECT_TRUE(Terminando());
    EXPECT_FALSE(menu->tmrVerifica()->isActive());
    EXPECT_FALSE(data::dmVDA->tblUsuarios->isOpen());
    EXPECT_FALSE(data::dmVDA->tblParametro->isOpen());
}

// Unlike the no given to Finalizar, which keeps the menu open, a no on closing the window drops
// the menu and shows the login again with the password cleared.
TEST_F(Checkout, ClosingTheMenuAndAnsweringNoGoesBackToTheLogin) {
    TfrmMenuPrin* menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(menu, nullptr);
    caixas.answerConfirm(false);
    menu->close();
    EXPECT_FALSE(Terminando());
    apagaJanelasFechadas();
    EXPECT_EQ(login()->menu(), nullptr);
    EXPECT_TRUE(login()->isVisible());
    EXPECT_TRUE(login()->edtUsuSen()->text().isEmpty());

    TfrmMenuPrin* outro = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(outro, nullptr);
    EXPECT_EQ(outro->UsuarioLogado, QStringLiteral("CAIXA1"));
    // The second menu of the same run must show the version once, not add it to a caption that
    // already has it.
    EXPECT_EQ(outro->windowTitle().count(QStringLiteral("Versão")), 1);
    caixas.answerConfirm(false);
    outro->close();
}

// A logoff builds a chain: the first menu owns a second login, which opens a second menu.
// frmMenuPrin follows the newest menu and returns to the first when the second closes.
TEST_F(Checkout, LogoffStacksANewMenuAndGivesTheOldOneBack) {
    TfrmMenuPrin* primeiro = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(primeiro, nullptr);
    // This call returns while the new login is still open, so the test can go on to type into it.
    primeiro->acao(QStringLiteral("actBtnLogoff"))->trigger();
    TfrmPedSenha* segundoLogin = primeiro->loginLogoff();
    ASSERT_NE(segundoLogin, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(segundoLogin));
    EXPECT_EQ(rotinasRegistradas(), QStringList{QStringLiteral("GERENTE:PedSenha")});

    TfrmMenuPrin* segundo = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"), segundoLogin);
    ASSERT_NE(segundo, nullptr);
    EXPECT_EQ(frmMenuPrin(), segundo);
    EXPECT_EQ(menusVisiveis(segundo), QStringList{QStringLiteral("&Principal")});

    // The latest menu receives the unhandled errors.
    TrataErroGlobal(db::Error(QStringLiteral("falha de teste")));
    EXPECT_TRUE(segundo->mLog()->toPlainText().contains(QStringLiteral("Error - falha de teste")));

    caixas.answerConfirm(false);
    segundo->close();
    apagaJanelasFechadas();
    EXPECT_EQ(primeiro->loginLogoff(), nullptr); // the logoff dialog closed with OK
    EXPECT_EQ(frmMenuPrin(), primeiro);
    EXPECT_FALSE(Terminando());

    // The first menu still records accesses under its own user.
    primeiro->acao(QStringLiteral("actAuditoriaAcesso"))->trigger();
    EXPECT_EQ(rotinasRegistradas().last(), QStringLiteral("GERENTE:UF_frmAuditoria"));
    // The log line uses the class name of the exception, here runtime_error and above Error for
    // db::Error, and the message loses its outer blanks.
    TrataErroGlobal(std::runtime_error("  outra falha  "));
    EXPECT_TRUE(primeiro->mLog()->toPlainText().endsWith(QStringLiteral("runtime_error - outra falha")));
}

// Every tool-bar button has a key, and no two actions share one.
TEST_F(Checkout, ToolBarKeysWithoutClashes) {
    TfrmMenuPrin* menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(menu, nullptr);
    QStringList teclas;
    // findChildren also returns the actions that are hidden for this user, so a clash with a
    // hidden entry counts too.
    for (const QAction* a : menu->findChildren<QAction*>())
        if (!a->shortcut().isEmpty()) teclas << a->shortcut().toString();
    // A key used twice makes this list shorter than the first one, and the failure message prints
    // all the keys.
    QStringList unicas = teclas;
    unicas.removeDuplicates();
    EXPECT_EQ(teclas.size(), unicas.size()) << teclas.join(u' ').toStdString();
    for (const char* botao : {"actBtnStatusSAT", "actBtnLogoff", "actBtnFinalizar"})
        EXPECT_FALSE(menu->acao(QLatin1String(botao))->shortcut().isEmpty()) << botao;
}

// This button ends the program even with the earlier menu waiting behind the dialog, whereas
// merely closing the dialog goes back to that menu.
TEST_F(Checkout, LogoffDialogSairEndsTheProgram) {
    TfrmMenuPrin* menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(menu, nullptr);
    // Qt delivers window shortcuts only to the active window, so Alt+L would be lost without this.
    menu->activateWindow();
    QTest::keyClick(menu, Qt::Key_L, Qt::AltModifier);
    ASSERT_NE(menu->loginLogoff(), nullptr);
    QTest::mouseClick(menu->loginLogoff()->BitBtn2(), Qt::LeftButton);
    EXPECT_TRUE(Terminando());
}

// The settings are written before the login because the sequence that opens the menu reads them.
// Thirty seconds become an interval of 30000 ms, and the date 2024-03-05 shows as 05/03/2024.
TEST_F(Checkout, StartUpSequenceAppliesTheSettings) {
    const QString logSAT = pasta.dir.file(QStringLiteral("sat.log"));
    sql(QStringLiteral(
        "UPDATE PARAMETRO SET PARTIMEOUTCAPMON = 30, PARHABTEF = 'S', PARDATCXA = '2024-03-05'"));
    sql(QStringLiteral("UPDATE PARAMETROS_SAT SET SAT_ARQ_LOG = ?"), {logSAT});
    // A payment left in state A makes the sequence announce that the last sale will be cancelled
    // and set the row to F.
    sql(QStringLiteral(
        "INSERT INTO TRANS_TEF (VENNUM, DESC_PAGTO, VALOR, SITUACAO) VALUES (7, 'CARTÃO', 10, 'A')"));

    TfrmMenuPrin* menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(caixas.texts(),
              (QStringList{kSemRetaguarda, QStringLiteral("Ocorreu um erro na venda utilizando a "
                                                          "forma de pagamento Cartão\rA última venda "
                                                          "será cancelada")}));
    EXPECT_EQ(valor(QStringLiteral("SELECT SITUACAO FROM TRANS_TEF WHERE VENNUM = 7")).toString(),
              QStringLiteral("F"));
    EXPECT_TRUE(menu->tmrVerifica()->isActive());
    EXPECT_EQ(menu->tmrVerifica()->interval(), 30000);
    EXPECT_EQ(menu->lblParDatCxa()->text(), QStringLiteral("05/03/2024"));
    EXPECT_TRUE(menu->acao(QStringLiteral("actTefFuncoesAdm"))->isVisible());
    EXPECT_FALSE(menu->acao(QStringLiteral("mnuParametros"))->isVisible()); // so still unreachable
    EXPECT_FALSE(menu->acao(QStringLiteral("actSintegra"))->isVisible());

    TrataErroGlobal(db::Error(QStringLiteral("sem papel")));
    QFile arquivo(logSAT);
    // The file is read while the program is still running, so the error line must have reached the
    // disk by the time TrataErroGlobal returns.
    ASSERT_TRUE(arquivo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(arquivo.readAll()).contains(QStringLiteral(" - Error - sem papel")));
    caixas.answerConfirm(false);
    menu->close();
}

// The login itself succeeds and the menu opens, but the steps after the version check do not run:
// the timer stays off and the user panel stays empty.
TEST_F(Checkout, VersionMismatchStopsTheSequence) {
    sql(QStringLiteral("UPDATE TVERSAO SET VERSAO = '0.0.0.1'"));
    TfrmMenuPrin* menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(caixas.count(), 2);
    EXPECT_EQ(caixas.last().icon, Prompt::Icon::Error);
    EXPECT_TRUE(caixas.last().text.startsWith(QStringLiteral("A versão do aplicativo não é compatível")));
    EXPECT_FALSE(menu->tmrVerifica()->isActive());
    EXPECT_TRUE(menu->painelStatus(1)->text().isEmpty());
    // Until a profile is applied nothing for managers shows.
    EXPECT_EQ(menusVisiveis(menu), QStringList{QStringLiteral("&Principal")});
    caixas.answerConfirm(false);
    menu->close();
}

TEST_F(Checkout, GeneralLogLinesReachThePanel) {
    // Added while no menu exists, this line has to be kept and shown once a menu opens.
    AdicionaLogGeral(false, QStringLiteral("antes do login"));
    TfrmMenuPrin* menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(menu, nullptr);
    AdicionaLogGeral(true, QStringLiteral("depois"));
    const QStringList linhas = menu->mLogGeral()->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(linhas.size(), 4);
    EXPECT_TRUE(linhas[0].endsWith(QStringLiteral(" - antes do login")));
    EXPECT_EQ(linhas[1], QString(167, QLatin1Char('-')));
    EXPECT_TRUE(linhas[2].endsWith(QStringLiteral(" - depois")));
    caixas.answerConfirm(false);
    menu->close();
}

// Needs both a correct password and a manager: CAIXA1 with its own valid password is refused just
// like a wrong password or a name with a quote.
TEST_F(Checkout, ValidaGerente) {
    TfrmMenuPrin* menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(menu, nullptr);
    // Drops the boxes shown during the login, so that the zero below counts only those of
    // ValidaGerente.
    caixas.clear();
    EXPECT_TRUE(menu->ValidaGerente(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1")));
    EXPECT_EQ(caixas.count(), 0);
    for (const auto& [nome, senha] :
         {std::pair{"GERENTE", "ERRADA"}, {"CAIXA1", "CX123"}, {"GER'ENTE", "SEGREDO1"}}) {
        EXPECT_FALSE(menu->ValidaGerente(QString::fromUtf8(nome), QString::fromUtf8(senha))) << nome;
        EXPECT_EQ(caixas.last().text, QStringLiteral("Usuário/Senha de Gerente inválido!"));
    }
    // The logged-in user's row is left where the login put it.
    EXPECT_EQ(data::dmVDA->tblUsuarios->asString(QStringLiteral("USUNOM")), QStringLiteral("CAIXA1"));
    caixas.answerConfirm(false);
    menu->close();
}

// Ending the program where no event loop runs yet (a start-up step, a test)
// must not make every later dialog return before it is shown.
TEST(shell_Terminacao, SemLacoRodandoAsJanelasSeguintesAindaAbrem) {
    shell::TerminaAplicacao();
    EXPECT_TRUE(shell::Terminando());
    shell::ReiniciaTerminacao();
    QDialog janela;
    // The value 7 differs from both Rejected (0) and Accepted (1), so exec can return it only if
    // the dialog really ran until this timer fired.
    QTimer::singleShot(0, &janela, [&janela] { janela.done(7); });
    EXPECT_EQ(janela.exec(), 7);
}
