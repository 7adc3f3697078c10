/*
 * Encrypts short texts for the current user with AES-256-GCM and opens them again, under a random
 * key kept in a private file. Protect and Unprotect each load the key through LoadKey, which makes
 * the file on first use, and wipe their copy once the cipher has been set up with it. A protected
 * text is kPrefix followed by the Base64 form of nonce, ciphertext and tag, in that order. Threads
 * share the folder setting and the key file; a mutex covers the loading of the key, not the cipher
 * work.
 */
#include "dataprotection.h"

#include "foldersetting.h"
#include "tracery.h"
#include "winpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace win {

namespace {

constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;
const char kKeyFile[] = "user.key";
// Bound into every tag: a text protected for another purpose does not open.
const char kLabel[] = "tervane user data v1";

// The first variable that is set and not empty decides. TERVANE_PROTECT_DIR is used as it stands,
// while the other two get subfolders appended.
std::string DefaultFolder() {
    const char* dir = getenv("TERVANE_PROTECT_DIR");
    if (dir && *dir) return dir;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return JoinPath(JoinPath(xdg, "tervane"), "protect");
    const char* home = getenv("HOME");
    return JoinPath(JoinPath(home && *home ? home : "/tmp", ".config/tervane"), "protect");
}

FolderSetting& Setting() {
    // Never destroyed: threads may still ask while exit() runs the static
    // destructors.
    static FolderSetting& setting = *new FolderSetting(&DefaultFolder);
    return setting;
}

// Held around LoadKey. The temporary key file is named after the process id alone, so two threads
// making the key at once would collide on that name; between processes, link() decides.
std::mutex& KeyMutex() {
    static std::mutex m;
    return m;
}

// The folder as a private folder of this user: made 0700 when missing;
// refused when someone else owns it or it is open to others.
bool PrivateFolder(const std::string& folder) {
    if (!FolderExists(folder) && !MakeFolders(folder, 0700)) {
        LOG_ERROR("data protection: cannot make the key folder (errno %d)", errno);
        return false;
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != geteuid()) {
        LOG_ERROR("data protection: the key folder belongs to another account");
        return false;
    }
    // Access for group and others is taken away rather than refused: 0750 & 077 is 050, so the
    // folder becomes 0700. Only a failing chmod turns the folder down. The owner is checked first.
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

// Succeeds only with exactly n bytes: short reads are continued, and an end of file before n is a
// failure that may leave buf partly filled.
bool ReadAll(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const unsigned char* buf, size_t n) {
    size_t put = 0;
    while (put < n) {
        ssize_t w = write(fd, buf + put, n - put);
        if (w < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as a failure, since retrying it could loop for ever.
        if (w <= 0) return false;
        put += static_cast<size_t>(w);
    }
    return true;
}

// Reads the key file, checking that it is this user's own 0600 file.
bool ReadKey(const std::string& path, unsigned char* key) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // Checked on the open descriptor, so the file examined is the file read, even if the name is
    // given to another one meanwhile. The exact size also turns away a file still being written; a
    // mode of 0644 fails because 0644 & 077 is 044.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0 &&
              st.st_size == static_cast<off_t>(kKeyBytes);
    if (!ok) LOG_ERROR("data protection: the key file is not a private file of this user");
    ok = ok && ReadAll(fd, key, kKeyBytes);
    close(fd);
    return ok;
}

// The user's key: read, or made once. A file being written by another
// process is waited for briefly.
bool LoadKey(unsigned char* key) {
    const std::string folder = Setting().Get();
    if (!PrivateFolder(folder)) return false;
    const std::string path = JoinPath(folder, kKeyFile);
    if (ReadKey(path, key)) return true;
    // ReadKey fails alike for a missing and for an unusable file; this tells them apart. A file
    // that exists is never replaced with a new key, because texts protected under the old key
    // could then no longer be opened.
    if (FileExists(path)) {
        // Perhaps another process is still writing it: one short wait.
        usleep(50 * 1000);
        return ReadKey(path, key);
    }
    unsigned char fresh[kKeyBytes];
    if (RAND_bytes(fresh, static_cast<int>(kKeyBytes)) != 1) {
        LOG_ERROR("data protection: no random source");
        return false;
    }
    // Written under a temporary name and linked into place, so a reader
    // never sees a half-written key and only one key ever wins.
    const std::string temp = path + ".tmp." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        LOG_ERROR("data protection: cannot make the key file (errno %d)", errno);
        return false;
    }
    // The key is synced before it gets its final name, so that the name does not come to stand for
    // contents not yet on disk.
    bool ok = WriteAll(fd, fresh, kKeyBytes) && fsync(fd) == 0;
    close(fd);
    // EEXIST means another process linked its key first. That is no error: the key made here is
    // given up and the other one is used.
    if (ok && link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    // After a successful link this removes only the second name; the key stays under path.
    unlink(temp.c_str());
    OPENSSL_cleanse(fresh, sizeof(fresh));
    // Read back from path instead of taken from fresh, so that a process that lost the race
    // returns the winner's key.
    return ok && ReadKey(path, key);
}

std::string Base64Encode(const std::vector<unsigned char>& bytes) {
    // The extra byte is for the NUL that EVP_EncodeBlock appends: 33 bytes need 4 * 11 + 1 = 45,
    // and the resize to the returned 44 cuts it off again.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

bool Base64Decode(const std::string& text, std::vector<unsigned char>* bytes) {
    if (text.empty() || text.size() % 4 != 0) return false;
    // EVP_DecodeBlock by itself skips white space at both ends; this check refuses such text, so
    // that the length test above holds for what is decoded.
    for (char c : text) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              c == '='))
            return false;
    }
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    if (n < 0) return false;
    // EVP_DecodeBlock counts padding as decoded zero bytes: 4 characters ending in "==" give n =
    // 3, of which 1 byte is real. The checks above ensure at least 4 characters, so both indexes
    // exist.
    size_t pad = 0;
    if (text[text.size() - 1] == '=') ++pad;
    if (text[text.size() - 2] == '=') ++pad;
    out.resize(static_cast<size_t>(n) - pad);
    *bytes = std::move(out);
    return true;
}

