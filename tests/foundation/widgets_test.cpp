#include "foundation/Biblio.h"
#include "platform/db/Connection.h"
#include "platform/db/Dataset.h"
#include "tests/support/RecordingPrompt.h"
#include "tests/support/TempDir.h"
#include "widgets/Biblio.h"
#include "widgets/MessageBoxPrompt.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

using namespace kpdv;

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

// What the box looked like when the scripted key was pressed.
struct Seen {
    QString caption;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
    QString defaultButton;
    bool found = false;
};

// Waits for the next modal box, records it, runs `act` on it.
void whenBoxAppears(Seen& seen, std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, &seen, act] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        timer->stop();
        timer->deleteLater();
        seen.found = true;
        seen.caption = w->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            seen.text = box->text();
            seen.icon = box->icon();
            for (QAbstractButton* b : box->buttons())
                seen.buttons << b->text().remove(u'&');
            if (box->defaultButton()) seen.defaultButton = box->defaultButton()->text().remove(u'&');
        }
        act(w);
    });
    timer->start();
}

void press(QWidget* w, Qt::Key key) {
    QTest::keyClick(w, key);
}

class MessageBoxPromptTest : public ::testing::Test {
protected:
    void SetUp() override { previous = setPrompt(&boxes); }
    void TearDown() override { setPrompt(previous); }
    MessageBoxPrompt boxes;
    Prompt* previous = nullptr;
};

} // namespace

TEST_F(MessageBoxPromptTest, ConfirmaEnterTakesTheDefaultButton) {
    struct Case {
        const char* padrao;
        bool expected;
    };
    for (const Case c : {Case{"N", false}, Case{"Y", true}}) {
        Seen seen;
        whenBoxAppears(seen, [](QWidget* w) { press(w, Qt::Key_Return); });
        EXPECT_EQ(Confirma(QStringLiteral("Excluir o item?"), QString::fromUtf8(c.padrao)), c.expected)
            << c.padrao;
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.caption, "Confirmação do Sistema");
        EXPECT_EQ(seen.text, "Excluir o item?");
        EXPECT_EQ(seen.icon, QMessageBox::Question);
        EXPECT_EQ(seen.buttons.size(), 2);
        EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Sim")));
        EXPECT_TRUE(seen.buttons.contains(QStringLiteral("Não")));
        EXPECT_EQ(seen.defaultButton, c.expected ? "Sim" : "Não");
    }
}

TEST_F(MessageBoxPromptTest, EscapeAnswersNo) {
    Seen seen;
    whenBoxAppears(seen, [](QWidget* w) { press(w, Qt::Key_Escape); });
    EXPECT_FALSE(Confirma(QStringLiteral("Sair?"), QStringLiteral("Y")));
}

TEST_F(MessageBoxPromptTest, MostraAvisoShowsCaptionIconAndLines) {
    struct Case {
        const char* kind;
        QMessageBox::Icon icon;
    };
    for (const Case c : {Case{"I", QMessageBox::Information}, Case{"E", QMessageBox::Critical}}) {
        Seen seen;
        whenBoxAppears(seen, [](QWidget* w) { press(w, Qt::Key_Return); });
        MostraAviso(QStringLiteral("Linha 1\rLinha 2"), QString::fromUtf8(c.kind));
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.caption, "Aviso do Sistema");
        EXPECT_EQ(seen.text, "Linha 1\nLinha 2");
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, QStringList{QStringLiteral("OK")});
    }
}

TEST_F(MessageBoxPromptTest, InputBoxReturnsTheTextOrNothing) {
    Seen seen;
    bool wasPassword = false;
    whenBoxAppears(seen, [&wasPassword](QWidget* w) {
        auto* edit = w->findChild<QLineEdit*>();
        wasPassword = edit && edit->echoMode() == QLineEdit::Password;
        QTest::keyClicks(edit, QStringLiteral("1234"));
        press(edit, Qt::Key_Return);
    });
    EXPECT_EQ(prompt().input(QStringLiteral("Gerente"), QStringLiteral("Senha:"), {}, true),
              std::optional<QString>("1234"));
    EXPECT_EQ(seen.caption, "Gerente");
    EXPECT_TRUE(wasPassword);

    Seen cancelled;
    whenBoxAppears(cancelled, [](QWidget* w) { press(w, Qt::Key_Escape); });
    EXPECT_FALSE(
        prompt().input(QStringLiteral("Cliente"), QStringLiteral("CPF:"), QStringLiteral("1"), false));
}

TEST_F(MessageBoxPromptTest, ABoxAskedFromAnotherThreadOpensOnTheUserInterfaceThread) {
    Seen seen;
    QThread* boxThread = nullptr;
    whenBoxAppears(seen, [&boxThread](QWidget* w) {
        boxThread = w->thread();
        press(w, Qt::Key_Return);
    });
    std::atomic<int> answer{-1};
    std::thread worker(
        [&answer] { answer = Confirma(QStringLiteral("Do trabalho?"), QStringLiteral("Y")) ? 1 : 0; });
    while (answer.load() < 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    worker.join();
    EXPECT_EQ(answer.load(), 1);
    EXPECT_EQ(boxThread, qApp->thread());
}

TEST(WidgetsHabilitaControles, EnablesFirstListDisablesSecond) {
    QWidget a, b, c;
    b.setEnabled(false);
    HabilitaControles({&a, &b}, {&c});
    EXPECT_TRUE(a.isEnabled());
    EXPECT_TRUE(b.isEnabled());
    EXPECT_FALSE(c.isEnabled());
    HabilitaControles({}, {&a, &b});
    EXPECT_FALSE(a.isEnabled());
    EXPECT_FALSE(b.isEnabled());
    EXPECT_FALSE(c.isEnabled());
}

TEST(WidgetsCarregaFiliais, FillsSelectsFirstAndLocksTyping) {
    test::TempDir dir;
    db::DataLink link;
    link.setValue(QStringLiteral("Provider"), QStringLiteral("SQLite"));
    link.setValue(QStringLiteral("Data Source"), dir.file(QStringLiteral("retaguarda.db")));
    db::Connection conn(link);
    conn.setCreateIfMissing(true);
    conn.open();
    conn.exec(QStringLiteral("CREATE TABLE TDIVISAO (COD_DIV INTEGER, RAZAO_SOCIAL VARCHAR(60))"));
    db::Dataset q(conn);
    test::RecordingPrompt p;

    QComboBox combo;
    combo.setEditable(true);
    combo.addItem(QStringLiteral("antes"));
    CarregaFiliais(&combo, q);
    ASSERT_EQ(p.count(), 1);
    EXPECT_EQ(p.last().text, "Não existe Filial cadastrada!");
    EXPECT_EQ(p.last().caption, "Aviso do Sistema");
    EXPECT_EQ(p.last().icon, Prompt::Icon::Information);
    EXPECT_EQ(combo.count(), 1);
    EXPECT_TRUE(combo.isEditable());

    conn.exec(QStringLiteral("INSERT INTO TDIVISAO VALUES (2, 'FILIAL CENTRO'), (1, 'MATRIZ LTDA')"));
    QComboBox fresh;
    fresh.setEditable(true);
    CarregaFiliais(&fresh, q);
    EXPECT_EQ(p.count(), 1);
    ASSERT_EQ(fresh.count(), 2);
    EXPECT_EQ(fresh.itemText(0), "2-FILIAL CENTRO");
    EXPECT_EQ(fresh.itemText(1), "1-MATRIZ LTDA");
    EXPECT_EQ(fresh.currentIndex(), 0);
    EXPECT_FALSE(fresh.isEditable());
}
