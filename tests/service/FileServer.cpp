/*
 * Serves files held in memory over HTTP or HTTPS and can, on purpose, answer with an error, break
 * a download off, hold it partway or let it run without end. Start creates the listener, whose
 * handler passes each request to Serve; Serve copies the file's entry, records the request and
 * then answers from the copy. One mutex guards the file map, the request record, the counters and
 * the stop flag, and it is not held while body bytes are written. The condition variable links
 * held transfers with WaitUntilHeld, ReleaseHeld and Stop.
 */
#include "FileServer.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetSSL.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/ThreadPool.h>

#include <algorithm>
#include <cstdlib>

#include "HttpListener.h"
#include "SelfSignedCertificate.h"

namespace kqservice {

namespace {

// "bytes=N-" or "bytes=N-M"; false for anything else.
bool ParseRange(const std::string& value, int64_t& first, int64_t& last) {
    // "bytes=100-" gives first 100 and last -1, where -1 means up to the end of the file;
    // "bytes=0-99" gives 0 and 99. The suffix form "bytes=-5" and lists with a comma are refused.
    // The outputs may already be changed when the result is false.
    const std::string prefix = "bytes=";
    if (value.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string ranges = value.substr(prefix.size());
    const size_t dash = ranges.find('-');
    if (dash == std::string::npos || dash == 0 || ranges.find(',') != std::string::npos) return false;
    char* end = nullptr;
    first = std::strtoll(ranges.c_str(), &end, 10);
    // The number must end exactly at the dash, so "1x-5" is refused.
    if (end != ranges.c_str() + dash || first < 0) return false;
    last = -1;
    if (dash + 1 < ranges.size()) {
        last = std::strtoll(ranges.c_str() + dash + 1, &end, 10);
        if (*end != '\0' || last < first) return false;
    }
    return true;
}

}  // namespace

FileServer::FileServer() = default;

FileServer::~FileServer() {
    // The listener must be gone before the SSL library is shut down. m_cert is set only after
    // initializeSSL, so it also tells whether there is anything to shut down.
    Stop();
    if (m_cert) Poco::Net::uninitializeSSL();
}

bool FileServer::Start(bool secure) {
    // Fails while a listener exists; after Stop the server can be started again. The certificate
    // is made at the first secure start and kept for later ones. A request that comes in before
    // this returns waits in Serve for the mutex.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_listener) return false;
    if (secure && !m_cert) {
        Poco::Net::initializeSSL();
        m_cert = std::make_unique<SelfSignedCertificate>();
    }
    if (secure && !m_cert->Ok()) return false;
    m_stopping = false;
    m_secure = secure;
    try {
        HttpListener::Options options;
        options.poolCapacity = 16;
        options.maxThreads = 16;
        options.timeoutSeconds = 30;
        m_listener = std::make_unique<HttpListener>(
            0, secure ? m_cert.get() : nullptr, options,
            [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                Serve(request, response);
            });
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

void FileServer::Stop() {
    // The listener is moved out under the lock but destroyed after it is released: a running
    // handler needs the mutex to see m_stopping and return, so destroying it under the lock could
    // wait for good.
    std::unique_ptr<HttpListener> listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        listener = std::move(m_listener);
    }
    m_cv.notify_all();
    listener.reset();
}

int64_t FileServer::EndlessBytes() const {
    // A total over all endless transfers, counted in whole blocks just before each is written, so
    // it can run ahead of what the client has received.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endlessBytes;
}

void FileServer::ServeEndless(const std::string& data, int64_t announced, Poco::Net::HTTPServerResponse& response) {
    response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("application/octet-stream");
    // A negative length means none is announced: the body is then chunked and ends only when the
    // client leaves or the server stops.
    if (announced >= 0) {
        response.setContentLength64(static_cast<Poco::Int64>(announced));
    } else {
        response.setChunkedTransferEncoding(true);
    }
    response.setKeepAlive(false);
    std::ostream& out = response.send();
    int64_t sent = 0;
    while (out.good() && (announced < 0 || sent < announced)) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stopping) return;
            m_endlessBytes += static_cast<int64_t>(data.size());
        }
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        sent += static_cast<int64_t>(data.size());
    }
}

uint16_t FileServer::Port() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listener ? m_listener->Port() : 0;
}

