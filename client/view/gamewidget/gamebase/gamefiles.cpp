/*
 * Builds the paths of the arcade and H5 files below one program folder and does the disk work that
 * depends on them: cache checks, locks and clean-up. A game key passes isGameKey before a builder
 * puts it in a path; a refused key becomes an empty path, which prepareCache answers with BadKey
 * and StagingLock::tryLock with Failed. removeStaleStaging brings the parts together: it gets keys
 * from the names on disk, takes each key's lock and only then removes the staging folder. The
 * program folder is the one piece of shared state and is guarded by a mutex.
 */
#include "view/gamewidget/gamebase/gamefiles.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "winpath.h"

namespace {

QMutex g_folderMutex;
QString g_programFolder;

// Plain ASCII ranges keep the answer free of the locale and refuse bytes above 127. With "." and
// "/" refused too, a key can neither climb out of a folder nor name a subfolder.
bool IsKeyByte(char c, bool first) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') return true;
    return !first && c == '-';
}

std::string Below(const std::string& folder, const std::string& name) { return win::JoinPath(folder, name); }

// lstat looks at the entry itself, so a link whose target is missing still counts as a link.
bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

void GameFiles::setProgramFolder(const QString& folder) {
    QMutexLocker lock(&g_folderMutex);
    g_programFolder = folder;
}

std::string GameFiles::programFolder() {
    {
        // The text is copied while the lock is held, and the block ends the lock before Qt is
        // asked for the application's folder.
        QMutexLocker lock(&g_folderMutex);
        if (!g_programFolder.isEmpty()) return g_programFolder.toStdString();
    }
    return QCoreApplication::applicationDirPath().toStdString();
}

bool GameFiles::isGameKey(const std::string& key) {
    if (key.empty() || key.size() > 64) return false;
    for (size_t i = 0; i < key.size(); ++i) {
        if (!IsKeyByte(key[i], i == 0)) return false;
    }
    return true;
}

std::string GameFiles::arcadeFolder() { return Below(programFolder(), "arcade"); }
std::string GameFiles::romFolder() { return Below(arcadeFolder(), "roms"); }
std::string GameFiles::h5Folder() { return Below(programFolder(), "h5"); }
std::string GameFiles::packageFolder() { return Below(h5Folder(), "tmp"); }
std::string GameFiles::emulatorProgram() { return Below(arcadeFolder(), "arcade.exe"); }

std::string GameFiles::romPath(const std::string& key) {
    return isGameKey(key) ? Below(romFolder(), key + ".zip") : std::string();
}
std::string GameFiles::packagePath(const std::string& key) {
    return isGameKey(key) ? Below(packageFolder(), key + ".zip") : std::string();
}
std::string GameFiles::gameFolder(const std::string& key) {
    return isGameKey(key) ? Below(h5Folder(), key) : std::string();
}
std::string GameFiles::stagingFolder(const std::string& key) {
    return isGameKey(key) ? Below(h5Folder(), ".unpack-" + key) : std::string();
}
std::string GameFiles::stagingLock(const std::string& key) {
    return isGameKey(key) ? Below(h5Folder(), ".unpack-" + key + ".lock") : std::string();
}
std::string GameFiles::romLock(const std::string& key) {
    return isGameKey(key) ? Below(romFolder(), ".download-" + key + ".lock") : std::string();
}
std::string GameFiles::startPage(const std::string& key) {
    // The key is checked here as well, because gameFolder's empty text would otherwise be joined
    // with "index.html" into a path that is not empty.
    return isGameKey(key) ? Below(gameFolder(key), "index.html") : std::string();
}

bool GameFiles::staysInside(const std::string& folder, const std::string& path) {
    const QString base = QFileInfo(QString::fromStdString(folder)).canonicalFilePath();
    // canonicalFilePath is empty for a folder that does not exist, so nothing counts as inside a
    // missing folder.
    if (base.isEmpty() || path.empty()) return false;
    // Must come before exists(), which follows links: a link with a missing target would look like
    // a file not made yet and be judged by its parent alone.
    if (IsLink(path)) return false;
    const QFileInfo info(QString::fromStdString(path));
    QString resolved;
    if (info.exists()) {
        resolved = info.canonicalFilePath();
    } else {
        // A file that is not there yet has no canonical path, so its parent is resolved and the
        // last name is put back on.
        const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
        if (parent.isEmpty()) return false;
        const QString name = info.fileName();
        if (name.isEmpty() || name == "." || name == "..") return false;
        resolved = parent + "/" + name;
    }
    // The "/" after the base keeps neighbours apart: for the base "/g/roms", "/g/roms2/a.zip" is
    // refused and "/g/roms/a.zip" accepted.
    return resolved.startsWith(base + "/") && resolved.size() > base.size() + 1;
}

bool GameFiles::isDownloadUrl(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    return (scheme == "http" || scheme == "https") && !parsed.host().isEmpty();
}

