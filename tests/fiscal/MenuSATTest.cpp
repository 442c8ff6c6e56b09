/*
 * Drives the checkout's main menu end to end and checks what each S@T action does to the device,
 * the screen and the disk. A test writes its settings and device state first, logs an operator in
 * through the real login form, triggers actions by object name, and then reads the log, the panel
 * fields, the files and the recorded prompts. Answers to file dialogs and input boxes are queued,
 * so they have to be loaded before the action that consumes them. The fiscal component, its hooks
 * and the log are global to the process, so the fixture resets them around each test.
 */
#include "fiscal/AdministracaoSAT.h"
#include "tests/fiscal/ApoioSAT.h"

#include "data/DataMod.h"
#include "foundation/BiblioPDV.h"
#include "foundation/Segredo.h"
#include "platform/db/Connection.h"
#include "platform/sat/cfe/CFeXml.h"
#include "shell/Aplicacao.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "shell/Tillfront.h"
#include "tests/support/RecordingPrompt.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace kpdv;
using namespace kpdv::shell;
using kpdv::test::PastaSAT;

namespace {

// Appears at start-up even when all goes well here, so the prompt counts in the tests begin at 1,
// not 0.
const QString kSemRetaguarda = QStringLiteral("Sem conexão com a base de retaguarda.");
// Expected right after the message above when the configured serial differs from the device's,
// except where the checkout issues NFC-e.
const QString kSerieErrada = QStringLiteral("Número de Série do S@T não condiz com o parametrizado no PDV. "
                                            "Impossível realizar vendas. Realize a correta "
                                            "parametrização e tente novamente.");

class MenuSAT : public ::testing::Test {
protected:
    PastaSAT pasta;
    test::RecordingPrompt caixas;
    std::unique_ptr<Inicio> inicio;
    QStringList arquivosAbertos; // answers of the open-file dialog, in order
    // Path the save dialog hands back; while it is empty the dialog acts as cancelled.
    QString arquivoSalvo;

    // A new fixture object is built for each test, but the termination state, the log and the S@T
    // registration outlive it, so they are put into a known state here before any window exists.
    void SetUp() override {
        ReiniciaTerminacao();
        LogGeral::instance().reset();
        fiscal::RegistraSAT();
        // Both callbacks capture this, so they must not outlive the fixture; TearDown replaces
        // them. The open callback takes paths from the front of the list, and an empty list counts
        // as the user cancelling.
        fiscal::setSeletorArquivos({[this](const QString&) -> std::optional<QString> {
                                        if (arquivosAbertos.isEmpty()) return std::nullopt;
                                        return arquivosAbertos.takeFirst();
                                    },
                                    [this](const QString&, const QString& nome) -> std::optional<QString> {
                                        // Checked on each save dialog, so an action that suggests
                                        // another file name fails the test even if the file is
                                        // then written correctly.
                                        EXPECT_EQ(nome, QStringLiteral("Rede.xml"));
                                        if (arquivoSalvo.isEmpty()) return std::nullopt;
                                        return arquivoSalvo;
                                    }});
    }
    // The order matters: the windows go first, while the component and the hooks they may use are
    // still there, and the component is released only after that.
    void TearDown() override {
        inicio.reset();
        // Objects passed to deleteLater() are normally destroyed by a running event loop, and none
        // runs between tests. Flushing them here keeps leftover widgets from surviving past the
        // release of the component.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Extensoes().criaServicoSAT = nullptr;
        fiscal::setSeletorArquivos({});
        fiscal::LiberaComponenteSAT();
        ReiniciaTerminacao();
    }

