// The main window in a process of its own, on the X server that DISPLAY
// names (the tests give it a screen of a known size, with or without a
// system tray). argv[1] names what it does; it prints one line per step:
//   inspector: shows the window, opens the web inspector and closes it again
//     opened visible=1 size=WxH pos=X,Y
//     closed visible=0 size=WxH pos=X,Y
//   start: shows the window as the program starts it
//     started size=WxH pos=X,Y
//   close: shows the window and clicks the title bar's close button; when the
//   window is still there, the tray menu's open entry follows
//     tray=T
//     after-close visible=V quitting=Q deleted=D stop=S
//     after-open visible=V            (only when not deleted)
#include <cstdio>
#include <cstring>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

#include "other/appinit.h"
#include "other/systemtrayicon.h"
#include "skyloom.h"
#include "ui_gametitle.h"
#include "ui_skyloom.h"

namespace {

void PrintGeometry(const char* step, Skyloom* window) {
    printf("%s visible=%d size=%dx%d pos=%d,%d\n", step, window->form()->widgetInspector->isVisible() ? 1 : 0,
           window->width(), window->height(), window->x(), window->y());
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const char* mode = argc > 1 ? argv[1] : "inspector";
    QPointer<Skyloom> window = new Skyloom(QString());
    window->show();
    if (!QTest::qWaitForWindowExposed(window.data())) return 2;

    if (strcmp(mode, "start") == 0) {
        printf("started size=%dx%d pos=%d,%d\n", window->width(), window->height(), window->x(), window->y());
        fflush(stdout);
    } else if (strcmp(mode, "inspector") == 0) {
        QMetaObject::invokeMethod(window.data(), "slotsWebInspector", Q_ARG(QString, "ignored"), Q_ARG(bool, true));
        PrintGeometry("opened", window.data());
        QMetaObject::invokeMethod(window.data(), "slotsWebInspector", Q_ARG(QString, ""), Q_ARG(bool, false));
        PrintGeometry("closed", window.data());
    } else if (strcmp(mode, "close") == 0) {
        printf("tray=%d\n", QSystemTrayIcon::isSystemTrayAvailable() ? 1 : 0);
        QTest::mouseClick(window->titleBar()->form()->btnTTKJClose, Qt::LeftButton);
        const bool quitting = !window.isNull() && window->isQuitting();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        printf("after-close visible=%d quitting=%d deleted=%d stop=%d\n",
               !window.isNull() && window->isVisible() ? 1 : 0, quitting || window.isNull() ? 1 : 0,
               window.isNull() ? 1 : 0, AppInit::isStop() ? 1 : 0);
        if (!window.isNull()) {
            window->trayIcon()->menu()->actions().at(0)->trigger();
            printf("after-open visible=%d\n", window->isVisible() ? 1 : 0);
        }
        fflush(stdout);
    } else {
        return 3;
    }
    delete window.data();
    return 0;
}
