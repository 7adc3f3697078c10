// Waiting in tests for something another thread or process is bound to do:
// the condition is looked at until it holds or a deadline passes. Every test
// waits through these two functions. Header only.
//
// The deadline is a safety net, not a figure a test rests on: a wait returns
// as soon as its condition holds, and the default is long enough for a loaded
// machine. A test that must see a condition hold within a given time passes
// that time itself.
//
// Threads: both functions may be called on any thread. The polling form
// calls `pred` on the calling thread only, holding no lock of its own; the
// condition-variable form calls `pred` with `lock` held, as
// std::condition_variable::wait_for does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace testsupport {

// The default deadline of every wait.
constexpr std::chrono::milliseconds kWaitLimit{30000};

// Calls `pred` every `every` (2 ms unless a look at the condition is costly)
// until it returns true; false once `limit` has passed without that.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = kWaitLimit,
               std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

// The same for state guarded by a mutex whose writers notify `cv`: waits on
// `cv` (with `lock` held on entry and on return) until `pred` holds; false
// once `limit` has passed without that.
template <typename Pred>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Pred pred,
               std::chrono::milliseconds limit = kWaitLimit) {
    return cv.wait_for(lock, limit, pred);
}

}  // namespace testsupport
