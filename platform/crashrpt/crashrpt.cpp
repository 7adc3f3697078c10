/*
 * Writes a text report when a fatal signal arrives, then lets the signal end the process.
 * crInstallA validates its arguments, makes the folder and copies everything the handler needs
 * into the fixed buffers of g_state before it registers Handler. Handler lets the first signal
 * through to WriteReport and the callback, and then restores the default action. crUninstall puts
 * the earlier handlers back, after which a new install is possible. Install and uninstall are
 * serialised by one mutex and the last error text has another; the handler takes neither, since
 * waiting for a lock inside a signal handler could deadlock.
 */
#include "crashrpt.h"

#include "sigsafe.h"
#include "winpath.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace {

// The position in this list is also the index into State::previous, so both must keep the same
// order.
const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};
const int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);
const size_t kAltStackSize = 64 * 1024;

// Everything the handler reads is prepared at install time, in fixed buffers.
struct State {
    bool installed = false;
    char appName[128] = {0};
    char appVersion[64] = {0};
    char folder[4096] = {0};
    CrCrashCallback callback = nullptr;
    // Filled by sigaction during install, and only when handlers are requested.
    struct sigaction previous[kSignalCount];
    void* altStack = nullptr;
};

State g_state;
std::mutex g_installLock;
// Set by the first fatal signal and cleared only by a successful install.
std::atomic<bool> g_handling{false};
std::string g_lastError = "Success.";
std::mutex g_errorLock;

// Also used for success with code 0, so that an old error text does not outlive a call that
// worked. Callers may hold g_installLock; g_errorLock is always taken second.
int Fail(int code, const std::string& text) {
    std::lock_guard<std::mutex> lock(g_errorLock);
    g_lastError = text;
    return code;
}

// Creates the folder and its missing parents for this user only (0700);
// folders that exist are left as they are.
bool MakePrivateFolders(const std::string& folder) {
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Each round extends the path to the next slash: "/a/b" makes "/a", then "/a/b". The last
        // round finds no slash, and substr then returns the whole path.
        pos = folder.find('/', pos + 1);
        const std::string partial = folder.substr(0, pos);
        if (partial.empty() || partial.back() == '/') continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    // EEXIST is also reported for an ordinary file of that name, so the result must be checked to
    // be a folder.
    struct stat st {};
    return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Cuts text that is too long and always terminates it; size must be at least 1.
void CopyField(char* dst, size_t size, const char* src) {
    size_t n = strlen(src);
    if (n >= size) n = size - 1;
    memcpy(dst, src, n);
    dst[n] = '\0';
}

// --- async-signal-safe text building ---------------------------------------

struct Buf {
    // Lives on the stack so the handler needs no heap. len stays at most 1023, leaving room for
    // the terminator, and excess text is dropped.
    char data[1024];
    size_t len = 0;
    void add(const char* s) {
        while (*s && len < sizeof(data) - 1) data[len++] = *s++;
        data[len] = '\0';
    }
    void addUnsigned(unsigned long long v, int width = 0, int base = 10) {
        char tmp[31];
        // The digits sit at the end of tmp; FormatUnsigned returns the index where they start.
        for (size_t i = win::FormatUnsigned(v, base, width, tmp, sizeof tmp); i < sizeof tmp && len < sizeof(data) - 1;
             ++i) {
            data[len++] = tmp[i];
        }
        data[len] = '\0';
    }
};

void WriteBuf(int fd, const Buf& b) { win::WriteAll(fd, b.data, b.len); }

// Civil date of a count of days since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(long long z, int* y, unsigned* m, unsigned* d) {
    // Counts from 1 March of year 0, so the leap day falls at the end of a counted year. Day 0
    // becomes 719468: era 4, year of era 369, day of year 306, month index 10. That is January,
    // which belongs to the next calendar year, giving 1970-01-01.
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long yy = static_cast<long long>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int>(yy + (*m <= 2));
}

