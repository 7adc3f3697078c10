// One Poco HTTP server of the local service on 127.0.0.1, plain or with TLS,
// with a thread pool of its own (Poco's default pool belongs to the code
// under test). Destroying it stops the server and joins its threads.
//
// A client must finish each request's headers (and, over TLS, its handshake)
// within the header time-out, counted from the connection's start or, on a
// kept-alive connection, from the end of its last request plus the keep-alive
// wait. A client that trickles its headers a byte at a time or never ends
// them is dropped then, so it holds a thread only that long.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/ThreadPool.h>

namespace kqservice {

class SelfSignedCertificate;

class HttpListener {
public:
    using Serve = std::function<void(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse&)>;

    struct Options {
        int poolCapacity = 16;
        int maxThreads = 16;
        bool keepAlive = true;
        int timeoutSeconds = 60;  // of a kept-alive connection waiting for its next request
        int backlog = 64;         // connections the system holds before they are accepted
        int headerTimeoutMs = 10000;
        // On stop, drop the open connections (stopAll) instead of letting the
        // running requests end on their own (stop).
        bool dropConnectionsOnStop = true;
    };

    // Binds 127.0.0.1:port (0 takes a free port) and starts serving every
    // request with `serve`; TLS with `cert` when it is not null. Throws
    // Poco::Exception when the port cannot be had. Address reuse lets a
    // restarted service take its fixed port at once; port sharing stays off
    // so a second service cannot bind it.
    HttpListener(uint16_t port, const SelfSignedCertificate* cert, const Options& options, Serve serve);
    ~HttpListener();

    HttpListener(const HttpListener&) = delete;
    HttpListener& operator=(const HttpListener&) = delete;

    uint16_t Port() const { return m_port; }

    class HeaderGuard;
    class HandlerFactory;

private:
    Poco::ThreadPool m_pool;
    std::unique_ptr<HeaderGuard> m_guard;
    Poco::SharedPtr<HandlerFactory> m_factory;
    std::unique_ptr<Poco::Net::TCPServer> m_server;
    bool m_dropConnectionsOnStop;
    uint16_t m_port = 0;
};

}  // namespace kqservice
