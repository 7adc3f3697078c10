/*
 * Stands in for the server that starts and stops cloud games. A play request passes through the
 * token check, a scripted failure and the remaining queue rounds before it opens a session, whose
 * start parameters are turned into JSON, enciphered and wrapped in the reply. A stop request runs
 * an optional probe and records the session id it was sent. Counters, script and records sit under
 * one mutex, while the options are set in the constructor and read without it.
 */
#include "CloudGame.h"

#include <Poco/Base64Encoder.h>
#include <Poco/Crypto/Cipher.h>
#include <Poco/Crypto/CipherFactory.h>
#include <Poco/Crypto/CipherKey.h>
#include <Poco/Exception.h>
#include <json/json.h>

#include <sstream>

#include "BackendServer.h"
#include "CompactJson.h"
#include "GameMachine.h"
#include "PortalSite.h"

namespace kqservice {

CloudGame::CloudGame(CloudGameOptions options) : m_options(std::move(options)) {}

// Both session id fields carry the same value. Play enciphers this text as a whole, so it is never
// sent in the clear.
std::string CloudGame::SessionResult(const CloudGameOptions& options, const std::string& scId) {
    Json::Value p(Json::objectValue);
    p["sc_id"] = scId;
    p["bs_sc_id"] = scId;
    p["enable_restart"] = options.enableRestart;
    p["game_type"] = 1;
    p["gl_key"] = options.machineKey;
    p["gl_ip"] = "127.0.0.1";
    p["game_name"] = "本地测试游戏";
    p["en_game_name"] = "local test game";
    // Left out entirely when empty, so the client sees no "bs_host" key instead of an empty one.
    if (!options.backendUrl.empty()) p["bs_host"] = options.backendUrl;
    p["message_server"]["url"] = options.messageServerUrl;
    p["message_server"]["token"] = options.messageServerToken;
    p["turns"] = Json::Value(Json::arrayValue);
    // The value is JSON text inside a string, not a nested object. Width alone decides: with width
    // 0, a height or frame rate that is set has no effect.
    p["play_config"] = options.pictureWidth > 0 ? GameMachine::BuildPlayConfig(
                                                      options.pictureWidth, options.pictureHeight, options.pictureFps)
                                                : std::string("{}");
    p["room_id"] = "";
    return CompactJson(p);
}

// An empty return means failure, either a wrong key or IV length or a Poco exception, and Play
// turns it into status 500. Padding adds 1 to 16 bytes, so 16 bytes of plain text give 32 bytes of
// cipher text and 44 Base64 characters.
std::string CloudGame::EncryptResult(const std::string& plain, const std::string& key, const std::string& iv) {
    if (key.size() != 32 || iv.size() != 16) return std::string();
    try {
        Poco::Crypto::CipherKey::ByteVec k(key.begin(), key.end());
        Poco::Crypto::CipherKey::ByteVec v(iv.begin(), iv.end());
        Poco::Crypto::Cipher::Ptr cipher(
            Poco::Crypto::CipherFactory::defaultFactory().createCipher(Poco::Crypto::CipherKey("aes-256-cbc", k, v)));
        // ENC_NONE returns the raw cipher bytes; the Base64 step follows separately, where line
        // breaks can be turned off.
        const std::string raw = cipher->encryptString(plain, Poco::Crypto::Cipher::ENC_NONE);
        std::ostringstream out;
        Poco::Base64Encoder encoder(out);
        // Must come before the first write, as the encoder otherwise breaks its output into lines.
        encoder.rdbuf()->setLineLength(0);
        encoder << raw;
        // Writes out the last incomplete group with its "=" padding; without it the end of the
        // text could be missing from out.
        encoder.close();
        return out.str();
    } catch (const Poco::Exception&) {
        return std::string();
    }
}

std::string CloudGame::PlayReply(const std::string& encipheredResult) {
    Json::Value r(Json::objectValue);
    r["status"] = 200;
    r["msg"] = "success";
    r["data"]["result"] = encipheredResult;
    return CompactJson(r);
}

std::string CloudGame::QueueReply(const std::string& queueId, int position) {
    Json::Value r(Json::objectValue);
    r["status"] = 201;
    r["msg"] = "queueing";
    r["data"]["play_queue_id"] = queueId;
    r["data"]["queue_pos"] = position;
    return CompactJson(r);
}

std::string CloudGame::StatusReply(int status, const std::string& msg) {
    Json::Value r(Json::objectValue);
    r["status"] = status;
    r["msg"] = msg;
    return CompactJson(r);
}

void CloudGame::Install(BackendServer& backend) {
    backend.ClearScript("/kqapi/playGame");
    backend.ClearScript("/kqapi/stopGame");
    backend.SetHandler("/kqapi/playGame", [this](const RecordedRequest& request) { return Play(request); });
    backend.SetHandler("/kqapi/stopGame", [this](const RecordedRequest& request) { return Stop(request); });
}

// The order of the checks matters: a request without a token or one that meets a scripted failure
// uses up no queue round and opens no session.
ScriptedReply CloudGame::Play(const RecordedRequest& request) {
    if (PortalSite::FormField(request.body, "user_token").empty()) {
        return ScriptedReply::Json(StatusReply(401, "not signed in"));
    }
    std::string scId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failureStatus != 0) return ScriptedReply::Json(StatusReply(m_failureStatus, m_failureMsg));
        if (m_queueRounds > 0) {
            std::string queueId = PortalSite::FormField(request.body, "play_queue_id");
            // The client sends "0" when it has no queue yet.
            if (queueId.empty() || queueId == "0") queueId = "queue-" + std::to_string(++m_queues);
            // The position is the count before this request is taken off: with SetQueueRounds(2),
            // requests get 2, then 1, and the third opens a session.
            const int position = m_queueRounds--;
            return ScriptedReply::Json(QueueReply(queueId, position));
        }
        scId = "sc-" + std::to_string(++m_sessions);
        m_lastSession = scId;
    }
    // Runs outside the lock, since it needs only the local scId and the options, so enciphering
    // doesn't hold up other threads.
    const std::string result = EncryptResult(SessionResult(m_options, scId), m_options.resultKey, m_options.resultIv);
    if (result.empty()) return ScriptedReply::Json(StatusReply(500, "result key not set"));
    return ScriptedReply::Json(PlayReply(result));
}

