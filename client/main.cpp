#include <QApplication>
#include <QGamepadManager>
#include <QSvgRenderer>
#include <QWebChannel>
#include <QWebEngineView>
#include <QNetworkAccessManager>
#include <QtConcurrent/QtConcurrent>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return 0;
}
