// A static file server on 127.0.0.1 for download tests (Poco HTTPServer,
// optionally over TLS with a certificate made at run time).
//
// Files live in memory under a request path. The server answers:
//  - HEAD and GET with Content-Length, Accept-Ranges, and the file's ETag and
//    Last-Modified when it has them;
//  - "Range: bytes=N-" and "bytes=N-M" with 206 and Content-Range, or 416 when
//    N lies at or past the end;
//  - "If-Range": the range is honoured only when the value equals the file's
//    ETag or Last-Modified exactly; otherwise the whole file comes with 200;
//  - unknown paths with 404 and a small HTML page.
// Per file, a test can script a status for GET or HEAD (with an error page),
// cut the next GET replies after some body bytes (the connection closes), or
// hold GET replies after some body bytes until released, or (a hostile
// server) answer GETs with a body that never ends: the content over and
// over, chunked or under a Content-Length the test chooses, until the client
// goes away or the server stops.
//
// Every request is recorded (method, path, Range, If-Range): the latest
// RecordRing::kDefaultMaxRecords within RecordRing::kDefaultMaxBytes are
// kept. Thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "RecordRing.h"

namespace Poco {
namespace Net {
class HTTPServerRequest;
class HTTPServerResponse;
}  // namespace Net
}  // namespace Poco

namespace kqservice {

class HttpListener;
class SelfSignedCertificate;

struct ServedFile {
    std::shared_ptr<const std::string> content;
    std::string etag;          // sent as is (with its quotes); empty: none
    std::string lastModified;  // sent as is; empty: none
    int getStatus = 0;         // when not 0: every GET answers this status with errorPage
    int headStatus = 0;        // when not 0: every HEAD answers this status
    bool headWithoutLength = false;  // HEAD replies carry no Content-Length
    std::string errorPage = "<html><body>error</body></html>";
    int cutGets = 0;           // the next cutGets GET bodies stop after cutAfter bytes
    int64_t cutAfter = 0;
    bool hold = false;         // GET bodies pause after holdAfter bytes until ReleaseHeld
    int64_t holdAfter = 0;
    bool endless = false;      // GET bodies repeat the content without end (status 200)
    int64_t endlessLength = -1;  // the Content-Length an endless body announces; -1: chunked
};

struct FileRequest {
    std::string method;
    std::string path;
    std::string range;    // the Range header, empty when absent
    std::string ifRange;  // the If-Range header, empty when absent
    int status = 0;       // the status answered
};

class FileServer {
public:
    FileServer();
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // Listens on 127.0.0.1 at a free port; secure: TLS with a self-signed
    // certificate that no client trusts unless told to.
    bool Start(bool secure = false);
    void Stop();
    uint16_t Port() const;
    // "http://127.0.0.1:<port>" (https when secure) followed by the path.
    std::string Url(const std::string& path) const;
    std::string CertificateFile() const;

    void SetFile(const std::string& path, ServedFile file);
    // Replaces the content and validators of a file, keeping its script.
    void ChangeFile(const std::string& path, std::string content, std::string etag, std::string lastModified);
    // Scripts the next `count` GETs of the path to stop after `bytes`.
    void CutGets(const std::string& path, int count, int64_t bytes);

    // Waits until a GET is held (true) or the server stops (false).
    bool WaitUntilHeld();
    // Lets held replies go on and stops holding new ones.
    void ReleaseHeld();

    // Body bytes sent by endless replies so far (all of them).
    int64_t EndlessBytes() const;

    std::vector<FileRequest> Requests() const;
    std::vector<FileRequest> RequestsOf(const std::string& method) const;
    void ClearRequests();

    // Used by the request handler (internal).
    void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

private:
    void ServeEndless(const std::string& data, int64_t announced, Poco::Net::HTTPServerResponse& response);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopping = false;
    bool m_secure = false;
    int m_heldCount = 0;
    int64_t m_endlessBytes = 0;
    std::map<std::string, ServedFile> m_files;
    RecordRing<FileRequest> m_requests;
    std::unique_ptr<SelfSignedCertificate> m_cert;
    std::unique_ptr<HttpListener> m_listener;
};

}  // namespace kqservice
