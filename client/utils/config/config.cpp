#include "config/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/Util/IniFileConfiguration.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "namedmutex.h"
#include "sigsafe.h"
#include "textutil.h"
#include "tracery.h"
#include "winpath.h"

namespace {

const char* const kMutexName = "Tools_EB521FA64AE5492BBB8E84FB8BCFA64F";
const char* const kCommonFileName = "Vantconf.cfg";

struct DefaultValue {
    const char* section;
    const char* key;
    const char* value;
};

// Seeded into every per-user file, in this order, for the keys it lacks.
const DefaultValue kUserDefaults[] = {
    {"CLISetting", "pixel", "auto"},          {"CLISetting", "fps", "auto"},
    {"CLISetting", "decode_type", "auto"},    {"CLISetting", "auto_start", "1"},
    {"CLISetting", "free_off", "0"},          {"CLISetting", "free_time", "10"},
    {"CLISetting", "full_screen", "0"},       {"CLISetting", "screen_zoom", "1"},
    {"CLISetting", "internet_info", "0"},     {"CLISetting", "screen_display", "0"},
    {"CLISetting", "manipulation_info", "0"}, {"CLISetting", "chat_message", "0"},
    {"CLISetting", "key_1", "Alt+`"},         {"CLISetting", "key_2", "Alt+0"},
    {"CLISetting", "key_3", "Alt+1"},         {"SVRSetting", "pixel", "auto"},
    {"SVRSetting", "fps", "auto"},            {"SVRSetting", "encode_type", "auto"},
    {"SVRSetting", "safe_mode", "1"},         {"SVRSetting", "password", ""},
    {"SVRSetting", "mute", "0"},              {"SVRSetting", "is_notice", "1"},
};

std::string ConfigExceptionText(const Poco::Exception& e) { return std::string(e.name()) + "===" + e.message(); }

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// A line of the file without its line end, and the line end it had.
struct Line {
    std::string text;
    std::string end;
};

std::vector<Line> SplitLines(const std::string& content) {
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t nl = content.find('\n', pos);
        Line line;
        if (nl == std::string::npos) {
            line.text = content.substr(pos);
            pos = content.size();
        } else {
            line.text = content.substr(pos, nl - pos);
            line.end = "\n";
            pos = nl + 1;
        }
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.end = "\r" + line.end;
        }
        lines.push_back(line);
    }
    return lines;
}

// The section name of a "[name]" line; false for other lines.
bool SectionOf(const std::string& text, std::string* name) {
    std::string t = win::Trim(text);
    if (t.size() < 2 || t.front() != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    *name = win::Trim(t.substr(1, close - 1));
    return true;
}

// Sets section.key to value in the INI text, as the profile writer does: the
// key's line is replaced, or a line is added at the end of its section, or
// the section is appended to the text.
std::string ApplyWrite(const std::string& content, const std::string& section, const std::string& key,
                       const std::string& value) {
    std::vector<Line> lines = SplitLines(content);
    const std::string newLine = key + "=" + value;
    int sectionStart = -1;
    int lastInSection = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string name;
        if (SectionOf(lines[i].text, &name)) {
            if (sectionStart >= 0) break;  // the next section starts
            if (EqualNoCase(name, section)) {
                sectionStart = static_cast<int>(i);
                lastInSection = static_cast<int>(i);
            }
            continue;
        }
        if (sectionStart < 0) continue;
        std::string t = win::Trim(lines[i].text);
        if (t.empty()) continue;
        lastInSection = static_cast<int>(i);
        if (t[0] == ';' || t[0] == '#') continue;
        size_t eq = t.find('=');
        if (eq != std::string::npos && EqualNoCase(win::Trim(t.substr(0, eq)), key)) {
            lines[i].text = win::Trim(t.substr(0, eq)) + "=" + value;
            std::string out;
            for (const Line& l : lines) out += l.text + l.end;
            return out;
        }
    }
    std::string out;
    if (sectionStart >= 0) {
        for (size_t i = 0; i < lines.size(); ++i) {
            Line l = lines[i];
            if (static_cast<int>(i) == lastInSection && l.end.empty()) l.end = "\r\n";
            out += l.text + l.end;
            if (static_cast<int>(i) == lastInSection) out += newLine + "\r\n";
        }
        return out;
    }
    out = content;
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out += "[" + section + "]\r\n" + newLine + "\r\n";
    return out;
}

