/*
 * Computes MD5 hex digests, converts to and from Base64, and enciphers text in two ways:
 * AES-256-CBC through Poco, and an RC4 stream whose key is built from MD5 digests. Helpers in the
 * anonymous namespace do the Base64, digest and AES work, and the methods combine them. Poco
 * exceptions from hashing, decoding and ciphering are caught here, logged, and turned into false
 * or an empty text. No call leaves state behind for the next one, apart from the one-time set-up
 * of the crypto library before the first AES cipher.
 */
#include "other/algorithm.h"

#include <Poco/Base64Decoder.h>
#include <Poco/Base64Encoder.h>
#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include <Poco/Crypto/Crypto.h>
#include <Poco/DigestEngine.h>
#include <Poco/Exception.h>
#include <Poco/MD5Engine.h>
#include <Poco/StreamCopier.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <sstream>
#include <vector>

#include "other/ciphersettings.h"
#include "tracery.h"

namespace {

// Number of leading characters that carry keyC unenciphered. Encoding and decoding share it, so a
// new value makes texts encoded earlier undecipherable.
const size_t kPrefixLength = 8;
// Stands in for the time value of the encoding direction's key part.
const char* const kEncodeTimeText = "0.00000000 0";

std::string CipherExceptionText(const Poco::Exception& e) { return std::string(e.name()) + "===" + e.message(); }

std::string Md5(const std::string& input) {
    Poco::MD5Engine engine;
    engine.update(input);
    return Poco::DigestEngine::digestToHex(engine.digest());
}

// Throws Poco::DataFormatException on bad input.
std::string DecodeBase64(const std::string& text) {
    std::istringstream in(text);
    Poco::Base64Decoder decoder(in);
    std::string out;
    Poco::StreamCopier::copyToString(decoder, out);
    return out;
}

std::string EncodeBase64(const std::string& bytes) {
    std::ostringstream out;
    {
        Poco::Base64Encoder encoder(out);
        encoder << bytes;
        // close() writes the last partial group with its padding, so it has to come before
        // out.str() is read.
        encoder.close();
    }
    return out.str();
}

// The crypto library is set up by the first cipher, not by the service's
// construction: the first user of the service is the device serial (an MD5,
// which needs no crypto library) on the GUI thread while the main window is
// built, and the set-up (the library's providers) costs milliseconds there.
// The ciphers run on the workers.
void EnsureCrypto() {
    static std::once_flag once;
    // Threads arriving during the set-up wait for it. If it throws, the flag stays unset and the
    // next cipher tries again.
    std::call_once(once, [] { Poco::Crypto::initializeCrypto(); });
}

// The caller owns the returned cipher; both callers hand it to a Cipher::Ptr. A wrong key or IV
// length throws a Poco exception, which their handlers turn into false.
Poco::Crypto::Cipher* MakeAes(const std::string& key, const std::string& iv) {
    EnsureCrypto();
    if (key.size() != 32 || iv.size() != 16) {
        throw Poco::InvalidArgumentException("AES-256-CBC needs a 32-byte key and a 16-byte IV");
    }
    Poco::Crypto::CipherKey::ByteVec k(key.begin(), key.end());
    Poco::Crypto::CipherKey::ByteVec v(iv.begin(), iv.end());
    return Poco::Crypto::CipherFactory::defaultFactory().createCipher(Poco::Crypto::CipherKey("aes-256-cbc", k, v));
}

// Deciphers text that is base64 `layers` times over (AES, key and iv as
// given); false, logged, when it cannot be decoded or deciphered.
bool DecryptAes(std::string text, int layers, std::string& output, const std::string& key, const std::string& iv) {
    try {
        // Each pass strips one Base64 layer, outermost first; what remains is the raw cipher text.
        for (int i = 0; i < layers; ++i) text = DecodeBase64(text);
        Poco::Crypto::Cipher::Ptr cipher(MakeAes(key, iv));
        std::string plain = cipher->decryptString(text, Poco::Crypto::Cipher::ENC_NONE);
        // Assigned only after deciphering succeeded, so a failed call leaves the caller's output
        // as it was.
        output = plain;
        LOG_TRACE("aes text deciphered (%zu bytes)", plain.size());
        return true;
    } catch (const Poco::Exception& e) {
        LOG_ERROR("decrypt exception: %s", CipherExceptionText(e).c_str());
        return false;
    }
}

}  // namespace