    // Starts the checkout only if the test has not already done so, which lets a test change the
    // database between start-up and login. A null result means that no menu was opened.
    TfrmMenuPrin* entra(const QString& nome, const QString& senha) {
        if (!inicio) {
            inicio = std::make_unique<Inicio>(pasta.dir.path());
            EXPECT_EQ(IniciaCheckout(*inicio), 0);
        }
        TfrmPedSenha* login = inicio->login();
        login->edtUsuNom()->setText(nome);
        login->edtUsuSen()->setText(senha);
        // Submits the form as an operator would, with Return in the password field; the events are
        // then processed so that queued work is done before the menu is read.
        QTest::keyClick(login->edtUsuSen(), Qt::Key_Return);
        QApplication::processEvents();
        return login->menu();
    }
    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The
    // test therefore goes on after a failed login, and callers need their own ASSERT_NE before
    // using the pointer.
    TfrmMenuPrin* gerente() {
        TfrmMenuPrin* m = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
        EXPECT_NE(m, nullptr);
        return m;
    }

    // The name must be that of an existing line edit, because the result of the search is used
    // directly.
    static QString campo(TfrmMenuPrin* m, const char* nome) {
        return m->findChild<QLineEdit*>(QLatin1String(nome))->text();
    }
    // Looks the action up by object name, so it still finds one whose caption changes or which
    // sits in a hidden menu. A failed ASSERT leaves only this helper, not the calling test.
    static void aciona(TfrmMenuPrin* m, const char* objeto) {
        QAction* a = m->findChild<QAction*>(QLatin1String(objeto));
        ASSERT_NE(a, nullptr) << objeto;
        a->trigger();
        QApplication::processEvents();
    }
    static QString logSAT(TfrmMenuPrin* m) { return m->mLog()->toPlainText(); }
    // A viewer that was never opened reads as empty text, so a check on its content fails cleanly
    // instead of crashing.
    static QString visualizador(TfrmMenuPrin* m, const QString& nome) {
        auto* v = m->findChild<QPlainTextEdit*>(nome);
        return v ? v->toPlainText() : QString();
    }
    // Opens the sealed column and returns the plain code, so tests can compare it with what was
    // typed; the raw column holds something else.
    QString codigoGuardado() const {
        return Segredo::abre(
            data::dmVDA->adoconnVendas->scalar(QStringLiteral("SELECT SAT_COD_ATIVACAO FROM PARAMETROS_SAT"))
                .toString());
    }

    // The data of a one-item sale, as the sale emission prepares it.
    static QString dadosVenda() {
        sat::CFe c;
        // The header comes from the live component's parameters, so this is to be called after
        // login, once start-up has set them.
        fiscal::PreencheCabecalho(fiscal::Componente().parametros(), c);
        c.ide.signAC = test::kSignAC;
        sat::Det d;
        d.nItem = 1;
        d.prod.cProd = QStringLiteral("1");
        d.prod.xProd = QStringLiteral("ARROZ");
        d.prod.CFOP = QStringLiteral("5102");
        d.prod.uCom = QStringLiteral("UN");
        // 2.0000 units at 5.00 make 10.00, the same amount as the single cash payment below.
        // Change one and the other has to follow for the sale to stay balanced.
        d.prod.qCom = Decimal::parse(QStringLiteral("2.0000"));
        d.prod.vUnCom = Decimal::parse(QStringLiteral("5.00"));
        // Only the CST side is filled, with its 18.00 rate; the CSOSN stays blank, since an item
        // carries one or the other.
        d.imposto.ICMS = sat::Icms{0, sat::CstIcms::cst00, sat::Csosn::csosnVazio,
                                   Decimal::parse(QStringLiteral("18.00")), std::nullopt};
        d.imposto.PIS.CST = sat::CstPis::pis04;
        d.imposto.COFINS.CST = sat::CstCofins::cof04;
        c.det << d;
        c.pgto.MPs << sat::MP{sat::CodigoMP::mpDinheiro, Decimal::parse(QStringLiteral("10.00")), QString()};
        return sat::gerarXml(c);
    }
};

// Keeps the menu's order, so comparing the result checks the sequence as well as what is hidden. A
// visible separator without text would show up as an empty entry.
QStringList visiveis(QMenu* menu) {
    QStringList r;
    for (QAction* a : menu->actions())
        if (a->isVisible()) r << a->text();
    return r;
}

} // namespace

