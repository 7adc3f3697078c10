/*
 * Turns a fatal signal into a call of one installed filter, and lets that filter write a text dump
 * from inside the signal handler. SetUnhandledExceptionFilter stores the filter and hooks the
 * signals; OnFatalSignal passes the signal's details to it and then lets the default action end
 * the process. PreparePrivateFolder allocates memory, so it belongs before a crash, while the dump
 * functions work on a bare descriptor with stack buffers.
 */
#include "crashdump.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "sigsafe.h"
#include "winpath.h"

namespace win {
namespace {

const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::atomic<UnhandledExceptionFilter> g_filter{nullptr};

void OnFatalSignal(int sig, siginfo_t* si, void*) {
    ExceptionInfo info{sig, si != nullptr ? si->si_code : 0, si != nullptr ? si->si_addr : nullptr};
    UnhandledExceptionFilter filter = g_filter.load();
    if (filter != nullptr) filter(&info);
    // Default action from here on: the signal, blocked while this handler
    // runs, is delivered again as soon as the handler returns.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Needed for a signal that was sent rather than caused by an instruction: nothing would bring
    // it back after the return, and the process would run on.
    raise(sig);
}

// --- async-signal-safe writing ---------------------------------------------

bool WriteText(int fd, const char* text) { return WriteAll(fd, text, std::strlen(text)); }

// The digits end at the end of buf and begin at the index FormatUnsigned returns. 32 places are
// enough for 64 bits in base 10 (20 digits) or 16 (16 digits), not in base 2.
bool WriteNumber(int fd, unsigned long long value, unsigned base) {
    char buf[32];
    const size_t start = FormatUnsigned(value, base, 0, buf, sizeof buf);
    return WriteAll(fd, buf + start, sizeof buf - start);
}

bool WriteSigned(int fd, long long value) {
    if (value < 0) {
        if (!WriteText(fd, "-")) return false;
        // Negating as unsigned also works for the smallest value: -5 converts to 2^64 - 5, and 0
        // minus that wraps to 5.
        return WriteNumber(fd, 0ULL - static_cast<unsigned long long>(value), 10);
    }
    return WriteNumber(fd, static_cast<unsigned long long>(value), 10);
}

void CopyFile(int to, const char* path) {
    int from = open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0) return;
    char buf[4096];
    for (;;) {
        ssize_t r = read(from, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        if (!WriteAll(to, buf, static_cast<size_t>(r))) break;
    }
    close(from);
}

}  // namespace

UnhandledExceptionFilter SetUnhandledExceptionFilter(UnhandledExceptionFilter filter) {
    // backtrace() loads its unwinder on first use; do that now, outside any
    // signal handler.
    void* frames[4];
    backtrace(frames, 4);

    // Stored before the handlers are set, so that a signal arriving in between finds the new
    // filter.
    UnhandledExceptionFilter previous = g_filter.exchange(filter);
    for (int sig : kFatalSignals) {
        struct sigaction sa;
        std::memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        if (filter != nullptr) {
            sa.sa_sigaction = OnFatalSignal;
            // SA_ONSTACK matters after a stack overflow: the handler then runs on the thread's
            // alternate stack, if it has set one up.
            sa.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
        } else {
            sa.sa_handler = SIG_DFL;
        }
        sigaction(sig, &sa, nullptr);
    }
    return previous;
}

bool PreparePrivateFolder(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat st;
    if (lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        std::string parent = folder;
        while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
        // For "/a/b/c/" the trailing slash is gone by now and "/a/b" is made first; for "/a" the
        // parent is the root and nothing is made.
        size_t slash = parent.rfind('/');
        if (slash != std::string::npos && slash > 0 && !MakeFolders(parent.substr(0, slash), 0700)) return false;
        // EEXIST means someone else made it since the first lstat; the second lstat puts that
        // folder through the same checks below.
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (lstat(folder.c_str(), &st) != 0) return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
    if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

int CreateDumpFile(const char* path) {
    if (path == nullptr || path[0] == '\0') return -1;
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file >= 0) fchmod(file, 0600);  // a dump left by an earlier crash keeps no wider mode
    return file;
}

// The result tells only whether the first line was written; later failures leave the dump shorter
// without changing it.
bool MiniDumpWriteDump(int file, const ExceptionInfo* info) {
    if (file < 0) return false;
    bool ok = WriteText(file, "crash dump\npid: ");
    WriteSigned(file, getpid());
    WriteText(file, "\nthread: ");
    WriteSigned(file, static_cast<long long>(syscall(SYS_gettid)));
    if (info != nullptr) {
        WriteText(file, "\nsignal: ");
        WriteSigned(file, info->signal);
        WriteText(file, " (");
        WriteText(file, SignalName(info->signal));
        WriteText(file, ")\ncode: ");
        WriteSigned(file, info->code);
        WriteText(file, "\naddress: 0x");
        WriteNumber(file, reinterpret_cast<unsigned long long>(info->address), 16);
    }
    WriteText(file, "\n\nstack:\n");
    void* frames[128];
    int n = backtrace(frames, 128);
    // Writes straight to the descriptor, where backtrace_symbols would allocate. Frames beyond 128
    // are left out.
    if (n > 0) backtrace_symbols_fd(frames, n, file);
    WriteText(file, "\nmaps:\n");
    CopyFile(file, "/proc/self/maps");
    return ok;
}

void CloseDumpFile(int file) {
    if (file >= 0) close(file);
}

}  // namespace win
