/*
 * Keeps the cipher key texts in one static value guarded by a mutex. Readers get a copy, and a new
 * set is checked before the lock is taken, so a refused set changes nothing. loadFromConfig() goes
 * through current() and set() like outside callers.
 */
#include "other/ciphersettings.h"

#include <mutex>

#include "config/config.h"
#include "tracery.h"

namespace {

std::mutex g_mutex;

// The caller must hold g_mutex, since this hands out a reference to the shared value.
CipherKeys& Current() {
    static CipherKeys keys = CipherSettings::defaults();
    return keys;
}

bool Valid(const CipherKeys& k) {
    return !k.replyKey.empty() && k.aesKey.size() == 32 && k.aesIv.size() == 16 && k.resultKey.size() == 32 &&
           k.resultIv.size() == 16;
}

}  // namespace

CipherKeys CipherSettings::defaults() {
    CipherKeys k;
    k.replyKey = "sky,loom,go";
    k.aesKey = "ftro8ycq28Dxc4JcGWy2kzVUF1DnKKnP";
    k.aesIv = "ekglbRY4HZOdW8nQ";
    k.resultKey = k.aesKey;
    k.resultIv = k.aesIv;
    return k;
}

CipherKeys CipherSettings::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return Current();
}

bool CipherSettings::set(const CipherKeys& keys) {
    if (!Valid(keys)) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    Current() = keys;
    return true;
}

void CipherSettings::reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    Current() = defaults();
}

bool CipherSettings::loadFromConfig() {
    // Works on a copy, so one bad value refuses the whole section: a 31-byte aes_key also keeps a
    // new reply_key out.
    CipherKeys k = current();
    Config& c = Config::instance();
    k.replyKey = c.getValue(false, "Security", "reply_key", k.replyKey);
    k.aesKey = c.getValue(false, "Security", "aes_key", k.aesKey);
    k.aesIv = c.getValue(false, "Security", "aes_iv", k.aesIv);
    k.resultKey = c.getValue(false, "Security", "result_key", k.resultKey);
    k.resultIv = c.getValue(false, "Security", "result_iv", k.resultIv);
    if (!set(k)) {
        LOG_ERROR("cipher settings in [Security] refused (wrong key or IV length)");
        return false;
    }
    return true;
}
