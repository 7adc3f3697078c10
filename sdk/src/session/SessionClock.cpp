/*
 * Gives the current steady time, from a replaceable source if one is set.
 */
#include "SessionClock.h"

#include <memory>
#include <mutex>

namespace {
std::mutex g_mutex;
std::shared_ptr<CSessionClock::Source> g_source;
}  // namespace

CSessionClock::TimePoint CSessionClock::Now() {
    std::shared_ptr<Source> source;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The copy keeps the source alive if another thread replaces it during the call, and
        // calling it without the lock lets a source use this class itself.
        source = g_source;
    }
    if (source && *source) return (*source)();
    return std::chrono::steady_clock::now();
}

bool CSessionClock::HasSource() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_source != nullptr;
}

void CSessionClock::SetSource(Source source) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (source) {
        g_source = std::make_shared<Source>(std::move(source));
    } else {
        g_source.reset();
    }
}
