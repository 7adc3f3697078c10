// Pictures of the screen as a player sees it, taken only once what the
// program drew has reached it. Drawing goes a long way before it shows: Qt
// paints a window on its next pass of events and hands the X server its
// picture over its own connection; the window manager draws the frame; a
// compositing manager copies every window onto the screen whenever it gets
// round to it. On a loaded machine each step can lag, and a picture taken in
// between shows a window blank or not at all while looking perfectly still.
//
// sync() waits for each step in turn, each with a reply that proves it done:
//   - every shown window (or widget: a panel inside a window) has painted
//     since it was last shown or resized (an event filter on the application
//     sees the show, resize and paint events) and no update is left waiting
//     in Qt's queue;
//   - the X server has carried out everything Qt asked of it (a request on
//     Qt's own connection answered);
//   - the window manager has dealt with everything before that (it answers
//     a frame-extents request in order), when one runs;
//   - the screen shows a change made after all that: a one-pixel window of a
//     colour the screen does not show there is mapped in the screen's
//     bottom-right corner until the screen shows it (a new one now and then:
//     a compositing manager may miss one), then destroyed until the screen
//     no longer shows it. A compositing manager handles its windows'
//     changes in order, so by then it has put every earlier one on the
//     screen; without one the X server draws directly and this is at once.
// Each wait has a deadline; a step that misses it fails the sync with what
// did not happen, and no picture is taken.
//
// Threads: the GUI thread only. Construct it once the application exists and
// before the windows to be taken are shown (paints before it are not seen).
#pragma once

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRect>
#include <QString>
#include <QWidget>

struct _XDisplay;

namespace testsupport {

class ScreenPicture : public QObject {
public:
    ScreenPicture();
    ~ScreenPicture() override;
    ScreenPicture(const ScreenPicture&) = delete;
    ScreenPicture& operator=(const ScreenPicture&) = delete;

    // Returns true once every visible window of `windows` has been painted
    // since it was last shown or resized and everything drawn so far is on
    // the screen (see above); false, with what did not happen in *error,
    // when that took longer than capMs.
    bool sync(const QList<QWidget*>& windows, int capMs, QString* error);

    // `area` of the screen (global coordinates), taken after a sync. A view
    // may still be changing (a page drawing, a label's text coming in): the
    // picture is taken again, each time after a sync, `stillGapMs` apart
    // until two in a row are the same; after `stillCapMs` a view that keeps
    // moving (a game's picture) is taken as it is then. A null image, with
    // why in *error, when a sync failed.
    QImage take(const QList<QWidget*>& windows, const QRect& area, QString* error, int capMs = 30000,
                int stillCapMs = 3000, int stillGapMs = 150);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool waitForPaints(const QList<QWidget*>& windows, int capMs, QString* error);
    bool waitForScreen(int capMs, QString* error);
    unsigned long pixelAt(int x, int y) const;

    // Widgets shown (or resized) and not painted since (false), or painted
    // (true).
    QHash<QObject*, bool> m_painted;
    _XDisplay* m_display = nullptr;
};

}  // namespace testsupport
