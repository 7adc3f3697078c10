// CWebSocketEx: the WebSocket library's small local server (see websocket.h
// for what the library stands in for).
//
// On Linux: a Poco HTTPServer on the given address that upgrades every
// request to a WebSocket (any other request gets 400). Each client gets an
// id (1, 2, ... per server object, never reused, also across restarts) and a thread of the server's own pool.
//  - success(id) when a client has connected, before any of its messages;
//  - message(id, text) for each message, whole (continuation frames are
//    joined), at most kMaxMessageBytes;
//  - fail(id) once when a client's connection ends while the server runs
//    (closed by the client, broken, or a protocol error);
//  - port-create-failed when start cannot listen.
// Pings are answered with pongs. send() is safe from any thread; frames to
// one client never interleave. stop() closes every client (no fail is
// reported for them) and waits for the server's threads: once it returns no
// callback runs any more. stop() and the destructor must not be called from
// the server's own callbacks (that is logged and the threads are left to end
// by themselves).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

class CWebSocketExImpl {
public:
    virtual ~CWebSocketExImpl() = default;
    // Callback names below are fixed by the design, their mixed case included.
    virtual int On_WSMessage(int clientId, std::string text) = 0;
    virtual int On_WSSucc(int clientId) = 0;
    virtual int On_WSFail(int clientId) = 0;
    virtual int On_WsPortCreateFailed() = 0;
};

class CWebSocketEx {
public:
    static constexpr int kMaxMessageBytes = 16 * 1024 * 1024;

    explicit CWebSocketEx(CWebSocketExImpl* impl);
    ~CWebSocketEx();  // stop()

    CWebSocketEx(const CWebSocketEx&) = delete;
    CWebSocketEx& operator=(const CWebSocketEx&) = delete;

    // Listens on ip:port (port 0: a free port, see port()). A server that
    // runs is stopped first. 0 when listening; -1 (after port-create-failed)
    // when the address cannot be bound.
    int start(char* ip, int port);
    // One text frame to one client: 0 when sent, -1 when the client is
    // unknown, gone, or the send failed.
    int send(int clientId, const std::string& text);
    // Ends one client's connection (a close frame, then the socket is shut
    // down); its fail(id) follows from its reader. Safe from any thread,
    // the server's callbacks included. 0 when the client was known, -1
    // otherwise.
    int close(int clientId);
    void stop();
    // The port listened on, 0 when not listening.
    int port() const;

    struct State;

private:
    CWebSocketExImpl* m_impl;
    std::mutex m_control;        // serialises start and stop
    mutable std::mutex m_mutex;  // guards m_state (held only briefly)
    std::shared_ptr<State> m_state;
    std::shared_ptr<std::atomic<int>> m_lastId;
};