void AddDateTime(Buf* b, time_t t, const char* dateTimeSep, bool punctuated) {
    long long days = t / 86400;
    long long secs = t % 86400;
    // Division truncates towards zero, so times before 1970 need a borrow: -1 becomes day -1,
    // second 86399, which is 1969-12-31 23:59:59.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    int y;
    unsigned m, d;
    CivilFromDays(days, &y, &m, &d);
    b->addUnsigned(static_cast<unsigned long long>(y), 4);
    if (punctuated) b->add("-");
    b->addUnsigned(m, 2);
    if (punctuated) b->add("-");
    b->addUnsigned(d, 2);
    b->add(dateTimeSep);
    b->addUnsigned(static_cast<unsigned long long>(secs / 3600), 2);
    if (punctuated) b->add(":");
    b->addUnsigned(static_cast<unsigned long long>(secs / 60 % 60), 2);
    if (punctuated) b->add(":");
    b->addUnsigned(static_cast<unsigned long long>(secs % 60), 2);
}

void WriteReport(int sig, siginfo_t* info) {
    const time_t now = time(nullptr);
    const pid_t pid = getpid();

    Buf path;
    path.add(g_state.folder);
    path.add("/");
    path.add(g_state.appName);
    path.add("_");
    path.addUnsigned(static_cast<unsigned long long>(pid));
    path.add("_");
    AddDateTime(&path, now, "_", false);
    path.add(".crash");
    // O_NOFOLLOW makes the open fail when the final name is a symbolic link. On failure no report
    // is written, but Handler still goes on to the callback.
    int fd = open(path.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    fchmod(fd, 0600);  // also when a file of that name was there

    Buf head;
    head.add("crash report\napplication: ");
    head.add(g_state.appName);
    head.add("\nversion: ");
    head.add(g_state.appVersion);
    head.add("\npid: ");
    head.addUnsigned(static_cast<unsigned long long>(pid));
    head.add("\ntime (UTC): ");
    AddDateTime(&head, now, " ", true);
    head.add("\nsignal: ");
    head.addUnsigned(static_cast<unsigned long long>(sig));
    head.add(" (");
    head.add(win::SignalName(sig));
    head.add(")\ncode: ");
    const int code = info ? info->si_code : 0;
    // addUnsigned takes no sign, so it is written first. Widening before the negation keeps the
    // smallest int from overflowing.
    if (code < 0) head.add("-");
    head.addUnsigned(static_cast<unsigned long long>(code < 0 ? -static_cast<long long>(code) : code));
    head.add("\naddress: 0x");
    head.addUnsigned(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 0, 16);
    head.add("\nbacktrace:\n");
    WriteBuf(fd, head);

    void* frames[64];
    int count = backtrace(frames, 64);
    // Writes straight to the descriptor, unlike backtrace_symbols, which allocates its result with
    // malloc.
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
}

void Handler(int sig, siginfo_t* info, void*) {
    // One report per process: a second fatal signal (another thread, or a
    // fault inside the report) goes straight to the default action.
    bool expected = false;
    if (g_handling.compare_exchange_strong(expected, true)) {
        int savedErrno = errno;
        WriteReport(sig, info);
        if (g_state.callback) g_state.callback(nullptr);
        errno = savedErrno;
    }
    // Reached by every signal, including those that skipped the report.
    signal(sig, SIG_DFL);
    // A fault re-runs its instruction when the handler returns and ends the
    // process then; a raised or sent signal is raised again (it stays pending
    // until the handler returns).
    if (info == nullptr || info->si_code <= 0) raise(sig);
}

}  // namespace

