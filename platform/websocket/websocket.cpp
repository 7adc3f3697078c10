#include "websocket.h"

#include "tracery.h"
#include "wsframes.h"
#include "wsurl.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureStreamSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/WebSocket.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

std::mutex g_settingsMutex;
// Never destroyed: a connecting thread may still read it while a host's
// exit() runs the static destructors.
std::string& g_caFile = *new std::string();
// How long connecting (TCP, TLS and the upgrade) may take.
constexpr int kConnectTimeoutMs = 10000;

// Once a connection is open, a frame that has started must arrive whole
// within this time, and a send must not block longer.
const Poco::Timespan kIoTimeout(30, 0);
const int kPollStepMs = 50;

void InitialiseTls() {
    static std::once_flag once;
    std::call_once(once, [] {
        Poco::Net::initializeSSL();
        // A certificate that fails verification is refused, never asked about.
        Poco::Net::Context::Ptr ctx(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, "",
                                                           Poco::Net::Context::VERIFY_STRICT, 9, true));
        Poco::SharedPtr<Poco::Net::InvalidCertificateHandler> reject(new Poco::Net::RejectCertificateHandler(false));
        Poco::Net::SSLManager::instance().initializeClient(nullptr, reject, ctx);
    });
}

Poco::Net::Context::Ptr MakeClientContext() {
    InitialiseTls();
    // The cipher list is fixed by the design.
    Poco::Net::Context::Ptr ctx(new Poco::Net::Context(Poco::Net::Context::CLIENT_USE, CWebSocket::CaFile(),
                                                       Poco::Net::Context::VERIFY_STRICT, 9, true,
                                                       "ALL:!ADH:!LOW:!EXP:!MD5:@STRENGTH"));
    ctx->disableProtocols(Poco::Net::Context::PROTO_SSLV2 | Poco::Net::Context::PROTO_SSLV3 |
                          Poco::Net::Context::PROTO_TLSV1 | Poco::Net::Context::PROTO_TLSV1_1);
    return ctx;
}

// Waits until the descriptor is readable (or has an error); false when the
// step ran out.
bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, ms);
    return rc > 0;
}

}  // namespace

struct CWebSocket::Connection {
    CWebSocketImpl* impl = nullptr;
    websocket::WebSocketUrl url;
    std::atomic<bool> stopping{false};
    std::atomic<bool> open{false};

    // Serialises outgoing frames and guards `ws` for the senders.
    std::mutex sendMutex;
    // Over TLS one SSL object must never be used by two threads at once:
    // the reader and the senders take this around every socket operation.
    std::mutex ioMutex;
    std::unique_ptr<Poco::Net::WebSocket> ws;

    // A duplicate of the socket's descriptor, only for shutdown() by a
    // stopper: it wakes a reader blocked on the socket, and being our own
    // descriptor it can never name a socket that was closed and reused.
    std::mutex fdMutex;
    int wakeFd = -1;

    ~Connection() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void SetWakeFd(int fd) {
        std::lock_guard<std::mutex> lock(fdMutex);
        if (wakeFd >= 0) ::close(wakeFd);
        wakeFd = fd >= 0 ? ::dup(fd) : -1;
        if (stopping && wakeFd >= 0) ::shutdown(wakeFd, SHUT_RDWR);
    }

    void Wake() {
        std::lock_guard<std::mutex> lock(fdMutex);
        if (wakeFd >= 0) ::shutdown(wakeFd, SHUT_RDWR);
    }

    // Sends one frame; the caller holds sendMutex.
    int SendFrameLocked(const void* data, int length, int flags) {
        if (!ws) return -1;
        std::unique_lock<std::mutex> io(ioMutex, std::defer_lock);
        if (url.secure) io.lock();
        return ws->sendFrame(data, length, flags);
    }
};

