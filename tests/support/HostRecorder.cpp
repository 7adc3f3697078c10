/*
 * Turns each library callback into a HostEvent with its own copy of the payload and appends it to
 * one record. The queries return copies or counts taken from that record under its mutex. The two
 * waits count over the same record and are woken by the condition variable that CallBack signals
 * after each append.
 */
#include "HostRecorder.h"

#include "SdkStatus.h"
#include "codepage.h"

#include <cstring>

namespace testsupport {

// `user` is cast back unchecked, so it must be the recorder's own pointer.
void HostRecorder::CallBack(int type, void* data, void* user) {
    auto* self = static_cast<HostRecorder*>(user);
    HostEvent e;
    e.type = type;
    e.user = user;
    switch (type) {
    case SDK_EVENT_STATUS: {
        auto* s = static_cast<SdkStatusEvent*>(data);
        e.code = s->code;
        e.length = s->length;
        // The length is capped at SDK_STATUS_TEXT_SIZE, so a text that fills its buffer without a
        // terminating zero is not read past the end.
        e.text = win::AnsiToUtf8(std::string(s->text, strnlen(s->text, SDK_STATUS_TEXT_SIZE)));
        // The monitor count's buffer goes on past the text buffer.
        if (s->code == sdkstatus::kMonitorCount) {
            // Copied bytewise, since the count's place behind the text need not be aligned for an
            // int32_t; other codes keep -1.
            std::memcpy(&e.monitorCount, s->text + sdkstatus::kTextSize, sizeof e.monitorCount);
        }
        break;
    }
    case SDK_EVENT_NETWORK_INFO: {
        auto* info = static_cast<SdkNetworkInfo*>(data);
        e.length = info->length;
        e.text.assign(info->json, static_cast<size_t>(info->length));
        break;
    }
    case SDK_EVENT_DATA: {
        auto* d = static_cast<SdkDataBuffer*>(data);
        e.length = d->length;
        // Taken by length, not up to a zero, so binary data with zero bytes inside arrives whole.
        e.text.assign(static_cast<const char*>(d->data), static_cast<size_t>(d->length));
        break;
    }
    case SDK_EVENT_MOUSE: e.mouse = *static_cast<T_MouseEvent*>(data); break;
    case SDK_EVENT_KEYBOARD: e.key = *static_cast<T_KeyboardEvent*>(data); break;
    case SDK_EVENT_GAMEPAD: e.pad = *static_cast<T_GamePadEvent*>(data); break;
    case SDK_EVENT_REMOTE_MOUSE_POS: e.pos = *static_cast<T_MousePos*>(data); break;
    case SDK_EVENT_REMOTE_MOUSE_STYLE:
        e.styleType = static_cast<T_MouseStyle*>(data)->type;
        e.styleLength = static_cast<T_MouseStyle*>(data)->length;
        break;
    // An unknown type is still recorded, with only its type and user pointer set.
    default: break;
    }
    {
        // The block frees the mutex before the notify, so a woken waiter need not block on it
        // again.
        std::lock_guard<std::mutex> lock(self->m_mutex);
        self->m_events.push_back(std::move(e));
    }
    self->m_cv.notify_all();
}

std::vector<HostEvent> HostRecorder::Events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<HostEvent> HostRecorder::OfType(int type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<HostEvent> out;
    for (const HostEvent& e : m_events) {
        if (e.type == type) out.push_back(e);
    }
    return out;
}

std::vector<HostEvent> HostRecorder::Statuses() const { return OfType(SDK_EVENT_STATUS); }

std::vector<int> HostRecorder::Codes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int> codes;
    for (const HostEvent& e : m_events) {
        if (e.type == SDK_EVENT_STATUS) codes.push_back(e.code);
    }
    return codes;
}

std::vector<std::string> HostRecorder::Data() const {
    std::vector<std::string> out;
    // OfType takes the mutex itself; locking it here too would deadlock, as std::mutex is not
    // recursive.
    for (const HostEvent& e : OfType(SDK_EVENT_DATA)) out.push_back(e.text);
    return out;
}

std::vector<std::string> HostRecorder::NetworkInfo() const {
    std::vector<std::string> out;
    for (const HostEvent& e : OfType(SDK_EVENT_NETWORK_INFO)) out.push_back(e.text);
    return out;
}

size_t HostRecorder::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events.size();
}

size_t HostRecorder::CountOf(int type) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t n = 0;
    for (const HostEvent& e : m_events) n += e.type == type;
    return n;
}

bool HostRecorder::WaitForCode(int code, std::chrono::milliseconds limit, size_t count) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Events recorded before the call count too: with codes 7, 9, 7 on record, waiting for code 7
    // with count 2 is met at once. Call Clear() first to wait for new ones only.
    return WaitUntil(
        m_cv, lock,
        [&] {
            size_t n = 0;
            for (const HostEvent& e : m_events) n += e.type == SDK_EVENT_STATUS && e.code == code;
            return n >= count;
        },
        limit);
}

bool HostRecorder::WaitForData(size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitUntil(
        m_cv, lock,
        [&] {
            size_t n = 0;
            for (const HostEvent& e : m_events) n += e.type == SDK_EVENT_DATA;
            return n >= count;
        },
        limit);
}

void HostRecorder::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.clear();
}

}  // namespace testsupport
