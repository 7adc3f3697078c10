// Fuzz bodies for the link's parsers of outside input: the TCP byte stream and
// the signalling texts. Each aborts on a broken property; memory faults are
// the sanitizers' to catch.
#pragma once

#include <cstddef>
#include <cstdint>

void FuzzLinkStream(const uint8_t* data, size_t size);
void FuzzLinkTexts(const uint8_t* data, size_t size);
