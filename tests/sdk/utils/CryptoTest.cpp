/*
 * Checks MD5, DES in ECB mode and the hex converters against fixed answers, and each encoder
 * against its decoder. Keys, messages and digests are mostly written as hex text, which FromHex
 * and ToHex turn into bytes and back, so a fault in str2hex or hex2str also shows up in the MD5
 * and DES tests. Md5Hex runs the whole init, update and final sequence for the digest tests, while
 * the context tests call the steps themselves to look at the state in between. No state is shared:
 * each test builds its own contexts and buffers.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "Des.h"
#include "HexConv.h"
#include "Md5.h"

namespace {

std::string ToHex(const unsigned char* data, size_t size) {
    // hex2str writes two characters per byte and no terminator, so the string is sized up front. A
    // '?' left in the result marks a position that was not written.
    std::string text(size * 2, '?');
    hex2str(data, static_cast<int>(size), &text[0], 0);
    return text;
}

std::vector<unsigned char> FromHex(const std::string& text) {
    std::vector<unsigned char> bytes(text.size() / 2);
    // The text must have an even length: str2hex returns -1 for an odd one, which cannot equal
    // size / 2. EXPECT is used because gtest's ASSERT macros cannot return from a function that
    // yields a value.
    EXPECT_EQ(str2hex(text.data(), static_cast<int>(text.size()), bytes.data()), static_cast<int>(bytes.size()));
    return bytes;
}

// Feeds the message in the given piece sizes and then whatever is left, so callers need not list
// the last piece. The pieces must not add up to more than the message, or the remaining size would
// wrap around. With "abc" and {1, 1}, done reaches 2 and the last update takes one byte.
std::string Md5Hex(const std::string& message, const std::vector<size_t>& pieces = {}) {
    MD5_CTX context;
    MD5Init(&context);
    std::string copy = message;
    unsigned char* p = reinterpret_cast<unsigned char*>(&copy[0]);
    size_t done = 0;
    for (size_t piece : pieces) {
        MD5Update(&context, p + done, static_cast<unsigned int>(piece));
        done += piece;
    }
    MD5Update(&context, p + done, static_cast<unsigned int>(message.size() - done));
    unsigned char digest[16];
    MD5Final(&context, digest);
    return ToHex(digest, 16);
}

TEST(Md5, Rfc1321Vectors) {
    // The lengths matter for the padding. The 62-byte message leaves no room for the 8-byte length
    // in its first block (62 > 56), so padding spills into a second; the 80-byte one fills a block
    // and carries 16 bytes over.
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Md5Hex(c.message), c.digest) << c.message;
    }
}

TEST(Md5, AnySplitGivesTheSameDigest) {
    EXPECT_EQ(Md5Hex("abc", {1, 1}), "900150983cd24fb0d6963f7d28e17f72");
    // An update of zero bytes must change nothing, at the start as here or at the end as with {3},
    // where nothing is left for the last update.
    EXPECT_EQ(Md5Hex("abc", {0, 2}), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("abc", {3}), "900150983cd24fb0d6963f7d28e17f72");

    // Pieces that straddle block boundaries in every way.
    std::string message;
    // 7 and 256 have no common factor, so the first 256 bytes all differ and a misplaced byte
    // changes the digest. 300 bytes make four blocks of 64 and 44 more.
    for (int i = 0; i < 300; i++) {
        message += static_cast<char>(i * 7 + 3);
    }
    const std::string whole = Md5Hex(message);
    for (size_t step = 1; step <= 130; step++) {
        // The division drops the remainder, which Md5Hex feeds last: step 130 gives two pieces and
        // a rest of 40, step 7 gives 42 pieces and a rest of 6. The steps run from one byte to
        // just over two blocks.
        std::vector<size_t> pieces(message.size() / step, step);
        EXPECT_EQ(Md5Hex(message, pieces), whole) << step;
    }
}

TEST(Md5, ContextLayoutAndCount) {
    // The count comes first, then the state, then the block buffer.
    EXPECT_EQ(offsetof(MD5_CTX, count), 0u);
    // Two 4-byte count words end at 8, four state words at 24 and the 64-byte block at 88, so the
    // structure has no gaps.
    EXPECT_EQ(offsetof(MD5_CTX, state), 8u);
    EXPECT_EQ(offsetof(MD5_CTX, buffer), 24u);
    EXPECT_EQ(sizeof(MD5_CTX), 88u);

    MD5_CTX context;
    MD5Init(&context);
    EXPECT_EQ(context.count[0], 0u);
    EXPECT_EQ(context.count[1], 0u);
    EXPECT_EQ(context.state[0], 0x67452301u);
    EXPECT_EQ(context.state[3], 0x10325476u);

    unsigned char abc[] = {'a', 'b', 'c'};
    MD5Update(&context, abc, 3);
    // The count is in bits: 3 bytes * 8 = 24. Less than a block has arrived, so the bytes just
    // wait in the buffer.
    EXPECT_EQ(context.count[0], 24u);
    EXPECT_EQ(std::memcmp(context.buffer, abc, 3), 0);

    // The bit count carries into the high word.
    context.count[0] = 0xFFFFFFF8u;
    // Eight more bits bring 0xFFFFFFF8 to exactly 2^32: the low word wraps to 0 and the high word
    // becomes 1.
    context.count[1] = 0;
    unsigned char one = 'x';
    MD5Update(&context, &one, 1);
    EXPECT_EQ(context.count[0], 0u);
    EXPECT_EQ(context.count[1], 1u);
}

TEST(Md5, FinalKeepsTheContextAndTransformIsOneBlock) {
    MD5_CTX context;
    MD5Init(&context);
    unsigned char digest[16];
    MD5Final(&context, digest);
    EXPECT_EQ(ToHex(digest, 16), "d41d8cd98f00b204e9800998ecf8427e");
    // Not cleared: the state is the digest, read back as little-endian words.
    unsigned int words[4];
    MD5Decode(words, digest, 16);
    EXPECT_EQ(std::memcmp(words, context.state, sizeof(words)), 0);
    // The padding and the length field are counted too: 56 + 8 bytes after an empty message make
    // 64 bytes, or 512 bits.
    EXPECT_EQ(context.count[0], 512u);

    // One compression of the padded empty message gives the same state.
    unsigned int state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // The remaining bytes are zero, which serves both as the padding and as the 64-bit length of
    // an empty message.
    unsigned char block[64] = {0x80};
    MD5Transform(state, block);
    unsigned char out[16];
    MD5Encode(out, state, 16);
    EXPECT_EQ(ToHex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Md5, EncodeDecodeAreLittleEndian) {
    unsigned int words[2] = {0x04030201u, 0xA0B0C0D0u};
    unsigned char bytes[8];
    // The size is given in bytes, not words. The second word has its top bit set, so a
    // sign-extending shift would show when it is decoded.
    MD5Encode(bytes, words, 8);
    EXPECT_EQ(ToHex(bytes, 8), "01020304d0c0b0a0");
    unsigned int back[2] = {0, 0};
    MD5Decode(back, bytes, 8);
    EXPECT_EQ(back[0], words[0]);
    EXPECT_EQ(back[1], words[1]);
}

TEST(DesEcb, KnownAnswers) {
    // The third case has two blocks, each enciphered on its own as ECB requires. The last key
    // differs from the first only in the lowest bit of its first and last bytes (13 to 12, f1 to
    // f0).
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
        {"0e329232ea6d0d73", "8787878787878787", "0000000000000000"},
        {"0101010101010101", "80000000000000004000000000000000", "95f8a5e5dd31d900dd7f121ca5015619"},
        // The parity bits of the key are ignored.
        {"123457799bbcdff0", "0123456789abcdef", "85e813540f0ab405"},
    };
    for (const auto& c : cases) {
        std::vector<unsigned char> key = FromHex(c.key), plain = FromHex(c.plain);
        std::vector<unsigned char> out(plain.size());
        ASSERT_EQ(des_ecb_encrypt(out.data(), plain.data(), static_cast<unsigned int>(plain.size()), key.data()),
                  static_cast<int>(plain.size()));
        EXPECT_EQ(ToHex(out.data(), out.size()), c.cipher);

        std::vector<unsigned char> back(out.size());
        // The return values differ: encrypting gives the number of bytes written, decrypting gives
        // 0 for success.
        ASSERT_EQ(des_ecb_decrypt(back.data(), out.data(), static_cast<unsigned int>(out.size()), key.data()), 0);
        EXPECT_EQ(ToHex(back.data(), back.size()), c.plain);
    }
}

TEST(DesEcb, ZeroPaddingOfTheLastBlock) {
    std::vector<unsigned char> key = FromHex("0101010101010101");
    // The ninth byte 0x80 is padded to 80 00 00 00 00 00 00 00.
    std::vector<unsigned char> plain = FromHex("400000000000000080");
    // Nine bytes round up to two blocks; the seventeenth byte is a guard that must keep its value.
    std::vector<unsigned char> out(17, 0xEE);
    EXPECT_EQ(des_ecb_encrypt(out.data(), plain.data(), 9, key.data()), 16);
    EXPECT_EQ(ToHex(out.data(), 16), "dd7f121ca501561995f8a5e5dd31d900");
    EXPECT_EQ(out[16], 0xEE);

    std::vector<unsigned char> back(16);
    EXPECT_EQ(des_ecb_decrypt(back.data(), out.data(), 16, key.data()), 0);
    // The padding stays in the output. Only a caller that remembers the length 9 can tell the
    // added zeros from data.
    EXPECT_EQ(ToHex(back.data(), 16), "40000000000000008000000000000000");

    unsigned char eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char eightOut[16] = {0};
    EXPECT_EQ(des_ecb_encrypt(eightOut, eight, 8, key.data()), 8);
    for (int i = 8; i < 16; i++) {
        EXPECT_EQ(eightOut[i], 0) << "no padding block for a whole block";
    }
    unsigned char none = 0xEE;
    EXPECT_EQ(des_ecb_encrypt(&none, eight, 0, key.data()), 0);
    EXPECT_EQ(none, 0xEE);
}

TEST(DesEcb, DecryptNeedsWholeBlocksAndWorksInPlace) {
    std::vector<unsigned char> key = FromHex("133457799bbcdff1");
    unsigned char in[12] = {0};
    unsigned char out[12];
    std::memset(out, 0xEE, sizeof(out));
    // 12 is not a multiple of 8, so nothing is written, not even the first whole block.
    EXPECT_EQ(des_ecb_decrypt(out, in, 12, key.data()), 1);
    for (unsigned char b : out) {
        EXPECT_EQ(b, 0xEE);
    }

    std::vector<unsigned char> buffer = FromHex("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(des_ecb_encrypt(buffer.data(), buffer.data(), 16, key.data()), 16);
    EXPECT_EQ(ToHex(buffer.data(), 16), "85e813540f0ab40585e813540f0ab405");
    EXPECT_EQ(des_ecb_decrypt(buffer.data(), buffer.data(), 16, key.data()), 0);
    EXPECT_EQ(ToHex(buffer.data(), 16), "0123456789abcdef0123456789abcdef");
}

TEST(HexConv, TextToBytes) {
    unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(str2hex("0aFF", 4, out), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xFF);
    EXPECT_EQ(out[2], 0xEE) << "no terminator";

    out[0] = 0xEE;
    // An odd length is refused before the first pair is stored, so out[0] keeps its marker.
    EXPECT_EQ(str2hex("0aF", 3, out), -1);
    EXPECT_EQ(out[0], 0xEE);
    EXPECT_EQ(str2hex("", 0, out), 0);
    EXPECT_EQ(out[0], 0xEE);

    // Other characters count with their own byte value: 0x7A * 16 + 0x7A.
    EXPECT_EQ(str2hex("zz", 2, out), 1);
    // 0x7A0 + 0x7A = 0x81A, of which the byte keeps 0x1A.
    EXPECT_EQ(out[0], 0x1A);
    // The upper half of the byte range is not taken as negative.
    EXPECT_EQ(str2hex("\xff" "0", 2, out), 1);
    // The literal is split in two because a hex escape takes every hex digit that follows: "\xff0"
    // would be a single escape.
    EXPECT_EQ(out[0], static_cast<unsigned char>(0xFF * 16));
}

TEST(HexConv, BytesToText) {
    const unsigned char data[] = {0x0A, 0xFF};
    char out[6] = {'#', '#', '#', '#', '#', '#'};
    // The last argument comes back unchanged as the result, even when there are no bytes to
    // convert.
    EXPECT_EQ(hex2str(data, 2, out, 12345), 12345);
    EXPECT_EQ(std::string(out, 6), "0aff##");
    EXPECT_EQ(hex2str(data, 0, out, -3), -3);
}

}  // namespace
