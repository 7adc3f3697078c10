/*
 * Caches one connection attempt in a function-local static; a failed attempt is remembered as null
 * too.
 */
#include "Display.h"

#include <X11/Xlib.h>

#include <cstdlib>

namespace testsupport {

bool HaveDisplay() {
    static Display* const connection = [] {
        const char* name = std::getenv("DISPLAY");
        return name != nullptr && *name != '\0' ? XOpenDisplay(nullptr) : nullptr;
    }();
    return connection != nullptr;
}

}  // namespace testsupport
