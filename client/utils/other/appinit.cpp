#include "appinit.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMouseEvent>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include <algorithm>

std::atomic<bool> debugLogMouse{false};
std::atomic<bool> debugLogKeyboard{false};
std::atomic<bool> debugLogGamepad{false};
std::atomic<bool> debugSaveImage{false};
std::atomic<bool>& g_bLogMouse = debugLogMouse;
std::atomic<bool>& g_bLogKeyboard = debugLogKeyboard;
std::atomic<bool>& g_bLogGamepad = debugLogGamepad;
std::atomic<bool>& g_bSaveImage = debugSaveImage;

namespace {

// Drag state, shared by every widget; used on the GUI thread only.
QPoint s_pressPoint;  // last left press, relative to the pressed widget's position
bool s_dragging = false;
QPoint s_lastGlobal;          // pointer position of the last handled press or move
bool s_systemMove = false;    // the window system is moving the window
bool s_pressInWindow = true;  // the last press reached the window's own native window

// Whether a press at `global` reaches `top`'s own native window: no native
// window of a widget inside it (one of Qt's, or a library's) lies there.
bool InOwnWindow(QWidget* top, const QPoint& global) {
    for (QWidget* w = top->childAt(top->mapFromGlobal(global)); w && w != top; w = w->parentWidget()) {
        if (w->internalWinId()) return false;
    }
    return true;
}

}  // namespace

AppInit* AppInit::instance() {
    static std::atomic<AppInit*> self{nullptr};
    static QMutex mutex;
    AppInit* p = self.load(std::memory_order_acquire);
    if (!p) {
        QMutexLocker lock(&mutex);
        p = self.load(std::memory_order_relaxed);
        if (!p) {
            p = new AppInit;
            // Its filter and timers belong to the GUI thread, whoever asks first.
            if (QCoreApplication* app = QCoreApplication::instance()) p->moveToThread(app->thread());
            self.store(p, std::memory_order_release);
        }
    }
    return p;
}

AppInit::AppInit(QObject* parent) : QObject(parent) {}

void AppInit::start() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

void AppInit::endDrag() {
    s_dragging = false;
    s_systemMove = false;
}

void AppInit::setStop(bool stop) { instance()->m_stop.store(stop); }

bool AppInit::isStop() { return instance()->m_stop.load(); }

bool AppInit::sleep(int msec) {
    if (msec <= 0) return false;
    AppInit* self = instance();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < msec) {
        if (self->m_stop.load()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
            return true;
        }
        // One pass: handle events as they come, sleep while none is pending.
        const int slice = static_cast<int>(std::min<qint64>(100, msec - clock.elapsed()));
        if (slice > 0) {
            QEventLoop loop;
            QTimer timer;
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
            timer.start(slice);
            loop.exec(QEventLoop::AllEvents);
        }
        if (self->m_stop.load()) return true;
    }
    return false;
}

bool AppInit::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease && type != QEvent::MouseMove)
        return QObject::eventFilter(watched, event);
    if (!watched->isWidgetType() || !watched->property("canMove").toBool()) return QObject::eventFilter(watched, event);
    QWidget* widget = static_cast<QWidget*>(watched);
    const int band = watched->property("canMoveHeight").toInt();
    QMouseEvent* me = static_cast<QMouseEvent*>(event);

    switch (type) {
    case QEvent::MouseButtonPress:
        if (me->button() == Qt::LeftButton) {
            s_pressPoint = me->globalPos() - widget->pos();
            if (s_pressPoint.y() <= band) {
                s_dragging = true;
                s_systemMove = false;
                s_lastGlobal = me->globalPos();
                s_pressInWindow = InOwnWindow(widget->window(), me->globalPos());
            }
        }
        break;
    case QEvent::MouseButtonRelease:
        s_dragging = false;
        s_systemMove = false;
        break;
    case QEvent::MouseMove:
        if (s_dragging && me->buttons() != Qt::NoButton) {
            dragMove(widget, me);
            return true;
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void AppInit::dragMove(QWidget* widget, QMouseEvent* event) {
    if (s_systemMove) return;  // the window system moves it until the button is let go
    QWidget* top = widget->window();
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    // Prefer the window manager's own move; without one, move it ourselves.
    // Qt starts that move from the last pointer position the window's own
    // native window saw: a press taken by a native window inside it is not
    // one of them, and the window would jump by the difference.
    QWindow* handle = top->windowHandle();
    if (handle && s_pressInWindow && handle->startSystemMove()) {
        s_systemMove = true;
        return;
    }
    const QPoint delta = event->globalPos() - s_lastGlobal;
    s_lastGlobal = event->globalPos();
    if (!delta.isNull()) top->move(top->pos() + delta);
}
