#include "view/gamewidget/gamebase/gameview.h"

#include <QApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QWindow>
#include <QWindowStateChangeEvent>
#include <QGamepadManager>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

#include "other/appicon.h"
#include "other/newstip.h"
#include "pointercrossing.h"
#include "powernotice.h"
#include "topwindow.h"
#include "tracery.h"
#include "windowshape.h"

GameView::GameView(QWidget* parent) : QWidget(parent) {
    if (objectName().isEmpty()) setObjectName("GameView");
    resize(400, 300);
    setWindowTitle(tr("GameView"));
    // The program's icon, as the main window's: the desktop shows it beside
    // the window's own title (task list, Alt+Tab).
    setWindowIcon(AppIcon());
    QMetaObject::connectSlotsByName(this);

    setMouseTracking(true);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);

    m_bDoubleClickMaximize = false;
    m_bMaximized = false;
    m_pTitleBar = nullptr;
    // The system's suspend notice minimises every game window.
    connect(power::SuspendNotice::instance(), &power::SuspendNotice::suspending, this, &GameView::systemSuspend);
    connect(this, &GameView::signWindowState, this, &GameView::slotsWindowState);
    installEventFilter(this);
    // The pointer's coming into the game area (see setGameArea).
    if (QCoreApplication::instance()) QCoreApplication::instance()->installNativeEventFilter(this);

    setProperty("canMove", true);
    setProperty("canMoveHeight", 30);
    m_rcNormal = geometry();
}

GameView::~GameView() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    LOG_TRACE(">>>>>>>>>>>> GameView::~GameView() ");
}

namespace {

// The available area of a screen by its number (the primary screen for a
// number that names none).
QRect AvailableOf(int screen) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* s = (screen >= 0 && screen < screens.size()) ? screens[screen] : QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

// The available area of the screen that holds the widget.
QRect AvailableOf(const QWidget* widget) {
    QScreen* s = widget->windowHandle() ? widget->windowHandle()->screen() : nullptr;
    if (!s) s = QGuiApplication::screenAt(widget->geometry().center());
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? s->availableGeometry() : QRect();
}

}  // namespace

QRect GameView::centredGeometry(const QRect& available, int width, int height) {
    if (width >= available.width()) width = available.width() - 160;
    if (height >= available.height()) height = available.height() - 100;
    return QRect(available.x() + (available.width() - width) / 2, available.y() + (available.height() - height) / 2,
                 width, height);
}

QRect GameView::centredGeometryKeepingShape(const QRect& available, int width, int height, int top) {
    const QRect reduced = centredGeometry(available, width, height);
    const int pictureHeight = height - top;
    const int reducedPicture = reduced.height() - top;
    if (width <= 0 || pictureHeight <= 0 || reducedPicture <= 0) return reduced;
    // The largest picture of the asked shape within the reduced window.
    int w = reduced.width();
    int h = reducedPicture;
    if (static_cast<qint64>(w) * pictureHeight > static_cast<qint64>(h) * width)
        w = static_cast<int>((static_cast<qint64>(h) * width + pictureHeight / 2) / pictureHeight);
    else
        h = static_cast<int>((static_cast<qint64>(w) * pictureHeight + width / 2) / width);
    h += top;
    return QRect(available.x() + (available.width() - w) / 2, available.y() + (available.height() - h) / 2, w, h);
}

QRect GameView::screenCenterKeepingShape(int screen, int width, int height, int top) {
    return centredGeometryKeepingShape(AvailableOf(screen), width, height, top);
}

void GameView::moveToScreenCenterKeepingShape(int screen, int width, int height, int top) {
    const QRect target = screenCenterKeepingShape(screen, width, height, top);
    resize(target.size());
    move(target.topLeft());
}

void GameView::moveToScreenCenter(int screen, int width, int height) {
    const QRect available = AvailableOf(screen);
    const QRect target = centredGeometry(available, width, height);
    resize(target.size());
    move(target.topLeft());
}

