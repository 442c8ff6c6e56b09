/*
 * Works the parameters window by keyboard, from the menu action to the values stored in the
 * database. The window is modal, so each test hands its steps to naJanela, which runs them inside
 * the window's event loop and returns once it has closed; stored values are checked after that. F2
 * starts editing, F3 saves, F4 cancels and Esc closes. A save with changes ends the program, so
 * TearDown has to repair the event loop for the next test. A derived fixture adds a reachable back
 * office.
 */
#include "tests/shell/Captura.h"
#include "tests/shell/Fixture.h"
#include "tests/support/Janelas.h"

#include "data/Senha.h"
#include "shell/UF_frmParametro.h"
#include "tests/support/PgCluster.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

using namespace kpdv;
using shell::TfrmParametro;

namespace {

// The manager logged in, the parameters window registered.
class JanelaParametros : public test::Checkout {
protected:
    // Becomes null by itself if the menu is destroyed, so TearDown does not close a window that is
    // gone.
    QPointer<shell::TfrmMenuPrin> menu;
    QStringList aberturaCaixas; // boxes shown while the window opened

    // Called before the base SetUp, for fixtures that need a back office; here it does nothing,
    // and the window opens without one.
    virtual void preparaRetaguarda() {}
    // The window is registered before the login creates the menu that opens it, and the back
    // office is prepared before Checkout::SetUp, so its connection file is already in the folder.
    // Boxes from the login are dropped at the end.
    void SetUp() override {
        shell::RegistraParametro();
        preparaRetaguarda();
        Checkout::SetUp();
        menu = entra(QStringLiteral("GERENTE"), QStringLiteral("SEGREDO1"));
        ASSERT_NE(menu, nullptr);
        caixas.clear();
    }
    void TearDown() override {
        if (shell::Terminando()) {
            // The program ended: event loops of later tests would return at
            // once until the application's own loop has run and stopped.
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
            // Runs until the timer above calls exit(0), so it returns almost at once with the
            // loop's state renewed.
            QCoreApplication::exec();
        } else if (menu) {
            caixas.answerConfirm(false);
            menu->close();
        }
        Checkout::TearDown();
    }

    // A key typed where the focus is, as a person at the screen does.
    static void tecla(QWidget* janela, int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        test::AtivaJanela(janela);
        // Looked up for each key, because the key before may have moved the focus or opened an
        // editor. With nothing focused the window itself gets the key.
        QWidget* alvo = QApplication::focusWidget() ? QApplication::focusWidget() : janela;
        QTest::keyClick(alvo, Qt::Key(k), m);
        // Lets queued work, such as focus changes and message boxes, finish before the caller
        // looks at the result.
        QTest::qWait(50);
    }
    // Goes to whatever has the focus and, unlike tecla, has no fallback, so something must be
    // focused first. After campo() the typed text replaces the old one, which is selected.
    static void digita(QWidget* janela, const QString& texto) {
        test::AtivaJanela(janela);
        QTest::keyClicks(QApplication::focusWidget(), texto);
    }
    // Puts the focus on the control of a column, on its page.
    static QLineEdit* campo(TfrmParametro* j, const char* coluna) {
        // Only line edits are accepted: a combo or a check box gives null and a reported failure,
        // so the tests reach those through Controle.
        auto* e = qobject_cast<QLineEdit*>(j->Controle(QLatin1String(coluna)));
        EXPECT_NE(e, nullptr) << coluna;
        if (!e) return nullptr;
        // Climbs from the field to the window. A tab page's parent is the tab widget's internal
        // stack, so the QTabWidget is the page's grandparent. Each level found is switched to the
        // page, which also handles tabs inside tabs. The field must be visible before it can take
        // the focus.
        for (QWidget* w = e; w; w = w->parentWidget())
            if (auto* abas = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget()
                                                                         : nullptr))
                abas->setCurrentWidget(w);
        e->setFocus();
        e->selectAll();
        return e;
    }

