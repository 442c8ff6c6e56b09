#pragma once

#include <QString>
#include <optional>

namespace kpdv {

// The one way the program talks to the user in boxes: message boxes, Yes/No
// questions and input boxes. The windowed program installs its message-box
// implementation at start-up; tests install one that records and answers.
class Prompt {
public:
    enum class Icon { Information, Error, Warning, Question };

    virtual ~Prompt();
    virtual void show(const QString& caption, const QString& text, Icon icon) = 0;
    // true for Yes.
    virtual bool confirm(const QString& caption, const QString& text, bool defaultYes) = 0;
    // The typed text, or nothing when cancelled.
    virtual std::optional<QString> input(const QString& caption, const QString& label, const QString& initial,
                                         bool password) = 0;
};

// The prompt in use: the installed one, or the standard-error prompt.
Prompt& prompt();
// Installs a prompt (not owned); nullptr goes back to the standard-error prompt.
// Returns the previously installed one (nullptr for the default).
Prompt* setPrompt(Prompt* p);

// For programs without windows: messages go to standard error, a question
// takes its default answer and an input box is cancelled.
class StderrPrompt : public Prompt {
public:
    void show(const QString& caption, const QString& text, Icon icon) override;
    bool confirm(const QString& caption, const QString& text, bool defaultYes) override;
    std::optional<QString> input(const QString& caption, const QString& label, const QString& initial,
                                 bool password) override;
};

// Texts use a carriage return between lines; other platforms want '\n'.
QString normalizeLineBreaks(const QString& text);

} // namespace kpdv