// Takes the lock twice, once to copy the probe and once to record the outcome, so the probe can
// wait or call this object's own methods without a deadlock.
ScriptedReply CloudGame::Stop(const RecordedRequest& request) {
    std::function<bool()> probe;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        probe = m_stopProbe;
    }
    const bool probed = probe ? probe() : false;  // outside the lock: it may wait
    std::lock_guard<std::mutex> lock(m_mutex);
    // Result and session id are added under one lock, so their indexes match as long as a probe
    // was set from the first stop on; a stop without a probe adds only an id.
    if (probe) m_stopProbeResults.push_back(probed);
    m_stopped.push_back(PortalSite::FormField(request.body, "sc_id"));
    return ScriptedReply::Json(StatusReply(200, "success"));
}

void CloudGame::SetQueueRounds(int rounds) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queueRounds = rounds;
}

// Takes precedence over queue rounds, which stay as they are until status 0 ends the failure.
void CloudGame::SetFailure(int status, const std::string& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failureStatus = status;
    m_failureMsg = msg;
}

void CloudGame::SetStopProbe(std::function<bool()> probe) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopProbe = std::move(probe);
}

std::vector<bool> CloudGame::StopProbeResults() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopProbeResults;
}

std::vector<std::string> CloudGame::StoppedSessions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

std::string CloudGame::LastSession() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastSession;
}

}  // namespace kqservice
