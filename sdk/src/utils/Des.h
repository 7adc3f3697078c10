// Single DES (FIPS 46-3) in ECB mode.
//
// Exported from winkqsdk under these bare names. The key is 8 bytes; its
// parity bits are ignored. Both functions wipe their key schedule before they
// return.
#pragma once

extern "C" {

// Encrypts in block by block into out and returns the output length: length
// rounded up to a multiple of 8 (0 for 0). A final incomplete block is padded
// with zero bytes; a length that is already a multiple of 8 gets no padding
// block. out must hold the rounded length; in and out may be the same buffer.
// Returns -1 and writes nothing when the rounded length does not fit an int.
int des_ecb_encrypt(unsigned char* out, const unsigned char* in, unsigned int length, const unsigned char* key);

// Decrypts every 8-byte block of in into out and returns 0; returns 1 and
// writes nothing when length is not a multiple of 8. Padding is not removed.
int des_ecb_decrypt(unsigned char* out, const unsigned char* in, unsigned int length, const unsigned char* key);

}
