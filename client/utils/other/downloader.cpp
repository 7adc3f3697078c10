/*
 * Downloads a queue of files over HTTP on one worker thread, resuming partial files where it can.
 * addTask() fills the queue while no run is active, start() launches run(), and run() calls
 * attempt() for each task, again when the outcome is ATTEMPT_RETRY. An attempt asks for the remote
 * size, then transfers the body; the callbacks record the reply in a Transfer, which attempt()
 * reads to choose the outcome. A ".resume" file beside the download holds the validator that ties
 * the part to its server copy. Other threads follow the run through atomics and the mutex-guarded
 * progress record.
 */
#include "downloader.h"

#include <curl/curl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "tracery.h"
#include "winpath.h"

namespace {

// Shared by every Downloader; each attempt reads it once at its start, so a change does not affect
// a transfer under way.
std::atomic<int64_t> g_maxFileSize{Downloader::kDefaultMaxFileSize};

// Only these schemes are fetched, also after a redirect.
const char kProtocols[] = "http,https";

// Line breaks are cut only at the end, where a header line carries its own; one in front stays.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
    return s.substr(b, e - b);
}

bool startsWithNoCase(const std::string& s, const char* prefix) {
    const size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

// The validator an If-Range may carry: a strong ETag, else Last-Modified.
std::string validatorOf(const std::string& etag, const std::string& lastModified) {
    // A weak ETag, one that starts with W/, does not promise identical bytes, so it cannot vouch
    // for a part that is to be continued.
    if (!etag.empty() && etag.compare(0, 2, "W/") != 0) return etag;
    return lastModified;
}

// An empty result means that the part cannot be resumed, whether the file is missing, empty or
// malformed.
std::string readValidator(const std::string& metaPath) {
    FILE* f = std::fopen(metaPath.c_str(), "rb");
    if (!f) return std::string();
    char buf[512] = {0};
    const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
    std::fclose(f);
    std::string v = trim(std::string(buf, n));
    // A header value holds no line break; anything else is not ours.
    if (v.find_first_of("\r\n") != std::string::npos) return std::string();
    return v;
}

void writeValidator(const std::string& metaPath, const std::string& validator) {
    if (validator.empty() || validator.find_first_of("\r\n") != std::string::npos) {
        // An old validator must not stay behind, or the next attempt would pair it with a part
        // that came from another server copy.
        std::remove(metaPath.c_str());
        return;
    }
    FILE* f = std::fopen(metaPath.c_str(), "wb");
    if (!f) return;
    std::fwrite(validator.data(), 1, validator.size(), f);
    std::fclose(f);
}

// Cuts text that is too long and always ends it with a zero; cap must be at least 1, since cap - 1
// is unsigned.
void copyText(char* dst, size_t cap, const std::string& src) {
    const size_t n = std::min(src.size(), cap - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Reports the whole line as taken, because libcurl ends the transfer when a callback returns less.
size_t discardHeader(char*, size_t size, size_t count, void*) { return size * count; }

// A value other than 0 makes libcurl end the transfer.
int abortCheck(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(user)->load() ? 1 : 0;
}

// Needed again after each curl_easy_reset(), which drops these options too.
void setCommonOptions(CURL* curl, const char* url) {
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Transfers run on a worker thread, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace

// State of one transfer attempt, shared with the transfer library's callbacks.
struct Downloader::Transfer {
    Downloader* self = nullptr;
    std::string fsPath;
    std::string metaPath;
    int64_t offset = 0;  // first byte asked for
    FILE* file = nullptr;
    bool bodyStarted = false;
    bool refused = false;        // the reply's body was not wanted
    bool rangeMismatch = false;  // a partial reply for other bytes than asked
    long status = 0;
    std::string etag;
    std::string lastModified;
    int64_t rangeStart = -1;
    int64_t rangeTotal = -1;
    int64_t contentLength = -1;
    int64_t maxSize = 0;      // the most the file may hold
    int64_t written = 0;      // body bytes written by this attempt
    bool tooLarge = false;    // announced or sent more than maxSize
};

// Zero or a negative number brings back the default; there is no value for "no limit".
void Downloader::setMaxFileSize(int64_t bytes) { g_maxFileSize = bytes > 0 ? bytes : kDefaultMaxFileSize; }

int64_t Downloader::maxFileSize() { return g_maxFileSize.load(); }

Downloader::Downloader() {
    curl_global_init(CURL_GLOBAL_ALL);
    std::memset(m_tasks, 0, sizeof(m_tasks));
    for (auto& r : m_results) r.store(DOWNLOAD_PENDING);
    std::memset(&m_progress, 0, sizeof(m_progress));
    // -1 stands for a size not known yet, as 0 is a real size.
    m_progress.remoteSize = -1;
}

Downloader::~Downloader() {
    m_abort = true;
    // The progress callbacks see m_abort and end a running transfer, so the join does not wait for
    // the whole file. The worker must be gone before libcurl is shut down.
    if (m_thread.joinable()) m_thread.join();
    curl_global_cleanup();
}

bool Downloader::createDirectories(const std::string& path) {
    const std::string fs = win::FsPath(path);
    if (fs.empty()) return false;
    if (win::FolderExists(fs)) return true;
    return win::MakeFolders(fs);
}

std::string Downloader::fileNameFromUrl(const std::string& url) {
    if (url.size() < 2) return std::string();
    // The very last character is never taken as the separator.
    const size_t slash = url.rfind('/', url.size() - 2);
    if (slash == std::string::npos) return std::string();
    // From "a/game.zip?x=1" this takes "game.zip?x=1", and the cut below leaves "game.zip".
    std::string name = url.substr(slash + 1);
    const size_t cut = name.find_first_of("?&");
    if (cut != std::string::npos) name.resize(cut);
    // A separator, a colon or ".." could lead out of the folder the name is joined to. An address
    // that ends in "/" is refused here as well, since its name still holds that slash.
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos || name.find("..") != std::string::npos)
        return std::string();
    return name;
}

// A missing file, a folder and an empty file all give 0, which callers treat as nothing to resume.
int64_t Downloader::localFileSize(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

// Sends a request without a body. When ok is false the query failed or the status was 400 or
// above; when ok is true, -1 means that the server named no length.
int64_t Downloader::remoteFileSize(const std::string& url, bool& ok, const std::atomic<bool>* abort,
                                   long timeoutSeconds) {
    ok = false;
    CURL* curl = curl_easy_init();
    if (!curl) return -1;
    setCommonOptions(curl, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, discardHeader);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    if (abort) {
        // libcurl calls the progress function only when NOPROGRESS is off.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abortCheck);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, abort);
    }
    int64_t length = -1;
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        LOG_ERROR("Curl curl_easy_perform failed: %s", curl_easy_strerror(rc));
    } else {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 400) {
            LOG_ERROR("Curl size query refused: HTTP %ld", status);
        } else {
            ok = true;
            curl_off_t len = -1;
            const CURLcode irc = curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
            if (irc != CURLE_OK) {
                LOG_ERROR("Curl CURLINFO_CONTENT_LENGTH_DOWNLOAD failed: %s", curl_easy_strerror(irc));
                length = 0;
            } else {
                length = static_cast<int64_t>(len);
            }
        }
    }
    curl_easy_cleanup(curl);
    return length;
}

// Returns the number of tasks after the addition, so the first task gives 1, while taskResult()
// and taskPath() count from 0. Returns 0 when the task is refused. Tasks cannot be added during a
// run, because the worker reads the array without a lock.
int Downloader::addTask(const DownloadTask& task) {
    if (m_running.load() || m_count >= kMaxTasks) return 0;
    const size_t urlLen = strnlen(task.url, sizeof(task.url));
    const size_t pathLen = strnlen(task.path, sizeof(task.path));
    // A length equal to the array's size means that no terminating zero was found.
    if (urlLen == 0 || urlLen >= sizeof(task.url) || pathLen == 0 || pathLen >= sizeof(task.path)) return 0;
    const std::string url(task.url, urlLen);
    std::string path(task.path, pathLen);

    // Folders are separated by "\" or "/"; the path needs a folder part.
    const std::string fs = win::FsPath(path);
    const size_t lastSep = fs.rfind('/');
    if (lastSep == std::string::npos) return 0;
    const std::string last = fs.substr(lastSep + 1);
    const size_t dot = last.find('.');
    // Only the text decides, not the disk: "game.zip" is a file, "games" and "name." are folders,
    // and a last part like "v1.2" counts as a file.
    const bool isFile = dot != std::string::npos && dot + 1 < last.size();

    auto makeFolder = [](const std::string& fsFolder) {
        // An empty folder is what remains of a file directly under the root; there is nothing to
        // create.
        return fsFolder.empty() || win::FolderExists(fsFolder) || win::MakeFolders(fsFolder);
    };
    if (!isFile) {
        if (!makeFolder(fs)) {
            LOG_ERROR("download folder cannot be created: %s", path.c_str());
            return 0;
        }
        const std::string name = fileNameFromUrl(url);
        if (name.empty()) {
            LOG_ERROR("download refused, no usable file name in the url: %s", url.c_str());
            return 0;
        }
        // Join with the separator the path itself uses.
        if (fs.back() != '/') path += path.find('/') != std::string::npos ? '/' : '\\';
        path += name;
        // Adding the name can make a path too long that fitted before, so the length is checked
        // once more.
        if (path.size() > 255) return 0;
    } else if (!makeFolder(fs.substr(0, lastSep))) {
        LOG_ERROR("download folder cannot be created: %s", path.c_str());
        return 0;
    }
    // The slot is filled only after all checks, so a refused task leaves the queue as it was.
    DownloadTask& slot = m_tasks[m_count];
    std::memset(&slot, 0, sizeof(slot));
    copyText(slot.url, sizeof(slot.url), url);
    copyText(slot.path, sizeof(slot.path), path);
    m_results[m_count].store(DOWNLOAD_PENDING);
    ++m_count;
    return m_count;
}

int Downloader::start() {
    bool expected = false;
    // The exchange lets just one caller start a run; others get -1.
    if (!m_running.compare_exchange_strong(expected, true)) return -1;
    // Assigning to a thread that is still joinable would end the program. Joining before m_state
    // is reset also matters: run() clears m_running first and sets m_state to 1 after it, and that
    // late write must not land on the new run.
    if (m_thread.joinable()) m_thread.join();  // the previous run has returned
    m_state = -1;
    m_abort = false;
    for (int i = 0; i < m_count; ++i) m_results[i].store(DOWNLOAD_PENDING);
    m_thread = std::thread(&Downloader::run, this);
    return 0;
}

// m_state is 0 only while a body is being fetched. During the size query and between attempts it
// is -1, so this and isFinished() can both be false in the middle of a run.
bool Downloader::isDownloading() const { return m_state.load() == 0; }

// Says that the run is over, not that it succeeded; taskResult() and failedCount() tell that.
bool Downloader::isFinished() const { return m_state.load() == 1; }

int Downloader::getProgress(DownloadProgress& progress) const {
    // The lock keeps the address, path and sizes of one copy together.
    std::lock_guard<std::mutex> lock(m_progressMutex);
    progress = m_progress;
    return 0;
}

// The limit applies to the size query and to the body transfer separately, and covers the whole of
// each, not just the time without data.
int Downloader::setTimeout(int seconds) {
    if (m_state.load() == 0) return -1;
    m_timeout = seconds;
    return 0;
}

int Downloader::taskCount() const { return m_count; }

int Downloader::taskResult(int index) const {
    // A bad index looks the same as a task that has not ended yet.
    if (index < 0 || index >= m_count) return DOWNLOAD_PENDING;
    return m_results[index].load();
}

std::string Downloader::taskPath(int index) const {
    if (index < 0 || index >= m_count) return std::string();
    return m_tasks[index].path;
}

// Tasks that an abort kept from starting stay pending and are not counted.
int Downloader::failedCount() const {
    int n = 0;
    for (int i = 0; i < m_count; ++i) n += m_results[i].load() == DOWNLOAD_FAILED ? 1 : 0;
    return n;
}

// A failed task does not stop the queue. ATTEMPT_FAILED gives up at once, ATTEMPT_RETRY goes round
// up to kMaxAttempts times, and running out of attempts leaves the result at DOWNLOAD_FAILED.
void Downloader::run() {
    CURL* curl = curl_easy_init();
    for (int i = 0; i < m_count && !m_abort.load(); ++i) {
        int result = DOWNLOAD_FAILED;
        for (int attemptNo = 1; attemptNo <= kMaxAttempts && !m_abort.load(); ++attemptNo) {
            const AttemptOutcome outcome = curl ? attempt(curl, i) : ATTEMPT_FAILED;
            m_state = -1;
            if (outcome == ATTEMPT_DONE) {
                result = DOWNLOAD_DONE;
                break;
            }
            if (outcome == ATTEMPT_FAILED) break;
        }
        m_results[i].store(result);
    }
    if (curl) curl_easy_cleanup(curl);
    m_running = false;
    m_state = 1;
}

Downloader::AttemptOutcome Downloader::attempt(void* handle, int index) {
    CURL* curl = static_cast<CURL*>(handle);
    const DownloadTask& task = m_tasks[index];
    Transfer t;
    t.self = this;
    t.fsPath = win::FsPath(task.path);
    t.metaPath = t.fsPath + ".resume";
    t.maxSize = maxFileSize();

    const int64_t local = localFileSize(t.fsPath);
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        copyText(m_progress.url, sizeof(m_progress.url), task.url);
        copyText(m_progress.path, sizeof(m_progress.path), task.path);
        m_progress.localSize = local;
        m_progress.remoteSize = -1;
    }
    m_localSize = local;

    bool reachable = false;
    const int64_t remote = remoteFileSize(task.url, reachable, &m_abort, m_timeout.load());
    {
        std::lock_guard<std::mutex> lock(m_progressMutex);
        m_progress.remoteSize = reachable ? remote : -1;
    }
    if (!reachable) return ATTEMPT_FAILED;
    // The test for remote >= 0 keeps an unknown length of -1 out; without it any local size would
    // pass as complete.
    if (remote >= 0 && local >= remote) {
        // Complete on disk (an empty remote file is created empty).
        if (remote == 0 && !win::FileExists(t.fsPath)) {
            if (FILE* f = std::fopen(t.fsPath.c_str(), "wb")) std::fclose(f);
        }
        std::remove(t.metaPath.c_str());
        LOG_TRACE("download file already complete: %s", task.path);
        return ATTEMPT_DONE;
    }

    // Resume only a part whose server copy can be confirmed unchanged.
    const std::string validator = local > 0 ? readValidator(t.metaPath) : std::string();
    // A part without a validator is fetched again from the first byte, as nothing shows which
    // server copy it came from.
    t.offset = (local > 0 && !validator.empty()) ? local : 0;

    // Clears what the previous attempt left on the shared handle, including pointers to its
    // Transfer, which no longer exists.
    curl_easy_reset(curl);
    setCommonOptions(curl, task.url);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(m_timeout.load()));
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Downloader::headerCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Downloader::writeCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Downloader::progressCallback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    curl_slist* headers = nullptr;
    if (t.offset > 0) {
        // With 400 bytes on disk this asks for "bytes=400-". Thanks to If-Range the server answers
        // 206 with the rest if its copy is unchanged, or 200 with the whole file if it changed.
        headers = curl_slist_append(headers, ("Range: bytes=" + std::to_string(t.offset) + "-").c_str());
        headers = curl_slist_append(headers, ("If-Range: " + validator).c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }

    m_state = 0;
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl keeps only a pointer to the header list, so the list is taken off the handle before
    // it is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    if (t.file) {
        // Closing flushes buffered bytes, so a full disk may show only here. It also has to come
        // before the size check below, which would otherwise miss those bytes.
        if (std::fclose(t.file) != 0 && rc == CURLE_OK) {
            LOG_ERROR("download file cannot be written: %s", task.path);
            return ATTEMPT_RETRY;
        }
        t.file = nullptr;
    }
    // The part and its validator stay on disk, so that a later run can continue them.
    if (m_abort.load()) return ATTEMPT_FAILED;
    if (t.tooLarge) {
        // Another attempt would bring the same: the part is of no use.
        std::remove(t.fsPath.c_str());
        std::remove(t.metaPath.c_str());
        LOG_ERROR("download refused: the file is larger than %lld bytes: %s", static_cast<long long>(t.maxSize),
                  task.path);
        return ATTEMPT_FAILED;
    }

    // A 416 without a body ends with CURLE_OK; one with a body is turned down by openBody(), which
    // sets refused and makes libcurl report a write error. Both count. This happens, for example,
    // when the server named no length and the part was already whole.
    if (status == 416 && t.offset > 0 && (rc == CURLE_OK || t.refused)) {
        // The part on disk already reaches the end of the unchanged file.
        std::remove(t.metaPath.c_str());
        LOG_TRACE("Curl curl_easy_perform is success. down file finished");
        return ATTEMPT_DONE;
    }
    if (rc == CURLE_OK) {
        if (status == 200 || status == 206) {
            if (!t.bodyStarted && status == 200) {
                // An empty file: nothing reached the write callback.
                if (FILE* f = std::fopen(t.fsPath.c_str(), "wb")) std::fclose(f);
            }
            // A 206 reply's Content-Length covers only the bytes sent: for 400 of 1000 bytes on
            // disk it is 600, while the file must end up at the 1000 of Content-Range. When the
            // total is unknown it is -1 and the check is skipped.
            const int64_t expected = status == 206 ? t.rangeTotal : t.contentLength;
            const int64_t size = localFileSize(t.fsPath);
            if (expected >= 0 && size != expected) {
                LOG_ERROR("Curl download incomplete: %lld of %lld bytes", static_cast<long long>(size),
                          static_cast<long long>(expected));
                return ATTEMPT_RETRY;
            }
            std::remove(t.metaPath.c_str());
            LOG_TRACE("Curl curl_easy_perform is success. down file finished");
            return ATTEMPT_DONE;
        }
        LOG_ERROR("Curl download refused: HTTP %ld", status);
        return ATTEMPT_FAILED;
    }
    if (t.rangeMismatch) {
        // The server sent other bytes than asked: start the file again.
        std::remove(t.metaPath.c_str());
        LOG_ERROR("Curl download: partial reply for another range, starting again");
        // With the validator gone the next attempt sends no Range header and gets the whole file.
        return ATTEMPT_RETRY;
    }
    // The write error here was caused by openBody() turning the reply down, not by the network, so
    // another attempt is not made.
    if (t.refused) {
        LOG_ERROR("Curl download refused: HTTP %ld", status);
        return ATTEMPT_FAILED;
    }
    LOG_ERROR("Curl curl_easy_perform failed: %s", curl_easy_strerror(rc));
    // Reached by broken connections and timeouts, for example. What was written stays, and the
    // next attempt continues it if a validator was stored.
    return ATTEMPT_RETRY;
}

