/*
 * Streams a network reply into a file piece by piece while two timers decide whether it may go on.
 * start opens the file and arms both timers; the owner then answers readyRead with read, which
 * moves bytes from the reply to the disk and advances m_received, the count both timers judge by.
 * A timer that gives up only aborts the reply, so the cleanup still comes from the owner's drop or
 * finish. m_pReply and m_pFile are null when nothing is held, and the methods test them because a
 * signal handler may already have ended the download.
 */
#include "view/gamewidget/gamebase/gamedownload.h"

#include <QFile>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "config/config.h"
#include "tracery.h"
#include "view/gamewidget/gamebase/gamefiles.h"

namespace {

// Shared by all downloads and read without a lock. The deadline and progress values are looked up
// again at each use, so a change also reaches a download under way, except for the interval of its
// progress timer, which start fixes.
qint64 g_maxSize = GameDownload::kDefaultMaxSize;
int g_deadlineBaseMs = GameDownload::kDefaultDeadlineBaseMs;
qint64 g_minBytesPerSecond = GameDownload::kDefaultMinBytesPerSecond;
int g_progressWindowMs = GameDownload::kDefaultProgressWindowMs;
qint64 g_progressFloor = GameDownload::kDefaultProgressFloorBytesPerSecond;

}  // namespace

void GameDownload::setMaxSize(qint64 bytes) { g_maxSize = bytes > 0 ? bytes : kDefaultMaxSize; }

qint64 GameDownload::maxSize() { return g_maxSize; }

// The fallback also keeps g_minBytesPerSecond above zero, which armDeadline relies on because it
// divides by it.
void GameDownload::setDeadline(int baseMs, qint64 minBytesPerSecond) {
    g_deadlineBaseMs = baseMs > 0 ? baseMs : kDefaultDeadlineBaseMs;
    g_minBytesPerSecond = minBytesPerSecond > 0 ? minBytesPerSecond : kDefaultMinBytesPerSecond;
}

void GameDownload::setProgressFloor(int windowMs, qint64 floorBytesPerSecond) {
    g_progressWindowMs = windowMs > 0 ? windowMs : kDefaultProgressWindowMs;
    g_progressFloor = floorBytesPerSecond > 0 ? floorBytesPerSecond : kDefaultProgressFloorBytesPerSecond;
}

// The current values are passed as the fallback for absent keys. Text that is no number becomes 0
// in atoi or atoll, and setProgressFloor then takes the default instead.
void GameDownload::loadSettingsFromConfig() {
    Config& c = Config::instance();
    const int windowMs =
        atoi(c.getValue(false, "Network", "download_progress_window_ms", std::to_string(g_progressWindowMs)).c_str());
    const qint64 floor =
        atoll(c.getValue(false, "Network", "download_progress_floor_bytes_per_second", std::to_string(g_progressFloor))
                  .c_str());
    setProgressFloor(windowMs, floor);
}

GameDownload::GameDownload(QObject* parent) : QObject(parent) {
    // The deadline fires once per arming, while the progress timer repeats until it is stopped.
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, &GameDownload::deadlinePassed);
    connect(&m_progress, &QTimer::timeout, this, &GameDownload::checkProgress);
}

GameDownload::~GameDownload() { drop(true); }

// Overwrites the reply and file pointers without releasing what they held, so an earlier download
// must have ended through finish or drop.
bool GameDownload::start(const std::string& link, const QString& path) {
    m_received = 0;
    m_pReply = m_manager.get(QNetworkRequest(QUrl(QString::fromStdString(link))));
    // The network stops reading while this much waits: what arrives faster
    // than the disk takes it stays in the socket, not in memory.
    m_pReply->setReadBufferSize(kReadBuffer);
    m_pFile = new QFile(path, m_pReply);
    // Opened before the signals are connected, so a failure here is told by the return value alone
    // and the owner gets no error signal for it.
    if (!m_pFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        drop(true);
        return false;
    }
    connect(m_pReply, SIGNAL(readyRead()), this, SIGNAL(readyRead()));
    connect(m_pReply, SIGNAL(finished()), this, SIGNAL(finished()));
    connect(m_pReply, SIGNAL(error(QNetworkReply::NetworkError)), this, SIGNAL(error(QNetworkReply::NetworkError)));
    connect(m_pReply, SIGNAL(downloadProgress(qint64, qint64)), this, SIGNAL(downloadProgress(qint64, qint64)));
    // The clock must run before armDeadline, which subtracts the elapsed time from what is
    // allowed.
    m_since.start();
    armDeadline();
    // The sample at time 0 lets the first full window be measured from the start.
    m_samples.assign(1, {0, 0});
    // A 30000 ms window is checked every 7500 ms. The minimum of 1 matters for windows under 4 ms,
    // since a QTimer with interval 0 fires on each pass of the event loop.
    m_progress.start(std::max(g_progressWindowMs / 4, 1));
    return true;
}

void GameDownload::armDeadline() {
    if (m_pReply == nullptr) return;
    qint64 size = m_received;
    const QVariant announced = m_pReply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid()) size = std::max(size, announced.toLongLong());
    // Whole seconds and the remainder are scaled apart so that size * 1000 is never formed and
    // cannot overflow. With the defaults, 98304 bytes give 60000 + 1 * 1000 + 32768 * 1000 / 65536
    // = 61500 ms.
    const qint64 allowedMs =
        g_deadlineBaseMs + size / g_minBytesPerSecond * 1000 + size % g_minBytesPerSecond * 1000 / g_minBytesPerSecond;
    // Counted from the start of the download, not from this call, so arming again after each read
    // does not by itself grant more time. A time already used up gives 0, and the timer fires at
    // the next event loop pass.
    const qint64 left = std::max<qint64>(allowedMs - m_since.elapsed(), 0);
    m_deadline.start(static_cast<int>(std::min<qint64>(left, std::numeric_limits<int>::max())));
}

