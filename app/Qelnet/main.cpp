/*
 * Passes the command-line arguments, without the program name, to the installer's Qelnet tool,
 * with stderr for messages.
 */
#include "installer/Ferramentas.h"
#include "platform/os/Os.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    kpdv::os::restrictNewFilesToOwner();
    QCoreApplication app(argc, argv);
    QTextStream erro(stderr);
    return kpdv::installer::Qelnet(app.arguments().mid(1), erro);
}
