/*
 * Drives the session library's readers with arbitrary bytes and compares each result with a second
 * reading made here or by another library. Data-channel messages are checked field by field
 * against their offsets, and a cursor picture inside one goes on to the PNG decoder with guard
 * bytes behind its buffer. JSON replies are parsed once here and once by the library, and the
 * getters are compared with JsonCpp's own types and with strtoll. Outputs are preset to odd values
 * such as -77 or "unchanged", so that a write on failure shows. Two helpers find and re-checksum
 * pictures for mutators.
 */
#include "SdkFuzz.h"

#include "DataChannelMessages.h"
#include "JsonGetters.h"
#include "SdkLoading.h"
#include "ServicePoster.h"
#include "streamlink.h"

#include <json/json.h>
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// JsonCpp's reader throws on nesting deeper than its limit: that is "not JSON".
bool ParseJson(const std::string& text, Json::Value* root) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), root, &errors);
    } catch (const std::exception&) {
        return false;
    }
}

void Check(bool ok) {
    if (!ok) std::abort();
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Whether a record's pointer and length lie inside the message.
bool Inside(const uint8_t* message, size_t size, const uint8_t* p, long long length) {
    // The length is compared with the room left instead of forming p + length, which could run
    // past the end before it is tested. In a 10-byte message a pointer at offset 6 may have a
    // length of up to 4.
    return p != nullptr && length >= 0 && p >= message && p <= message + size &&
           static_cast<unsigned long long>(length) <= static_cast<unsigned long long>(message + size - p);
}

// Being volatile, it keeps the compiler from dropping the stores and the pixel reads made only for
// their effect.
volatile uint8_t g_sink;

// One of 64 places by a text's hash: a fuzz program sees each new text as
// code it has not reached before.
#define KQ_PLACE(n) \
    case n:         \
        g_sink = n; \
        break;
// The hash is 32-bit FNV-1a, and its remainder by 64 picks the case: "a" hashes to 0xE40C292C and
// lands in place 44. Different texts can share a place, which only makes the signal coarser.
void ReachPlaceOf(const char* text) {
    uint32_t hash = 2166136261u;
    for (const char* p = text; *p != '\0'; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
    switch (hash % 64) {
        KQ_PLACE(0)
        KQ_PLACE(1) KQ_PLACE(2) KQ_PLACE(3) KQ_PLACE(4) KQ_PLACE(5) KQ_PLACE(6) KQ_PLACE(7) KQ_PLACE(8) KQ_PLACE(9)
            KQ_PLACE(10) KQ_PLACE(11) KQ_PLACE(12) KQ_PLACE(13) KQ_PLACE(14) KQ_PLACE(15) KQ_PLACE(16) KQ_PLACE(17)
                KQ_PLACE(18) KQ_PLACE(19) KQ_PLACE(20) KQ_PLACE(21) KQ_PLACE(22) KQ_PLACE(23) KQ_PLACE(24) KQ_PLACE(25)
                    KQ_PLACE(26) KQ_PLACE(27) KQ_PLACE(28) KQ_PLACE(29) KQ_PLACE(30) KQ_PLACE(31) KQ_PLACE(32)
                        KQ_PLACE(33) KQ_PLACE(34) KQ_PLACE(35) KQ_PLACE(36) KQ_PLACE(37) KQ_PLACE(38) KQ_PLACE(39)
                            KQ_PLACE(40) KQ_PLACE(41) KQ_PLACE(42) KQ_PLACE(43) KQ_PLACE(44) KQ_PLACE(45) KQ_PLACE(46)
                                KQ_PLACE(47) KQ_PLACE(48) KQ_PLACE(49) KQ_PLACE(50) KQ_PLACE(51) KQ_PLACE(52)
                                    KQ_PLACE(53) KQ_PLACE(54) KQ_PLACE(55) KQ_PLACE(56) KQ_PLACE(57) KQ_PLACE(58)
                                        KQ_PLACE(59) KQ_PLACE(60) KQ_PLACE(61) KQ_PLACE(62) KQ_PLACE(63)
    }
}
#undef KQ_PLACE

// The PNG library is not instrumented: how far its reader got with a picture
// (its message: the check that stopped it, or none) is made a place the fuzz
// program can see, so inputs that pass one more of its checks are kept. The
// reader's header verdict must agree with the decoder's.
void TraceReader(const uint8_t* data, int length, int rc) {
    // Stops here because a negative length would turn into a huge size_t in the call below.
    if (data == nullptr || length <= 0) return;
    png_image image;
    // libpng's simplified interface wants the structure zeroed and its version set before the
    // first call.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    const bool header = png_image_begin_read_from_memory(&image, data, static_cast<size_t>(length)) != 0;
    // Only this direction is checked: a picture with a good header may still be refused later for
    // its size or its data.
    if (!header) Check(rc == -2);
    ReachPlaceOf(image.message);
    if (header) {
        // Each outcome after a good header gets its own text, and so usually its own place.
        ReachPlaceOf(rc == 0 ? "decoded" : rc == -3 ? "too large" : "data refused");
        // The format flags are hashed as decimal text, so pictures of different colour layouts can
        // count as new as well.
        ReachPlaceOf(std::to_string(image.format).c_str());
    }
    // The picture is never read to its end here, so the reader state that a successful begin keeps
    // has to be released by hand.
    png_image_free(&image);
}

// Decodes a picture as the game window does (CGameWin::SetRemoteCursor):
// into a buffer of kCursorBufferSize; a guard after the buffer must stay as
// it was.
void DecodeCursor(const uint8_t* data, int length, size_t capacity) {
    // Static, so that the megabyte is allocated once and not for every input. Old pixels stay in
    // it between calls.
    static std::vector<uint8_t> buffer(kCursorBufferSize + 64);
    // The guard sits right after capacity, not at the buffer's end, so both must fit.
    Check(capacity + 64 <= buffer.size());
    // Refilled on every call, since capacity changes and an earlier picture may have written over
    // this place.
    std::memset(buffer.data() + capacity, 0xA5, 64);
    // Starting at -1 shows whether a refusal really sets both sizes to 0, as checked below.
    int width = -1, height = -1;
    const int rc = PngToRgba(data, length, buffer.data(), width, height, capacity);
    for (size_t i = 0; i < 64; ++i) Check(buffer[capacity + i] == 0xA5);
    if (rc == 0) {
        Check(width > 0 && height > 0);
        // The product is made in 64 bits so that large sizes cannot overflow an int. A 512 by 512
        // picture needs 1048576 bytes and exactly fills the window's buffer.
        Check(static_cast<unsigned long long>(width) * height * 4 <= capacity);
        g_sink = buffer[0] ^ buffer[static_cast<size_t>(width) * height * 4 - 1];
    } else {
        Check(rc == -1 || rc == -2 || rc == -3);
        Check(width == 0 && height == 0);
    }
    TraceReader(data, length, rc);
}

// A string's reading by the C library (base 10, 64-bit), for comparison.
struct CRead {
    bool whole = false;  // at least one digit and nothing after the number
    bool range = false;  // no overflow of a 64-bit long
    long long value = 0;
};

// strtoll skips leading white space and stops at the first character it cannot use, so " 12"
// counts as whole and "12a" does not. It also stops at a NUL, and a text with one inside ends
// before text.size() and is not whole.
CRead ReadLikeC(const std::string& text) {
    CRead r;
    const char* s = text.c_str();
    char* end = nullptr;
    // strtoll sets errno only on overflow and never clears it, so an old ERANGE would be taken for
    // this text's.
    errno = 0;
    r.value = std::strtoll(s, &end, 10);
    r.range = errno != ERANGE;
    bool digit = false;
    // Without a digit strtoll leaves end at the start, which for an empty text is also its end and
    // would look whole.
    for (const char* p = s; p < end; ++p) digit = digit || (*p >= '0' && *p <= '9');
    r.whole = digit && end == s + text.size();
    return r;
}

// Runs each getter on one value and checks both its answer and what it wrote. Strings, whole
// numbers and the remaining types follow different rules, hence the branches.
void CheckGetters(const Json::Value& value) {
    const bool scalar = !value.isNull() && !value.isArray() && !value.isObject();

    std::string text = "unchanged";
    const bool gotText = GetStringFromJson(value, &text);
    Check(gotText == scalar);
    if (!gotText) Check(text == "unchanged");
    if (value.isString()) Check(text == value.asString());

    int number = 12345;
    const bool gotInt = GetIntFromJson(value, &number);
    if (value.isString()) {
        const CRead c = ReadLikeC(value.asString());
        // The text "3000000000" fits 64 bits but not an int, so the getter must refuse it instead
        // of cutting it down.
        const bool expected = c.whole && c.range && c.value >= INT_MIN && c.value <= INT_MAX;
        Check(gotInt == expected);
        if (expected) Check(number == c.value);
    } else if (value.isIntegral() && !value.isBool()) {
        Check(gotInt == value.isInt());
        if (gotInt) Check(number == value.asInt());
    } else if (!gotInt) {
        Check(number == 12345);
    }

    unsigned int unsignedNumber = 54321;
    const bool gotUInt = GetUIntFromJson(value, &unsignedNumber);
    if (value.isString()) {
        const CRead c = ReadLikeC(value.asString());
        // Only accepted strings are judged, so the getter is free to refuse more than this range.
        if (gotUInt) {
            Check(c.whole && c.range && c.value >= -4294967295LL && c.value <= 4294967295LL);
            // Negative texts wrap modulo 2^32: "-1" gives 4294967295 and "-4294967295" gives 1.
            Check(unsignedNumber == static_cast<unsigned int>(static_cast<unsigned long long>(c.value)));
        }
    } else if (value.isIntegral() && !value.isBool()) {
        Check(gotUInt == value.isUInt());
        if (gotUInt) Check(unsignedNumber == value.asUInt());
    } else if (!gotUInt) {
        Check(unsignedNumber == 54321);
    }

    bool flag = false;
    const bool gotBool = GetBoolFromJson(value, &flag);
    // Only the exact lower-case words count as booleans; "True" or "1" as a string must be
    // refused.
    if (value.isString()) Check(gotBool == (value.asString() == "true" || value.asString() == "false"));
    if (value.isArray() || value.isObject()) Check(!gotBool);

    // Starts with three elements to show that the vector is emptied even when the value is no
    // array.
    std::vector<Json::Value> elements(3);
    const bool gotArray = JsonArrayToValueVector(value, &elements);
    Check(gotArray == value.isArray());
    Check(elements.size() == (gotArray ? value.size() : 0u));
}

}  // namespace

// Checks the verdict first and the record after it. Each refusal must be explained by the bytes
// themselves, and only an accepted message reaches the switch over modules.
void FuzzDataChannel(const uint8_t* data, size_t size) {
    using namespace datachannel;
    T_DataChannelMessage msg;
    const E_DATA_CHANNEL_READ result = ReadDataChannelMessage(data, size, &msg);
    const bool marked = data != nullptr && size >= kHeaderSize && data[0] == kMark;
    Check((result == emDataChannelNotMarked) == !marked);
    if (!marked) {
        Check(msg.module == 0);
        return;
    }
    Check(msg.module == data[1]);
    const bool known = msg.module == kModuleRumble || msg.module == kModuleCursor || msg.module == kModuleMousePos ||
                       msg.module == kModuleFileTrans || msg.module == kModuleUrl || msg.module == kModuleDrive;
    Check((result == emDataChannelUnknownModule) == !known);
    switch (result) {
    case emDataChannelRead:
        break;
    case emDataChannelShort:
        // A short verdict must match the limit of the message's own module, so a wrong limit in
        // the reader shows up here.
        Check((msg.module == kModuleRumble && size < kRumbleSize) ||
              (msg.module == kModuleCursor && size < kCursorHeaderSize) ||
              (msg.module == kModuleMousePos && size < kMousePosSize) ||
              (msg.module == kModuleUrl && size < kUrlHeaderSize));
        return;
    case emDataChannelUrlEmpty:
        Check(msg.module == kModuleUrl && size >= kUrlHeaderSize && Be16(data + 2) == 0);
        return;
    case emDataChannelUrlPastEnd:
        // The header size is tested first, because the unsigned subtraction would wrap on a
        // shorter message.
        Check(msg.module == kModuleUrl && size >= kUrlHeaderSize && Be16(data + 2) > size - kUrlHeaderSize);
        return;
    default:
        // Unknown modules are checked above; a picture of 2 GiB is not fed here.
        Check(result == emDataChannelUnknownModule);
        return;
    }
    switch (msg.module) {
    case kModuleRumble:
        Check(size >= kRumbleSize && msg.rumble.index == data[2] && msg.rumble.left == Be16(data + 3) &&
              msg.rumble.right == Be16(data + 5) && msg.rumble.low == Be16(data + 7) &&
              msg.rumble.high == Be16(data + 9));
        break;
    case kModuleCursor:
        Check(msg.cursor.type == data[2] && msg.cursor.hotX == data[3] && msg.cursor.hotY == data[4]);
        // A message that is all header gives a picture length of 0, which is accepted here and not
        // decoded.
        Check(msg.cursor.png == data + kCursorHeaderSize && msg.cursor.pngLength == static_cast<long long>(size) - 5);
        Check(Inside(data, size, msg.cursor.png, msg.cursor.pngLength));
        // As CGameWin::SetRemoteCursor: short pictures hide the cursor, only
        // type 2 is decoded.
        if (msg.cursor.pngLength >= 20 && msg.cursor.type == 2)
            DecodeCursor(msg.cursor.png, msg.cursor.pngLength, kCursorBufferSize);
        break;
    case kModuleMousePos:
        Check(size >= kMousePosSize && msg.mousePos.x == Be16(data + 2) && msg.mousePos.y == Be16(data + 4));
        break;
    case kModuleFileTrans:
    case kModuleDrive:
        // These two modules are passed on whole, header included, for their own packet readers.
        Check(msg.message == data && msg.size == size);
        break;
    case kModuleUrl:
        Check(msg.url.length > 0 && msg.url.length == Be16(data + 2) && msg.url.text == data + kUrlHeaderSize);
        Check(Inside(data, size, msg.url.text, msg.url.length));
        // Touching the first and last byte lets a sanitizer catch a text that leaves the message.
        g_sink = msg.url.text[0] ^ msg.url.text[msg.url.length - 1];
        break;
    default:
        // A module the reader accepts needs a case above, or its messages abort here.
        Check(false);
    }
}

void FuzzCursorPicture(const uint8_t* data, size_t size) {
    if (size == 0) {
        // With no byte to choose a buffer, the input stands for a null picture.
        DecodeCursor(nullptr, 0, 64);
        return;
    }
    // The first byte picks a small buffer or the window's own.
    const size_t capacity = data[0] < 0x80 ? static_cast<size_t>(data[0]) * 64 : kCursorBufferSize;
    // A first byte of 0x10 gives 1024 bytes, just enough for 16 by 16 pixels, and 0 leaves no room
    // at all. Small buffers bring the decoder's size refusal within reach of small pictures.
    DecodeCursor(data + 1, static_cast<int>(size - 1), capacity);
}

// Works in place and changes nothing but CRC fields, so the length and the chunk layout stay as
// they were.
void RepairPngChecksums(uint8_t* png, size_t size) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png == nullptr || size < sizeof(kSignature) || std::memcmp(png, kSignature, sizeof(kSignature)) != 0) return;
    size_t at = sizeof(kSignature);
    // A chunk: length (4, big-endian), type (4), data, CRC of type and data (4).
    while (size - at >= 12) {
        const uint32_t length = (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) |
                                (uint32_t(png[at + 2]) << 8) | uint32_t(png[at + 3]);
        // A chunk that claims more than is left ends the walk, and its bytes stay untouched. The
        // 12 cannot wrap, since the loop has just tested for it.
        if (length > size - at - 12) return;
        // The CRC leaves out the length field. For a chunk with 13 data bytes it covers 17 bytes
        // from at + 4 and is stored at at + 21.
        const uLong crc = crc32(crc32(0L, Z_NULL, 0), png + at + 4, static_cast<uInt>(length) + 4);
        uint8_t* out = png + at + 8 + length;
        out[0] = static_cast<uint8_t>(crc >> 24);
        out[1] = static_cast<uint8_t>(crc >> 16);
        out[2] = static_cast<uint8_t>(crc >> 8);
        out[3] = static_cast<uint8_t>(crc);
        at += 12 + length;
    }
}

