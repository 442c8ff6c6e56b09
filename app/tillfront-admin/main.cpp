#include "admin/Admin.h"

#include <QGuiApplication>
#include <QLocale>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    // Receipts are drawn (PDF printers) without any window: no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    QTextStream entrada(stdin);
    QTextStream saida(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments();
    args.removeFirst();
    return kpdv::admin::Executa(args, entrada, saida, err);
}
