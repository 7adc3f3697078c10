// The game machine's data-channel messages read byte for byte: every module,
// payloads one byte short of their fields and exactly long enough, a wrong or
// missing mark, URL lengths at the message's end, and pointers that stay
// inside the message they were read from.
#include "DataChannelMessages.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

using namespace datachannel;

namespace {

using Bytes = std::vector<uint8_t>;

// What a case expects besides the result: the module byte and, when read, the
// decoded fields (pointers as offsets into the message, -1 for null).
struct Expected {
    uint8_t module = 0;
    T_DataChannelRumble rumble;
    uint8_t type = 0, hotX = 0, hotY = 0;
    long pngOffset = -1;
    int32_t pngLength = 0;
    uint16_t x = 0, y = 0;
    long urlOffset = -1;
    uint16_t urlLength = 0;
    long messageOffset = -1;
    size_t size = 0;
};

struct ReadCase {
    const char* name;
    Bytes message;
    E_DATA_CHANNEL_READ result;
    Expected expected;
};

Expected Module(uint8_t module) {
    Expected e;
    e.module = module;
    return e;
}

Expected Rumble(uint8_t index, uint16_t left, uint16_t right, uint16_t low, uint16_t high) {
    Expected e = Module(kModuleRumble);
    e.rumble.index = index;
    e.rumble.left = left;
    e.rumble.right = right;
    e.rumble.low = low;
    e.rumble.high = high;
    return e;
}

Expected Cursor(uint8_t type, uint8_t hotX, uint8_t hotY, int32_t pngLength) {
    Expected e = Module(kModuleCursor);
    e.type = type;
    e.hotX = hotX;
    e.hotY = hotY;
    e.pngOffset = 5;
    e.pngLength = pngLength;
    return e;
}

Expected MousePos(uint16_t x, uint16_t y) {
    Expected e = Module(kModuleMousePos);
    e.x = x;
    e.y = y;
    return e;
}

Expected Url(uint16_t length) {
    Expected e = Module(kModuleUrl);
    e.urlOffset = 4;
    e.urlLength = length;
    return e;
}

Expected Whole(uint8_t module, size_t size) {
    Expected e = Module(module);
    e.messageOffset = 0;
    e.size = size;
    return e;
}

Bytes WithTail(Bytes head, size_t tail, uint8_t fill) {
    head.insert(head.end(), tail, fill);
    return head;
}

long Offset(const uint8_t* p, const Bytes& m) { return p == nullptr ? -1 : static_cast<long>(p - m.data()); }

std::vector<ReadCase> Cases() {
    return {
        // The mark.
        {"empty", {}, emDataChannelNotMarked, {}},
        {"mark only", {0xA3}, emDataChannelNotMarked, {}},
        {"wrong mark", {0xA2, 0x07, 0x00, 0x01, 0x00, 0x02}, emDataChannelNotMarked, {}},
        {"module first", {0x04, 0xA3, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}, emDataChannelNotMarked, {}},
        {"input packet", {0x01, 0x0B, 0x02, 0x08, 0x00, 0x00}, emDataChannelNotMarked, {}},

        // 0x04 rumble: 11 bytes; fields big-endian.
        {"rumble", {0xA3, 0x04, 0x02, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}, emDataChannelRead,
         Rumble(2, 0x1234, 0x5678, 0x9ABC, 0xDEF0)},
        {"rumble extreme values", {0xA3, 0x04, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01},
         emDataChannelRead, Rumble(255, 0xFFFF, 0, 0xFFFF, 1)},
        {"rumble trailing bytes", {0xA3, 0x04, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0xEE, 0xEE},
         emDataChannelRead, Rumble(0, 1, 2, 3, 4)},
        {"rumble one short", {0xA3, 0x04, 0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00}, emDataChannelShort,
         Module(kModuleRumble)},
        {"rumble no payload", {0xA3, 0x04}, emDataChannelShort, Module(kModuleRumble)},

        // 0x06 cursor picture: type, hot spot, then the picture to the end.
        {"cursor", WithTail({0xA3, 0x06, 0x02, 0x07, 0x09}, 24, 0x89), emDataChannelRead, Cursor(2, 7, 9, 24)},
        {"cursor empty picture", {0xA3, 0x06, 0x00, 0xFF, 0x80}, emDataChannelRead, Cursor(0, 255, 128, 0)},
        {"cursor one byte picture", {0xA3, 0x06, 0x01, 0x00, 0x00, 0x42}, emDataChannelRead, Cursor(1, 0, 0, 1)},
        {"cursor one short", {0xA3, 0x06, 0x02, 0x07}, emDataChannelShort, Module(kModuleCursor)},
        {"cursor no payload", {0xA3, 0x06}, emDataChannelShort, Module(kModuleCursor)},

        // 0x07 mouse position: x and y, big-endian.
        {"mouse position", {0xA3, 0x07, 0x13, 0x88, 0x27, 0x10}, emDataChannelRead, MousePos(5000, 10000)},
        {"mouse position extremes", {0xA3, 0x07, 0x00, 0x00, 0xFF, 0xFF}, emDataChannelRead, MousePos(0, 0xFFFF)},
        {"mouse position trailing bytes", {0xA3, 0x07, 0x00, 0x01, 0x00, 0x02, 0x03}, emDataChannelRead,
         MousePos(1, 2)},
        {"mouse position one short", {0xA3, 0x07, 0x00, 0x01, 0x00}, emDataChannelShort, Module(kModuleMousePos)},

        // 0x09 and 0x0C: the whole message for their own handlers, however short.
        {"file transfer", {0xA3, 0x09, 0xA3, 0x00, 0x01, 0x00, 0x02}, emDataChannelRead, Whole(kModuleFileTrans, 7)},
        {"file transfer header only", {0xA3, 0x09}, emDataChannelRead, Whole(kModuleFileTrans, 2)},
        {"drive", {0xA3, 0x0C, 0x01, 0x10, 0x00, 0x00, 0x00}, emDataChannelRead, Whole(kModuleDrive, 7)},
        {"drive header only", {0xA3, 0x0C}, emDataChannelRead, Whole(kModuleDrive, 2)},

        // 0x0B URL: a length and that many bytes.
        {"url", {0xA3, 0x0B, 0x00, 0x03, 'a', '/', 'b'}, emDataChannelRead, Url(3)},
        {"url trailing bytes", {0xA3, 0x0B, 0x00, 0x01, 'x', 'y', 'z'}, emDataChannelRead, Url(1)},
        {"url length to the last byte", WithTail({0xA3, 0x0B, 0x01, 0x00}, 256, 'u'), emDataChannelRead, Url(256)},
        {"url length one past the end", WithTail({0xA3, 0x0B, 0x01, 0x00}, 255, 'u'), emDataChannelUrlPastEnd,
         Module(kModuleUrl)},
        {"url length far past the end", {0xA3, 0x0B, 0xFF, 0xFF, 'a'}, emDataChannelUrlPastEnd, Module(kModuleUrl)},
        {"url zero length", {0xA3, 0x0B, 0x00, 0x00, 'a'}, emDataChannelUrlEmpty, Module(kModuleUrl)},
        {"url zero length nothing after", {0xA3, 0x0B, 0x00, 0x00}, emDataChannelUrlEmpty, Module(kModuleUrl)},
        {"url one short of its length field", {0xA3, 0x0B, 0x00}, emDataChannelShort, Module(kModuleUrl)},

        // Modules the session does not know.
        {"unknown module", {0xA3, 0x05, 0x01}, emDataChannelUnknownModule, Module(0x05)},
        {"unknown module header only", {0xA3, 0x00}, emDataChannelUnknownModule, Module(0x00)},
        {"unknown high module", {0xA3, 0xA3}, emDataChannelUnknownModule, Module(0xA3)},
    };
}

class DataChannelRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(DataChannelRead, ReadsFieldsByteForByte) {
    const ReadCase& c = GetParam();
    // A record full of other values: the read must reset it.
    T_DataChannelMessage msg;
    msg.module = 0x77;
    msg.rumble.low = 77;
    msg.cursor.png = reinterpret_cast<const uint8_t*>("x");
    msg.cursor.pngLength = 77;
    msg.mousePos.x = 77;
    msg.url.text = reinterpret_cast<const uint8_t*>("x");
    msg.url.length = 77;
    msg.message = reinterpret_cast<const uint8_t*>("x");
    msg.size = 77;

