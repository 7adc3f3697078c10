/*
 * Runs a WebSocket server, plain or TLS, that answers register and ping messages, relays other
 * messages between registered peers, and records what it receives for a test to inspect. Each
 * connection is served by its own thread in Serve, which joins frames into messages and hands them
 * to OnText. The connections, registrations, scripted replies and records are shared under
 * m_mutex, and m_cv wakes the Wait methods when they change. Frames go out under a connection's
 * sendMutex, taken after m_mutex is released, so a slow peer does not block the server. Stop shuts
 * the sockets to end the serving threads.
 */
#include "MessageServer.h"

#include "HttpListener.h"
#include "SelfSignedCertificate.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/SecureServerSocket.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/ThreadPool.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace kqservice {

// One open peer, shared by its serving thread, the maps and whoever is sending to it. The shared
// pointer keeps it alive for a sender even after Serve has taken it out of the map.
struct MessageServer::Connection {
    int number = 0;
    std::string uid;  // guarded by the server's mutex
    std::mutex sendMutex;
    std::unique_ptr<Poco::Net::WebSocket> ws;
    // Refers to the same socket as ws but has its own lifetime, so another thread can shut the
    // socket down without touching ws, even once ws is gone.
    int wakeFd = -1;  // our duplicate of the socket, for shutdown()

    ~Connection() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    // Sends one frame, false if the connection has ended or the send fails. Serve clears ws under
    // the same mutex, so the socket cannot vanish in the middle of a frame.
    bool Send(const void* data, int length, int flags) {
        std::lock_guard<std::mutex> lock(sendMutex);
        if (!ws) return false;
        try {
            ws->sendFrame(data, length, flags);
            return true;
        } catch (const Poco::Exception&) {
            return false;
        }
    }
};

namespace {

using Poco::Net::WebSocket;

// An absent member, a value that does not convert and a null object all give an empty string, so
// callers treat "missing" and "empty" alike. A number converts: 5 gives "5".
std::string TextMember(const Poco::JSON::Object::Ptr& object, const std::string& name) {
    if (!object || !object->has(name)) return std::string();
    try {
        return object->get(name).convert<std::string>();
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

}  // namespace

// ---------------------------------------------------------------- wire texts

std::string MessageServer::JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // The bytes are taken as unsigned so that those of UTF-8 characters, 0x80 and up, are copied
    // and not mistaken for control characters.
    for (unsigned char ch : text) {
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (ch < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", ch);
                out += buf;
            } else {
                out += static_cast<char>(ch);
            }
        }
    }
    return out;
}

std::string MessageServer::BuildRegisterAck(int code, const std::string& msg) {
    // "code" and "msg" at the top level, no body: wire text fixed by the design.
    return "{\"id\":\"register_ack\",\"code\":" + std::to_string(code) + ",\"msg\":\"" + JsonEscape(msg) + "\"}";
}

std::string MessageServer::BuildPingAck() { return "{\"id\":\"ping_ack\",\"code\":200,\"msg\":\"success\"}"; }

// Here code and msg sit inside "body", unlike in the register answer, which has them at the top
// level.
std::string MessageServer::BuildGameMessage(const std::string& id, const std::string& from, const std::string& to,
                                            int code, const std::string& msg) {
    return "{\"id\":\"" + JsonEscape(id) + "\",\"from\":\"" + JsonEscape(from) + "\",\"to\":\"" + JsonEscape(to) +
           "\",\"body\":{\"code\":" + std::to_string(code) + ",\"msg\":\"" + JsonEscape(msg) + "\"}}";
}

std::string MessageServer::BuildRegister(const std::string& type, const std::string& uid, const std::string& token) {
    return "{\"id\":\"register\",\"type\":\"" + JsonEscape(type) + "\",\"uid\":\"" + JsonEscape(uid) +
           "\",\"token\":\"" + JsonEscape(token) + "\"}";
}

// ---------------------------------------------------------------- life

MessageServer::MessageServer() = default;

// The threads that may still use TLS are stopped before the library is released. m_cert is set
// once StartListener has initialized it, so it tells whether there is anything to undo.
MessageServer::~MessageServer() {
    Stop();
    if (m_cert) Poco::Net::uninitializeSSL();
}

