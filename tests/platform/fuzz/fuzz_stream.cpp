/*
 * Passes each input libFuzzer generates straight to FuzzLinkStream, whose aborts count as
 * findings.
 */
#include "LinkFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzLinkStream(data, size);
  return 0;
}
