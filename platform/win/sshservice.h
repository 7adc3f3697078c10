// The OpenSSH service of drive sharing.
//
// Stands in for the service control manager (OpenSCManager, OpenService,
// QueryServiceStatus) as used on the service "sshd", and for starting the
// OpenSSH set-up scripts and "net start sshd". On Linux the service is a
// systemd unit: its state is the exit code of "systemctl status <name>" (0
// active, 3 not active, 4 no such unit; see systemctl(1)), and it is started
// with "systemctl start <name>". The set-up scripts are the project's own
// executable files in the "ssh" folder, started by absolute path with an
// argument vector and a working folder: never through a shell, and never by
// changing the current folder of the process.
//
// SshServiceLayer is the interface the session library calls; tests give it
// a recording stand-in (SetSshServiceLayer). The system layer keeps no
// state, so any thread may call it.
#pragma once

#include <string>
#include <vector>

namespace win {

enum E_SERVICE_STATE {
    emServiceManagerFailed = -1,  // the service manager could not be asked
    emServiceQueryFailed = -2,    // it answered, but not about the service
    emServiceMissing = 0,         // no such service
    emServiceStopped = 1,         // installed, not running
    emServiceRunning = 2,
};

class SshServiceLayer {
public:
    virtual ~SshServiceLayer() = default;
    // The state of the service `name`.
    virtual E_SERVICE_STATE QueryService(const std::string& name) = 0;
    // Asks the service manager to start `name`, not waiting for the
    // service to come up; true when the request was taken.
    virtual bool StartService(const std::string& name) = 0;
    // Starts argv[0] (an absolute path) in workDir, not waiting for it;
    // true with the process id.
    virtual bool RunScript(const std::vector<std::string>& argv, const std::string& workDir, int* pid) = 0;
};

// The layer in use: the system's unless a test set another (nullptr
// restores the system's). The layer set must outlive its use.
SshServiceLayer* GetSshServiceLayer();
void SetSshServiceLayer(SshServiceLayer* layer);

}  // namespace win
