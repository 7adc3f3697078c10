/*
 * Host events are copied into a list under one mutex, and each arrival wakes the waiters, so a
 * test can read or await them while other threads deliver. Session time is a fixed base plus an
 * offset that moves only when a test changes it.
 */
#include "CoreTestSupport.h"

#include "codepage.h"

#include <cstring>
#include <thread>

namespace coretest {

void EventRecorder::CallBack(int type, void* data, void* user) {
    auto* self = static_cast<EventRecorder*>(user);
    HostEvent e;
    e.type = type;
    if (type == SDK_EVENT_STATUS) {
        auto* s = static_cast<SdkStatusEvent*>(data);
        e.code = s->code;
        e.length = s->length;
        // strnlen bounds the read to the field, so text that fills it without a terminator is
        // still copied correctly.
        e.text = win::AnsiToUtf8(std::string(s->text, strnlen(s->text, SDK_STATUS_TEXT_SIZE)));
    }
    std::lock_guard<std::mutex> lock(self->m_mutex);
    self->m_events.push_back(e);
    self->m_cv.notify_all();
}

std::vector<HostEvent> EventRecorder::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<int> EventRecorder::Codes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> codes;
    for (const HostEvent& e : m_events) {
        if (e.type == SDK_EVENT_STATUS) codes.push_back(e.code);
    }
    return codes;
}

bool EventRecorder::WaitForCode(int code, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The whole history is searched, so a code recorded before the call succeeds at once; call
    // Clear first to await a fresh one.
    return m_cv.wait_for(lock, timeout, [&] {
        for (const HostEvent& e : m_events) {
            if (e.type == SDK_EVENT_STATUS && e.code == code) return true;
        }
        return false;
    });
}

size_t EventRecorder::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

void EventRecorder::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

ManualClock::ManualClock()
    : m_base(std::chrono::steady_clock::now()),
      m_offset(std::make_shared<std::chrono::milliseconds>(0)),
      m_mutex(std::make_shared<std::mutex>()) {
    // The source captures copies, not `this`, so a call still running during destruction keeps
    // valid data.
    auto base = m_base;
    auto offset = m_offset;
    auto mutex = m_mutex;
    CSessionClock::SetSource([base, offset, mutex] {
        std::lock_guard<std::mutex> lock(*mutex);
        return base + *offset;
    });
}

ManualClock::~ManualClock() { CSessionClock::SetSource(nullptr); }

void ManualClock::Advance(std::chrono::milliseconds d) {
    std::lock_guard<std::mutex> lock(*m_mutex);
    *m_offset += d;
}

// Replaces the offset: Advance(2 s) then Set(5 s) gives base + 5 s, not 7.
void ManualClock::Set(std::chrono::milliseconds sinceStart) {
    std::lock_guard<std::mutex> lock(*m_mutex);
    *m_offset = sinceStart;
}

std::string Cp936(const std::string& utf8) { return win::Utf8ToAnsi(utf8); }
std::string Utf8(const std::string& cp936) { return win::AnsiToUtf8(cp936); }

}  // namespace coretest