Algorithm& Algorithm::instance() {
    static Algorithm algorithm;
    return algorithm;
}

Algorithm::Algorithm() = default;

bool Algorithm::md5Hex(std::string input, std::string& output, bool upperCase) const {
    try {
        std::string hex = Md5(input);
        if (upperCase) {
            std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return static_cast<char>(toupper(c)); });
        }
        output = hex;
        return true;
    } catch (const Poco::Exception& e) {
        LOG_ERROR("Exception: %s", CipherExceptionText(e).c_str());
        return false;
    }
}

std::string Algorithm::base64Encode(std::string input) const {
    return EncodeBase64(input);
}

std::string Algorithm::base64Decode(std::string input) const {
    try {
        // An empty input also gives an empty result, so callers cannot tell it from a failed
        // decode.
        return DecodeBase64(input);
    } catch (const Poco::Exception& e) {
        LOG_ERROR("Exception: %s", CipherExceptionText(e).c_str());
        return std::string();
    }
}

void Algorithm::replaceAll(std::string& subject, std::string from, std::string to) const {
    if (from.empty()) return;
    size_t pos = 0;
    while ((pos = subject.find(from, pos)) != std::string::npos) {
        subject.replace(pos, from.size(), to);
        // Stepping past the inserted text keeps the loop finite when to contains from, as in "a"
        // to "aa". It also means a match formed by a removal stays: taking "\r\n" out of
        // "\r\r\n\n" leaves "\r\n".
        pos += to.size();
    }
}

bool Algorithm::aesDecrypt(std::string text, std::string& output, std::string key, std::string iv) const {
    return DecryptAes(text, 1, output, key, iv);
}

bool Algorithm::aesDecryptBase64(std::string text, std::string& output, std::string key, std::string iv) const {
    return DecryptAes(text, 2, output, key, iv);
}

bool Algorithm::aesEncrypt(std::string plain, std::string& output) const {
    try {
        const CipherKeys keys = CipherSettings::current();
        Poco::Crypto::Cipher::Ptr cipher(MakeAes(keys.aesKey, keys.aesIv));
        std::string inner = EncodeBase64(cipher->encryptString(plain, Poco::Crypto::Cipher::ENC_NONE));
        // The inner text is encoded again, so its line breaks must go first or they would become
        // part of the outer layer's data.
        replaceAll(inner, "\r\n", "");
        std::string outer = EncodeBase64(inner);
        replaceAll(outer, "\r\n", "");
        output = outer;
        return true;
    } catch (const Poco::Exception& e) {
        LOG_ERROR("Exception: %s", CipherExceptionText(e).c_str());
        return false;
    }
}

