// Writes the web-channel client script that Qt ships inside its WebChannel
// library (":/qtwebchannel/qwebchannel.js") to the file named by the first
// argument, so that the local service's portal page can serve it over http.
#include <QCoreApplication>
#include <QFile>
#include <QWebChannel>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kq_qwebchannel_js OUTPUT\n");
        return 2;
    }
    QCoreApplication app(argc, argv);
    QWebChannel channel;  // keeps the library (and its resources) loaded
    QFile in(":/qtwebchannel/qwebchannel.js");
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "kq_qwebchannel_js: cannot copy the script\n");
        return 1;
    }
    const QByteArray script = in.readAll();
    return out.write(script) == script.size() ? 0 : 1;
}
