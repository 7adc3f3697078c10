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
            // A window manager minimises a window's tool windows with it, and
            // Qt keeps that state for one hidden meanwhile (the manager's
            // forgetting it at the hiding is not passed on): shown with it,
            // the window would ask to be minimised, and the manager would
            // minimise the window it floats over too. It is shown only with
            // that window, never minimised.
            if (window->isWindow() && (window->windowState() & Qt::WindowMinimized))
                window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

namespace ToolWindow {

void make(QWidget* window, Qt::WindowFlags extra) {
    if (!window) return;
    // Never given the keyboard, not by the window manager nor by the
    // toolkit on a click: the game under it keeps its keys while the player
    // works the bar and its popups (they are worked by the mouse alone;
    // what asks for typing opens a dialog of its own).
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | extra);
    new OffTaskbar(window);
}

}  // namespace ToolWindow
