/*
 * Keeps typed values in one text file per key, going through the whole file for each read or
 * change. Reads pass from Load through ReadFile and Parse to KeyFile::Find and take no lock,
 * because a rename always leaves a complete file in place. Changes pass through Modify, which
 * holds StoreLock from before the read until after the rename. Between these steps a value is a
 * type and a byte string; the public methods convert to and from the caller's type. The folder is
 * the shared setting, asked for anew on each call.
 */
#include "registry.h"

#include "foldersetting.h"
#include "sigsafe.h"
#include "tracery.h"
#include "winpath.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

// Store layout: one file per key, "<key as a safe file name>.key", holding
//   TervaneRegistry 1
//   key<TAB><the key as first written>
//   <sz|dword|binary><TAB><value name><TAB><data>
// Names and texts are written with "%XX" for control bytes, "%" and TAB; a
// DWORD as decimal, binary data as hexadecimal. Key and value names are
// matched without regard to ASCII case, as the Windows registry does. Every
// change reads, edits and replaces the whole file under the folder's ".lock"
// (flock), writing a temp file and renaming it over the old one, so readers
// never see half a file and concurrent writers never lose each other's values.

namespace win {

namespace {

// A variable that is set but empty counts as unset. TERVANE_REGISTRY_DIR is taken as the store
// folder itself, while the other two get subfolders added. Without a usable HOME the base is /tmp.
std::string DefaultFolder() {
    const char* dir = getenv("TERVANE_REGISTRY_DIR");
    if (dir && *dir) return dir;
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg) return JoinPath(JoinPath(xdg, "tervane"), "registry");
    const char* home = getenv("HOME");
    return JoinPath(JoinPath(home && *home ? home : "/tmp", ".config/tervane"), "registry");
}

// The range is written out instead of calling tolower, so the result does not depend on the locale
// and bytes from 0x80 up, such as UTF-8 text, pass unchanged.
std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// "HKEY_LOCAL_MACHINE\\SOFTWARE\\X\\" and "hkey_local_machine\\software\\x" name one key.
std::string NormalKey(const std::string& key) {
    size_t start = 0;
    size_t end = key.size();
    while (start < end && key[start] == '\\') ++start;
    while (end > start && key[end - 1] == '\\') --end;
    // A key made only of backslashes leaves start equal to end and gives an empty string, which
    // Load and Modify refuse. Backslashes inside the key are kept, so a doubled one in the middle
    // names a different key.
    return Lower(key.substr(start, end - start));
}

// TAB becomes %09 and newline %0A, so no name or text can break the field split or the line
// reading in Parse. The percent sign itself becomes %25, which is what lets Unescape treat each
// "%" as the start of a code.
std::string Escape(const std::string& s) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    // The loop variable must be unsigned: as a negative char, a byte from 0x80 up would pass the
    // test for control bytes.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '%') {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Returns false at a cut-off or non-hex code; out then holds what was decoded up to that point, so
// callers must check the result before using it.
bool Unescape(const std::string& s, std::string* out) {
    out->clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out->push_back(s[i]);
            continue;
        }
        // Both digits must lie inside the string. In "a%4" the sign is at 1 and the size is 3, so
        // 3 >= 3 fails; in "a%41" the size is 4 and decoding gives 4 * 16 + 1 = 65, "A".
        if (i + 2 >= s.size()) return false;
        int hi = HexDigit(s[i + 1]);
        int lo = HexDigit(s[i + 2]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

struct Value {
    std::string name;
    RegType type = RegType::None;
    std::string data;  // text bytes, binary bytes, or the 4 bytes of a DWORD (little-endian)
};

// One key file in memory. Value names are unique without regard to case, which Parse and SetValue
// keep up. Find returns a pointer into values, valid only until the vector is next added to or
// erased from.
struct KeyFile {
    std::string key;
    std::vector<Value> values;

    Value* Find(const std::string& name) {
        std::string wanted = Lower(name);
        for (Value& v : values) {
            if (Lower(v.name) == wanted) return &v;
        }
        return nullptr;
    }
};

// Empty fields are kept: "sz", TAB, TAB, "abc" gives three parts with an empty name in the middle.
// A value with an empty name or an empty text therefore survives being written and read back.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return parts;
}

std::string ToHex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
    return out;
}

// An odd number of digits is refused before out is touched. Empty input succeeds with empty
// output, so a binary value of no bytes can be stored.
bool FromHex(const std::string& hex, std::string* out) {
    if (hex.size() % 2 != 0) return false;
    out->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]);
        int lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// Shifting fixes the order whatever the host's byte order is: 0x12345678 is stored as 78 56 34 12.
std::string DwordBytes(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

// The step through unsigned char stops a byte such as 0x80 from being sign-extended over the
// higher bytes. If s is shorter than four bytes, the missing high bytes count as zero.
uint32_t DwordOf(const std::string& s) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && i < s.size(); ++i) v |= static_cast<uint32_t>(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
}

