// Fuzz bodies for the texts the session reads from the network: signalling
// messages from the message server and the game machine, and the start
// parameters from the back end. Each must never crash, hang or leak, whatever
// the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// A received signalling text: parse, every reader, and the streaming texts'
// check (the same bytes as a local offer or candidate).
void FuzzSignalTexts(const uint8_t* data, size_t size);
// A start-parameter text.
void FuzzPlayParams(const uint8_t* data, size_t size);
