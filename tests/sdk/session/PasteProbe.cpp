// A desktop program pasting from the X11 clipboard, as the session tests'
// stand-in for the programs a player pastes into: a Qt GUI program on the
// xcb platform that asks the clipboard for its formats and its URLs once,
// the way a file manager's paste does, and prints
//   formats <ms> <format,format,...>
//   urls <ms> <count>
//   url <local path>          (one line per URL)
// with the milliseconds since the start of each step. Exits 0, or 3 when Qt
// printed a warning (no warning may pass a test).
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <cstdio>

namespace {
bool g_warned = false;

void OnMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg) g_warned = true;
    std::fprintf(stderr, "qt: %s\n", text.toLocal8Bit().constData());
}
}  // namespace

int main(int argc, char** argv) {
    qInstallMessageHandler(OnMessage);
    QGuiApplication app(argc, argv);
    QElapsedTimer timer;
    timer.start();
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    const QStringList formats = mime != nullptr ? mime->formats() : QStringList();
    std::printf("formats %lld %s\n", static_cast<long long>(timer.elapsed()), formats.join(",").toUtf8().constData());
    timer.restart();
    const QList<QUrl> urls = mime != nullptr && formats.contains("text/uri-list") ? mime->urls() : QList<QUrl>();
    std::printf("urls %lld %d\n", static_cast<long long>(timer.elapsed()), static_cast<int>(urls.size()));
    for (const QUrl& url : urls) std::printf("url %s\n", url.toLocalFile().toUtf8().constData());
    std::fflush(stdout);
    return g_warned ? 3 : 0;
}
