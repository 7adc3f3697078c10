// The base of the game windows (cloud, arcade, H5): a frameless top-level
// window that deletes itself when closed and can be dragged by its top band
// (the "canMove"/"canMoveHeight" properties read by the application's event
// filter), with the title-bar behaviour every game window shares (minimise,
// maximise to the screen's available area, keeping a picture's shape where
// the window has one, restore, title-bar double click, full screen), the
// green news tip, the swallowing of Alt+F4
// and Alt+Tab, and the one signal by which a game window reports that it has
// closed.
//
// A window shown on the screen is never minimised for Qt either: one that
// Qt still takes for minimised (brought back before Qt read the window
// manager's notices) drops that state when it is exposed.
//
// Maximise and restore are geometries of the window's own and, so that the
// window manager's idea of the window agrees (its restore, its task list),
// Qt's maximised state too; the window manager's own maximise or restore
// is followed as if the window's button had been clicked, and so are its
// full screen and its leaving it (fullScreenByWindowManager). A window manager
// may give a maximised window more than the picture's shape needs, or
// place it at the available area's corner whatever size it asks (openbox):
// the window's content (its layout) then keeps the picture's shape, as
// large as the window allows, centred, black beside it. In the normal
// state the window manager's own resizes (a corner, Alt with the right
// button) keep the part below the title bar to the picture's shape.
//
// A title-bar double click is two presses on the title bar with nothing
// between them: a click into the game's picture between the two, whose
// press the toolkit never sees (it goes to the game's window, which another
// connection reads), makes none. The window reads the pointer's coming into
// the game area (setGameArea) from the toolkit's native events, with the
// window system's time, which its presses carry too, and hears of the
// game's presses from the game's holder (gamePressed), a moment after they
// were made: the pointer only passing over the picture between the two
// presses, without a click there, leaves the double click as it is.
//
// GUI thread only. slotsShowNewsTip with bWait and bClose closes the window
// 3 seconds after the tip, by a timer of the window's own (no local event
// loop): a window deleted meanwhile is not touched.
//
// Deletion: the derived windows' destructors wait in local event loops (the
// stop request), while a holder's pointer to the window (a QPointer) is not
// yet cleared; a deleteLater made then (the window's close reaching its
// holder late) would delete the window a second time from inside that loop.
// Each derived destructor calls beginDestruction first; from then on a
// deferred deletion of the window is dropped.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

#include <cstdint>

class GameView : public QWidget, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit GameView(QWidget* parent = nullptr);
    ~GameView() override;

    // Sizes the window and centres it on the available area of the screen
    // (QDesktopWidget's number); a size not below the area's is reduced by
    // 160 x 100.
    void moveToScreenCenter(int screen, int width, int height);
    // The same for a window that shows a picture below a band `top` high
    // (its title bar): a window reduced to the area is reduced further in
    // one direction so that the picture keeps the shape of width x
    // (height - top).
    void moveToScreenCenterKeepingShape(int screen, int width, int height, int top);
    // The same on a given available area (the arithmetic of the above).
    static QRect centredGeometry(const QRect& available, int width, int height);
    static QRect centredGeometryKeepingShape(const QRect& available, int width, int height, int top);
    // The geometry moveToScreenCenterKeepingShape gives on that screen.
    static QRect screenCenterKeepingShape(int screen, int width, int height, int top);
    // The window shows a picture of `shape` below a band `top` high (its
    // title bar): maximised, it is the largest window within the available
    // area whose part below the band keeps that shape, centred. An empty
    // shape (the default): maximised, it fills the available area.
    void setPictureShape(const QSize& shape, int top);
    static QRect maximisedGeometry(const QRect& available, const QSize& shape, int top);
    void setFullScreen(bool on);
    void saveNormalGeometry();
    void setDoubleClickMaximize(bool on);
    void setTitleBar(QWidget* titleBar);
    // The widget whose native window holds the game's window (not owned).
    // The pointer's coming into it ends a title-bar double click begun
    // before.
    void setGameArea(QWidget* area);
    // The game's window took a press of the player's (told by its holder
    // on the GUI thread, after the press was made).
    void gamePressed();
    // Connected gamepads as Qt Gamepad reports them.
    static int gamepadCount();

    // Whether a key press is one the game windows swallow: F4 or Tab with
    // Alt held.
    static bool isSwallowedKey(int key, Qt::KeyboardModifiers modifiers);
    // The system is about to suspend: the window is minimised. The platform
    // layer's power notice calls it; tests call it directly.
    void systemSuspend();

    bool isMaximizedGeometry() const { return m_bMaximized; }
    QRect normalGeometryRect() const { return m_rcNormal; }
    bool doubleClickMaximize() const { return m_bDoubleClickMaximize; }

    // Every derived window switches its own maximise/restore buttons here.
    virtual void windowStateChanged(Qt::WindowStates states) = 0;
    // The window manager put the window in full screen or took it out (a
    // pager, its key), not the window itself: called a moment later while
    // the state still holds. A window with a full-screen control of its
    // own follows as if it had been used; by default nothing.
    virtual void fullScreenByWindowManager(bool on) { Q_UNUSED(on); }

