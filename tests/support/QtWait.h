// Waiting inside a Qt GUI thread: the event loop keeps running while a
// condition is waited for (widgets paint, web pages answer, queued signals
// arrive). For waits off the GUI thread use Wait.h's WaitUntil.
// Threads: the GUI thread only.
#pragma once

#include <QString>
#include <QVariant>
#include <QWebEnginePage>

#include <memory>

#include "QtWaitFor.h"

namespace testsupport {

// The value of a script run in `page` (an invalid value when it gives none
// within 10 s).
inline QVariant RunJs(QWebEnginePage* page, const QString& script) {
    auto result = std::make_shared<QVariant>();
    auto done = std::make_shared<bool>(false);
    page->runJavaScript(script, [result, done](const QVariant& v) {
        *result = v;
        *done = true;
    });
    WaitForQt([done] { return *done; }, 10000);
    return *result;
}

// Whether the local portal page (tests/service's PortalSite) has run its
// script and connected to the client's bridge. Safe to ask at any moment:
// while the page loads, or on a page of another kind, the answer is false,
// with no "portal is not defined" error in the page's console.
inline bool PortalReady(QWebEnginePage* page) {
    return RunJs(page, "typeof portal !== 'undefined' && portal.ready === true").toBool();
}

}  // namespace testsupport
