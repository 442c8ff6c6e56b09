#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace kpdv::test {

TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/kpdv-test-XXXXXX")) {
    if (!m_dir.isValid()) throw std::runtime_error("cannot create a temporary folder");
}

QString TempDir::write(const QString& name, const QByteArray& bytes) const {
    const QString p = file(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + p.toStdString());
    f.write(bytes);
    return p;
}

} // namespace kpdv::test
