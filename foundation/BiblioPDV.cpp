#include "foundation/BiblioPDV.h"

#include "foundation/Biblio.h"
#include "platform/db/Dataset.h"
#include "platform/os/Os.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutexLocker>

namespace kpdv {

LogGeral& LogGeral::instance() {
    static LogGeral* log = [] {
        auto* l = new LogGeral(); // lives until the process ends
        // Belongs to the user-interface thread even when the integration thread logs first.
        if (QCoreApplication* app = QCoreApplication::instance()) l->moveToThread(app->thread());
        return l;
    }();
    return *log;
}

void LogGeral::add(bool framed, const QString& text) {
    const QMutexLocker lock(&m_mutex);
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    const QString entry = now.toString(QStringLiteral("dd/MM/yyyy HH:mm")) + QStringLiteral(" - ") + text;
    QStringList added;
    if (framed) {
        const QString separator(SeparatorWidth, u'-');
        added << separator << entry << separator;
    } else {
        added << entry;
    }
    m_lines << added;
    // Emitted under the lock so that every listener sees the lines in file order.
    for (const QString& line : std::as_const(added))
        emit lineAdded(line);
}

void LogGeral::save() {
    const QMutexLocker lock(&m_mutex);
    const QString folder = folderLocked();
    if (!QDir().mkpath(folder))
        throw LogGeralError(QStringLiteral("Não foi possível criar a pasta de log %1").arg(folder));
    const QString path = currentFile();
    QByteArray bytes;
    for (qsizetype i = m_saved; i < m_lines.size(); ++i)
        bytes += m_lines.at(i).toUtf8() + "\r\n";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        throw LogGeralError(
            QStringLiteral("Não foi possível abrir o arquivo de log %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.close();
        throw LogGeralError(
            QStringLiteral("Não foi possível gravar o arquivo de log %1: %2").arg(path, error));
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw LogGeralError(
            QStringLiteral("Não foi possível gravar o arquivo de log %1: %2").arg(path, file.errorString()));
    m_saved = m_lines.size();
}

QStringList LogGeral::lines() const {
    const QMutexLocker lock(&m_mutex);
    return m_lines;
}

QStringList LogGeral::pendingLines() const {
    const QMutexLocker lock(&m_mutex);
    return m_lines.mid(m_saved);
}

QString LogGeral::currentFile() const {
    const QMutexLocker lock(&m_mutex);
    const QDate today = (m_clock ? m_clock() : QDateTime::currentDateTime()).date();
    return folderLocked() + QStringLiteral("/LogGeralPDV_") + today.toString(QStringLiteral("ddMMyyyy")) +
           QStringLiteral(".txt");
}

void LogGeral::setFolder(const QString& folder) {
    const QMutexLocker lock(&m_mutex);
    m_folder = folder;
}

void LogGeral::setClock(std::function<QDateTime()> clock) {
    const QMutexLocker lock(&m_mutex);
    m_clock = std::move(clock);
}

void LogGeral::reset() {
    const QMutexLocker lock(&m_mutex);
    m_lines.clear();
    m_saved = 0;
}

QString LogGeral::folderLocked() const {
    return m_folder.isEmpty() ? os::programPath(QStringLiteral("Logs")) : m_folder;
}

void AdicionaLogGeral(bool emoldurado, const QString& texto) {
    LogGeral::instance().add(emoldurado, texto);
}

void GravaLogGeral() {
    LogGeral::instance().save();
}

bool VersaoCompativel(db::Dataset& consulta) {
    consulta.close();
    if (consulta.connection().provider() == db::Provider::Odbc)
        consulta.setSql(
            QStringLiteral("SELECT TOP 1 * FROM TVERSAO WHERE PRODUTO = 5 ORDER BY DT_ATUALIZACAO DESC"));
    else
        consulta.setSql(
            QStringLiteral("SELECT * FROM TVERSAO WHERE PRODUTO = 5 ORDER BY DT_ATUALIZACAO DESC LIMIT 1"));
    consulta.open();
    if (consulta.isEmpty()) return false;
    return consulta.asString(QStringLiteral("VERSAO")) == VersaoPrograma();
}

} // namespace kpdv
