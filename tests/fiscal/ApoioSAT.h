/*
 * Builds a throwaway program folder wired to the SAT emulator and lets tests run the admin command
 * on it in-process. PastaSAT goes through admin() for the users and the PARAMETROS_SAT values, so
 * the setup takes the same path as the command line. Tests then change single values, activate the
 * device, or place and remove the emulator's failure file, and read the device log back as text.
 */
#pragma once

#include "admin/Admin.h"
#include "tests/shell/Apoio.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <gtest/gtest.h>

namespace kpdv::test {

inline const QString kCnpjSH = QStringLiteral("11222333000181");
inline const QString kCnpjEmit = QStringLiteral("12345678000195");
inline const QString kSignAC = QStringLiteral("ASSINATURA-DO-AC-DE-TESTE");
inline const QString kCodigo = QStringLiteral("12345678");
inline const QString kSerie = QStringLiteral("900000001");

struct Admin {
    int rc = 0;
    QString saida, erro;
};

// Runs tillfront-admin on the folder.
inline Admin admin(const QString& pasta, const QStringList& argumentos,
                   const QString& entradaTexto = QString()) {
    Admin r;
    // QTextStream needs a modifiable string to read from, so the const input is copied first. The
    // copy must outlive the call to Executa.
    QString entradaCopia = entradaTexto;
    QTextStream entrada(&entradaCopia), saida(&r.saida), erro(&r.erro);
    r.rc = admin::Executa(QStringList{QStringLiteral("--dir"), pasta} + argumentos, entrada, saida, erro);
    return r;
}

// A program folder whose PARAMETROS_SAT points at the emulator (state in
// "satemu/"), with a manager GERENTE / SEGREDO1 and a cashier CAIXA1 / CX123.
struct PastaSAT {
    TempDir dir;
    QString emulador() const { return dir.file(QStringLiteral("satemu")); }
    QString logSAT() const { return dir.file(QStringLiteral("sat.log")); }

    PastaSAT() {
        // Environment variables belong to the whole process, so the PastaSAT built last decides
        // which folders are used. They are set before the first admin command, which must already
        // see them.
        qputenv("KESTROPDV_DIR", dir.path().toUtf8());
        qputenv("SATEMU_DIR", emulador().toUtf8());
        // A value left by an earlier test in the same process would otherwise carry over.
        qunsetenv("SATEMU_NOW");
        // EXPECT is used because the ASSERT macros return from the function, which a constructor
        // does not allow.
        EXPECT_EQ(admin(dir.path(),
                        {QStringLiteral("init"), QStringLiteral("--manager"), QStringLiteral("GERENTE")},
                        QStringLiteral("SEGREDO1\n"))
                      .rc,
                  0);
        EXPECT_EQ(admin(dir.path(), {QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("CAIXA1")},
                        QStringLiteral("CX123\n"))
                      .rc,
                  0);
        QDir(dir.path()).mkpath(QStringLiteral("cfe/venda"));
        QDir(dir.path()).mkpath(QStringLiteral("cfe/cancelamento"));
        // A flat list of column and value in turn. The loop below takes two entries per step, so
        // each column needs exactly one value after it; an odd count would make the last at(i + 1)
        // run past the end.
        const QStringList valores = {
            QStringLiteral("SAT_MODELO"),
            QStringLiteral("1"),
            QStringLiteral("SAT_PATH_DLL"),
            QStringLiteral(KPDV_SATEMU),
            QStringLiteral("SAT_ARQ_LOG"),
            logSAT(),
            QStringLiteral("SAT_COD_ATIVACAO"),
            kCodigo,
            QStringLiteral("SAT_CODIGO_UF"),
            QStringLiteral("35"),
            QStringLiteral("SAT_NR_SERIE_EQP"),
            kSerie,
            QStringLiteral("SAT_SALVAR_CFES"),
            QStringLiteral("S"),
            QStringLiteral("SAT_PATH_CFE_VENDA"),
            dir.file(QStringLiteral("cfe/venda")),
            QStringLiteral("SAT_PATH_CFE_CANCELAMENTO"),
            dir.file(QStringLiteral("cfe/cancelamento")),
            QStringLiteral("CONF_IDE_CNPJ"),
            kCnpjSH,
            QStringLiteral("CONF_IDE_ASSINATURA"),
            kSignAC,
            QStringLiteral("CONF_IDE_NUMEROCAIXA"),
            QStringLiteral("001"),
            QStringLiteral("CONF_EMIT_CNPJ"),
            kCnpjEmit,
            QStringLiteral("CONF_EMIT_IE"),
            QStringLiteral("111111111111"),
            QStringLiteral("CONF_INF_CFE_VERSAODADOSENT"),
            QStringLiteral("0.08"),
        };
        for (int i = 0; i < valores.size(); i += 2)
            param(valores.at(i), valores.at(i + 1));
    }
    void param(const QString& coluna, const QString& valor) const {
        const Admin r = admin(dir.path(), {QStringLiteral("param"), QStringLiteral("set"), coluna, valor});
        EXPECT_EQ(r.rc, 0) << coluna.toStdString() << ": " << r.erro.toStdString();
    }
    // A failed ASSERT leaves only this helper. The calling test goes on with the failure recorded,
    // so later errors in it may just follow from this one.
    void ativa() const {
        const Admin r = admin(dir.path(), {QStringLiteral("sat"), QStringLiteral("activate")});
        ASSERT_EQ(r.rc, 0) << r.erro.toStdString();
    }
    // The emulator's failure switch.
    void falha(const QByteArray& ini) const {
        // The emulator's folder may not exist yet when a test sets a failure before the first
        // device call. Truncating drops the previous failure, so only the latest text applies, and
        // the file is closed when f goes out of scope.
        QDir().mkpath(emulador());
        QFile f(emulador() + QStringLiteral("/falha.ini"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(ini);
    }
    void semFalha() const { QFile::remove(emulador() + QStringLiteral("/falha.ini")); }
    // Gives an empty string when the log cannot be opened, for instance because nothing has been
    // written yet.
    QString logArquivo() const {
        QFile f(logSAT());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
};

} // namespace kpdv::test
