// Fuzz bodies for the clipboard and file-transfer packets the game machine
// sends (data-channel module 0x09) and the relay mode's frames. Shared by the fuzz program and the corpus
// replay test. Aborts on a broken property; memory faults are the sanitizers'
// to catch.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads the bytes as one packet and checks the record against them: the
// operation byte, names within their limits, reply data inside the packet
// and within the file's size, and a rebuild of what was read giving the same
// bytes.
void FuzzFileTransPacket(const uint8_t* data, size_t size);

// Reads the bytes as a relay frame stream: totals taken one after another as
// the relay thread takes them, each whole frame read and checked against its
// bytes and rebuilt; also makes the failure report of the bytes as a packet.
void FuzzRelayFrames(const uint8_t* data, size_t size);