// The device is activated before login, so everything up to the first triggered action is the work
// of start-up alone.
TEST_F(MenuSAT, StartUpInitializesQueriesAndFillsTheStatusPanel) {
    pasta.ativa();
    TfrmMenuPrin* m = gerente();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(caixas.texts(), QStringList{kSemRetaguarda});
    EXPECT_TRUE(fiscal::Componente().Inicializado());
    EXPECT_EQ(campo(m, "edtNumSerie"), test::kSerie);
    EXPECT_EQ(campo(m, "edtStatusSAT"), QStringLiteral("DESBLOQUEADO"));
    EXPECT_EQ(campo(m, "edtVersaoLayout"), QStringLiteral("00.08"));
    EXPECT_EQ(campo(m, "edtCertEmissao"), QDate::currentDate().toString(QStringLiteral("dd/MM/yyyy")));
    // Only the total is fixed; the part before the slash is left open.
    EXPECT_TRUE(campo(m, "edtMemoria").endsWith(QStringLiteral("/4 GB")));
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("-- Fim Consulta Status Operacional")));
    // A reply is a list of fields split by pipes, with the session number first and the return
    // code second. Matching the code with both pipes keeps it from being found inside a longer
    // number.
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|10000|")));
    EXPECT_TRUE(fiscal::NumeroSerieConfere());
    EXPECT_TRUE(m->tmrVerifica()->isActive());

    // The first caption is that of a toggle: it offers release because the component is already
    // initialized, and changes once that is done.
    EXPECT_EQ(visiveis(m->findChild<QMenu*>(QStringLiteral("mnuSATAtivacao"))),
              (QStringList{QStringLiteral("DesInicializar"), QStringLiteral("Ativar S@T"),
                           QStringLiteral("Comunicar Certificado"), QStringLiteral("Associar Assinatura"),
                           QStringLiteral("Bloquear S@T"), QStringLiteral("Desbloquar S@T"),
                           QStringLiteral("Trocar Código de Ativação")}));
    EXPECT_TRUE(m->findChild<QMenu*>(QStringLiteral("mnuSAT"))->menuAction()->isVisible());

    // Released and initialized again from the menu.
    aciona(m, "actInicializarSAT");
    // One action does both jobs. The first trigger releases the component and turns the caption to
    // "Inicializar"; the second, further down, initializes it again.
    EXPECT_FALSE(fiscal::Componente().Inicializado());
    EXPECT_EQ(m->findChild<QAction*>(QStringLiteral("actInicializarSAT"))->text(),
              QStringLiteral("Inicializar"));
    aciona(m, "actBtnStatusSAT"); // refused while released: a log line, nothing shown
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("ErroSAT - SAT não inicializado")));
    aciona(m, "actInicializarSAT");
    EXPECT_TRUE(fiscal::Componente().Inicializado());
    // Still just the start-up message: the release, the refused query and the new initialization
    // opened no box.
    EXPECT_EQ(caixas.count(), 1);

    // The file log has the component's lines, never the activation code.
    const QString arquivo = pasta.logArquivo();
    EXPECT_TRUE(arquivo.contains(QStringLiteral("ConsultarStatusOperacional")));
    EXPECT_FALSE(arquivo.contains(test::kCodigo));
    EXPECT_FALSE(logSAT(m).contains(test::kCodigo));
    // Queued before close(), because a confirmation asked while the window closes takes its answer
    // from the queue at that moment.
    caixas.answerConfirm(false);
    m->close();
}

