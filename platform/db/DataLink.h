#pragma once

#include <QMap>
#include <QString>

namespace kpdv::db {

enum class Provider { SQLite, PostgreSQL, Odbc };

// A data link file (.udl): "[oledb]", a comment line, then one line of
// key=value pairs separated by ';'. Windows writes it as UTF-16LE with a BOM;
// UTF-8 (with or without BOM) is accepted too.
class DataLink {
public:
    // Throws db::Error naming the file when it is missing, unreadable, empty
    // or has no provider line.
    static DataLink load(const QString& path);
    static DataLink parse(const QByteArray& bytes, const QString& pathForErrors);

    // Writes the file as Windows does (UTF-16LE with BOM) unless utf8 is set.
    void save(const QString& path, bool utf8 = false) const;

    // Keys are compared case-insensitively, as OLE DB does.
    QString value(const QString& key) const;
    void setValue(const QString& key, const QString& value);

    QString providerName() const { return value(QStringLiteral("Provider")); }
    Provider provider() const; // throws db::Error for an unknown provider
    QString filePath() const { return m_filePath; }

    // The pairs in the order written (original key spelling).
    QString connectionString() const;

private:
    QString m_filePath;
    QList<QPair<QString, QString>> m_pairs;
};

} // namespace kpdv::db