void GameView::setPictureShape(const QSize& shape, int top) {
    m_szPicture = shape;
    m_iPictureTop = std::max(0, top);
}

QRect GameView::maximisedGeometry(const QRect& available, const QSize& shape, int top) {
    const int pictureHeight = available.height() - top;
    if (shape.isEmpty() || available.isEmpty() || pictureHeight <= 0) return available;
    // The largest picture of the shape within the area below the band.
    qint64 w = available.width();
    qint64 h = pictureHeight;
    if (w * shape.height() > h * shape.width())
        w = (h * shape.width() + shape.height() / 2) / shape.height();
    else
        h = (w * shape.height() + shape.width() / 2) / shape.width();
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h) + top;
    return QRect(available.x() + (available.width() - width) / 2, available.y() + (available.height() - height) / 2,
                 width, height);
}

void GameView::setFullScreen(bool on) {
    // Full screen is the screen's whole size, whatever the picture's shape;
    // the state changes are the window's own.
    m_bChangingState = true;
    if (on) {
        holdShape(false);
        limitSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
        showFullScreen();
    } else if (m_bMaximized) {
        // Maximised before: back to the maximised state the window manager
        // had given it. A plain showNormal would drop that state too, and
        // the window would come back at its normal size while it still
        // counted as maximised (its restore button, no held shape).
        setWindowState((windowState() & ~(Qt::WindowFullScreen | Qt::WindowMinimized)) | Qt::WindowMaximized);
        show();
        activateWindow();
    } else {
        showNormal();
        activateWindow();
    }
    m_bChangingState = false;
    setProperty("canMove", !on);
    placeContent();
}

void GameView::saveNormalGeometry() { m_rcNormal = geometry(); }

void GameView::setDoubleClickMaximize(bool on) { m_bDoubleClickMaximize = on; }

void GameView::setTitleBar(QWidget* titleBar) {
    m_pTitleBar = titleBar;
    m_bPressElsewhere = false;
}

bool GameView::onTitleBar(const QPoint& pos) const {
    return m_pTitleBar && m_pTitleBar->isVisible() &&
           QRect(m_pTitleBar->mapTo(this, QPoint(0, 0)), m_pTitleBar->size()).contains(pos);
}

void GameView::setGameArea(QWidget* area) { m_pGameArea = area; }

void GameView::gamePressed() { m_bGamePressed = true; }

bool GameView::nativeEventFilter(const QByteArray& eventType, void* message, long* result) {
    (void)result;
    // The toolkit hands its presses to the window later than its native
    // events come here (after those that followed them, at times): the X
    // server's times tell the order. The area's native window only: its id
    // is not made here.
    std::uint32_t time = 0;
    if (eventType == "xcb_generic_event_t" && m_pGameArea && m_pGameArea->internalWinId() &&
        win::PointerCameInto(message, static_cast<std::uintptr_t>(m_pGameArea->internalWinId()), &time)) {
        m_bGameEntered = true;
        m_uGameEnteredAt = time;
    }
    return false;
}

int GameView::gamepadCount() { return QGamepadManager::instance()->connectedGamepads().size(); }

bool GameView::isSwallowedKey(int key, Qt::KeyboardModifiers modifiers) {
    return (modifiers & Qt::AltModifier) && (key == Qt::Key_F4 || key == Qt::Key_Tab);
}

void GameView::systemSuspend() { showMinimized(); }

void GameView::slotsMinimized() { showMinimized(); }

void GameView::slotsMaximized() {
    setProperty("canMove", false);
    m_rcNormal = geometry();
    enterMaximized(maximisedGeometry(AvailableOf(this), m_szPicture, m_iPictureTop));
    emit signWindowState(Qt::WindowMaximized);
    m_bMaximized = true;
    placeContent();
}