void GameDownload::deadlinePassed() {
    if (m_pReply == nullptr) return;
    LOG_ERROR("download stopped: not done within %lld ms (%lld bytes received)",
              static_cast<long long>(m_since.elapsed()), static_cast<long long>(m_received));
    stop();
}

void GameDownload::checkProgress() {
    if (m_pReply == nullptr) {
        m_progress.stop();
        return;
    }
    const qint64 now = m_since.elapsed();
    // m_received moves only in read, so an owner that does not answer readyRead looks like a
    // stalled download here.
    m_samples.emplace_back(now, m_received);
    // The oldest sample kept is the newest one at least a window old.
    while (m_samples.size() > 1 && m_samples[1].first <= now - g_progressWindowMs) m_samples.pop_front();
    const std::pair<qint64, qint64>& from = m_samples.front();
    const qint64 span = now - from.first;
    if (span < g_progressWindowMs) return;  // not yet a whole window
    // With the defaults and a span of 30000 ms, 491520 bytes are just enough: 491520 * 1000 equals
    // 16384 * 30000.
    const qint64 bytes = m_received - from.second;
    // bytes / span (ms) below floor / 1000 ms, without a division.
    if (bytes * 1000 >= g_progressFloor * span) return;
    LOG_ERROR("download stopped: %lld bytes in the last %lld ms, less than %lld bytes/s (%lld bytes received)",
              static_cast<long long>(bytes), static_cast<long long>(span), static_cast<long long>(g_progressFloor),
              static_cast<long long>(m_received));
    stop();
}

// Needs a reply under way; both callers check for one first.
void GameDownload::stop() {
    m_deadline.stop();
    m_progress.stop();
    // Reported as any failure of the reply: its error, then its end. The
    // owner's answer to the error may drop the download meanwhile.
    QNetworkReply* reply = m_pReply;
    // abort can emit its signals before it returns, and a drop called from them clears m_pReply,
    // so nothing after this line may use the member.
    reply->abort();
}

void GameDownload::drop(bool abort) {
    m_deadline.stop();
    m_progress.stop();
    // The file goes first because it is a child of the reply. Clearing the pointers makes a second
    // drop harmless.
    if (m_pFile != nullptr) {
        const QString name = m_pFile->fileName();
        m_pFile->close();
        QFile::remove(name);
        delete m_pFile;
        m_pFile = nullptr;
    }
    if (m_pReply != nullptr) {
        QNetworkReply* reply = m_pReply;
        m_pReply = nullptr;
        // Disconnected before the abort, so the owner does not hear an error for a download it is
        // dropping itself.
        disconnect(reply, nullptr, this, nullptr);
        // A reply that reported its error finishes by itself.
        if (abort) reply->abort();
        // Deleted later because drop may be running inside a slot called by this very reply.
        reply->deleteLater();
    }
}

bool GameDownload::read() {
    if (m_pFile == nullptr || m_pReply == nullptr) return true;
    // The announced length, when there is one, and the maximum bound what
    // the file may take.
    qint64 limit = maxSize();
    const QVariant announced = m_pReply->header(QNetworkRequest::ContentLengthHeader);
    if (announced.isValid()) {
        const qint64 length = announced.toLongLong();
        if (length > limit) {
            LOG_ERROR("download refused: the file announces %lld bytes, more than %lld", static_cast<long long>(length),
                      static_cast<long long>(limit));
            drop(true);
            return false;
        }
        // An announced length replaces the maximum: with 1000 bytes announced, the 1001st ends the
        // download even though the maximum is far higher.
        limit = length;
    }
    while (m_pReply->bytesAvailable() > 0) {
        const QByteArray bytes = m_pReply->read(kReadBuffer);
        // Ends the loop if the reply claims to have bytes but hands out none.
        if (bytes.isEmpty()) break;
        m_received += bytes.size();
        if (m_received > limit) {
            LOG_ERROR("download stopped: more than %lld bytes arrived", static_cast<long long>(limit));
            drop(true);
            return false;
        }
        // Flushed at once: the partial file on disk is what a cut-short
        // download removes.
        if (m_pFile->write(bytes) != bytes.size() || !m_pFile->flush()) {
            drop(true);
            return false;
        }
    }
    armDeadline();
    return true;
}

GameDownload::Outcome GameDownload::finish(const std::string& md5) {
    if (m_pFile == nullptr || m_pReply == nullptr) return Idle;
    if (m_pReply->error() != QNetworkReply::NoError) {
        drop(false);
        return Failed;
    }
    // Bytes may still wait in the reply when it finishes. On failure read has already dropped the
    // download, so there is nothing left to release.
    if (!read()) return Failed;
    // Stopped after the read, because read arms the deadline again as it returns.
    m_deadline.stop();
    m_progress.stop();
    const QString name = m_pFile->fileName();
    // Closed before the check, which opens the file again by its name. read bounds the size only
    // from above, so a file that came out too short is left for the MD5 to catch.
    m_pFile->close();
    delete m_pFile;
    m_pFile = nullptr;
    m_pReply->deleteLater();
    m_pReply = nullptr;
    if (!GameFiles::sameMd5(GameFiles::fileMd5(name.toStdString()), md5)) {
        QFile::remove(name);
        LOG_ERROR("rom download error");  // log text fixed by the design
        return WrongMd5;
    }
    return Done;
}
