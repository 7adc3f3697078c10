// MD5 digest (RFC 1321) in the classic five-function form.
//
// Exported from winkqsdk. The context keeps the bit count before the state;
// callers that lay the record out themselves rely on this order.
#pragma once

#include <cstdint>

struct MD5_CTX {
    uint32_t count[2];      // message bits processed so far, low word first
    uint32_t state[4];      // digest state A, B, C, D
    unsigned char buffer[64];  // bytes of the current, incomplete block
};

// count = 0, state = the RFC 1321 initial values.
void MD5Init(MD5_CTX* context);
// Adds length bytes to the message.
void MD5Update(MD5_CTX* context, unsigned char* input, unsigned int length);
// Pads, appends the bit length and writes the 16-byte digest. The context is
// left as it is (not cleared).
void MD5Final(MD5_CTX* context, unsigned char digest[16]);
// One compression of a 64-byte block into the state.
void MD5Transform(unsigned int state[4], unsigned char block[64]);
// Writes length bytes: the input words little-endian, four bytes each.
void MD5Encode(unsigned char* output, unsigned int* input, unsigned int length);
// Reads length bytes as little-endian words into output.
void MD5Decode(unsigned int* output, unsigned char* input, unsigned int length);
