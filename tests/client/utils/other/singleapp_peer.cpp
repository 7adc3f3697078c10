// A program built on SingleApplication, started twice by the hand-over test.
// First instance: prints "serving", shows (or hides, minimises, maximises)
// its activation window as argv[1] says, and prints the window's state each
// time it changes. Second instance: prints "second" and exits 0.
#include <cstdio>

#include <QTimer>
#include <QWidget>

#include "other/singleapplication.h"

int main(int argc, char** argv) {
    SingleApplication app(argc, argv);
    if (app.isRunning()) {
        printf("second\n");
        return 0;
    }
    QWidget window;
    window.setWindowTitle("peer");
    window.resize(200, 100);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("shown");
    if (mode == "hidden") {
        window.hide();
    } else if (mode == "minimized") {
        window.showMinimized();
    } else if (mode == "maximized") {
        window.showMaximized();
    } else {
        window.show();
    }
    // The activation window is set only now, as main does after start-up.
    app.activationWindow = &window;

    QString last;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const Qt::WindowStates s = window.windowState();
        const QString now = QString("visible=%1 minimized=%2 maximized=%3")
                                .arg(window.isVisible())
                                .arg(bool(s & Qt::WindowMinimized))
                                .arg(bool(s & Qt::WindowMaximized));
        if (now != last) {
            printf("%s\n", now.toLatin1().constData());
            fflush(stdout);
            last = now;
        }
    });
    poll.start(5);
    printf("serving %s\n", app.serverName().toLocal8Bit().constData());
    fflush(stdout);
    return app.exec();
}