// Frees the context on every way out. The allocation may have failed, so users test ctx before the
// first call.
struct CipherCtx {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

void DataProtection::SetFolder(const std::string& folder) { Setting().Set(folder); }

std::string DataProtection::Folder() { return Setting().Get(); }

// Looks at the prefix only; whether the rest can be opened shows in Unprotect.
bool DataProtection::LooksProtected(const std::string& text) {
    return text.compare(0, strlen(kPrefix), kPrefix) == 0;
}

// Each call draws a new nonce, so the same text protected twice gives different results. On
// failure *protectedText keeps its value.
bool DataProtection::Protect(const std::string& plain, std::string* protectedText) {
    if (protectedText == nullptr) return false;
    unsigned char key[kKeyBytes];
    {
        std::lock_guard<std::mutex> lock(KeyMutex());
        if (!LoadKey(key)) return false;
    }
    // Room for nonce, ciphertext and tag; GCM adds no padding, so 5 bytes of text take 12 + 5 + 16
    // = 33. An empty text still gives 28.
    std::vector<unsigned char> out(kNonceBytes + plain.size() + kTagBytes);
    bool ok = RAND_bytes(out.data(), static_cast<int>(kNonceBytes)) == 1;
    CipherCtx c;
    int len = 0;
    // The order matters: cipher first, then the nonce length, then key and nonce. The update with
    // a null output feeds kLabel in as authenticated data, which is covered by the tag but not
    // stored.
    ok = ok && c.ctx != nullptr && EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
         EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key, out.data()) == 1 &&
         EVP_EncryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kLabel),
                           static_cast<int>(strlen(kLabel))) == 1;
    OPENSSL_cleanse(key, sizeof(key));
    if (ok && !plain.empty()) {
        ok = EVP_EncryptUpdate(c.ctx, out.data() + kNonceBytes, &len,
                               reinterpret_cast<const unsigned char*>(plain.data()),
                               static_cast<int>(plain.size())) == 1;
    }
    // The tag exists only after the final step, which itself writes no bytes in GCM mode.
    ok = ok && EVP_EncryptFinal_ex(c.ctx, out.data() + kNonceBytes + plain.size(), &len) == 1 &&
         EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                             out.data() + kNonceBytes + plain.size()) == 1;
    if (!ok) {
        LOG_ERROR("data protection: the cipher failed");
        return false;
    }
    *protectedText = std::string(kPrefix) + Base64Encode(out);
    return true;
}

bool DataProtection::Unprotect(const std::string& protectedText, std::string* plain) {
    if (plain == nullptr || !LooksProtected(protectedText)) return false;
    std::vector<unsigned char> bytes;
    if (!Base64Decode(protectedText.substr(strlen(kPrefix)), &bytes)) return false;
    // 28 bytes is the protected form of an empty text. Anything shorter has no room for nonce and
    // tag and would make the subtraction for textBytes wrap.
    if (bytes.size() < kNonceBytes + kTagBytes) return false;
    unsigned char key[kKeyBytes];
    {
        std::lock_guard<std::mutex> lock(KeyMutex());
        if (!LoadKey(key)) return false;
    }
    const size_t textBytes = bytes.size() - kNonceBytes - kTagBytes;
    std::string out(textBytes, '\0');
    CipherCtx c;
    int len = 0;
    bool ok = c.ctx != nullptr && EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
              EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key, bytes.data()) == 1 &&
              EVP_DecryptUpdate(c.ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(kLabel),
                                static_cast<int>(strlen(kLabel))) == 1;
    OPENSSL_cleanse(key, sizeof(key));
    if (ok && textBytes > 0) {
        ok = EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(&out[0]), &len, bytes.data() + kNonceBytes,
                               static_cast<int>(textBytes)) == 1;
    }
    // The expected tag must be set before the final step, which compares it. Until that succeeds,
    // out holds unverified text, so *plain is assigned only afterwards. A wrong key, a changed
    // byte or another label all end in false here.
    ok = ok && EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                                   bytes.data() + kNonceBytes + textBytes) == 1;
    unsigned char tail[16];
    ok = ok && EVP_DecryptFinal_ex(c.ctx, tail, &len) == 1;
    if (!ok) {
        // Text that failed the check is wiped, not handed out.
        OPENSSL_cleanse(&out[0], out.size());
        return false;
    }
    *plain = std::move(out);
    return true;
}

}  // namespace win
