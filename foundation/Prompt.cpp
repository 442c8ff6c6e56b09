#include "foundation/Prompt.h"

#include <QMutex>
#include <QMutexLocker>
#include <atomic>
#include <cstdio>

namespace kpdv {

namespace {

std::atomic<Prompt*> g_prompt{nullptr};

StderrPrompt& stderrPrompt() {
    static StderrPrompt p;
    return p;
}

void writeErr(const QString& line) {
    static QMutex mutex;
    const QMutexLocker lock(&mutex);
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

const char* iconName(Prompt::Icon icon) {
    switch (icon) {
    case Prompt::Icon::Information:
        return "Informação";
    case Prompt::Icon::Error:
        return "Erro";
    case Prompt::Icon::Warning:
        return "Atenção";
    case Prompt::Icon::Question:
        return "Pergunta";
    }
    return "";
}

} // namespace

Prompt::~Prompt() = default;

Prompt& prompt() {
    Prompt* p = g_prompt.load();
    return p ? *p : stderrPrompt();
}

Prompt* setPrompt(Prompt* p) {
    return g_prompt.exchange(p);
}

QString normalizeLineBreaks(const QString& text) {
    QString t = text;
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(u'\r', u'\n');
    return t;
}

void StderrPrompt::show(const QString& caption, const QString& text, Icon icon) {
    writeErr(QStringLiteral("[%1] %2: %3")
                 .arg(QString::fromUtf8(iconName(icon)), caption, normalizeLineBreaks(text)));
}

bool StderrPrompt::confirm(const QString& caption, const QString& text, bool defaultYes) {
    writeErr(QStringLiteral("[%1] %2: %3 -> %4")
                 .arg(QString::fromUtf8(iconName(Icon::Question)), caption, normalizeLineBreaks(text),
                      defaultYes ? QStringLiteral("Sim") : QStringLiteral("Não")));
    return defaultYes;
}

std::optional<QString> StderrPrompt::input(const QString& caption, const QString& label, const QString&,
                                           bool) {
    writeErr(QStringLiteral("%1: %2 -> (cancelado: sem janela)").arg(caption, normalizeLineBreaks(label)));
    return std::nullopt;
}

} // namespace kpdv
