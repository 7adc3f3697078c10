// The client's message boxes as the X server shows them, for tests of what a
// page tells the player: which ones are on the screen (mapped and viewable,
// read from the server, not from Qt), and the player closing one with a
// click on its OK button through the X server. Header only.
//
// Threads: the GUI thread of a test program on an X server.
#pragma once

#include <QApplication>
#include <QList>
#include <QPointer>
#include <QWidget>

#include "QtWarnings.h"
#include "XTestInput.h"
#include "XWindowFacts.h"
#include "other/appmessagebox.h"
#include "ui_appmessagebox.h"

namespace testsupport {

// Whether the X server shows the native window (mapped, all its ancestors
// mapped too).
inline bool ViewableOnServer(unsigned long id) {
    Display* d = TestXServer();
    if (!d || id == 0) return false;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, static_cast<Window>(id), &attributes)) return false;
    return attributes.map_state == IsViewable;
}

// The client's boxes that the X server shows now.
inline QList<AppMessageBox*> BoxesOnServer() {
    QList<AppMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<AppMessageBox*>(w);
        if (box && box->testAttribute(Qt::WA_WState_Created) && ViewableOnServer(box->winId())) boxes << box;
    }
    return boxes;
}

// The player clicks the box's OK button where the X server has it; false
// when the server cannot place the box.
inline bool CloseBoxAsPlayer(XTestInput& input, AppMessageBox* box) {
    int x = 0, y = 0;
    QWidget* ok = box->form()->btnOk;
    if (!input.Origin(box->winId(), &x, &y)) return false;
    const QPoint at = ok->mapTo(box, QPoint(ok->width() / 2, ok->height() / 2));
    input.Click(x + at.x(), y + at.y());
    return true;
}

// Qt's warnings but the page's console (category "js") and one race of Qt's
// with the window manager, which nothing of the client's asks for. Hiding a
// modal window (QDialog::done as the player answers a box), Qt's
// xcb plugin unmaps it and then, to make up an enter event for the window
// left under the pointer, walks the window tree down from the root at the
// pointer (QXcbWindow::hide -> QXcbScreen::topLevelAt, one TranslateCoords
// per level). The pointer is on the box the player just answered, so the
// walk goes through that box's openbox frame, which openbox destroys as soon
// as it sees the unmap: when it does so between two of Qt's requests, the
// next one names a window that is gone ("BadWindow" for TranslateCoords, the
// resource being one of openbox's frame windows; about one close in five,
// often more under load). Qt takes the failed step as "no window there".
// Seen by the request's sequence number matching the error's.
inline QStringList WarningsButFrameRace(const QtWarnings& warnings) {
    QStringList kept;
    for (const QString& text : warnings.textsBut("js")) {
        if (text.contains("XCB error: 3 (BadWindow)") && text.contains("(TranslateCoords)")) continue;
        kept << text;
    }
    return kept;
}

}  // namespace testsupport
