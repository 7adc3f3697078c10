// A clock that the test moves by hand, installed as the source of
// CSessionClock so that the session thread's time-outs (20 s, 180 s, the
// 10 s between message-server attempts) pass in milliseconds.
//
// Header only, for tests that link the session library (winkqsdk_private):
// CSessionClock is one of its private classes.
//
// Threads: Advance and Set may be called on any thread while the session
// threads read the clock; the time is guarded by a mutex that the installed
// source shares. Lifetime: one ManualClock at a time; it installs itself when
// made and restores the steady clock when it goes away. The source it
// installs owns its own copy of the time, so a session thread that reads the
// clock just as the object goes away reads a valid time.
#pragma once

#include "SessionClock.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace testsupport {

class ManualClock {
public:
    ManualClock()
        : m_base(std::chrono::steady_clock::now()),
          m_offset(std::make_shared<std::chrono::milliseconds>(0)),
          m_mutex(std::make_shared<std::mutex>()) {
        auto base = m_base;
        auto offset = m_offset;
        auto mutex = m_mutex;
        CSessionClock::SetSource([base, offset, mutex] {
            std::lock_guard<std::mutex> lock(*mutex);
            return base + *offset;
        });
    }
    ~ManualClock() { CSessionClock::SetSource(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    void Advance(std::chrono::milliseconds d) {
        std::lock_guard<std::mutex> lock(*m_mutex);
        *m_offset += d;
    }
    void Set(std::chrono::milliseconds sinceStart) {
        std::lock_guard<std::mutex> lock(*m_mutex);
        *m_offset = sinceStart;
    }

private:
    CSessionClock::TimePoint m_base;
    std::shared_ptr<std::chrono::milliseconds> m_offset;
    std::shared_ptr<std::mutex> m_mutex;
};

}  // namespace testsupport