bool MessageServer::Start(uint16_t port) { return StartListener(port, false, {}); }

bool MessageServer::StartSecure(uint16_t port, std::vector<std::string> altNames) {
    return StartListener(port, true, std::move(altNames));
}

bool MessageServer::StartListener(uint16_t port, bool secure, std::vector<std::string> altNames) {
    // Held until the listener is set up: a peer that connects at once waits for this mutex in
    // Serve and then finds m_stopping already false.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_listener) {
        m_lastError = "the message server already runs";
        return false;
    }
    if (secure) {
        // Initialized for the first certificate alone. A later secure start replaces the
        // certificate without another call, which keeps the single release in the destructor
        // balanced, even when the certificate turned out unusable.
        if (!m_cert) Poco::Net::initializeSSL();
        m_cert = std::make_unique<SelfSignedCertificate>(std::move(altNames));
        if (!m_cert->Ok()) {
            m_lastError = "no certificate: " + m_cert->Error();
            return false;
        }
    }
    try {
        // A connection holds its thread for as long as it is open.
        const int capacity = static_cast<int>(std::min<size_t>(ConnectionCapacity(), INT_MAX));
        HttpListener::Options options;
        options.poolCapacity = capacity;
        options.maxThreads = capacity;
        options.backlog = 1024;
        options.keepAlive = false;
        options.dropConnectionsOnStop = false;
        m_listener = std::make_unique<HttpListener>(
            port, secure ? m_cert.get() : nullptr, options,
            [this](Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
                Serve(request, response);
            });
        // Read back from the listener, which holds the port in use.
        m_port = m_listener->Port();
        m_secure = secure;
        m_stopping = false;
        return true;
    } catch (const Poco::Exception& e) {
        m_lastError = e.displayText();
    }
    return false;
}

// Ends the server; Start may be called again afterwards. The flag and the shutdowns share one lock
// with the check in Serve, so a connection is either in the map and woken here or sees the flag
// and leaves.
void MessageServer::Stop() {
    std::unique_ptr<HttpListener> listener;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        listener = std::move(m_listener);
        for (auto& entry : m_connections) ::shutdown(entry.second->wakeFd, SHUT_RDWR);
        m_port = 0;
    }
    m_cv.notify_all();
    // Destroyed without m_mutex, because the serving threads need that mutex to leave their loops
    // and remove themselves; a listener that waited for them under the lock would never finish.
    listener.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.clear();
    m_registered.clear();
}

// Works out how many connections the process limits allow, as the smaller of a bound by
// descriptors and one by threads. A limit that is absent or cannot be read is SIZE_MAX, which
// drops out of each minimum. With no limit known the result is 65536, otherwise at least 1.
size_t MessageServer::ConnectionCapacity() {
    // Each connection holds a thread (a stack mapping with its guard page)
    // and two descriptors: its socket and the duplicate that wakes it.
    const size_t kReservedFiles = 128;
    size_t byFiles = SIZE_MAX;
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
        // A limit of 1024 files gives (1024 - 128) / 2 = 448 connections; one of 128 or less gives
        // 1 and avoids the wrap of the subtraction.
        byFiles = files.rlim_cur > kReservedFiles ? (files.rlim_cur - kReservedFiles) / 2 : 1;
    }
    size_t threads = SIZE_MAX;
    struct rlimit procs {};
    if (::getrlimit(RLIMIT_NPROC, &procs) == 0 && procs.rlim_cur != RLIM_INFINITY) threads = procs.rlim_cur;
    auto readNumber = [](const char* path) {
        unsigned long long value = 0;
        FILE* f = std::fopen(path, "r");
        if (!f) return SIZE_MAX;
        const bool ok = std::fscanf(f, "%llu", &value) == 1;
        std::fclose(f);
        return ok && value > 0 ? static_cast<size_t>(value) : SIZE_MAX;
    };
    threads = std::min(threads, readNumber("/proc/sys/kernel/threads-max"));
    const size_t maps = readNumber("/proc/sys/vm/max_map_count");
    // Two mappings a thread. The test matters: half of SIZE_MAX would pass for a real limit.
    if (maps != SIZE_MAX) threads = std::min(threads, maps / 2);
    // Half of the threads are left to the rest of the process. With 65530 mappings as the tightest
    // limit, 32765 threads fit and 16382 may serve connections.
    const size_t byThreads = threads == SIZE_MAX ? SIZE_MAX : threads / 2;
    const size_t capacity = std::min(byFiles, byThreads);
    return capacity == SIZE_MAX ? 65536 : std::max<size_t>(capacity, 1);
}

