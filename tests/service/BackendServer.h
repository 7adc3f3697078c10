// The local service's back end: an HTTP and an HTTPS server on 127.0.0.1
// (Poco HTTPServer; HTTPS through a SecureServerSocket with a certificate made
// at run time, see SelfSignedCertificate).
//
// Replies are scripted per path (the request path without its query):
//  - SetReply(path, reply): the reply for every request to that path;
//  - PushReply(path, reply): a one-shot reply, used before the SetReply one;
//    several pushes are used in order (a queue poll that answers 201, 201, 200);
//  - SetHandler(path, fn): computes the reply from the request (enciphered
//    replies, echo servers);
//  - SetRawHandler(path, fn): full control over the Poco response;
//  - SetDefaultReply(reply): everything else (404 with a JSON envelope unless
//    changed).
// Lookup order: raw handler, pushed replies, handler, set reply, default.
//
// Every request (HTTP and HTTPS) is recorded before it is answered: method,
// path, query, headers in arrival order, body. Tests read the record with
// Requests()/RequestsTo(), or wait for it with WaitForRequests(). The record
// keeps the latest RecordRing::kDefaultMaxRecords requests within
// RecordRing::kDefaultMaxBytes unless SetRecordLimits says otherwise; older
// ones are forgotten.
//
// A client that does not finish a request's headers within the header
// time-out is dropped (see HttpListener), so slow clients cannot hold the
// server's threads.
//
// Delays and the pauses between reply pieces end early when the server stops,
// so Stop() never waits for a scripted delay to run out.
//
// All members are thread-safe.
#pragma once

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "RecordRing.h"

namespace kqservice {

class HttpListener;
class SelfSignedCertificate;

struct RecordedRequest {
    bool secure = false;  // came in over HTTPS
    std::string method;
    std::string path;   // without the query
    std::string query;  // after "?", empty when none
    std::string uri;    // as sent in the request line
    std::vector<std::pair<std::string, std::string>> headers;  // arrival order
    std::string body;

    // The first header of that name (case-insensitive); empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

struct ScriptedReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json;charset=UTF-8";
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers
    // Wait this long before sending anything (a back end that is slow to
    // answer). Ends early when the server stops.
    std::chrono::milliseconds delay{0};
    // When valid, the reply is sent only once this is ready (a test holds a
    // reply until it listens for what the reply sets off). Ends early when
    // the server stops.
    std::shared_future<void> release;
    // When not empty, the body is these pieces instead of `body`: each is
    // written and flushed on its own, with `pieceGap` between them, so the
    // client receives the reply in several reads.
    std::vector<std::string> pieces;
    std::chrono::milliseconds pieceGap{50};
    // Chunked transfer encoding instead of a Content-Length.
    bool chunked = false;

    // The whole body as the client should see it.
    std::string FullBody() const;

    static ScriptedReply Json(std::string body, int status = 200);
};

class BackendServer {
public:
    static constexpr std::chrono::milliseconds kDefaultHeaderTimeout{10000};

    using Handler = std::function<ScriptedReply(const RecordedRequest&)>;
    using RawHandler = std::function<void(const RecordedRequest&, Poco::Net::HTTPServerResponse&)>;

    BackendServer();
    ~BackendServer();  // stops both servers

    BackendServer(const BackendServer&) = delete;
    BackendServer& operator=(const BackendServer&) = delete;

    // Listen on 127.0.0.1 at the port (0: a free port). False (with
    // LastError()) when the port cannot be bound or the server already runs.
    bool StartHttp(uint16_t port = 0);
    // The same over TLS. Makes the certificate on first use.
    bool StartHttps(uint16_t port = 0);
    // Stops both servers; in-flight delays end at once. Safe to call twice.
    void Stop();

    uint16_t HttpPort() const;   // 0 when not listening
    uint16_t HttpsPort() const;  // 0 when not listening
    std::string HttpUrl() const;   // "http://127.0.0.1:<port>"
    std::string HttpsUrl() const;  // "https://127.0.0.1:<port>"
    // The PEM file of the HTTPS certificate (a client that should trust the
    // server uses it as its CA file); empty before StartHttps.
    std::string CertificateFile() const;
    std::string LastError() const;

    void SetReply(const std::string& path, ScriptedReply reply);
    void PushReply(const std::string& path, ScriptedReply reply);
    void SetHandler(const std::string& path, Handler handler);
    void SetRawHandler(const std::string& path, RawHandler handler);
    void SetDefaultReply(ScriptedReply reply);
    // How long a client may take to send a request's headers before it is
    // dropped (kDefaultHeaderTimeout unless set); for servers started later.
    void SetHeaderTimeout(std::chrono::milliseconds timeout);
    // Forgets every script of that path.
    void ClearScript(const std::string& path);
    // Called with every request once it is recorded, on the server's thread,
    // before it is answered (the service program logs one line per request).
    using Observer = std::function<void(const RecordedRequest&)>;
    void SetRequestObserver(Observer observer);

    // The requests held, oldest first.
    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
    // Requests that came since the start or the last ClearRequests, held or not.
    size_t RequestCount() const;
    void ClearRequests();
    // How many requests the record holds at most, and in how many bytes of
    // URI, headers and body.
    void SetRecordLimits(size_t maxRequests, size_t maxBytes);
    // Waits until at least `count` requests came (RequestCount), or the time
    // is up or the server stops. Returns whether the count was reached.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // Used by the request handler (internal).
    void Serve(bool secure, Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

private:
    bool StartListener(bool secure, uint16_t port);
    // Sleeps up to `d`; false when the server stopped meanwhile.
    bool Pause(std::chrono::milliseconds d);
    bool AwaitRelease(const std::shared_future<void>& release);
    void Send(const ScriptedReply& reply, Poco::Net::HTTPServerResponse& response);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    bool m_stopping = false;
    std::string m_lastError;

    std::map<std::string, ScriptedReply> m_replies;
    std::map<std::string, std::deque<ScriptedReply>> m_pushed;
    std::map<std::string, Handler> m_handlers;
    std::map<std::string, RawHandler> m_rawHandlers;
    ScriptedReply m_default;
    Observer m_observer;
    std::chrono::milliseconds m_headerTimeout = kDefaultHeaderTimeout;
    RecordRing<RecordedRequest> m_requests;
    size_t m_requestCount = 0;

    std::unique_ptr<SelfSignedCertificate> m_cert;
    std::unique_ptr<HttpListener> m_http;
    std::unique_ptr<HttpListener> m_https;
};

}  // namespace kqservice
