// Helpers of the session-core tests: a host callback that records what it
// receives, and a clock the tests move by hand.
#pragma once

#include "SessionClock.h"
#include "winkqsdk.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace coretest {

struct HostEvent {
    int type = 0;
    int code = 0;         // status events
    std::string text;     // status text converted to UTF-8
    int length = 0;
};

// Host side of SdkEventCallBack: pass &recorder as the user pointer.
class EventRecorder {
public:
    static void CallBack(int type, void* data, void* user);

    std::vector<HostEvent> Events() const;
    std::vector<int> Codes() const;
    // Waits until a status event with the code arrived; false after `timeout`.
    bool WaitForCode(int code, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    size_t Count() const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<HostEvent> m_events;
};

// A clock for the session thread's time-outs, moved by the test.
class ManualClock {
public:
    ManualClock();   // installs itself
    ~ManualClock();  // restores the steady clock
    void Advance(std::chrono::milliseconds d);
    void Set(std::chrono::milliseconds sinceStart);

private:
    CSessionClock::TimePoint m_base;
    std::shared_ptr<std::chrono::milliseconds> m_offset;
    std::shared_ptr<std::mutex> m_mutex;
};

// The CP936 text of a UTF-8 literal, and back.
std::string Cp936(const std::string& utf8);
std::string Utf8(const std::string& cp936);

// Polls `pred` every 5 ms until it holds; false after `timeout`.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace coretest