uint16_t MessageServer::Port() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_port;
}

std::string MessageServer::Url() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::string(m_secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_port);
}

std::string MessageServer::CertificateFile() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_secure && m_cert ? m_cert->CertificateFile() : std::string();
}

std::string MessageServer::LastError() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastError;
}

// ---------------------------------------------------------------- serving

void MessageServer::Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    // Runs for the whole life of one connection. Making the WebSocket performs the handshake; a
    // request that is not a proper upgrade gets a 400 and is not counted as a connection.
    auto c = std::make_shared<Connection>();
    try {
        c->ws = std::make_unique<WebSocket>(request, response);
    } catch (const Poco::Exception&) {
        try {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.setContentLength(0);
            response.send();
        } catch (const Poco::Exception&) {
        }
        return;
    }
    std::chrono::milliseconds idleTimeout;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        idleTimeout = m_idleTimeout;
    }
    // A frame that has begun must be complete within the idle time too.
    c->ws->setReceiveTimeout(Poco::Timespan(std::min<std::chrono::milliseconds>(idleTimeout, std::chrono::seconds(30)).count() * 1000));
    // A peer that stops reading makes a send fail after this time, so it cannot hold sendMutex for
    // good.
    c->ws->setSendTimeout(Poco::Timespan(30, 0));
    c->ws->setMaxPayloadSize(kMaxMessageBytes);
    const int fd = c->ws->impl()->sockfd();
    // Made before the connection enters the map, since Stop, Drop and DropAll use it as soon as
    // they find it there.
    c->wakeFd = ::dup(fd);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) return;
        // The counter goes up under the lock and is not set back by Stop, so numbers stay distinct
        // across restarts. It is also what AcceptedConnections returns.
        c->number = ++m_nextConnection;
        m_connections[c->number] = c;
    }
    m_cv.notify_all();

    using SteadyClock = std::chrono::steady_clock;
    std::string message;
    bool inMessage = false;
    SteadyClock::time_point lastHeard = SteadyClock::now();
    bool probed = false;  // a ping frame went out since the peer was last heard
    try {
        for (;;) {
            {
                // Read again on each pass, so a new idle timeout reaches connections that are
                // already open.
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_stopping) break;
                idleTimeout = m_idleTimeout;
            }
            const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - lastHeard);
            if (quiet >= idleTimeout) {
                // The two bytes are the close code in network order: 0x03e8 is 1000, a normal
                // close.
                c->Send("\x03\xe8", 2, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
                break;
            }
            // Halfway through the idle time one ping goes out. A live client answers with a pong,
            // which restarts the clock; a silent one is closed when the full time is over.
            if (!probed && quiet >= idleTimeout / 2) {
                c->Send("idle", 4, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PING);
                probed = true;
            }
            // Sleep until the next check is due; Stop() and Drop() wake the
            // poll by shutting the socket down.
            const auto due = (probed ? idleTimeout : idleTimeout / 2) - quiet;
            // At least 1 ms, so the loop does not spin on a due time rounded to 0, and at most a
            // second, so a changed timeout is noticed soon. With 10 s idle time and 2 s of quiet,
            // 3 s remain to the ping and the wait is 1000 ms.
            const int waitMs = static_cast<int>(std::max<long long>(1, std::min<long long>(due.count(), 1000)));
            pollfd p{fd, POLLIN, 0};
            // Data may already be buffered in the socket object, as with TLS, where poll on the
            // descriptor does not see it; hence available() first. A timeout goes back to the
            // checks above.
            if (c->ws->available() <= 0 && ::poll(&p, 1, waitMs) <= 0) continue;
            Poco::Buffer<char> frame(0);
            int flags = 0;
            int n = c->ws->receiveFrame(frame, flags);
            // This is how the end of the stream shows, after a peer that left without a close
            // frame or after our own shutdown.
            if (n == 0 && flags == 0) break;
            // A frame of any kind proves the peer alive, not just a pong.
            lastHeard = SteadyClock::now();
            probed = false;
            const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
            if (opcode == WebSocket::FRAME_OP_CLOSE) {
                // The close handshake is completed by sending the peer's own payload back, its
                // code included.
                c->Send(frame.begin(), n, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
                break;
            }
            if (opcode == WebSocket::FRAME_OP_PING) {
                // The pong must carry the ping's payload. Control frames leave message and
                // inMessage alone, so they may arrive between the pieces of a fragmented message.
                c->Send(frame.begin(), n, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PONG);
                continue;
            }
            if (opcode == WebSocket::FRAME_OP_PONG) {
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    ++m_pongs;
                }
                m_cv.notify_all();
                continue;
            }
            if (opcode != WebSocket::FRAME_OP_TEXT && opcode != WebSocket::FRAME_OP_BINARY && opcode != WebSocket::FRAME_OP_CONT)
                break;
            // A continuation needs a message under way, and a new text or binary frame needs the
            // last one finished.
            if ((opcode == WebSocket::FRAME_OP_CONT) != inMessage) break;  // protocol error
            if (!inMessage) message.clear();
            // The payload limit set on the socket covers one frame; this one covers the sum of the
            // fragments.
            if (message.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxMessageBytes)) {
                // Too big to take (1009); the connection ends.
                c->Send("\x03\xf1", 2, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
                break;
            }
            message.append(frame.begin(), static_cast<size_t>(n));
            // Without the FIN flag more pieces follow, and OnText waits for the last of them.
            inMessage = (flags & WebSocket::FRAME_FLAG_FIN) == 0;
            if (!inMessage) OnText(c, message);
        }
    } catch (const Poco::Net::WebSocketException& e) {
        // A single frame over the limit is refused before its payload is read.
        if (e.code() == WebSocket::WS_ERR_PAYLOAD_TOO_BIG)
            c->Send("\x03\xf1", 2, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
    } catch (const Poco::Exception&) {
        // A broken connection ends like a closed one.
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_connections.erase(c->number);
        auto it = m_registered.find(c->uid);
        // The uid may have moved to a newer connection. If 3 and then 5 registered "a", the entry
        // holds 5 and must survive the end of 3.
        if (it != m_registered.end() && it->second == c->number) m_registered.erase(it);
    }
    {
        // Waits for a send in progress; later senders find ws null and return false.
        std::lock_guard<std::mutex> lock(c->sendMutex);
        c->ws.reset();
    }
    m_cv.notify_all();
}

