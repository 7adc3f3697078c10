/*
 * Gives libFuzzer its entry point, forwarding the bytes to FuzzFileTransPacket.
 */
#include "FileTransFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzFileTransPacket(data, size);
    return 0;
}