// libcurl hands over one header line at a time, without a terminating zero, hence the copy with an
// explicit length.
size_t Downloader::headerCallback(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    const std::string line(data, n);
    if (startsWithNoCase(line, "HTTP/")) {
        // A new reply (after a redirect or an interim reply): forget the last.
        t.status = 0;
        t.etag.clear();
        t.lastModified.clear();
        t.rangeStart = t.rangeTotal = t.contentLength = -1;
        const size_t sp = line.find(' ');
        // "HTTP/1.1 206 Partial Content" gives 206: the number is read from after the first space.
        if (sp != std::string::npos) t.status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
        return n;
    }
    const size_t colon = line.find(':');
    // The blank line that ends the headers has no colon and is passed over.
    if (colon == std::string::npos) return n;
    const std::string name = trim(line.substr(0, colon));
    const std::string value = trim(line.substr(colon + 1));
    if (strcasecmp(name.c_str(), "ETag") == 0) {
        t.etag = value;
    } else if (strcasecmp(name.c_str(), "Last-Modified") == 0) {
        t.lastModified = value;
    } else if (strcasecmp(name.c_str(), "Content-Length") == 0) {
        t.contentLength = std::strtoll(value.c_str(), nullptr, 10);
    } else if (strcasecmp(name.c_str(), "Content-Range") == 0) {
        // bytes first-last/total
        long long first = -1, last = -1, total = -1;
        // Two numbers are enough, because a server may send "*" for a total it does not know;
        // rangeTotal then stays -1. "bytes 400-999/1000" gives start 400 and total 1000.
        if (std::sscanf(value.c_str(), "bytes %lld-%lld/%lld", &first, &last, &total) >= 2) {
            t.rangeStart = first;
            t.rangeTotal = total;
        }
    }
    return n;
}