    // Opens the window from the menu and runs `passos` in it.
    void naJanela(const std::function<void(TfrmParametro*)>& passos) {
        // Tells whether the steps were reached. A failed ASSERT in the lambda leaves only the
        // lambda, so without this flag a window that never opened could go unnoticed.
        bool rodou = false;
        // Queued before the trigger, because trigger() does not return while the modal window is
        // open; the timer fires in that window's loop. The references to locals hold, as this
        // method is still waiting there.
        QTimer::singleShot(0, menu, [&] {
            auto* j = qobject_cast<TfrmParametro*>(QApplication::activeModalWidget());
            ASSERT_NE(j, nullptr);
            rodou = true;
            test::AtivaJanela(j);
            // Boxes from the opening are set aside, so the steps count only their own.
            aberturaCaixas = caixas.texts();
            caixas.clear();
            passos(j);
            // Hiding a modal window ends its loop. Steps that leave it open would otherwise keep
            // trigger() from returning.
            if (j->isVisible() && !shell::Terminando()) j->hide();
        });
        menu->acao(QStringLiteral("actParametrosSistema"))->trigger();
        EXPECT_TRUE(rodou);
    }
    // Rows in the change log. It stays at 0 after a refused or empty save, so the tests use it to
    // show that nothing was recorded.
    static int logs() { return valor(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO")).toInt(); }
};

TEST_F(JanelaParametros, BadFolderIsRefusedWithItsFieldThenTheSaveEndsTheProgram) {
    const QString cfe = pasta.dir.file(QStringLiteral("CFeVenda"));
    // Must exist for the second save to pass; the first one uses a subfolder that was never
    // created.
    ASSERT_TRUE(QDir().mkpath(cfe));
    naJanela([&](TfrmParametro* j) {
        EXPECT_EQ(j->windowTitle(), QStringLiteral(":: Parâmetros ::"));
        EXPECT_EQ(j->PainelStatus(2)->text(), QStringLiteral("UF_FrmParametro"));
        // The window opens for reading only: fields locked, Save disabled and the focus on the
        // button that starts editing.
        EXPECT_EQ(QApplication::focusWidget(), j->btnAlterar());
        EXPECT_FALSE(j->btnSalvar()->isEnabled());
        EXPECT_TRUE(campo(j, "PAREMP")->isReadOnly());

        tecla(j, Qt::Key_F2);
        ASSERT_TRUE(j->Editando());
        EXPECT_EQ(j->PainelStatus(1)->text(), QStringLiteral("Alterar"));
        EXPECT_EQ(j->pgcPrincipal()->currentIndex(), 0);
        EXPECT_TRUE(campo(j, "CONF_IDE_NUMEROCAIXA")->isReadOnly()); // filled only from the back office

        // Called for its effect: it shows the page, focuses the field and selects its text for the
        // typing that follows.
        campo(j, "SAT_PATH_CFE_VENDA");
        digita(j, cfe + QStringLiteral("/falta"));
        campo(j, "PAREMP");
        // Both kinds of quote, to show that the name reaches the database unchanged.
        digita(j, QStringLiteral("D'ÁVILA \"ATACADO\""));
        tecla(j, Qt::Key_F3);
        ASSERT_EQ(caixas.count(), 1);
        EXPECT_TRUE(caixas.last().text.startsWith(QStringLiteral("Diretório CFe Venda: ")));
        EXPECT_TRUE(caixas.last().text.contains(QStringLiteral("diretório não encontrado")));
        // Typing ended in another field, so the refusal itself has to bring the focus back to the
        // wrong one.
        EXPECT_EQ(QApplication::focusWidget(), j->Controle(QStringLiteral("SAT_PATH_CFE_VENDA")));
        EXPECT_TRUE(j->Editando());
        EXPECT_FALSE(shell::Terminando());
        // The company name was valid, yet no change is logged: one bad field holds back the whole
        // save.
        EXPECT_EQ(logs(), 0);

        caixas.clear();
        // Editing was never left, so the company name typed before is still pending and goes out
        // with this save.
        campo(j, "SAT_PATH_CFE_VENDA");
        digita(j, cfe);
        tecla(j, Qt::Key_F3);
        EXPECT_EQ(caixas.texts(),
                  QStringList{QStringLiteral(
                      "Alterações salvas com sucesso! O aplicativo fechará automaticamente para "
                      "efetivar as novas parametrizações. Por favor reabra o aplicativo.")});
        EXPECT_EQ(j->PainelStatus(1)->text(), QStringLiteral("Gravado"));
        EXPECT_TRUE(shell::Terminando());
    });
    // Read once the window has closed, from the database and not from the fields.
    EXPECT_EQ(valor(QStringLiteral("SELECT SAT_PATH_CFE_VENDA FROM PARAMETROS_SAT")).toString(), cfe);
    EXPECT_EQ(valor(QStringLiteral("SELECT PAREMP FROM PARAMETRO")).toString(),
              QStringLiteral("D'ÁVILA \"ATACADO\""));
    EXPECT_EQ(logs(), 3);
    EXPECT_EQ(valor(QStringLiteral("SELECT COUNT(*) FROM TLOG_CADASTRO WHERE USUARIO = 'GERENTE'")).toInt(),
              3);
    EXPECT_TRUE(rotinasRegistradas().contains(QStringLiteral("GERENTE:UF_frmParametro")));
}

TEST_F(JanelaParametros, NfcePathIsChosenByKeysAndRefusedUntilItsCertificateIsSet) {
    const QString certificado = pasta.dir.file(QStringLiteral("loja.pfx"));
    // An empty file will do: the save at the end accepts it, so only the path matters here and not
    // what the file holds.
    QFile f(certificado);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    naJanela([&](TfrmParametro* j) {
        tecla(j, Qt::Key_F2);
        // Alt+N is the mnemonic of the tab, marked by the & in its caption.
        tecla(j, Qt::Key_N, Qt::AltModifier);
        EXPECT_EQ(j->pgcPrincipal()->tabText(j->pgcPrincipal()->currentIndex()),
                  QStringLiteral("....&NFC-e...."));
        auto* emissao = qobject_cast<QComboBox*>(j->Controle(QStringLiteral("NFCE_EMISSAO")));
        ASSERT_NE(emissao, nullptr);
        // The stored code is the item's data, not its visible text. One Down moves from SAT to
        // NFCE, and from then on the emitter's fields are required.
        EXPECT_EQ(emissao->currentData().toString(), QStringLiteral("SAT"));
        emissao->setFocus();
        tecla(j, Qt::Key_Down);
        EXPECT_EQ(emissao->currentData().toString(), QStringLiteral("NFCE"));
        for (const char* segredo : {"NFCE_SENHA_CERTIFICADO", "NFCE_CSC"})
            EXPECT_EQ(campo(j, segredo)->echoMode(), QLineEdit::Password) << segredo;
        // The loop above ended on NFCE_CSC, and campo() left the focus there, so that is where
        // this text goes.
        digita(j, QStringLiteral("CSC-DA-LOJA"));

        tecla(j, Qt::Key_F3);
        // Many fields are still empty, but only the first one missing is reported, and it receives
        // the focus.
        ASSERT_EQ(caixas.count(), 1);
        EXPECT_EQ(caixas.last().text,
                  QStringLiteral("Certificado A1 (PKCS#12): Para emitir NFC-e informe o certificado A1."));
        EXPECT_EQ(QApplication::focusWidget(), j->Controle(QStringLiteral("NFCE_CERTIFICADO")));
        EXPECT_EQ(logs(), 0);

        caixas.clear();
        // The first pair is spelled out so that the list's element type can be deduced; the others
        // convert to it. The certificate file also serves as the authority bundle, and the
        // fixture's own folder as the place for the XML files.
        for (const auto& [coluna, texto] : {std::pair{"NFCE_CERTIFICADO", certificado},
                                            {"NFCE_SENHA_CERTIFICADO", QStringLiteral("pfx")},
                                            {"NFCE_BUNDLE_AC", certificado},
                                            {"NFCE_EMIT_CNPJ", QStringLiteral("12345678000195")},
                                            {"NFCE_EMIT_IE", QStringLiteral("110222336048")},
                                            {"NFCE_EMIT_XNOME", QStringLiteral("LOJA DEMO")},
                                            {"NFCE_EMIT_CMUN", QStringLiteral("3550308")},
                                            {"NFCE_PASTA_XML", pasta.dir.path()},
                                            {"NFCE_EMIT_XLGR", QStringLiteral("RUA DAS AMOSTRAS")},
                                            {"NFCE_EMIT_NRO", QStringLiteral("100")},
                                            {"NFCE_EMIT_XBAIRRO", QStringLiteral("CENTRO")},
                                            {"NFCE_EMIT_XMUN", QStringLiteral("SAO PAULO")},
                                            {"NFCE_EMIT_CEP", QStringLiteral("01001000")}}) {
            campo(j, coluna);
            digita(j, texto);
        }
        // The document always names the technical contact: the emitter refuses to start without it.
        tecla(j, Qt::Key_F3);
        // All that was filled in passes now, and the check moves on to the next missing field.
        ASSERT_EQ(caixas.count(), 1);
        EXPECT_EQ(caixas.last().text,
                  QStringLiteral("CNPJ: Para emitir NFC-e informe o CNPJ do responsável técnico."));
        EXPECT_EQ(QApplication::focusWidget(), j->Controle(QStringLiteral("NFCE_RESPTEC_CNPJ")));
        caixas.clear();
        for (const auto& [coluna, texto] : {std::pair{"NFCE_RESPTEC_CNPJ", QStringLiteral("11222333000181")},
                                            {"NFCE_RESPTEC_CONTATO", QStringLiteral("SUPORTE")},
                                            {"NFCE_RESPTEC_EMAIL", QStringLiteral("suporte@example.com")},
                                            {"NFCE_RESPTEC_FONE", QStringLiteral("1130000000")}}) {
            campo(j, coluna);
            digita(j, texto);
        }
        tecla(j, Qt::Key_F3);
        // On failure the texts of the boxes are printed, which name the field that was refused.
        EXPECT_TRUE(shell::Terminando()) << caixas.texts().join(QLatin1Char('\n')).toStdString();
    });
    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_EMISSAO FROM PARAMETROS_NFCE")).toString(),
              QStringLiteral("NFCE"));
    EXPECT_EQ(valor(QStringLiteral("SELECT NFCE_CERTIFICADO FROM PARAMETROS_NFCE")).toString(), certificado);
    // The secret must not be in the column as it was typed.
    EXPECT_NE(valor(QStringLiteral("SELECT NFCE_CSC FROM PARAMETROS_NFCE")).toString(),
              QStringLiteral("CSC-DA-LOJA"));
    EXPECT_EQ(logs(), 4);
}

TEST_F(JanelaParametros, NothingChangedKeepsTheProgramAndCloseAsksBeforeDiscarding) {
    naJanela([&](TfrmParametro* j) {
        // Without the back office the stored codes are shown, and the reason.
        ASSERT_EQ(aberturaCaixas.size(), 1);
        EXPECT_TRUE(
            aberturaCaixas.first().startsWith(QStringLiteral("Sem conexão com a base de retaguarda")));
        // Editing and saving with nothing typed is no save: the program goes on, editing ends and
        // the log stays empty.
        tecla(j, Qt::Key_F2);
        tecla(j, Qt::Key_F3);
        EXPECT_EQ(caixas.texts(), QStringList{QStringLiteral("Nenhuma alteração foi feita nos parâmetros.")});
        EXPECT_FALSE(shell::Terminando());
        EXPECT_FALSE(j->Editando());
        EXPECT_EQ(j->PainelStatus(1)->text(), QStringLiteral("Sem alterações"));

        // A typed change is not thrown away by a stray Esc.
        caixas.clear();
        tecla(j, Qt::Key_F2);
        QLineEdit* empresa = campo(j, "PAREMP");
        // Kept to compare with what cancelling restores.
        const QString antes = empresa->text();
        digita(j, QStringLiteral("OUTRA"));
        // With the answer no, Esc must leave both the window and the typed text as they were.
        caixas.answerConfirm(false);
        tecla(j, Qt::Key_Escape);
        EXPECT_EQ(caixas.last().kind, test::RecordingPrompt::Kind::Confirm);
        EXPECT_TRUE(j->isVisible());
        EXPECT_EQ(empresa->text(), QStringLiteral("OUTRA"));

        // F4 is itself the decision to discard: it restores the field even though questions are
        // still being answered no.
        tecla(j, Qt::Key_F4);
        EXPECT_FALSE(j->Editando());
        EXPECT_EQ(j->PainelStatus(1)->text(), QStringLiteral("Cancelado"));
        EXPECT_EQ(empresa->text(), antes);
        caixas.clear();
        tecla(j, Qt::Key_Escape); // nothing pending: no question
        EXPECT_EQ(caixas.count(), 0);
        EXPECT_FALSE(j->isVisible());
    });
    EXPECT_EQ(logs(), 0);
}

TEST_F(JanelaParametros, UserAddedFromTheGridByKeys) {
    naJanela([&](TfrmParametro* j) {
        tecla(j, Qt::Key_F2);
        QTableWidget* g = j->grdUsuarios();
        // The same climb as in campo(), which cannot be used here because the grid is not a line
        // edit.
        for (QWidget* w = g; w; w = w->parentWidget())
            if (auto* abas = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget()
                                                                         : nullptr))
                abas->setCurrentWidget(w);
        g->setFocus();
        const int antes = g->rowCount();
        // Insert adds the row and also makes its first cell ready, so the name can be typed at
        // once.
        tecla(j, Qt::Key_Insert);
        ASSERT_EQ(g->rowCount(), antes + 1);
        // Typed in lower case to show that the name and the password are both turned into
        // capitals: MARIA and M1X.
        digita(j, QStringLiteral("maria"));
        tecla(j, Qt::Key_Tab);
        digita(j, QStringLiteral("m1x"));
        tecla(j, Qt::Key_Tab);
        EXPECT_EQ(g->currentColumn(), 2);
        // Space ticks the third column, which is saved as user type G.
        tecla(j, Qt::Key_Space);
        const int r = g->rowCount() - 1;
        EXPECT_EQ(g->item(r, 0)->text(), QStringLiteral("MARIA"));
        // Eight asterisks for a password of three characters, so the mask does not give away its
        // length.
        EXPECT_EQ(g->item(r, 1)->text(), QStringLiteral("********"));
        EXPECT_EQ(g->item(r, 2)->checkState(), Qt::Checked);
        tecla(j, Qt::Key_F3);
        EXPECT_TRUE(shell::Terminando());
    });
    db::Dataset u(*data::dmVDA->adoconnVendas,
                  QStringLiteral("SELECT * FROM USUARIOS WHERE USUNOM = 'MARIA'"));
    u.open();
    ASSERT_EQ(u.recordCount(), 1);
    EXPECT_EQ(u.asString(QStringLiteral("USUTIP")), QStringLiteral("G"));
    // The column holds a verifier, not the password, so the check goes through ConfereSenha
    // instead of comparing texts.
    EXPECT_TRUE(data::ConfereSenha(u.asString(QStringLiteral("USUSEN")), QStringLiteral("M1X")));
}

