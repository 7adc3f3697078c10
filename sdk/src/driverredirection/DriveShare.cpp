#include "DriveShare.h"

#include <sys/random.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <vector>

#include "AgentMessages.h"
#include "DriverRedirection.h"
#include "SdkStatus.h"
#include "process.h"
#include "sysinfo.h"
#include "tracery.h"
#include "winpath.h"

namespace {

// The agent's command line as the design sizes it (500 with the terminator).
constexpr size_t kCommandLineBufferSize = 500;
constexpr size_t kSecretBytes = 16;

std::string MakeSecret() {
    unsigned char bytes[kSecretBytes];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n <= 0) return std::string();
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += kHex[b >> 4];
        text += kHex[b & 0x0f];
    }
    return text;
}

// Compares without stopping at the first difference.
bool SameSecret(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

std::string MaskedLoad(const std::string& json) {
    // The load text carries the share token: log only its length.
    return "<" + std::to_string(json.size()) + " bytes>";
}

}  // namespace

CDriveShare::CDriveShare(Host* host, CDriverRedirection* redirection) : m_host(host), m_redirection(redirection) {}

CDriveShare::~CDriveShare() { Shutdown(); }

void CDriveShare::SetOptions(const Options& options) { m_options = options; }

int CDriveShare::UpanServer(bool install) { return m_host ? m_host->DriveShareService(install) : -1; }

int CDriveShare::LoadUpan(const char* drivePath, const char* json) {
    const int guard = m_host ? m_host->DriveShareGuard() : kNotInitialised;
    if (guard != 0) return guard;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.emplace_back(drivePath ? drivePath : "", json ? json : "");
    }
    std::lock_guard<std::mutex> lock(m_workerLock);
    if (!m_worker.joinable() && !m_stopWorker) m_worker = std::thread(&CDriveShare::LoadUpanThread, this);
    return 0;
}

int CDriveShare::UnLoadUpan(const char* drivePath, const char* json) {
    const int guard = m_host ? m_host->DriveShareGuard() : kNotInitialised;
    if (guard != 0) return guard;
    const std::string text = json ? json : "";
    std::string config;
    switch (agentmsg::ReadUpanConfig(text, &config)) {
    case agentmsg::emUpanRead: break;
    case agentmsg::emUpanNotObject:
        LOG_ERROR("Parse message failed! (%s)", text.c_str());  // log text fixed by the design
        return kNoConfig;
    default:
        LOG_ERROR("can not get config");  // log text fixed by the design
        return kNoConfig;
    }
    SendRemoveConnect(agentmsg::SharePath(drivePath ? drivePath : ""));
    return 0;
}

void CDriveShare::SendRemoveConnect(const std::string& sharepath) {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        for (auto it = m_queue.begin(); it != m_queue.end();) {
            if (agentmsg::SharePath(it->first) == sharepath)  // "D:\" and "D:" alike
                it = m_queue.erase(it);
            else
                ++it;
        }
    }
    const int scId = ScIdNumber();
    {
        std::lock_guard<std::mutex> lock(m_shareLock);
        auto it = m_shares.find(sharepath);
        if (it == m_shares.end()) return;
        std::string message;
        if (agentmsg::BuildRemoveConnect(sharepath, scId, &message) && SendToAgent(message) == 0)
            LOG_INFO("send: %s", message.c_str());  // log text fixed by the design
        it->second.state = 1;
    }
    // The user has taken the drive back: the game machine is served from it
    // no more, whether or not the agent's ack ever comes (it is ended with
    // the game window, often before it answers).
    if (m_redirection) m_redirection->RemoveShare(sharepath);
}

void CDriveShare::RemoveAllConnect() {
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.clear();
    }
    const int scId = ScIdNumber();
    std::vector<std::string> asked;
    {
        std::lock_guard<std::mutex> lock(m_shareLock);
        for (auto& share : m_shares) {
            std::string message;
            if (agentmsg::BuildRemoveConnect(share.first, scId, &message) && SendToAgent(message) == 0)
                LOG_INFO("send: %s", message.c_str());  // log text fixed by the design
            share.second.state = 1;
            asked.push_back(share.first);
        }
    }
    // As for one share: none of them is served to a later game.
    if (m_redirection)
        for (const std::string& sharepath : asked) m_redirection->RemoveShare(sharepath);
}

void CDriveShare::LoadUpanThread() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_workerLock);
            m_wake.wait_for(lock, std::chrono::milliseconds(m_options.roundMs), [this] { return m_stopWorker; });
            if (m_stopWorker) return;
        }
        std::pair<std::string, std::string> load;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            if (m_queue.empty()) continue;
            load = std::move(m_queue.front());
            m_queue.pop_front();
        }
        ServeLoad(load.first, load.second);
    }
}