size_t CursorPictureOffset(const uint8_t* data, size_t size) {
    using namespace datachannel;
    // 0 can mean "none" because a real picture always has the header before it. The picture itself
    // is not looked at and may be empty.
    if (data == nullptr || size < kCursorHeaderSize || data[0] != kMark || data[1] != kModuleCursor) return 0;
    return kCursorHeaderSize;
}

void FuzzSdkLoadingReply(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value root;
    const bool json = ParseJson(text, &root);
    // isObject() has to come first, as JsonCpp does not allow isMember() on an array or a plain
    // value.
    const bool hasStatus = json && root.isObject() && root.isMember("status");

    // The login's reading: 0 unless "status" reads wholly as an int.
    int status = -77;
    Check(ParseSdkLoadingReply(text, &status) == json);
    if (json) {
        int expected = 0;
        // The output is reset on failure, so the expectation does not depend on what a failed
        // getter leaves behind.
        if (!GetIntFromWord(root, "status", expected)) expected = 0;
        Check(status == expected);
        if (!hasStatus) Check(status == 0);
    } else {
        Check(status == -77);
    }

    // The statistics poster's reading of the same reply: 200 without a status.
    int posted = -77;
    std::string msg = "unchanged";
    Check(CServicePoster::ParseReply(text, &posted, &msg) == json);
    if (json) {
        int expected = 0;
        if (hasStatus) GetIntFromWord(root, "status", expected);
        // The two readers differ only when the status is missing: {} gives 0 to the login and 200
        // here, while {"status":5} gives 5 to both.
        Check(posted == (hasStatus ? expected : 200));
    } else {
        Check(posted == -77 && msg == "unchanged");
    }
}

