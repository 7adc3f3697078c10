/*
 * Drives FuzzPlayParams from libFuzzer; a failed check there aborts the run.
 */
#include "SignalFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzPlayParams(data, size);
    return 0;
}