void CDriveShare::ServeLoad(const std::string& drivePath, const std::string& json) {
    const std::string sharepath = agentmsg::SharePath(drivePath);
    {
        std::lock_guard<std::mutex> lock(m_shareLock);
        auto it = m_shares.find(sharepath);
        if (it != m_shares.end() && it->second.state == 0) {
            LOG_WARNING("the pan is exists");  // log text fixed by the design
            m_host->DriveShareStatus(sdkstatus::kDriveMountFail, sdkstatus::kDriveMountAlready, drivePath);
            return;
        }
    }
    LOG_INFO("parserUpanJson: %s", MaskedLoad(json).c_str());  // log text fixed by the design
    agentmsg::T_UpanRequest request;
    const agentmsg::E_UPAN_READ read = agentmsg::ReadUpanRequest(json, &request);
    if (read == agentmsg::emUpanRead && !request.hasDir) LOG_WARNING("can not get dir");  // log text fixed by the design
    if (read != agentmsg::emUpanRead) {
        if (read == agentmsg::emUpanNotObject) {
            LOG_ERROR("Parse message failed! (%s)", MaskedLoad(json).c_str());  // log text fixed by the design
        } else {
            // Log texts fixed by the design.
            const char* missing = read == agentmsg::emUpanNoConfig        ? "can not get config"
                                  : read == agentmsg::emUpanNoShareServer ? "can not get share_server"
                                  : read == agentmsg::emUpanNoIp          ? "can not get ip"
                                  : read == agentmsg::emUpanNoShareToken  ? "can not get share_token"
                                                                          : "can not get port1";
            LOG_ERROR("%s", missing);
        }
        LOG_ERROR("the pan param is error");  // log text fixed by the design
        m_host->DriveShareStatus(sdkstatus::kDriveMountFail, sdkstatus::kDriveMountBadParams, drivePath);
        return;
    }

    EnableUpan();

    ShareRecord record;
    record.state = 0;
    record.config = request.config;
    record.account = m_host->DriveShareAccount();
    const int sshPort = record.account.port;
    {
        std::lock_guard<std::mutex> lock(m_shareLock);
        m_shares[sharepath] = std::move(record);
    }
    if (m_redirection) {
        const std::string folder = FolderOf(sharepath);
        if (folder.empty() || !m_redirection->SetShare(sharepath, folder))
            LOG_WARNING("drive %s has no local folder to serve", sharepath.c_str());
    }
    std::string message;
    if (agentmsg::BuildApplyConnect(sharepath, ScIdNumber(), sshPort, &message) && SendToAgent(message) == 0)
        LOG_INFO("send: %s", message.c_str());  // log text fixed by the design
}

void CDriveShare::EnableUpan() {
    m_enabled = true;
    StartShareBridge();
}

bool CDriveShare::AgentRunning() {
    const int pid = m_agentPid.load();
    if (pid <= 0) return false;
    int code = 0;
    if (win::WaitProcess(pid, 0, &code)) {  // ended (and reaped)
        m_agentPid = 0;
        return false;
    }
    return true;
}

int CDriveShare::StartShareBridge() {
    std::lock_guard<std::mutex> bridge(m_bridgeLock);
    // The server is made and deleted only under m_bridgeLock, so it stays
    // while started outside m_serverLock (a start may wait for callbacks
    // that take m_serverLock).
    CWebSocketEx* server = nullptr;
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_serverLock);
        if (!m_server) {
            m_server = std::make_unique<CWebSocketEx>(this);
            m_serverStarted = false;
        }
        start = !m_serverStarted;
        m_serverStarted = true;
        server = m_server.get();
    }
    if (start && server->start(const_cast<char*>("127.0.0.1"), 0) == 0)
        LOG_INFO("Local WebSocketServerInit is success. [127.0.0.1:%d]", server->port());  // log text fixed by the design
    const int port = server->port();
    if (AgentRunning()) return 0;

    std::string shareIp, token, scId;
    m_host->DriveShareParams(&shareIp, &token, &scId);
    const std::string secret = MakeSecret();
    char line[kCommandLineBufferSize];
    const int n = std::snprintf(line, sizeof line, "sharebridge.exe -c ws://127.0.0.1:%d -k \"%s\" -s \"%s\" -i %d", port,
                                token.c_str(), scId.c_str(), static_cast<int>(::getpid()));
    const bool fits = n > 0 && static_cast<size_t>(n) < sizeof line;
    LOG_DEBUG("sharebridge data : -c ws://127.0.0.1:%d -k \"***\" -s \"%s\" -i %d",  // log text fixed by the design
              port, scId.c_str(), static_cast<int>(::getpid()));
    int pid = 0;
    bool started = false;
    if (fits && port > 0 && !secret.empty()) {
        {
            std::lock_guard<std::mutex> lock(m_secretLock);
            m_secret = secret;
        }
        {
            std::lock_guard<std::mutex> lock(m_workerLock);
            m_agentClient = 0;
            m_agentAnswered = 0;
        }
        const std::vector<std::string> argv = {AgentPath(), "-c", "ws://127.0.0.1:" + std::to_string(port), "-k", token,
                                               "-s", scId, "-i", std::to_string(::getpid()), "-t", secret};
        started = win::StartProcess(argv, &pid);
    }
    if (!started) {
        LOG_ERROR("CreateProcess is error. %d", errno);  // log text fixed by the design
        LOG_ERROR("Create sharebridge process error!");  // log text fixed by the design
        m_host->DriveShareStatus(sdkstatus::kDriveAgentFail, 0, std::string());
        return -1;
    }
    m_agentPid = pid;
    // The pause ends early once the agent's sign-in is answered (its ack and
    // its login sent), so the ApplyConnect that follows finds its connection
    // and reaches the agent after them.
    std::unique_lock<std::mutex> lock(m_workerLock);
    m_wake.wait_for(lock, std::chrono::milliseconds(m_options.startPauseMs), [this] {
        return m_stopWorker || (m_agentAnswered != 0 && m_agentAnswered == m_agentClient.load());
    });
    return 0;
}

