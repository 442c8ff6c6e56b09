/*
 * Runs the installer's KestroPack tool on the command-line arguments, without the program name.
 */
#include "installer/Ferramentas.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream saida(stdout), erro(stderr);
    return kpdv::installer::KestroPack(app.arguments().mid(1), saida, erro);
}
