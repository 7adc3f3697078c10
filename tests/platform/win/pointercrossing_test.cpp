// The pointer's coming into a window as the toolkit's native events tell it:
// core EnterNotify and the X input extension's XI_Enter, laid out as xcb
// hands them over, with the extension's number of the test run's X server
// (Xvfb).
#include "pointercrossing.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t kWindow = 0x2a00005;

void Put32(std::vector<uint8_t>& e, int offset, uint32_t value) { std::memcpy(e.data() + offset, &value, 4); }

// A core EnterNotify (type 7), or a LeaveNotify (8).
std::vector<uint8_t> Core(int type, uint32_t window, int mode, int detail, uint32_t time) {
    std::vector<uint8_t> e(32, 0);
    e[0] = static_cast<uint8_t>(type);
    e[1] = static_cast<uint8_t>(detail);
    Put32(e, 4, time);
    Put32(e, 12, window);
    e[30] = static_cast<uint8_t>(mode);
    return e;
}

// An XI event of `evtype` (7 enter, 8 leave) as xcb keeps it: the wire's
// first 32 bytes, xcb's full sequence number, the rest.
std::vector<uint8_t> Xi(int opcode, int evtype, uint32_t window, int mode, int detail, uint32_t time) {
    std::vector<uint8_t> e(80, 0);
    e[0] = 35;
    e[1] = static_cast<uint8_t>(opcode);
    const uint16_t type = static_cast<uint16_t>(evtype);
    std::memcpy(e.data() + 8, &type, 2);
    Put32(e, 12, time);
    e[18] = static_cast<uint8_t>(mode);
    e[19] = static_cast<uint8_t>(detail);
    Put32(e, 24, window);
    return e;
}

TEST(PointerCrossing, AnEnterOfTheNormalModeFromOutsideIsTheOnlyOneTold) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "no X display";
    int opcode = 0, event = 0, error = 0;
    const bool xi = XQueryExtension(display, "XInputExtension", &opcode, &event, &error);
    XCloseDisplay(display);
    if (!xi) GTEST_SKIP() << "no X input extension";
    // Modes: 0 normal, 1 grab, 2 ungrab. Details: 0 ancestor, 1 virtual,
    // 2 inferior, 3 nonlinear, 4 nonlinear virtual.
    const struct {
        const char* name;
        std::vector<uint8_t> event;
        bool told;
    } cases[] = {
        {"core, from the parent", Core(7, kWindow, 0, 0, 1000), true},
        {"core, into a window inside", Core(7, kWindow, 0, 1, 1000), true},
        {"core, from another top-level window", Core(7, kWindow, 0, 3, 1000), true},
        {"core, from a window inside", Core(7, kWindow, 0, 2, 1000), false},
        {"core, a grab's start", Core(7, kWindow, 1, 0, 1000), false},
        {"core, a grab's end", Core(7, kWindow, 2, 1, 1000), false},
        {"core, another window", Core(7, kWindow + 1, 0, 0, 1000), false},
        {"core, a leave", Core(8, kWindow, 0, 0, 1000), false},
        {"XI, from the parent", Xi(opcode, 7, kWindow, 0, 0, 1000), true},
        {"XI, into a window inside", Xi(opcode, 7, kWindow, 0, 1, 1000), true},
        {"XI, from a window inside", Xi(opcode, 7, kWindow, 0, 2, 1000), false},
        {"XI, a grab's end", Xi(opcode, 7, kWindow, 2, 0, 1000), false},
        {"XI, a leave", Xi(opcode, 8, kWindow, 0, 0, 1000), false},
        {"XI, another window", Xi(opcode, 7, kWindow + 1, 0, 0, 1000), false},
        {"another extension's", Xi(opcode + 1, 7, kWindow, 0, 0, 1000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t time = 0;
        EXPECT_EQ(c.told, win::PointerCameInto(c.event.data(), kWindow, &time));
        EXPECT_EQ(c.told ? 1000u : 0u, time);
    }
    // Sent by another client (the top bit of the type): not the pointer's.
    std::vector<uint8_t> sent = Core(7, kWindow, 0, 0, 1000);
    sent[0] |= 0x80;
    EXPECT_FALSE(win::PointerCameInto(sent.data(), kWindow));
    // No event, no window; the time may be left out.
    EXPECT_FALSE(win::PointerCameInto(nullptr, kWindow));
    EXPECT_FALSE(win::PointerCameInto(Core(7, 0, 0, 0, 1000).data(), 0));
    EXPECT_TRUE(win::PointerCameInto(Core(7, kWindow, 0, 0, 1000).data(), kWindow));
}

}  // namespace
