// Fuzz bodies for what the session library reads from the game machine and
// the back end: data-channel messages (by module), the cursor picture they
// carry, the back-end login reply and the JSON getters every reply goes
// through. Each aborts on a broken property; memory faults are the
// sanitizers' to catch.
#pragma once

#include <cstddef>
#include <cstdint>

// The game window's cursor picture buffer (CGameWin::kCursorBufferSize; the
// replay test, which has the window, checks that they agree).
constexpr size_t kCursorBufferSize = 1048576;

// One received data-channel message read by the wire reader, its record
// checked against the bytes; a cursor picture is decoded as the game window
// does.
void FuzzDataChannel(const uint8_t* data, size_t size);
// A cursor picture (PNG) decoded into a bounded buffer.
void FuzzCursorPicture(const uint8_t* data, size_t size);
// Structure for the fuzz programs' mutators: every whole chunk of the PNG
// that starts at `png` (signature first) gets its CRC recomputed, so that a
// mutated picture passes the reader's checksums and reaches its header and
// data checks. Bytes that are not a PNG are left alone.
void RepairPngChecksums(uint8_t* png, size_t size);
// Where the picture of a data-channel cursor message starts; 0 when the
// message is none.
size_t CursorPictureOffset(const uint8_t* data, size_t size);
// A back-end login reply.
void FuzzSdkLoadingReply(const uint8_t* data, size_t size);
// A JSON text: every getter over the root, its members and elements.
void FuzzJsonGetters(const uint8_t* data, size_t size);
