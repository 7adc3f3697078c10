/*
 * Runs a local WebSocket server on Poco's HTTPServer and reports connects, messages and
 * disconnects to a callback object. An accepted request goes from the factory to a handler and
 * into Serve, which upgrades it and stays in ReadClient on a pool thread until that connection
 * ends. The server, its factory and its handlers share one State per start, so handlers can
 * outlive the owning object. start and stop take turns on one mutex, and a second one guards the
 * pointer to the State that send, close and port use.
 */
#include "websocketex.h"

#include "tracery.h"
#include "wsframes.h"

#include <Poco/Buffer.h>
#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServer.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/WebSocket.h>
#include <Poco/ThreadPool.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>

namespace {

// Thirty seconds, for sends and for the rest of a frame that has begun to arrive.
const Poco::Timespan kIoTimeout(30, 0);
// An idle reader looks at the stop flag at least this often, in milliseconds.
const int kPollStepMs = 50;

// Shared by the client map, the serving thread and any send or close in progress, so removal from
// the map does not destroy it under a sender.
struct Client {
    int id = 0;
    std::mutex sendMutex;
    // Set before the client enters the map and reset only by the serving thread, under sendMutex.
    // That thread may therefore read it without the lock; others must lock and check for null.
    std::unique_ptr<Poco::Net::WebSocket> ws;
    int wakeFd = -1;  // our duplicate of the socket, for shutdown() by stop()

    ~Client() {
        if (wakeFd >= 0) ::close(wakeFd);
    }
};

// The server whose callback this thread is running, to catch stop() from a
// callback.
thread_local const void* t_inCallbackOf = nullptr;

}  // namespace

struct CWebSocketEx::State {
    CWebSocketExImpl* impl = nullptr;
    std::atomic<bool> stopping{false};
    // Shared with the owning object and passed on to the next State: if three clients came before
    // a restart, the next one gets id 4.
    std::shared_ptr<std::atomic<int>> lastId;  // ids stay unique across restarts
    int port = 0;

    std::mutex clientsMutex;
    std::map<int, std::shared_ptr<Client>> clients;

    // Declared before the server, so the server, which runs on this pool, is destroyed first.
    std::unique_ptr<Poco::ThreadPool> pool;
    std::unique_ptr<Poco::Net::HTTPServer> server;

    // Returns a shared pointer, so the client stays valid after clientsMutex is released; null for
    // an unknown or ended id.
    std::shared_ptr<Client> Find(int id) {
        std::lock_guard<std::mutex> lock(clientsMutex);
        auto it = clients.find(id);
        return it == clients.end() ? nullptr : it->second;
    }

    // Runs one callback unless the server is stopping.
    template <typename Fn>
    void Report(Fn fn) {
        if (stopping) return;
        // StopState compares this mark with its own State to learn whether it runs on one of the
        // threads it would wait for. Callbacks for different clients run on different threads and
        // may overlap.
        t_inCallbackOf = this;
        fn(*impl);
        t_inCallbackOf = nullptr;
    }

    void Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
};

namespace {

using State = CWebSocketEx::State;

class UpgradeHandler : public Poco::Net::HTTPRequestHandler {
public:
    explicit UpgradeHandler(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override {
        m_state->Serve(request, response);
    }

private:
    std::shared_ptr<State> m_state;
};

class UpgradeHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    explicit UpgradeHandlerFactory(std::shared_ptr<State> state) : m_state(std::move(state)) {}
    Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest&) override {
        // The HTTP server takes ownership of the handler and deletes it after the request.
        return new UpgradeHandler(m_state);
    }

private:
    std::shared_ptr<State> m_state;
};

