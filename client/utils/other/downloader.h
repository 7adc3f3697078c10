// Downloads a list of files over HTTP(S) on a thread of its own, resuming
// each file where the copy on disk ends.
//
// Calling order: construct, addTask one or more times, start, then poll
// isDownloading, getProgress and isFinished from another thread. Tasks are
// added only before start.
//
// Resuming: while a file is incomplete, the validator of the server's copy
// (its strong ETag, else its Last-Modified) is kept beside it in
// "<file>.resume". A resumed request carries Range and If-Range with that
// validator, so a file that changed on the server is fetched again from the
// first byte instead of being appended to an older part. A partial file
// without a validator is fetched again from the first byte.
//
// Failures: an unreachable server, an HTTP status of 400 or more, or a
// transfer that still breaks after the last attempt makes the task failed
// (taskResult); the body of an error reply never reaches the file. A file
// larger than the maximum (a setting of the class, 2 GiB unless set) fails
// at once without another attempt: when the server announces such a length
// nothing is written, and a body that grows past it (announced or not) is
// stopped there; the partial file and its validator are removed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct DownloadTask {
    char url[512];   // the file's URL, at most 511 characters
    char path[256];  // a folder or a file path, at most 255 characters, in the
                     // file system's own bytes ("\" or "/" separated)
};

// The file being worked on.
struct DownloadProgress {
    char url[512];
    char path[256];
    int64_t localSize;   // bytes on disk when the transfer began (the resume offset)
    int64_t remoteSize;  // the server's content length; -1 when unknown or the query failed
    int64_t received;    // bytes received by the current transfer (not counting localSize)
};

// Result of one task.
enum E_DOWNLOAD_RESULT {
    DOWNLOAD_PENDING = 0,  // not worked on by the current run yet
    DOWNLOAD_DONE = 1,     // the file on disk is complete
    DOWNLOAD_FAILED = 2,   // unreachable, refused by the server, or broken on every attempt
};

class Downloader {
public:
    static constexpr int kMaxTasks = 200;
    static constexpr int kMaxAttempts = 3;
    static constexpr int64_t kDefaultMaxFileSize = int64_t(2) << 30;
    // The largest file a task may bring, in bytes; read when a transfer
    // starts.
    static void setMaxFileSize(int64_t bytes);
    static int64_t maxFileSize();

    Downloader();
    // Ends a transfer still under way and waits for the download thread.
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    // The new number of tasks, or 0 when the task is refused (list full, text
    // too long or empty, folder not created, no usable file name in the URL).
    int addTask(const DownloadTask& task);
    // 0 when the download thread was started; -1 while a run is under way.
    int start();
    bool isDownloading() const;
    bool isFinished() const;
    // Copies the progress record (one moment's values); returns 0.
    int getProgress(DownloadProgress& progress) const;
    int currentTask(DownloadProgress& progress) const { return getProgress(progress); }
    // Transfer time-out in seconds (0: none). -1 while a file is transferring.
    int setTimeout(int seconds);

    int taskCount() const;
    // E_DOWNLOAD_RESULT of the task at index (DOWNLOAD_PENDING for a bad index).
    int taskResult(int index) const;
    // The final local path of the task at index (empty for a bad index).
    std::string taskPath(int index) const;
    // Tasks of the last run that failed.
    int failedCount() const;

    // Creates the folder and its parents ("\" or "/" separated).
    static bool createDirectories(const std::string& path);
    // The URL's last path element cut at the first "?" or "&"; empty when
    // the URL has no "/" or the name is empty or holds "\", "/", ".." or ":".
    static std::string fileNameFromUrl(const std::string& url);
    // The file's length, 0 when it cannot be opened.
    static int64_t localFileSize(const std::string& path);
    // The content length the server reports for the URL (-1 when it gives
    // none). ok is false when the server cannot be reached or answers with
    // a status of 400 or more. A set abort flag ends the query (not ok).
    static int64_t remoteFileSize(const std::string& url, bool& ok, const std::atomic<bool>* abort = nullptr,
                                  long timeoutSeconds = 0);

private:
    enum AttemptOutcome { ATTEMPT_DONE, ATTEMPT_RETRY, ATTEMPT_FAILED };
    struct Transfer;

    void run();
    AttemptOutcome attempt(void* curl, int index);
    static size_t writeCallback(char* data, size_t size, size_t count, void* user);
    static size_t headerCallback(char* data, size_t size, size_t count, void* user);
    static int progressCallback(void* user, int64_t dltotal, int64_t dlnow, int64_t, int64_t);
    static bool openBody(Transfer& t);

    std::atomic<int> m_state{-1};  // -1 idle or between files, 0 transferring, 1 finished
    std::atomic<int64_t> m_localSize{0};
    std::atomic<int> m_timeout{0};
    DownloadTask m_tasks[kMaxTasks];
    std::atomic<int> m_results[kMaxTasks];
    int m_count = 0;

    mutable std::mutex m_progressMutex;
    DownloadProgress m_progress;

    std::atomic<bool> m_running{false};  // a run is under way (thread not yet at its end)
    std::atomic<bool> m_abort{false};
    std::thread m_thread;
};