// The configured serial, 900000002, is not the one the device reports, so the mismatch message
// follows the start-up one and the comparison stays false for later callers.
TEST_F(MenuSAT, CashierSeesNoSatMenuAndAWrongSerialIsReported) {
    pasta.ativa();
    pasta.param(QStringLiteral("SAT_NR_SERIE_EQP"), QStringLiteral("900000002"));
    TfrmMenuPrin* m = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(caixas.texts(), (QStringList{kSemRetaguarda, kSerieErrada}));
    EXPECT_EQ(caixas.last().icon, Prompt::Icon::Information);
    EXPECT_FALSE(fiscal::NumeroSerieConfere());
    QStringList barra;
    // A hidden menu remains in the bar's action list, so hidden entries are skipped before looking
    // for the S@T caption.
    for (QAction* a : m->findChild<QMenuBar*>()->actions())
        if (a->isVisible()) barra << a->text();
    EXPECT_FALSE(barra.contains(QStringLiteral("S@T")));
    EXPECT_TRUE(m->mLog()->isHidden());
    caixas.answerConfirm(false);
    m->close();
}

// A checkout that issues NFC-e keeps the S@T menu, but the device's serial
// no longer speaks of stopping sales.
TEST_F(MenuSAT, OnTheNfcePathTheSerialDoesNotStopSales) {
    // Same mismatch as in the cashier test, so the emission type is the only thing that can
    // account for the missing message.
    pasta.ativa();
    pasta.param(QStringLiteral("SAT_NR_SERIE_EQP"), QStringLiteral("900000002"));
    // Started here rather than in entra() because the UPDATE below needs the open sales connection
    // and must take effect before the login opens the menu.
    inicio = std::make_unique<Inicio>(pasta.dir.path());
    ASSERT_EQ(IniciaCheckout(*inicio), 0);
    data::dmVDA->adoconnVendas->exec(QStringLiteral("UPDATE PARAMETROS_NFCE SET NFCE_EMISSAO = 'NFCE'"));
    TfrmMenuPrin* m = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(caixas.texts(), QStringList{kSemRetaguarda});
    caixas.answerConfirm(false);
    m->close();
}

