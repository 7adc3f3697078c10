/*
 * Serves scripted replies over HTTP and HTTPS and records what was asked. Both listeners hand
 * their requests to Serve, which records the request and picks its answer under the one mutex,
 * then answers with the mutex released; scripted replies leave through Send. The condition
 * variable carries two kinds of news: a request was recorded, for WaitForRequests, and the server
 * is stopping, for Pause. Stop raises m_stopping before it destroys the listeners, so that
 * handlers waiting in a delay return, and the next start lowers it again.
 */
#include "BackendServer.h"

#include "HttpListener.h"
#include "SelfSignedCertificate.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/StreamCopier.h>
#include <Poco/String.h>
#include <Poco/ThreadPool.h>

#include <algorithm>

namespace kqservice {

// ---------------------------------------------------------------- records

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& h : headers) {
        if (Poco::icompare(h.first, name) == 0) return h.second;
    }
    return std::string();
}

// Tells an absent header from one sent with an empty value, which Header answers alike.
bool RecordedRequest::HasHeader(const std::string& name) const {
    for (const auto& h : headers) {
        if (Poco::icompare(h.first, name) == 0) return true;
    }
    return false;
}

std::string ScriptedReply::FullBody() const {
    // Pieces win over `body`: the pieces {"a": and 12 and 3} give {"a":123}.
    if (pieces.empty()) return body;
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
}

ScriptedReply ScriptedReply::Json(std::string body, int status) {
    ScriptedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// ---------------------------------------------------------------- server

BackendServer::BackendServer() {
    m_default = ScriptedReply::Json("{\"status\":404,\"msg\":\"no reply scripted for this path\"}", 404);
}

// Stop comes first because the listeners use the certificate and call back into this object. The
// SSL call balances the one StartListener makes just before it creates the certificate.
BackendServer::~BackendServer() {
    Stop();
    if (m_cert) Poco::Net::uninitializeSSL();
}

bool BackendServer::StartHttp(uint16_t port) { return StartListener(false, port); }

bool BackendServer::StartHttps(uint16_t port) { return StartListener(true, port); }

// The mutex is held for the whole start, so two starts cannot race for a slot. A request that
// arrives at once waits in Serve until the start is done.
bool BackendServer::StartListener(bool secure, uint16_t port) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A reference to the member itself: it is filled only when the listener's constructor returns,
    // so a failed start leaves it empty and can be tried again.
    std::unique_ptr<HttpListener>& slot = secure ? m_https : m_http;
    if (slot) {
        m_lastError = secure ? "the HTTPS server already runs" : "the HTTP server already runs";
        return false;
    }
    // Made once and kept across Stop, so a restarted HTTPS server still shows the certificate its
    // clients were given.
    if (secure && !m_cert) {
        Poco::Net::initializeSSL();
        m_cert = std::make_unique<SelfSignedCertificate>();
    }
    if (secure && !m_cert->Ok()) {
        m_lastError = "no certificate: " + m_cert->Error();
        return false;
    }
    // Without this, a server started again after Stop would have Pause return false at once and
    // drop its delayed replies.
    m_stopping = false;
    try {
        HttpListener::Options options;
        options.poolCapacity = 32;
        options.maxThreads = 32;
        options.timeoutSeconds = 30;
        options.headerTimeoutMs = static_cast<int>(m_headerTimeout.count());
        slot = std::make_unique<HttpListener>(
            port, secure ? m_cert.get() : nullptr, options,
            [this, secure](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                Serve(secure, request, response);
            });
        return true;
    } catch (const Poco::Exception& e) {
        // Poco's exceptions are caught before std::exception, their base, because displayText()
        // holds the message text while what() gives only the kind of error.
        m_lastError = e.displayText();
    } catch (const std::exception& e) {
        m_lastError = e.what();
    }
    return false;
}

void BackendServer::Stop() {
    std::unique_ptr<HttpListener> http;
    std::unique_ptr<HttpListener> https;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Set under the mutex, so a waiter cannot check it, miss the change and then fall asleep
        // past the notification.
        m_stopping = true;
        http = std::move(m_http);
        https = std::move(m_https);
    }
    m_cv.notify_all();
    // Destroyed outside the lock: the handlers still running take it.
    http.reset();
    https.reset();
}

uint16_t BackendServer::HttpPort() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_http ? m_http->Port() : 0;
}

uint16_t BackendServer::HttpsPort() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_https ? m_https->Port() : 0;
}

// Takes no lock itself, since HttpPort takes the mutex and it is not recursive. With nothing
// listening the URL ends in ":0".
std::string BackendServer::HttpUrl() const { return "http://127.0.0.1:" + std::to_string(HttpPort()); }

std::string BackendServer::HttpsUrl() const { return "https://127.0.0.1:" + std::to_string(HttpsPort()); }

std::string BackendServer::CertificateFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cert ? m_cert->CertificateFile() : std::string();
}

std::string BackendServer::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

void BackendServer::SetReply(const std::string& path, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[path] = std::move(reply);
}

void BackendServer::PushReply(const std::string& path, ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The queue stays in the map once it is used up, which is why Serve also checks that it is not
    // empty.
    m_pushed[path].push_back(std::move(reply));
}

void BackendServer::SetHandler(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handlers[path] = std::move(handler);
}

void BackendServer::SetRawHandler(const std::string& path, RawHandler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_rawHandlers[path] = std::move(handler);
}

void BackendServer::SetRequestObserver(Observer observer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_observer = std::move(observer);
}

void BackendServer::SetDefaultReply(ScriptedReply reply) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_default = std::move(reply);
}