void GameView::maximizeFromScreenCenterKeepingShape(int screen, int width, int height, int top) {
    setProperty("canMove", false);
    m_rcNormal = centredGeometryKeepingShape(AvailableOf(screen), width, height, top);
    enterMaximized(maximisedGeometry(AvailableOf(this), m_szPicture, m_iPictureTop));
    // The new geometry of a window that the window manager had maximised
    // already drops Qt's maximised state, and no word of the window manager
    // brings it back: a restore would then ask nothing of it.
    m_bChangingState = true;
    setWindowState(windowState() | Qt::WindowMaximized);
    m_bChangingState = false;
    emit signWindowState(Qt::WindowMaximized);
    m_bMaximized = true;
    placeContent();
}

void GameView::slotsRestored() {
    setProperty("canMove", true);
    leaveMaximized();
    emit signWindowState(Qt::WindowNoState);
    m_bMaximized = false;
    placeContent();
}

void GameView::enterMaximized(const QRect& target) {
    // A window manager applies an aspect to the maximised size as well.
    holdShape(false);
    // The window manager is told (its maximised state), so that its own
    // restore and the window's agree. A window manager may give a maximised
    // window the whole available area, or place it at the area's corner
    // whatever its size (openbox): the window takes what it is given, and
    // its content keeps the picture's shape, centred (placeContent).
    m_bChangingState = true;
    setWindowState(windowState() | Qt::WindowMaximized);
    m_bChangingState = false;
    setGeometry(target);
}

void GameView::leaveMaximized() {
    m_bChangingState = true;
    setWindowState(windowState() & ~Qt::WindowMaximized);
    m_bChangingState = false;
    limitSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    setGeometry(m_rcNormal);
}

void GameView::limitSize(const QSize& size) {
    // Only a window manager reads it (the X server's size hints); other
    // platforms have no such hints.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) setMaximumSize(size);
}

void GameView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && !m_bChangingState && !m_bDestroying) {
        const bool wasFull = static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowFullScreen;
        const bool full = windowState() & Qt::WindowFullScreen;
        // Followed once the state change is over (the window's own full
        // screen changes the state again).
        if (wasFull != full)
            QTimer::singleShot(0, this, [this, full] {
                if (!m_bDestroying && static_cast<bool>(windowState() & Qt::WindowFullScreen) == full)
                    fullScreenByWindowManager(full);
            });
    }
    // The window manager maximised or restored the window by itself (its
    // menu, a key, a task list): the window follows as if its own button
    // had been clicked. Full screen and minimised leave the flag alone.
    // A full screen that the window manager ended is left as the window's
    // own (above): a window maximised before goes back to its maximised
    // state rather than being restored here.
    const bool leftFullScreen =
        event->type() == QEvent::WindowStateChange &&
        (static_cast<QWindowStateChangeEvent*>(event)->oldState() & Qt::WindowFullScreen);
    if (event->type() == QEvent::WindowStateChange && !m_bChangingState && !m_bDestroying && !leftFullScreen &&
        !(windowState() & (Qt::WindowFullScreen | Qt::WindowMinimized))) {
        const bool maximised = windowState() & Qt::WindowMaximized;
        if (maximised && !m_bMaximized) {
            // Where it was before, for the restore. A window manager that
            // names the state before it gives the geometry (openbox) leaves
            // the window where it was: Qt's normal geometry, as the window's
            // own. One that gave the geometry first has the window fill the
            // available area already: the place kept last stays.
            QRect before = normalGeometry();
            if (!before.isValid()) before = geometry();
            const QRect area = AvailableOf(this);
            if (before.isValid() &&
                (area.isEmpty() || (before.width() < area.width() && before.height() < area.height())))
                m_rcNormal = before;
            setProperty("canMove", false);
            m_bMaximized = true;
            placeContent();
            emit signWindowState(Qt::WindowMaximized);
        } else if (!maximised && m_bMaximized) {
            setProperty("canMove", true);
            limitSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
            setGeometry(m_rcNormal);
            m_bMaximized = false;
            placeContent();
            emit signWindowState(Qt::WindowNoState);
        }
    }
    QWidget::changeEvent(event);
}