TEST_F(MenuSAT, ActivationSignatureAndActivationCodeChange) {
    // A device fresh from the factory: the start-up query is refused.
    TfrmMenuPrin* m = gerente();
    ASSERT_NE(m, nullptr);
    // Initializing the component does not depend on the device being activated; only the query
    // fails, which leaves the panel empty.
    EXPECT_TRUE(fiscal::Componente().Inicializado());
    EXPECT_TRUE(campo(m, "edtNumSerie").isEmpty());

    aciona(m, "actAtivarSAT");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|04000|"))) << logSAT(m).toStdString();
    aciona(m, "actAssociarAssinatura");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|13000|")));
    aciona(m, "actBtnStatusSAT");
    EXPECT_EQ(campo(m, "edtNumSerie"), test::kSerie);

    // Cancelling any box sends nothing.
    caixas.answerInput(test::kCodigo);
    // The boxes come in a fixed order: current code, kind of code, new code. Here the first is
    // answered and the second is cancelled, and the command name must not reach the log.
    caixas.answerInput(std::nullopt);
    aciona(m, "actTrocarCodigoAtivacao");
    EXPECT_FALSE(logSAT(m).contains(QStringLiteral("TrocarCodigoDeAtivacao")));

    // A wrong current code: the device refuses and the stored code stays.
    caixas.answerInput(QStringLiteral("99999999"));
    caixas.answerInput(QStringLiteral("1"));
    caixas.answerInput(QStringLiteral("11112222"));
    aciona(m, "actTrocarCodigoAtivacao");
    // The stored code may change only after the device accepts. Otherwise the checkout would keep
    // a code the device does not know, and later commands would be refused.
    EXPECT_EQ(codigoGuardado(), test::kCodigo);
    EXPECT_FALSE(logSAT(m).contains(QStringLiteral("Código de Ativação trocado com sucesso")));

    caixas.answerInput(test::kCodigo);
    caixas.answerInput(QStringLiteral("1"));
    caixas.answerInput(QStringLiteral("11112222"));
    aciona(m, "actTrocarCodigoAtivacao");
    // Each full run asks three boxes, so the last three calls belong to the successful run: the
    // current code, then the kind at size() - 2, then the new code, which must be asked as a
    // password.
    const auto chamadas = caixas.calls();
    ASSERT_GE(chamadas.size(), 3);
    const auto& tipo = chamadas.at(chamadas.size() - 2);
    EXPECT_EQ(tipo.caption, QStringLiteral("Trocar Código de Ativação"));
    EXPECT_EQ(tipo.initial, QStringLiteral("1"));
    EXPECT_TRUE(chamadas.last().password);
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|18000|")));
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("-- Código de Ativação trocado com sucesso")));
    EXPECT_EQ(codigoGuardado(), QStringLiteral("11112222"));
    // Reads the column without opening it, so the comparison is with the stored form and not the
    // plain code.
    EXPECT_NE(
        data::dmVDA->adoconnVendas->scalar(QStringLiteral("SELECT SAT_COD_ATIVACAO FROM PARAMETROS_SAT")),
        QStringLiteral("11112222")); // sealed at rest

    // The next command goes with the new code.
    m->findChild<QLineEdit*>(QStringLiteral("edtNumSerie"))->clear();
    aciona(m, "actBtnStatusSAT");
    EXPECT_EQ(campo(m, "edtNumSerie"), test::kSerie);

    // Covers the old code, the new one and the mistyped one, both on screen and in the file, since
    // a refused attempt must not leak what was typed either.
    for (const QString& texto : {logSAT(m), pasta.logArquivo()}) {
        EXPECT_FALSE(texto.contains(test::kCodigo));
        EXPECT_FALSE(texto.contains(QStringLiteral("11112222")));
        EXPECT_FALSE(texto.contains(QStringLiteral("99999999")));
    }
    caixas.answerConfirm(false);
    m->close();
}

