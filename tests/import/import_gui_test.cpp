#include "shell/CapturaMensagem.h"
#include "shell/CapturaProdutosMenu.h"
#include "tests/import/ArquivoProdutos.h"
#include "tests/shell/Fixture.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

using namespace kpdv;
using namespace kpdv::test;

namespace {

// Records the progress windows shown while the test runs.
class VigiaJanelas : public QObject {
public:
    VigiaJanelas() { qApp->installEventFilter(this); }
    ~VigiaJanelas() override { qApp->removeEventFilter(this); }
    QStringList exibidas;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Show)
            if (auto* j = qobject_cast<shell::TfrmMensagem*>(o))
                exibidas << j->windowTitle() + QLatin1Char('|') + j->lblTitulo()->text() + QLatin1Char('|') +
                                j->lblMensagem()->text();
        return false;
    }
};

class CapturaNoMenu : public Checkout {
protected:
    void SetUp() override {
        shell::RegistraCapturaProdutos();
        Checkout::SetUp();
    }
    void TearDown() override {
        Checkout::TearDown();
        shell::Extensoes().capturaProdutos = nullptr;
    }
};

TEST_F(CapturaNoMenu, TimerTickLoadsTheWaitingFileWithTheProgressWindow) {
    TempDir captura;
    captura.write(QStringLiteral("PRODUTOS.txt"),
                  arquivoProdutos({registroProduto(produtoValido(1, QStringLiteral("PÃO FRANCÊS")))}));
    sql(QStringLiteral("UPDATE PARAMETRO SET PARDIRCAPMONITOR = ?, PARNOMARQCAPPRO = 'PRODUTOS'"),
        {captura.path() + QLatin1Char('/')});

    shell::TfrmMenuPrin* menu = entra(QStringLiteral("CAIXA1"), QStringLiteral("CX123"));
    ASSERT_NE(menu, nullptr);
    VigiaJanelas vigia;
    menu->tmrVerifica()->start(1);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return QFile::exists(captura.file(QStringLiteral("CAP.txt"))); }, 5000));
    menu->tmrVerifica()->stop();

    EXPECT_EQ(valor(QStringLiteral("SELECT PRODES FROM PRODUTOS")).toString(), QStringLiteral("PÃO FRANCÊS"));
    EXPECT_EQ(valor(QStringLiteral("SELECT USUARIO FROM TLOG_CAPTURA")).toString(), QStringLiteral("CAIXA1"));
    EXPECT_EQ(vigia.exibidas,
              QStringList{QStringLiteral(":: Mensagem ::|:: PDV Monitor ::|Capturando Arquivo de Produtos")});
    EXPECT_TRUE(
        menu->mLogGeral()->toPlainText().contains(QStringLiteral("Captura de Arquivo de Produtos - ")));
    apagaJanelasFechadas();
    EXPECT_TRUE(menu->findChildren<shell::TfrmMensagem*>().isEmpty()) << "the progress window is freed";
}

} // namespace