std::string FileServer::Url(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reads the listener directly, because Port() would lock the same non-recursive mutex again.
    // Without a listener the port in the text is 0.
    const uint16_t port = m_listener ? m_listener->Port() : 0;
    return std::string(m_secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + path;
}

std::string FileServer::CertificateFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cert ? m_cert->CertificateFile() : std::string();
}

void FileServer::SetFile(const std::string& path, ServedFile file) {
    // Replaces the whole entry, with its hold and cut settings. A transfer already running goes on
    // with its own copy of the old entry.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files[path] = std::move(file);
}

void FileServer::ChangeFile(const std::string& path, std::string content, std::string etag,
                            std::string lastModified) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ServedFile& f = m_files[path];
    // A new string is made instead of changing the old one, so a download in progress finishes
    // with the bytes it began with. The entry's other settings stay.
    f.content = std::make_shared<const std::string>(std::move(content));
    f.etag = std::move(etag);
    f.lastModified = std::move(lastModified);
}

void FileServer::CutGets(const std::string& path, int count, int64_t bytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ServedFile& f = m_files[path];
    // Serve counts this down, so a count of 2 cuts the next two GETs and the third is whole.
    f.cutGets = count;
    f.cutAfter = bytes;
}

bool FileServer::WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(m_mutex);
    // There is no time limit; Stop also ends the wait, and the result is then false if no transfer
    // is held.
    m_cv.wait(lock, [this] { return m_heldCount > 0 || m_stopping; });
    return m_heldCount > 0;
}

void FileServer::ReleaseHeld() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Held transfers look at the flag in the map, not in their copy, so clearing it here frees
        // them. Later GETs are not held either until a file is set with hold again.
        for (auto& entry : m_files) entry.second.hold = false;
    }
    m_cv.notify_all();
}

std::vector<FileRequest> FileServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.All();
}

std::vector<FileRequest> FileServer::RequestsOf(const std::string& method) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FileRequest> out;
    m_requests.ForEach([&](const FileRequest& r) {
        if (r.method == method) out.push_back(r);
    });
    return out;
}

void FileServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.Clear();
}

namespace {
// Only the texts count: a GET of "/a" without range headers gives 3 + 2 = 5.
size_t RecordBytes(const FileRequest& r) { return r.method.size() + r.path.size() + r.range.size() + r.ifRange.size(); }
}  // namespace

