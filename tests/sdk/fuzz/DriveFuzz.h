// Fuzz bodies for the drive-redirection requests the game machine sends
// (data-channel module 0x0C) and the drive-sharing agent's messages. Shared by the fuzz program and the corpus
// replay test. Aborts on a broken property; memory faults are the sanitizers'
// to catch.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the bytes as one request and checks the record against them: the
// operation byte, the paths and the write's data inside the packet, and a
// rebuild of what was read giving the bytes the packet starts with.
void FuzzDriveRequest(const uint8_t* data, size_t size);

// Reads the text as one agent message and checks the record: a message of a
// known cmd rebuilt from what was read reads back to the same fields.
void FuzzAgentMessage(const uint8_t* data, size_t size);