TEST_F(MenuSAT, QueriesTestsLogsAndBlocking) {
    pasta.ativa();
    TfrmMenuPrin* m = gerente();
    ASSERT_NE(m, nullptr);

    // Zero, text and a negative number are all refused before the device is called. The log is
    // cleared on each round so that the error found belongs to the current input.
    for (const char* ruim : {"0", "abc", "-5"}) {
        m->mLog()->clear();
        caixas.answerInput(QLatin1String(ruim));
        aciona(m, "actConsultarNumeroSessao");
        EXPECT_TRUE(logSAT(m).contains(QStringLiteral("ErroSAT - Numero de sessão informado é inválido")))
            << ruim;
        EXPECT_FALSE(logSAT(m).contains(QStringLiteral("ConsultarNumeroSessao"))) << ruim;
    }
    m->mLog()->clear();
    // A valid number gets through: the command name now appears in the log, which is what the
    // rounds above ruled out.
    caixas.answerInput(QStringLiteral("123456"));
    aciona(m, "actConsultarNumeroSessao");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("ConsultarNumeroSessao")));
    EXPECT_EQ(caixas.calls().last().caption, QStringLiteral("Consultar Número de Sessão"));

    aciona(m, "actConsultarSAT");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|08000|")));

    // Nothing prepared yet: nothing sent.
    m->mLog()->clear();
    aciona(m, "actTesteFimAFim");
    EXPECT_TRUE(logSAT(m).isEmpty()) << logSAT(m).toStdString();
    // The action sends whatever sale the component holds, so it has to be assigned by hand here;
    // with none it returned without a log line.
    fiscal::Componente().dadosVenda = dadosVenda();
    aciona(m, "actTesteFimAFim");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|09000|"))) << logSAT(m).toStdString();
    EXPECT_TRUE(visualizador(m, fiscal::kVisualizadorVenda).contains(QStringLiteral("<CFe>")));
    EXPECT_TRUE(QFile::exists(pasta.dir.file(fiscal::kVisualizadorVenda + QStringLiteral("-temp.xml"))));
    // The test sale is filed under its own "-teste" suffix. Exactly one file is expected because
    // the first trigger had nothing to send.
    EXPECT_EQ(QDir(pasta.dir.file(QStringLiteral("cfe/venda")))
                  .entryList({QStringLiteral("CFe*-teste.xml")})
                  .size(),
              1);

    // Differs from the path the box suggests, SAT.LOG, so finding the file here shows that the
    // typed answer is the one used.
    const QString arquivoLog = pasta.dir.file(QStringLiteral("extraido.log"));
    caixas.answerInput(arquivoLog);
    aciona(m, "actExtrairLogs");
    EXPECT_EQ(caixas.calls().last().caption, QStringLiteral("ExtrairLogs"));
    EXPECT_EQ(caixas.calls().last().initial, pasta.dir.file(QStringLiteral("SAT.LOG")));
    QFile extraido(arquivoLog);
    ASSERT_TRUE(extraido.open(QIODevice::ReadOnly));
    // Relies on the ConsultarSAT triggered earlier in this test; moving that step after the
    // extraction would break this check.
    EXPECT_TRUE(extraido.readAll().contains("ConsultarSAT"));

    // Blocking does not get checked through its own reply: the status is queried again after each
    // change, and the panel must follow the device there and back.
    aciona(m, "actBloquearSAT");
    aciona(m, "actBtnStatusSAT");
    EXPECT_EQ(campo(m, "edtStatusSAT"), QStringLiteral("BLOQUEIO_CONTRIBUINTE"));
    aciona(m, "actDesbloquearSAT");
    aciona(m, "actBtnStatusSAT");
    EXPECT_EQ(campo(m, "edtStatusSAT"), QStringLiteral("DESBLOQUEADO"));

    aciona(m, "actAtualizarSoftwareSAT");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|14000|")));
    // One start-up message, four session numbers ("0", "abc", "-5" and "123456") and one log path
    // make 6. The refused inputs therefore opened no message box of their own.
    EXPECT_EQ(caixas.count(), 1 + 4 + 1); // the start-up message and the input boxes only
    caixas.answerConfirm(false);
    m->close();
}

