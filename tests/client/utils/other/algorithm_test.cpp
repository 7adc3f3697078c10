// Digests, Base64, AES-256-CBC texts and the response cipher.
#include <gtest/gtest.h>

#include "other/algorithm.h"
#include "other/ciphersettings.h"

namespace {

// The tests share this one object, so a result can depend on what they pass in and on the cipher
// settings, not on which object was made.
Algorithm& algo() { return Algorithm::instance(); }

// Turns pairs of hex digits into raw bytes: "6bc1" gives the two bytes 0x6b and 0xc1. The loop
// looks at both characters of a pair before using them, so an odd last digit is dropped. std::stoi
// throws when a pair does not begin with a hex digit.
std::string Bytes(const char* hex) {
    std::string out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return out;
}

// AES-256-CBC, NIST SP 800-38A F.2.5 (first block).
const std::string kNistKey = Bytes("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
// Sixteen bytes beginning with a zero byte, so it has to stay a std::string with its length; taken
// as a C string it would end before the first byte.
const std::string kNistIv = Bytes("000102030405060708090a0b0c0d0e0f");
const std::string kNistPlain = Bytes("6bc1bee22e409f96e93d7e117393172a");
// The bare block without padding. A padded encryption gives one block more, so the tests compare
// this with the first 16 bytes.
const std::string kNistCipher = Bytes("f58c4c04d6e5f1ba779eabfb5f7bfbd6");
// The same block enciphered with PKCS#7 padding by the openssl command:
//   echo 6bc1...172a | xxd -r -p | openssl enc -aes-256-cbc -K 603d...dff4 -iv 0001...0e0f | base64
const char* const kNistPaddedBase64 = "9YxMBNbl8bp3nqv7X3v71khaXIFRnPN4+jbUK4VH7cA=";

// Response-cipher vectors made outside this code base: MD5 with Python's
// hashlib and RC4 (64-byte key) with OpenSSL's EVP cipher, following the
// message layout: keyC + Base64(RC4(cryptKey, "0000000000" +
// md5(plain + md5(sn))[0..16) + plain)) with the "=" padding dropped, where
// cryptKey = md5(md5(key)) + md5(md5(md5(key)) + keyC).
const char* const kReplyKey = "sky,loom,go";
const char* const kSn = "0123456789ABCDEF0123456789ABCDEF";
struct ReplyVector {
    const char* plain;
    const char* wire;
};
// The plain texts are 40, 41 and 42 bytes long. With the 26 bytes of zeros and digest in front
// that makes 66, 67 and 68, which leave 0, 1 and 2 bytes over after division by 3, hence no, two
// and one "=". Other tests pick entries 0 and 1 by position, so new vectors belong at the end.
const ReplyVector kReplies[] = {
    // Base64 length a multiple of 4 (no padding was dropped).
    {"{\"status\":200,\"msg\":\"ok\",\"data\":{\"n\":1}}",
     "a1b2c3d4qV/aDcgh2LX6W81PKQqyWve6Q9DwFtveY6sJQ1LOPxsHrl+oUuHY6jwzglDlysBMTOuxg19KV4HOHdeQWvvANaGl"},
    // Two "=" dropped.
    {"{\"status\":200,\"msg\":\"ok\",\"data\":{\"n\":12}}",
     "a1b2c3d4qV/aDcgh2LX6W84beV3kCvbsT4L+H9mDZ6sJQ1LOPxsHrl+oUuHY6jwzglDlysBMTOuxg19KV4HOHdeQWvvANe6log"},
    // One "=" dropped.
    {"{\"status\":200,\"msg\":\"ok\",\"data\":{\"n\":123}}",
     "a1b2c3d4qV/aDcgh2LX6W8pOLljlCvW6QtT4TIiIZ/0JQ1LOPxsHrl+oUuHY6jwzglDlysBMTOuxg19KV4HOHdeQWvvANe7rolw"},
};

// The cipher settings are shared by the whole process. Resetting them in TearDown, which also runs
// after a failed assertion, keeps a pair set in one test out of the next.
class AlgorithmCipherKeys : public ::testing::Test {
protected:
    void TearDown() override { CipherSettings::reset(); }
};

}  // namespace

TEST(AlgorithmMd5Hex, GivesTheStandardDigestInEitherCase) {
    struct {
        const char* in;
        const char* lower;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for (const auto& c : cases) {
        std::string lower, upper;
        EXPECT_TRUE(algo().md5Hex(c.in, lower, false));
        EXPECT_TRUE(algo().md5Hex(c.in, upper, true));
        EXPECT_EQ(lower, c.lower);
        // The upper-case digest is derived from the lower-case one; toupper leaves the digits as
        // they are.
        std::string expectUpper = c.lower;
        for (char& ch : expectUpper) ch = static_cast<char>(toupper(ch));
        EXPECT_EQ(upper, expectUpper);
    }
    std::string binary;
    // The explicit length 2 keeps the zero byte in the input; from the bare literal the string
    // would be empty.
    EXPECT_TRUE(algo().md5Hex(std::string("\0\xff", 2), binary, false));
    EXPECT_EQ(binary.size(), 32u);
}

TEST(AlgorithmBase64, BreaksLinesWithCrLfAfterEvery72Characters) {
    std::string bytes;
    for (int i = 0; i < 60; ++i) bytes += static_cast<char>(i);
    // 60 bytes make 80 Base64 characters. The first 54 bytes fill the line of 72, and the last 6
    // give the 8 characters after the break. The text does not end in CRLF.
    const std::string encoded = algo().base64Encode(bytes);
    EXPECT_EQ(encoded,
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1\r\n"
              "Njc4OTo7");
    // The decoder has to skip the line break the encoder put in.
    EXPECT_EQ(algo().base64Decode(encoded), bytes);
    EXPECT_EQ(algo().base64Encode("ab"), "YWI=");
    // One character outside the alphabet spoils the whole text: the result is empty, not the part
    // decoded so far.
    EXPECT_EQ(algo().base64Decode("not*base64"), "");
}

// The first case shows the rule: each of the two "a" becomes "aa", giving four. A search that went
// back to the start of its replacement would find a new "a" each time and not end.
TEST(AlgorithmReplaceAll, NeverSearchesItsOwnReplacements) {
    struct {
        const char* subject;
        const char* from;
        const char* to;
        const char* result;
    } cases[] = {
        {"aa", "a", "aa", "aaaa"},
        {"a\r\nb\r\n", "\r\n", "", "ab"},
        {"abc", "", "x", "abc"},  // an empty pattern changes nothing
        {"abab", "ab", "", ""},
        {"xyz", "q", "r", "xyz"},
    };
    for (const auto& c : cases) {
        std::string s = c.subject;
        algo().replaceAll(s, c.from, c.to);
        EXPECT_EQ(s, c.result);
    }
}

TEST(AlgorithmAes, DeciphersTheNistVectorAndRefusesWrongInput) {
    std::string out = "unchanged";
    // The cipher text is 32 bytes: the block of the standard and a second one that is padding
    // throughout, because a full 16-byte plain text still gets its padding. Removing it leaves
    // exactly the 16 bytes.
    ASSERT_TRUE(algo().aesDecrypt(kNistPaddedBase64, out, kNistKey, kNistIv));
    EXPECT_EQ(out, kNistPlain);

    out = "unchanged";
    // In CBC the IV affects just the first plain block. The padding sits in the second, so it
    // still checks out and the call may return true; what matters is that the text differs.
    EXPECT_FALSE(algo().aesDecrypt(kNistPaddedBase64, out, kNistKey, Bytes("00000000000000000000000000000001")) &&
                 out == kNistPlain);
    EXPECT_FALSE(algo().aesDecrypt("***", out, kNistKey, kNistIv));
    // Key and IV of the wrong size are refused, not read past their end.
    out = "unchanged";
    EXPECT_FALSE(algo().aesDecrypt(kNistPaddedBase64, out, "short", kNistIv));
    EXPECT_FALSE(algo().aesDecrypt(kNistPaddedBase64, out, kNistKey, "short"));
    // A refusal for size leaves the caller's string as it was.
    EXPECT_EQ(out, "unchanged");
}

TEST_F(AlgorithmCipherKeys, EncryptWritesBase64OfBase64UnderTheConfiguredPair) {
    CipherKeys keys = CipherSettings::current();
    // aesEncrypt takes its key and IV from the settings, while the decrypting methods get theirs
    // as arguments, so the pair must be set here first.
    keys.aesKey = kNistKey;
    keys.aesIv = kNistIv;
    ASSERT_TRUE(CipherSettings::set(keys));

    std::string stored;
    ASSERT_TRUE(algo().aesEncrypt(kNistPlain, stored));
    // One decoding gives the openssl text above, the second the raw cipher bytes.
    EXPECT_EQ(algo().base64Decode(stored), kNistPaddedBase64);
    EXPECT_EQ(algo().base64Decode(algo().base64Decode(stored)).substr(0, 16), kNistCipher);

    std::string back;
    ASSERT_TRUE(algo().aesDecryptBase64(stored, back, kNistKey, kNistIv));
    EXPECT_EQ(back, kNistPlain);
    // The single decoding reads the inner Base64 text as cipher text.
    std::string wrong;
    EXPECT_FALSE(algo().aesDecrypt(stored, wrong, kNistKey, kNistIv) && wrong == kNistPlain);
}

TEST_F(AlgorithmCipherKeys, EncryptOutputHasNoLineBreaksAndRoundTrips) {
    // 200 bytes are padded to 208, which take 280 Base64 characters and at least 376 after the
    // second encoding. That is well past 72, so a line break left in would show.
    const std::string plain(200, 'p');
    std::string stored;
    ASSERT_TRUE(algo().aesEncrypt(plain, stored));
    EXPECT_EQ(stored.find_first_of("\r\n"), std::string::npos);
    EXPECT_GT(stored.size(), 72u);
    std::string back;
    ASSERT_TRUE(algo().aesDecryptBase64(stored, back, CipherSettings::aesKey(), CipherSettings::aesIv()));
    EXPECT_EQ(back, plain);
}

TEST_F(AlgorithmCipherKeys, KeysComeFromOneSettingsSourceThatRefusesBadLengths) {
    const CipherKeys d = CipherSettings::defaults();
    EXPECT_EQ(d.replyKey.size(), 11u);
    EXPECT_EQ(d.aesKey.size(), 32u);
    EXPECT_EQ(d.aesIv.size(), 16u);
    CipherKeys bad = d;
    bad.aesKey = "too short";
    EXPECT_FALSE(CipherSettings::set(bad));
    // Starting again from the defaults puts the good AES key back, so this refusal is due to the
    // empty reply key alone.
    bad = d;
    bad.replyKey.clear();
    EXPECT_FALSE(CipherSettings::set(bad));
    // A refused set leaves the current keys in force.
    EXPECT_EQ(CipherSettings::current().aesKey, d.aesKey);
}

TEST(AlgorithmReplyCipher, DeciphersIndependentVectorsWithOrWithoutPadding) {
    for (const ReplyVector& v : kReplies) {
        // The fourth argument chooses the direction: true deciphers, false enciphers.
        EXPECT_EQ(algo().encryptionAndDecryption(v.wire, kSn, kReplyKey, true, 0), v.plain) << v.wire;
    }
    // With the padding put back it reads the same.
    std::string padded = std::string(kReplies[1].wire) + "==";
    // This vector has 90 Base64 characters, so two "=" bring it to 92, a multiple of 4.
    EXPECT_EQ(algo().encryptionAndDecryption(padded, kSn, kReplyKey, true), kReplies[1].plain);
}

TEST(AlgorithmReplyCipher, FailsEmptyOnAnotherSerialKeyTamperingOrShortInput) {
    const std::string wire = kReplies[0].wire;
    // The serial goes into the digest but not into the cipher key. With another serial the text
    // deciphers correctly and then fails the digest comparison, whereas another key already
    // garbles the text.
    EXPECT_EQ(algo().encryptionAndDecryption(wire, "FFFF", kReplyKey, true), "");
    EXPECT_EQ(algo().encryptionAndDecryption(wire, kSn, "other,key,x", true), "");
    std::string tampered = wire;
    // Index 40 is the 33rd Base64 character after the 8 of keyC and holds the top bits of byte 24.
    // Bytes 10 to 25 are the digest, so the comparison fails. Choosing between "A" and "B" makes
    // sure the character really changes.
    tampered[40] = tampered[40] == 'A' ? 'B' : 'A';
    EXPECT_EQ(algo().encryptionAndDecryption(tampered, kSn, kReplyKey, true), "");
    // Seven characters are too few even for keyC.
    EXPECT_EQ(algo().encryptionAndDecryption("a1b2c3d", kSn, kReplyKey, true), "");
    EXPECT_EQ(algo().encryptionAndDecryption("a1b2c3d4AAAA", kSn, kReplyKey, true), "");  // under 26 bytes
    EXPECT_EQ(algo().encryptionAndDecryption("a1b2c3d4!!!!!!!!", kSn, kReplyKey, true), "");  // no Base64
}

TEST(AlgorithmReplyCipher, EncodingThenDecodingGivesTheTextBack) {
    const std::string texts[] = {"", "x", "{\"status\":200,\"msg\":\"成功\",\"data\":[1,2,3]}", std::string(300, 'z')};
    for (const std::string& t : texts) {
        std::string wire = algo().encryptionAndDecryption(t, kSn, kReplyKey, false);
        // Even an empty text carries keyC in front.
        ASSERT_GE(wire.size(), 8u);
        EXPECT_EQ(wire.find('='), std::string::npos);
        EXPECT_EQ(algo().encryptionAndDecryption(wire, kSn, kReplyKey, true), t);
    }
}