bool GameFiles::sameMd5(const std::string& a, const std::string& b) {
    // Empty never matches, so the empty text fileMd5 gives for an unreadable file cannot pass for
    // a match with a missing MD5.
    if (a.empty() || a.size() != b.size()) return false;
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string GameFiles::fileMd5(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    QCryptographicHash hash(QCryptographicHash::Md5);
    // addData returns false when it could not read to the end of the file, so the digest of a part
    // is never given out.
    if (!hash.addData(&file)) return std::string();
    return hash.result().toHex().toUpper().toStdString();
}

GameFiles::StagingLock::StagingLock(const std::string& key, Of of)
    : m_path(of == Rom ? romLock(key) : stagingLock(key)) {}

GameFiles::StagingLock::~StagingLock() { unlock(); }

GameFiles::StagingLock::Result GameFiles::StagingLock::tryLock() {
    // A second open would get a descriptor of its own, and its flock would collide with the one
    // this object already holds.
    if (m_fd >= 0) return Held;
    if (m_path.empty()) return Failed;
    // A holder removes the file as it lets go: one opened just before that
    // is no longer the file of the name, and is opened again.
    for (int tries = 0; tries < 16; ++tries) {
        // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a
        // special file such as a FIFO. O_CLOEXEC matters for the lock's life: a started program
        // that inherited the descriptor would keep the lock after this client has ended.
        const int fd = open(m_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) return Failed;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // errno is read before close, which may change it.
            const bool busy = errno == EWOULDBLOCK;
            close(fd);
            return busy ? Busy : Failed;
        }
        struct stat held;
        struct stat named;
        if (fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            close(fd);
            return Failed;
        }
        // flock belongs to the opened file, not to its name. Say A holds inode 7 and B has opened
        // it too: A unlinks the name and closes, B then gets the lock on 7, but the name is gone
        // or already stands for C's inode 8. The numbers differ, so B lets go and opens the name
        // again.
        if (lstat(m_path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            m_fd = fd;
            return Held;
        }
        close(fd);
    }
    return Failed;
}

void GameFiles::StagingLock::unlock() {
    if (m_fd < 0) return;
    // The name goes while the lock is still held. Closing first would let another client lock this
    // file and then lose its name, after which a third could make and lock a new one.
    unlink(m_path.c_str());
    close(m_fd);
    // Makes a second call do nothing, such as the destructor's after an explicit unlock.
    m_fd = -1;
}

bool GameFiles::removeEntry(const QString& path) {
    const QFileInfo info(path);
    // The link test comes first because isDir follows links: a link to a folder would otherwise
    // have its target's content removed.
    if (info.isSymLink() || (info.exists() && !info.isDir())) return QFile::remove(path);
    if (info.isDir()) return QDir(path).removeRecursively();
    return true;
}

int GameFiles::removeStaleStaging() {
    const QString prefix = QStringLiteral(".unpack-");
    const QString lockSuffix = QStringLiteral(".lock");
    // The keys that have a staging folder or a lock file.
    QStringList keys;
    const QDir h5(QString::fromStdString(h5Folder()));
    // Hidden is needed because the names start with "."; System also lists broken links and
    // special files.
    for (const QString& name : h5.entryList({prefix + "*"}, QDir::AllEntries | QDir::Hidden | QDir::System)) {
        QString key = name.mid(prefix.size());
        // ".unpack-abc" and ".unpack-abc.lock" both give the key "abc", which is listed once. A
        // key holds no ".", so the suffix cannot be part of one.
        if (key.endsWith(lockSuffix)) key.chop(lockSuffix.size());
        if (isGameKey(key.toStdString()) && !keys.contains(key)) keys << key;
    }
    int removed = 0;
    for (const QString& key : keys) {
        const std::string k = key.toStdString();
        // No client holds a lock file that is no plain file: it only stands
        // in the way of the lock.
        const QString lockPath = QString::fromStdString(stagingLock(k));
        const QFileInfo lockInfo(lockPath);
        if (lockInfo.isSymLink() || (lockInfo.exists() && !lockInfo.isFile())) removeEntry(lockPath);
        // Taken when no running client holds it, whatever the file says.
        StagingLock lock(k);
        // Busy and Failed both leave the staging folder alone: without the lock, a running client
        // may be unpacking into it.
        if (lock.tryLock() != StagingLock::Held) continue;
        const QString staging = QString::fromStdString(stagingFolder(k));
        const QFileInfo info(staging);
        // Only staging entries are counted; a lock file left without a folder goes in unlock but
        // adds nothing.
        if ((info.isSymLink() || info.exists()) && removeEntry(staging)) ++removed;
        lock.unlock();  // removes the lock file
    }
    return removed;
}

int GameFiles::downloadPercent(int64_t received, int64_t total) {
    if (total <= 0 || received <= 0) return 0;
    // The division below rounds down, 999 of 1000 giving 99, so 100 appears only once everything
    // has arrived.
    if (received >= total) return 100;
    // received < total here; the product is formed in 128 bits, so no total
    // a 64-bit counter can hold overflows it.
    return static_cast<int>(static_cast<__int128>(received) * 100 / total);
}

GameFiles::CacheResult GameFiles::prepareCache(const std::string& path, const std::string& folder,
                                               const std::string& md5, bool& needDownload) {
    if (path.empty()) return CacheResult::BadKey;
    // Made before the check below, since staysInside refuses every path when the folder is
    // missing.
    QDir().mkpath(QString::fromStdString(folder));
    if (!staysInside(folder, path)) return CacheResult::Outside;
    const QString file = QString::fromStdString(path);
    if (QFile::exists(file)) {
        if (sameMd5(fileMd5(path), md5)) {
            // The flag is only ever cleared here, so the caller sets it to true beforehand.
            needDownload = false;
        } else {
            // Also reached when the file cannot be read or `md5` is empty, as sameMd5 is false for
            // both.
            QFile::remove(file);
        }
    }
    return CacheResult::Ready;
}
