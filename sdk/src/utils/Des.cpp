/*
 * Encrypts and decrypts buffers with single DES in ECB mode, each 8-byte block on its own. An
 * entry point expands the key into a KeySchedule, passes every block through CryptBlock and wipes
 * the schedule. Decryption uses the same block routine with the round keys stored in reverse
 * order. The permutations and S-boxes come from tables built on first use and only read
 * afterwards, so calls on different threads share no changing state.
 */
#include "Des.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Bit positions are numbered 1..n from the most significant bit, as in the
// standard's tables.
const uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

// The inverse of kIP: kIP moves bit 1 to position 40, and the first entry here brings bit 40 back
// to position 1.
const uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                         38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                         36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                         34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

const uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

// The first 28 entries fill the half c, the last 28 the half d. No entry is a multiple of 8, so
// the lowest bit of every key byte has no effect on the result.
const uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

const uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10,
                          23, 19, 12, 4,  26, 8,  16, 7,  27, 20, 13, 2,
                          41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
                          44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

// The shifts add up to 28, the width of a half, so c and d are back at their starting values after
// the last round.
const uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

const uint8_t kS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,
     0,  15, 7,  4, 14, 2,  13, 1,  10, 6,  12, 11, 9,  5,  3, 8,
     4,  1,  14, 8, 13, 6,  2,  11, 15, 12, 9,  7,  3,  10, 5, 0,
     15, 12, 8,  2, 4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6, 13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10,
     3,  13, 4,  7,  15, 2,  8,  14, 12, 0, 1,  10, 6,  9, 11, 5,
     0,  14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,  9,  3, 2,  15,
     13, 8,  10, 1,  3,  15, 4,  2,  11, 6, 7,  12, 0,  5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,
     13, 7,  0,  9,  3, 4,  6,  10, 2,  8,  5,  14, 12, 11, 15, 1,
     13, 6,  4,  9,  8, 15, 3,  0,  11, 1,  2,  12, 5,  10, 14, 7,
     1,  10, 13, 0,  6, 9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15,
     13, 8,  11, 5, 6,  15, 0,  3,  4,  7, 2, 12, 1,  10, 14, 9,
     10, 6,  9,  0, 12, 11, 7,  13, 15, 1, 3, 14, 5,  2,  8,  4,
     3,  15, 0,  6, 10, 1,  13, 8,  9,  4, 5, 11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0, 14, 9,
     14, 11, 2,  12, 4,  7,  13, 1,  5,  0,  15, 10, 3,  9, 8,  6,
     4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,  6,  3, 0,  14,
     11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4, 5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11,
     10, 15, 4,  2,  7, 12, 9,  5,  6,  1,  13, 14, 0,  11, 3,  8,
     9,  14, 15, 5,  2, 8,  12, 3,  7,  0,  4,  10, 1,  13, 11, 6,
     4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0, 8,  13, 3,  12, 9, 7,  5,  10, 6, 1,
     13, 0,  11, 7,  4,  9, 1,  10, 14, 3,  5, 12, 2,  15, 8, 6,
     1,  4,  11, 13, 12, 3, 7,  14, 10, 15, 6, 8,  0,  5,  9, 2,
     6,  11, 13, 8,  1,  4, 10, 7,  9,  5,  0, 15, 14, 2,  3, 12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,
     1,  15, 13, 8, 10, 3,  7,  4,  12, 5,  6,  11, 0,  14, 9,  2,
     7,  11, 4,  1, 9,  12, 14, 2,  0,  6,  10, 13, 15, 3,  5,  8,
     2,  1,  14, 7, 4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

// Lookup tables built once: the initial and final permutations by input byte,
// and the S-boxes with the P permutation folded in.
struct Tables {
    uint64_t ip[8][256];
    uint64_t fp[8][256];
    uint32_t sp[8][64];

