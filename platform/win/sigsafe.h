// Async-signal-safe helpers shared by the crash handlers (crash dump, crash
// reporter): no allocation, no locks, no stdio.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <unistd.h>

namespace win {

// Writes all n bytes, going on after EINTR and short writes. False when the
// file takes no more.
inline bool WriteAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Formats value in base (2 to 16, lower-case digits) with at least width
// digits (zero-padded) at the end of buf; returns where the digits start.
// At most size digits are written.
inline size_t FormatUnsigned(unsigned long long value, unsigned base, size_t width, char* buf, size_t size) {
    size_t i = size;
    do {
        unsigned digit = static_cast<unsigned>(value % base);
        buf[--i] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
        value /= base;
    } while (value != 0 && i > 0);
    while (size - i < width && i > 0) buf[--i] = '0';
    return i;
}

// Name of a fatal signal ("signal" for any other).
inline const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    case SIGSYS: return "SIGSYS";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
    }
}

}  // namespace win
