/*
 * Makes the account that shared drives are served with, publishes it in ssh.data and gets the sshd
 * service running through the process-wide service layer; it also starts the scripts that install
 * or remove that service. A set-up runs in a fixed order: password and port from the random
 * helpers, then the file, then rounds of querying and starting. Entry points that touch the
 * account, the folder or the pause take the one mutex, which is not recursive, so the private
 * helpers expect it to be held already.
 */
#include "GameSshd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#include "sshservice.h"
#include "tracery.h"
#include "winpath.h"

namespace {

const char* const kServiceName = "sshd";
constexpr int kPortDraws = 1000;

// A uniform number below `bound` from the system's random source; false when
// the source cannot be read.
bool RandomBelow(uint32_t bound, uint32_t* out) {
    // Values from `limit` up are drawn again, because a plain remainder would favour small
    // results. For bound 10, UINT32_MAX % 10 is 5 and limit is 4294967290, so each remainder has
    // 429496729 source values. The bound must not be 0; the callers here pass 2 or more.
    const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
    for (;;) {
        uint32_t v = 0;
        if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) return false;
        if (v < limit) {
            *out = v % bound;
            return true;
        }
    }
}

bool PortBinds(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // Probing on all local IPv4 addresses makes the bind fail even when the port is taken on just
    // one of them.
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // write may take only part of the text, so the loop goes on from what was accepted.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Writes `text` to path with mode 0600 through a temporary file and rename.
bool WriteSecretFile(const std::string& folder, const std::string& path, const std::string& text) {
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    std::string temp = win::JoinPath(folder, ".ssh.data.XXXXXX");
    const int fd = ::mkstemp(&temp[0]);  // 0600
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, 0600) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    // close stands first so that the descriptor is released even after a failed step, and its own
    // error still counts as a failure.
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

}  // namespace

CGameSshd* CGameSshd::GetInstance() {
    static CGameSshd* instance = new CGameSshd();  // never deleted
    return instance;
}

void CGameSshd::SetProgramFolder(const std::string& folder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_programFolder = folder;
}

void CGameSshd::SetSleep(std::function<void(int ms)> sleep) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sleep = std::move(sleep);
}

std::string CGameSshd::SshFolder() const {
    return win::JoinPath(m_programFolder.empty() ? win::ProgramFolder() : m_programFolder, "ssh");
}

// Runs with m_mutex held, so a replaced pause must not call a member that locks it: it would wait
// for itself.
void CGameSshd::Sleep(int ms) {
    if (m_sleep)
        m_sleep(ms);
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int CGameSshd::UpanServer(bool install) {
    std::lock_guard<std::mutex> lock(m_mutex);
    win::SshServiceLayer* layer = win::GetSshServiceLayer();
    if (install) {
        // Only a missing service goes on to the script. An uninstall skips this query and runs its
        // script whatever the service's state.
        switch (layer->QueryService(kServiceName)) {
        case win::emServiceManagerFailed:
            LOG_ERROR("Failed to open service control manager (%d)\n", -1);  // log text fixed by the design
            return -1;
        case win::emServiceQueryFailed:
            LOG_ERROR("Failed to open service %s (%d)\n", kServiceName, -2);  // log text fixed by the design
            return -2;
        case win::emServiceMissing:
            LOG_WARNING("The service %s does not exist\n", kServiceName);  // log text fixed by the design
            break;
        default: return 0;  // installed: nothing to run
        }
    }
    const std::string folder = SshFolder();
    const std::string script = win::JoinPath(folder, install ? "install-sshd.sh" : "uninstall-sshd.sh");
    LOG_DEBUG("upanServer : %s", script.c_str());  // log text fixed by the design
    if (!win::FolderExists(folder)) {
        LOG_ERROR("SetCurrentDirectory failed (%d). path = %s", ENOENT, folder.c_str());  // log text fixed by the design
        return 1;
    }
    int pid = 0;
    if (!layer->RunScript({script}, folder, &pid)) LOG_ERROR("CreateProcess is error. %d", errno);  // log text fixed by the design
    Sleep(500);
    return 0;
}

bool CGameSshd::initSSHD() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return InitLocked();
}

