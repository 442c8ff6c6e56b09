#pragma once

#include "foundation/Prompt.h"

#include <QTextStream>
#include <optional>

namespace kpdv::admin {

// The checkout's boxes become lines on the command's error stream: a
// question takes its default, an input box is cancelled.
class PromptComando : public Prompt {
public:
    explicit PromptComando(QTextStream& err) : m_err(err), m_anterior(setPrompt(this)) {}
    ~PromptComando() override { setPrompt(m_anterior); }
    PromptComando(const PromptComando&) = delete;
    PromptComando& operator=(const PromptComando&) = delete;
    void show(const QString&, const QString& texto, Icon) override {
        m_err << normalizeLineBreaks(texto) << Qt::endl;
    }
    bool confirm(const QString&, const QString& texto, bool padrao) override {
        m_err << normalizeLineBreaks(texto) << (padrao ? " [Sim]" : " [Não]") << Qt::endl;
        return padrao;
    }
    std::optional<QString> input(const QString&, const QString&, const QString&, bool) override {
        return std::nullopt;
    }

private:
    QTextStream& m_err;
    Prompt* m_anterior;
};

} // namespace kpdv::admin
