// One game file downloaded into the cache, as the arcade and H5 windows
// fetch their ROM or package: the GET of a link written straight into the
// file (flushed after every piece, so a cut-short download leaves only the
// part on disk that drop removes), the file checked against its MD5 at the
// end and removed when it does not match.
//
// Bounded: the reply holds at most kReadBuffer bytes that were not written
// yet (the network stops reading while it is full), and a download stops
// as failed (aborted, the partial file removed) when the server announces
// more than the maximum (a setting of the class, 2 GiB unless set), or sends
// more than it announced or more than the maximum.
//
// Deadline: a download that is not done within its time is stopped (the
// reply aborted, which reports its error as any failure does). The time is
// a base (for the answer to come at all) plus what its size takes at a
// minimum rate: the announced length once it is known; without one, the
// bytes received so far, so that a download which trickles in fails soon
// after the base whatever it would have brought. Both are settings of the
// class (60 s and 64 KiB/s unless set).
//
// Progress: a download must also keep moving. Once it has run for a window
// (30 s unless set), the bytes of the last window must average at least a
// floor rate (16 KiB/s unless set), checked as the window slides (four times
// a window); a download below it is stopped as at its deadline. So a file
// that announces a large size cannot hold its window for hours by
// trickling within its deadline. Both are settings of the class, read from
// the common configuration file by loadSettingsFromConfig.
//
// The owner connects the signals to its download slots and calls back: read
// on readyRead, drop on error, finish on finished. The signals pass the
// reply's own on unchanged (direct connections, the GUI thread).
//
// GUI thread only. Lifetime: a member of its window; the reply belongs to the
// helper's QNetworkAccessManager until it is released, the file is a child of
// the reply. The destructor drops a download under way (aborted, its partial
// file removed).
#pragma once

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <string>
#include <utility>

class QFile;

class GameDownload : public QObject {
    Q_OBJECT
public:
    // What finish found.
    enum Outcome {
        Idle,      // no download under way
        Failed,    // the reply's error or a failed write: dropped
        WrongMd5,  // written but the MD5 differs: the file removed
        Done,      // written and checked: the file is in place
    };

    // What the reply may hold unwritten, in bytes.
    static constexpr qint64 kReadBuffer = 1024 * 1024;
    // The largest file a download may bring, in bytes (GUI thread).
    static constexpr qint64 kDefaultMaxSize = qint64(2) << 30;
    static void setMaxSize(qint64 bytes);
    static qint64 maxSize();

    static constexpr int kDefaultDeadlineBaseMs = 60000;
    static constexpr qint64 kDefaultMinBytesPerSecond = 64 * 1024;
    // 0 or less: the default.
    static void setDeadline(int baseMs, qint64 minBytesPerSecond);

    static constexpr int kDefaultProgressWindowMs = 30000;
    static constexpr qint64 kDefaultProgressFloorBytesPerSecond = 16 * 1024;
    // 0 or less: the default.
    static void setProgressFloor(int windowMs, qint64 floorBytesPerSecond);
    // Reads [Network] download_progress_window_ms and
    // download_progress_floor_bytes_per_second of the common configuration
    // file; absent keys keep their values.
    static void loadSettingsFromConfig();

    explicit GameDownload(QObject* parent = nullptr);
    ~GameDownload() override;

    // Starts the GET of `link` into `path` (truncated). False (and nothing
    // left behind) when the file cannot be opened.
    bool start(const std::string& link, const QString& path);
    // A reply is under way.
    bool active() const { return m_pReply != nullptr; }
    // A reply or its file is still held.
    bool pending() const { return m_pReply != nullptr || m_pFile != nullptr; }

    // Appends what arrived. False when the write failed or the body passes
    // its announced length or the maximum: the download is dropped
    // (aborted). True when there is nothing to read.
    bool read();
    // Ends the download: the partial file closed and removed, the reply
    // (aborted when `abort`) released.
    void drop(bool abort);
    // The reply finished: the rest read, the file closed and checked against
    // `md5`.
    Outcome finish(const std::string& md5);

signals:
    void readyRead();
    void finished();
    void error(QNetworkReply::NetworkError code);
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

private:
    QNetworkAccessManager m_manager;
    QNetworkReply* m_pReply = nullptr;  // owned by m_manager until released
    QFile* m_pFile = nullptr;           // child of m_pReply
    qint64 m_received = 0;              // body bytes written so far
    QElapsedTimer m_since;              // since the start
    QTimer m_deadline;                  // fires when the download's time is up
    QTimer m_progress;                  // checks the last window's bytes
    // (ms since the start, bytes received then), oldest first, covering at
    // most the last window and one step.
    std::deque<std::pair<qint64, qint64>> m_samples;

    // Sets the deadline from what is known of the size now.
    void armDeadline();
    void deadlinePassed();
    void checkProgress();
    // Stops the reply so that it reports its error as any failure does.
    void stop();
};
