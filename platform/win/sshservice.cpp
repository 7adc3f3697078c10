/*
 * Reads a service's state from systemctl's exit code and starts services and set-up scripts as
 * child processes. Callers fetch the layer through GetSshServiceLayer, which gives the built-in
 * one while g_layer is null. The atomic pointer lets the layer be swapped while other threads
 * fetch it, but does not keep a replaced layer alive.
 */
#include "sshservice.h"

#include <atomic>

#include "process.h"

namespace win {

namespace {

// systemctl's exit codes of "status" (LSB).
constexpr int kActive = 0;
constexpr int kNotActive = 3;
constexpr int kNoSuchUnit = 4;
constexpr int kSystemctlWaitMs = 10000;

const char* const kSystemctl = "/usr/bin/systemctl";

bool RunSystemctl(const std::vector<std::string>& args, int* exitCode) {
    std::vector<std::string> argv = {kSystemctl};
    argv.insert(argv.end(), args.begin(), args.end());
    int pid = 0;
    if (!StartProcess(argv, &pid)) return false;
    if (!WaitProcess(pid, kSystemctlWaitMs, exitCode)) {
        // When the wait does not succeed, the child is ended and waited for again, so that it does
        // not linger; its exit code is not used as an answer.
        TerminateProcess(pid);
        WaitProcess(pid, -1, exitCode);
        return false;
    }
    return true;
}

class SystemSshServiceLayer : public SshServiceLayer {
public:
    E_SERVICE_STATE QueryService(const std::string& name) override {
        int code = 0;
        // The "--" ends the options, so a name starting with a dash is still read as a unit.
        if (!RunSystemctl({"status", "--no-pager", "--", name}, &code)) return emServiceManagerFailed;
        switch (code) {
        case kActive: return emServiceRunning;
        case kNotActive: return emServiceStopped;
        case kNoSuchUnit: return emServiceMissing;
        default: return emServiceQueryFailed;
        }
    }
    bool StartService(const std::string& name) override {
        int code = 0;
        // With --no-block, exit code 0 means the start was queued, not that the service runs.
        return RunSystemctl({"start", "--no-block", "--", name}, &code) && code == 0;
    }
    bool RunScript(const std::vector<std::string>& argv, const std::string& workDir, int* pid) override {
        if (argv.empty() || argv[0].empty() || argv[0][0] != '/') return false;
        return StartProcess(argv, pid, workDir);
    }
};

SystemSshServiceLayer g_system;
std::atomic<SshServiceLayer*> g_layer{nullptr};

}  // namespace

SshServiceLayer* GetSshServiceLayer() {
    SshServiceLayer* layer = g_layer.load();
    return layer ? layer : &g_system;
}

void SetSshServiceLayer(SshServiceLayer* layer) { g_layer.store(layer); }

}  // namespace win
