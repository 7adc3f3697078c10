#include "tracery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdio_ext.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace {

// Level numbers as the programs' settings use them: 0 trace up to 4 error. A
// message is written when its level is at least the set level.
enum Level { kTrace = 0, kDebug = 1, kInfo = 2, kWarning = 3, kError = 4 };

struct LogState {
    std::mutex mutex;
    std::string folder;  // without trailing separator
    int level = kTrace;
    bool configured = false;
    std::string openDate;  // yyyyMMdd of the open file
    std::string openPath;
    pid_t openPid = 0;     // process that opened the file (a forked child opens its own)
    FILE* file = nullptr;
    unsigned long long written = 0;  // bytes in the open file
    unsigned long long maxFileBytes = tracery::kDefaultMaxFileBytes;
    int rotatedFiles = tracery::kDefaultRotatedFiles;
    // Warnings and errors per place in the source (file, line) in the current
    // second: a place that repeats itself faster than kRepeatLinesPerSecond
    // (a page calling a refused method in a loop) is left out until the next
    // second, whose first line from that place says how many were.
    struct Place {
        long long second = 0;
        int lines = 0;
        unsigned long long leftOut = 0;
    };
    std::map<std::pair<const char*, int>, Place> places;
    long long (*monotonicMs)() = nullptr;
};

long long MonotonicMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr size_t kMaxPlaces = 4096;

// Whether a warning or error of this place is written now; `leftOut` gets the
// number of its lines left out before it. Called with the state's lock held.
bool TakePlace(LogState& st, const char* file, int line, unsigned long long* leftOut) {
    const long long second = (st.monotonicMs ? st.monotonicMs() : MonotonicMs()) / 1000;
    if (st.places.size() >= kMaxPlaces) st.places.clear();
    LogState::Place& place = st.places[std::make_pair(file, line)];
    if (place.second != second) {
        place.second = second;
        place.lines = 0;
    }
    if (place.lines >= tracery::kRepeatLinesPerSecond) {
        ++place.leftOut;
        return false;
    }
    ++place.lines;
    *leftOut = place.leftOut;
    place.leftOut = 0;
    return true;
}

LogState& State() {
    static LogState* state = new LogState();  // never destroyed: logging may run during exit
    return *state;
}

bool MakeFolders(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ProgramName() {
    char buf[PATH_MAX] = {0};
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    std::string name = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("program");
    size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    for (char& c : name) {
        if (c == '_' || c == ' ') c = '-';
    }
    return name.empty() ? std::string("program") : name;
}

// Opens a log file for appending, readable and writable by this user only
// (a file that was there already loses any other access); a link in its
// place is not followed.
FILE* OpenLogFile(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ((info.st_mode & 077) != 0 && fchmod(fd, 0600) != 0)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "a");
    if (!file) close(fd);
    return file;
}

// Opens (or rolls over to) the file of the current day. Called under the mutex.
FILE* FileFor(LogState& st, const struct tm& now) {
    char date[16];
    strftime(date, sizeof(date), "%Y%m%d", &now);
    pid_t pid = getpid();
    if (st.file && st.openDate == date && st.openPid == pid) return st.file;
    if (st.file) {
        // A forked child drops whatever its copy of the parent's buffer holds
        // instead of writing it into the parent's file a second time.
        if (st.openPid != pid) __fpurge(st.file);
        fclose(st.file);
        st.file = nullptr;
    }
    if (!MakeFolders(st.folder)) return nullptr;
    char clock[16];
    strftime(clock, sizeof(clock), "%H%M%S", &now);
    std::string path = st.folder + "/" + ProgramName() + "_" + std::to_string(pid) + "_" + date + "_" +
                       clock + ".log";
    st.file = OpenLogFile(path);
    if (st.file) {
        st.openDate = date;
        st.openPath = path;
        st.openPid = pid;
        struct stat info {};
        st.written = fstat(fileno(st.file), &info) == 0 ? static_cast<unsigned long long>(info.st_size) : 0;
    } else {
        st.openPath.clear();
    }
    return st.file;
}