// text is the data in both directions; plain is not plain text but the second key text, hashed
// into the check value. An empty result means failure, or a deciphered text that was itself empty.
std::string Algorithm::encryptionAndDecryption(std::string text, std::string plain, std::string key, bool decode,
                                               int expiry) const {
    (void)expiry;
    try {
        if (decode) {
            if (text.size() < kPrefixLength) return std::string();
            size_t r = (text.size() - kPrefixLength) % 4;
            // Encoding strips the "=" padding, so it is put back here. A 39-character body has
            // remainder 3 and gets two, one more than it needs; the surplus is cut off below.
            text.append(std::min<size_t>(r, 2), '=');
        }
        std::string keyA, keyB, keyC, keyAC;
        // keyA is the MD5 hex of the MD5 hex of key. md5Hex takes its input by value, so keyA can
        // be both input and output.
        if (!md5Hex(key, keyA, false) || !md5Hex(keyA, keyA, false)) {
            LOG_ERROR("cipher value md5 is error");
            return std::string();
        }
        if (!md5Hex(plain, keyB, false)) {
            LOG_ERROR("plain value md5 is error");
            return std::string();
        }
        if (decode) {
            // The prefix is taken from the text itself, so decoding does not depend on how the
            // encoder chose it.
            keyC = text.substr(0, kPrefixLength);
        } else {
            std::string timeMd5;
            if (!md5Hex(kEncodeTimeText, timeMd5, false)) {
                LOG_ERROR("microtime value md5 is error");
                return std::string();
            }
            keyC = timeMd5.substr(timeMd5.size() - kPrefixLength);
        }
        if (!md5Hex(keyA + keyC, keyAC, false)) {
            LOG_ERROR("keya keyc value md5 is error");
            return std::string();
        }
        // Two 32-character digests make a 64-character key, which depends on both key and the
        // prefix.
        const std::string cryptKey = keyA + keyAC;

        std::string data;
        if (decode) {
            // A "=" left over from the padding step ends the data; only
            // whole groups reach the decoder.
            std::string b64 = text.substr(kPrefixLength);
            size_t used = b64.find_last_not_of('=');
            used = (used == std::string::npos) ? 0 : used + 1;
            // Rounds up to whole groups of four: 39 used characters give 40, which drops the
            // second of the two added "=".
            size_t padded = (used + 3) / 4 * 4;
            if (padded > b64.size()) padded = b64.size();
            data = DecodeBase64(b64.substr(0, padded));
        } else {
            std::string check;
            if (!md5Hex(text + keyB, check, false)) {
                LOG_ERROR("cipher value md5 is error");
                return std::string();
            }
            // Layout before enciphering: ten characters of time field, 16 of check value, then the
            // text from offset 26. The text "abc" makes 29 bytes, which are 39 Base64 characters
            // without padding and 47 with the prefix.
            data = "0000000000" + check.substr(0, 16) + text;
        }

        unsigned char box[256];
        unsigned char rnd[256];
        for (int i = 0; i < 256; ++i) {
            box[i] = static_cast<unsigned char>(i);
            // The 64-character key repeats four times over the 256 entries.
            rnd[i] = static_cast<unsigned char>(cryptKey[static_cast<size_t>(i) % cryptKey.size()]);
        }
        // RC4 key schedule: the key bytes decide how the box is shuffled. The next loop goes on
        // changing the box, so it is rebuilt for each call.
        for (int i = 0, j = 0; i < 256; ++i) {
            j = (j + box[i] + rnd[i]) % 256;
            std::swap(box[i], box[j]);
        }
        std::string output(data.size(), '\0');
        for (size_t n = 0, a = 0, j = 0; n < data.size(); ++n) {
            a = (a + 1) % 256;
            j = (j + box[a]) % 256;
            std::swap(box[a], box[j]);
            // XOR with the key stream is its own inverse, so the same loop enciphers and
            // deciphers.
            output[n] = static_cast<char>(static_cast<unsigned char>(data[n]) ^ box[(box[a] + box[j]) % 256]);
        }

        if (decode) {
            // Anything shorter than the 26-byte header cannot hold a check value.
            if (output.size() < 26) return std::string();
            std::string check;
            if (!md5Hex(output.substr(26) + keyB, check, false)) {
                LOG_ERROR("result value md5 is error");
                return std::string();
            }
            // A wrong key, a wrong second key text or altered data shows up here as a mismatch.
            // The first ten bytes are not compared.
            if (output.compare(10, 16, check, 0, 16) != 0) return std::string();
            return output.substr(26);
        }
        std::string encoded = EncodeBase64(output);
        // Line breaks would upset the length arithmetic that decoding uses to restore the padding.
        replaceAll(encoded, "\r\n", "");
        replaceAll(encoded, "=", "");
        return keyC + encoded;
    } catch (const Poco::Exception& e) {
        LOG_ERROR("encryptionAndDecryption Exception: %s", CipherExceptionText(e).c_str());
        return std::string();
    }
}
