// The menu's "Vendas" entry driven through the real checkout: login on a
// program folder whose SAT is the emulator, then the entry or its button.
#include "fiscal/AdministracaoSAT.h"
#include "foundation/BiblioPDV.h"
#include "sale/Cursor.h"
#include "sale/RegistraVendas.h"
#include "sale/Vendas.h"
#include "shell/Aplicacao.h"
#include "shell/CapturaProdutosMenu.h"
#include "shell/ExtensoesMenu.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "shell/Tillfront.h"
#include "tests/fiscal/ApoioSAT.h"
#include "tests/import/ArquivoProdutos.h"
#include "tests/support/RecordingPrompt.h"

#include "data/DataMod.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDate>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace kpdv;
using kpdv::test::PastaSAT;

namespace {

const QString kSerieErrada = QStringLiteral("Número de Série do S@T não condiz com o parametrizado no PDV. "
                                            "Impossível realizar vendas. Realize a correta "
                                            "parametrização e tente novamente.");
const QString kSemRetaguarda = QStringLiteral("Sem conexão com a base de retaguarda.");

class sale_Entrada : public ::testing::Test {
protected:
    PastaSAT pasta;
    test::RecordingPrompt caixas;
    std::unique_ptr<shell::Inicio> inicio;
    test::TempDir captura;

    void SetUp() override {
        shell::ReiniciaTerminacao();
        LogGeral::instance().reset();
        fiscal::RegistraSAT();
        sale::RegistraVendas();
        shell::RegistraCapturaProdutos();
        pasta.ativa();
        // A long timer period: only the sale entry imports during a test.
        pasta.param(QStringLiteral("PARTIMEOUTCAPMON"), QStringLiteral("3600"));
        pasta.param(QStringLiteral("PARDIRCAPMONITOR"), captura.path() + QLatin1Char('/'));
        pasta.param(QStringLiteral("PARNOMARQCAPPRO"), QStringLiteral("PRODUTOS"));
    }
    void TearDown() override {
        inicio.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell::ExtensoesMenu& ext = shell::Extensoes();
        ext.criaServicoSAT = nullptr;
        ext.entradaVendas = nullptr;
        ext.capturaProdutos = nullptr;
        ext.formulariosIniciais.remove(QStringLiteral("TfrmVendas"));
        ext.janelas.remove(QStringLiteral("Vendas"));
        fiscal::LiberaComponenteSAT();
        sale::RestauraCursor();
        shell::ReiniciaTerminacao();
    }

    shell::TfrmMenuPrin* entra(const QString& nome, const QString& senha) {
        inicio = std::make_unique<shell::Inicio>(pasta.dir.path());
        EXPECT_EQ(shell::IniciaCheckout(*inicio), 0);
        shell::TfrmPedSenha* login = inicio->login();
        login->edtUsuNom()->setText(nome);
        login->edtUsuSen()->setText(senha);
        QTest::keyClick(login->edtUsuSen(), Qt::Key_Return);
        QApplication::processEvents();
        shell::TfrmMenuPrin* menu = login->menu();
        EXPECT_NE(menu, nullptr);
        if (menu) {
            EXPECT_TRUE(menu->tmrVerifica()->isActive());
        }
        caixas.clear();
        return menu;
    }
    shell::TfrmMenuPrin* caixa() { return entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123")); }

    // Triggers the entry; `naTela` runs while the sale screen is open, then
    // F12 closes it. Returns whether the screen was shown.
    bool vendas(shell::TfrmMenuPrin* menu, const char* objeto = "actVendas",
                std::function<void(sale::TfrmVendas*)> naTela = {}) {
        bool exibida = false;
        QTimer vigia;
        vigia.setInterval(10);
        QObject::connect(&vigia, &QTimer::timeout, [&] {
            auto* tela = qobject_cast<sale::TfrmVendas*>(QApplication::activeModalWidget());
            if (!tela || !tela->isVisible()) return;
            vigia.stop();
            exibida = true;
            if (naTela) naTela(tela);
            QTest::keyClick(tela->focusWidget() ? tela->focusWidget() : tela, Qt::Key_F12);
        });
        vigia.start();
        QAction* a = menu->acao(QLatin1String(objeto));
        EXPECT_NE(a, nullptr) << objeto;
        if (a) a->trigger();
        QApplication::processEvents();
        return exibida;
    }

    static void sql(const QString& comando, const QVariantList& valores = {}) {
        data::dmVDA->adoconnVendas->exec(comando, valores);
    }
    static QVariant valor(const QString& consulta, const QVariantList& valores = {}) {
        return data::dmVDA->adoconnVendas->scalar(consulta, valores);
    }
    static void caixaDoDia(const char* status) {
        sql(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, 0, ?)"),
            {QDateTime(QDate::currentDate(), QTime(0, 0)), QString::fromLatin1(status)});
    }
    static int acessos(const QString& rotina) {
        return valor(QStringLiteral("SELECT COUNT(*) FROM TAUDITORIA_USUARIOS WHERE ROTINA = ?"), {rotina})
            .toInt();
    }
};

} // namespace

