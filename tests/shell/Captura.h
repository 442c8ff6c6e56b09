#pragma once

#include "shell/Aplicacao.h"

#include <QDir>
#include <QWidget>
#include <gtest/gtest.h>

namespace kpdv::test {

// Saves a picture of a window as <folder>/<nome>.png, the folder being
// KPDV_SCREENSHOT_DIR or a folder under the system's temporary one.
inline QString CapturaTela(QWidget* janela, const QString& nome) {
    QString pasta = qEnvironmentVariable("KPDV_SCREENSHOT_DIR");
    if (pasta.isEmpty()) pasta = QDir::temp().filePath(QStringLiteral("kpdv-capturas"));
    const QString arquivo = QDir(pasta).filePath(nome + QStringLiteral(".png"));
    EXPECT_TRUE(shell::SalvaCaptura(janela, arquivo)) << arquivo.toStdString();
    return arquivo;
}

} // namespace kpdv::test