// "<name>.log" -> "<name>.<n>.log": the name keeps its four "_" parts with
// the date third.
std::string RotatedPath(const std::string& path, int n) {
    return path.substr(0, path.size() - 4) + "." + std::to_string(n) + ".log";
}

// Moves the full file aside and starts it anew under the same name: the
// rotated files shift up by one, the oldest beyond the kept number goes.
// Called under the mutex with a file open.
FILE* Rotate(LogState& st) {
    fclose(st.file);
    st.file = nullptr;
    const std::string& path = st.openPath;
    if (st.rotatedFiles <= 0) {
        unlink(path.c_str());
    } else {
        unlink(RotatedPath(path, st.rotatedFiles).c_str());
        for (int n = st.rotatedFiles - 1; n >= 1; --n) rename(RotatedPath(path, n).c_str(), RotatedPath(path, n + 1).c_str());
        rename(path.c_str(), RotatedPath(path, 1).c_str());
    }
    st.file = OpenLogFile(path);
    st.written = 0;
    return st.file;
}

const char* LevelName(int level) {
    switch (level) {
        case kError: return "ERROR";
        case kWarning: return "WARN ";
        case kInfo: return "INFO ";
        case kDebug: return "DEBUG";
        default: return "TRACE";
    }
}

void Write(int level, const char* file, int line, const char* fmt, va_list args) {
    LogState& st = State();
    {
        std::lock_guard<std::mutex> lock(st.mutex);
        if (!st.configured || level < st.level) return;
    }
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, fmt ? fmt : "", copy);
    va_end(copy);
    std::string message;
    if (needed > 0) {
        std::vector<char> buf(static_cast<size_t>(needed) + 1);
        vsnprintf(buf.data(), buf.size(), fmt, args);
        message.assign(buf.data(), static_cast<size_t>(needed));
    }
    message = tracery::EscapeControls(tracery::MaskSecretValues(tracery::MaskSecrets(message)));

    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm now {};
    localtime_r(&ts.tv_sec, &now);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%Y-%m-%d %H:%M:%S", &now);
    const char* base = file ? strrchr(file, '/') : nullptr;
    base = base ? base + 1 : (file ? file : "");

    char head[512];
    const int headLength = snprintf(head, sizeof(head), "%s.%03ld [%s] [%ld] %s:%d ", stamp, ts.tv_nsec / 1000000,
                                    LevelName(level), static_cast<long>(syscall(SYS_gettid)), base, line);
    std::string text(head, headLength > 0 ? std::min(static_cast<size_t>(headLength), sizeof(head) - 1) : 0);

    std::lock_guard<std::mutex> lock(st.mutex);
    if (level >= kWarning) {
        unsigned long long leftOut = 0;
        if (!TakePlace(st, file, line, &leftOut)) return;
        if (leftOut > 0) message += " (" + std::to_string(leftOut) + " more such lines left out)";
    }
    // A line never passes the size of a file: a longer message is cut.
    const unsigned long long room = st.maxFileBytes > text.size() + 64 ? st.maxFileBytes - text.size() - 64 : 64;
    text += message.size() + 1 > room ? tracery::Excerpt(message, static_cast<size_t>(room)) : message;
    text.push_back('\n');
    FILE* out = FileFor(st, now);
    if (!out) return;
    if (st.written > 0 && st.written + text.size() > st.maxFileBytes) {
        out = Rotate(st);
        if (!out) return;
    }
    fwrite(text.data(), 1, text.size(), out);
    fflush(out);
    st.written += text.size();
}

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

bool IsIceChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '/'; }

