#pragma once

#include <QString>
#include <QTemporaryDir>

namespace kpdv::test {

// A fresh folder removed when the test ends; path() has no trailing separator.
class TempDir {
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // Writes bytes to a file inside the folder and returns its path.
    QString write(const QString& name, const QByteArray& bytes) const;

private:
    QTemporaryDir m_dir;
};

} // namespace kpdv::test
