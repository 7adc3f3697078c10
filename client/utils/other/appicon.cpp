#include "other/appicon.h"

#include <QFuture>
#include <QImageReader>
#include <QPixmap>
#include <QtConcurrent/QtConcurrent>

namespace {

const char kIconFile[] = ":/Skyloom/Static/images/logo.ico";

// The preload's pictures; touched on the GUI thread only.
QFuture<QList<QImage>> g_preload;
bool g_preloadStarted = false;

// The colour depth an .ico picture had in the file (the reader keeps it as a
// text of the image; 32 when it says none).
int FileDepth(const QImage& picture) {
    const QString depth = picture.text(QStringLiteral("_q_icoOrigDepth"));
    return depth.isEmpty() ? 32 : depth.toInt();
}

}  // namespace

QList<QImage> ReadIconPictures(const QString& path) {
    QImageReader reader(path);
    const QByteArray format = reader.format();
    QList<QImage> pictures;
    if (format.isEmpty()) return pictures;
    const bool ico = format == "ico";
    // A reader of a single picture gives it again at every read: the end is
    // where a read gives nothing or no next picture follows.
    for (bool more = true; more;) {
        const QImage picture = reader.read();
        if (!picture.size().isValid()) break;
        more = reader.jumpToNextImage();
        int sameSize = -1;
        for (int i = 0; ico && i < pictures.size(); ++i) {
            if (pictures.at(i).size() == picture.size()) sameSize = i;
        }
        if (sameSize < 0) {
            pictures.append(picture);
        } else if (FileDepth(picture) > FileDepth(pictures.at(sameSize))) {
            pictures[sameSize] = picture;
        }
    }
    return pictures;
}

QIcon IconOfPictures(const QList<QImage>& pictures) {
    QIcon icon;
    for (const QImage& picture : pictures) icon.addPixmap(QPixmap::fromImage(picture));
    return icon;
}

void PreloadAppIcon() {
    if (g_preloadStarted) return;
    g_preloadStarted = true;
    g_preload = QtConcurrent::run([] { return ReadIconPictures(QString::fromLatin1(kIconFile)); });
}

const QIcon& AppIcon() {
    // Kept until the process ends: the windows and the tray that share it
    // hold copies of their own, and nothing is freed after the application
    // object is gone.
    static const QIcon* icon = [] {
        const QList<QImage> pictures =
            g_preloadStarted ? g_preload.result() : ReadIconPictures(QString::fromLatin1(kIconFile));
        g_preload = QFuture<QList<QImage>>();
        return new QIcon(IconOfPictures(pictures));
    }();
    return *icon;
}