// Whether the lower-case `key` of `length` bytes stands at `pos` as a whole
// word. Runs for every byte of every line: no allocation here.
bool MatchKeyAt(const std::string& text, size_t pos, const char* key, size_t length) {
    if (pos + length > text.size()) return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[pos + i])) != key[i]) return false;
    }
    if (pos > 0 && std::isalnum(static_cast<unsigned char>(text[pos - 1]))) return false;
    size_t after = pos + length;
    return after >= text.size() || !IsWordChar(text[after]);
}

// Values that AddSecretValue named, oldest first.
struct SecretValues {
    std::mutex mutex;
    std::deque<std::string> values;
};

SecretValues& Secrets() {
    // Never destroyed: lines are written up to the last moment of the process.
    static SecretValues* secrets = new SecretValues();
    return *secrets;
}

// A character that may belong to a key: a value counts only where it stands
// whole, not inside a longer word.
bool IsValueChar(char c) { return IsWordChar(c) || c == '-'; }

// What stands in the log for a secret value: a few of its first characters,
// never more than half of it.
std::string SecretTag(const std::string& value) {
    return value.substr(0, std::min<size_t>(4, value.size() / 2)) + "\xe2\x80\xa6";
}

}  // namespace

namespace tracery {

void AddSecretValue(const std::string& value) {
    if (value.size() < kMinSecretValue) return;
    SecretValues& st = Secrets();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (std::find(st.values.begin(), st.values.end(), value) != st.values.end()) return;
    st.values.push_back(value);
    while (st.values.size() > kMaxSecretValues) st.values.pop_front();
}

std::string MaskSecretValues(const std::string& text) {
    SecretValues& st = Secrets();
    std::lock_guard<std::mutex> lock(st.mutex);
    if (st.values.empty()) return text;
    std::string out = text;
    for (const std::string& value : st.values) {
        size_t pos = 0;
        while ((pos = out.find(value, pos)) != std::string::npos) {
            const size_t end = pos + value.size();
            const bool whole = (pos == 0 || !IsValueChar(out[pos - 1])) && (end >= out.size() || !IsValueChar(out[end]));
            if (!whole) {
                ++pos;
                continue;
            }
            const std::string tag = SecretTag(value);
            out.replace(pos, value.size(), tag);
            pos += tag.size();
        }
    }
    return out;
}

std::string MaskSecrets(const std::string& text) {
    // Longest keys first, so "user_token" is taken whole before "token".
    struct Key {
        const char* name;
        size_t length;
    };
    static const Key kKeys[] = {{"turn_password", 13}, {"share_token", 11}, {"user_token", 10}, {"password", 8},
                                {"run_args", 8},       {"ice-pwd", 7},      {"gl_key", 6},      {"token", 5}};
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const Key* found = nullptr;
        for (const Key& key : kKeys) {
            if (MatchKeyAt(text, i, key.name, key.length)) {
                found = &key;
                break;
            }
        }
        if (!found) {
            out.push_back(text[i++]);
            continue;
        }
        size_t j = i + found->length;
        // Closing quote of the key, possibly escaped (\"), then blanks, then ':' or '='.
        while (j < text.size() && (text[j] == '"' || text[j] == '\'' || text[j] == '\\')) ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        if (j >= text.size() || (text[j] != ':' && text[j] != '=')) {
            out.append(text, i, j - i);
            i = j;
            continue;
        }
        ++j;
        while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
        // Opening quote of the value: " or ', alone or escaped by a run of
        // backslashes (JSON inside a JSON string, once or more), or none.
        size_t valueStart = j;
        size_t run = 0;
        while (j + run < text.size() && text[j + run] == '\\') ++run;
        char quote = j + run < text.size() ? text[j + run] : '\0';
        bool quoted = quote == '"' || quote == '\'';
        if (quoted) valueStart = j + run + 1;
        size_t valueEnd = valueStart;
        if (quoted && run == 0) {
            while (valueEnd < text.size() && text[valueEnd] != quote) {
                valueEnd += (text[valueEnd] == '\\' && valueEnd + 1 < text.size()) ? 2 : 1;
            }
            if (valueEnd > text.size()) valueEnd = text.size();
        } else if (quoted) {
            // The value closes with the same run and quote. At this depth an
            // escaped quote of the value carries a run of 2*run+1 backslashes and
            // each escaped backslash adds 2*run+2, so the closing quote is the
            // first one whose run r has (r - run) divisible by 2*run+2.
            while (valueEnd < text.size()) {
                if (text[valueEnd] == quote) {
                    size_t r = 0;
                    while (r < valueEnd - valueStart && text[valueEnd - 1 - r] == '\\') ++r;
                    if (r >= run && (r - run) % (2 * run + 2) == 0) {
                        valueEnd -= run;
                        break;
                    }
                }
                ++valueEnd;
            }
        } else if (strcmp(found->name, "ice-pwd") == 0) {
            // An SDP attribute ("a=ice-pwd:<ICE characters>"), whose line
            // ends in CRLF, escaped ("\\r\\n") where the SDP sits in a JSON
            // string: the value is its run of ICE characters.
            while (valueEnd < text.size() && IsIceChar(text[valueEnd])) ++valueEnd;
        } else {
            static const char kStops[] = "&,; \t\r\n}])\"'";
            while (valueEnd < text.size() && strchr(kStops, text[valueEnd]) == nullptr) ++valueEnd;
        }
        out.append(text, i, valueStart - i);
        if (valueEnd > valueStart) out.append("***");
        i = valueEnd;
    }
    return out;
}

