// Conversion between bytes and hexadecimal text.
//
// Exported from winkqsdk under these bare names. length must not be negative.
#pragma once

extern "C" {

// Parses length characters of hexadecimal text into length / 2 bytes and
// returns length / 2; returns -1 and writes nothing when length is odd.
// '0'..'9', 'A'..'F' and 'a'..'f' count 0..15; any other character counts with
// its own byte value (no error). Each byte is (high * 16 + low) modulo 256.
// No terminator is written.
int str2hex(const char* text, int length, unsigned char* out);  // name fixed by the design

// Writes each of the length bytes as two lower-case hexadecimal digits, high
// nibble first: exactly 2 * length characters, no separator, no terminator.
// Returns value unchanged.
int hex2str(const unsigned char* data, int length, char* out, int value);  // name fixed by the design

}
