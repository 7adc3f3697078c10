// A host of the session library that records every callback it receives
// (SdkEventCallBack: status events, statistics texts, data buffers, and the
// game window's input and remote-cursor records), for tests to look at and
// wait on. Pass HostRecorder::CallBack with the recorder as the user
// pointer.
//
// Threads: the library calls CallBack on its own threads (session thread,
// signalling thread, the link's thread, the SDL event thread); every member
// may be called on any thread at the same time. One mutex guards the record;
// CallBack copies what the library hands it before it takes the mutex and
// holds it only to append, so a test that reads or waits never stalls a
// library thread for long.
// Lifetime: the recorder must outlive every callback that names it, that is
// until the session or window it was given to has been un-initialised or
// closed.
#pragma once

#include "Wait.h"
#include "winkqsdk.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

// One callback as it was received.
struct HostEvent {
    int type = 0;            // SDK_EVENT_*
    void* user = nullptr;    // the user pointer the callback was given
    int code = 0;            // status: the code
    int length = 0;          // status, statistics, data: the record's length
    std::string text;        // status: the text in UTF-8; statistics: the JSON
                             // text; data: the bytes
    int32_t monitorCount = -1;  // status 50041: the count after the text buffer
    T_MouseEvent mouse{};       // SDK_EVENT_MOUSE
    T_KeyboardEvent key{};      // SDK_EVENT_KEYBOARD
    T_GamePadEvent pad{};       // SDK_EVENT_GAMEPAD
    T_MousePos pos{};           // SDK_EVENT_REMOTE_MOUSE_POS
    int styleType = 0;          // SDK_EVENT_REMOTE_MOUSE_STYLE
    int styleLength = 0;
};

class HostRecorder {
public:
    static void CallBack(int type, void* data, void* user);

    // Every event, in the order received.
    std::vector<HostEvent> Events() const;
    std::vector<HostEvent> OfType(int type) const;
    // The status events and their codes.
    std::vector<HostEvent> Statuses() const;
    std::vector<int> Codes() const;
    // The bytes of every data buffer (type 2) and every statistics text
    // (type 1).
    std::vector<std::string> Data() const;
    std::vector<std::string> NetworkInfo() const;
    size_t Count() const;
    size_t CountOf(int type) const;

    // Waits until `count` status events with the code have arrived.
    bool WaitForCode(int code, std::chrono::milliseconds limit = kWaitLimit, size_t count = 1) const;
    // Waits until `count` data buffers have arrived.
    bool WaitForData(size_t count, std::chrono::milliseconds limit = kWaitLimit) const;
    void Clear();

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    std::vector<HostEvent> m_events;
};

}  // namespace testsupport
