#include "widgets/MessageBoxPrompt.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

namespace kpdv {

namespace {

// Runs f on the user-interface thread and waits for it.
template <typename F> auto onGuiThread(F f) -> decltype(f()) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) return f();
    decltype(f()) result{};
    QMetaObject::invokeMethod(
        app, [&] { result = f(); }, Qt::BlockingQueuedConnection);
    return result;
}

QWidget* owner() {
    if (QWidget* w = QApplication::activeModalWidget()) return w;
    return QApplication::activeWindow();
}

QMessageBox::Icon boxIcon(Prompt::Icon icon) {
    switch (icon) {
    case Prompt::Icon::Information:
        return QMessageBox::Information;
    case Prompt::Icon::Error:
        return QMessageBox::Critical;
    case Prompt::Icon::Warning:
        return QMessageBox::Warning;
    case Prompt::Icon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

} // namespace

void MessageBoxPrompt::show(const QString& caption, const QString& text, Icon icon) {
    onGuiThread([&] {
        QMessageBox box(boxIcon(icon), caption, normalizeLineBreaks(text), QMessageBox::Ok, owner());
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        box.exec();
        return true;
    });
}

bool MessageBoxPrompt::confirm(const QString& caption, const QString& text, bool defaultYes) {
    return onGuiThread([&] {
        QMessageBox box(QMessageBox::Question, caption, normalizeLineBreaks(text),
                        QMessageBox::Yes | QMessageBox::No, owner());
        box.setTextFormat(Qt::PlainText);
        box.setWindowModality(Qt::ApplicationModal);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("&Sim"));
        box.button(QMessageBox::No)->setText(QStringLiteral("&Não"));
        box.setDefaultButton(defaultYes ? QMessageBox::Yes : QMessageBox::No);
        // Closing the box answers No.
        box.setEscapeButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    });
}

std::optional<QString> MessageBoxPrompt::input(const QString& caption, const QString& label,
                                               const QString& initial, bool password) {
    return onGuiThread([&]() -> std::optional<QString> {
        QInputDialog dialog(owner());
        dialog.setWindowTitle(caption);
        dialog.setLabelText(normalizeLineBreaks(label));
        dialog.setTextValue(initial);
        dialog.setTextEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
        dialog.setOkButtonText(QStringLiteral("OK"));
        dialog.setCancelButtonText(QStringLiteral("Cancelar"));
        dialog.setWindowModality(Qt::ApplicationModal);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.textValue();
    });
}

} // namespace kpdv
