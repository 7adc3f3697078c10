/*
 * Hands each libFuzzer input to FuzzAssistantText, which aborts on a broken property.
 */
#include "ClientFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzAssistantText(data, size);
    return 0;
}