// Parses a key file; lines it cannot read are skipped.
KeyFile Parse(const std::string& text) {
    KeyFile kf;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f = SplitTabs(line);
        if (f.size() == 2 && f[0] == "key") {
            Unescape(f[1], &kf.key);
            continue;
        }
        // The heading line holds no TAB, so it splits into one field and is passed over here.
        if (f.size() != 3) continue;
        Value v;
        if (!Unescape(f[1], &v.name)) continue;
        if (f[0] == "sz") {
            v.type = RegType::String;
            if (!Unescape(f[2], &v.data)) continue;
        } else if (f[0] == "dword") {
            char* end = nullptr;
            // strtoul reports overflow through errno and leaves errno alone on success, so it must
            // be cleared first. The check against 0xFFFFFFFF is still needed where unsigned long
            // has 64 bits: 4294967296 parses without an error there but does not fit a DWORD.
            errno = 0;
            unsigned long n = strtoul(f[2].c_str(), &end, 10);
            if (f[2].empty() || *end != '\0' || errno != 0 || n > 0xFFFFFFFFUL) continue;
            v.type = RegType::Dword;
            v.data = DwordBytes(static_cast<uint32_t>(n));
        } else if (f[0] == "binary") {
            v.type = RegType::Binary;
            if (!FromHex(f[2], &v.data)) continue;
        } else {
            continue;
        }
        // Keeps names unique within the key; Find and DeleteValue both stop at the first match and
        // rely on that.
        if (kf.Find(v.name)) continue;  // first one wins
        kf.values.push_back(v);
    }
    return kf;
}

// The inverse of Parse: a new type needs its tag in both, since Parse skips tags it does not know
// and the switch here writes no line for other types.
std::string Serialise(const KeyFile& kf) {
    std::string out = "TervaneRegistry 1\n";
    out += "key\t" + Escape(kf.key) + "\n";
    for (const Value& v : kf.values) {
        switch (v.type) {
            case RegType::String: out += "sz\t" + Escape(v.name) + "\t" + Escape(v.data) + "\n"; break;
            case RegType::Dword: out += "dword\t" + Escape(v.name) + "\t" + std::to_string(DwordOf(v.data)) + "\n"; break;
            case RegType::Binary: out += "binary\t" + Escape(v.name) + "\t" + ToHex(v.data) + "\n"; break;
            default: break;
        }
    }
    return out;
}

// Normalising comes first so that every spelling of a key leads to one file; the spelling itself
// is kept in the file's key line.
std::string KeyPath(const std::string& folder, const std::string& key) {
    return JoinPath(folder, SafeFileName(NormalKey(key)) + ".key");
}

