/*
 * libFuzzer entry point that runs FuzzDriveRequest once on each input.
 */
#include "DriveFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDriveRequest(data, size);
    return 0;
}