TEST_F(JanelaParametros, EveryControlFitsFromTheSmallestToTheLargestScreen) {
    naJanela([&](TfrmParametro* j) {
        tecla(j, Qt::Key_F2);
        // If the window asked for more than this it could not shrink to the smallest screen, and
        // the resize below would not take effect.
        EXPECT_LE(j->minimumSizeHint().width(), 1024);
        EXPECT_LE(j->minimumSizeHint().height(), 740);
        for (const QSize tela : {QSize(1024, 740), QSize(1920, 1050)}) {
            j->resize(tela);
            QApplication::processEvents();
            // Collects every control that sticks out, as name@page, so one run reports them all
            // instead of stopping at the first.
            QStringList fora;
            auto* principal = j->pgcPrincipal();
            for (int p = 0; p < principal->count(); ++p) {
                principal->setCurrentIndex(p);
                // The tab widget nested in the page, or null; a page without one is visited once.
                auto* sub = principal->widget(p)->findChild<QTabWidget*>();
                const int paginas = sub ? sub->count() : 1;
                for (int s = 0; s < paginas; ++s) {
                    if (sub) sub->setCurrentIndex(s);
                    // The page just shown has to be laid out before its controls are measured.
                    QApplication::processEvents();
                    for (QWidget* w : j->findChildren<QWidget*>()) {
                        // Controls of the other pages are not visible and get their turn later;
                        // separate top-level windows are not part of this layout.
                        if (!w->isVisible() || w->isWindow()) continue;
                        bool rolavel = false;
                        // Looks for a scroll area among the ancestors and stops at the window.
                        for (QWidget* a = w->parentWidget(); a && a != j && !rolavel; a = a->parentWidget())
                            rolavel = qobject_cast<QScrollArea*>(a) != nullptr;
                        if (rolavel) continue; // reached by scrolling its page
                        // Positions are relative to each parent, so they are mapped to the window
                        // before comparing.
                        const QRect r(w->mapTo(j, QPoint(0, 0)), w->size());
                        if (!j->rect().contains(r))
                            fora << w->objectName() + QLatin1Char('@') + QString::number(p);
                    }
                    // Pictures are taken at the smaller size only, and on the first page just for
                    // its first inner page.
                    if (tela.width() == 1024 && (p != 0 || s == 0))
                        test::CapturaTela(j, QStringLiteral("parametros-%1-%2").arg(p).arg(s));
                }
            }
            EXPECT_TRUE(fora.isEmpty()) << fora.join(QLatin1Char(' ')).toStdString();
        }
        // Leaves editing, so nothing is pending when naJanela hides the window.
        tecla(j, Qt::Key_F4);
    });
}

