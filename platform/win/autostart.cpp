/*
 * Turns starting at log-in on or off by writing or deleting one desktop file per application name.
 * Query, writing and removal derive the path through the same function, so they agree only while
 * the name and the environment variables stay the same. Writing builds the text in memory, puts it
 * in a temporary file and renames that over the entry. No state is kept between calls: the file's
 * existence is the setting.
 */
#include "autostart.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tracery.h"
#include "winpath.h"

namespace win {

namespace {

std::string AutoStartFolder() {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules ask, and HOME is tried instead.
    if (xdg && *xdg == '/') return JoinPath(xdg, "autostart");
    const char* home = getenv("HOME");
    if (home && *home) return JoinPath(JoinPath(home, ".config"), "autostart");
    return std::string();
}

std::string EntryFileName(const std::string& appName) {
    std::string name;
    for (unsigned char c : appName) {
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
        // Different names can meet in one file: "My App" and "My_App" both give My_App.desktop.
        name += keep ? static_cast<char>(c) : '_';
    }
    if (name.empty() || name == "." || name == "..") name = "_" + name;
    return name + ".desktop";
}

// A desktop-entry string value: "\" doubled, control characters escaped.
std::string EscapeString(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

// One Exec argument, quoted: inside the quotes '"', '`', '$' and '\' take a
// backslash, and '%' (a field code) is doubled. The result is then a string
// value, escaped as such.
std::string QuoteExecArgument(const std::string& arg) {
    std::string quoted = "\"";
    for (char c : arg) {
        // Two layers of escaping add up: a $ becomes \$ here and \\$ after EscapeString, and one
        // backslash ends up as four. The reader undoes them in reverse order.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EscapeString(quoted);
}

}  // namespace

std::string AutoStartEntryPath(const std::string& appName) {
    std::string folder = AutoStartFolder();
    if (folder.empty()) return std::string();
    return JoinPath(folder, EntryFileName(appName));
}

std::string BuildAutoStartEntry(const std::string& appName, const std::string& programPath) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + EscapeString(appName) + "\n";
    text += "Exec=" + QuoteExecArgument(programPath) + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

bool AutoStartEnabled(const std::string& appName) {
    std::string path = AutoStartEntryPath(appName);
    return !path.empty() && FileExists(path);
}

bool SetAutoStart(const std::string& appName, const std::string& programPath, bool on) {
    const std::string path = AutoStartEntryPath(appName);
    if (path.empty()) {
        LOG_ERROR("autostart folder unknown (no XDG_CONFIG_HOME or HOME)");
        return false;
    }
    if (!on) {
        // An entry that is already gone counts as removed, so turning off twice succeeds.
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            LOG_ERROR("autostart entry %s not removed: %s", path.c_str(), strerror(errno));
            return false;
        }
        return true;
    }
    if (programPath.empty() || programPath.find('\0') != std::string::npos) return false;
    std::string folder = path.substr(0, path.find_last_of('/'));
    if (!MakeFolders(folder)) {
        LOG_ERROR("autostart folder %s cannot be created", folder.c_str());
        return false;
    }
    // Same folder as the target, so the rename stays on one file system and replaces the old entry
    // in one step.
    const std::string temp = path + ".tmp." + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << BuildAutoStartEntry(appName, programPath);
        // Buffered data may fail only when written out; flushing first lets the check below see a
        // full disk.
        out.flush();
        if (!out) {
            unlink(temp.c_str());
            LOG_ERROR("autostart entry %s cannot be written", temp.c_str());
            return false;
        }
    }
    if (rename(temp.c_str(), path.c_str()) != 0) {
        // Logged before the unlink, which could overwrite errno.
        LOG_ERROR("autostart entry %s cannot be written: %s", path.c_str(), strerror(errno));
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace win