void GameView::slotsShowNewsTip(QString content, bool bClose, bool bWait) {
    NewsTip::showTip(this, content, QColor(20, 142, 53, 255), 2, 4, 3000, 500);
    if (!bClose) return;
    if (!bWait) {
        close();
        return;
    }
    // The window closes once the tip has been read; a timer, not a wait in
    // a local event loop, so nothing else runs nested inside this slot. A
    // window deleted meanwhile takes its timer with it.
    QTimer::singleShot(3000, Qt::PreciseTimer, this, [this] { close(); });
}

void GameView::slotsWindowState(Qt::WindowStates states) { windowStateChanged(states); }

bool GameView::event(QEvent* event) {
    // Already being deleted: a second deletion would destroy the window
    // twice.
    if (event->type() == QEvent::DeferredDelete && m_bDestroying) return true;
    return QWidget::event(event);
}

void GameView::takePlaceFromScreen() {
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !windowHandle() || isFullScreen()) return;
    int x = 0, y = 0;
    if (!win::WindowOrigin(static_cast<std::uintptr_t>(winId()), &x, &y)) return;
    // Device pixels to Qt's: scaled about the screen's origin.
    QScreen* screen = windowHandle()->screen();
    const QPoint origin = screen ? screen->geometry().topLeft() : QPoint();
    const qreal scale = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    const QPoint shown = origin + QPointF((x - origin.x()) / scale, (y - origin.y()) / scale).toPoint();
    // Only the corner where the window manager's new frame stood is taken
    // for a place Qt kept by mistake. Any other place Qt holds is one the
    // window was given since it was shown (a start page grown for a long
    // text and centred again) that the X server has not carried out yet:
    // taking the server's place would undo it.
    if (geometry().topLeft() != origin) return;
    if (shown != geometry().topLeft()) move(shown);
}

bool GameView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == windowHandle() && windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed() &&
        isMinimized()) {
        // On the screen, so not minimised, whatever Qt last heard: a window
        // minimised by its own button and brought back before Qt read the
        // window manager's notices hears of no change (it reads the state
        // as it is by then), and its minimise would then do nothing.
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    if (watched == windowHandle() && windowHandle() && event->type() == QEvent::Expose && m_bPlaceUnchecked &&
        windowHandle()->isExposed()) {
        m_bPlaceUnchecked = false;
        takePlaceFromScreen();
    }
    if (watched == this && event->type() == QEvent::WindowDeactivate) emit signWindowDeactivate();
    // Whether the last press that reached the window was elsewhere than on
    // the title bar (the toolkit hands the widgets the first press of a
    // double click, not the second): see mouseDoubleClickEvent.
    if (watched == this && event->type() == QEvent::MouseButtonPress) {
        m_bPressElsewhere = !onTitleBar(static_cast<QMouseEvent*>(event)->pos());
        m_uPressAt = static_cast<std::uint32_t>(static_cast<QMouseEvent*>(event)->timestamp());
        m_bGamePressed = false;
    }
    return QObject::eventFilter(watched, event);
}

