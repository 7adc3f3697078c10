// The messages the game machine sends on the streaming link's data channel,
// read into a record. A read function only: no I/O, no logging, no shared
// state, so any thread may call it at any time (the session calls it on the
// streaming library's callback thread).
//
// Lifetime: the record points into the message it was read from (the cursor
// picture, the URL text, the whole message of the modules that have handlers
// of their own); those pointers are valid only while that message is.
//
// Every message starts with the mark 0xA3 and a module byte; the module's
// payload follows. Multi-byte fields are big-endian. Offsets count from the
// start of the message.
//
//   0x04 rumble (at least 11 bytes; bytes past 11 are not read)
//     offset  size  field
//     0       1     0xA3
//     1       1     0x04
//     2       1     gamepad index (player)
//     3       2     left
//     5       2     right
//     7       2     low-frequency motor speed
//     9       2     high-frequency motor speed
//
//   0x06 cursor picture (at least 5 bytes)
//     0       1     0xA3
//     1       1     0x06
//     2       1     type (2: a colour picture; the window hides the cursor
//                   for a picture shorter than 20 bytes)
//     3       1     hot spot x
//     4       1     hot spot y
//     5       n     PNG bytes to the end of the message (n = size - 5, may be 0)
//
//   0x07 mouse position (at least 6 bytes; bytes past 6 are not read)
//     0       1     0xA3
//     1       1     0x07
//     2       2     x, ten-thousandths of the picture's width
//     4       2     y, ten-thousandths of the picture's height
//
//   0x09 clipboard and file transfer, 0x0C drive redirection (at least 2 bytes)
//     0       1     0xA3
//     1       1     0x09 or 0x0C
//     2       ...   the module's own packet: the record keeps the whole
//                   message for that module's handler
//
//   0x0B URL text (at least 4 bytes, and 4 + n)
//     0       1     0xA3
//     1       1     0x0B
//     2       2     text length n (n = 0 is refused with its own reason)
//     4       n     text (bytes past 4 + n are not read)
//
// A message whose first byte is not 0xA3, or that is shorter than two bytes,
// is not the game machine's and is ignored. A module not listed above is
// refused with its module byte kept, so that the caller can name it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace datachannel {

// The mark and module bytes below are fixed by the design.
constexpr uint8_t kMark = 0xA3;

constexpr uint8_t kModuleRumble = 0x04;
constexpr uint8_t kModuleCursor = 0x06;
constexpr uint8_t kModuleMousePos = 0x07;
constexpr uint8_t kModuleFileTrans = 0x09;
constexpr uint8_t kModuleUrl = 0x0B;
constexpr uint8_t kModuleDrive = 0x0C;

// Whole-message sizes below which a module's fixed fields are missing.
constexpr size_t kHeaderSize = 2;
constexpr size_t kRumbleSize = 11;
constexpr size_t kCursorHeaderSize = 5;
constexpr size_t kMousePosSize = 6;
constexpr size_t kUrlHeaderSize = 4;

// What reading one message gave.
enum E_DATA_CHANNEL_READ {
    emDataChannelRead = 0,        // a known module with its fields
    emDataChannelNotMarked,       // null, shorter than 2 bytes, or not 0xA3 first: ignored
    emDataChannelShort,           // shorter than its module's fixed fields: dropped
    emDataChannelUrlEmpty,        // URL text of length 0: log "new url data is error. "
    emDataChannelUrlPastEnd,      // URL length reaches past the message: dropped
    emDataChannelPictureTooLong,  // cursor picture of 2^31 bytes or more: dropped
    emDataChannelUnknownModule,   // module byte not listed: logged with the byte
};

// 0x04: the rumble request as the window's motor record takes it.
typedef struct stDataChannelRumble {
    uint8_t index = 0;
    uint16_t left = 0;
    uint16_t right = 0;
    uint16_t low = 0;
    uint16_t high = 0;
} T_DataChannelRumble;

// 0x06: the cursor picture, pointing into the message.
typedef struct stDataChannelCursor {
    uint8_t type = 0;
    uint8_t hotX = 0;
    uint8_t hotY = 0;
    const uint8_t* png = nullptr;
    int32_t pngLength = 0;  // the message size minus 5
} T_DataChannelCursor;

// 0x07: the remote pointer's position.
typedef struct stDataChannelMousePos {
    uint16_t x = 0;
    uint16_t y = 0;
} T_DataChannelMousePos;

// 0x0B: the URL text, pointing into the message.
typedef struct stDataChannelUrl {
    const uint8_t* text = nullptr;
    uint16_t length = 0;
} T_DataChannelUrl;

// One message read. module is set whenever the message carries the mark and a
// module byte (every result but emDataChannelNotMarked); only the member of
// that module is filled, and only when the result is emDataChannelRead.
// message and size are the whole message for 0x09 and 0x0C.
typedef struct stDataChannelMessage {
    uint8_t module = 0;
    T_DataChannelRumble rumble;
    T_DataChannelCursor cursor;
    T_DataChannelMousePos mousePos;
    T_DataChannelUrl url;
    const uint8_t* message = nullptr;
    size_t size = 0;
} T_DataChannelMessage;

// Reads one received message (size bytes at data; null data reads as
// emDataChannelNotMarked). *out is reset first, then filled as the result
// says; out must not be null.
E_DATA_CHANNEL_READ ReadDataChannelMessage(const uint8_t* data, size_t size, T_DataChannelMessage* out);

}  // namespace datachannel