void CDriveShare::StopShareBridge() {
    std::lock_guard<std::mutex> bridge(m_bridgeLock);
    std::unique_ptr<CWebSocketEx> server;
    {
        std::lock_guard<std::mutex> lock(m_serverLock);
        server = std::move(m_server);
        m_serverStarted = false;
    }
    if (server) server->stop();
    server.reset();
    m_agentClient = 0;
    const int pid = m_agentPid.exchange(0);
    if (pid > 0) {
        int code = 0;
        // Only a child of ours that has not ended yet is signalled: a reaped
        // id may already belong to another process.
        if (!win::WaitProcess(pid, 0, &code)) {
            if (win::TerminateProcess(pid)) {
                LOG_INFO("kill success. %d", pid);
                win::WaitProcess(pid, -1, &code);
            } else {
                LOG_ERROR("kill error. %d", pid);
            }
        }
    }
    std::lock_guard<std::mutex> lock(m_secretLock);
    m_secret.clear();
}

void CDriveShare::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_workerLock);
        m_stopWorker = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
    StopShareBridge();
}

bool CDriveShare::IsShared(const std::string& sharepath) const {
    std::lock_guard<std::mutex> lock(m_shareLock);
    return m_shares.count(sharepath) != 0;
}

bool CDriveShare::GetShare(const std::string& sharepath, ShareRecord* out) const {
    std::lock_guard<std::mutex> lock(m_shareLock);
    auto it = m_shares.find(sharepath);
    if (it == m_shares.end()) return false;
    *out = it->second;
    return true;
}

size_t CDriveShare::QueuedLoads() const {
    std::lock_guard<std::mutex> lock(m_queueLock);
    return m_queue.size();
}

int CDriveShare::ServerPort() const {
    std::lock_guard<std::mutex> lock(m_serverLock);
    return m_server ? m_server->port() : 0;
}

int CDriveShare::SendToAgent(const std::string& text) {
    const int client = m_agentClient.load();
    if (client <= 0) return -1;
    std::lock_guard<std::mutex> lock(m_serverLock);
    return m_server ? m_server->send(client, text) : -1;
}

void CDriveShare::CloseClient(int clientId) {
    std::lock_guard<std::mutex> lock(m_serverLock);
    if (m_server) m_server->close(clientId);
}

std::string CDriveShare::AgentPath() const {
    if (!m_options.agentPath.empty()) return m_options.agentPath;
    return win::JoinPath(win::ProgramFolder(), "sharebridge.exe");
}

std::string CDriveShare::FolderOf(const std::string& sharepath) const {
    if (m_options.folderOf) return m_options.folderOf(sharepath);
    if (sharepath.size() != 2 || sharepath[1] != ':') return std::string();
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(sharepath[0])));
    for (const win::FixedVolume& volume : win::GetFixedVolumes())
        if (volume.letter == letter) return volume.mountPoint;
    return std::string();
}

int CDriveShare::ScIdNumber() {
    std::string shareIp, token, scId;
    m_host->DriveShareParams(&shareIp, &token, &scId);
    return agentmsg::ScIdNumber(scId);
}