// A missing file is a success with *exists false, while any other failure returns false. Modify
// needs the difference: it may start a new key in the first case but must not overwrite a file it
// could not read.
bool ReadFile(const std::string& path, std::string* text, bool* exists) {
    *exists = false;
    text->clear();
    // With O_NOFOLLOW a symbolic link in the file's place makes open fail with ELOOP, which counts
    // as an error and not as a missing key.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return errno == ENOENT;
    *exists = true;
    char buf[4096];
    while (true) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        if (n == 0) break;
        text->append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

// Replaces the file atomically: temp file in the same folder, then rename.
bool ReplaceFile(const std::string& folder, const std::string& path, const std::string& data) {
    // mkostemp writes the chosen name over the X characters, so it needs a buffer of its own. The
    // file is made in the same folder because rename cannot cross file systems.
    std::string tmpl = JoinPath(folder, ".tmp-XXXXXX");
    int fd = mkostemp(&tmpl[0], O_CLOEXEC);
    if (fd < 0) return false;
    // The data is flushed before the rename, so that after a system crash the key's name does not
    // lead to contents that never reached the disk.
    bool ok = WriteAll(fd, data.data(), data.size()) && fsync(fd) == 0;
    // close stands first in the condition so that it runs even when the write has failed.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmpl.c_str(), path.c_str()) == 0) return true;
    unlink(tmpl.c_str());
    return false;
}

// The store-wide writer lock; threads and processes alike (every holder opens
// the lock file itself, and flock excludes open file descriptions).
class StoreLock {
public:
    // Waits as long as another holder has the lock. A constructor cannot return failure, so the
    // caller must ask Held() before relying on the lock.
    explicit StoreLock(const std::string& folder) {
        std::string path = JoinPath(folder, ".lock");
        fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) return;
        int rc;
        do {
            rc = flock(fd_, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        if (rc != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) close(fd_);  // closing releases the lock
    }
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// False covers an empty key, a missing file and an unreadable one alike; kf is assigned only on
// success.
bool Load(const std::string& key, KeyFile* kf) {
    std::string norm = NormalKey(key);
    if (norm.empty()) return false;
    std::string text;
    bool exists = false;
    if (!ReadFile(KeyPath(Registry::Folder(), key), &text, &exists) || !exists) return false;
    *kf = Parse(text);
    return true;
}

// Reads the key's file, lets `edit` change it and writes it back, all under
// the store lock. `edit` returns false to leave the file untouched.
template <typename Edit>
bool Modify(const std::string& key, bool create, Edit edit) {
    if (NormalKey(key).empty()) return false;
    // Taken once, so the lock, the temp file and the key file stay in one folder even if SetFolder
    // runs on another thread meanwhile.
    std::string folder = Registry::Folder();
    // An early way out that creates neither folder nor lock file when there is nothing to change.
    // The check that counts is repeated after the read under the lock, as the file may vanish in
    // between.
    if (!create && !FileExists(KeyPath(folder, key))) return false;
    if (!MakeFolders(folder, 0700)) {
        LOG_ERROR("registry folder %s cannot be created: %s", folder.c_str(), strerror(errno));
        return false;
    }
    StoreLock lock(folder);
    if (!lock.Held()) {
        LOG_ERROR("registry lock in %s failed: %s", folder.c_str(), strerror(errno));
        return false;
    }
    std::string path = KeyPath(folder, key);
    std::string text;
    bool exists = false;
    // The read must follow the lock: contents read earlier could lack another writer's change, and
    // writing them back would undo it.
    if (!ReadFile(path, &text, &exists)) return false;
    if (!exists && !create) return false;
    KeyFile kf = exists ? Parse(text) : KeyFile();
    // Only a new file, or one without a usable key line, takes the caller's spelling; later calls
    // in another case leave the stored one alone.
    if (kf.key.empty()) kf.key = key;
    if (!edit(&kf)) return false;
    if (!ReplaceFile(folder, path, Serialise(kf))) {
        LOG_ERROR("registry key file %s cannot be written: %s", path.c_str(), strerror(errno));
        return false;
    }
    return true;
}

// Creates the key when it is missing. Setting an existing name replaces its type as well as its
// data, so a text can become a DWORD.
bool SetValue(const std::string& key, const std::string& name, RegType type, const std::string& data) {
    return Modify(key, true, [&](KeyFile* kf) {
        Value* v = kf->Find(name);
        if (!v) {
            kf->values.push_back(Value{name, type, data});
        } else {
            v->type = type;  // the name keeps the case it was created with
            v->data = data;
        }
        return true;
    });
}

bool GetValue(const std::string& key, const std::string& name, RegType type, std::string* data) {
    KeyFile kf;
    if (!Load(key, &kf)) return false;
    Value* v = kf.Find(name);
    // Another type is a failure, not a conversion, and leaves *data untouched.
    if (!v || v->type != type) return false;
    *data = v->data;
    return true;
}

FolderSetting& TheFolder() {
    // Never destroyed: the library's threads may still read settings while
    // a host's exit() runs the static destructors.
    static FolderSetting& folder = *new FolderSetting(DefaultFolder);
    return folder;
}

}  // namespace

void Registry::SetFolder(const std::string& folder) { TheFolder().Set(folder); }

std::string Registry::Folder() { return TheFolder().Get(); }

bool Registry::SetString(const std::string& key, const std::string& name, const std::string& value) {
    return SetValue(key, name, RegType::String, value);
}

bool Registry::SetDword(const std::string& key, const std::string& name, uint32_t value) {
    return SetValue(key, name, RegType::Dword, DwordBytes(value));
}

bool Registry::SetBinary(const std::string& key, const std::string& name, const std::vector<uint8_t>& value) {
    return SetValue(key, name, RegType::Binary, std::string(value.begin(), value.end()));
}

// A null value pointer turns the call into a test for a text of that name. On failure *value keeps
// its old contents; the other two getters work alike.
bool Registry::GetString(const std::string& key, const std::string& name, std::string* value) {
    std::string data;
    if (!GetValue(key, name, RegType::String, &data)) return false;
    if (value) *value = data;
    return true;
}

bool Registry::GetDword(const std::string& key, const std::string& name, uint32_t* value) {
    std::string data;
    if (!GetValue(key, name, RegType::Dword, &data)) return false;
    if (value) *value = DwordOf(data);
    return true;
}

bool Registry::GetBinary(const std::string& key, const std::string& name, std::vector<uint8_t>* value) {
    std::string data;
    if (!GetValue(key, name, RegType::Binary, &data)) return false;
    if (value) value->assign(data.begin(), data.end());
    return true;
}

RegType Registry::TypeOf(const std::string& key, const std::string& name) {
    KeyFile kf;
    if (!Load(key, &kf)) return RegType::None;
    Value* v = kf.Find(name);
    return v ? v->type : RegType::None;
}

// Returns false when the key or the name is missing. The key's file stays even after its last
// value has gone.
bool Registry::DeleteValue(const std::string& key, const std::string& name) {
    return Modify(key, false, [&](KeyFile* kf) {
        std::string wanted = Lower(name);
        for (auto it = kf->values.begin(); it != kf->values.end(); ++it) {
            if (Lower(it->name) == wanted) {
                // erase invalidates the iterator, so the loop must be left at once.
                kf->values.erase(it);
                return true;
            }
        }
        return false;
    });
}

}  // namespace win