signals:
    void signGameClose(QString sc_id, int type);
    void signWindowState(Qt::WindowStates states);
    void signWindowDeactivate();

public slots:
    void slotsMinimized();
    void slotsMaximized();
    void slotsRestored();
    void slotsShowNewsTip(QString content, bool bClose, bool bWait);
    void slotsWindowState(Qt::WindowStates states);

protected:
    // Maximised (keeping the picture's shape, see setPictureShape) from a
    // window that may be maximised already; a restore brings the place
    // that moveToScreenCenterKeepingShape gives.
    void maximizeFromScreenCenterKeepingShape(int screen, int width, int height, int top);
    // First thing in every derived destructor.
    void beginDestruction() { m_bDestroying = true; }
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool m_bDestroying = false;
    bool m_bDoubleClickMaximize = false;
    bool m_bMaximized = false;
    QRect m_rcNormal;
    QSize m_szPicture;
    int m_iPictureTop = 0;
    // Set while the window changes its own maximised state, so that the
    // state change it causes is not taken for the window manager's.
    bool m_bChangingState = false;
    // Once shown, Qt may have taken a place for the window that the window
    // manager gave it only for a moment (its frame before placing it): on
    // the first exposure after each show, when Qt holds that corner, the
    // window's place as the X server has it becomes Qt's as well.
    bool m_bPlaceUnchecked = false;
    void takePlaceFromScreen();
    // Maximised to `target` as the window manager knows it, or restored;
    // the window manager may have done it already.
    void enterMaximized(const QRect& target);
    void leaveMaximized();
    // Maximised with a picture shape (not full screen): the layout's
    // margins centre the largest content of that shape within the window;
    // otherwise none.
    void placeContent();
    QRect m_rcContent;  // the centred content; invalid when it fills the window
    // In the normal state with a picture shape, the window manager's
    // resizes keep the part below the title bar to that shape (the
    // platform layer's hold on the window's size hints).
    bool shapeWanted() const;
    void holdShape(bool on);
    bool m_bShapeHeld = false;
    // The largest size the window manager may give the window.
    void limitSize(const QSize& size);
    QWidget* m_pTitleBar = nullptr;  // not owned
    // The last press the window knows of was not on the title bar: a double
    // click there does not count then.
    bool m_bPressElsewhere = false;
    std::uint32_t m_uPressAt = 0;  // its X server time
    // When the pointer last came into the game area (X server time).
    bool m_bGameEntered = false;
    std::uint32_t m_uGameEnteredAt = 0;
    // The game told of a press since the last press on the window.
    bool m_bGamePressed = false;
    bool onTitleBar(const QPoint& pos) const;  // pos in the window's coordinates
    QPointer<QWidget> m_pGameArea;
    // Reads the pointer's coming into the game area.
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
};
