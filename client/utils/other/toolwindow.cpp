#include "other/toolwindow.h"

#include <QEvent>
#include <QGuiApplication>

#include <cstdint>

#include "topwindow.h"

namespace {

// Watches one window's showings; a child of the window, gone with it.
class OffTaskbar : public QObject {
public:
    explicit OffTaskbar(QWidget* window) : QObject(window) { window->installEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Show comes after the native window exists and before it is mapped.
        if (event->type() == QEvent::Show && watched == parent()) {
            auto* window = static_cast<QWidget*>(watched);
            // Only an X11 window has an id the layer knows.
            if (window->isWindow() && QGuiApplication::platformName() == QLatin1String("xcb"))
                win::KeepOffTaskbar(static_cast<std::uintptr_t>(window->winId()));
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

namespace ToolWindow {

void make(QWidget* window, Qt::WindowFlags extra) {
    if (!window) return;
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | extra);
    new OffTaskbar(window);
}

}  // namespace ToolWindow
