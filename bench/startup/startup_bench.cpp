// Times, as whole processes, an empty Qt window shown, the checkout's start-up
// to its login window shown, and the same followed by a login to the main menu
// shown. Each is run several times in the same run and the medians are
// compared. Target: the checkout's start-up under 2x the empty window.
//
//   bench_startup [repetitions]    (QT_QPA_PLATFORM=offscreen or a display)
#include "admin/Admin.h"
#include "foundation/Prompt.h"
#include "shell/MenuPrin.h"
#include "shell/PedSenha.h"
#include "shell/Tillfront.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Boxes are answered silently: the run has no back office on purpose.
class PromptMudo : public kpdv::Prompt {
public:
    void show(const QString&, const QString&, Icon) override {}
    bool confirm(const QString&, const QString&, bool) override { return false; }
    std::optional<QString> input(const QString&, const QString&, const QString&, bool) override { return {}; }
};

// One measured process: shows what its mode asks for and exits.
int filho(int argc, char** argv, const QString& modo, const QString& pasta) {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    QApplication app(argc, argv);
    if (modo == QLatin1String("--vazia")) {
        QWidget w;
        w.resize(300, 170);
        w.show();
        return QTest::qWaitForWindowExposed(&w) ? 0 : 1;
    }
    PromptMudo mudo;
    kpdv::setPrompt(&mudo);
    kpdv::shell::Inicio inicio(pasta);
    if (kpdv::shell::IniciaCheckout(inicio) != 0 || !QTest::qWaitForWindowExposed(inicio.login())) return 1;
    if (modo == QLatin1String("--menu")) {
        inicio.login()->edtUsuNom()->setText(QStringLiteral("GERENTE"));
        inicio.login()->edtUsuSen()->setText(QStringLiteral("SEGREDO1"));
        QTest::keyClick(inicio.login()->edtUsuSen(), Qt::Key_Return);
        if (!inicio.login()->menu() || !QTest::qWaitForWindowExposed(inicio.login()->menu())) return 1;
    }
    kpdv::setPrompt(nullptr);
    return 0;
}

double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double executa(const QString& programa, const QString& modo, const QString& pasta) {
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(programa, {modo, pasta});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s falhou\n", qPrintable(modo));
        std::exit(1);
    }
    return double(t.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc >= 3) return filho(argc, argv, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));

    QCoreApplication app(argc, argv);
    QTemporaryDir pasta;
    qputenv("KESTROPDV_DIR", pasta.path().toUtf8());
    QString senha = QStringLiteral("SEGREDO1\n"), saida, erro;
    QTextStream in(&senha), out(&saida), err(&erro);
    if (kpdv::admin::Executa({QStringLiteral("--dir"), pasta.path(), QStringLiteral("init"),
                              QStringLiteral("--manager"), QStringLiteral("GERENTE")},
                             in, out, err) != 0) {
        std::fprintf(stderr, "init falhou: %s\n", qPrintable(erro));
        return 1;
    }

    const int repeticoes = argc > 1 ? std::max(1, atoi(argv[1])) : 11;
    const QString eu = QCoreApplication::applicationFilePath();
    std::vector<double> vazia, login, menu;
    executa(eu, QStringLiteral("--vazia"), pasta.path()); // warms the disk cache
    for (int i = 0; i < repeticoes; ++i) {
        vazia.push_back(executa(eu, QStringLiteral("--vazia"), pasta.path()));
        login.push_back(executa(eu, QStringLiteral("--login"), pasta.path()));
        menu.push_back(executa(eu, QStringLiteral("--menu"), pasta.path()));
    }
    const double v = mediana(vazia), l = mediana(login), m = mediana(menu);
    std::printf("empty window process:        %8.1f ms\n", v);
    std::printf("start-up to login shown:     %8.1f ms  ratio %.2f\n", l, l / v);
    std::printf("start-up, login, menu shown: %8.1f ms  ratio %.2f\n", m, m / v);
    std::printf("target (start-up < 2x empty window): %s\n", l < 2 * v ? "met" : "NOT met");
    return 0;
}
