/*
 * Drives the sales file entry of the main menu in a manager's session. The fixture registers the
 * export, logs in through the shared checkout fixture and keeps the menu; the test then triggers
 * the action, looks for the window among the application's top-level widgets and compares the
 * recorded accesses.
 */
#include "integration/RegistraExportacao.h"
#include "integration/UF_GerArqRem.h"
#include "tests/shell/Fixture.h"

#include <QAction>
#include <QPointer>

using namespace kpdv;

namespace {

class MenuExportacao : public test::Checkout {
protected:
    QPointer<shell::TfrmMenuPrin> menu;

    void SetUp() override {
        integration::RegistraExportacao();
        Checkout::SetUp();
        menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
        ASSERT_NE(menu, nullptr);
        caixas.clear();
    }
    void TearDown() override {
        if (menu) {
            // The answer is set before close(), so a confirmation asked during the close already
            // finds it.
            caixas.answerConfirm(false);
            menu->close();
        }
        Checkout::TearDown();
    }
    static integration::TfrmGerArqRem* janelaAberta() {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* j = qobject_cast<integration::TfrmGerArqRem*>(w); j && j->isVisible()) return j;
        return nullptr;
    }
};

TEST_F(MenuExportacao, SalesFileEntryRecordsTheAccessAndOpensAFreshWindowEachTime) {
    QAction* entrada = menu->acao(QStringLiteral("actGerarArqVendas"));
    ASSERT_NE(entrada, nullptr);
    EXPECT_TRUE(entrada->isVisible());
    entrada->trigger();
    QPointer<integration::TfrmGerArqRem> primeira = janelaAberta();
    ASSERT_FALSE(primeira.isNull());
    EXPECT_EQ(rotinasRegistradas().last(), QStringLiteral("GERENTE:UF_GerArqRem"));

    primeira->actFechar()->trigger();
    // A QPointer turns null only when its object is destroyed, so the closed window has to be
    // deleted before the next check.
    apagaJanelasFechadas();
    EXPECT_TRUE(primeira.isNull());
    entrada->trigger();
    ASSERT_NE(janelaAberta(), nullptr);
    EXPECT_EQ(rotinasRegistradas().count(QStringLiteral("GERENTE:UF_GerArqRem")), 2);
    janelaAberta()->close();
}

} // namespace
