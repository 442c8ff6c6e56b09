#include "platform/db/DataLink.h"

#include "platform/db/Error.h"
#include "platform/os/Os.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace kpdv::db {

namespace {

QString invalid(const QString& path) {
    return QStringLiteral("Arquivo de conexão inválido: %1").arg(path);
}

// The UTF-16 decoder lets unpaired surrogates through: that is not text.
bool loneSurrogate(const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return true;
    }
    return false;
}

// Windows writes UTF-16LE with a BOM; hand-edited files are often UTF-8.
// A file that does not decode cleanly is not a data link file.
QString decode(const QByteArray& bytes, const QString& path) {
    QStringDecoder::Encoding enc = QStringDecoder::Utf8;
    qsizetype skip = 0;
    if (bytes.startsWith("\xFF\xFE")) {
        enc = QStringDecoder::Utf16LE;
        skip = 2;
    } else if (bytes.startsWith("\xFE\xFF")) {
        enc = QStringDecoder::Utf16BE;
        skip = 2;
    } else if (bytes.startsWith("\xEF\xBB\xBF")) {
        skip = 3;
    } else if (bytes.size() >= 2 && bytes.at(0) != '\0' && bytes.at(1) == '\0') {
        enc = QStringDecoder::Utf16LE; // UTF-16LE that lost its BOM
    }
    QStringDecoder decoder(enc);
    QString text = decoder.decode(QByteArrayView(bytes).sliced(skip));
    if (decoder.hasError() || text.contains(QChar(0)) || loneSurrogate(text)) throw Error(invalid(path));
    return text;
}

bool needsQuotes(const QString& v) {
    return v.contains(u';') || v.contains(u'"') || v.contains(u'\'') || v != v.trimmed();
}

QString quoted(const QString& v) {
    if (!needsQuotes(v)) return v;
    QString q = v;
    q.replace(u'"', QStringLiteral("\"\""));
    return u'"' + q + u'"';
}

// key=value;key="va;lue";key='it''s' as OLE DB init strings write them.
QList<QPair<QString, QString>> parsePairs(const QString& line, const QString& path) {
    QList<QPair<QString, QString>> pairs;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        const qsizetype eq = line.indexOf(u'=', i);
        const qsizetype semi = line.indexOf(u';', i);
        if (eq < 0 || (semi >= 0 && semi < eq)) {
            // A segment without '=' is only acceptable when it is blank.
            const QString rest = line.mid(i, semi < 0 ? -1 : semi - i);
            if (!rest.trimmed().isEmpty()) throw Error(invalid(path));
            if (semi < 0) break;
            i = semi + 1;
            continue;
        }
        const QString key = line.mid(i, eq - i).trimmed();
        if (key.isEmpty()) throw Error(invalid(path));
        i = eq + 1;
        while (i < n && line.at(i).isSpace())
            ++i;
        QString value;
        if (i < n && (line.at(i) == u'"' || line.at(i) == u'\'')) {
            const QChar q = line.at(i++);
            bool closed = false;
            while (i < n) {
                if (line.at(i) == q) {
                    if (i + 1 < n && line.at(i + 1) == q) {
                        value += q;
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                value += line.at(i++);
            }
            if (!closed) throw Error(invalid(path));
            while (i < n && line.at(i).isSpace())
                ++i;
            if (i < n && line.at(i) != u';') throw Error(invalid(path));
        } else {
            const qsizetype end = line.indexOf(u';', i);
            value = line.mid(i, end < 0 ? -1 : end - i).trimmed();
            i = end < 0 ? n : end;
        }
        if (i < n && line.at(i) == u';') ++i;
        pairs.append({key, value});
    }
    return pairs;
}

} // namespace

DataLink DataLink::load(const QString& path) {
    // A data link file is a few hundred bytes; a FIFO, a device or anything
    // huge is not one and must not hang the program or fill its memory.
    const os::SmallFile file = os::readSmallFile(path, 64 * 1024);
    switch (file.status) {
    case os::SmallFile::Status::Ok:
        break;
    case os::SmallFile::Status::Missing:
        throw Error(QStringLiteral("Arquivo de conexão não encontrado: %1").arg(path));
    case os::SmallFile::Status::NotRegular:
    case os::SmallFile::Status::TooLarge:
        throw Error(QStringLiteral("Arquivo de conexão inválido: %1 (%2)").arg(path, file.reason));
    case os::SmallFile::Status::Failed:
        throw Error(
            QStringLiteral("Não foi possível ler o arquivo de conexão: %1 (%2)").arg(path, file.reason));
    }
    DataLink link = parse(file.bytes, path);
    link.m_filePath = QFileInfo(path).absoluteFilePath();
    return link;
}

DataLink DataLink::parse(const QByteArray& bytes, const QString& pathForErrors) {
    if (bytes.trimmed().isEmpty()) throw Error(invalid(pathForErrors));
    const QString text = decode(bytes, pathForErrors);
    DataLink link;
    link.m_filePath = pathForErrors;
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        line = line.trimmed();
        // A section header ("[oledb]") holds no pair; a pair line may still start with '['.
        const bool secao = line.startsWith(u'[') && line.endsWith(u']') && !line.contains(u'=');
        if (line.isEmpty() || line.startsWith(u';') || secao) continue;
        link.m_pairs.append(parsePairs(line, pathForErrors));
    }
    if (link.providerName().trimmed().isEmpty()) throw Error(invalid(pathForErrors));
    return link;
}

void DataLink::save(const QString& path, bool utf8) const {
    const QString text =
        QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n") +
        connectionString() + QStringLiteral("\r\n");
    QByteArray bytes;
    if (utf8) {
        bytes = text.toUtf8();
    } else {
        QStringEncoder enc(QStringEncoder::Utf16LE);
        bytes = QByteArray("\xFF\xFE", 2) + QByteArray(enc.encode(text));
    }
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit())
        throw Error(QStringLiteral("Não foi possível gravar o arquivo de conexão: %1 (%2)")
                        .arg(path, f.errorString()));
}

QString DataLink::value(const QString& key) const {
    for (const auto& p : m_pairs)
        if (p.first.compare(key, Qt::CaseInsensitive) == 0) return p.second;
    return {};
}

void DataLink::setValue(const QString& key, const QString& value) {
    for (auto& p : m_pairs) {
        if (p.first.compare(key, Qt::CaseInsensitive) == 0) {
            p.second = value;
            return;
        }
    }
    m_pairs.append({key, value});
}

Provider DataLink::provider() const {
    const QString name = providerName().trimmed();
    if (name.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0) return Provider::SQLite;
    if (name.compare(QLatin1String("PostgreSQL"), Qt::CaseInsensitive) == 0) return Provider::PostgreSQL;
    // SQL Server's OLE DB providers, old and new, all go through ODBC here.
    const QString up = name.toUpper();
    if (up == QLatin1String("SQLOLEDB") || up.startsWith(QLatin1String("SQLOLEDB.")) ||
        up.startsWith(QLatin1String("MSOLEDBSQL")) || up.startsWith(QLatin1String("SQLNCLI")))
        return Provider::Odbc;
    throw Error(QStringLiteral("Provedor de banco de dados desconhecido \"%1\" no arquivo de conexão: %2")
                    .arg(name, m_filePath));
}

QString DataLink::connectionString() const {
    QStringList parts;
    for (const auto& p : m_pairs)
        parts << p.first + u'=' + quoted(p.second);
    return parts.join(u';');
}

} // namespace kpdv::db
