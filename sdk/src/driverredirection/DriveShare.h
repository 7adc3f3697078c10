// CDriveShare: a session's drive sharing, the mounting of the user's local
// drives on the game machine (KQ_UpanServer, KQ_LoadUpan, KQ_UnLoadUpan).
//
// The share set maps a sharepath ("D:") to its record (state 0 shared, 1
// removal asked of the agent, and no longer served to the game machine; the
// load's "config"; the OpenSSH account). A load request is queued
// (KQ_LoadUpan) and served by the load worker, one round per kRoundMs: it
// checks the request, switches drive sharing on (the OpenSSH service through
// the host, the local server and the agent), stores the share, hands its
// folder to the drive-redirection handler and sends ApplyConnect to the
// agent. The agent's acks make the host send the drive mapping / unmapping
// to the game machine (AgentMessages.h has the local protocol,
// SignalMessages.h the game machine's messages).
//
// The agent. It is started by absolute path ("sharebridge.exe" in the program
// folder unless Options name another) with an argument vector, never a shell:
//   <path> -c ws://127.0.0.1:<port> -k <share token> -s <sc_id> -i <our pid>
//          -t <one-time secret>
// The local server (CWebSocketEx on 127.0.0.1) serves a connection only once
// it has proved that secret in its first message, a signIn with "secret";
// that connection becomes the agent's. Any other first message, or a wrong
// secret, closes the connection and nothing is answered. A new secret is
// made for every agent start. The agent is ended by the id it was started
// with, and reaped.
//
// Threads and locks:
//   host threads   LoadUpan, UnLoadUpan, UpanServer, RemoveAllConnect;
//   load worker    started by the first LoadUpan, joined by Shutdown (it
//                  waits on a condition, so Shutdown never waits a round);
//   server threads CWebSocketExImpl callbacks (agent messages);
//   session        StopShareBridge (game stop), Shutdown (destructor).
// m_queueLock guards the load queue, m_shareLock the share set, m_serverLock
// the server pointer and its started flag. The share lock may be held while
// the server lock is taken (RemoveConnect is sent under it); no other two
// are held together. The host and the redirection handler are called without
// any of these locks held, except DriverRedirection's SetShare/RemoveShare
// (its own leaf lock). Flags, the agent's connection id and process id are
// atomics.
//
// Lifetime: one per session. The host and the redirection handler must
// outlive it; Shutdown (also run by the destructor) ends the worker, the
// server and the agent, after which no callback reaches either.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "websocketex.h"

class CDriverRedirection;

// The OpenSSH account a share is served with.
typedef struct stShareAccount {
    std::string user;
    std::string password;
    int port = 0;
} T_ShareAccount;

class CDriveShare : public CWebSocketExImpl {
public:
    // Results of KQ_LoadUpan / KQ_UnLoadUpan.
    static constexpr int kNotInitialised = -1;
    static constexpr int kStopRequested = -2;
    static constexpr int kLinkNotConnected = -3;
    static constexpr int kNoMessageServer = -4;
    static constexpr int kNoConfig = -5;

    // What the session supplies. Called on the worker, the server threads or
    // the host's threads, never under a lock of this class.
    class Host {
    public:
        virtual ~Host() = default;
        // The session guards of a load or unload: 0, or -1 to -4 (logged).
        virtual int DriveShareGuard() = 0;
        // Raises a status event (its variant; text fills its "%s").
        virtual void DriveShareStatus(int code, int variant, const std::string& text) = 0;
        // The start parameters a share uses: the share server's address,
        // the share token, the session's sc_id text.
        virtual void DriveShareParams(std::string* shareIp, std::string* shareToken, std::string* scId) = 0;
        // KQ_UpanServer: installs (true) or uninstalls the OpenSSH service.
        virtual int DriveShareService(bool install) = 0;
        // Makes sure the OpenSSH service runs (setting it up when it does
        // not) and gives the account shares are served with.
        virtual T_ShareAccount DriveShareAccount() = 0;
        // The drive mapping / unmapping to the game machine; true when sent.
        virtual bool SendDriveMapping(const std::string& config, const std::string& ip, int port,
                                      const std::string& user, const std::string& password) = 0;
        virtual bool SendDriveUnmapping(const std::string& config) = 0;
    };