    const E_DATA_CHANNEL_READ result = ReadDataChannelMessage(c.message.data(), c.message.size(), &msg);
    ASSERT_EQ(result, c.result);
    const Expected& e = c.expected;
    EXPECT_EQ(msg.module, e.module);
    EXPECT_EQ(msg.rumble.index, e.rumble.index);
    EXPECT_EQ(msg.rumble.left, e.rumble.left);
    EXPECT_EQ(msg.rumble.right, e.rumble.right);
    EXPECT_EQ(msg.rumble.low, e.rumble.low);
    EXPECT_EQ(msg.rumble.high, e.rumble.high);
    EXPECT_EQ(msg.cursor.type, e.type);
    EXPECT_EQ(msg.cursor.hotX, e.hotX);
    EXPECT_EQ(msg.cursor.hotY, e.hotY);
    EXPECT_EQ(Offset(msg.cursor.png, c.message), e.pngOffset);
    EXPECT_EQ(msg.cursor.pngLength, e.pngLength);
    EXPECT_EQ(msg.mousePos.x, e.x);
    EXPECT_EQ(msg.mousePos.y, e.y);
    EXPECT_EQ(Offset(msg.url.text, c.message), e.urlOffset);
    EXPECT_EQ(msg.url.length, e.urlLength);
    EXPECT_EQ(Offset(msg.message, c.message), e.messageOffset);
    EXPECT_EQ(msg.size, e.size);
}

std::string CaseName(const ::testing::TestParamInfo<ReadCase>& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += (*p == ' ') ? '_' : *p;
    return name;
}

INSTANTIATE_TEST_SUITE_P(Messages, DataChannelRead, ::testing::ValuesIn(Cases()), CaseName);

TEST(DataChannelReadEdges, NullMessageIsIgnoredWhateverItsSize) {
    T_DataChannelMessage msg;
    msg.module = 0x77;
    EXPECT_EQ(ReadDataChannelMessage(nullptr, 0, &msg), emDataChannelNotMarked);
    EXPECT_EQ(ReadDataChannelMessage(nullptr, 11, &msg), emDataChannelNotMarked);
    EXPECT_EQ(msg.module, 0);
}

// The picture runs to the message's end: a picture as large as the window's
// buffer keeps every byte, and the text of a URL is the bytes after its length.
TEST(DataChannelReadEdges, PictureAndTextAreTheMessagesOwnBytes) {
    Bytes cursor = {0xA3, 0x06, 0x02, 0x01, 0x02};
    for (int i = 0; i < 1 << 20; ++i) cursor.push_back(static_cast<uint8_t>(i * 7));
    T_DataChannelMessage msg;
    ASSERT_EQ(ReadDataChannelMessage(cursor.data(), cursor.size(), &msg), emDataChannelRead);
    ASSERT_EQ(msg.cursor.pngLength, 1 << 20);
    EXPECT_EQ(Bytes(msg.cursor.png, msg.cursor.png + msg.cursor.pngLength), Bytes(cursor.begin() + 5, cursor.end()));

    const Bytes url = {0xA3, 0x0B, 0x00, 0x05, 'h', 't', 't', 'p', ':', '!'};
    ASSERT_EQ(ReadDataChannelMessage(url.data(), url.size(), &msg), emDataChannelRead);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(msg.url.text), msg.url.length), "http:");
}

// The picture's length is handed on as a 32-bit number: the largest that fits
// is read, one more is refused. Only the five header bytes are read, so a
// short buffer stands in for the message.
TEST(DataChannelReadEdges, PictureLengthAtTheLimitOfItsField) {
    const Bytes header = {0xA3, 0x06, 0x02, 0x03, 0x04};
    const size_t largest = static_cast<size_t>(INT32_MAX) + kCursorHeaderSize;
    T_DataChannelMessage msg;
    ASSERT_EQ(ReadDataChannelMessage(header.data(), largest, &msg), emDataChannelRead);
    EXPECT_EQ(msg.cursor.pngLength, INT32_MAX);
    EXPECT_EQ(msg.cursor.png, header.data() + 5);
    EXPECT_EQ(ReadDataChannelMessage(header.data(), largest + 1, &msg), emDataChannelPictureTooLong);
    EXPECT_EQ(msg.module, kModuleCursor);
    EXPECT_EQ(msg.cursor.png, nullptr);
    EXPECT_EQ(msg.cursor.pngLength, 0);
}

}  // namespace