extern "C" {

// Nothing in g_state changes until the arguments are accepted and the folder exists, so those
// refusals leave it as it was.
int crInstallA(const CrInstallInfoA* info) {
    std::lock_guard<std::mutex> lock(g_installLock);
    if (info == nullptr) return Fail(1, "Invalid argument: no install information.");
    if (info->size != sizeof(CrInstallInfoA)) return Fail(1, "Invalid argument: wrong structure size.");
    if (info->appName == nullptr || info->appName[0] == '\0')
        return Fail(1, "Invalid argument: empty application name.");
    if (info->reportFolder == nullptr || info->reportFolder[0] == '\0')
        return Fail(1, "Invalid argument: empty report folder.");
    // A second install would save Handler as its own predecessor, and uninstalling could no longer
    // bring back the original handlers.
    if (g_state.installed) return Fail(2, "Crash reporter is already installed.");

    std::string folder = info->reportFolder;
    if (folder[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd)) == nullptr) return Fail(3, "Cannot resolve the report folder.");
        folder = std::string(cwd) + "/" + folder;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.size() >= sizeof(g_state.folder) - 300) return Fail(1, "Invalid argument: report folder too long.");
    if (!MakePrivateFolders(folder)) return Fail(3, "Cannot create the report folder " + folder + ".");

    CopyField(g_state.appName, sizeof(g_state.appName), info->appName);
    // Underscores separate the fields of the report name and a slash would start a new folder, so
    // "my_app" becomes "my-app".
    for (char* p = g_state.appName; *p; ++p) {
        if (*p == '_' || *p == '/') *p = '-';
    }
    CopyField(g_state.appVersion, sizeof(g_state.appVersion), info->appVersion ? info->appVersion : "");
    CopyField(g_state.folder, sizeof(g_state.folder), folder.c_str());
    g_state.callback = info->crashCallback;

    // Load what backtrace needs now, not inside the handler.
    void* warm[2];
    backtrace(warm, 2);

    // CRASHRPT_STORE_ONLY shares no bit with this mask, so on its own it marks the reporter
    // installed without registering a handler.
    if (info->flags & CRASHRPT_ALL_HANDLERS) {
        // The block is kept by crUninstall and reused by a later install, as the thread may still
        // have it registered as its signal stack.
        if (!g_state.altStack) {
            g_state.altStack = malloc(kAltStackSize);
            stack_t ss{};
            ss.ss_sp = g_state.altStack;
            ss.ss_size = kAltStackSize;
            sigaltstack(&ss, nullptr);
        }
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_sigaction = Handler;
        // SA_ONSTACK lets the handler run when the normal stack is exhausted; SA_SIGINFO supplies
        // the code and address for the report.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
        // No other signals are blocked, so a different fault inside the report can still reach
        // Handler and end the process.
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < kSignalCount; ++i) {
            if (sigaction(kSignals[i], &sa, &g_state.previous[i]) != 0) {
                // Undoes the handlers already set: a failure at index 3 restores 0 to 2, and
                // `installed` stays false.
                for (int j = 0; j < i; ++j) sigaction(kSignals[j], &g_state.previous[j], nullptr);
                return Fail(4, std::string("Cannot install the handler for ") + win::SignalName(kSignals[i]) + ".");
            }
        }
    }
    g_state.installed = true;
    g_handling = false;
    return Fail(0, "Success.");
}

int crUninstall() {
    std::lock_guard<std::mutex> lock(g_installLock);
    if (!g_state.installed) return Fail(1, "Crash reporter is not installed.");
    for (int i = 0; i < kSignalCount; ++i) {
        struct sigaction current;
        // Restores only signals that still lead to Handler, leaving one that other code registered
        // later in place. The flag is tested first because sa_sigaction is meaningful only with
        // SA_SIGINFO.
        if (sigaction(kSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == Handler) {
            sigaction(kSignals[i], &g_state.previous[i], nullptr);
        }
    }
    g_state.installed = false;
    g_state.folder[0] = '\0';
    return Fail(0, "Success.");
}

int crGetLastErrorMsgA(char* buffer, unsigned size) {
    if (buffer == nullptr || size == 0) return -1;
    std::lock_guard<std::mutex> lock(g_errorLock);
    size_t n = g_lastError.size();
    // Keeps one byte for the terminator: with size 8, "Success." is cut to "Success" and 7 is
    // returned.
    if (n > size - 1) n = size - 1;
    memcpy(buffer, g_lastError.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

}  // extern "C"

namespace crashrpt {
// Returns the live buffer, not a copy, so the text turns empty after crUninstall.
const char* ReportFolder() { return g_state.folder; }
}  // namespace crashrpt
