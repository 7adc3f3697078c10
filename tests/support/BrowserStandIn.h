// The desktop browser of a test: every http and https address that Qt would
// open goes to `recorder` while the object lives. Recorder is the test's own
// QObject with a slot open(const QUrl&) (its moc comes with the test).
// Header only.
#pragma once

#include <QDesktopServices>

namespace testsupport {

template <class Recorder>
class BrowserStandIn {
public:
    BrowserStandIn() {
        QDesktopServices::setUrlHandler("http", &recorder, "open");
        QDesktopServices::setUrlHandler("https", &recorder, "open");
    }
    ~BrowserStandIn() {
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
    }
    BrowserStandIn(const BrowserStandIn&) = delete;
    BrowserStandIn& operator=(const BrowserStandIn&) = delete;

    Recorder recorder;
};

}  // namespace testsupport