// Reads one client's frames until its connection ends or the server stops.
// Returns a description of the end (for the log).
std::string ReadClient(State& state, Client& client) {
    const int fd = client.ws->impl()->sockfd();
    wsframes::FrameHandler frames(static_cast<size_t>(CWebSocketEx::kMaxMessageBytes));
    // Replies to control frames take the same mutex as send and close, so frames from different
    // threads do not mix.
    auto sendBack = [&client](const char* data, int length, int flags) {
        std::lock_guard<std::mutex> lock(client.sendMutex);
        client.ws->sendFrame(data, length, flags);
    };
    auto deliver = [&state, &client](std::string text) {
        const int id = client.id;
        state.Report([&](CWebSocketExImpl& impl) { impl.On_WSMessage(id, std::move(text)); });
    };
    while (!state.stopping) {
        pollfd p{fd, POLLIN, 0};
        // Bytes already read from the socket would not wake poll, so available is asked first. A
        // timeout or a poll error just goes round again and rechecks the stop flag.
        if (client.ws->available() <= 0 && ::poll(&p, 1, kPollStepMs) <= 0) continue;
        if (state.stopping) break;
        Poco::Buffer<char> frame(0);
        int flags = 0;
        int n = client.ws->receiveFrame(frame, flags);
        // An empty message also has length 0, but its flags are not 0: a final text frame carries
        // 0x81.
        if (n == 0 && flags == 0) return "end of stream";
        switch (frames.Handle(flags, frame.begin(), n, sendBack, deliver)) {
        case wsframes::Outcome::kGoOn: break;
        case wsframes::Outcome::kClosed: return "closed by the client";
        case wsframes::Outcome::kUnexpectedContinuation:
        case wsframes::Outcome::kUnexpectedNewMessage: return "protocol error: bad continuation";
        case wsframes::Outcome::kTooLarge: return "message too large";
        case wsframes::Outcome::kUnknownOpcode: return "protocol error: unknown opcode";
        }
    }
    return "server stopped";
}

}  // namespace

// Occupies its pool thread for the whole connection. The client is in the map before On_WSSucc
// runs and out of it before On_WSFail, so by then its id is no longer found.
void CWebSocketEx::State::Serve(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    auto client = std::make_shared<Client>();
    try {
        // The constructor performs the upgrade handshake and throws when the request is not a
        // valid one.
        client->ws = std::make_unique<Poco::Net::WebSocket>(request, response);
    } catch (const Poco::Exception& e) {
        LOG_DEBUG("local websocket server: refused a request that is no WebSocket upgrade: %s", e.displayText().c_str());
        try {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
            response.setContentLength(0);
            response.send();
        } catch (const Poco::Exception&) {
        }
        return;
    }
    client->ws->setReceiveTimeout(kIoTimeout);
    client->ws->setSendTimeout(kIoTimeout);
    client->ws->setMaxPayloadSize(CWebSocketEx::kMaxMessageBytes);
    client->wakeFd = ::dup(client->ws->impl()->sockfd());
    client->id = ++*lastId;
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        // StopState sets the flag before it takes this mutex. So either the flag is seen here, or
        // the client is already in the map and StopState closes it.
        if (stopping) return;
        clients[client->id] = client;
    }
    const int id = client->id;
    Report([id](CWebSocketExImpl& impl) { impl.On_WSSucc(id); });
    std::string end;
    try {
        end = ReadClient(*this, *client);
    } catch (const Poco::Exception& e) {
        end = e.displayText();
    }
    {
        std::lock_guard<std::mutex> lock(clientsMutex);
        clients.erase(id);
    }
    {
        // Taken after clientsMutex is released, not inside it. A sender that found the client
        // earlier now sees a null ws and returns -1.
        std::lock_guard<std::mutex> lock(client->sendMutex);
        client->ws.reset();
    }
    if (stopping) return;
    LOG_DEBUG("local websocket server: client %d ended: %s", id, end.c_str());
    // Reported for an orderly close by the client as well as for errors, but not when the server
    // itself is stopping.
    Report([id](CWebSocketExImpl& impl) { impl.On_WSFail(id); });
}

namespace {

// Closes every client of a server, stops it and waits for its threads.
void StopState(State& state) {
    // Must come before the walk over the clients, so that a client arriving now turns away in
    // Serve.
    state.stopping = true;
    {
        std::lock_guard<std::mutex> lock(state.clientsMutex);
        for (auto& entry : state.clients) {
            Client& client = *entry.second;
            {
                std::lock_guard<std::mutex> send(client.sendMutex);
                if (client.ws) {
                    try {
                        // Limits the wait for a client that does not read to one second; the
                        // shutdown below then wakes its reader in any case.
                        client.ws->setSendTimeout(Poco::Timespan(1, 0));
                        client.ws->sendFrame("\x03\xe9", 2, Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CLOSE);
                    } catch (const Poco::Exception&) {
                    }
                }
            }
            ::shutdown(client.wakeFd, SHUT_RDWR);
        }
    }
    // Ends accepting only; handlers already running are waited for by joinAll below.
    state.server->stop();
    if (t_inCallbackOf == &state) {
        // The pool cannot wait for the thread we are on. The handlers hold
        // the state and end once they see the stop; the pool and the server
        // are left to them.
        LOG_ERROR("local websocket server stopped from its own callback; its threads end by themselves");
        state.server.release();
        state.pool.release();
        return;
    }
    state.pool->joinAll();
    // The server owns the factory, which holds this State, which owns the server. Resetting it
    // breaks that circle, and must wait until no pool thread is serving.
    state.server.reset();
    state.pool.reset();
}

}  // namespace

