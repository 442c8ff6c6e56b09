#pragma once

#include "foundation/Prompt.h"

namespace kpdv {

// The windowed program's Prompt: modal message boxes owned by the active
// window, with Portuguese Yes/No buttons, and QInputDialog for input boxes.
// Calls from another thread are carried out on the user-interface thread.
class MessageBoxPrompt : public Prompt {
public:
    void show(const QString& caption, const QString& text, Icon icon) override;
    bool confirm(const QString& caption, const QString& text, bool defaultYes) override;
    std::optional<QString> input(const QString& caption, const QString& label, const QString& initial,
                                 bool password) override;
};

} // namespace kpdv