TEST_F(sale_Entrada, OpensTheSaleScreenAfterImportingTheWaitingProductFile) {
    shell::TfrmMenuPrin* menu = caixa();
    ASSERT_NE(menu, nullptr);
    caixaDoDia("A");
    captura.write(QStringLiteral("PRODUTOS.txt"),
                  test::arquivoProdutos(
                      {test::registroProduto(test::produtoValido(7, QStringLiteral("PÃO FRANCÊS")))}));

    QStringList lista;
    bool timerParado = false, cursorOculto = false, datasetsAbertos = false;
    ASSERT_TRUE(vendas(menu, "actBtnVendas", [&](sale::TfrmVendas* tela) {
        timerParado = !menu->tmrVerifica()->isActive();
        cursorOculto = sale::CursorOculto();
        datasetsAbertos = data::dmVDA->tblVenda->isOpen() && data::dmVDA->tblMovimento->isOpen();
        const QAbstractItemModel* m = tela->dbgProdutos()->model();
        for (int i = 0; i < m->rowCount(); ++i)
            lista << m->index(i, 0).data().toString();
    }));
    EXPECT_EQ(caixas.texts(), QStringList{});
    EXPECT_TRUE(timerParado);
    EXPECT_TRUE(cursorOculto);
    EXPECT_TRUE(datasetsAbertos);
    // The file was loaded before the screen listed the catalogue.
    EXPECT_EQ(lista, QStringList{QStringLiteral("PÃO FRANCÊS")});
    EXPECT_TRUE(QFile::exists(captura.file(QStringLiteral("CAP.txt"))));
    EXPECT_EQ(acessos(QStringLiteral("Vendas")), 1);

    // Closed: everything as it was.
    EXPECT_TRUE(menu->tmrVerifica()->isActive());
    EXPECT_FALSE(sale::CursorOculto());
    EXPECT_FALSE(data::dmVDA->tblVenda->isOpen());
    EXPECT_FALSE(data::dmVDA->tblMovimento->isOpen());

    // The menu entry does the same, with nothing left to import.
    EXPECT_TRUE(vendas(menu, "actVendas"));
    EXPECT_EQ(acessos(QStringLiteral("Vendas")), 2);
    caixas.answerConfirm(false);
    menu->close();
}

TEST_F(sale_Entrada, ClosedCashDayRefusesAndLeavesTheMenuRunning) {
    shell::TfrmMenuPrin* menu = caixa();
    ASSERT_NE(menu, nullptr);
    caixaDoDia("F");
    captura.write(QStringLiteral("PRODUTOS.txt"),
                  test::arquivoProdutos({test::registroProduto(test::produtoValido(7))}));
    EXPECT_FALSE(vendas(menu));
    EXPECT_EQ(caixas.texts(), QStringList{QStringLiteral("Data-Caixa atual(") +
                                          QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")) +
                                          QStringLiteral(") já finalizado. Venda bloqueada!")});
    EXPECT_TRUE(menu->tmrVerifica()->isActive());
    EXPECT_FALSE(sale::CursorOculto());
    // Refused before the import: the file still waits.
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM PRODUTOS")).toInt(), 0);
    EXPECT_EQ(acessos(QStringLiteral("Vendas")), 0);
    caixas.answerConfirm(false);
    menu->close();
}

TEST_F(sale_Entrada, SerialNumberMismatchStopsEveryUser) {
    pasta.param(QStringLiteral("SAT_NR_SERIE_EQP"), QStringLiteral("900000002"));
    shell::TfrmMenuPrin* menu = caixa();
    ASSERT_NE(menu, nullptr);
    caixaDoDia("A");
    EXPECT_FALSE(vendas(menu));
    EXPECT_EQ(caixas.texts(), QStringList{kSerieErrada});
    EXPECT_EQ(caixas.last().icon, Prompt::Icon::Information);
    EXPECT_TRUE(menu->tmrVerifica()->isActive());
    EXPECT_EQ(acessos(QStringLiteral("Vendas")), 0);
    caixas.answerConfirm(false);
    menu->close();
}