TEST_F(MenuSAT, NetworkConfigurationFromTheSettings) {
    pasta.ativa();
    pasta.param(QStringLiteral("REDE_LAN_TIPO"), QStringLiteral("2"));
    // The spaces around the address are deliberate: the generated XML must carry it trimmed.
    pasta.param(QStringLiteral("REDE_LAN_IP"), QStringLiteral(" 192.168.10.20 "));
    pasta.param(QStringLiteral("REDE_LAN_MASK"), QStringLiteral("255.255.255.0"));
    pasta.param(QStringLiteral("REDE_LAN_GW"), QStringLiteral("192.168.10.1"));
    pasta.param(QStringLiteral("REDE_PROXY"), QStringLiteral("1"));
    pasta.param(QStringLiteral("REDE_PROXY_IP"), QStringLiteral("192.168.10.2"));
    pasta.param(QStringLiteral("REDE_PROXY_PORTA"), QStringLiteral("3128"));
    pasta.param(QStringLiteral("REDE_PROXY_SENHA"), QStringLiteral("proxy-secreta"));
    TfrmMenuPrin* m = gerente();
    ASSERT_NE(m, nullptr);

    // Set before the action, because the save dialog asks for it while the action runs.
    arquivoSalvo = pasta.dir.file(QStringLiteral("Rede.xml"));
    aciona(m, "actGerarXmlInterfaceRede");
    const QString mostrado = visualizador(m, fiscal::kVisualizadorRede);
    EXPECT_TRUE(mostrado.contains(QStringLiteral("\n   <lanIP>192.168.10.20</lanIP>")));
    // The password is masked on screen and in the viewer's temporary file. Only the file the user
    // chose to save holds the real one, because the device needs it.
    EXPECT_TRUE(mostrado.contains(QStringLiteral("<proxy_senha>****</proxy_senha>")));
    QFile temp(pasta.dir.file(fiscal::kVisualizadorRede + QStringLiteral("-temp.xml")));
    ASSERT_TRUE(temp.open(QIODevice::ReadOnly));
    EXPECT_FALSE(temp.readAll().contains("proxy-secreta"));
    QFile salvo(arquivoSalvo);
    ASSERT_TRUE(salvo.open(QIODevice::ReadOnly));
    EXPECT_TRUE(salvo.readAll().contains("<proxy_senha>proxy-secreta</proxy_senha>"));
    // As that file holds the password in clear, neither the group nor others may read it; the
    // masked permission bits must come out empty.
    EXPECT_EQ(salvo.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());

    aciona(m, "actConfigurarInterfaceRede");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|12000|"))) << logSAT(m).toStdString();
    EXPECT_FALSE(logSAT(m).contains(QStringLiteral("proxy-secreta")));
    // Asks the device itself rather than trusting the log. Type 2 in the settings comes back as
    // IPFIX, with the trimmed address.
    const auto status = fiscal::Componente().ConsultarStatusOperacional();
    EXPECT_EQ(status.TIPO_LAN, QStringLiteral("IPFIX"));
    EXPECT_EQ(status.LAN_IP, QStringLiteral("192.168.10.20"));

    // A file read back goes to the device; a bad one is refused before it.
    pasta.dir.write(QStringLiteral("dhcp.xml"),
                    "<config><tipoInter>ETHE</tipoInter><tipoLan>DHCP</tipoLan></config>");
    pasta.dir.write(QStringLiteral("ruim.xml"), "<config><tipoLan>MODEM</tipoLan></config>");
    // Two triggers take one file each, the bad one first, so the refusal is seen before anything
    // valid is read.
    arquivosAbertos = {pasta.dir.file(QStringLiteral("ruim.xml")),
                       pasta.dir.file(QStringLiteral("dhcp.xml"))};
    // The earlier configuration logged its own command, which would spoil the check below that
    // nothing was sent.
    m->mLog()->clear();
    aciona(m, "actLerXmlInterfaceRede");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("ErroSAT - Valor inválido em config/tipoLan")));
    EXPECT_FALSE(logSAT(m).contains(QStringLiteral("ConfigurarInterfaceDeRede")));
    aciona(m, "actLerXmlInterfaceRede");
    // The device was on IPFIX before, so DHCP can only have come from the file just read.
    EXPECT_EQ(fiscal::Componente().ConsultarStatusOperacional().TIPO_LAN, QStringLiteral("DHCP"));
    caixas.answerConfirm(false);
    m->close();
}