CWebSocketEx::CWebSocketEx(CWebSocketExImpl* impl)
    : m_impl(impl), m_lastId(std::make_shared<std::atomic<int>>(0)) {}

// Called outside a callback, it returns only after the handler threads have finished, so the
// callback object may be destroyed afterwards.
CWebSocketEx::~CWebSocketEx() { stop(); }

int CWebSocketEx::start(char* ip, int port) {
    std::lock_guard<std::mutex> control(m_control);
    std::shared_ptr<State> old;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Taken out under m_mutex but stopped without it, so a callback that calls send meanwhile
        // gets -1 instead of blocking.
        old = std::move(m_state);
    }
    // Restarted: the previous server goes first.
    if (old) StopState(*old);
    old.reset();

    // Each start gets a fresh State; handlers left from an earlier one still see their own stop
    // flag and stay silent.
    auto state = std::make_shared<State>();
    state->impl = m_impl;
    state->lastId = m_lastId;
    try {
        // Thrown to share the failure path below. The range is checked before the cast, which
        // would turn 70000 into 4464.
        if (!ip || port < 0 || port > 65535) throw Poco::InvalidArgumentException("bad address");
        Poco::Net::SocketAddress address(ip, static_cast<Poco::UInt16>(port));
        Poco::Net::ServerSocket socket;
        socket.bind(address, true, false);
        socket.listen(16);
        // Read back from the socket, because port 0 lets the system choose a free one.
        state->port = socket.address().port();
        state->pool = std::make_unique<Poco::ThreadPool>(2, 32);
        auto params = new Poco::Net::HTTPServerParams;
        // A connected client holds a thread, so 30 are served at once; the next connection waits
        // in the queue until one ends.
        params->setMaxThreads(30);
        params->setMaxQueued(16);
        params->setKeepAlive(false);
        state->server = std::make_unique<Poco::Net::HTTPServer>(new UpgradeHandlerFactory(state), *state->pool, socket, params);
        state->server->start();
    } catch (const Poco::Exception& e) {
        LOG_ERROR("local websocket server: cannot listen on %s:%d: %s", ip ? ip : "(null)", port, e.displayText().c_str());
        // Also breaks the circle between the server and the State, which would otherwise keep both
        // alive.
        state->server.reset();
        state->pool.reset();
        // Runs on the caller's thread with m_control held, so this callback must not call start or
        // stop.
        m_impl->On_WsPortCreateFailed();
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state = std::move(state);
    return 0;
}

// May be called from any thread, callbacks included. It can block while another frame to the same
// client goes out.
int CWebSocketEx::send(int clientId, const std::string& text) {
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state = m_state;
    }
    if (!state || state->stopping) return -1;
    std::shared_ptr<Client> client = state->Find(clientId);
    if (!client) return -1;
    std::lock_guard<std::mutex> lock(client->sendMutex);
    if (!client->ws) return -1;
    try {
        int sent = client->ws->sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
        return sent == static_cast<int>(text.size()) ? 0 : -1;
    } catch (const Poco::Exception& e) {
        LOG_DEBUG("local websocket server: send to client %d failed: %s", clientId, e.displayText().c_str());
        return -1;
    }
}

// Returns 0 once the connection is shut down, even if the close frame could not be sent. The
// client's own thread then wakes, removes it from the map and reports On_WSFail.
int CWebSocketEx::close(int clientId) {
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state = m_state;
    }
    if (!state || state->stopping) return -1;
    std::shared_ptr<Client> client = state->Find(clientId);
    if (!client) return -1;
    std::lock_guard<std::mutex> lock(client->sendMutex);
    if (!client->ws) return -1;
    try {
        client->ws->setSendTimeout(Poco::Timespan(1, 0));
        client->ws->sendFrame("\x03\xe8", 2, Poco::Net::WebSocket::FRAME_FLAG_FIN | Poco::Net::WebSocket::FRAME_OP_CLOSE);
    } catch (const Poco::Exception&) {
    }
    if (client->wakeFd >= 0) ::shutdown(client->wakeFd, SHUT_RDWR);
    return 0;
}

void CWebSocketEx::stop() {
    std::lock_guard<std::mutex> control(m_control);
    std::shared_ptr<State> state;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        state = std::move(m_state);
    }
    if (state) StopState(*state);
}

// The port actually bound, or 0 when no server is running.
int CWebSocketEx::port() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state ? m_state->port : 0;
}
