#include "HttpListener.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerConnection.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServerConnectionFactory.h>

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

#include "SelfSignedCertificate.h"

namespace kqservice {

// Watches the connections whose headers are due and shuts down the socket of
// each one that is late, which ends its request with an error.
class HttpListener::HeaderGuard {
public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        int fd = -1;
        bool armed = false;
        bool expired = false;  // its socket was shut down for being late
        Clock::time_point deadline;
    };

    // keepAliveWait < 0: connections end after one request.
    HeaderGuard(std::chrono::milliseconds headerTimeout, std::chrono::milliseconds keepAliveWait)
        : m_headerTimeout(headerTimeout), m_keepAliveWait(keepAliveWait), m_thread([this] { Run(); }) {}

    ~HeaderGuard() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cv.notify_all();
        m_thread.join();
    }

    // A new connection: its first headers are due within the time-out.
    std::list<Entry>::iterator Add(int fd) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(Entry{fd, true, false, Clock::now() + m_headerTimeout});
        auto it = std::prev(m_entries.end());
        m_cv.notify_all();
        return it;
    }
    // The connection ends; its socket is closed only after this.
    void Remove(std::list<Entry>::iterator it) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.erase(it);
    }
    // The headers are in: the request runs without a deadline from here.
    // False when they came too late: the socket is shut down, and what Poco
    // read up to the end of the stream is no request to serve.
    bool HeadersDone(std::list<Entry>::iterator it) {
        std::lock_guard<std::mutex> lock(m_mutex);
        it->armed = false;
        return !it->expired;
    }
    // The request is answered: the next one's headers are due after the
    // keep-alive wait and the time-out.
    void RequestDone(std::list<Entry>::iterator it) {
        // Without keep-alive the connection ends now (and a WebSocket has
        // already closed the socket): nothing is due any more.
        if (m_keepAliveWait.count() < 0) return;
        std::lock_guard<std::mutex> lock(m_mutex);
        it->armed = true;
        it->deadline = Clock::now() + m_keepAliveWait + m_headerTimeout;
        m_cv.notify_all();
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (Entry& e : m_entries) {
                if (!e.armed) continue;
                if (e.deadline <= now) {
                    ::shutdown(e.fd, SHUT_RDWR);
                    e.armed = false;
                    e.expired = true;
                } else if (e.deadline < next) {
                    next = e.deadline;
                }
            }
            if (next == Clock::time_point::max()) {
                m_cv.wait(lock);
            } else {
                m_cv.wait_until(lock, next);
            }
        }
    }

    const std::chrono::milliseconds m_headerTimeout;
    const std::chrono::milliseconds m_keepAliveWait;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stop = false;
    std::list<Entry> m_entries;
    std::thread m_thread;
};

namespace {

using GuardEntry = std::list<HttpListener::HeaderGuard::Entry>::iterator;

// The connection whose request this thread serves.
thread_local HttpListener::HeaderGuard* t_guard = nullptr;
thread_local GuardEntry t_entry;

class Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(const HttpListener::Serve& serve) : m_serve(serve) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        HttpListener::HeaderGuard* guard = t_guard;
        const GuardEntry entry = t_entry;
        if (guard && !guard->HeadersDone(entry)) {
            response.setKeepAlive(false);
            return;
        }
        m_serve(request, response);
        if (guard) guard->RequestDone(entry);
    }

private:
    HttpListener::Serve m_serve;
};

// A connection of Poco's HTTP server, known to the header guard while it runs.
class GuardedConnection : public Poco::Net::HTTPServerConnection {
public:
    GuardedConnection(const Poco::Net::StreamSocket& socket, Poco::Net::HTTPServerParams::Ptr params,
                      Poco::Net::HTTPRequestHandlerFactory::Ptr factory, HttpListener::HeaderGuard& guard)
        : HTTPServerConnection(socket, params, factory), m_guard(guard) {}

    void run() override {
        struct Scope {
            Scope(HttpListener::HeaderGuard& guard, int fd) : guard(guard), entry(guard.Add(fd)) {
                t_guard = &guard;
                t_entry = entry;
            }
            ~Scope() {
                t_guard = nullptr;
                guard.Remove(entry);
            }
            HttpListener::HeaderGuard& guard;
            GuardEntry entry;
        } scope(m_guard, socket().impl()->sockfd());
        HTTPServerConnection::run();
    }

private:
    HttpListener::HeaderGuard& m_guard;
};

class ConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    ConnectionFactory(Poco::Net::HTTPServerParams::Ptr params, Poco::Net::HTTPRequestHandlerFactory::Ptr factory,
                      HttpListener::HeaderGuard& guard)
        : m_params(params), m_factory(factory), m_guard(guard) {}
    Poco::Net::TCPServerConnection* createConnection(const Poco::Net::StreamSocket& socket) override {
        return new GuardedConnection(socket, m_params, m_factory, m_guard);
    }

private:
    Poco::Net::HTTPServerParams::Ptr m_params;
    Poco::Net::HTTPRequestHandlerFactory::Ptr m_factory;
    HttpListener::HeaderGuard& m_guard;
};

}  // namespace

class HttpListener::HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit HandlerFactory(HttpListener::Serve serve) : m_serve(std::move(serve)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Handler(m_serve);
    }
    // What Poco's HTTPServer::stopAll tells its connections: they end, and
    // with `abort` their sockets are shut down at once.
    void StopConnections(bool abort) { serverStopped(this, abort); }

private:
    HttpListener::Serve m_serve;
};

HttpListener::HttpListener(uint16_t port, const SelfSignedCertificate* cert, const Options& options, Serve serve)
    : m_pool(2, options.poolCapacity, 60), m_dropConnectionsOnStop(options.dropConnectionsOnStop) {
    Poco::Net::ServerSocket socket;
    if (cert) {
        Poco::Net::Context::Ptr context =
            new Poco::Net::Context(Poco::Net::Context::TLS_SERVER_USE, cert->PrivateKeyFile(),
                                   cert->CertificateFile(), "", Poco::Net::Context::VERIFY_NONE);
        socket = Poco::Net::SecureServerSocket(context);
    }
    socket.bind(Poco::Net::SocketAddress("127.0.0.1", port), true, false);
    socket.listen(options.backlog);
    Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(options.keepAlive);
    params->setMaxQueued(64);
    params->setMaxThreads(options.maxThreads);
    params->setTimeout(Poco::Timespan(options.timeoutSeconds, 0));
    const auto keepAliveWait = options.keepAlive ? std::chrono::duration_cast<std::chrono::milliseconds>(
                                                       std::chrono::microseconds(params->getKeepAliveTimeout().totalMicroseconds()))
                                                 : std::chrono::milliseconds(-1);
    m_guard = std::make_unique<HeaderGuard>(std::chrono::milliseconds(options.headerTimeoutMs), keepAliveWait);
    m_factory = new HandlerFactory(std::move(serve));
    m_server = std::make_unique<Poco::Net::TCPServer>(new ConnectionFactory(params, m_factory, *m_guard), m_pool,
                                                      socket, params);
    m_server->start();
    m_port = socket.address().port();
}

HttpListener::~HttpListener() {
    m_server->stop();
    if (m_dropConnectionsOnStop) m_factory->StopConnections(true);
    m_pool.joinAll();
    m_server.reset();
    m_guard.reset();
}

}  // namespace kqservice
