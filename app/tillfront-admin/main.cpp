#include "admin/Admin.h"
#include "platform/os/Os.h"

#include <QDir>
#include <QGuiApplication>
#include <QLocale>
#include <QTextStream>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
    kpdv::os::restrictNewFilesToOwner();
    // Receipts are drawn (PDF printers) without any window: no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own fallback for a session without one, without its warning on every command.
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR")) {
        const QByteArray pasta =
            QDir::tempPath().toLocal8Bit() + "/runtime-" + QByteArray::number(::getuid());
        if (::mkdir(pasta.constData(), 0700) == 0 || errno == EEXIST) qputenv("XDG_RUNTIME_DIR", pasta);
    }
    QGuiApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    QTextStream entrada(stdin);
    QTextStream saida(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments();
    args.removeFirst();
    return kpdv::admin::Executa(args, entrada, saida, err);
}