namespace {

using Connection = CWebSocket::Connection;

// Opens TCP (interruptible by the stop flag), TLS when asked and the
// WebSocket upgrade. Throws Poco exceptions on failure.
std::unique_ptr<Poco::Net::WebSocket> Connect(Connection& c) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    Poco::Net::SocketAddress address(c.url.host, c.url.port);
    Poco::Net::StreamSocket socket;
    socket.connectNB(address);
    c.SetWakeFd(socket.impl()->sockfd());
    for (;;) {
        if (c.stopping) throw Poco::Net::NetException("stopped");
        pollfd p{socket.impl()->sockfd(), POLLOUT, 0};
        if (::poll(&p, 1, kPollStepMs) > 0) break;
        if (std::chrono::steady_clock::now() >= deadline) throw Poco::TimeoutException("connect to " + address.toString());
    }
    int error = socket.impl()->socketError();
    if (error != 0) throw Poco::Net::NetException(std::string(std::strerror(error)) + " (" + address.toString() + ")");
    socket.setBlocking(true);
    const Poco::Timespan handshakeTimeout(static_cast<long>(kConnectTimeoutMs) * 1000);
    socket.setReceiveTimeout(handshakeTimeout);
    socket.setSendTimeout(handshakeTimeout);

    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, c.url.resource, Poco::Net::HTTPMessage::HTTP_1_1);
    request.setHost(c.url.host, c.url.port);
    Poco::Net::HTTPResponse response;
    std::unique_ptr<Poco::Net::WebSocket> ws;
    if (c.url.secure) {
        // The handshake verifies the chain and that the certificate names
        // the host of the URL.
        Poco::Net::SecureStreamSocket secure =
            Poco::Net::SecureStreamSocket::attach(socket, c.url.host, MakeClientContext());
        // A plain HTTP session over the secure socket: HTTPSClientSession
        // refuses a socket that is already connected.
        Poco::Net::HTTPClientSession session(secure);
        session.setTimeout(handshakeTimeout);
        ws = std::make_unique<Poco::Net::WebSocket>(session, request, response);
    } else {
        Poco::Net::HTTPClientSession session(socket);
        session.setTimeout(handshakeTimeout);
        ws = std::make_unique<Poco::Net::WebSocket>(session, request, response);
    }
    ws->setReceiveTimeout(kIoTimeout);
    ws->setSendTimeout(kIoTimeout);
    ws->setMaxPayloadSize(CWebSocket::kMaxMessageBytes);
    return ws;
}

// Reads frames until the connection ends or is stopped. Returns the
// description of an abnormal end, empty for a close frame or a stop.
std::string ReadLoop(Connection& c, int fd) {
    wsframes::FrameHandler frames(static_cast<size_t>(CWebSocket::kMaxMessageBytes));
    auto sendBack = [&c](const char* data, int length, int flags) {
        std::lock_guard<std::mutex> lock(c.sendMutex);
        c.SendFrameLocked(data, length, flags);
    };
    auto deliver = [&c](std::string text) {
        if (!c.stopping) c.impl->RecvMsg(std::move(text));
    };
    while (!c.stopping) {
        int buffered = 0;
        if (c.url.secure) {
            std::lock_guard<std::mutex> io(c.ioMutex);
            buffered = c.ws->available();
        }
        if (buffered <= 0 && !WaitReadable(fd, kPollStepMs)) continue;
        if (c.stopping) break;

        Poco::Buffer<char> frame(0);
        int flags = 0;
        int n = 0;
        {
            std::unique_lock<std::mutex> io(c.ioMutex, std::defer_lock);
            if (c.url.secure) io.lock();
            n = c.ws->receiveFrame(frame, flags);
        }
        if (n == 0 && flags == 0) return "connection closed by the server without a close frame";
        switch (frames.Handle(flags, frame.begin(), n, sendBack, deliver)) {
        case wsframes::Outcome::kGoOn: break;
        case wsframes::Outcome::kClosed: return std::string();  // answered with the same status
        case wsframes::Outcome::kUnexpectedContinuation: return "protocol error: unexpected continuation frame";
        case wsframes::Outcome::kUnexpectedNewMessage: return "protocol error: unexpected new message";
        case wsframes::Outcome::kTooLarge:
            return "message larger than " + std::to_string(CWebSocket::kMaxMessageBytes) + " bytes";
        case wsframes::Outcome::kUnknownOpcode:
            return "protocol error: unknown opcode " + std::to_string(flags & Poco::Net::WebSocket::FRAME_OP_BITMASK);
        }
    }
    return std::string();
}

void Run(std::shared_ptr<Connection> c) {
    std::string failure;
    bool wasOpen = false;
    try {
        std::unique_ptr<Poco::Net::WebSocket> ws = Connect(*c);
        {
            std::lock_guard<std::mutex> lock(c->sendMutex);
            c->ws = std::move(ws);
        }
        if (!c->stopping) {
            c->open = true;
            wasOpen = true;
            LOG_DEBUG("websocket open: %s:%u%s", c->url.host.c_str(), c->url.port, c->url.resource.c_str());
            c->impl->OnOpen();
            failure = ReadLoop(*c, c->ws->impl()->sockfd());
        }
    } catch (const Poco::Exception& e) {
        failure = e.displayText();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    c->open = false;
    {
        std::lock_guard<std::mutex> lock(c->sendMutex);
        c->ws.reset();
    }
    c->SetWakeFd(-1);
    if (c->stopping) return;
    if (!failure.empty()) {
        LOG_DEBUG("websocket %s:%u: %s", c->url.host.c_str(), c->url.port, failure.c_str());
        c->impl->OnError(failure);
    }
    if (wasOpen && !c->stopping) c->impl->OnClose();
}

}  // namespace

