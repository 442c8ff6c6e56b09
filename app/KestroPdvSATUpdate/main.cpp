/*
 * Runs the updater's window once its arguments pass the check against the token from KestroPdv.ini
 * and a lock file shows that no other copy runs. A start that fails either test ends quietly with
 * exit code 0.
 */
#include "installer/UF_frmUpdate.h"
#include "platform/os/Os.h"
#include "widgets/MessageBoxPrompt.h"

#include <QApplication>
#include <QLocale>
#include <QSettings>

int main(int argc, char** argv) {
    kpdv::os::restrictNewFilesToOwner();
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    const QString ini = kpdv::os::programPath(QStringLiteral("KestroPdv.ini"));
    const kpdv::installer::ConfiguracaoAtualizador cfg = kpdv::installer::LeConfiguracao(ini);
    // Started by anyone but the checkout's update window: nothing shown.
    const auto args = kpdv::installer::LeArgumentos(app.arguments().mid(1), cfg.token);
    if (!args) return 0;
    // Held until main returns, so a second start meets the lock for as long as this window lives.
    kpdv::os::LockFile umaCopia(kpdv::os::programPath(QStringLiteral("KestroPdvSATUpdate.lock")));
    if (!umaCopia.tryLock()) return 0;
    kpdv::MessageBoxPrompt caixas;
    kpdv::setPrompt(&caixas);
    const QString suporte =
        QSettings(ini, QSettings::IniFormat).value(QStringLiteral("Atualizacao/Suporte")).toString();
    kpdv::installer::TfrmUpdate janela(*args, cfg, kpdv::os::programFolder(), suporte);
    janela.show();
    const int r = app.exec();
    // Unset before caixas, a local of main, is destroyed.
    kpdv::setPrompt(nullptr);
    return r;
}
