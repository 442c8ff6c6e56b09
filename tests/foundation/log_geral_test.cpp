#include "foundation/BiblioPDV.h"
#include "tests/support/TempDir.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <thread>

using namespace kpdv;

namespace {

class LogGeralTest : public ::testing::Test {
protected:
    void SetUp() override {
        log.reset();
        log.setFolder(dir.file(QStringLiteral("Logs")));
        log.setClock([this] { return now; });
    }
    void TearDown() override {
        log.setFolder({});
        log.setClock({});
        log.reset();
    }
    QByteArray fileBytes() const {
        QFile f(dir.file(QStringLiteral("Logs/LogGeralPDV_05032024.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    test::TempDir dir;
    LogGeral& log = LogGeral::instance();
    QDateTime now{QDate(2024, 3, 5), QTime(14, 7, 59)};
};

} // namespace

TEST_F(LogGeralTest, EntryLinesAndFrame) {
    QSignalSpy spy(&log, &LogGeral::lineAdded);
    AdicionaLogGeral(false, QStringLiteral("Integração Automática - Venda 12 exportada"));
    AdicionaLogGeral(true, QStringLiteral("Arquivo de remessa gerado"));
    const QString sep(167, u'-');
    const QStringList expected{
        QStringLiteral("05/03/2024 14:07 - Integração Automática - Venda 12 exportada"), sep,
        QStringLiteral("05/03/2024 14:07 - Arquivo de remessa gerado"), sep};
    EXPECT_EQ(log.lines(), expected);
    ASSERT_EQ(spy.size(), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(spy.at(i).at(0).toString(), expected.at(i));
}

TEST_F(LogGeralTest, FirstSaveCreatesFolderAndFileLaterSavesAppendOnlyNewEntries) {
    ASSERT_FALSE(QDir(dir.file(QStringLiteral("Logs"))).exists());
    AdicionaLogGeral(false, QStringLiteral("primeira"));
    GravaLogGeral();
    EXPECT_EQ(fileBytes(), QByteArray("05/03/2024 14:07 - primeira\r\n"));
    GravaLogGeral(); // nothing new: nothing written twice
    now = now.addSecs(60);
    AdicionaLogGeral(true, QStringLiteral("segunda ç"));
    GravaLogGeral();
    const QByteArray sep = QByteArray(167, '-') + "\r\n";
    EXPECT_EQ(fileBytes(), QByteArray("05/03/2024 14:07 - primeira\r\n") + sep +
                               QString::fromUtf8("05/03/2024 14:08 - segunda ç\r\n").toUtf8() + sep);
    EXPECT_TRUE(log.pendingLines().isEmpty());
    EXPECT_EQ(log.lines().size(), 4);
}

TEST_F(LogGeralTest, ANewDayGoesToANewFile) {
    AdicionaLogGeral(false, QStringLiteral("dia 5"));
    GravaLogGeral();
    now = QDateTime(QDate(2024, 3, 6), QTime(0, 1));
    AdicionaLogGeral(false, QStringLiteral("dia 6"));
    GravaLogGeral();
    QFile f(dir.file(QStringLiteral("Logs/LogGeralPDV_06032024.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("06/03/2024 00:01 - dia 6\r\n"));
    EXPECT_EQ(fileBytes(), QByteArray("05/03/2024 14:07 - dia 5\r\n"));
}

TEST_F(LogGeralTest, UnwritableFolderRaisesAndKeepsTheEntries) {
    // A file where the folder should be.
    const QString blocked = dir.write(QStringLiteral("Bloqueado"), "x");
    log.setFolder(blocked + QStringLiteral("/Logs"));
    AdicionaLogGeral(false, QStringLiteral("não perder"));
    EXPECT_THROW(GravaLogGeral(), LogGeralError);
    EXPECT_EQ(log.pendingLines().size(), 1);
    log.setFolder(dir.file(QStringLiteral("Logs")));
    GravaLogGeral();
    EXPECT_EQ(fileBytes(), QByteArray("05/03/2024 14:07 - não perder\r\n"));
}

TEST_F(LogGeralTest, TwoThreadsAddingAndSavingLoseAndRepeatNothing) {
    constexpr int perThread = 300;
    auto work = [](const QString& who) {
        for (int i = 0; i < perThread; ++i) {
            AdicionaLogGeral(i % 10 == 0, QStringLiteral("%1 %2").arg(who).arg(i));
            if (i % 7 == 0) GravaLogGeral();
        }
        GravaLogGeral();
    };
    std::thread a(work, QStringLiteral("A"));
    std::thread b(work, QStringLiteral("B"));
    a.join();
    b.join();
    const QList<QByteArray> fileLines = fileBytes().split('\n');
    QStringList entries;
    for (const QByteArray& l : fileLines) {
        if (l.isEmpty()) continue;
        EXPECT_TRUE(l.endsWith('\r'));
        const QString line = QString::fromUtf8(l.chopped(1));
        if (!line.startsWith(u'-')) entries << line.mid(19);
    }
    EXPECT_EQ(entries.size(), 2 * perThread);
    EXPECT_EQ(QSet<QString>(entries.begin(), entries.end()).size(), 2 * perThread);
    EXPECT_EQ(fileLines.size() - 1, log.lines().size());
}