// Handles one whole message in three steps: decide under the lock, record, then send. Text that is
// not a JSON object is still recorded, with an empty id, but gets no answer and is not relayed.
void MessageServer::OnText(const std::shared_ptr<Connection>& c, const std::string& text) {
    Poco::JSON::Object::Ptr object;
    try {
        Poco::JSON::Parser parser;
        object = parser.parse(text).extract<Poco::JSON::Object::Ptr>();
    } catch (const Poco::Exception&) {
        object = nullptr;
    }
    MessageRecord record;
    record.connection = c->number;
    record.text = text;
    record.id = TextMember(object, "id");

    std::string reply;
    std::shared_ptr<Connection> target;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The uid as it was before this message, so a connection's first register is recorded with
        // an empty one.
        record.uid = c->uid;
        if (record.id == "register") {
            const std::string uid = TextMember(object, "uid");
            Reply r{false, m_registerCode, m_registerMsg, std::string()};
            // A pushed reply is used up by one register message, even if the token check then
            // overrides it or answers are switched off.
            if (!m_pushedRegister.empty()) {
                r = m_pushedRegister.front();
                m_pushedRegister.pop_front();
            }
            // Applies when an expected token is set, and replaces a raw reply too.
            if (!m_expectedToken.empty() && TextMember(object, "token") != m_expectedToken) r = Reply{false, 401, "token error", ""};
            // Raw replies do not register anyone, whatever their text says; neither do codes other
            // than 200 or an empty uid.
            if (!r.raw && r.code == 200 && !uid.empty()) {
                c->uid = uid;
                // The latest connection to register a uid takes it over; the earlier one stays
                // open.
                m_registered[uid] = c->number;
            }
            // Silence affects the answer alone: the uid is registered above either way.
            if (m_answerRegister) reply = r.raw ? r.text : BuildRegisterAck(r.code, r.msg);
        } else if (record.id == "ping") {
            if (m_answerPing) reply = BuildPingAck();
        } else {
            const std::string to = TextMember(object, "to");
            // A peer must be registered and name itself as the sender, otherwise the message is
            // recorded but goes nowhere.
            const bool senderOk = !c->uid.empty() && TextMember(object, "from") == c->uid;
            if (senderOk && !to.empty()) {
                auto it = m_registered.find(to);
                if (it != m_registered.end()) {
                    auto conn = m_connections.find(it->second);
                    if (conn != m_connections.end()) target = conn->second;
                }
            }
        }
    }
    // Recorded before anything goes out, so a test that has seen the answer
    // or the relayed copy also finds the record.
    record.relayed = target != nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Measured before the move, which may leave the strings empty.
        const size_t bytes = record.text.size() + record.uid.size() + record.id.size();
        m_received.Add(std::move(record), bytes);
    }
    m_cv.notify_all();
    // The copy is the received text unchanged, sent as a text frame. A message leads to a relay or
    // a reply but not both, as the branches above set one or the other.
    if (target) target->Send(text.data(), static_cast<int>(text.size()), WebSocket::FRAME_TEXT);
    if (!reply.empty()) c->Send(reply.data(), static_cast<int>(reply.size()), WebSocket::FRAME_TEXT);
}