void FuzzJsonGetters(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    // The raw bytes as a text value (what a reply's string member may hold).
    CheckGetters(Json::Value(text));

    Json::Value root;
    if (!ParseJson(text, &root)) return;
    // Goes one level deep: the root and its direct elements or members are checked, but not what
    // they contain.
    CheckGetters(root);
    if (root.isArray()) {
        for (const Json::Value& element : root) CheckGetters(element);
    }
    if (root.isObject()) {
        for (const std::string& name : root.getMemberNames()) {
            const Json::Value& member = root[name];
            CheckGetters(member);
            Json::Value copy;
            Check(GetValueFromJsonObject(root, name, &copy) && copy == member);
            std::string viaWord = "unchanged";
            std::string direct = "unchanged";
            // Reading by name and reading the member itself must agree in the answer and in the
            // text, also when both refuse and leave it unchanged.
            Check(GetStringFromWord(root, name, viaWord) == GetStringFromJson(member, &direct));
            Check(viaWord == direct);
            // Both start from the same number so that two refusals compare equal.
            int a = 7, b = 7;
            Check(GetIntFromWord(root, name, a) == GetIntFromJson(member, &b));
            Check(a == b);
        }
        // A member the text cannot have (keys of a parsed text hold no NUL
        // here): not found, nothing written.
        const std::string absentName("\0absent", 7);
        // The name was built with an explicit length of 7, which keeps its leading NUL; a lookup
        // that stopped at the NUL would search for an empty name.
        if (!root.isMember(absentName)) {
            std::string none = "unchanged";
            Check(!GetStringFromWord(root, absentName, none) && none == "unchanged");
        }
    } else {
        Json::Value out;
        // A root that is no object must be refused quietly, where JsonCpp's own member access
        // would raise an error.
        Check(!GetValueFromJsonObject(root, "status", &out));
    }
}
