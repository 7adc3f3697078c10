// Recording sinks for the WebSocket client and local server tests.
#pragma once

#include "Wait.h"
#include "websocket.h"
#include "websocketex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace wstest {

// What both sinks share: the lock and signal around the records, and the
// count of callbacks that arrive while `closedForCallbacks` is set (set by a
// test right after it stopped the socket or server).
class Recorder {
public:
    template <typename Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return testsupport::WaitUntil(cv, lock, pred);
    }

    std::mutex mutex;
    std::condition_variable cv;
    std::atomic<bool> closedForCallbacks{false};
    std::atomic<int> lateCallbacks{0};

protected:
    void Late() {
        if (closedForCallbacks) ++lateCallbacks;
    }
    // Records under the lock, then wakes the waiters.
    template <typename Fn>
    void Add(Fn fn) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            fn();
        }
        cv.notify_all();
    }
};

// Records every client callback.
class ClientSink : public CWebSocketImpl, public Recorder {
public:
    int RecvMsg(std::string text) override {
        Late();
        if (onMessage) onMessage(text);
        Add([&] { messages.push_back(std::move(text)); });
        return 0;
    }
    int OnOpen() override {
        Late();
        if (onOpen) onOpen();
        Add([&] { ++opens; });
        return 0;
    }
    int OnClose() override {
        Late();
        Add([&] { ++closes; });
        return 0;
    }
    int OnError(std::string text) override {
        Late();
        Add([&] { errors.push_back(std::move(text)); });
        return 0;
    }

    template <typename T>
    T Get(T ClientSink::*member) {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*member;
    }

    std::vector<std::string> messages;
    std::vector<std::string> errors;
    int opens = 0;
    int closes = 0;

    std::function<void(const std::string&)> onMessage;  // runs on the reader thread
    std::function<void()> onOpen;
};

// Records every server callback; can echo messages back.
class ServerSink : public CWebSocketExImpl, public Recorder {
public:
    int On_WSMessage(int clientId, std::string text) override {
        Late();
        if (echoTo && *echoTo) (*echoTo)->send(clientId, text);
        Add([&] { messages.emplace_back(clientId, std::move(text)); });
        return 0;
    }
    int On_WSSucc(int clientId) override {
        Late();
        Add([&] { connected.push_back(clientId); });
        return 0;
    }
    int On_WSFail(int clientId) override {
        Late();
        Add([&] { failed.push_back(clientId); });
        return 0;
    }
    int On_WsPortCreateFailed() override {
        Add([&] { ++portFailures; });
        return 0;
    }

    std::vector<std::pair<int, std::string>> messages;
    std::vector<int> connected;
    std::vector<int> failed;
    int portFailures = 0;
    CWebSocketEx* const* echoTo = nullptr;  // echo each message to this server
};

inline int Send(CWebSocket& ws, const std::string& text) {
    return ws.SendToWebSocket(const_cast<char*>(text.data()), static_cast<int>(text.size()));
}

inline int Connect(CWebSocket& ws, const std::string& url) {
    std::string copy = url;
    return ws.WebSocketInitUrl(&copy[0]);
}

}  // namespace wstest