    // out[pos][v] holds the output bits that input byte pos contributes when its value is v. As
    // each output bit comes from a single input bit, OR-ing eight entries gives the whole
    // permutation. For example, kIP starts with 58: src is 57, which is byte 7 and mask 0x40, so
    // ip[7][0x40] has just the top bit set.
    static void BuildPermutation(const uint8_t* table, uint64_t out[8][256]) {
        for (int pos = 0; pos < 8; pos++) {
            for (int v = 0; v < 256; v++) {
                uint64_t r = 0;
                for (int i = 0; i < 64; i++) {
                    int src = table[i] - 1;  // 0-based from the most significant bit
                    if (src / 8 == pos && (v & (0x80 >> (src % 8)))) {
                        r |= uint64_t(1) << (63 - i);
                    }
                }
                out[pos][v] = r;
            }
        }
    }

    Tables() {
        BuildPermutation(kIP, ip);
        BuildPermutation(kFP, fp);
        for (int j = 0; j < 8; j++) {
            for (int v = 0; v < 64; v++) {
                // The outer two bits of the 6-bit value choose the row, the middle four the
                // column. For v = 27 (binary 011011) the row is 1 and the column 13, which is
                // entry 29 of the box.
                int row = ((v >> 4) & 2) | (v & 1);
                int col = (v >> 1) & 0xF;
                // Box 0 fills the top four bits and box 7 the lowest four, the positions that kP
                // refers to.
                uint32_t s = uint32_t(kS[j][row * 16 + col]) << (28 - 4 * j);
                uint32_t p = 0;
                for (int i = 0; i < 32; i++) {
                    if (s & (uint32_t(1) << (32 - kP[i]))) {
                        p |= uint32_t(1) << (31 - i);
                    }
                }
                sp[j][v] = p;
            }
        }
    }
};

const Tables& GetTables() {
    // A local static is initialised once even when several threads make the first call together.
    static const Tables tables;
    return tables;
}

// 16 round keys of 48 bits, each kept as eight 6-bit groups: 128 bytes.
struct KeySchedule {
    uint8_t k[16][8];
};

void WipeSchedule(KeySchedule* ks) {
    // Through a volatile pointer the writes must take place; the compiler could drop a plain
    // memset of an object that is not read again.
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(ks);
    for (size_t i = 0; i < sizeof(*ks); i++) {
        p[i] = 0;
    }
}

void MakeSchedule(const unsigned char* key, bool decrypt, KeySchedule* ks) {
    uint64_t k64 = 0;
    for (int i = 0; i < 8; i++) {
        // The first key byte ends up in the top bits, which matches the tables' numbering from the
        // most significant bit.
        k64 = (k64 << 8) | key[i];
    }
    uint32_t c = 0, d = 0;  // 28 bits each, in the low bits
    for (int i = 0; i < 28; i++) {
        c = (c << 1) | uint32_t((k64 >> (64 - kPC1[i])) & 1);
        d = (d << 1) | uint32_t((k64 >> (64 - kPC1[28 + i])) & 1);
    }
    for (int round = 0; round < 16; round++) {
        for (int s = 0; s < kShifts[round]; s++) {
            // Rotates within 28 bits: the top bit returns at the bottom and the mask removes what
            // was shifted beyond the half.
            c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
            d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
        }
        uint64_t cd = (uint64_t(c) << 28) | d;  // 56 bits
        // When decrypting, the key of round 0 goes to slot 15 and so on, so CryptBlock can read
        // the slots upwards in both directions.
        uint8_t* out = ks->k[decrypt ? 15 - round : round];
        for (int j = 0; j < 8; j++) {
            uint8_t group = 0;
            for (int b = 0; b < 6; b++) {
                // Position 1 of cd is its bit 55, hence the shift by 56 minus the entry: the first
                // entry, 14, reads bit 42.
                group = uint8_t((group << 1) | ((cd >> (56 - kPC2[6 * j + b])) & 1));
            }
            out[j] = group;
        }
        cd = 0;
    }
    c = d = 0;
    k64 = 0;
}