int CDriveShare::On_WSMessage(int clientId, std::string text) {
    LOG_DEBUG("On_WSMessage: revice begin, clientId = %d", clientId);
    if (!m_enabled) return 0;
    agentmsg::T_AgentMessage m;
    const agentmsg::E_AGENT_READ read = agentmsg::ReadAgentMessage(text, &m);

    if (clientId != m_agentClient.load()) {
        // Nothing is served to a connection before it proved the secret of
        // the agent we started.
        std::string secret;
        {
            std::lock_guard<std::mutex> lock(m_secretLock);
            secret = m_secret;
        }
        if (read != agentmsg::emAgentRead || m.cmd != agentmsg::kSignIn || !m.hasSecret ||
            !SameSecret(m.secret, secret)) {
            LOG_WARNING("local client %d did not prove the agent's secret: closed", clientId);
            CloseClient(clientId);
            return 0;
        }
        std::lock_guard<std::mutex> lock(m_workerLock);
        m_agentClient = clientId;
    }

    if (read == agentmsg::emAgentNotObject) {
        LOG_ERROR("Parse message failed! (%s)", text.c_str());  // log text fixed by the design
        return 0;
    }
    if (read == agentmsg::emAgentNoCmd) {
        LOG_WARNING("On_WSMessage：can not get cmd");  // log text fixed by the design
        return 0;
    }

    if (m.cmd == agentmsg::kSignIn) {
        LOG_INFO(">>> signIn");  // log text fixed by the design
        std::string ack, login;
        std::string shareIp, token, scId;
        m_host->DriveShareParams(&shareIp, &token, &scId);
        if (agentmsg::BuildSignInAck(&ack) && SendToAgent(ack) == 0)
            LOG_INFO("send: %s", ack.c_str());  // log text fixed by the design
        if (agentmsg::BuildLogin(token, shareIp, agentmsg::ScIdNumber(scId), &login) && SendToAgent(login) == 0)
            LOG_INFO("send: login (token masked)");
        {
            std::lock_guard<std::mutex> lock(m_workerLock);
            m_agentAnswered = clientId;
        }
        m_wake.notify_all();
    } else if (m.cmd == agentmsg::kLoginAck) {
        LOG_INFO(">>> loginAck");  // log text fixed by the design
        m_host->DriveShareStatus(m.code == 200 ? sdkstatus::kDriveAgentSucc : sdkstatus::kDriveAgentFail, 0,
                                 std::string());
    } else if (m.cmd == agentmsg::kApplyConnectAck) {
        LOG_INFO(">>> ApplyConnectAck");  // log text fixed by the design
        if (m.code != 200) return 0;
        ShareRecord record;
        if (!GetShare(m.sharepath, &record)) {
            LOG_WARNING("ApplyConnectAck for a drive that is not shared: %s", m.sharepath.c_str());
            return 0;
        }
        LOG_INFO(">>>>> pan = %s", m.sharepath.c_str());  // log text fixed by the design
        if (!m_host->SendDriveMapping(record.config, m.ip, m.port2, record.account.user, record.account.password))
            LOG_ERROR("the drive mapping of %s was not sent", m.sharepath.c_str());
    } else if (m.cmd == agentmsg::kRemoveConnectAck) {
        LOG_INFO(">>> RemoveConnectAck");  // log text fixed by the design
        if (m.code != 200) return 0;
        ShareRecord record;
        const bool known = GetShare(m.sharepath, &record);
        if (!m_host->SendDriveUnmapping(record.config))
            LOG_ERROR("the drive unmapping of %s was not sent", m.sharepath.c_str());
        if (known) {
            {
                std::lock_guard<std::mutex> lock(m_shareLock);
                m_shares.erase(m.sharepath);
            }
            if (m_redirection) m_redirection->RemoveShare(m.sharepath);
        }
    }
    LOG_DEBUG("On_WSMessage：end");  // log text fixed by the design
    return 0;
}

int CDriveShare::On_WSSucc(int clientId) {
    LOG_INFO("On_WSSucc socket is suc. clientid = %d", clientId);  // log text fixed by the design
    return 0;
}

int CDriveShare::On_WSFail(int clientId) {
    LOG_INFO("On_WSFail socket is error. clientid = %d", clientId);  // log text fixed by the design
    // Only the agent's own connection makes the next start restart the
    // server; a stranger's ending changes nothing.
    int agent = clientId;
    if (m_agentClient.compare_exchange_strong(agent, 0)) {
        std::lock_guard<std::mutex> lock(m_serverLock);
        m_serverStarted = false;
    }
    return 0;
}

int CDriveShare::On_WsPortCreateFailed() {
    LOG_ERROR("On_WsPortCreateFailed socket is error. port create is error");  // log text fixed by the design
    return 0;
}
