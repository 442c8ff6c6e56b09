#pragma once

#include "foundation/Prompt.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>
#include <optional>

namespace kpdv::test {

// A Prompt for tests: installs itself while it lives, records every box and
// answers questions and input boxes from queues. A question or input box with
// no answer queued fails the test (and gets No / cancel), and so does an
// answer left unused when the prompt goes away.
class RecordingPrompt : public Prompt {
public:
    enum class Kind { Show, Confirm, Input };
    struct Call {
        Kind kind = Kind::Show;
        QString caption;
        QString text; // message, question or input label
        Icon icon = Icon::Information;
        bool defaultYes = false; // Confirm
        QString initial;         // Input
        bool password = false;   // Input
    };

    RecordingPrompt() : m_previous(setPrompt(this)) {}
    ~RecordingPrompt() override {
        setPrompt(m_previous);
        if (!m_confirms.isEmpty())
            ADD_FAILURE() << m_confirms.size() << " Yes/No answer(s) queued but never asked for";
        if (!m_inputs.isEmpty())
            ADD_FAILURE() << m_inputs.size() << " input answer(s) queued but never asked for";
    }
    RecordingPrompt(const RecordingPrompt&) = delete;
    RecordingPrompt& operator=(const RecordingPrompt&) = delete;

    void answerConfirm(bool yes) {
        const QMutexLocker lock(&m_mutex);
        m_confirms.enqueue(yes);
    }
    // std::nullopt answers Cancel.
    void answerInput(std::optional<QString> text) {
        const QMutexLocker lock(&m_mutex);
        m_inputs.enqueue(std::move(text));
    }

    QList<Call> calls() const {
        const QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    int count() const { return int(calls().size()); }
    Call last() const {
        const QList<Call> c = calls();
        if (c.isEmpty()) {
            ADD_FAILURE() << "no box was shown";
            return {};
        }
        return c.last();
    }
    // The texts of every box, in order.
    QStringList texts() const {
        QStringList out;
        for (const Call& c : calls())
            out << c.text;
        return out;
    }
    void clear() {
        const QMutexLocker lock(&m_mutex);
        m_calls.clear();
    }

    void show(const QString& caption, const QString& text, Icon icon) override {
        const QMutexLocker lock(&m_mutex);
        m_calls.append(Call{Kind::Show, caption, text, icon, false, {}, false});
    }
    bool confirm(const QString& caption, const QString& text, bool defaultYes) override {
        const QMutexLocker lock(&m_mutex);
        m_calls.append(Call{Kind::Confirm, caption, text, Icon::Question, defaultYes, {}, false});
        if (m_confirms.isEmpty()) {
            ADD_FAILURE() << "unexpected question with no answer queued: [" << caption.toStdString() << "] "
                          << text.toStdString();
            return false;
        }
        return m_confirms.dequeue();
    }
    std::optional<QString> input(const QString& caption, const QString& label, const QString& initial,
                                 bool password) override {
        const QMutexLocker lock(&m_mutex);
        m_calls.append(Call{Kind::Input, caption, label, Icon::Question, false, initial, password});
        if (m_inputs.isEmpty()) {
            ADD_FAILURE() << "unexpected input box with no answer queued: [" << caption.toStdString() << "] "
                          << label.toStdString();
            return std::nullopt;
        }
        return m_inputs.dequeue();
    }

private:
    Prompt* m_previous;
    mutable QMutex m_mutex;
    QList<Call> m_calls;
    QQueue<bool> m_confirms;
    QQueue<std::optional<QString>> m_inputs;
};

} // namespace kpdv::test
