#include "SdkFuzz.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzCursorPicture(data, size);
    return 0;
}

// Mutated pictures keep valid chunk checksums: without them the reader stops
// at the first chunk and nothing past it is ever tried.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int) {
    size = LLVMFuzzerMutate(data, size, maxSize);
    if (size > 1) RepairPngChecksums(data + 1, size - 1);
    return size;
}