// ---------------------------------------------------------------- script

void MessageServer::SetRegisterReply(int code, std::string msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_registerCode = code;
    m_registerMsg = std::move(msg);
}

// Pushed replies are used in order, one for each register message, before the standing one from
// SetRegisterReply applies again.
void MessageServer::PushRegisterReply(int code, std::string msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pushedRegister.push_back(Reply{false, code, std::move(msg), std::string()});
}

void MessageServer::PushRegisterRawReply(std::string text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pushedRegister.push_back(Reply{true, 0, std::string(), std::move(text)});
}

// An empty token turns the check off.
void MessageServer::SetExpectedToken(std::string token) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_expectedToken = std::move(token);
}

void MessageServer::SetAnswerRegister(bool answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerRegister = answer;
}

void MessageServer::SetIdleTimeout(std::chrono::milliseconds timeout) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A timeout of 0 would close each connection on its first pass, before the peer could say
    // anything.
    m_idleTimeout = std::max(timeout, std::chrono::milliseconds(1));
}

void MessageServer::SetAnswerPing(bool answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerPing = answer;
}

// ---------------------------------------------------------------- inject

std::shared_ptr<MessageServer::Connection> MessageServer::FindLocked(const std::string& uid) const {
    auto it = m_registered.find(uid);
    if (it == m_registered.end()) return nullptr;
    auto conn = m_connections.find(it->second);
    return conn == m_connections.end() ? nullptr : conn->second;
}

bool MessageServer::SendTo(const std::string& uid, const std::string& text) { return SendFrames(uid, text, 0); }

bool MessageServer::SendFragmented(const std::string& uid, const std::string& text, size_t pieceBytes) {
    // In SendFrames a size of 0 means one unsplit frame, so here it becomes the smallest piece,
    // one byte.
    return SendFrames(uid, text, pieceBytes == 0 ? 1 : pieceBytes);
}

