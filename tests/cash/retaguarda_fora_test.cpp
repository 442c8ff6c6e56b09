// The cash windows and their tillfront-admin twins while the back office
// (the private PostgreSQL server) goes away and comes back.

#include "tests/admin/Roda.h"
#include "tests/shell/Fixture.h"
#include "tests/support/Janelas.h"
#include "tests/support/PgCluster.h"

#include "cash/AbeCxa.h"
#include "cash/JanelaCaixa.h"
#include "cash/LanMovimento.h"
#include "cash/RegistraCaixa.h"
#include "cash/RegraCaixa.h"
#include "cash/RegraFechamento.h"
#include "cash/RegraMovimento.h"
#include "cash/VerificaCaixa.h"
#include "widgets/controls/EditNumerico.h"

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <functional>

using namespace kpdv;

namespace {

QString script(const char* nome) {
    return qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/backoffice/") + QLatin1String(nome);
}

QDate hoje() {
    return QDate::currentDate();
}

// The back office on the private server, stopped by a test; started again
// whatever the test did.
struct RetaguardaPg {
    QString banco;
    explicit RetaguardaPg(const QString& pasta) {
        test::PgCluster& pg = test::PgCluster::shared();
        if (!pg.isRunning()) pg.startServer();
        banco = pg.createDatabase(QStringLiteral("caixa"));
        for (const char* s : {"schema.sql", "procedures.sql", "seed-demo.sql"})
            pg.runSqlFile(banco, script(s));
        pg.writeUdl(pasta, banco);
    }
    ~RetaguardaPg() {
        if (!test::PgCluster::shared().isRunning()) test::PgCluster::shared().startServer();
    }
    static void para() { test::PgCluster::shared().stopServer(); }
    static void volta() {
        test::PgCluster::shared().startServer();
        // The first attempt after a failure waits at most a second.
        QTest::qWait(1100);
    }
};

class CaixaRetaguardaFora : public test::Checkout {
protected:
    std::unique_ptr<RetaguardaPg> bo;
    QPointer<shell::TfrmMenuPrin> menu;
    QString usuario = QStringLiteral("CAIXA1");
    QString senha = QStringLiteral("CX123");
    bool paradaAoEntrar = false;

    void SetUp() override {
        bo = std::make_unique<RetaguardaPg>(pasta.dir.path());
        cash::RegistraCaixa();
        if (paradaAoEntrar) RetaguardaPg::para();
        Checkout::SetUp();
        menu = entra(usuario, senha);
        ASSERT_NE(menu, nullptr);
        sql(QStringLiteral("UPDATE PARAMETRO SET PAREMP = '1', Filial = 1, PARCODCAIXA = 1"));
        caixas.clear();
    }
    void TearDown() override {
        if (menu) {
            caixas.answerConfirm(false);
            menu->close();
        }
        Checkout::TearDown();
        bo.reset();
    }
    void abreDia() {
        sql(QStringLiteral("INSERT INTO CAIXA (CxaDat, CxaFunCxaIni, CxaSta) VALUES (?, '80.00', 'A')"),
            {hoje().startOfDay()});
        sql(QStringLiteral("UPDATE PARAMETRO SET PARDATCXA = ?"), {hoje().startOfDay()});
    }
    template <typename J> std::unique_ptr<J> mostra(J* j) {
        std::unique_ptr<J> janela(j);
        janela->setWindowModality(Qt::ApplicationModal);
        janela->show();
        janela->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(janela.get()));
        return janela;
    }
    static bool noLog(const QString& trecho) {
        for (const QString& l : LogGeral::instance().lines())
            if (l.contains(trecho)) return true;
        return false;
    }
};

class GerenteRetaguardaFora : public CaixaRetaguardaFora {
protected:
    GerenteRetaguardaFora() {
        usuario = QStringLiteral("GERENTE");
        senha = QStringLiteral("SEGREDO1");
    }
};

