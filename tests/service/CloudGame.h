// The local service's cloud-game back end: "/kqapi/playGame" and
// "/kqapi/stopGame" on a BackendServer, with a game machine of the local
// service behind them.
//
// "/kqapi/playGame" answers, in this order of precedence:
//  - a scripted failure (SetFailure): that status and msg, no data;
//  - while queue rounds are left (SetQueueRounds), status 201 with data
//    "play_queue_id" (the id the request sent, or a new one when it sent
//    none or "0") and "queue_pos" (the rounds left); each request uses one
//    round;
//  - status 200 with data "result": the session's start parameters
//    (SessionResult) enciphered with AES-256-CBC under the result key and IV
//    and Base64-encoded (EncryptResult), as the client deciphers it.
//    Every 200 reply opens a new session id ("sc-1", "sc-2", ...).
// Requests without "user_token" get status 401.
// "/kqapi/stopGame" answers 200 and records the session id it was sent.
//
// The key and IV are the caller's (the same settings the client reads); the
// service has none built in: without them the play request gets status 500.
//
// Thread-safe: the handlers run on the back end's threads, the script is
// guarded by one mutex.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace kqservice {

class BackendServer;
struct RecordedRequest;
struct ScriptedReply;

struct CloudGameOptions {
    std::string resultKey;         // 32 bytes
    std::string resultIv;          // 16 bytes
    std::string messageServerUrl;  // where the session registers ("ws://127.0.0.1:<port>")
    std::string messageServerToken = "ms-token";
    std::string machineKey = "gs-local-1";  // "gl_key": the game machine's key
    std::string backendUrl;        // "bs_host" of the start parameters (empty: left out)
    int enableRestart = 1;
    // The picture the start parameters' "play_config" asks of the game
    // machine (GameMachine::BuildPlayConfig); 0: "{}", which asks nothing.
    int pictureWidth = 0;
    int pictureHeight = 0;
    int pictureFps = 0;
};

class CloudGame {
public:
    explicit CloudGame(CloudGameOptions options);

    // Installs both paths on the back end (replacing their scripts).
    void Install(BackendServer& backend);
    // The two paths' handlers, for a back end that shares the paths with
    // other kinds of games (ArcadeH5::SetOtherGames).
    ScriptedReply Play(const RecordedRequest& request);
    ScriptedReply Stop(const RecordedRequest& request);

    void SetQueueRounds(int rounds);
    // status 0 ends the scripted failure.
    void SetFailure(int status, const std::string& msg);
    // Session ids that "/kqapi/stopGame" was sent, oldest first.
    std::vector<std::string> StoppedSessions() const;
    // The last session id a 200 reply opened ("" before the first).
    std::string LastSession() const;
    // Called by the stop request's handler, on the back end's thread, before
    // it answers; each result is kept beside the stopped session. A test
    // uses it to see what had already happened elsewhere when the stop
    // request arrived (the probe may wait, with a deadline).
    void SetStopProbe(std::function<bool()> probe);
    std::vector<bool> StopProbeResults() const;

    // --- wire pieces (no I/O) ---
    // The plain start parameters of a session (a JSON object text).
    static std::string SessionResult(const CloudGameOptions& options, const std::string& scId);
    // Base64 (no line breaks) of the AES-256-CBC (PKCS#7) cipher text; empty
    // when the key or IV has the wrong length.
    static std::string EncryptResult(const std::string& plain, const std::string& key, const std::string& iv);
    static std::string PlayReply(const std::string& encipheredResult);  // status 200
    static std::string QueueReply(const std::string& queueId, int position);  // status 201
    static std::string StatusReply(int status, const std::string& msg);

private:
    CloudGameOptions m_options;
    mutable std::mutex m_mutex;
    int m_queueRounds = 0;
    int m_failureStatus = 0;
    std::string m_failureMsg;
    int m_sessions = 0;
    int m_queues = 0;
    std::string m_lastSession;
    std::function<bool()> m_stopProbe;
    std::vector<bool> m_stopProbeResults;
    std::vector<std::string> m_stopped;
};

}  // namespace kqservice
