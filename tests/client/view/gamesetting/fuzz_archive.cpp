/*
 * Hands each libFuzzer input, bytes and length unchanged, to FuzzArchiveReplies.
 */
#include "ArchiveWireFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzArchiveReplies(data, size);
    return 0;
}
