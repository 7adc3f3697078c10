// The game machine's frame clock. Frame N of a stream is due at
// start + N x interval, however long making and sending the frames takes, and
// carries the time of its due moment as its timestamp. When the stream gets to
// a frame after its successor is already due, that frame is dropped (counted)
// and the stream goes on with the latest frame due: a slow moment costs
// frames, never the schedule.
//
//   FramePacer pacer(Clock::now(), std::chrono::nanoseconds(16666667));
//   for (;;) {
//       wait until pacer.Due();
//       FramePacer::Frame frame = pacer.Take(Clock::now());
//       make and send the picture of frame.timestampMs;
//   }
//
// Pure: it reads no clock itself and has no threads; one user at a time.
#pragma once

#include <chrono>
#include <cstdint>

namespace kqservice {

class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        uint64_t index = 0;        // frames since the start, dropped ones included
        uint32_t timestampMs = 0;  // its due time since the start (plus the first timestamp), in whole ms
        uint64_t dropped = 0;      // frames passed over just before this one
    };

    // A stream whose frame 0 is due at `start`, one frame per `interval` (at
    // least a microsecond), whose frame 0 carries `firstTimestampMs`.
    FramePacer(Clock::time_point start, std::chrono::nanoseconds interval, uint32_t firstTimestampMs = 0);

    // When the next frame is due.
    Clock::time_point Due() const;
    // The frame to make at `now`: the latest one due by then (the next one
    // when none is due yet). The ones between the last frame taken and it are
    // dropped.
    Frame Take(Clock::time_point now);
    // The timestamp of frame `index` (32 bits, wrapping as the wire's does).
    uint32_t TimestampMs(uint64_t index) const;
    // The index of the next frame.
    uint64_t Next() const { return m_next; }
    uint64_t Taken() const { return m_taken; }
    uint64_t Dropped() const { return m_dropped; }
    std::chrono::nanoseconds Interval() const { return m_interval; }

private:
    Clock::time_point m_start;
    std::chrono::nanoseconds m_interval;
    uint32_t m_firstTimestampMs;
    uint64_t m_next = 0;
    uint64_t m_taken = 0;
    uint64_t m_dropped = 0;
};

}  // namespace kqservice
