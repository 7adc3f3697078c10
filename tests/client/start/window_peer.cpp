// The main window in a process of its own, on the X server that DISPLAY
// names (the inspector test gives it a screen of a known size). It shows the
// window, opens the web inspector, closes it again and prints the window's
// geometry after each step:
//   opened visible=1 size=WxH pos=X,Y
//   closed visible=0 size=WxH pos=X,Y
#include <cstdio>

#include <QApplication>
#include <QTest>

#include "skyloom.h"
#include "ui_skyloom.h"

namespace {

void Print(const char* step, Skyloom& window) {
    printf("%s visible=%d size=%dx%d pos=%d,%d\n", step, window.form()->widgetInspector->isVisible() ? 1 : 0,
           window.width(), window.height(), window.x(), window.y());
    fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    Skyloom window{QString()};
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 2;
    QMetaObject::invokeMethod(&window, "slotsWebInspector", Q_ARG(QString, "ignored"), Q_ARG(bool, true));
    Print("opened", window);
    QMetaObject::invokeMethod(&window, "slotsWebInspector", Q_ARG(QString, ""), Q_ARG(bool, false));
    Print("closed", window);
    return 0;
}