bool CGameSshd::InitLocked() {
    LOG_INFO("initSSHD start");  // log text fixed by the design
    m_account.user = "administrator";
    m_account.password = GeneratePassword(8);
    m_account.port = GetFreePort();
    const std::string folder = SshFolder();
    if (!win::FolderExists(folder)) {
        const bool made = win::MakeFolders(folder, 0700);
        LOG_INFO("create ssh : %d | %s", made ? 1 : 0, folder.c_str());  // log text fixed by the design
    }
    const std::string path = win::JoinPath(folder, "ssh.data");
    const std::string text = std::to_string(::getpid()) + "," + std::to_string(m_account.port) + "," + m_account.user +
                             "," + m_account.password;
    // Failures of both helpers end here: an empty password or port 0 stops the set-up before the
    // file is touched. m_account keeps the new values all the same.
    if (m_account.password.empty() || m_account.port == 0 || !WriteSecretFile(folder, path, text)) {
        LOG_ERROR("open ssh.data file is error. file = %s", path.c_str());  // log text fixed by the design
        return false;
    }
    win::SshServiceLayer* layer = win::GetSshServiceLayer();
    // Each round pauses before it asks, so 59 rounds and the last pause add up to 30 seconds with
    // the mutex held. The result stays true when the rounds run out: it tells that ssh.data was
    // written, not that the service runs.
    for (int round = 1; round <= kStartRounds; ++round) {
        LOG_INFO("sshd times = %d", round);  // log text fixed by the design
        Sleep(500);
        if (layer->QueryService(kServiceName) == win::emServiceRunning) break;
        layer->StartService(kServiceName);
    }
    Sleep(500);
    LOG_INFO("initSSHD: %s | end", "systemctl start sshd");  // log text fixed by the design
    return true;
}

T_ShareAccount CGameSshd::EnsureRunning() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A running service is not enough: with port 0 there is no account to hand out, so the set-up
    // runs as well.
    if (win::GetSshServiceLayer()->QueryService(kServiceName) != win::emServiceRunning || m_account.port == 0)
        InitLocked();
    return m_account;
}

T_ShareAccount CGameSshd::GetAccount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_account;
}

std::string CGameSshd::GeneratePassword(int length) {
    std::string chars = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The password is the start of a shuffled alphabet, so no character repeats and 62 is the
    // longest length possible.
    if (length <= 0 || length > static_cast<int>(chars.size())) return std::string();
    // Fisher-Yates with every draw from the system's random source.
    for (size_t i = chars.size() - 1; i > 0; --i) {
        uint32_t j = 0;
        if (!RandomBelow(static_cast<uint32_t>(i + 1), &j)) return std::string();
        std::swap(chars[i], chars[j]);
    }
    return chars.substr(0, static_cast<size_t>(length));
}

int CGameSshd::GetFreePort() {
    // 50000 - 40000 + 1 gives 10001 ports, so offsets run from 0 to 10000 and both ends can be
    // drawn.
    const uint32_t span = kLastPort - kFirstPort + 1;
    for (int draw = 0; draw < kPortDraws; ++draw) {
        uint32_t offset = 0;
        if (!RandomBelow(span, &offset)) break;
        if (PortBinds(kFirstPort + static_cast<int>(offset))) return kFirstPort + static_cast<int>(offset);
    }
    // Reached when the draws found nothing or the random source failed; the scan needs no random
    // numbers.
    for (int port = kFirstPort; port <= kLastPort; ++port)
        if (PortBinds(port)) return port;
    return 0;
}

// Uses no state of this object, so it takes no lock and does not wait for a set-up under way.
bool CGameSshd::IsServiceRunning(const std::string& name) {
    return win::GetSshServiceLayer()->QueryService(name) == win::emServiceRunning;
}