void FileServer::Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    FileRequest record;
    record.method = request.getMethod();
    // The query is dropped, so "/a?x=1" finds the file "/a"; without a '?' the whole URI is kept.
    record.path = request.getURI().substr(0, request.getURI().find('?'));
    record.range = request.get("Range", "");
    record.ifRange = request.get("If-Range", "");
    const bool head = record.method == "HEAD";

    ServedFile file;
    bool found = false;
    int64_t cutAfter = -1;
    {
        // The entry is copied so that sending needs no lock. The cut is taken in the same locked
        // step, so two GETs at once cannot both use up the last one.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_files.find(record.path);
        if (it != m_files.end()) {
            found = true;
            file = it->second;
            if (!head && it->second.getStatus == 0 && it->second.cutGets > 0) {
                --it->second.cutGets;
                cutAfter = it->second.cutAfter;
            }
        }
    }

    auto answerError = [&](int status, const std::string& page) {
        record.status = status;
        {
            // Recorded before the answer goes out, here and on the other paths, so a client that
            // has its answer finds its request in Requests().
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.Add(record, RecordBytes(record));
        }
        response.setStatus(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
        response.setContentType("text/html");
        response.setContentLength64(static_cast<Poco::Int64>(page.size()));
        if (head)
            response.send();
        else
            response.sendBuffer(page.data(), page.size());
    };

    if (!found || !file.content) return answerError(404, "<html><body>404 not found</body></html>");
    if (head && file.headStatus != 0) return answerError(file.headStatus, file.errorPage);
    if (!head && file.getStatus != 0) return answerError(file.getStatus, file.errorPage);

    // Empty content must not get to ServeEndless: its loop would add nothing to the sent count and
    // never reach an announced length.
    if (!head && file.endless && !file.content->empty()) {
        record.status = 200;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.Add(record, RecordBytes(record));
        }
        return ServeEndless(*file.content, file.endlessLength, response);
    }

    const std::string& data = *file.content;
    const int64_t size = static_cast<int64_t>(data.size());
    int64_t first = 0, last = size - 1;
    bool partial = false;
    int64_t rFirst = 0, rLast = -1;
    // A range that does not parse, or an If-Range that matches neither validator, is not an error:
    // the whole file is sent with 200.
    if (!head && !record.range.empty() && ParseRange(record.range, rFirst, rLast)) {
        const bool validatorOk = record.ifRange.empty() ||
                                 (!file.etag.empty() && record.ifRange == file.etag) ||
                                 (!file.lastModified.empty() && record.ifRange == file.lastModified);
        if (validatorOk) {
            // With 1000 bytes, "bytes=1000-" is already past the end. For an empty file every
            // range that parses ends here.
            if (rFirst >= size) {
                record.status = 416;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.Add(record, RecordBytes(record));
                }
                response.setStatus(Poco::Net::HTTPResponse::HTTP_REQUESTED_RANGE_NOT_SATISFIABLE);
                response.set("Content-Range", "bytes */" + std::to_string(size));
                static const std::string page = "<html><body>416 range not satisfiable</body></html>";
                response.setContentType("text/html");
                response.setContentLength64(static_cast<Poco::Int64>(page.size()));
                response.sendBuffer(page.data(), page.size());
                return;
            }
            partial = true;
            first = rFirst;
            // An end past the file is clamped: "bytes=200-5000" of 1000 bytes becomes 200-999, a
            // length of 800.
            last = rLast < 0 ? size - 1 : std::min(rLast, size - 1);
        }
    }

    record.status = partial ? 206 : 200;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.Add(record, RecordBytes(record));
    }
    response.setStatus(partial ? Poco::Net::HTTPResponse::HTTP_PARTIAL_CONTENT : Poco::Net::HTTPResponse::HTTP_OK);
    response.setContentType("application/octet-stream");
    response.set("Accept-Ranges", "bytes");
    if (!file.etag.empty()) response.set("ETag", file.etag);
    if (!file.lastModified.empty()) response.set("Last-Modified", file.lastModified);
    if (partial)
        response.set("Content-Range",
                     "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
    const int64_t length = size == 0 ? 0 : last - first + 1;
    if (head && file.headWithoutLength) {
        response.setChunkedTransferEncoding(true);
        response.send();
        return;
    }
    // The full length is announced even when the body will be cut, which is how the client can
    // tell that bytes are missing.
    response.setContentLength64(static_cast<Poco::Int64>(length));
    if (head) {
        response.send();
        return;
    }
    // The connection has to close after a cut; if it stayed open, the client would go on waiting
    // for the rest.
    if (cutAfter >= 0) response.setKeepAlive(false);
    std::ostream& out = response.send();
    int64_t sent = 0;
    const int64_t limit = cutAfter >= 0 ? std::min(cutAfter, length) : length;
    // A hold point at or beyond the limit never takes effect, since the loop ends first; -1
    // matches no position.
    const int64_t holdAt = file.hold ? std::min(file.holdAfter, limit) : -1;
    const int64_t kChunk = 256 * 1024;
    while (sent < limit && out.good()) {
        if (sent == holdAt) {
            // Pushes out the bytes before the hold point, so the client can have them while the
            // transfer waits.
            out.flush();
            std::unique_lock<std::mutex> lock(m_mutex);
            ++m_heldCount;
            m_cv.notify_all();
            // Waiting gives up the mutex, so other requests and ReleaseHeld can go on. The entry
            // is looked up anew at each wake-up, as the map may have changed.
            m_cv.wait(lock, [&] {
                auto it = m_files.find(record.path);
                return m_stopping || it == m_files.end() || !it->second.hold;
            });
            --m_heldCount;
            if (m_stopping) return;
        }
        int64_t n = std::min(kChunk, limit - sent);
        // Shortens the block so that sent lands exactly on the hold point: with holdAfter 300000
        // the blocks are 262144 and 37856 bytes. Afterwards sent moves past it, so a transfer is
        // held at most once.
        if (holdAt > sent) n = std::min(n, holdAt - sent);
        out.write(data.data() + first + sent, static_cast<std::streamsize>(n));
        sent += n;
    }
    out.flush();
}

}  // namespace kqservice
