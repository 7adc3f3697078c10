/*
 * Passes each libFuzzer input unchanged to FuzzAgentMessage, keeping no state here.
 */
#include "DriveFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzAgentMessage(data, size);
    return 0;
}