void GameView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The toolkit counts two presses it saw at one spot in a short time as a
    // double click, whatever came between that it did not see: a click into
    // the game's window (a window of the session library inside this one)
    // goes to the library alone. The pointer's way there is read with the
    // X server's time (nativeEventFilter), the press from the game's holder
    // (gamePressed): a double click does not count when the pointer came
    // into the game area between its presses and the game took a press
    // since the first. Neither alone: a press the game reports late may
    // have been made before the first (the report comes from another
    // thread), and a pointer passing over the picture without a click there
    // (a hand's tremble at the title's edge) takes nothing from the title.
    const std::uint32_t second = static_cast<std::uint32_t>(event->timestamp());
    // The server's time goes round: later is a positive difference.
    const bool gameBetween = m_bGameEntered && m_bGamePressed &&
                             static_cast<std::int32_t>(m_uGameEnteredAt - m_uPressAt) > 0 &&
                             static_cast<std::int32_t>(second - m_uGameEnteredAt) >= 0;
    if (m_bDoubleClickMaximize && !m_bPressElsewhere && !gameBetween && onTitleBar(event->pos())) {
        if (m_bMaximized) {
            slotsRestored();
        } else {
            slotsMaximized();
        }
        event->accept();
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void GameView::keyPressEvent(QKeyEvent* event) {
    if (isSwallowedKey(event->key(), event->modifiers())) {
        qDebug() << (event->key() == Qt::Key_F4 ? "alt + f4" : "alt + tab");
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void GameView::showEvent(QShowEvent* event) {
    m_bPlaceUnchecked = true;
    if (windowHandle()) windowHandle()->installEventFilter(this);
    setAttribute(Qt::WA_Mapped);
    QWidget::showEvent(event);
}

void GameView::placeContent() {
    QLayout* box = layout();
    // A window without a picture shape keeps its layout's own margins.
    if (!box || (m_szPicture.isEmpty() && !m_rcContent.isValid())) return;
    QRect content = rect();
    if (m_bMaximized && !m_szPicture.isEmpty() && !isFullScreen() && !rect().isEmpty())
        content = maximisedGeometry(rect(), m_szPicture, m_iPictureTop);
    const QMargins margins(content.left(), content.top(), width() - content.right() - 1,
                           height() - content.bottom() - 1);
    m_rcContent = content == rect() ? QRect() : content;
    // The window manager's resizes keep the picture's shape in the normal
    // state only. The hold comes a moment later: the window's own geometry
    // requests of now go first, so that the window manager applies the
    // shape to the new geometry, not to the one left behind.
    const bool hold = shapeWanted();
    if (!hold) {
        holdShape(false);
    } else if (!m_bShapeHeld) {
        QTimer::singleShot(0, this, [this] {
            if (shapeWanted()) holdShape(true);
        });
    }
    if (box->contentsMargins() == margins) return;
    box->setContentsMargins(margins);
    box->activate();
    update();
}

bool GameView::shapeWanted() const {
    return !m_szPicture.isEmpty() && !m_bMaximized && !m_bDestroying &&
           !(windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen));
}

void GameView::holdShape(bool on) {
    if (on == m_bShapeHeld || QGuiApplication::platformName() != QLatin1String("xcb") || !internalWinId()) return;
    const int top = qRound(m_iPictureTop * devicePixelRatioF());
    win::HoldWindowShape(static_cast<std::uintptr_t>(internalWinId()), on ? m_szPicture.width() : 0,
                         on ? m_szPicture.height() : 0, top);
    m_bShapeHeld = on;
    // The toolkit writes the hints anew with each geometry of the window's
    // own: the layer puts the shape back when it hears of it.
    static QPointer<QSocketNotifier> notifier;
    if (!notifier && win::WindowShapeEventFd() >= 0) {
        notifier = new QSocketNotifier(win::WindowShapeEventFd(), QSocketNotifier::Read, qApp);
        QObject::connect(notifier, &QSocketNotifier::activated, [] { win::TakeWindowShapeEvents(); });
    }
    win::TakeWindowShapeEvents();
}

void GameView::resizeEvent(QResizeEvent* event) {
    placeContent();
    QWidget::resizeEvent(event);
}

void GameView::paintEvent(QPaintEvent* event) {
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    // Maximised by a window manager beyond the picture's shape: black
    // beside the content, as around a picture shown full screen.
    if (m_rcContent.isValid()) {
        for (const QRect& r : QRegion(rect()).subtracted(QRegion(m_rcContent))) painter.fillRect(r, Qt::black);
    }
    QWidget::paintEvent(event);
}
