// What a benchmark's own process holds: its resident size and glibc's
// allocator figures over every arena (the heap in use, what the allocator
// holds from the system and how much of that is free), as one line of text.
#pragma once

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// Resident size of this process in KiB; 0 when it cannot be read.
inline long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// "RSS … MB  heap in use … MB  arenas … MB from the system, … MB free in
// them  mapped blocks … MB".
inline std::string HeldFigures() {
    const struct mallinfo2 info = mallinfo2();
    const double mb = 1024.0 * 1024.0;
    char text[256];
    std::snprintf(text, sizeof text,
                  "RSS %7.1f MB  heap in use %7.1f MB  arenas %7.1f MB from the system, %7.1f MB free in them  "
                  "mapped blocks %6.1f MB",
                  ResidentKiB() / 1024.0, static_cast<double>(info.uordblks + info.hblkhd) / mb,
                  static_cast<double>(info.arena) / mb, static_cast<double>(info.fordblks) / mb,
                  static_cast<double>(info.hblkhd) / mb);
    return text;
}

}  // namespace bench