TEST_F(sale_Entrada, ReleasedSatIsInitializedAgainAndAFailureEndsTheEntry) {
    shell::TfrmMenuPrin* menu = caixa();
    ASSERT_NE(menu, nullptr);
    caixaDoDia("A");

    // Released from the menu: the entry initializes it again.
    menu->acao(QStringLiteral("actInicializarSAT"))->trigger();
    ASSERT_FALSE(fiscal::Componente().Inicializado());
    EXPECT_TRUE(vendas(menu));
    EXPECT_TRUE(fiscal::Componente().Inicializado());
    EXPECT_EQ(menu->acao(QStringLiteral("actInicializarSAT"))->text(), QStringLiteral("DesInicializar"));

    // Released again with the library gone: the error goes to the SAT log.
    menu->acao(QStringLiteral("actInicializarSAT"))->trigger();
    sql(QStringLiteral("UPDATE PARAMETROS_SAT SET SAT_PATH_DLL = ?"),
        {pasta.dir.file(QStringLiteral("nada/"))});
    data::dmVDA->adodtsSATParam->close();
    const qsizetype antes = menu->mLog()->toPlainText().size();
    EXPECT_FALSE(vendas(menu));
    EXPECT_FALSE(fiscal::Componente().Inicializado());
    EXPECT_TRUE(menu->mLog()->toPlainText().mid(antes).contains(QStringLiteral("Erro")))
        << menu->mLog()->toPlainText().mid(antes).toStdString();
    EXPECT_EQ(caixas.texts(), QStringList{});
    EXPECT_TRUE(menu->tmrVerifica()->isActive());
    caixas.answerConfirm(false);
    menu->close();
}

// Without a SAT service nothing can be initialized: the menu's serial field
// stands for a status query that matched.
TEST_F(sale_Entrada, WithoutTheSatServiceTheEntryAsksForInitialization) {
    shell::Extensoes().criaServicoSAT = nullptr;
    shell::TfrmMenuPrin* menu = caixa();
    ASSERT_NE(menu, nullptr);
    caixaDoDia("A");
    menu->findChild<QLineEdit*>(QStringLiteral("edtNumSerie"))->setText(test::kSerie);
    EXPECT_FALSE(vendas(menu));
    EXPECT_EQ(caixas.texts(), QStringList{QStringLiteral("Execute o processo de Inicialização S@T!")});
    EXPECT_TRUE(menu->tmrVerifica()->isActive());
    caixas.answerConfirm(false);
    menu->close();
}

// A database error while checking the serial number is asked about; any
// later error goes to the SAT log. Neither escapes the menu's handler.
TEST_F(sale_Entrada, ErrorsDuringTheEntryAreHandled) {
    shell::TfrmMenuPrin* menu = caixa();
    ASSERT_NE(menu, nullptr);
    sql(QStringLiteral("ALTER TABLE PARAMETROS_SAT RENAME TO PARAMETROS_SAT_X"));
    data::dmVDA->adodtsSATParam->close();
    caixas.answerConfirm(true);
    EXPECT_FALSE(vendas(menu));
    EXPECT_EQ(caixas.texts(),
              QStringList{QStringLiteral("Erro ao verificar Número de Série S@T, não será possível "
                                         "realizar vendas, deseja continuar mesmo assim?")});
    EXPECT_TRUE(caixas.last().defaultYes);
    EXPECT_FALSE(shell::Terminando());
    EXPECT_TRUE(menu->tmrVerifica()->isActive());

    // Answered No: the application ends.
    caixas.answerConfirm(false);
    EXPECT_FALSE(vendas(menu));
    EXPECT_TRUE(shell::Terminando());
    shell::ReiniciaTerminacao();
    sql(QStringLiteral("ALTER TABLE PARAMETROS_SAT_X RENAME TO PARAMETROS_SAT"));

    // The cash-day gate fails on the database: a SAT log line, the menu as it was.
    sql(QStringLiteral("ALTER TABLE CAIXA RENAME TO CAIXA_X"));
    caixas.clear();
    const qsizetype antes = menu->mLog()->toPlainText().size();
    EXPECT_FALSE(vendas(menu));
    EXPECT_EQ(caixas.texts(), QStringList{});
    EXPECT_FALSE(menu->mLog()->toPlainText().mid(antes).isEmpty());
    EXPECT_TRUE(menu->tmrVerifica()->isActive());
    EXPECT_FALSE(sale::CursorOculto());
    sql(QStringLiteral("ALTER TABLE CAIXA_X RENAME TO CAIXA"));
    caixas.answerConfirm(false);
    menu->close();
}
