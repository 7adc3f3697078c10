// The host of a session for the benchmarks that log in and start a game: it
// notes from the status events the login (50000) and the first frame (50009,
// with the time the first one came), and waits for either with a deadline.
// It also notes when the message server's registration was first
// acknowledged (50003) and the link first connected (50006), the marks
// between the phases of a start.
//
// Threads: CallBack runs on the session library's threads, Wait on the
// benchmark's; the notes are guarded by the host's mutex.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "winkqsdk.h"

namespace bench {

struct SessionHost {
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    std::condition_variable cv;
    bool loggedIn = false;
    bool firstFrame = false;
    Clock::time_point firstFrameAt;
    Clock::time_point registeredAt;  // unset until then
    Clock::time_point connectedAt;   // unset until then

    static void CallBack(int type, void* data, void* user) {
        if (type != SDK_EVENT_STATUS) return;
        auto* self = static_cast<SessionHost*>(user);
        const int code = static_cast<SdkStatusEvent*>(data)->code;
        std::lock_guard<std::mutex> lock(self->mutex);
        if (code == 50000) self->loggedIn = true;  // status code fixed by the design
        if (code == 50003 && self->registeredAt == Clock::time_point()) {  // status code fixed by the design
            self->registeredAt = Clock::now();
        }
        if (code == 50006 && self->connectedAt == Clock::time_point()) {  // status code fixed by the design
            self->connectedAt = Clock::now();
        }
        if (code == 50009 && !self->firstFrame) {  // status code fixed by the design
            self->firstFrame = true;
            self->firstFrameAt = Clock::now();
        }
        self->cv.notify_all();
    }

    // Waits until `pred` holds (read under the mutex), at most `cap`.
    template <typename Pred>
    bool Wait(Pred pred, std::chrono::seconds cap) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, cap, pred);
    }
};

}  // namespace bench
