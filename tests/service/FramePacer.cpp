/*
 * Works out due times, frame numbers and timestamps from a fixed start and interval, so rounding
 * never adds up; only Take moves the state on, and Due then gives the moment of the frame after
 * the one taken.
 */
#include "FramePacer.h"

#include <algorithm>

namespace kqservice {

FramePacer::FramePacer(Clock::time_point start, std::chrono::nanoseconds interval, uint32_t firstTimestampMs)
    : m_start(start),
      m_interval(std::max<std::chrono::nanoseconds>(interval, std::chrono::microseconds(1))),
      m_firstTimestampMs(firstTimestampMs) {}

FramePacer::Clock::time_point FramePacer::Due() const {
    return m_start + std::chrono::duration_cast<Clock::duration>(m_interval * static_cast<int64_t>(m_next));
}

FramePacer::Frame FramePacer::Take(Clock::time_point now) {
    uint64_t latest = 0;
    // A time before the start would give a negative quotient, which turns huge as an unsigned
    // index.
    if (now > m_start) {
        latest = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - m_start).count() /
                                       m_interval.count());
    }
    Frame frame;
    // With frame 3 next and 100 ms gone at 16666667 ns, latest is 5, so 3 and 4 are dropped.
    frame.index = std::max(m_next, latest);
    frame.dropped = frame.index - m_next;
    frame.timestampMs = TimestampMs(frame.index);
    m_dropped += frame.dropped;
    ++m_taken;
    m_next = frame.index + 1;
    return frame;
}

uint32_t FramePacer::TimestampMs(uint64_t index) const {
    // In 128 bits of nanoseconds the product cannot overflow for any index.
    const unsigned __int128 ns = static_cast<unsigned __int128>(index) * static_cast<uint64_t>(m_interval.count());
    return m_firstTimestampMs + static_cast<uint32_t>(static_cast<uint64_t>(ns / 1000000u));
}

}  // namespace kqservice
