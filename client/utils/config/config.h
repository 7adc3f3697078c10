// The process-wide settings store: the common file "Vantconf.cfg" in the
// configuration folder and the per-user file data/<user>/<user>.
//
// Values are read through Poco's INI configuration and written in place, line
// by line, as the profile-string writer does (section lines "[name]", then
// "key=value" lines). Every operation runs under the named system mutex
// "Tools_EB521FA64AE5492BBB8E84FB8BCFA64F" (and a lock of this process, since
// the system mutex does not exclude threads of one process from each other).
//
// Section and key names are letters, digits and "_" only. A value holding a
// line break or NUL is refused: a value always stays on its key's line
// ("key=[60,30]" is a value, not a section), so no written value can ever add
// a section or a key. A user identifier names a folder and a file
// only when it consists of letters, digits, "_" and "-".
#pragma once

#include <mutex>
#include <string>

namespace win {
class NamedMutex;
}

class Config {
public:
    static Config& instance();

    // Selects the common file dir/Vantconf.cfg; creates the folder and an
    // empty file when they are missing.
    void initConf(std::string dir);
    // Selects the per-user file dir/user/user and writes the per-user
    // defaults that it lacks. A user identifier outside the safe pattern is
    // refused (logged) and leaves the previous selection.
    void initUserConf(std::string user, std::string dir);

    std::string getValue(bool userFile, std::string section, std::string key, std::string defaultValue);
    bool setValue(bool userFile, std::string section, std::string key, std::string value);

    bool fileExists(std::string path);
    // A path as Poco and the file system take it: "\" separators become "/";
    // the bytes stay as they are (paths are never converted between code
    // pages).
    std::string toUtf8Path(std::string path);

    // Checks of the writer (no I/O).
    static bool isSafeName(const std::string& name);
    static bool isSafeValue(const std::string& value);
    static bool isSafeUserId(const std::string& user);
    // The INI text after writing section.key = value the way the profile
    // writer does: the key's line replaced in place, else a line added at the
    // end of its section, else the section appended. No I/O.
    static std::string applyProfileWrite(const std::string& content, const std::string& section,
                                         const std::string& key, const std::string& value);

    // The selected paths (empty until selected).
    std::string commonFilePath();
    std::string userFilePath();

    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

private:
    Config();
    ~Config();

    // Lock of one operation: this process's mutex, then the system mutex.
    class Guard;

    std::string m_strConfPath;
    std::string m_strUserConfPath;
    std::mutex m_threadLock;
    win::NamedMutex* m_pLock = nullptr;
};
