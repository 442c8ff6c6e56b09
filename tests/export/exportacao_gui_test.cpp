#include "foundation/BiblioPDV.h"
#include "integration/ArquivoExportacao.h"
#include "integration/LayMov.h"
#include "integration/LayProd.h"
#include "integration/RegistraExportacao.h"
#include "integration/RemMovDia.h"
#include "integration/UF_GerArqRem.h"
#include "shell/ExtensoesMenu.h"
#include "tests/data/BancoTeste.h"
#include "tests/export/Vendas.h"
#include "tests/support/RecordingPrompt.h"

#include <QAction>
#include <QApplication>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

using namespace kpdv;
using namespace kpdv::integration;

namespace {

class Janelas : public ::testing::Test {
protected:
    test::TempDir pasta;
    std::unique_ptr<db::Connection> banco = test::BancoMigrado(pasta);
    QString saida = pasta.file(QStringLiteral("saida"));
    test::RecordingPrompt caixas;

    void SetUp() override {
        ASSERT_TRUE(QDir().mkpath(saida));
        banco->exec(QStringLiteral("UPDATE PARAMETRO SET PARDIRGERMOV = ?, PARCODCAIXA = 3"), {saida + u'/'});
        LogGeral::instance().reset();
        LogGeral::instance().setFolder(pasta.file(QStringLiteral("Logs")));
        test::VendasDoDia(*banco);
        test::CFeDasVendas(*banco);
    }
    void TearDown() override {
        SimulaDiscoCheio(-1);
        LogGeral::instance().setFolder({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static void mostra(QWidget* janela) {
        janela->show();
        QApplication::setActiveWindow(janela);
        janela->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(janela));
    }
    QStringList arquivos() const { return QDir(saida).entryList(QDir::Files | QDir::Hidden); }
    QString doDia(const QDate& d) const {
        return saida + u'/' + d.toString(QStringLiteral("ddMMyyyy")) + QStringLiteral("-3.TXT");
    }
};

// ---- Daily movement window -----------------------------------------------

TEST_F(Janelas, MovementWindowWritesTheChosenDayByKeys) {
    TfrmRemMovDia janela(*banco);
    mostra(&janela);
    EXPECT_EQ(janela.dtpDatRef()->date(), QDate::currentDate());
    EXPECT_FALSE(janela.anmExport()->isVisible());
    EXPECT_TRUE(janela.edtDirGer()->isReadOnly());

    janela.dtpDatRef()->setFocus();
    QTest::keyClicks(janela.dtpDatRef(), QStringLiteral("14/12/2026"));
    ASSERT_EQ(janela.dtpDatRef()->date(), QDate(2026, 12, 14));
    EXPECT_EQ(janela.edtDirGer()->text(), saida + QStringLiteral("/14122026.Txt"));

    caixas.answerConfirm(true);
    QTest::keyClick(janela.dtpDatRef(), Qt::Key_Return); // the window's OK button
    ASSERT_EQ(caixas.count(), 1);
    EXPECT_EQ(caixas.calls()[0].caption, QStringLiteral("Informativo !"));
    EXPECT_EQ(caixas.calls()[0].text,
              QStringLiteral("Confirma a Remessa do Movimento Diário selecionado acima ?"));
    EXPECT_EQ(arquivos(), QStringList{QStringLiteral("14122026-3.TXT")});
    EXPECT_EQ(janela.result(), QDialog::Accepted);
    EXPECT_FALSE(janela.isVisible());
    EXPECT_FALSE(janela.anmExport()->isVisible());
}

TEST_F(Janelas, MovementWindowAnswersAndFailures) {
    const struct {
        const char* nome;
        QDate dia;
        bool confirma;
        qint64 discoCheio;
        QString caixa; // the box after the question; empty: none
        Prompt::Icon icone;
    } casos[] = {
        {"não confirmada", QDate(2026, 12, 14), false, -1, {}, Prompt::Icon::Information},
        {"dia sem vendas", QDate(2026, 12, 13), true, -1,
         QStringLiteral("Não há vendas executadas nesta data"), Prompt::Icon::Information},
        {"disco cheio", QDate(2026, 12, 14), true, 100,
         QStringLiteral("Não há espaço disponível no dispositivo"), Prompt::Icon::Error},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        caixas.clear();
        SimulaDiscoCheio(c.discoCheio);
        TfrmRemMovDia janela(*banco);
        mostra(&janela);
        janela.dtpDatRef()->setDate(c.dia);
        caixas.answerConfirm(c.confirma);
        janela.btnExecutar()->setFocus();
        QTest::keyClick(janela.btnExecutar(), Qt::Key_Space);
        const auto chamadas = caixas.calls();
        ASSERT_EQ(chamadas.size(), c.caixa.isEmpty() ? 1 : 2);
        if (!c.caixa.isEmpty()) {
            EXPECT_TRUE(chamadas[1].text.contains(c.caixa)) << chamadas[1].text.toStdString();
            EXPECT_EQ(chamadas[1].icon, c.icone);
        }
        EXPECT_TRUE(arquivos().isEmpty());
        EXPECT_FALSE(janela.isVisible()); // closes whatever the answer
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// ---- Remittance window -----------------------------------------------------

TEST_F(Janelas, RemittanceWindowGeneratesByKeysAndCloses) {
    QPointer<TfrmGerArqRem> janela = new TfrmGerArqRem(*banco);
    mostra(janela);
    EXPECT_EQ(janela->windowTitle(), QStringLiteral(":: Período Geração Arq.Remessa ::"));
    janela->mskDtIni()->setFocus();
    QTest::keyClicks(janela->mskDtIni(), QStringLiteral("131226"));
    QTest::keyClick(janela->mskDtIni(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("141226"));
    EXPECT_EQ(janela->mskDtFim()->text(), QStringLiteral("14/12/26"));
    QTest::keyClick(janela->mskDtFim(), Qt::Key_G, Qt::ControlModifier);

    EXPECT_EQ(caixas.texts(), QStringList{QStringLiteral("Geração concluída com sucesso.")});
    EXPECT_EQ(arquivos(), QStringList{QFileInfo(doDia(QDate::currentDate())).fileName()});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(janela.isNull()); // freed when closed
}

TEST_F(Janelas, RemittanceWindowStaysOpenOnRefusalsAndErrors) {
    const struct {
        const char* nome;
        QString inicial, final;
        qint64 discoCheio;
        QStringList caixas;
        const char* foco;
    } casos[] = {
        {"período invertido",
         "100524",
         "090524",
         -1,
         {"A data inicial é maior que a data final"},
         "mskDtIni"},
        {"data final vazia", "100524", "", -1, {"Informe a data final"}, "mskDtFim"},
        {"erro de gravação", "131226", "141226", 0, {}, "mskDtFim"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        caixas.clear();
        SimulaDiscoCheio(c.discoCheio);
        QPointer<TfrmGerArqRem> janela = new TfrmGerArqRem(*banco);
        mostra(janela);
        janela->mskDtIni()->setFocus();
        QTest::keyClicks(janela->mskDtIni(), c.inicial);
        janela->mskDtFim()->setFocus();
        QTest::keyClicks(janela->mskDtFim(), c.final);
        QTest::keyClick(janela->mskDtFim(), Qt::Key_G, Qt::ControlModifier);
        const auto chamadas = caixas.calls();
        ASSERT_EQ(chamadas.size(), 1);
        if (c.caixas.isEmpty()) {
            EXPECT_EQ(chamadas[0].icon, Prompt::Icon::Error);
            EXPECT_TRUE(chamadas[0].text.contains(QStringLiteral("Não há espaço disponível")));
        } else {
            EXPECT_EQ(chamadas[0].text, c.caixas[0]);
        }
        ASSERT_FALSE(janela.isNull());
        EXPECT_TRUE(janela->isVisible());
        EXPECT_EQ(QApplication::focusWidget()->objectName(), QLatin1String(c.foco));
        EXPECT_TRUE(arquivos().isEmpty());
        QTest::keyClick(janela->mskDtFim(), Qt::Key_F, Qt::ControlModifier); // Fechar
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(janela.isNull());
    }
}

// ---- Layout windows ----------------------------------------------------------

QStringList linha(QTableWidget* grade, int i) {
    QStringList r;
    for (int c = 0; c < grade->columnCount(); ++c)
        r << grade->item(i, c)->text();
    return r;
}

TEST_F(Janelas, LayoutWindowsListTheWritersAndReadersFields) {
    TfrmLayMov mov;
    mostra(&mov);
    ASSERT_EQ(mov.grdVenda()->rowCount(), 20);
    ASSERT_EQ(mov.grdMovimento()->rowCount(), 13);
    EXPECT_EQ(linha(mov.grdVenda(), 0), (QStringList{"1", "3", "ID", "Ident. Registro (VDA)"}));
    EXPECT_EQ(linha(mov.grdVenda(), 8), (QStringList{"103", "19", "VENDAT", "Data e Hora da Venda"}));
    EXPECT_EQ(linha(mov.grdVenda(), 19), (QStringList{"278", "10", "PARCODCAIXA", "Código do Caixa"}));
    EXPECT_EQ(linha(mov.grdMovimento(), 12), (QStringList{"152", "3", "PROUND", "Unidade do Produto"}));
    EXPECT_EQ(mov.grdVenda()->horizontalHeaderItem(2)->text(), QStringLiteral("Cpo.Utilizado"));

    TfrmLayPro pro;
    mostra(&pro);
    ASSERT_EQ(pro.grdProdutos()->rowCount(), 12);
    EXPECT_EQ(linha(pro.grdProdutos(), 0), (QStringList{"1", "3", "ID", "Ident.Registro=\"PRO\""}));
    EXPECT_EQ(linha(pro.grdProdutos(), 9), (QStringList{"168", "7", "PROVRCMS", "% Comissão"}));
    EXPECT_EQ(linha(pro.grdProdutos(), 11), (QStringList{"187", "1", "PROTXTFISAPLTOD", "Aplica Redução"}));
}

TEST(Registro, MenuOpensTheExportWindowsByRoutine) {
    RegistraExportacao();
    for (const char* rotina : {"RemMovDia", "UF_GerArqRem", "LayMov", "LayProd"})
        EXPECT_TRUE(shell::Extensoes().janelas.contains(QLatin1String(rotina))) << rotina;
}

} // namespace
