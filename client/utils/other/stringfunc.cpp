/*
 * Wraps the conversions of the win layer so that C strings may be null, and adds bounded copies
 * for plain char buffers. Narrow-to-narrow conversions, where spelled out here, pass through
 * UTF-16. The copy helpers trust the caller for a destination with room for the copied characters
 * and a terminator.
 */
#include "other/stringfunc.h"

#include <algorithm>
#include <cstring>

#include "codepage.h"

namespace {

std::u16string WideOf(const char16_t* text) {
    return text ? std::u16string(text) : std::u16string();
}

}  // namespace

std::string AnsiToUtf8(const char* text) {
    return text ? win::AnsiToUtf8(text) : std::string();
}

std::string AnsiToUtf8(const std::string& text) {
    return win::AnsiToUtf8(text);
}

std::string Utf8ToAnsi(const char* text) {
    return text ? win::WideToAnsi(win::Utf8ToWide(text)) : std::string();
}

std::string Utf8ToAnsi(const std::string& text) {
    return win::WideToAnsi(win::Utf8ToWide(text));
}

std::string AnsiToUtf8Wide(const char* text) {
    return text ? win::WideToUtf8(win::AnsiToWide(text)) : std::string();
}

std::u16string AnsiToWide(const char* text) {
    return text ? win::AnsiToWide(text) : std::u16string();
}

std::u16string AnsiStringToWide(const std::string& text) {
    return win::AnsiToWide(text);
}

std::u16string Utf8ToWide(const char* text) {
    return text ? win::Utf8ToWide(text) : std::u16string();
}

std::string WideToAnsi(const char16_t* text) {
    return win::WideToAnsi(WideOf(text));
}

std::string WideToUtf8(const char16_t* text) {
    return win::WideToUtf8(WideOf(text));
}

std::string WideToLocal(const char16_t* text) {
    return win::WideToAnsi(WideOf(text));
}

std::string WideStringToLocal(const std::u16string& text) {
    // Going through c_str() ends the text at its first zero unit.
    return WideToLocal(text.c_str());
}

int WideToAnsiBuffer(const char16_t* text, char* buffer, size_t size) {
    std::string local = win::WideToAnsi(WideOf(text));
    // The terminator needs a byte of its own: a text of 4 bytes needs a size of at least 5.
    // Lengths are bytes, so a two-byte character counts twice.
    if (!buffer || local.size() + 1 > size) return -1;
    memcpy(buffer, local.c_str(), local.size() + 1);
    return static_cast<int>(local.size());
}

char* StrLeft(char* destination, const char* source, int n) {
    size_t len = strlen(source);
    // A negative n is raised to 0 before the cast; cast directly, -1 would become a huge count and
    // the whole source would be copied.
    size_t count = std::min(len, static_cast<size_t>(std::max(n, 0)));
    memcpy(destination, source, count);
    destination[count] = '\0';
    return destination;
}

char* StrMid(char* destination, const char* source, int n, int start) {
    if (start < 0) start = 0;
    size_t len = strlen(source);
    // A start equal to the length passes and gives an empty text. With "abcdef", n 3 and start 2
    // the result is "cde"; with start 5 it is "f".
    if (len < static_cast<size_t>(start)) return nullptr;
    size_t count = std::min(len - static_cast<size_t>(start), static_cast<size_t>(std::max(n, 0)));
    memcpy(destination, source + start, count);
    destination[count] = '\0';
    return destination;
}

char* StrRight(char* destination, const char* source, int n) {
    size_t len = strlen(source);
    size_t count = std::min(len, static_cast<size_t>(std::max(n, 0)));
    // memmove allows the ranges to overlap, so destination may be source itself.
    memmove(destination, source + len - count, count);
    destination[count] = '\0';
    return destination;
}
