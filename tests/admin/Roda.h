#pragma once

// Runs one tillfront-admin command line in-process on a program folder.

#include "admin/Admin.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace kpdv::test {

struct Resultado {
    int codigo;
    QString saida;
    QString erro;
};

inline Resultado roda(const QString& pasta, const QStringList& args, const QString& entrada = {}) {
    QString in = entrada, out, err;
    QTextStream sin(&in), sout(&out), serr(&err);
    const int rc = admin::Executa(QStringList{QStringLiteral("--dir"), pasta} + args, sin, sout, serr);
    sout.flush();
    serr.flush();
    return {rc, out, err};
}

} // namespace kpdv::test
