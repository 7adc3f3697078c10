// GStreamer keeps the list of its plugins in a file under the user's cache
// folder, and builds it by loading every installed plugin when the file is
// missing: seconds of CPU. A test program that gives itself a fresh cache
// folder (XDG_CACHE_HOME) would have GStreamer rebuild the list in the test
// and in every client it starts. Called before the cache folder is replaced,
// this points GStreamer at a list in the user's own cache folder, which all
// test programs share. GStreamer writes the file whole under a temporary name
// and renames it, so programs running side by side never read half a list.
// Header only.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

inline void KeepSharedGstRegistry() {
    const char* kRegistryVariable = "GST_REGISTRY";  // environment name fixed by GStreamer
    if (const char* set = std::getenv(kRegistryVariable); set && *set) return;
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        cache = std::string(home) + "/.cache";
    } else {
        return;
    }
    // A name of the tests' own beside GStreamer's: the list is built for this
    // machine's plugins whichever program builds it.
    setenv(kRegistryVariable, (cache + "/gstreamer-1.0/kq-test-registry.bin").c_str(), 1);
}

}  // namespace testsupport
