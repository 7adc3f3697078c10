/*
 * Turns one raw message into a record by testing the mark, keeping the module byte and switching
 * on it. A module's minimum size is tested before its fields are read, so a short message is
 * refused without touching bytes past its end. Numbers are copied out, while the picture, URL text
 * and handler messages stay pointers into the caller's buffer.
 */
#include "DataChannelMessages.h"

#include <limits>

namespace datachannel {

namespace {

// High byte first: 0x01 0x2C gives 256 + 44 = 300.
uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

E_DATA_CHANNEL_READ ReadDataChannelMessage(const uint8_t* data, size_t size, T_DataChannelMessage* out) {
    *out = T_DataChannelMessage();
    // Null and size are tested before data[0] is read.
    if (data == nullptr || size < kHeaderSize || data[0] != kMark) return emDataChannelNotMarked;
    out->module = data[1];
    switch (out->module) {
    case kModuleRumble:
        if (size < kRumbleSize) return emDataChannelShort;
        out->rumble.index = data[2];
        out->rumble.left = Be16(data + 3);
        out->rumble.right = Be16(data + 5);
        out->rumble.low = Be16(data + 7);
        out->rumble.high = Be16(data + 9);
        return emDataChannelRead;
    case kModuleCursor:
        if (size < kCursorHeaderSize) return emDataChannelShort;
        // A larger rest would not fit the signed pngLength.
        if (size - kCursorHeaderSize > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
            return emDataChannelPictureTooLong;
        out->cursor.type = data[2];
        out->cursor.hotX = data[3];
        out->cursor.hotY = data[4];
        out->cursor.png = data + kCursorHeaderSize;
        out->cursor.pngLength = static_cast<int32_t>(size - kCursorHeaderSize);
        return emDataChannelRead;
    case kModuleMousePos:
        if (size < kMousePosSize) return emDataChannelShort;
        out->mousePos.x = Be16(data + 2);
        out->mousePos.y = Be16(data + 4);
        return emDataChannelRead;
    case kModuleFileTrans:
    case kModuleDrive:
        out->message = data;
        out->size = size;
        return emDataChannelRead;
    case kModuleUrl: {
        if (size < kUrlHeaderSize) return emDataChannelShort;
        const uint16_t length = Be16(data + 2);
        if (length == 0) return emDataChannelUrlEmpty;
        // Size is at least 4 here, so the subtraction cannot wrap; a 10-byte message allows a
        // length up to 6.
        if (static_cast<size_t>(length) > size - kUrlHeaderSize) return emDataChannelUrlPastEnd;
        out->url.text = data + kUrlHeaderSize;
        out->url.length = length;
        return emDataChannelRead;
    }
    default:
        return emDataChannelUnknownModule;
    }
}

}  // namespace datachannel