// The same window with the reference back office reachable.
class JanelaComRetaguarda : public JanelaParametros {
protected:
    // Builds a database for the test and writes its connection file into the fixture's folder
    // before the login. KPDV_SOURCE_DIR must point to the source tree, where the scripts are.
    void preparaRetaguarda() override {
        test::PgCluster& pg = test::PgCluster::shared();
        const QString banco = pg.createDatabase(QStringLiteral("janela"));
        // The order matters: the tables come first, and the demonstration data goes in last.
        for (const char* s : {"schema.sql", "procedures.sql", "seed-demo.sql"})
            pg.runSqlFile(banco, qEnvironmentVariable("KPDV_SOURCE_DIR") + QStringLiteral("/backoffice/") +
                                     QLatin1String(s));
        pg.writeUdl(pasta.dir.path(), banco);
    }
};

TEST_F(JanelaComRetaguarda, RegisterCopiedByItsButtonIsStoredOnSave) {
    naJanela([&](TfrmParametro* j) {
        auto* filial = qobject_cast<QComboBox*>(j->Controle(QStringLiteral("Filial")));
        ASSERT_NE(filial, nullptr);
        // Unlike the fixture without a back office, no warning may appear on opening.
        EXPECT_TRUE(aberturaCaixas.isEmpty()) << aberturaCaixas.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(filial->currentText(), QStringLiteral("1 - COMERCIAL EXEMPLO ATACADO E VAREJO LTDA"));
        // Copying fills in fields, so the button waits until editing has started.
        EXPECT_FALSE(j->btnCopiaCaixaERP()->isEnabled());
        tecla(j, Qt::Key_F2);
        campo(j, "SAT_NR_SERIE_EQP");
        // A serial number no register has: the copy is refused with a message, and editing goes
        // on.
        digita(j, QStringLiteral("NAO-EXISTE"));
        tecla(j, Qt::Key_C, Qt::AltModifier);
        QTest::qWait(200); // a mnemonic clicks its button after a short animation
        EXPECT_EQ(caixas.texts(), QStringList{QStringLiteral(
                                      "Número de Série do Equipamento informado não condiz com nenhum Caixa "
                                      "cadastrado no ERP.")});

        caixas.clear();
        campo(j, "SAT_NR_SERIE_EQP");
        digita(j, QStringLiteral("900000001"));
        tecla(j, Qt::Key_C, Qt::AltModifier);
        QTest::qWait(200);
        EXPECT_EQ(caixas.texts(),
                  QStringList{QStringLiteral("Dados do Caixa copiados da Retaguarda com sucesso.")});
        // Read through Controle and not campo(), which would switch pages and move the focus.
        EXPECT_EQ(qobject_cast<QLineEdit*>(j->Controle(QStringLiteral("CONF_IDE_NUMEROCAIXA")))->text(),
                  QStringLiteral("001"));
        auto* ativacao = qobject_cast<QLineEdit*>(j->Controle(QStringLiteral("SAT_COD_ATIVACAO")));
        // The activation code came with the copy and must be masked like one typed by hand.
        EXPECT_EQ(ativacao->echoMode(), QLineEdit::Password);
        EXPECT_EQ(qobject_cast<QComboBox*>(j->Controle(QStringLiteral("SAT_MODELO")))->currentText(),
                  QStringLiteral("satDinamico_cdecl"));
        caixas.clear();
        tecla(j, Qt::Key_F3);
        EXPECT_TRUE(shell::Terminando());
    });
    EXPECT_EQ(valor(QStringLiteral("SELECT CONF_EMIT_CNPJ FROM PARAMETROS_SAT")).toString(),
              QStringLiteral("12345678000195"));
    // The register copied as text 001 is saved here as the number 1.
    EXPECT_EQ(valor(QStringLiteral("SELECT PARCODCAIXA FROM PARAMETRO")).toInt(), 1);
    // The prefix shows that the code was not stored as plain text.
    EXPECT_TRUE(valor(QStringLiteral("SELECT SAT_COD_ATIVACAO FROM PARAMETROS_SAT"))
                    .toString()
                    .startsWith(QStringLiteral("enc1:")));
}

} // namespace

