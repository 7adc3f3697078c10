// A signalling client of a test's own on the session library's WebSocket
// (which answers ping frames by itself): another device or the user agent
// at the message server. It records every text it receives.
//
// Threads: the socket's thread calls the callbacks; the test calls the rest.
// The destructor stops the socket before the records go.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "Wait.h"
#include "websocket.h"

namespace testsupport {

class SignallingClient : public CWebSocketImpl {
public:
    SignallingClient() : m_socket(this) {}
    ~SignallingClient() override { m_socket.StopWebSocket(); }
    SignallingClient(const SignallingClient&) = delete;
    SignallingClient& operator=(const SignallingClient&) = delete;

    // Connects and waits until the socket is open.
    bool Connect(const std::string& url) {
        std::vector<char> text(url.begin(), url.end());
        text.push_back('\0');
        return m_socket.WebSocketInitUrl(text.data()) == 0 && Wait([&] { return m_open; });
    }
    bool Send(std::string text) { return m_socket.SendToWebSocket(&text[0], static_cast<int>(text.size())) == 0; }
    // Whether a received text holds `part`, now or within the wait limit.
    bool Has(const std::string& part) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Holds(part);
    }
    bool WaitFor(const std::string& part) {
        return Wait([&] { return Holds(part); });
    }
    bool Closed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed;
    }

private:
    int RecvMsg(std::string text) override { return Note([&] { m_messages.push_back(std::move(text)); }); }
    int OnOpen() override { return Note([&] { m_open = true; }); }
    int OnClose() override { return Note([&] { m_closed = true; }); }
    int OnError(std::string) override { return 0; }

    bool Holds(const std::string& part) const {
        for (const std::string& m : m_messages) {
            if (m.find(part) != std::string::npos) return true;
        }
        return false;
    }
    template <typename F>
    int Note(F f) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            f();
        }
        m_cv.notify_all();
        return 0;
    }
    template <typename Pred>
    bool Wait(Pred pred) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return WaitUntil(m_cv, lock, pred);
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    bool m_closed = false;
    std::vector<std::string> m_messages;
    CWebSocket m_socket;
};

}  // namespace testsupport
