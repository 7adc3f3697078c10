// Tracery: the logging library both programs write through.
//
// Stands in for the outside logging library. What the programs rely on:
//  - SetLogPath_(folder, level): the folder log files go to and the level;
//  - SetLogLevel_(level): change the level later;
//  - one function per level taking the source file, the line and a printf
//    format with its arguments.
//
// On Linux: one file per process and day in the given folder, named
//   <program>_<pid>_<yyyyMMdd>_<HHmmss>.log
// so the name splits at "_" into four parts and the third is the date (the
// client's log clean-up reads it so). "_" in the program name becomes "-".
// A folder given Windows-style ("...\log\") is taken with "/" separators.
// Log files are readable by their user only (0600), and so are the folders
// the layer makes for them (0700).
// A new file is opened on the first line of each day, and by a forked child.
// A file holds at most SetLogFileLimits_'s size (32 MiB unless set): when the
// next line would pass it, the file is moved aside as
//   <program>_<pid>_<yyyyMMdd>_<HHmmss>.1.log
// (an older ".1" becomes ".2", and so on up to the number of rotated files
// kept, 4 unless set; the oldest goes) and logging goes on in a new file of
// the first name. Rotated names keep the four parts and the date third, so
// the log clean-up ages them out with the rest. A line longer than a whole
// file is cut as Excerpt cuts it.
// Levels, as the programs' log_level setting counts them: trace 0, debug 1,
// info 2, warning 3, error 4. A message is written when its level is at least
// the set level: 0 writes everything, 4 only errors, 5 and above nothing.
// Before SetLogPath_ nothing is written.
// Every line is one line: control characters in a message (a back-end text
// with a line break, say) are written escaped ("\n", "\r", "\x1b"); tabs
// stay. Warnings and errors from one place in the source (file and line) are
// written at most kRepeatLinesPerSecond times a second; the rest of that
// second is left out, and the place's next written line ends with
// " (<count> more such lines left out)".
//
// Secrets never reach a log file: the values of "token", "turn_password",
// "share_token", "password", "user_token", "gl_key" (the game machine's key),
// "run_args" (the arguments of a run-as request, which carry a game-platform
// login) and "ice-pwd" (the link's password, which proves a peer) are masked in every
// line, whether they stand as JSON members (also escaped inside a JSON
// string), form fields, "key = value" text or, for "ice-pwd", an SDP line
// ("a=ice-pwd:<password>", raw or escaped inside a JSON string). Keys match
// without regard to case and as whole words ("tokens_left" is no secret); a
// key ending one of them ("x_token") is masked too. A secret that appears
// under another name (a key as the "to" of a signalling message) is not
// recognised: callers keep such values out of their lines.
#pragma once

#include <cstddef>
#include <string>

#if defined(__GNUC__)
#define TRACERY_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define TRACERY_PRINTF(fmt, args)
#endif

extern "C" {
void SetLogPath_(const char* folder, int level);  // name fixed by the design
void SetLogLevel_(int level);  // name fixed by the design
// The size a log file may reach (at least tracery::kMinFileBytes) and how many
// rotated files are kept beside it (0: none, the full file starts anew).
void SetLogFileLimits_(unsigned long long maxFileBytes, int rotatedFiles);
int GetLogLevel_();
// The names below are fixed by the design, the trailing underscore included.
void LogTrace_(const char* file, int line, const char* fmt, ...) TRACERY_PRINTF(3, 4);
void LogDebug_(const char* file, int line, const char* fmt, ...) TRACERY_PRINTF(3, 4);
void LogInfo_(const char* file, int line, const char* fmt, ...) TRACERY_PRINTF(3, 4);
void LogWarning_(const char* file, int line, const char* fmt, ...) TRACERY_PRINTF(3, 4);
void LogError_(const char* file, int line, const char* fmt, ...) TRACERY_PRINTF(3, 4);
}

namespace tracery {
constexpr unsigned long long kDefaultMaxFileBytes = 32ull * 1024 * 1024;
constexpr int kDefaultRotatedFiles = 4;
constexpr unsigned long long kMinFileBytes = 4096;
constexpr size_t kExcerptBytes = 512;

// The text with the value of every secret key replaced by "***".
std::string MaskSecrets(const std::string& text);
// Names a secret that travels under other names too (the game machine's key
// is also the "to"/"from" of signalling messages and the key of its link):
// from now on every whole occurrence of the value in a logged line is
// replaced by a short tag (its first characters and "…"). Values shorter than
// kMinSecretValue are not taken. The most recent kMaxSecretValues are kept.
void AddSecretValue(const std::string& value);
constexpr size_t kMinSecretValue = 4;
constexpr size_t kMaxSecretValues = 256;
// The text with every whole occurrence of a value named by AddSecretValue
// replaced by its tag.
std::string MaskSecretValues(const std::string& text);
// What to log of a received text of any size: the text itself when it has at
// most maxBytes bytes, else its first maxBytes bytes (not splitting a UTF-8
// character) followed by "... (<length> bytes)". Secrets in it are masked
// when it is logged, as everywhere.
//   LOG_TRACE("RecvMsg: %s", tracery::Excerpt(text).c_str());
std::string Excerpt(const std::string& text, size_t maxBytes = kExcerptBytes);
// The text with every control character but the tab escaped as a log line
// writes it: "\n", "\r", else "\x" and two hex digits.
std::string EscapeControls(const std::string& text);
constexpr int kRepeatLinesPerSecond = 10;
// Tests: the clock (milliseconds, any origin) that the repeat limit counts
// seconds by; nullptr restores the system's monotonic clock.
void SetMonotonicClockForTests(long long (*nowMs)());
// The file the current process logs into (empty until the first line is
// written after SetLogPath_).
std::string CurrentLogFile();
}  // namespace tracery

// Convenience macros used throughout both programs.
#define LOG_TRACE(...) LogTrace_(__FILE__, __LINE__, __VA_ARGS__)
#define LOG_DEBUG(...) LogDebug_(__FILE__, __LINE__, __VA_ARGS__)
#define LOG_INFO(...) LogInfo_(__FILE__, __LINE__, __VA_ARGS__)
#define LOG_WARNING(...) LogWarning_(__FILE__, __LINE__, __VA_ARGS__)
#define LOG_ERROR(...) LogError_(__FILE__, __LINE__, __VA_ARGS__)