// Poco's INI reader for the file at fsPath. Anything but a regular file (a
// folder, a device) is refused with Poco's open-file exception, as a missing
// file is refused with its not-found one: the reader loops for ever on a
// stream that fails without reaching its end, as reading a folder does.
Poco::AutoPtr<Poco::Util::IniFileConfiguration> LoadIni(const std::string& fsPath) {
    struct stat st;
    if (stat(fsPath.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw Poco::OpenFileException("not a regular file", fsPath);
    }
    return Poco::AutoPtr<Poco::Util::IniFileConfiguration>(new Poco::Util::IniFileConfiguration(fsPath));
}

bool ReadWholeFile(const std::string& path, std::string* content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    *content = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The settings files hold keys and the signed-in user's settings: they are
// for their owner alone. A missing file is created 0600 whatever the umask.
void CreatePrivateFile(const std::string& fsPath) {
    const int fd = open(fsPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
    } else if (errno != EEXIST) {
        throw Poco::CreateFileException(strerror(errno), fsPath);
    }
}

// An existing file that a group or others may read (one written by an
// earlier build, or by hand) is closed to them.
void KeepPrivate(const std::string& fsPath) {
    struct stat st;
    if (stat(fsPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0) return;
    if (chmod(fsPath.c_str(), st.st_mode & 07700) != 0) {
        LOG_ERROR("config file %s could not be made private: %s", fsPath.c_str(), strerror(errno));
    }
}

// Replaces the file's content at once (a temp file renamed over it), keeping
// its owner's permission bits; the result is never open to a group or others.
// The temp file is made for this user alone and takes those bits before any
// byte is written, so that a write cut short never leaves the content open to
// more than the file itself.
bool ReplaceFile(const std::string& path, const std::string& content) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    const std::string temp = path + ".tmp" + std::to_string(getpid());
    unlink(temp.c_str());  // the leftover of a write of an earlier process with this id
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = fchmod(fd, st.st_mode & 07700) == 0 && win::WriteAll(fd, content.data(), content.size());
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        errno = error;
        return false;
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int renameErrno = errno;
        unlink(temp.c_str());
        errno = renameErrno;
        return false;
    }
    return true;
}

}  // namespace

class Config::Guard {
public:
    explicit Guard(Config& c) : m_config(c), m_lock(c.m_threadLock) {
        m_held = m_config.m_pLock && m_config.m_pLock->Lock(-1);
        if (!m_held) LOG_ERROR("config lock %s not taken", kMutexName);
    }
    ~Guard() {
        if (m_held) m_config.m_pLock->Unlock();
    }

private:
    Config& m_config;
    std::lock_guard<std::mutex> m_lock;
    bool m_held = false;
};

std::string Config::applyProfileWrite(const std::string& content, const std::string& section,
                                      const std::string& key, const std::string& value) {
    return ApplyWrite(content, section, key, value);
}

Config& Config::instance() {
    static Config config;
    return config;
}

Config::Config() : m_pLock(new win::NamedMutex(kMutexName)) {}

Config::~Config() {
    delete m_pLock;
}

