// CGameSshd: the OpenSSH service that serves shared drives to the game
// machine, and the account it serves them with (KQ_UpanServer and the set-up
// before a share, see CDriveShare).
//
// The service checks, its start and the set-up scripts go through
// win::SshServiceLayer (sshservice.h). The scripts are the executable files
// "install-sshd.sh" and "uninstall-sshd.sh" in the "ssh" folder beside the
// program; they are started by absolute path with that folder as their
// working folder; the process's own current folder never changes.
//
// A set-up (initSSHD) makes the account: user "administrator", a password of
// 8 different letters and digits drawn from the system's random source, and
// a free TCP port from 40000 to 50000. It writes them to "ssh.data" in the
// "ssh" folder as "<our pid>,<port>,<user>,<password>" (one line, no line
// end): the file is created with mode 0600 under a temporary name and renamed
// over the old one, so no reader sees a partial file or another mode. Then it
// asks for the service "sshd" up to 59 times, 500 ms apart, until it runs.
//
// One per process (GetInstance), never deleted. Every member is guarded by
// one mutex, also held across a set-up, so set-ups of two sessions do not
// overlap and GetAccount never sees half an account. Any thread may call it.
#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "DriveShare.h"

class CGameSshd {
public:
    static constexpr int kFirstPort = 40000;
    static constexpr int kLastPort = 50000;
    static constexpr int kStartRounds = 59;

    static CGameSshd* GetInstance();  // name fixed by the design

    // KQ_UpanServer: -1 the service manager cannot be asked, -2 the service
    // query failed, 1 no "ssh" folder, else 0 (an install of a service that
    // exists runs nothing; a script that cannot be started is logged).
    int UpanServer(bool install);
    // The set-up (above). False when "ssh.data" could not be written (the
    // service is then not started).
    bool initSSHD();  // name fixed by the design
    // Sets the service up when it does not run; then the account.
    T_ShareAccount EnsureRunning();
    T_ShareAccount GetAccount();  // name fixed by the design

    static std::string GeneratePassword(int length);  // name fixed by the design
    // A port from 40000 to 50000 that could be bound; 0 when none of many
    // draws and then none of the whole range could.
    static int GetFreePort();  // name fixed by the design
    bool IsServiceRunning(const std::string& name);  // name fixed by the design

    // Tests: the program folder ("ssh" is made in it; empty: the real one)
    // and the pause between rounds (empty: a real sleep).
    void SetProgramFolder(const std::string& folder);
    void SetSleep(std::function<void(int ms)> sleep);

private:
    CGameSshd() = default;
    std::string SshFolder() const;
    void Sleep(int ms);
    bool InitLocked();

    std::mutex m_mutex;
    T_ShareAccount m_account;
    std::string m_programFolder;
    std::function<void(int)> m_sleep;
};