// One lookup per input byte, the most significant first, as BuildPermutation numbers them.
inline uint64_t Permute(const uint64_t table[8][256], uint64_t v) {
    return table[0][(v >> 56) & 0xFF] | table[1][(v >> 48) & 0xFF] | table[2][(v >> 40) & 0xFF] |
           table[3][(v >> 32) & 0xFF] | table[4][(v >> 24) & 0xFF] | table[5][(v >> 16) & 0xFF] |
           table[6][(v >> 8) & 0xFF] | table[7][v & 0xFF];
}

inline uint32_t Feistel(const Tables& t, uint32_t r, const uint8_t* k) {
    // The expansion E: eight overlapping 6-bit groups of r, the first starting
    // at bit 32 and wrapping around.
    uint64_t z = (uint64_t(r & 1) << 33) | (uint64_t(r) << 1) | (r >> 31);
    uint32_t out = 0;
    for (int j = 0; j < 8; j++) {
        // Neighbouring groups start 4 bits apart and share two bits. With r = 1, z has bits 33 and
        // 1 set, so group 0 is 32 and group 7 is 2. The results can be OR-ed because each box's
        // four output bits land in places that no other box uses.
        out |= t.sp[j][((z >> (28 - 4 * j)) & 0x3F) ^ k[j]];
    }
    return out;
}

// The input is read completely before the output is written, so in and out may be the same block.
void CryptBlock(const Tables& t, const KeySchedule& ks, const unsigned char* in, unsigned char* out) {
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) {
        v = (v << 8) | in[i];
    }
    v = Permute(t.ip, v);
    uint32_t l = uint32_t(v >> 32), r = uint32_t(v);
    for (int round = 0; round < 16; round++) {
        uint32_t next = l ^ Feistel(t, r, ks.k[round]);
        l = r;
        r = next;
    }
    // The halves go in swapped, which undoes the exchange of the last round. Without this, running
    // the rounds with reversed keys would not restore the input.
    v = Permute(t.fp, (uint64_t(r) << 32) | l);
    for (int i = 7; i >= 0; i--) {
        out[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

}  // namespace

extern "C" int des_ecb_encrypt(unsigned char* out, const unsigned char* in, unsigned int length,
                               const unsigned char* key) {
    // Computed in 64 bits, because length + 7 could wrap in an unsigned int. A length of 13 gives
    // 16; one whose rounded size does not fit the int result is refused before anything is
    // written.
    unsigned long long rounded = (static_cast<unsigned long long>(length) + 7) / 8 * 8;
    if (rounded > static_cast<unsigned long long>(INT_MAX)) {
        return -1;
    }
    const Tables& t = GetTables();
    KeySchedule ks;
    MakeSchedule(key, false, &ks);
    unsigned int full = length / 8 * 8;
    for (unsigned int i = 0; i < full; i += 8) {
        CryptBlock(t, ks, in + i, out + i);
    }
    // A partial last block is filled up with zero bytes: for length 13, 5 bytes are copied and 3
    // stay zero. out therefore needs room for the rounded size, and the caller must keep the real
    // length, as the padding does not record it.
    if (full < length) {
        unsigned char last[8] = {0};
        std::memcpy(last, in + full, length - full);
        CryptBlock(t, ks, last, out + full);
    }
    WipeSchedule(&ks);
    return static_cast<int>(rounded);
}

extern "C" int des_ecb_decrypt(unsigned char* out, const unsigned char* in, unsigned int length,
                               const unsigned char* key) {
    // Only whole blocks can be decrypted; any other length returns 1 with out untouched. Success
    // is 0 here, whereas des_ecb_encrypt returns the number of bytes written.
    if (length % 8 != 0) {
        return 1;
    }
    const Tables& t = GetTables();
    KeySchedule ks;
    MakeSchedule(key, true, &ks);
    // Writes exactly length bytes, including any zero padding added by the encryption.
    for (unsigned int i = 0; i < length; i += 8) {
        CryptBlock(t, ks, in + i, out + i);
    }
    WipeSchedule(&ks);
    return 0;
}
