/*
 * Hands every libFuzzer input, whole and unfiltered, to FuzzRelayFrames.
 */
#include "FileTransFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzRelayFrames(data, size);
    return 0;
}
