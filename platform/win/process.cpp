/*
 * Reads the process list out of a /proc folder and starts, waits for, watches and kills processes.
 * ListProcesses takes one copy of the folder setting, then gathers each numeric entry through the
 * small file and link readers, which report failure as an empty string because a process can
 * vanish between two reads. StartProcess leaves a child that somebody must reap: the caller
 * through WaitProcess, or the thread that StartDetachedProcess adds. A pid stays reserved until
 * that reaping, so signals and handles belong before it.
 */
#include "process.h"

#include <dirent.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "tracery.h"

extern char** environ;

namespace win {

namespace {

// Guards g_procFolder. Both accessors copy the string under the lock, so a listing in progress
// keeps the folder it began with when another thread sets a new one.
std::mutex g_procMutex;
// Never destroyed: any thread may list processes while a host's exit()
// runs the static destructors.
std::string& g_procFolder = *new std::string("/proc");

// The whole of a small file; empty when it cannot be read. A process may end
// while its files are read, and reading them then fails (ESRCH): that is
// returned as empty, never thrown.
std::string ReadSmallFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        // A failed read drops what was already gathered, so callers get the file up to its end or
        // nothing, never a torn part.
        if (n < 0) text.clear();
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

std::string LastElement(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsAllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

// The fields of /proc/<pid>/stat after the ")" that closes the command name
// (which may itself hold ")" or blanks): the state letter and the parent id.
bool StateAndParentOf(const std::string& statText, char* state, int* parentPid) {
    // The search runs from the end because the name may hold ")" itself: in "12 (a) b) S 1" the
    // last ")" leaves " S 1", which gives state S and parent 1.
    size_t close = statText.rfind(')');
    if (close == std::string::npos) return false;
    return sscanf(statText.c_str() + close + 1, " %c %d", state, parentPid) == 2;
}

std::string ReadLink(const std::string& path) {
    char buf[4096];
    ssize_t n = readlink(path.c_str(), buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

std::string FirstArgument(const std::string& dir) {
    std::string cmdline = ReadSmallFile(dir + "/cmdline");
    // Arguments in cmdline are separated by zero bytes. Without one, find gives npos and the whole
    // text is taken; an empty file gives an empty argument.
    return cmdline.substr(0, cmdline.find('\0'));
}

std::string ExeNameOf(const std::string& dir, std::string target, const std::string& argv0) {
    if (!target.empty()) {
        const std::string deleted = " (deleted)";
        // The target is a copy, so the entry's exePath keeps the suffix that is cut here:
        // "/opt/x/arcade.exe (deleted)" goes from 27 to 17 characters and yields "arcade.exe".
        if (target.size() > deleted.size() &&
            target.compare(target.size() - deleted.size(), deleted.size(), deleted) == 0) {
            target.resize(target.size() - deleted.size());
        }
        std::string name = LastElement(target);
        if (!name.empty()) return name;
    }
    std::string name = LastElement(argv0);
    if (!name.empty()) return name;
    std::string comm = ReadSmallFile(dir + "/comm");
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\r')) comm.pop_back();
    return comm;
}

}  // namespace

void SetProcFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_procMutex);
    g_procFolder = folder.empty() ? std::string("/proc") : folder;
}

std::string ProcFolder() {
    std::lock_guard<std::mutex> lock(g_procMutex);
    return g_procFolder;
}

bool ListProcesses(std::vector<ProcessEntry>* out) {
    if (out) out->clear();
    const std::string root = ProcFolder();
    DIR* d = opendir(root.c_str());
    if (!d) {
        LOG_ERROR("process list cannot be read: %s (%s)", root.c_str(), strerror(errno));
        return false;
    }
    std::vector<ProcessEntry> list;
    while (dirent* e = readdir(d)) {
        if (!IsAllDigits(e->d_name)) continue;
        const std::string dir = root + "/" + e->d_name;
        std::string stat = ReadSmallFile(dir + "/stat");
        struct stat owner;
        // The folder's owner serves as the process's user id. The leading "::" is needed because
        // the local string hides the function of the same name.
        if (stat.empty() || ::stat(dir.c_str(), &owner) != 0) continue;  // ended while we looked
        ProcessEntry entry;
        char state = '?';
        // A stat text that does not parse does not drop the process; it is listed with parent 0.
        if (!StateAndParentOf(stat, &state, &entry.parentPid)) entry.parentPid = 0;
        if (state == 'Z' || state == 'X') continue;
        entry.pid = atoi(e->d_name);
        entry.uid = owner.st_uid;
        entry.exePath = ReadLink(dir + "/exe");
        entry.argv0 = FirstArgument(dir);
        entry.exeName = ExeNameOf(dir, entry.exePath, entry.argv0);
        list.push_back(std::move(entry));
    }
    closedir(d);
    // readdir promises no order, so the ascending ids come from this sort.
    std::sort(list.begin(), list.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    if (out) *out = std::move(list);
    return true;
}

std::string ProcessExePath(int pid) {
    if (pid <= 0) return std::string();
    return ReadLink(ProcFolder() + "/" + std::to_string(pid) + "/exe");
}

bool StartProcess(const std::vector<std::string>& argv, int* pid, const std::string& workDir) {
    if (argv.empty() || argv[0].empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow the strings of argv, which must stay unchanged until the spawn call
    // returns. The closing null marks the end of the vector.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t child = 0;
    int rc;
    // A name without a slash is searched in PATH. A relative path with one, such as "./tool", is
    // resolved after the change of folder, hence against workDir when that is given.
    if (argv[0].find('/') == std::string::npos) {
        rc = posix_spawnp(&child, args[0], &actions, nullptr, args.data(), environ);
    } else {
        rc = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The spawn functions return the error number instead of setting errno, so rc is what gets
    // printed.
    if (rc != 0) {
        LOG_ERROR("start process %s failed: %s", argv[0].c_str(), strerror(rc));
        return false;
    }
    if (pid) *pid = static_cast<int>(child);
    return true;
}

bool StartDetachedProcess(const std::vector<std::string>& argv, int* pid, const std::string& workDir) {
    // A local pid is used because the reaper needs the number even when the caller passes null.
    int child = 0;
    if (!StartProcess(argv, &child, workDir)) return false;
    // The reaper owns a copy of the pid and nothing else, so it may outlive
    // every object of the caller.
    try {
        std::thread([child] {
            int status = 0;
            while (waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {}
        }).detach();
    } catch (const std::system_error& e) {
        // The process runs; it stays a zombie once it ends.
        LOG_ERROR("no reaper for process %d: %s", child, e.what());
    }
    if (pid) *pid = child;
    return true;
}

bool WaitProcess(int pid, int timeoutMs, int* exitCode) {
    if (pid <= 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int status = 0;
        // With WNOHANG a child still running gives 0, which falls through to the deadline check.
        // Looking before checking means a time-out of 0 still gets one look.
        pid_t r = waitpid(static_cast<pid_t>(pid), &status, timeoutMs < 0 ? 0 : WNOHANG);
        if (r == static_cast<pid_t>(pid)) {
            // An exit with code 3 gives 3; an end by SIGKILL (9) gives 128 + 9 = 137.
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            if (exitCode) *exitCode = code;
            return true;
        }
        if (r < 0 && errno != EINTR) return false;  // not our child
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        if (timeoutMs >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int OpenProcessHandle(int pid) {
    if (pid <= 0) return -1;
    // Close-on-exec by default.
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
    if (fd < 0) {
        LOG_WARNING("no handle on process %d: %s", pid, strerror(errno));
        return -1;
    }
    return static_cast<int>(fd);
}

void CloseProcessHandle(int handle) {
    if (handle >= 0) close(handle);
}

bool TerminateProcess(int pid) {
    // Zero and negative numbers must not reach kill, which would take them as process groups or as
    // every process it may signal.
    if (pid <= 0) return false;
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0;
}

bool NameThisThread(const std::string& name) {
    // The kernel takes at most 15 bytes and a terminating zero.
    return pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()) == 0;
}

}  // namespace win