CWebSocket::CWebSocket(CWebSocketImpl* impl) : m_impl(impl) {}

CWebSocket::~CWebSocket() {
    std::lock_guard<std::mutex> lock(m_control);
    StopLocked();
    const std::thread::id self = std::this_thread::get_id();
    // Deleted from our own callback: that thread holds its connection state
    // and ends by itself once the callback returns.
    if (m_thread.joinable() && m_thread.get_id() == self) m_thread.detach();
    for (std::thread& t : m_retired) {
        if (t.get_id() == self) t.detach();
        else if (t.joinable()) t.join();
    }
}

void CWebSocket::SetCaFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    g_caFile = path;
}

std::string CWebSocket::CaFile() {
    std::lock_guard<std::mutex> lock(g_settingsMutex);
    return g_caFile;
}

int CWebSocket::WebSocketInitUrl(char* url) {
    websocket::WebSocketUrl parsed;
    if (!url || !websocket::ParseWebSocketUrl(url, parsed)) {
        LOG_ERROR("websocket: not a ws:// or wss:// URL: %s", url ? url : "(null)");
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_control);
    StopLocked();
    JoinRetired();
    auto c = std::make_shared<Connection>();
    c->impl = m_impl;
    c->url = parsed;
    // The connection is published before its reader starts: the reader's
    // open callback may send at once (a register message) and must find it.
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_conn = c;
    }
    try {
        std::thread reader(Run, c);
        std::lock_guard<std::mutex> guard(m_mutex);
        m_thread = std::move(reader);
    } catch (const std::system_error& e) {
        LOG_ERROR("websocket: cannot start the reader thread: %s", e.what());
        std::lock_guard<std::mutex> guard(m_mutex);
        m_conn.reset();
        return -1;
    }
    return 0;
}

int CWebSocket::SendToWebSocket(char* text, int length) {
    if (!text || length < 0) return -1;
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c = m_conn;
    }
    if (!c) return -1;
    std::lock_guard<std::mutex> lock(c->sendMutex);
    if (!c->open || c->stopping || !c->ws) return -1;
    try {
        int sent = c->SendFrameLocked(text, length, Poco::Net::WebSocket::FRAME_TEXT);
        return sent == length ? 0 : -1;
    } catch (const Poco::Exception& e) {
        LOG_DEBUG("websocket send failed: %s", e.displayText().c_str());
        return -1;
    }
}

int CWebSocket::GetConnected() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_conn && m_conn->open ? 1 : 0;
}

int CWebSocket::StopWebSocket() {
    std::lock_guard<std::mutex> lock(m_control);
    StopLocked();
    JoinRetired();
    return 0;
}

void CWebSocket::StopLocked() {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c = std::move(m_conn);
    }
    if (c) {
        c->stopping = true;
        {
            // A polite close frame when the connection is open and the
            // socket is free; the wake-up below ends the reader either way.
            std::lock_guard<std::mutex> send(c->sendMutex);
            if (c->open && c->ws) {
                std::unique_lock<std::mutex> io(c->ioMutex, std::defer_lock);
                for (int i = 0; c->url.secure && i < 40 && !io.try_lock(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (!c->url.secure || io.owns_lock()) {
                    try {
                        c->ws->setSendTimeout(Poco::Timespan(1, 0));
                        c->ws->sendFrame("\x03\xe8", 2, Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CLOSE);
                    } catch (const Poco::Exception&) {
                    }
                }
            }
            c->open = false;
        }
        c->Wake();
    }
    if (m_thread.joinable()) {
        if (m_thread.get_id() == std::this_thread::get_id()) m_retired.push_back(std::move(m_thread));
        else m_thread.join();
    }
}

void CWebSocket::JoinRetired() {
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = m_retired.begin(); it != m_retired.end();) {
        if (it->get_id() == self) {
            ++it;
            continue;
        }
        if (it->joinable()) it->join();
        it = m_retired.erase(it);
    }
}