// A withdrawal, a removal and a supply while the back office is down: each is
// stored with the local clock and says so; once it is back, its clock again.
TEST_F(CaixaRetaguardaFora, MovementsGoOnWithTheLocalClockAndReconnect) {
    abreDia();
    struct Caso {
        const char* janela;
        cash::TipoMovimento tipo;
        std::function<cash::TfrmLanMovimento*()> cria;
    };
    const Caso casos[] = {
        {"TfrmLanSan", cash::TipoMovimento::Sangria, [this] { return new cash::TfrmLanSan(menu); }},
        {"TfrmLanRetCxa", cash::TipoMovimento::Retirada, [this] { return new cash::TfrmLanRetCxa(menu); }},
        {"TfrmLanAba", cash::TipoMovimento::Abastecimento, [this] { return new cash::TfrmLanAba(menu); }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.janela);
        const cash::DefinicaoMovimento& d = cash::Definicao(c.tipo);
        RetaguardaPg::para();
        auto j = mostra(c.cria());
        test::TeclaAtalho(j.get(), Qt::Key_N);
        ASSERT_TRUE(j->Editando()) << (caixas.count() ? caixas.last().text.toStdString() : std::string());
        EXPECT_EQ(j->edtData->date(), hoje());
        EXPECT_EQ(j->stbLan->currentMessage(), cash::kMovimentoRelogioLocal);
        j->edtValor->setFocus();
        QTest::keyClicks(j->edtValor, QStringLiteral("12,34"));
        j->edtObs->setFocus();
        QTest::keyClicks(j->edtObs, QStringLiteral("sem servidor"));
        QTest::keyClick(j->edtObs, Qt::Key_Return);
        test::TeclaAtalho(j.get(), Qt::Key_S);
        ASSERT_FALSE(j->Editando()) << (caixas.count() ? caixas.last().text.toStdString() : std::string());
        EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM %1").arg(d.tabela)).toInt(), 1);
        EXPECT_TRUE(
            noLog(QStringLiteral("retaguarda sem conexão; gravado com a data e hora deste computador")))
            << LogGeral::instance().lines().join(u'\n').toStdString();

        RetaguardaPg::volta();
        test::TeclaAtalho(j.get(), Qt::Key_N);
        ASSERT_TRUE(j->Editando()) << (caixas.count() ? caixas.last().text.toStdString() : std::string());
        EXPECT_NE(j->stbLan->currentMessage(), cash::kMovimentoRelogioLocal);
        test::TeclaAtalho(j.get(), Qt::Key_C);
        test::TeclaAtalho(j.get(), Qt::Key_R);
        EXPECT_FALSE(j->isVisible());
        LogGeral::instance().reset();
    }
    EXPECT_TRUE(caixas.calls().isEmpty()) << caixas.last().text.toStdString();
}

class CaixaRetaguardaVoltou : public GerenteRetaguardaFora {
protected:
    CaixaRetaguardaVoltou() { paradaAoEntrar = true; }
};

// Started while the back office was down: once it is back, the windows reach
// it without a restart (the follow-up report reads its totals).
TEST_F(CaixaRetaguardaVoltou, FollowUpReachesTheBackOfficeOnceItIsBack) {
    abreDia();
    EXPECT_EQ(cash::RetaguardaAberta(), nullptr);
    RetaguardaPg::volta();
    db::Connection* r = cash::RetaguardaAberta();
    ASSERT_NE(r, nullptr) << cash::MotivoSemRetaguarda().toStdString();
    const cash::Acompanhamento a = cash::LeAcompanhamento(cash::ConexaoLocal(), r, hoje());
    EXPECT_NE(a.faturadoErp, cash::kSemConexaoRetaguarda);
    EXPECT_NE(a.canceladoErp, cash::kSemConexaoRetaguarda);
}