    struct Options {
        // The agent program, an absolute path; empty: "sharebridge.exe" in
        // the program folder.
        std::string agentPath;
        // The local folder a sharepath ("D:") stands for; empty when none.
        // Unset: the fixed volume with that letter (C is "/").
        std::function<std::string(const std::string& sharepath)> folderOf;
        int roundMs = 1000;       // the worker's round
        int startPauseMs = 1000;  // the longest pause after starting the agent, until it signs in
    };

    struct ShareRecord {
        int state = 0;  // 0 shared, 1 removal asked
        std::string config;
        T_ShareAccount account;
    };

    CDriveShare(Host* host, CDriverRedirection* redirection);
    ~CDriveShare() override;
    CDriveShare(const CDriveShare&) = delete;
    CDriveShare& operator=(const CDriveShare&) = delete;

    // Before the first load (tests; the session keeps the defaults).
    void SetOptions(const Options& options);

    // KQ_UpanServer: installs (true) or uninstalls the drive-sharing service.
    int UpanServer(bool install);  // name fixed by the design
    // KQ_LoadUpan: the guards, then the pair is queued; 0 when queued.
    int LoadUpan(const char* drivePath, const char* json);
    // KQ_UnLoadUpan: the guards, "config" (-5), then the share is removed.
    int UnLoadUpan(const char* drivePath, const char* json);
    // Drops the queued loads and asks the agent to remove every share.
    void RemoveAllConnect();  // name fixed by the design

    // Starts the local server and the agent: 0 started or running, -1 not.
    int StartShareBridge();  // name fixed by the design
    // Stops the local server and ends the agent.
    void StopShareBridge();  // name fixed by the design
    // Ends the worker, then as StopShareBridge. Idempotent.
    void Shutdown();

    // The share set, for the session and tests.
    bool IsShared(const std::string& sharepath) const;
    bool GetShare(const std::string& sharepath, ShareRecord* out) const;
    size_t QueuedLoads() const;
    int ServerPort() const;
    int AgentPid() const { return m_agentPid.load(); }
    int AgentClient() const { return m_agentClient.load(); }

    // CWebSocketExImpl (server threads).
    int On_WSMessage(int clientId, std::string text) override;  // name fixed by the design
    int On_WSSucc(int clientId) override;                       // name fixed by the design
    int On_WSFail(int clientId) override;                       // name fixed by the design
    int On_WsPortCreateFailed() override;                       // name fixed by the design

private:
    void LoadUpanThread();  // name fixed by the design
    void ServeLoad(const std::string& drivePath, const std::string& json);
    void EnableUpan();  // name fixed by the design
    void SendRemoveConnect(const std::string& sharepath);  // name fixed by the design
    bool AgentRunning();
    int SendToAgent(const std::string& text);
    void CloseClient(int clientId);
    std::string AgentPath() const;
    std::string FolderOf(const std::string& sharepath) const;
    int ScIdNumber();

    Host* m_host;
    CDriverRedirection* m_redirection;
    Options m_options;

    mutable std::mutex m_queueLock;
    std::deque<std::pair<std::string, std::string>> m_queue;
    std::thread m_worker;
    std::mutex m_workerLock;  // the worker's start and its wake-up
    std::condition_variable m_wake;
    bool m_stopWorker = false;
    int m_agentAnswered = 0;  // the agent connection whose sign-in was answered (m_workerLock)

    mutable std::mutex m_shareLock;
    std::map<std::string, ShareRecord> m_shares;

    mutable std::mutex m_serverLock;
    std::unique_ptr<CWebSocketEx> m_server;
    bool m_serverStarted = false;
    std::mutex m_bridgeLock;  // one start or stop of the bridge at a time

    std::atomic<bool> m_enabled{false};
    std::atomic<int> m_agentClient{0};
    std::atomic<int> m_agentPid{0};
    mutable std::mutex m_secretLock;
    std::string m_secret;
};
