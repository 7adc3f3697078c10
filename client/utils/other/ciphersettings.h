// The key texts of the client's ciphers, held in one place.
//
// - reply key: the response cipher's key text, shared with the back end
//   (Algorithm::encryptionAndDecryption);
// - saved-logins key and IV: the AES-256-CBC pair of Algorithm::aesEncrypt
//   and of the reader of the saved game-platform logins;
// - result key and IV: the AES-256-CBC pair with which the "result" fields of
//   the back end's play replies are deciphered.
//
// Each starts at the installation's value and can be replaced: by set(), or
// by loadFromConfig(), which reads the [Security] section of the common
// configuration file (reply_key, aes_key, aes_iv, result_key, result_iv) and
// keeps the current value of every key that is absent. The texts are never
// logged. Thread-safe.
#pragma once

#include <string>

struct CipherKeys {
    std::string replyKey;
    std::string aesKey;     // 32 bytes
    std::string aesIv;      // 16 bytes
    std::string resultKey;  // 32 bytes
    std::string resultIv;   // 16 bytes
};

class CipherSettings {
public:
    // The installation's values.
    static CipherKeys defaults();
    // The values in force.
    static CipherKeys current();
    // Replaces the values; false (nothing changed) when the reply key is
    // empty or a key or IV has the wrong length.
    static bool set(const CipherKeys& keys);
    // Back to the installation's values.
    static void reset();
    // Reads [Security] of the common file; false when a value read there is
    // refused by set() (the values then stay as they were).
    static bool loadFromConfig();

    static std::string replyKey() { return current().replyKey; }
    static std::string aesKey() { return current().aesKey; }
    static std::string aesIv() { return current().aesIv; }
    static std::string resultKey() { return current().resultKey; }
    static std::string resultIv() { return current().resultIv; }
};
