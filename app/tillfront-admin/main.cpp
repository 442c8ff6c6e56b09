#include "admin/Admin.h"
#include "platform/os/Os.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    kpdv::os::restrictNewFilesToOwner();
    QCoreApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    QTextStream entrada(stdin);
    QTextStream saida(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments();
    args.removeFirst();
    return kpdv::admin::Executa(args, entrada, saida, err);
}
