#include "SdkFuzz.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzDataChannel(data, size);
    return 0;
}

// A cursor message's picture keeps valid chunk checksums when mutated, so the
// decoding past the PNG reader's first check is reached.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    const size_t picture = CursorPictureOffset(data, size);
    if (picture > 0) RepairPngChecksums(data + picture, size - picture);
    return size;
}
