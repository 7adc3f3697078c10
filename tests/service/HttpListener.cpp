#include "HttpListener.h"

#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>

#include "SelfSignedCertificate.h"

namespace kqservice {

namespace {

class Handler : public Poco::Net::HTTPRequestHandler {
public:
    explicit Handler(const HttpListener::Serve& serve) : m_serve(serve) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        m_serve(request, response);
    }

private:
    HttpListener::Serve m_serve;
};

class HandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit HandlerFactory(HttpListener::Serve serve) : m_serve(std::move(serve)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        return new Handler(m_serve);
    }

private:
    HttpListener::Serve m_serve;
};

}  // namespace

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
    auto params = new Poco::Net::HTTPServerParams;
    params->setKeepAlive(options.keepAlive);
    params->setMaxQueued(64);
    params->setMaxThreads(options.maxThreads);
    params->setTimeout(Poco::Timespan(options.timeoutSeconds, 0));
    m_server = std::make_unique<Poco::Net::HTTPServer>(new HandlerFactory(std::move(serve)), m_pool, socket, params);
    m_server->start();
    m_port = socket.address().port();
}

HttpListener::~HttpListener() {
    if (m_dropConnectionsOnStop) {
        m_server->stopAll(true);
    } else {
        m_server->stop();
    }
    m_pool.joinAll();
}

}  // namespace kqservice