// The scale and logo-stretch marks are one-character "S"/"N" columns: a
// stored "S" shows ticked, and ticking by keys saves "S".
TEST_F(JanelaParametros, ScaleAndStretchMarksSaveSimNao) {
    // Changed after the login but before the window opens, which is when the marks are read.
    sql(QStringLiteral("UPDATE PARAMETRO SET PARLOGEXT = 'S', PARHABBALANCA = 'N'"));
    naJanela([&](TfrmParametro* j) {
        auto* alongar = qobject_cast<QCheckBox*>(j->Controle(QStringLiteral("PARLOGEXT")));
        auto* balanca = qobject_cast<QCheckBox*>(j->Controle(QStringLiteral("PARHABBALANCA")));
        ASSERT_NE(alongar, nullptr);
        ASSERT_NE(balanca, nullptr);
        EXPECT_TRUE(alongar->isChecked());
        EXPECT_FALSE(balanca->isChecked());
        tecla(j, Qt::Key_F2);
        // Brings the mark's page to the front, since a hidden check box cannot take the focus.
        for (QWidget* w = balanca; w; w = w->parentWidget())
            if (auto* abas = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget()
                                                                         : nullptr))
                abas->setCurrentWidget(w);
        balanca->setFocus();
        tecla(j, Qt::Key_Space);
        EXPECT_TRUE(balanca->isChecked());
        tecla(j, Qt::Key_F3);
        // The columns hold one character, so a longer value would be refused with a message about
        // the maximum.
        EXPECT_FALSE(caixas.texts().join(QLatin1Char('\n')).contains(QStringLiteral("no máximo")))
            << caixas.texts().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(shell::Terminando());
    });
    // The first S is the scale mark just ticked, the second the stretch mark that was not touched
    // and must survive the save.
    EXPECT_EQ(valor(QStringLiteral("SELECT PARHABBALANCA || PARLOGEXT FROM PARAMETRO")).toString(),
              QStringLiteral("SS"));
}

