/*
 * Starts emulator processes and keeps a shared map from process id to resolved executable path,
 * which decides whether a process may be ended here. start adds an entry; hasEnded and end remove
 * it when they have finished with the process. endAll passes a snapshot of the ids to end. The
 * mutex covers map accesses alone.
 */
#include "view/gamewidget/gamebase/emulatorprocess.h"

#include <QFileInfo>
#include <QString>

#include <map>
#include <mutex>

#include "other/processfunc.h"
#include "process.h"
#include "tracery.h"

namespace {

std::mutex g_mutex;
std::map<int64_t, std::string> g_started;  // id -> the executable file it resolved to

// Empty when the file does not exist, which makes start refuse. Links are resolved so that the
// path can match what /proc reports.
std::string Resolved(const std::string& program) {
    return QFileInfo(QString::fromStdString(program)).canonicalFilePath().toStdString();
}

// The process's executable file as /proc shows it, without the mark of a
// replaced file.
std::string ExeOf(int pid) {
    std::string exe = win::ProcessExePath(pid);
    const std::string deleted = " (deleted)";
    // The size test comes first so that the subtraction below cannot wrap.
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0) {
        exe.resize(exe.size() - deleted.size());
    }
    return exe;
}

}  // namespace

bool EmulatorProcess::start(const std::string& program, const std::vector<std::string>& args,
                            const std::string& workDir, int64_t* pid) {
    const std::string exe = Resolved(program);
    if (exe.empty()) return false;
    std::vector<std::string> argv;
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    int id = 0;
    if (!win::StartProcess(argv, &id, workDir) || id <= 0) return false;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_started[id] = exe;
    if (pid) *pid = id;
    return true;
}

bool EmulatorProcess::hasEnded(int64_t pid) {
    if (pid <= 0) return false;
    bool ours = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ours = g_started.count(pid) != 0;
    }
    if (ours) {
        int exitCode = 0;
        if (!win::WaitProcess(static_cast<int>(pid), 0, &exitCode)) return false;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_started.erase(pid);
        return true;
    }
    // An id already reaped and erased also lands here, so asking again still gets an answer.
    return !IsProcessAlive(static_cast<int>(pid));
}

bool EmulatorProcess::end(int64_t id) {
    std::string exe;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        const auto it = g_started.find(id);
        if (it == g_started.end()) return false;
        // Copied because another thread may erase the entry once the lock is released.
        exe = it->second;
    }
    const int pid = static_cast<int>(id);
    int exitCode = 0;
    bool ended = false;
    // An emulator that has already ended skips termination: its record is erased below and the
    // result stays false.
    if (!win::WaitProcess(pid, 0, &exitCode)) {
        if (ExeOf(pid) != exe) {
            // It may have ended between the two looks; otherwise the id is
            // not signalled.
            if (!win::WaitProcess(pid, 0, &exitCode)) {
                LOG_ERROR("emulator %d is no longer the program it was started as", pid);
                return false;
            }
        } else {
            LOG_TRACE("end emulator pid %d", pid);
            // A failed termination keeps the record, so a later call can try again.
            if (!win::TerminateProcess(pid)) return false;
            win::WaitProcess(pid, 5000, &exitCode);
            ended = true;
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_started.erase(id);
    return ended;
}

int EmulatorProcess::endAll() {
    int ended = 0;
    // Iterates a copy, because end locks the same mutex and erases entries. With three ids, one
    // already exited, two successful terminations give 2.
    for (int64_t pid : running()) ended += end(pid) ? 1 : 0;
    return ended;
}

std::vector<int64_t> EmulatorProcess::running() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<int64_t> ids;
    for (const auto& entry : g_started) ids.push_back(entry.first);
    return ids;
}
