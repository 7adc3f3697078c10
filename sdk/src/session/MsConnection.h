// CMsConnection: a session's message-server socket and its lifetime.
//
// The session thread makes the socket when its passes begin (Create),
// connects it when a game needs it, and stops and deletes it when the passes
// end (Delete). Any other thread may send meanwhile: a sender holds its own
// reference to the socket for the duration of the send, so the socket object
// lives until its last sender is done.
//
// Lock: one mutex guards the socket pointer only; it is never held while the
// socket is called (stopping a socket waits for its running callback, which
// may itself send).
#pragma once

#include "websocket.h"

#include <memory>
#include <mutex>
#include <string>

class CMsConnection {
public:
    CMsConnection() = default;
    CMsConnection(const CMsConnection&) = delete;
    CMsConnection& operator=(const CMsConnection&) = delete;

    // A new socket reporting to `sink` (replacing an earlier one).
    void Create(CWebSocketImpl* sink);
    // Starts connecting to `url`; 0 when started, -1 without a socket or URL.
    int Connect(const std::string& url);
    // Ends the connection and joins the socket's reader thread.
    void Stop();
    // Stop, and the socket goes (with its last sender).
    void Delete();
    bool Exists() const { return Socket() != nullptr; }
    // The socket exists and its connection is open.
    bool IsOpen() const;
    // Sends one text; 0 when sent, -1 without a socket.
    int Send(const std::string& text);

private:
    std::shared_ptr<CWebSocket> Socket() const;

    mutable std::mutex m_mutex;
    std::shared_ptr<CWebSocket> m_socket;
};
