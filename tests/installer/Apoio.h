#pragma once

// Small helpers shared by the update tests.

#include "installer/Ferramentas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <gtest/gtest.h>

namespace kpdv::test {

struct SaidaComando {
    int codigo;
    QString out, err;
};

inline SaidaComando kestroPack(const QStringList& args) {
    QString out, err;
    QTextStream so(&out), se(&err);
    const int rc = installer::KestroPack(args, so, se);
    so.flush();
    se.flush();
    return {rc, out, err};
}

// A maker's step a fixture relies on: its failure fails the test.
inline int pack(const QStringList& args) {
    const SaidaComando s = kestroPack(args);
    if (s.codigo != 0) ADD_FAILURE() << s.err.toStdString();
    return s.codigo;
}

inline void escreve(const QString& caminho, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

inline QByteArray le(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace kpdv::test
