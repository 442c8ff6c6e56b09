#pragma once

#include "admin/Admin.h"
#include "data/DataMod.h"
#include "foundation/BiblioPDV.h"
#include "shell/Aplicacao.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "shell/Tillfront.h"
#include "tests/shell/Apoio.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace kpdv::test {

// A program folder as the admin tool prepares it: the local database with a
// manager GERENTE (password SEGREDO1) and a cashier CAIXA1 (password CX123).
struct PastaPrograma {
    TempDir dir;
    PastaPrograma() {
        qputenv("KESTROPDV_DIR", dir.path().toUtf8());
        admin({QStringLiteral("init"), QStringLiteral("--manager"), QStringLiteral("GERENTE")},
              QStringLiteral("SEGREDO1"));
        admin({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("CAIXA1")},
              QStringLiteral("CX123"));
    }
    void admin(const QStringList& argumentos, const QString& senha) {
        QString entradaTexto = senha + QLatin1Char('\n');
        QString saidaTexto, erroTexto;
        QTextStream entrada(&entradaTexto), saida(&saidaTexto), erro(&erroTexto);
        const int rc = admin::Executa(QStringList{QStringLiteral("--dir"), dir.path()} + argumentos, entrada,
                                      saida, erro);
        ASSERT_EQ(rc, 0) << erroTexto.toStdString();
    }
};

// The checkout started on that folder, its boxes answered by the test.
class Checkout : public ::testing::Test {
protected:
    PastaPrograma pasta;
    RecordingPrompt caixas;
    std::unique_ptr<shell::Inicio> inicio;

    void SetUp() override {
        shell::ReiniciaTerminacao();
        LogGeral::instance().reset();
        inicio = std::make_unique<shell::Inicio>(pasta.dir.path());
        ASSERT_EQ(shell::IniciaCheckout(*inicio), 0);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(inicio->login()));
    }
    void TearDown() override {
        inicio.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        shell::ReiniciaTerminacao();
    }

    shell::TfrmPedSenha* login() const { return inicio->login(); }

    // Types into the dialog as a user does and presses Enter.
    static void digita(shell::TfrmPedSenha* dialogo, const QString& nome, const QString& senha) {
        dialogo->edtUsuNom()->clear();
        dialogo->edtUsuSen()->clear();
        QTest::keyClicks(dialogo->edtUsuNom(), nome);
        QTest::keyClicks(dialogo->edtUsuSen(), senha);
        QTest::keyClick(dialogo->edtUsuSen(), Qt::Key_Return);
        QApplication::processEvents();
    }

    // A login that must succeed; the menu it opened.
    shell::TfrmMenuPrin* entra(const QString& nome, const QString& senha,
                               shell::TfrmPedSenha* dialogo = nullptr) {
        digita(dialogo ? dialogo : login(), nome, senha);
        shell::TfrmMenuPrin* menu = (dialogo ? dialogo : login())->menu();
        EXPECT_NE(menu, nullptr) << "no menu after login of " << nome.toStdString();
        return menu;
    }

    static void sql(const QString& comando, const QVariantList& valores = {}) {
        data::dmVDA->adoconnVendas->exec(comando, valores);
    }
    static QVariant valor(const QString& consulta, const QVariantList& valores = {}) {
        return data::dmVDA->adoconnVendas->scalar(consulta, valores);
    }
    static QStringList rotinasRegistradas() {
        db::Dataset ds(
            *data::dmVDA->adoconnVendas,
            QStringLiteral("SELECT USUARIO || ':' || ROTINA AS R FROM TAUDITORIA_USUARIOS ORDER BY rowid"));
        ds.open();
        QStringList r;
        for (; !ds.eof(); ds.next())
            r << ds.asString(QStringLiteral("R"));
        return r;
    }
    static void apagaJanelasFechadas() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

inline const QString kSemRetaguarda = QStringLiteral("Sem conexão com a base de retaguarda.");
inline const QString kLoginRecusado = QStringLiteral("Usuário ou Senha incorreto(s) !");

} // namespace kpdv::test
