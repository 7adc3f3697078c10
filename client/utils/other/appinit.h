// The application-wide event filter and wait object, and the process-wide
// switches and constants set up before main runs.
//
// Dragging: a widget opts in with the dynamic property "canMove" (true) and
// may set "canMoveHeight", the height of the band at its top from which a
// drag starts (0 when absent: only the top row). A left press in the band
// arms the drag, any button release disarms it, and mouse moves with a button
// held while armed move the widget's window and are consumed. The first move
// asks the window manager to move the window (as a drag of its title bar);
// without a window manager that takes it, or when the press was taken by a
// native window inside the window (whose presses Qt does not count for the
// window itself), each move moves the window by the pointer's motion.
//
// Waiting: sleep keeps the calling thread's events moving and returns early
// once the process-wide stop flag is set.
#pragma once

#include <QChar>
#include <QObject>
#include <atomic>

class QMouseEvent;
class QWidget;

class AppInit : public QObject {
    Q_OBJECT

public:
    // The one instance, created on first use (from any thread), never deleted.
    static AppInit* instance();

    // Installs the instance as an event filter on the application object.
    void start();
    void install() { start(); }

    // Ends the drag in progress, if any: the program gives the dragged
    // window a new place and size of its own (a start page becoming the game
    // window). The moves already made stand; motions until the button is let
    // go move nothing, and the next press in the band starts a drag anew.
    // Moving on from the old place would bring the old place back, and with
    // it, while the toolkit still reads the window manager's notices of the
    // old geometry, the old size.
    static void endDrag();

    // Stores the stop flag. Once set, every wait returns after one pass.
    static void setStop(bool stop);
    static bool isStop();

    // Waits msec milliseconds while handling the calling thread's events, in
    // passes of at most 100 ms. True when it returned early because the stop
    // flag is set (after one pass of events), false when the time ran out.
    // 0 or a negative duration returns false at once without handling events.
    static bool sleep(int msec);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit AppInit(QObject* parent = nullptr);
    void dragMove(QWidget* widget, QMouseEvent* event);

    std::atomic<bool> m_stop{false};
};

// Switches of the hidden test panel: written there, read by the cloud game's
// input handlers. False until the panel sets them.
extern std::atomic<bool> debugLogMouse;
extern std::atomic<bool> debugLogKeyboard;
extern std::atomic<bool> debugLogGamepad;
extern std::atomic<bool> debugSaveImage;
// The same switches under their older names.
extern std::atomic<bool>& g_bLogMouse;
extern std::atomic<bool>& g_bLogKeyboard;
extern std::atomic<bool>& g_bLogGamepad;
extern std::atomic<bool>& g_bSaveImage;

// Glyphs of the embedded icon font.
struct IconCodePoints {
    static constexpr QChar Close{ushort(0xF00D)};  // the message box's close button
    static constexpr QChar Title{ushort(0xF072)};  // the message box's title icon
    static constexpr QChar Minus{ushort(0xF068)};
    static constexpr QChar CaretDown{ushort(0xF0D7)};
    static constexpr QChar WindowMaximize{ushort(0xF2D0)};
    static constexpr QChar WindowRestore{ushort(0xF2D2)};
};
