// Text conversions between the local code page, UTF-8 and UTF-16, and small
// C-string helpers. The local code page is the system's ANSI code page (936).
// Wide texts are UTF-16. A null input gives an empty result; characters the
// target code page lacks become its default character.
#pragma once

#include <cstddef>
#include <string>

std::string AnsiToUtf8(const char* text);
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const char* text);
std::string Utf8ToAnsi(const std::string& text);
std::string AnsiToUtf8Wide(const char* text);
std::u16string AnsiToWide(const char* text);
std::u16string AnsiStringToWide(const std::string& text);
std::u16string Utf8ToWide(const char* text);
std::string WideToAnsi(const char16_t* text);
std::string WideToUtf8(const char16_t* text);
std::string WideToLocal(const char16_t* text);
std::string WideStringToLocal(const std::u16string& text);
// Writes the local-code-page text and its terminator into buffer (size
// bytes). Returns the converted length, or -1 (buffer untouched) when the
// buffer cannot hold it.
int WideToAnsiBuffer(const char16_t* text, char* buffer, size_t size);

// Copies the first min(n, length) characters of source and a terminator.
char* StrLeft(char* destination, const char* source, int n);
// Copies min(n, length - start) characters from start and a terminator; a
// negative start counts as 0; null when source is shorter than start.
char* StrMid(char* destination, const char* source, int n, int start);
// Copies the last min(n, length) characters and a terminator.
char* StrRight(char* destination, const char* source, int n);