// Opening the day with the back office down: a cashier is refused; a manager
// opens with the local clock after the warning, audited and logged.
TEST_F(GerenteRetaguardaFora, ManagerOpensWithTheLocalClockAfterTheWarning) {
    RetaguardaPg::para();
    auto j = mostra(new cash::TfrmAbeCxa(menu));
    test::TeclaAtalho(j.get(), Qt::Key_A);
    ASSERT_TRUE(j->Editando());

    // No to the warning: nothing is written, the row stays in editing.
    caixas.answerConfirm(true);
    caixas.answerConfirm(false);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    ASSERT_EQ(caixas.count(), 2);
    EXPECT_EQ(caixas.last().text, cash::kConfirmaAberturaRelogioLocal);
    EXPECT_FALSE(caixas.last().defaultYes);
    EXPECT_TRUE(j->Editando());
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM CAIXA")).toInt(), 0);

    caixas.clear();
    caixas.answerConfirm(true);
    caixas.answerConfirm(true);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    ASSERT_FALSE(j->Editando()) << (caixas.count() ? caixas.last().text.toStdString() : std::string());
    EXPECT_EQ(valor(QStringLiteral("SELECT CxaSta FROM CAIXA")).toString(), QStringLiteral("A"));
    EXPECT_EQ(valor(QStringLiteral("SELECT ABERTURA_USUARIO FROM CAIXA")).toString(),
              QStringLiteral("GERENTE"));
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO WHERE ROTINA = 'AbeCxa' AND ACAO = ? "
                                   "AND USUARIO = 'GERENTE'"),
                    {cash::kAcaoAberturaRelogioLocal})
                  .toInt(),
              1);
    EXPECT_TRUE(noLog(QStringLiteral("aberto por GERENTE com a data e hora deste computador")));
    caixas.clear();
    EXPECT_TRUE(cash::VerificaCaixa());
    test::TeclaAtalho(j.get(), Qt::Key_R);
}

TEST_F(CaixaRetaguardaFora, CashierCannotOpenWithTheLocalClock) {
    RetaguardaPg::para();
    auto j = mostra(new cash::TfrmAbeCxa(menu));
    test::TeclaAtalho(j.get(), Qt::Key_A);
    caixas.answerConfirm(true);
    test::TeclaAtalho(j.get(), Qt::Key_S);
    ASSERT_EQ(caixas.count(), 2);
    EXPECT_TRUE(caixas.last().text.startsWith(cash::kAberturaSoGerente)) << caixas.last().text.toStdString();
    EXPECT_TRUE(j->Editando());
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM CAIXA")).toInt(), 0);
    test::TeclaAtalho(j.get(), Qt::Key_C);
    test::TeclaAtalho(j.get(), Qt::Key_R);
}

// The tillfront-admin twins: "cash open" refuses without --local-clock and
// opens with it; a withdrawal goes on and says so.
TEST_F(GerenteRetaguardaFora, AdminTwinsFollowTheSameRules) {
    RetaguardaPg::para();
    const QString dir = pasta.dir.path();
    test::Resultado r = test::roda(dir, {QStringLiteral("cash"), QStringLiteral("open")});
    EXPECT_NE(r.codigo, 0);
    EXPECT_TRUE(r.erro.contains(QStringLiteral("--local-clock"))) << r.erro.toStdString();
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM CAIXA")).toInt(), 0);

    r = test::roda(dir, {QStringLiteral("cash"), QStringLiteral("open"), QStringLiteral("--local-clock")});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(QStringLiteral("Retaguarda sem conexão"))) << r.saida.toStdString();
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO WHERE ACAO = ?"),
                    {cash::kAcaoAberturaRelogioLocal})
                  .toInt(),
              1);

    r = test::roda(dir, {QStringLiteral("cash"), QStringLiteral("withdraw"), QStringLiteral("--value"),
                         QStringLiteral("10,00"), QStringLiteral("--user"), usuario});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_TRUE(r.saida.contains(cash::kMovimentoRelogioLocal)) << r.saida.toStdString();
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM SANGRIA")).toInt(), 1);

    RetaguardaPg::volta();
    r = test::roda(dir, {QStringLiteral("cash"), QStringLiteral("supply"), QStringLiteral("--value"),
                         QStringLiteral("5,00"), QStringLiteral("--user"), usuario});
    ASSERT_EQ(r.codigo, 0) << r.erro.toStdString();
    EXPECT_FALSE(r.saida.contains(cash::kMovimentoRelogioLocal)) << r.saida.toStdString();
}

} // namespace
