// A gate that holds the first thread to pass it until the test opens it, so
// that a test learns when another thread has reached a given step and says
// when it goes on. Later passes go straight through. Header only; every
// member may be called on any thread.
#pragma once

#include "Wait.h"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

namespace testsupport {

class ThreadGate {
public:
    // On the thread to hold: the first pass waits until Open(), or until
    // `limit` has passed (a test that failed before opening the gate does not
    // hold the thread for ever).
    void Pass(std::chrono::milliseconds limit = kWaitLimit) {
        if (m_passes.fetch_add(1) != 0) return;
        m_reached.set_value();
        m_opened.wait_for(limit);
    }
    // Whether a thread reached the gate within `limit`.
    bool WaitReached(std::chrono::milliseconds limit = kWaitLimit) {
        return m_reachedFuture.wait_for(limit) == std::future_status::ready;
    }
    void Open() {
        std::call_once(m_openOnce, [this] { m_open.set_value(); });
    }
    int Passes() const { return m_passes.load(); }

private:
    std::promise<void> m_reached;
    std::shared_future<void> m_reachedFuture{m_reached.get_future().share()};
    std::promise<void> m_open;
    std::shared_future<void> m_opened{m_open.get_future().share()};
    std::once_flag m_openOnce;
    std::atomic<int> m_passes{0};
};

}  // namespace testsupport
