// What the tests that watch dialogs through the X server share: a connection
// of their own that hears every change among the root window's children, and
// a count of the paints a widget gets.
#pragma once

#include <QEvent>
#include <QObject>

#include <functional>

#include <X11/Xlib.h>

namespace testsupport {

// An X connection of its own, selected for the root window's substructure
// (windows created, mapped, moved, reparented under it).
class RootEvents {
public:
    RootEvents() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }
    ~RootEvents() {
        if (m_display) XCloseDisplay(m_display);
    }
    RootEvents(const RootEvents&) = delete;
    RootEvents& operator=(const RootEvents&) = delete;

    Display* display() const { return m_display; }

    // Hands each event the X server has reported so far to `handle`.
    void read(const std::function<void(const XEvent&)>& handle) {
        XSync(m_display, False);
        while (XPending(m_display)) {
            XEvent e;
            XNextEvent(m_display, &e);
            handle(e);
        }
    }

private:
    Display* m_display;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

}  // namespace testsupport
