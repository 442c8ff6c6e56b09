#pragma once

// Keeps the keyboard on the window in front when no window manager does it
// (a checkout kiosk on a bare X server): a window that appears takes the
// keyboard, and when a dialog or box goes away the window left in front gets
// it back. Under a window manager the same requests are what it does anyway.

#include <QObject>

namespace kpdv::widgets {

class FocoJanelas : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;
};

} // namespace kpdv::widgets
