// A tip over the cloud window, as the X server shows it. The session widget
// is a native window (the game's window lives in it), so Qt gives its
// siblings, a tip among them, native windows too. Qt believes what the X
// server last reported of a native window's place: a tip's window moved
// anywhere on its way to its place leaves a report of that place behind,
// which Qt may take after its own move and paint the tip there, at the
// window's top-left corner over the title bar. Needs an X server (xcb).
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QStringList>
#include <QTimer>

#include <memory>

#include "QtWaitFor.h"
#include "ScreenPicture.h"
#include "other/newstip.h"
#include "view/gamewidget/gamecloud.h"
#include "view/gamewidget/gamecloudchild.h"

// Last: its macros clash with names in Qt's headers.
#include <X11/Xlib.h>

namespace {

QString Text(const QRect& r) { return QString("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// The tip's native window is made at its place and size and stays there
// until it is shown: the X server never reports another place of it.
TEST(CloudWindowTip, MadeAndShownOnlyAtItsPlace) {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X server";
    testsupport::ScreenPicture pictures;
    auto window = std::make_unique<GameCloud>(T_GameCloudParam());
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    ASSERT_TRUE(testsupport::WaitForQt([&] { return window->isVisible(); }, 5000));
    // The session library embeds the game in the session widget's own
    // window, asked for as it does.
    window->child()->winId();

    // Every window made, moved or mapped inside the cloud window, heard on a
    // connection of the test's own.
    Display* x = XOpenDisplay(nullptr);
    ASSERT_NE(nullptr, x);
    const auto cloudId = static_cast<::Window>(window->winId());
    XSelectInput(x, cloudId, SubstructureNotifyMask);
    XSync(x, False);

    const QString text = QString::fromUtf8("已为您切换 高清 画质");
    window->slotsShowNewsTip(text, false, false);
    NewsTip* tip = window->findChild<NewsTip*>();
    ASSERT_NE(nullptr, tip);
    const auto tipId = static_cast<::Window>(tip->internalWinId());
    ASSERT_NE(0u, tipId) << "the tip has no native window of its own";
    tip->hideTimer()->stop();  // it stays until its picture is taken, however slow the machine

    QStringList reported;  // each place the X server gave the tip's window
    bool mapped = false;
    auto read = [&] {
        XSync(x, False);
        while (XPending(x)) {
            XEvent e;
            XNextEvent(x, &e);
            if (e.type == CreateNotify && e.xcreatewindow.window == tipId) {
                const XCreateWindowEvent& c = e.xcreatewindow;
                reported << "made at " + Text(QRect(c.x, c.y, c.width, c.height));
            } else if (e.type == ConfigureNotify && e.xconfigure.window == tipId) {
                const XConfigureEvent& c = e.xconfigure;
                reported << "moved to " + Text(QRect(c.x, c.y, c.width, c.height));
            } else if (e.type == MapNotify && e.xmap.window == tipId) {
                mapped = true;
            }
        }
        return mapped;
    };
    ASSERT_TRUE(testsupport::WaitForQt(read, 10000)) << "the tip's window was never mapped";

    // Where the X server has the tip now, in the cloud window.
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(x, tipId, &a));
    const QRect place(a.x, a.y, a.width, a.height);
    const qreal scale = tip->devicePixelRatioF();
    const QRect widget(tip->mapTo(window.get(), QPoint()) * scale, tip->size() * scale);
    EXPECT_EQ(Text(widget), Text(place)) << "the X server and Qt disagree on where the tip is";
    ASSERT_FALSE(reported.isEmpty()) << "the tip's window was not made inside the cloud window";
    for (const QString& r : reported) EXPECT_TRUE(r.endsWith(" " + Text(place))) << r.toStdString();
    EXPECT_GT(place.y(), window->titleBar()->height() * scale) << "the tip is over the title bar";

    // The screen shows the tip's colour at its place and none at the
    // window's corner.
    QString error;
    const QRect onScreen(window->mapToGlobal(QPoint()), window->size());
    const QImage picture = pictures.take({window.get(), tip}, onScreen, &error, 30000, 1000, 150);
    ASSERT_FALSE(picture.isNull()) << error.toStdString();
    const QRgb green = qRgb(20, 142, 53);
    auto greenIn = [&](const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int xx = area.left(); xx <= area.right(); ++xx) {
                if (picture.rect().contains(xx, y) && picture.pixel(xx, y) == green) ++n;
            }
        }
        return n;
    };
    const QRect tipArea(tip->mapTo(window.get(), tip->container()->geometry().topLeft()) * scale,
                        tip->container()->size() * scale);
    EXPECT_GT(greenIn(tipArea), tipArea.width() * tipArea.height() / 4) << "the tip's place shows no tip";
    EXPECT_EQ(0, greenIn(QRect(QPoint(0, 0), tipArea.size()))) << "the tip shows at the window's corner";

    XCloseDisplay(x);
}

}  // namespace
