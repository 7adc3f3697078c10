// Waiting inside a Qt GUI thread for a condition while the event loop keeps
// running (widgets paint, queued signals arrive); without the web engine's
// headers, for programs that need no page (QtWait.h adds a page's scripts).
// Threads: the GUI thread only.
#pragma once

#include <QElapsedTimer>
#include <QTest>

namespace testsupport {

// Runs Qt's events in steps of `stepMs` until `done` holds or `capMs` have
// passed; true when it holds.
template <typename F>
bool WaitForQt(F done, int capMs = 30000, int stepMs = 10) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > capMs) return false;
        QTest::qWait(stepMs);
    }
    return true;
}

}  // namespace testsupport