bool Config::isSafeName(const std::string& name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool Config::isSafeValue(const std::string& value) {
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool Config::isSafeUserId(const std::string& user) {
    if (user.empty()) return false;
    for (unsigned char c : user) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string Config::toUtf8Path(std::string path) {
    return win::FsPath(path);
}

bool Config::fileExists(std::string path) {
    return access(toUtf8Path(path).c_str(), F_OK) == 0;
}

std::string Config::commonFilePath() {
    Guard guard(*this);
    return m_strConfPath;
}

std::string Config::userFilePath() {
    Guard guard(*this);
    return m_strUserConfPath;
}

void Config::initConf(std::string dir) {
    Guard guard(*this);
    try {
        Poco::File(toUtf8Path(dir)).createDirectories();
        m_strConfPath = win::JoinPath(dir, kCommonFileName);
        LOG_TRACE("config = %s", m_strConfPath.c_str());
        CreatePrivateFile(toUtf8Path(m_strConfPath));
        KeepPrivate(toUtf8Path(m_strConfPath));
    } catch (const Poco::Exception& e) {
        LOG_ERROR("initConf exception: %s", ConfigExceptionText(e).c_str());
    }
}

void Config::initUserConf(std::string user, std::string dir) {
    if (!isSafeUserId(user)) {
        LOG_ERROR("initUserConf refused: user id [%s] is not a safe name", user.c_str());
        return;
    }
    Guard guard(*this);
    try {
        const std::string folder = win::JoinPath(dir, user);
        Poco::File(toUtf8Path(folder)).createDirectories();
        m_strUserConfPath = win::JoinPath(folder, user);
        LOG_TRACE("user config = %s", m_strUserConfPath.c_str());
        const std::string fsPath = toUtf8Path(m_strUserConfPath);
        CreatePrivateFile(fsPath);
        KeepPrivate(fsPath);

        Poco::AutoPtr<Poco::Util::IniFileConfiguration> ini = LoadIni(fsPath);
        std::string content;
        if (!ReadWholeFile(fsPath, &content)) {
            LOG_ERROR("initConf exception: %s", ("ReadFile===" + fsPath).c_str());
            return;
        }
        bool changed = false;
        for (const DefaultValue& d : kUserDefaults) {
            char keyPath[100];
            snprintf(keyPath, sizeof(keyPath), "%s.%s", d.section, d.key);
            if (ini->hasProperty(keyPath)) continue;
            content = ApplyWrite(content, d.section, d.key, d.value);
            changed = true;
        }
        if (changed && !ReplaceFile(fsPath, content)) {
            LOG_ERROR("initConf exception: %s", ("WriteFile===" + fsPath + " " + strerror(errno)).c_str());
        }
    } catch (const Poco::Exception& e) {
        LOG_ERROR("initConf exception: %s", ConfigExceptionText(e).c_str());
    }
}

std::string Config::getValue(bool userFile, std::string section, std::string key, std::string defaultValue) {
    std::string result = defaultValue;
    if (!isSafeName(section) || !isSafeName(key)) {
        LOG_ERROR("get %s exception: %s", key.c_str(), "InvalidArgument===section or key name refused");
        return result;
    }
    Guard guard(*this);
    const std::string path = userFile ? m_strUserConfPath : m_strConfPath;
    if (path.empty()) {
        LOG_ERROR("fileUserName is null");
        return result;
    }
    try {
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> ini = LoadIni(toUtf8Path(path));
        const std::string keyPath = section + "." + key;
        if (ini->hasProperty(keyPath)) result = ini->getString(keyPath);
    } catch (const Poco::Exception& e) {
        LOG_ERROR("get %s exception: %s", key.c_str(), ConfigExceptionText(e).c_str());
    }
    return result;
}

bool Config::setValue(bool userFile, std::string section, std::string key, std::string value) {
    if (!isSafeName(section) || !isSafeName(key)) {
        LOG_ERROR("setValue exception: %s", "InvalidArgument===section or key name refused");
        return false;
    }
    if (!isSafeValue(value)) {
        LOG_ERROR("setValue exception: %s [%s]", "InvalidArgument===value with a line break, NUL or leading [ refused",
                  key.c_str());
        return false;
    }
    Guard guard(*this);
    const std::string path = userFile ? m_strUserConfPath : m_strConfPath;
    if (path.empty()) {
        LOG_ERROR("fileUserName is null");
        return false;
    }
    try {
        const std::string fsPath = toUtf8Path(path);
        // Opening through the reader first: a missing file fails here and is
        // never created again by a write.
        Poco::AutoPtr<Poco::Util::IniFileConfiguration> ini = LoadIni(fsPath);
        ini->setString(section + "." + key, value);
        std::string content;
        if (!ReadWholeFile(fsPath, &content)) {
            LOG_ERROR("setValue exception: %s", ("ReadFile===" + fsPath).c_str());
            return false;
        }
        if (!ReplaceFile(fsPath, ApplyWrite(content, section, key, value))) {
            LOG_ERROR("setValue exception: %s", ("WriteFile===" + fsPath + " " + strerror(errno)).c_str());
            return false;
        }
        return true;
    } catch (const Poco::Exception& e) {
        LOG_ERROR("setValue exception: %s", ConfigExceptionText(e).c_str());
        return false;
    }
}
