/*
 * Runs each libFuzzer input through FuzzStatsText, then the same bytes through FuzzServiceReply.
 */
#include "PacketsFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzStatsText(data, size);
    FuzzServiceReply(data, size);
    return 0;
}
