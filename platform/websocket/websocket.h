// The WebSocket library: a client (CWebSocket) and a small local server
// (CWebSocketEx), each reporting to a callback interface that its owner
// implements.
//
// Stands in for the outside WebSocket library the session library was built
// against. On Linux both sides run on Poco::Net::WebSocket:
//  - the client speaks ws:// and wss://; a secure connection verifies the
//    server's certificate chain and host name (system CAs, plus the CA file
//    set with CWebSocket::SetCaFile, which tests use to trust a self-signed
//    service);
//  - the server (websocketex.h) is a Poco HTTPServer that upgrades every
//    request to a WebSocket.
//
// Client behaviour:
//  - WebSocketInitUrl starts a reader thread that connects, reports open,
//    then delivers every received text (or binary) message whole: a message
//    sent in several frames (continuation frames) arrives as one call.
//  - The end of an open connection is reported once: a close frame from the
//    server gives close; any other end (reset, end of stream, protocol error)
//    gives error with a description, then close. A failed connection attempt
//    gives error only. A connection ended by StopWebSocket (or by a later
//    WebSocketInitUrl, or the destructor) reports nothing.
//  - Pings are answered with pongs; pongs are ignored.
//  - Sends are serialised: any number of threads may call SendToWebSocket at
//    once and each frame goes out whole, never interleaved with another.
//  - StopWebSocket joins the reader thread: once it returns no callback runs
//    any more. Called from inside a callback, it stops the connection and
//    the callback's own thread ends (and is joined) later.
//  - StopWebSocket and the destructor wait for a running callback to return,
//    so they must not be called while holding a lock that a callback takes.
//  - Messages are limited to kMaxMessageBytes; a larger one ends the
//    connection with an error. A frame that has begun to arrive must be
//    complete within 30 s (else the connection ends with an error); over
//    wss:// a send waits while a frame is being read, because one TLS
//    session is never used by two threads at once.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The client's sink. Every operation runs on the client's reader thread.
class CWebSocketImpl {
public:
    virtual ~CWebSocketImpl() = default;
    // One received message.
    virtual int RecvMsg(std::string text) = 0;
    // The connection is open.
    virtual int OnOpen() = 0;
    // The connection is gone.
    virtual int OnClose() = 0;
    // A failure, described.
    virtual int OnError(std::string text) = 0;
};

class CWebSocket {
public:
    static constexpr int kMaxMessageBytes = 16 * 1024 * 1024;

    explicit CWebSocket(CWebSocketImpl* impl);
    // Stops a connection that is still open (see StopWebSocket). Deleting the
    // object from its own callback is allowed: the reader thread then ends
    // on its own without touching the object or the sink again.
    virtual ~CWebSocket();

    CWebSocket(const CWebSocket&) = delete;
    CWebSocket& operator=(const CWebSocket&) = delete;

    // Starts connecting to "ws://host[:port][/path]" or "wss://...": 0 when
    // the attempt has started (open or error follows on the reader thread),
    // -1 when the URL is not usable. A connection that is open or being made
    // is stopped first, so calling it again reconnects.
    int WebSocketInitUrl(char* url);
    // Sends `length` bytes of `text` as one text frame. 0 when sent, -1 when
    // not connected or the send failed.
    int SendToWebSocket(char* text, int length);
    // 1 while the connection is open, else 0.
    int GetConnected();
    // Closes the connection (a close frame, when open) and joins the reader
    // thread. Always 0.
    int StopWebSocket();

    // Process-wide settings of the client:
    // a PEM file (or folder) of extra trusted CAs for wss://; empty: only the
    // system's CAs.
    static void SetCaFile(const std::string& path);
    static std::string CaFile();

    struct Connection;  // shared by the object and its reader thread

private:
    void StopLocked();
    void JoinRetired();

    CWebSocketImpl* m_impl;
    std::mutex m_control;  // serialises WebSocketInitUrl, StopWebSocket
    std::mutex m_mutex;    // guards m_conn
    std::shared_ptr<Connection> m_conn;
    std::thread m_thread;
    // Reader threads stopped from their own callback, joined later.
    std::vector<std::thread> m_retired;
};