std::string Excerpt(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t cut = maxBytes;
    // Not inside a UTF-8 character: back up over at most three continuation bytes.
    for (int i = 0; i < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++i) --cut;
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string EscapeControls(const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            out.push_back(ch);
        } else if (c == '\t') {
            out.push_back('\t');
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else {
            out.append("\\x");
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
    }
    return out;
}

void SetMonotonicClockForTests(long long (*nowMs)()) {
    LogState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.monotonicMs = nowMs;
    st.places.clear();
}

std::string CurrentLogFile() {
    LogState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.openPath;
}

}  // namespace tracery

extern "C" {

void SetLogPath_(const char* folder, int level) {
    LogState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    // A Windows-style folder ("...\\log\\") is taken with "/" separators.
    std::string path;
    for (const char* p = folder ? folder : ""; *p; ++p) {
        char c = *p == '\\' ? '/' : *p;
        if (c == '/' && !path.empty() && path.back() == '/') continue;
        path.push_back(c);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path != st.folder && st.file) {
        fclose(st.file);
        st.file = nullptr;
        st.openDate.clear();
        st.openPath.clear();
    }
    st.folder = path;
    st.level = level;
    st.configured = !path.empty();
}

void SetLogFileLimits_(unsigned long long maxFileBytes, int rotatedFiles) {
    LogState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.maxFileBytes = maxFileBytes < tracery::kMinFileBytes ? tracery::kMinFileBytes : maxFileBytes;
    st.rotatedFiles = rotatedFiles < 0 ? 0 : rotatedFiles;
}

void SetLogLevel_(int level) {
    LogState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    st.level = level;
}

int GetLogLevel_() {
    LogState& st = State();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.level;
}

#define TRACERY_DEFINE(name, level)                                   \
    void name(const char* file, int line, const char* fmt, ...) {     \
        va_list args;                                                 \
        va_start(args, fmt);                                          \
        Write(level, file, line, fmt, args);                          \
        va_end(args);                                                 \
    }

TRACERY_DEFINE(LogTrace_, kTrace)
TRACERY_DEFINE(LogDebug_, kDebug)
TRACERY_DEFINE(LogInfo_, kInfo)
TRACERY_DEFINE(LogWarning_, kWarning)
TRACERY_DEFINE(LogError_, kError)

}  // extern "C"