// Called at the first body bytes, when the headers of the final reply are complete. It checks the
// reply and opens the file to match: a 206 continues the part, a 200 replaces it. On false the
// flags in the Transfer tell attempt() why; with no flag set, the file could not be opened or
// positioned.
bool Downloader::openBody(Transfer& t) {
    // A length that was not announced is -1 and passes here; writeCallback() then enforces the
    // limit as the bytes arrive.
    const int64_t announced = t.status == 206 ? t.rangeTotal : t.status == 200 ? t.contentLength : -1;
    if (announced > t.maxSize) {
        t.tooLarge = true;
        return false;
    }
    if (t.status == 206) {
        // Bytes from another position would corrupt the part, so the reply must start exactly
        // where the request asked.
        if (t.offset <= 0 || t.rangeStart != t.offset) {
            t.rangeMismatch = true;
            return false;
        }
        // Mode "r+b" keeps the bytes already there, which "wb" would throw away.
        t.file = std::fopen(t.fsPath.c_str(), "r+b");
        if (!t.file) return false;
        // Continue exactly after the bytes the request asked from.
        if (::ftruncate(fileno(t.file), static_cast<off_t>(t.offset)) != 0 ||
            fseeko(t.file, static_cast<off_t>(t.offset), SEEK_SET) != 0) {
            std::fclose(t.file);
            t.file = nullptr;
            return false;
        }
        return true;
    }
    if (t.status == 200) {
        // The whole file: a changed server copy, or no resume asked.
        writeValidator(t.metaPath, validatorOf(t.etag, t.lastModified));
        t.file = std::fopen(t.fsPath.c_str(), "wb");
        if (!t.file) return false;
        if (t.offset != 0) LOG_TRACE("download starts again from the first byte: %s", t.fsPath.c_str());
        // The old part is gone, so the size limit and the progress record must no longer count its
        // bytes.
        t.offset = 0;
        {
            std::lock_guard<std::mutex> lock(t.self->m_progressMutex);
            t.self->m_progress.localSize = 0;
        }
        t.self->m_localSize = 0;
        return true;
    }
    // The body of another status, such as an error page, must not end up in the file.
    t.refused = true;
    return false;
}

