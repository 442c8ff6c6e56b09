// The installer's window, offscreen, and the program's start-up gates.

#include "installer/UF_frmUpdate.h"
#include "platform/os/Os.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

using namespace kpdv;
using namespace kpdv::installer;
using kpdv::test::TempDir;

namespace {

// Same order as on the command line. The token must equal the one in semPausas().
ArgumentosAtualizador argumentos(const QString& pacote) {
    return {"TOKEN123", pacote, "1.0.5.0", "LOJA", "LOJA LTDA", "TARVELLO", "900001"};
}

// Sets no mail server, so a run that has something to report ends up writing it to a file.
ConfiguracaoAtualizador semPausas() {
    ConfiguracaoAtualizador c;
    c.token = "TOKEN123";
    c.pausaInicial = c.pausa = c.pausaSmtp = 0;
    return c;
}

// Keeps the event loop turning, which the window and its timers need in order to advance. After
// ten seconds it returns without failing, so the checks that follow it must detect a condition
// that was never met.
void espera(const std::function<bool()>& pronto) {
    QElapsedTimer t;
    t.start();
    while (!pronto() && t.elapsed() < 10000)
        QTest::qWait(20);
}

} // namespace

TEST(JanelaUpdate, FalhaMostradaEmVermelhoComLogGuardado) {
    // The folder is empty, so the run fails on the first file it looks for.
    TempDir dir;
    // Set up before the window so that it can answer and record any message box.
    test::RecordingPrompt caixas;
    TfrmUpdate janela(argumentos(dir.file("V1_0_5_0V1_0_6_0.qpk")), semPausas(), dir.path(),
                      "(11) 0000-0000");
    EXPECT_EQ(janela.windowTitle(), " :: Instalando Pacote de Atualizações ::");
    janela.show();
    // The result alone is not enough: the button and the log file checked below are settled only
    // when work has stopped.
    espera([&] {
        return janela.regras().resultado() == Atualizador::Resultado::Erro && !janela.regras().trabalhando();
    });
    EXPECT_TRUE(janela.rchStatus->toPlainText().contains("Erro: KestroPdv.udl não encontrado!"));
    EXPECT_TRUE(janela.rchStatus->toHtml().contains("#c00000"));
    EXPECT_TRUE(janela.imgErr->isVisible());
    EXPECT_FALSE(janela.imgOk->isVisible());
    EXPECT_TRUE(janela.btnFim->isEnabled());
    EXPECT_FALSE(janela.btnTry->isVisible());
    EXPECT_EQ(janela.pbProgresso->value(), 0);
    EXPECT_TRUE(QFile::exists(janela.regras().arquivoFallback()))
        << "no mail server: the log is kept in a file";
    // Finished: the window closes without a question.
    QTest::mouseClick(janela.btnFim, Qt::LeftButton);
    EXPECT_FALSE(janela.isVisible());
    EXPECT_EQ(caixas.count(), 0);
}

TEST(JanelaUpdate, FecharDuranteOTrabalhoPerguntaComNaoComoPadrao) {
    TempDir dir;
    test::RecordingPrompt caixas;
    ConfiguracaoAtualizador cfg = semPausas();
    // Far longer than the ten seconds espera() allows, so no step of the update begins during this
    // test.
    cfg.pausaInicial = 60000; // still working when the operator tries to close
    TfrmUpdate janela(argumentos(dir.file("V1_0_5_0V1_0_6_0.qpk")), cfg, dir.path());
    // Used in order: No for the close() at 200 ms, Yes for the Escape key at 400 ms.
    caixas.answerConfirm(false);
    caixas.answerConfirm(true);
    bool visivelAposNao = false, finalizarHabilitado = true;
    // Both timers are set before espera() takes over and fire while it runs. The values are stored
    // because the window has changed by the time they are checked.
    QTimer::singleShot(200, &janela, [&] {
        finalizarHabilitado = janela.btnFim->isEnabled();
        janela.close();
        visivelAposNao = janela.isVisible();
    });
    QTimer::singleShot(400, &janela, [&] { QTest::keyClick(&janela, Qt::Key_Escape); });
    janela.show();
    espera([&] { return !janela.isVisible() && !janela.regras().trabalhando(); });
    EXPECT_FALSE(finalizarHabilitado);
    EXPECT_TRUE(visivelAposNao) << "No keeps the window open";
    EXPECT_FALSE(janela.isVisible());
    ASSERT_EQ(caixas.count(), 2);
    EXPECT_EQ(caixas.last().caption, "Confirmação do Sistema");
    // No is the default, so an answer given without reading does not stop an update.
    EXPECT_FALSE(caixas.last().defaultYes);
    EXPECT_TRUE(caixas.last().text.startsWith("ATENÇÃO: A finalização deste aplicativo"));
    // Stopped before any step: nothing checked, nothing mailed.
    EXPECT_FALSE(janela.rchStatus->toPlainText().contains("Erro"));
    EXPECT_FALSE(QFile::exists(janela.regras().arquivoFallback()));
}

// Starts the real program. Each refusal must end with exit code 0 and no window; an open window
// would keep the process alive past the 15 seconds allowed.
TEST(ProgramaAtualizador, SemTokenOuComOutraCopiaTerminaCalado) {
    TempDir dir;
    dir.write("KestroPdv.ini", "[Atualizacao]\nToken=TOKEN123\n");
    // Must have the name and folder the program uses for its own lock. It is only created here and
    // is taken in the last case.
    os::LockFile outraCopia(dir.file("KestroPdvSATUpdate.lock"));
    const QStringList certos{
        "TOKEN123", dir.file("V1_0_5_0V1_0_6_0.qpk"), "1.0.5.0", "LOJA", "LTDA", "TARVELLO", "1"};
    struct Caso {
        const char* nome;
        QStringList args;
        bool travado;
    };
    for (const Caso& c :
         {Caso{"sem argumentos", {}, false},
          Caso{"token errado", QStringList{"ERRADO12"} + certos.mid(1), false},
          Caso{"cinco argumentos", certos.mid(0, 5), false}, Caso{"outra cópia", certos, true}}) {
        // Once taken, the lock is held until the test ends, so this case has to stay last or the
        // ones after it would stop for the wrong reason.
        if (c.travado) {
            ASSERT_TRUE(outraCopia.tryLock());
        }
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the program at the temporary folder, where it finds the token in KestroPdv.ini.
        env.insert("KESTROPDV_DIR", dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KPDV_UPDATE_EXE), c.args);
        ASSERT_TRUE(p.waitForFinished(15000)) << c.nome << ": a window was shown";
        EXPECT_EQ(p.exitCode(), 0) << c.nome;
    }
}