void BackendServer::SetHeaderTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Zero and negative values become 1 ms.
    m_headerTimeout = std::max(timeout, std::chrono::milliseconds(1));
}

void BackendServer::ClearScript(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.erase(path);
    m_pushed.erase(path);
    m_handlers.erase(path);
    m_rawHandlers.erase(path);
}

std::vector<RecordedRequest> BackendServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.All();
}

std::vector<RecordedRequest> BackendServer::RequestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<RecordedRequest> out;
    m_requests.ForEach([&](const RecordedRequest& r) {
        if (r.path == path) out.push_back(r);
    });
    return out;
}

size_t BackendServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requestCount;
}

void BackendServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.Clear();
    m_requestCount = 0;
}

void BackendServer::SetRecordLimits(size_t maxRequests, size_t maxBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.SetLimits(maxRequests, maxBytes);
}

bool BackendServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // A stop also ends the wait, so the count is compared again afterwards: a count already
    // reached still gives true on a stopped server.
    m_cv.wait_for(lock, timeout, [&] { return m_requestCount >= count || m_stopping; });
    return m_requestCount >= count;
}

bool BackendServer::Pause(std::chrono::milliseconds d) {
    if (d.count() <= 0) return true;
    std::unique_lock<std::mutex> lock(m_mutex);
    // wait_for returns the predicate's value, true when stopping, hence the negation: true here
    // means the whole time passed.
    return !m_cv.wait_for(lock, d, [&] { return m_stopping; });
}

bool BackendServer::AwaitRelease(const std::shared_future<void>& release) {
    if (!release.valid()) return true;
    // A future cannot be waited for together with the condition variable, so this looks in steps
    // of 20 ms; a stop is noticed within about one step.
    while (release.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return false;
    }
    return true;
}

void BackendServer::Serve(bool secure, Poco::Net::HTTPServerRequest& request,
                          Poco::Net::HTTPServerResponse& response) {
    RecordedRequest rec;
    rec.secure = secure;
    rec.method = request.getMethod();
    rec.uri = request.getURI();
    // Split by hand: the path is kept exactly as sent ("//api/x" stays so;
    // a URI parser would read it as an authority).
    size_t q = rec.uri.find('?');
    // Without a "?" the position is npos and the path is the whole URI. "/api/clientInit?sn=1&v=2"
    // gives the path "/api/clientInit" and the query "sn=1&v=2".
    rec.path = rec.uri.substr(0, q);
    if (q != std::string::npos) rec.query = rec.uri.substr(q + 1);
    for (const auto& h : request) rec.headers.emplace_back(h.first, h.second);
    Poco::StreamCopier::copyToString(request.stream(), rec.body);

    RawHandler raw;
    Handler handler;
    ScriptedReply reply;
    bool haveReply = false;
    Observer observer;
    {
        // Everything the answer needs is copied out under the lock, so scripts may change
        // meanwhile, and observers and handlers may call this server's own members without a
        // deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        observer = m_observer;
        size_t bytes = rec.uri.size() + rec.body.size();
        for (const auto& h : rec.headers) bytes += h.first.size() + h.second.size();
        m_requests.Add(rec, bytes);
        ++m_requestCount;

        auto rawIt = m_rawHandlers.find(rec.path);
        auto pushedIt = m_pushed.find(rec.path);
        if (rawIt != m_rawHandlers.end()) {
            raw = rawIt->second;
        } else if (pushedIt != m_pushed.end() && !pushedIt->second.empty()) {
            // Taken and removed in one locked step, so two requests at the same time cannot get
            // the same one-shot reply.
            reply = std::move(pushedIt->second.front());
            pushedIt->second.pop_front();
            haveReply = true;
        } else if (auto h = m_handlers.find(rec.path); h != m_handlers.end()) {
            handler = h->second;
        } else if (auto r = m_replies.find(rec.path); r != m_replies.end()) {
            reply = r->second;
            haveReply = true;
        } else {
            reply = m_default;
            haveReply = true;
        }
    }
    // Waiters wake before the answer goes out, so a test can act while a reply is still delayed or
    // held.
    m_cv.notify_all();
    if (observer) observer(rec);

    if (raw) {
        raw(rec, response);
        return;
    }
    // haveReply is still false only where a handler was found; it runs here, outside the lock.
    if (!haveReply) reply = handler(rec);
    Send(reply, response);
}

void BackendServer::Send(const ScriptedReply& reply, Poco::Net::HTTPServerResponse& response) {
    if (!Pause(reply.delay) || !AwaitRelease(reply.release)) {
        // Stopped while the back end was "thinking": drop the connection.
        response.setKeepAlive(false);
        return;
    }
    const std::string body = reply.FullBody();
    response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(reply.status));
    if (!reply.contentType.empty()) response.setContentType(reply.contentType);
    // set() replaces, so an extra "Content-Type" overrides the one above. The length or chunking
    // is set afterwards.
    for (const auto& h : reply.headers) response.set(h.first, h.second);
    if (reply.chunked) {
        response.setChunkedTransferEncoding(true);
    } else {
        // The sum of all pieces, promised before the first one goes out; a stop between pieces
        // therefore leaves the client with a short body.
        response.setContentLength64(static_cast<Poco::Int64>(body.size()));
    }
    std::ostream& out = response.send();
    if (reply.pieces.empty()) {
        out << body;
        out.flush();
        return;
    }
    for (size_t i = 0; i < reply.pieces.size(); ++i) {
        out << reply.pieces[i];
        out.flush();
        // The gap falls between pieces only: three pieces with 50 ms take two pauses, 100 ms in
        // all.
        if (i + 1 < reply.pieces.size() && !Pause(reply.pieceGap)) return;
    }
}

}  // namespace kqservice
