/*
 * Converts between bytes and hexadecimal digits in buffers the caller supplies, keeping no state
 * between calls.
 */
#include "HexConv.h"

namespace {

unsigned int DigitValue(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    // An unknown character passes through with its own code: "G0" gives 71 * 16 + 0 = 1136, which
    // str2hex cuts to 112 with & 0xFF.
    return c;
}

}  // namespace

extern "C" int str2hex(const char* text, int length, unsigned char* out) {
    if (length % 2 != 0) {
        return -1;
    }
    for (int i = 0; i < length / 2; i++) {
        unsigned int high = DigitValue(static_cast<unsigned char>(text[2 * i]));
        unsigned int low = DigitValue(static_cast<unsigned char>(text[2 * i + 1]));
        out[i] = static_cast<unsigned char>((high * 16 + low) & 0xFF);
    }
    return length / 2;
}

extern "C" int hex2str(const unsigned char* data, int length, char* out, int value) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < length; i++) {
        out[2 * i] = kDigits[data[i] >> 4];
        out[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return value;
}