bool MessageServer::SendFrames(const std::string& uid, const std::string& text, size_t pieceBytes) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c = FindLocked(uid);
    }
    if (!c) return false;
    // Held over all the pieces: a data frame from another thread between two fragments would break
    // the message for the peer.
    std::lock_guard<std::mutex> lock(c->sendMutex);
    if (!c->ws) return false;
    try {
        if (pieceBytes == 0 || text.size() <= pieceBytes) {
            c->ws->sendFrame(text.data(), static_cast<int>(text.size()), WebSocket::FRAME_TEXT);
            return true;
        }
        for (size_t at = 0; at < text.size(); at += pieceBytes) {
            const size_t len = std::min(pieceBytes, text.size() - at);
            // Ten bytes in pieces of 4 go out as text (4), continuation (4) and continuation with
            // FIN (2). A piece may end in the middle of a UTF-8 character, as the cut counts
            // bytes.
            int flags = at == 0 ? WebSocket::FRAME_OP_TEXT : WebSocket::FRAME_OP_CONT;
            if (at + len == text.size()) flags |= WebSocket::FRAME_FLAG_FIN;
            c->ws->sendFrame(text.data() + at, static_cast<int>(len), flags);
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// True means that the frame was sent; the peer's pong arrives in Serve and can be awaited with
// WaitForPongs.
bool MessageServer::SendPingFrame(const std::string& uid, const std::string& payload) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c = FindLocked(uid);
    }
    return c && c->Send(payload.data(), static_cast<int>(payload.size()), WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_PING);
}

// True means that the uid had a connection, not that it has ended yet; WaitForOpenConnections can
// follow the end.
bool MessageServer::Close(const std::string& uid) {
    std::shared_ptr<Connection> c;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        c = FindLocked(uid);
    }
    if (!c) return false;
    c->Send("\x03\xe8", 2, WebSocket::FRAME_FLAG_FIN | WebSocket::FRAME_OP_CLOSE);
    // The client answers with its close frame, which ends the read loop.
    return true;
}

// Ends the connection without a close frame, as a broken network would look to the client. The
// serving thread wakes, sees the end and does the cleaning up.
bool MessageServer::Drop(const std::string& uid) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<Connection> c = FindLocked(uid);
    if (!c) return false;
    ::shutdown(c->wakeFd, SHUT_RDWR);
    return true;
}

// Reaches unregistered connections too, and unlike Stop leaves the listener running.
void MessageServer::DropAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto& entry : m_connections) ::shutdown(entry.second->wakeFd, SHUT_RDWR);
}

// ---------------------------------------------------------------- observe

std::vector<MessageRecord> MessageServer::Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received.All();
}

std::vector<MessageRecord> MessageServer::ReceivedWithId(const std::string& id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<MessageRecord> out;
    m_received.ForEach([&](const MessageRecord& r) {
        if (r.id == id) out.push_back(r);
    });
    return out;
}

// WaitForMessages counts the records still held, so after this its count starts again from none.
void MessageServer::ClearReceived() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.Clear();
}

void MessageServer::SetRecordLimits(size_t maxMessages, size_t maxBytes) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_received.SetLimits(maxMessages, maxBytes);
}

bool MessageServer::IsRegistered(const std::string& uid) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_registered.count(uid) != 0;
}

size_t MessageServer::OpenConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_connections.size();
}

size_t MessageServer::AcceptedConnections() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<size_t>(m_nextConnection);
}

size_t MessageServer::Pongs() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pongs;
}

// Waits until pred holds, the time is over or the server stops. pred runs with m_mutex held, so it
// must read the members directly; a public method would lock the mutex again. The last call makes
// a stop count as success just when the condition is met.
template <typename Pred>
bool MessageServer::WaitUntil(std::chrono::milliseconds timeout, Pred pred) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, timeout, [&] { return pred() || m_stopping; }) && pred();
}

bool MessageServer::WaitForMessages(const std::string& id, size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(timeout, [&] {
        size_t n = 0;
        m_received.ForEach([&](const MessageRecord& r) { n += r.id == id ? 1 : 0; });
        return n >= count;
    });
}

bool MessageServer::WaitForRegistered(const std::string& uid, std::chrono::milliseconds timeout) const {
    return WaitUntil(timeout, [&] { return m_registered.count(uid) != 0; });
}

bool MessageServer::WaitForOpenConnections(size_t count, std::chrono::milliseconds timeout) const {
    // Equality, not "at least", so it can wait for connections to go away as well; a count passed
    // through too quickly may be missed.
    return WaitUntil(timeout, [&] { return m_connections.size() == count; });
}

bool MessageServer::WaitForPongs(size_t count, std::chrono::milliseconds timeout) const {
    return WaitUntil(timeout, [&] { return m_pongs >= count; });
}

}  // namespace kqservice
