#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

namespace kpdv::db {
class Dataset;
}

namespace kpdv {

// The log file could not be written.
class LogGeralError : public std::runtime_error {
public:
    explicit LogGeralError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString& message() const noexcept { return m_message; }

private:
    QString m_message;
};

// The general log of the run: every line added since start-up, and one file
// per day in <program folder>/Logs. Both threads add and save; one lock keeps
// the lines and the file consistent. The main menu's memo shows the lines by
// connecting to lineAdded (queued when the line comes from another thread).
class LogGeral : public QObject {
    Q_OBJECT
public:
    static constexpr int SeparatorWidth = 167;

    static LogGeral& instance();

    void add(bool framed, const QString& text);
    // Appends the lines added since the previous save to the day's file;
    // throws LogGeralError. Lines that could not be written stay pending.
    void save();

    QStringList lines() const;
    // Lines added but not yet written.
    QStringList pendingLines() const;
    // The file today's save writes to.
    QString currentFile() const;

    // Tests and packaged installs: another folder and clock.
    void setFolder(const QString& folder);           // empty: <program folder>/Logs
    void setClock(std::function<QDateTime()> clock); // empty: the station's clock
    // Forgets every line (tests only: the program never clears its log).
    void reset();

signals:
    void lineAdded(const QString& line);

private:
    LogGeral() = default;
    QString folderLocked() const;

    mutable QRecursiveMutex m_mutex;
    QStringList m_lines;
    qsizetype m_saved = 0;
    QString m_folder;
    std::function<QDateTime()> m_clock;
};

void AdicionaLogGeral(bool emoldurado, const QString& texto);
void GravaLogGeral();

// True when the newest TVERSAO row of this program matches VersaoPrograma()
// exactly; database errors pass to the caller.
bool VersaoCompativel(db::Dataset& consulta);

} // namespace kpdv
