#include "ScreenPicture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "QtWaitFor.h"

#include <algorithm>

// After Qt: Xlib's macros clash with Qt's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "WindowManager.h"

namespace testsupport {

namespace {

// The probe's two colours: odd enough that a view never shows them in the
// corner; the one the corner does not show now is used.
constexpr unsigned long kProbeColours[] = {0xfe01fdUL, 0x02fd03UL};

QString Describe(const QWidget* w) {
    const QString name = w->objectName();
    return QString::fromLatin1(w->metaObject()->className()) + (name.isEmpty() ? QString() : "#" + name);
}

// Runs Qt's events in short steps until `done` holds or `capMs` have passed.
template <typename F>
bool WaitFor(F done, int capMs) {
    return testsupport::WaitForQt(done, capMs, 5);
}

int Left(const QElapsedTimer& t, int capMs) { return std::max(0, capMs - static_cast<int>(t.elapsed())); }

}  // namespace

ScreenPicture::ScreenPicture() {
    m_display = XOpenDisplay(nullptr);
    qApp->installEventFilter(this);
}

ScreenPicture::~ScreenPicture() {
    if (qApp) qApp->removeEventFilter(this);
    if (m_display) XCloseDisplay(m_display);
}

bool ScreenPicture::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type != QEvent::Show && type != QEvent::Resize && type != QEvent::Paint) || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (type == QEvent::Resize) {
        // A shown widget that changed its size shows its new area only once
        // it has painted it: until then the X server shows there the
        // window's background colour (a window grown to a game's size) or
        // what lay beneath.
        const auto shown = m_painted.find(widget);
        if (shown != m_painted.end() && widget->isVisible()) *shown = false;
        return false;
    }
    if (type == QEvent::Show) {
        if (!m_painted.contains(widget)) {
            // A later widget may be given this one's address.
            connect(widget, &QObject::destroyed, this, [this](QObject* gone) { m_painted.remove(gone); });
        }
        m_painted[widget] = false;
        return false;
    }
    // A widget's paint shows it, and its part of every widget up to its
    // window (whose own area its children may cover whole).
    for (QWidget* w = widget; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
        const auto shown = m_painted.find(w);
        if (shown != m_painted.end()) *shown = true;
    }
    return false;
}

bool ScreenPicture::waitForPaints(const QList<QWidget*>& windows, int capMs, QString* error) {
    QStringList waiting;
    const bool painted = WaitFor(
        [&] {
            waiting.clear();
            for (QWidget* w : windows) {
                if (!w || !w->isVisible()) continue;
                if (!w->window()->windowHandle() || !w->window()->windowHandle()->isExposed()) {
                    waiting << Describe(w) + " is not exposed";
                } else if (!m_painted.value(w, false)) {
                    waiting << Describe(w) + " has not painted since it was shown or resized";
                }
            }
            return waiting.isEmpty();
        },
        capMs);
    if (!painted) {
        *error = waiting.join("; ") + QString(" after %1 ms").arg(capMs);
        return false;
    }
    // Updates asked for and not yet painted wait in the queue; painting them
    // hands their pictures to Qt's connection.
    QCoreApplication::sendPostedEvents();
    return true;
}

unsigned long ScreenPicture::pixelAt(int x, int y) const {
    XImage* image = XGetImage(m_display, DefaultRootWindow(m_display), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return ~0UL;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffffUL;
    XDestroyImage(image);
    return pixel;
}

bool ScreenPicture::waitForScreen(int capMs, QString* error) {
    QElapsedTimer t;
    t.start();
    const int screen = DefaultScreen(m_display);
    const int x = DisplayWidth(m_display, screen) - 1;
    const int y = DisplayHeight(m_display, screen) - 1;
    // A window of its own each time, never one mapped again: a compositing
    // manager that lags may miss the drawing of a window mapped anew before
    // it has dealt with the window's unmapping, and show it never. It may
    // also miss that of a window it learns of only once it is mapped (then
    // it sits idle); such a probe is given up for a new one after a while.
    int tryMs = 500;
    for (;;) {
        XSetWindowAttributes attrs;
        attrs.override_redirect = True;
        attrs.background_pixel = pixelAt(x, y) == kProbeColours[0] ? kProbeColours[1] : kProbeColours[0];
        const unsigned long colour = attrs.background_pixel;
        const ::Window probe = XCreateWindow(m_display, DefaultRootWindow(m_display), x, y, 1, 1, 0, CopyFromParent,
                                             InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        XMapRaised(m_display, probe);
        XSync(m_display, False);
        const bool shown = WaitFor([&] { return pixelAt(x, y) == colour; }, std::min(tryMs, Left(t, capMs)));
        XDestroyWindow(m_display, probe);
        XSync(m_display, False);
        if (shown) {
            if (WaitFor([&] { return pixelAt(x, y) != colour; }, Left(t, capMs))) return true;
            *error = QString("the screen did not take a change back within %1 ms").arg(capMs);
            return false;
        }
        if (Left(t, capMs) == 0) break;
        tryMs *= 2;
    }
    *error = QString(
                 "the screen did not show a change within %1 ms (a compositing manager that does not "
                 "keep up?)")
                 .arg(capMs);
    return false;
}

bool ScreenPicture::sync(const QList<QWidget*>& windows, int capMs, QString* error) {
    QString why;
    if (!error) error = &why;
    if (!m_display) {
        *error = "no connection to the X server";
        return false;
    }
    QElapsedTimer t;
    t.start();
    if (!waitForPaints(windows, capMs, error)) return false;
    // A request on Qt's own connection that waits for its answer: the X
    // server carries out a connection's requests in order, so every picture
    // Qt handed over before it is in the windows by then.
    if (QGuiApplication::primaryScreen()->grabWindow(0, 0, 0, 1, 1).isNull()) {
        *error = "the X server did not answer Qt";
        return false;
    }
    // Frames drawn by the window manager, when one runs.
    if (XGetSelectionOwner(m_display, XInternAtom(m_display, "WM_S0", False)) != 0 &&
        !WindowManager::syncWithRunning(Left(t, capMs))) {
        *error = QString("the window manager did not answer within %1 ms").arg(capMs);
        return false;
    }
    return waitForScreen(Left(t, capMs), error);
}

QImage ScreenPicture::take(const QList<QWidget*>& windows, const QRect& area, QString* error, int capMs, int stillCapMs,
                           int stillGapMs) {
    QScreen* screen = QGuiApplication::primaryScreen();
    QImage last;
    QElapsedTimer still;
    still.start();
    for (;;) {
        if (!sync(windows, capMs, error)) return QImage();
        QImage now = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        if ((!last.isNull() && now == last) || still.elapsed() >= stillCapMs) return now;
        last = now;
        QTest::qWait(stillGapMs);
    }
}

}  // namespace testsupport