// Card administrators are registered in the window by keys, checked by the
// same rule as card-admin, and audited with the settings.
TEST_F(JanelaParametros, CardAdministratorAddedByKeysIsCheckedAndSaved) {
    naJanela([&](TfrmParametro* j) {
        tecla(j, Qt::Key_F2);
        QTableWidget* g = j->grdCredenciadoras();
        for (QWidget* w = g; w; w = w->parentWidget())
            if (auto* abas = qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget()
                                                                         : nullptr))
                abas->setCurrentWidget(w);
        g->setFocus();
        tecla(j, Qt::Key_Insert);
        // The grid starts empty, so the new row is row 0, which the indexes below rely on.
        ASSERT_EQ(g->rowCount(), 1);
        digita(j, QStringLiteral("001"));
        tecla(j, Qt::Key_Tab);
        digita(j, QStringLiteral("rede exemplo"));
        tecla(j, Qt::Key_Tab);
        // The valid number ends in 81. The cell accepts this one; the check comes with the save.
        digita(j, QStringLiteral("11222333000182")); // a wrong check digit
        tecla(j, Qt::Key_Tab);
        EXPECT_EQ(g->item(0, 3)->checkState(), Qt::Checked); // active by default
        tecla(j, Qt::Key_Tab);
        tecla(j, Qt::Key_Space); // default
        tecla(j, Qt::Key_Tab);
        digita(j, QStringLiteral("r")); // the first key opens the cell's editor
        // A second call, because the focus is looked up anew and is now on the editor rather than
        // the grid.
        digita(j, QStringLiteral("ede"));
        // Tab commits the open editor, so the name is in the grid before saving.
        tecla(j, Qt::Key_Tab);
        tecla(j, Qt::Key_F3);
        ASSERT_EQ(caixas.count(), 1);
        EXPECT_TRUE(caixas.last().text.contains(QStringLiteral("CNPJ inválido")))
            << caixas.last().text.toStdString();
        // The refusal returns the focus to the grid and editing stays open, so the row can be
        // corrected in place.
        EXPECT_EQ(QApplication::focusWidget(), g);
        EXPECT_TRUE(j->Editando());

        caixas.clear();
        g->setCurrentCell(0, 2);
        g->editItem(g->item(0, 2));
        // The reopened editor still holds the refused number; selecting all of it makes the new
        // one replace it instead of being added to it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        digita(j, QStringLiteral("11222333000181"));
        tecla(j, Qt::Key_Tab);
        tecla(j, Qt::Key_F3);
        EXPECT_TRUE(shell::Terminando()) << caixas.texts().join(QLatin1Char('\n')).toStdString();
    });
    // SS is the active mark, set by default, followed by the default mark ticked with Space; no
    // bar stands between them. Names typed in lower case are stored in capitals.
    EXPECT_EQ(valor(QStringLiteral(
                        "SELECT CODIGO || '|' || EMPRESA || '|' || CNPJ || '|' || ATIVO || PADRAO || '|' "
                        "|| NOME_REDE FROM ADMINISTRADORAS_CARTAO"))
                  .toString(),
              QStringLiteral("001|REDE EXEMPLO|11222333000181|SS|REDE"));
    // The image before the change of a record that did not exist: the key's label is there, its
    // value empty.
    EXPECT_EQ(valor(QStringLiteral(
                        "SELECT FLASH_REG_1_ANT FROM TLOG_CADASTRO WHERE TABELA = 'ADMINISTRADORAS_CARTAO'"))
                  .toString(),
              QStringLiteral("CODIGO: |"));
}
