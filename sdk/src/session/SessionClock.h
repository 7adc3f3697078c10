// CSessionClock: the steady clock the session thread measures its time-outs
// with (20 s message server, 180 s link, 180 s first frame).
//
// A source can be set in place of std::chrono::steady_clock so that a test
// drives the time-outs in milliseconds; the session's short pauses still
// sleep for real, and while a source is set the session thread looks at the
// clock every 10 ms (it cannot know when a test moves it).
#pragma once

#include <chrono>
#include <functional>

class CSessionClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Source = std::function<TimePoint()>;

    static TimePoint Now();
    // An empty source restores the steady clock.
    static void SetSource(Source source);
    // A source is set (the time may jump at any moment).
    static bool HasSource();
};
