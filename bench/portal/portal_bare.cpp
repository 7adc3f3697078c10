// The bare baseline of portal_bench: a program that links Qt WebEngine alone
// and shows a page in a plain QWebEngineView with a web channel of one small
// object, taking the same marks as the client's portal view (PageMarks.h).
//
//   portal_bare URL
//
// The web engine's switches come from the environment as they are given
// (QTWEBENGINE_CHROMIUM_FLAGS): portal_bench starts it with the client's own
// switches, and with none for Qt's default process model. Prints one line of
// marks; exits 0 when every mark was taken.
#include <QApplication>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "../support/BareBridge.h"
#include "PageMarks.h"

int main(int argc, char** argv) {
    bench::PageMarks::AtMain();
    if (argc != 2) {
        std::fprintf(stderr, "usage: portal_bare URL\n");
        return 2;
    }
    const QUrl url(QString::fromLocal8Bit(argv[1]));
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    bench::PageMarks::InstallScript();
    QWebEngineView* view = new QWebEngineView();
    bench::BareBridge bridge;
    QWebChannel* channel = new QWebChannel(view->page());
    channel->registerObject("interactObj", &bridge);
    view->page()->setWebChannel(channel);
    view->load(url);
    bench::PageMarks marks(view);
    view->resize(1280, 800);
    view->move(0, 0);
    view->show();
    app.exec();
    const bool all = marks.Print();
    delete view;
    return all ? 0 : 1;
}