TEST_F(MenuSAT, CancellationFromAFileAndPrinting) {
    pasta.ativa();
    // Naming a PDF path as the printer turns printing into a file the test can look for.
    pasta.param(QStringLiteral("IMP_IMPRESSORA"), pasta.dir.file(QStringLiteral("extrato.pdf")));
    TfrmMenuPrin* m = gerente();
    ASSERT_NE(m, nullptr);

    aciona(m, "actImprimirXmlVenda");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("ErroSAT - Nenhum CF-e carregado")));
    EXPECT_FALSE(QFile::exists(pasta.dir.file(QStringLiteral("extrato.pdf"))));

    // Sent straight to the device, not through the menu, to get a real authorized sale. The
    // reply's file then serves both the reprint and the cancellation, so no other sale may come in
    // between.
    const sat::RespostaSAT venda = fiscal::Componente().dispositivo().EnviarDadosVenda(dadosVenda());
    ASSERT_EQ(venda.codigoRetorno(), 6000) << venda.textoOriginal().toStdString();
    const QString arquivoVenda = pasta.dir.file(QStringLiteral("venda.xml"));
    pasta.dir.write(QStringLiteral("venda.xml"), venda.arquivo());

    arquivosAbertos = {arquivoVenda};
    aciona(m, "actReimprimirXmlVenda");
    // The file was shown not to exist above, and a missing file has size 0, so any content comes
    // from this reprint.
    EXPECT_TRUE(QFileInfo(pasta.dir.file(QStringLiteral("extrato.pdf"))).size() > 0)
        << logSAT(m).toStdString();

    // Well-formed XML but without the data of a sale, so the refusal comes from checking the
    // content, before the device is asked to cancel.
    pasta.dir.write(QStringLiteral("nao-cfe.xml"), "<CFe><infCFe/></CFe>");
    arquivosAbertos = {pasta.dir.file(QStringLiteral("nao-cfe.xml")), arquivoVenda};
    aciona(m, "actGerarXmlCancelamento");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("ErroSAT - CF-e inválido")));
    EXPECT_FALSE(logSAT(m).contains(QStringLiteral("CancelarUltimaVenda")));
    aciona(m, "actGerarXmlCancelamento");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|07000|"))) << logSAT(m).toStdString();
    EXPECT_TRUE(visualizador(m, fiscal::kVisualizadorCancelamento).contains(QStringLiteral("<CFeCanc>")));
    // Both cancellation files are named after the key of the sale being cancelled, not after a key
    // of their own.
    const QString chave = venda.chaveConsulta();
    const QDir pastaCanc(pasta.dir.file(QStringLiteral("cfe/cancelamento")));
    EXPECT_TRUE(pastaCanc.exists(chave + QStringLiteral("-can-env.xml"))) << chave.toStdString();
    EXPECT_TRUE(pastaCanc.exists(chave + QStringLiteral("-can.xml")));
    EXPECT_EQ(caixas.count(), 1);
    caixas.answerConfirm(false);
    m->close();
}

TEST_F(MenuSAT, AHangingDeviceIsALogLineAndTheMenuStaysUsable) {
    pasta.ativa();
    TfrmMenuPrin* m = gerente();
    ASSERT_NE(m, nullptr);
    // Set before the hang is planted, so that the stuck call gives up after 400 ms and the test
    // stays short.
    fiscal::Componente().setTempoLimiteMs(400);
    fiscal::ConfiguraSAT();

    // The section names the command it affects, so other commands keep answering normally.
    pasta.falha("[ConsultarSAT]\ntravar=S\n");
    m->mLog()->clear();
    aciona(m, "actConsultarSAT");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("ErroSAT - ConsultarSAT"))) << logSAT(m).toStdString();
    EXPECT_TRUE(m->isVisible());
    pasta.semFalha();
    // Removing the fault does not free the call already stuck, and the device stays busy until it
    // ends. The wait is at most 100 rounds of 50 ms, about 5 seconds, with events processed on
    // each round so that queued work can finish.
    for (int i = 0; i < 100 && fiscal::Componente().dispositivo().ocupado(); ++i) {
        QApplication::processEvents();
        QThread::msleep(50);
    }
    m->mLog()->clear();
    aciona(m, "actConsultarSAT");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("|08000|"))) << logSAT(m).toStdString();

    // The code is the one for success but the fields after it are cut short, so a good code alone
    // must not be enough for the answer to be accepted.
    pasta.falha("[ConsultarStatusOperacional]\nresposta={sessao}|10000|incompleta\n");
    m->mLog()->clear();
    aciona(m, "actBtnStatusSAT");
    EXPECT_TRUE(logSAT(m).contains(QStringLiteral("ErroSAT"))) << logSAT(m).toStdString();
    EXPECT_EQ(campo(m, "edtNumSerie"), test::kSerie); // the panel keeps the last good answer
    pasta.semFalha();
    caixas.answerConfirm(false);
    m->close();
}
