// Digests and ciphers of the client: MD5 as hex text, Base64, AES-256-CBC
// texts and the back end's response cipher. Stateless; every operation may
// run on any thread. Failures are returned (false or an empty text), never
// thrown.
#pragma once

#include <string>

class Algorithm {
public:
    static Algorithm& instance();

    // MD5 of the bytes as 32 hex characters, upper case when asked.
    bool md5Hex(std::string input, std::string& output, bool upperCase) const;
    // Base64 with "=" padding and a CR LF after every 72 output characters.
    std::string base64Encode(std::string input) const;
    // The decoded bytes; empty when the text is no Base64.
    std::string base64Decode(std::string input) const;
    // Replaces every occurrence of from by to; replacements are not searched
    // again. An empty from changes nothing.
    void replaceAll(std::string& subject, std::string from, std::string to) const;

    // Base64 text -> AES-256-CBC (PKCS#7) -> plain text. key: 32 bytes, iv: 16.
    bool aesDecrypt(std::string text, std::string& output, std::string key, std::string iv) const;
    // Base64 of Base64 cipher text (what aesEncrypt writes) -> plain text.
    bool aesDecryptBase64(std::string text, std::string& output, std::string key, std::string iv) const;
    // Plain text -> AES-256-CBC under the saved-logins key and IV of
    // CipherSettings -> Base64 -> Base64, both without line breaks.
    bool aesEncrypt(std::string plain, std::string& output) const;

    // The back end's response cipher. decode: the plain text of an
    // enciphered reply keyed by the key text and the second key text (the
    // device serial); empty when it does not decipher. Encoding gives the
    // enciphered form. expiry is accepted for callers and not used: the time
    // field is neither written nor examined.
    std::string encryptionAndDecryption(std::string text, std::string plain, std::string key, bool decode,
                                        int expiry = 0) const;

    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;

private:
    Algorithm();
    ~Algorithm() = default;
};