size_t Downloader::writeCallback(char* data, size_t size, size_t count, void* user) {
    Transfer& t = *static_cast<Transfer*>(user);
    if (!t.bodyStarted) {
        // Set before openBody(), so the file is opened once per attempt, and attempt() can tell a
        // refused body from an empty one.
        t.bodyStarted = true;
        if (!openBody(t)) return 0;  // ends the transfer; nothing is written
    }
    if (!t.file) return 0;
    const int64_t n = static_cast<int64_t>(size * count);
    // Counts the resumed bytes too and tests before writing: with a limit of 1000, an offset of
    // 400 and 500 written, a block of 200 would make 1100 and is turned away.
    if (t.offset + t.written + n > t.maxSize) {
        t.tooLarge = true;
        return 0;  // ends the transfer
    }
    t.written += n;
    // A short write, as on a full disk, returns less than was offered, and libcurl then ends the
    // transfer with an error.
    return std::fwrite(data, size, count, t.file) * size;
}

// libcurl also calls this while no data arrives, so an abort works on a stalled connection.
int Downloader::progressCallback(void* user, int64_t dltotal, int64_t dlnow, int64_t, int64_t) {
    Downloader* self = static_cast<Downloader*>(user);
    if (self->m_abort.load()) return 1;
    // libcurl passes 0 while it does not know the length, and received is then left as it is.
    // Otherwise it counts this transfer's bytes only; the resumed part is in localSize.
    if (dltotal != 0) {
        std::lock_guard<std::mutex> lock(self->m_progressMutex);
        self->m_progress.received = dlnow;
    }
    return 0;
}
