#include "pointercrossing.h"

#include <X11/Xlib.h>

#include <cstring>

namespace win {

namespace {

// Event types, modes and details as the X protocol numbers them. The fields
// read lie in an event's first 32 bytes, which xcb keeps as on the wire.
constexpr int kCoreEnterNotify = 7;
constexpr int kGenericEvent = 35;
constexpr int kXiEnter = 7;
constexpr int kNotifyNormal = 0;
constexpr int kNotifyInferior = 2;

// The X input extension's major opcode on the X server that DISPLAY names;
// -1 without it.
int InputExtensionOpcode() {
    static const int opcode = [] {
        Display* display = XOpenDisplay(nullptr);
        if (!display) return -1;
        int major = -1, event = 0, error = 0;
        if (!XQueryExtension(display, "XInputExtension", &major, &event, &error)) major = -1;
        XCloseDisplay(display);
        return major;
    }();
    return opcode;
}

uint32_t Read32(const uint8_t* bytes, int offset) {
    uint32_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

uint16_t Read16(const uint8_t* bytes, int offset) {
    uint16_t value = 0;
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

}  // namespace

bool PointerCameInto(const void* nativeEvent, std::uintptr_t window, std::uint32_t* time) {
    if (!nativeEvent || window == 0) return false;
    const auto* bytes = static_cast<const uint8_t*>(nativeEvent);
    // The top bit marks an event another client sent.
    if (bytes[0] & 0x80) return false;
    int mode = 0, detail = 0;
    uint32_t into = 0, at = 0;
    if (bytes[0] == kCoreEnterNotify) {
        detail = bytes[1];
        at = Read32(bytes, 4);
        into = Read32(bytes, 12);
        mode = bytes[30];
    } else if (bytes[0] == kGenericEvent) {
        if (Read16(bytes, 8) != kXiEnter) return false;
        const int opcode = InputExtensionOpcode();
        if (opcode < 0 || bytes[1] != opcode) return false;
        at = Read32(bytes, 12);
        mode = bytes[18];
        detail = bytes[19];
        into = Read32(bytes, 24);
    } else {
        return false;
    }
    if (into != window || mode != kNotifyNormal || detail == kNotifyInferior) return false;
    if (time) *time = at;
    return true;
}

}  // namespace win
