// Dialogs opened over a window whose frame the window manager finished
// building only after Qt had read it. A window manager takes a window into
// a frame of its own as it maps it; the frame starts at 1 x 1 and gets its
// size a moment later. When Qt handles the window's move in that moment, it
// keeps a frame of 1 x 1 around a window of 800 x 560 and does not read it
// again until the window moves or resizes. Openbox loses this race with Qt
// now and then; here the test plays the window manager on an X server of its
// own, so that the race goes the same way every run.
#include <gtest/gtest.h>

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <QWindow>

#include <cstdlib>
#include <functional>
#include <memory>

#include "DialogPlacementCases.h"
#include "Display.h"
#include "QtWaitFor.h"
#include "other/appmessagebox.h"
#include "other/dialogplacement.h"
#include "view/gamesetting/gamesettingrename.h"

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// A window manager of the simplest kind: it grants every request, and puts
// one chosen window into a frame in steps, telling the window where it lies
// after each, as a reparenting window manager may: into a frame of 1 x 1 at
// the screen's corner, then the frame to the place the window asked for,
// then the frame to the window's size, shown. The test takes each step once
// Qt has handled the one before. Runs on the GUI thread: pump() handles the
// requests that have come in.
class SteppingWindowManager {
public:
    SteppingWindowManager() : m_display(XOpenDisplay(nullptr)) {
        if (!m_display) return;
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(m_display, False);
    }
    ~SteppingWindowManager() {
        if (m_display) XCloseDisplay(m_display);
    }
    SteppingWindowManager(const SteppingWindowManager&) = delete;
    SteppingWindowManager& operator=(const SteppingWindowManager&) = delete;

    bool ok() const { return m_display != nullptr; }

    // The window to frame in steps.
    void frameInSteps(::Window client) { m_client = client; }
    // True once that window has asked to be mapped and sits in its frame of
    // 1 x 1 at the screen's corner.
    bool framed() const { return m_frame != 0; }

    void pump() {
        while (XPending(m_display)) {
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == ConfigureRequest) {
                const XConfigureRequestEvent& r = e.xconfigurerequest;
                XWindowChanges c;
                c.x = r.x;
                c.y = r.y;
                c.width = r.width;
                c.height = r.height;
                c.border_width = r.border_width;
                const unsigned mask = r.value_mask & (CWX | CWY | CWWidth | CWHeight | CWBorderWidth);
                if (r.window != m_client) {
                    XConfigureWindow(m_display, r.window, mask, &c);
                    continue;
                }
                // The place is the frame's business, taken at the next step;
                // the size is granted at once.
                if (mask & CWX) m_place.setX(r.x);
                if (mask & CWY) m_place.setY(r.y);
                XConfigureWindow(m_display, r.window, mask & (CWWidth | CWHeight), &c);
            } else if (e.type == MapRequest) {
                const ::Window w = e.xmaprequest.window;
                if (w != m_client) {
                    XMapWindow(m_display, w);
                    continue;
                }
                m_frame = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 0, 0, 1, 1, 0, 0, 0);
                XAddToSaveSet(m_display, w);
                XReparentWindow(m_display, w, m_frame, 0, 0);
                XMapWindow(m_display, w);
                tell();
            }
        }
        XSync(m_display, False);
    }

    // The frame goes to the place the window asked for, still 1 x 1.
    void placeFrame() {
        XMoveWindow(m_display, m_frame, m_place.x(), m_place.y());
        tell();
    }

    // The frame takes the window's size and is shown.
    void finishFrame() {
        XWindowAttributes a;
        XGetWindowAttributes(m_display, m_client, &a);
        XResizeWindow(m_display, m_frame, a.width, a.height);
        XMapWindow(m_display, m_frame);
        tell();
    }

    // Where the X server shows the window (its own area, in root coordinates).
    QRect onScreen(::Window w) const {
        XWindowAttributes a;
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XGetWindowAttributes(m_display, w, &a) ||
            !XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &x, &y, &child))
            return QRect();
        return QRect(x, y, a.width, a.height);
    }

private:
    // Tells the window where it lies now (the synthetic ConfigureNotify a
    // window manager sends when it moves a frame).
    void tell() {
        XWindowAttributes frame, client;
        XGetWindowAttributes(m_display, m_frame, &frame);
        XGetWindowAttributes(m_display, m_client, &client);
        XEvent e = {};
        e.xconfigure.type = ConfigureNotify;
        e.xconfigure.event = m_client;
        e.xconfigure.window = m_client;
        e.xconfigure.x = frame.x;
        e.xconfigure.y = frame.y;
        e.xconfigure.width = client.width;
        e.xconfigure.height = client.height;
        XSendEvent(m_display, m_client, False, StructureNotifyMask, &e);
        XSync(m_display, False);
    }

    Display* m_display;
    ::Window m_client = 0;
    ::Window m_frame = 0;
    QPoint m_place;
};

using dialogplacementtest::Centred;
using dialogplacementtest::Kind;
using dialogplacementtest::Text;

const Kind kKinds[] = {dialogplacementtest::Rename(), dialogplacementtest::MessageBox()};

}  // namespace

TEST(DialogPlacementOverAFrameBuiltLate, OverTheWindowThatOpenedIt) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    DialogPlacement::install();
    for (const Kind& kind : kKinds) {
        SCOPED_TRACE(kind.name);
        SteppingWindowManager wm;
        ASSERT_TRUE(wm.ok());
        std::unique_ptr<QWidget> game(new QWidget(nullptr, Qt::FramelessWindowHint));
        game->setGeometry(QRect(100, 80, 1200, 760));
        game->show();
        ASSERT_TRUE(testsupport::WaitForQt([&] {
            wm.pump();
            return game->windowHandle()->isExposed();
        }));
        // The cloud-save dialog, framed in steps.
        QPointer<QDialog> saves(new QDialog(game.get(), Qt::Dialog | Qt::FramelessWindowHint));
        saves->resize(800, 560);
        wm.frameInSteps(static_cast<::Window>(saves->winId()));
        saves->show();
        // Qt handles each step before the next: it reads the frame while
        // the frame is still 1 x 1.
        QWindow* handle = saves->windowHandle();
        ASSERT_TRUE(testsupport::WaitForQt([&] {
            wm.pump();
            return wm.framed() && handle->geometry().topLeft() == QPoint(0, 0);
        }));
        wm.placeFrame();
        ASSERT_TRUE(testsupport::WaitForQt([&] {
            wm.pump();
            return handle->geometry().topLeft() == QPoint(300, 180);
        }));
        wm.finishFrame();
        ASSERT_TRUE(testsupport::WaitForQt([&] {
            wm.pump();
            return handle->isExposed();
        }));
        const QRect owner = wm.onScreen(static_cast<::Window>(saves->winId()));
        ASSERT_EQ(Text(owner), Text(QRect(300, 180, 800, 560)));

        QPointer<QDialog> dialog(kind.open(saves));
        ASSERT_TRUE(testsupport::WaitForQt([&] {
            wm.pump();
            return dialog->windowHandle() && dialog->windowHandle()->isExposed();
        }));
        const QRect opened = wm.onScreen(static_cast<::Window>(dialog->winId()));
        EXPECT_TRUE(Centred(opened, owner))
            << "opened at " << Text(opened).toStdString() << " over " << Text(owner).toStdString();
        delete dialog.data();
        delete saves.data();
        game.reset();
        wm.pump();
    }
}
