/*
 * Answers the polling, cancelling and attaching requests of a cloud-game queue from a script that
 * a test sets beforehand. Each handler first refuses a request without a user token, then takes
 * the mutex, records the id it was sent and picks its reply from the script. Polls walk through a
 * list of positions by a shared index, while reconnect and take-over share one handler body and
 * build an enciphered session result through CloudGame. The setters change the script between
 * requests, and the getters hand out copies of the records.
 */
#include "CloudQueue.h"

#include <json/json.h>

#include "BackendServer.h"
#include "CompactJson.h"
#include "PortalSite.h"

namespace kqservice {

namespace {

ScriptedReply NotSignedIn() { return ScriptedReply::Json(CloudGame::StatusReply(401, "not signed in")); }

}  // namespace

CloudQueue::CloudQueue(CloudGameOptions options) : m_options(std::move(options)) {}

std::string CloudQueue::WaitingReply(const std::string& queueId, int position) {
    Json::Value r(Json::objectValue);
    r["status"] = 201;
    r["msg"] = "queueing";
    // Indexing a missing member creates it inside r and returns a reference, so everything written
    // through data and object ends up in the reply.
    Json::Value& data = r["data"];
    data["play_queue_id"] = queueId;
    // The position travels as text: 3 is sent as "3".
    data["queue_pos"] = std::to_string(position);
    data["game_icon"] = "http://127.0.0.1/icon.png";
    Json::Value& object = data["queue_object"];
    object["title"] = "排队中";
    object["middle"]["img_url"] = "http://127.0.0.1/ad.png";
    object["middle"]["jump_url"] = "http://wap.example.test/ad?from=wap";
    Json::Value bottom(Json::objectValue);
    bottom["title"] = "更多游戏";
    bottom["jump_url"] = "http://wap.example.test/more";
    // append turns the still-null member into an array, which gives bottom its single element.
    object["bottom"].append(bottom);
    return CompactJson(r);
}

std::string CloudQueue::DoneReply(const std::string& queueId) {
    Json::Value r(Json::objectValue);
    r["status"] = 200;
    r["msg"] = "success";
    r["data"]["play_queue_id"] = queueId;
    r["data"]["queue_pos"] = "0";
    return CompactJson(r);
}

std::string CloudQueue::FailureReply(int status, const std::string& msg) {
    Json::Value r(Json::objectValue);
    r["status"] = status;
    r["msg"] = msg;
    // Set explicitly so that the reply carries an empty object; without this line the member would
    // be absent.
    r["data"] = Json::Value(Json::objectValue);
    return CompactJson(r);
}

void CloudQueue::Install(BackendServer& backend) {
    backend.ClearScript("/kqapi/playQueue");
    backend.ClearScript("/kqapi/cancelQueue");
    backend.ClearScript("/kqapi/reconPlayGame");
    backend.ClearScript("/kqapi/takePlayGame");
    backend.SetHandler("/kqapi/playQueue", [this](const RecordedRequest& request) {
        // Refused requests return before the lock and the record, so PolledQueues never shows
        // them.
        if (PortalSite::FormField(request.body, "user_token").empty()) return NotSignedIn();
        const std::string id = PortalSite::FormField(request.body, "play_queue_id");
        std::lock_guard<std::mutex> lock(m_mutex);
        m_polled.push_back(id);
        // Checked after recording but before the positions: a failed poll is counted, yet uses up
        // no position. Once the failure ends, the queue goes on where it stood.
        if (m_pollFailureStatus != 0) {
            return ScriptedReply::Json(FailureReply(m_pollFailureStatus, m_pollFailureMsg));
        }
        // With positions {2, 1} the polls answer 2, 1 and then 200 for good, as the index stays at
        // the list's size. An empty list answers 200 on the first poll.
        if (m_nextPosition < m_positions.size()) {
            return ScriptedReply::Json(WaitingReply(id, m_positions[m_nextPosition++]));
        }
        return ScriptedReply::Json(DoneReply(id));
    });
    backend.SetHandler("/kqapi/cancelQueue", [this](const RecordedRequest& request) {
        if (PortalSite::FormField(request.body, "user_token").empty()) return NotSignedIn();
        std::lock_guard<std::mutex> lock(m_mutex);
        // Recorded whatever status is scripted, so a cancel answered with a failure is listed too.
        m_cancelled.push_back(PortalSite::FormField(request.body, "play_queue_id"));
        return ScriptedReply::Json(CloudGame::StatusReply(m_cancelStatus, m_cancelMsg));
    });
    // Builds the handler for both attach paths; take only selects the list that records the
    // session id. It is captured by value because the returned handler outlives this call.
    auto attach = [this](bool take) {
        return [this, take](const RecordedRequest& request) {
            if (PortalSite::FormField(request.body, "user_token").empty()) return NotSignedIn();
            const std::string scId = PortalSite::FormField(request.body, "sc_id");
            {
                // The lock covers just the record and the script. m_options is not changed after
                // construction, so the enciphering below can run without it.
                std::lock_guard<std::mutex> lock(m_mutex);
                (take ? m_takenOver : m_reconnected).push_back(scId);
                if (m_attachFailureStatus != 0) {
                    return ScriptedReply::Json(CloudGame::StatusReply(m_attachFailureStatus, m_attachFailureMsg));
                }
            }
            const std::string result = CloudGame::EncryptResult(CloudGame::SessionResult(m_options, scId),
                                                                m_options.resultKey, m_options.resultIv);
            // An empty result means that the key or IV could not be used. The session id has been
            // recorded by then.
            if (result.empty()) return ScriptedReply::Json(CloudGame::StatusReply(500, "result key not set"));
            return ScriptedReply::Json(CloudGame::PlayReply(result));
        };
    };
    backend.SetHandler("/kqapi/reconPlayGame", attach(false));
    backend.SetHandler("/kqapi/takePlayGame", attach(true));
}

void CloudQueue::SetPositions(std::vector<int> positions) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_positions = std::move(positions);
    // Without the rewind a new list would be entered at the old index: after {2, 1} has been used
    // up, a new {5, 4} would answer 200 at once.
    m_nextPosition = 0;
}

void CloudQueue::SetPollFailure(int status, const std::string& msg) {
    // Status and message change under one lock, so a poll cannot see the new status with the old
    // message.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pollFailureStatus = status;
    m_pollFailureMsg = msg;
}

// No status switches this off, as the value is sent as it is; setting 200 and "success" restores
// the initial reply.
void CloudQueue::SetCancelReply(int status, const std::string& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelStatus = status;
    m_cancelMsg = msg;
}

// One failure serves both attach paths, and status 0 ends it.
void CloudQueue::SetAttachFailure(int status, const std::string& msg) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_attachFailureStatus = status;
    m_attachFailureMsg = msg;
}

std::vector<std::string> CloudQueue::PolledQueues() const {
    // The copy is made under the lock, so a caller can walk through it while handlers add further
    // ids.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_polled;
}

std::vector<std::string> CloudQueue::CancelledQueues() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

std::vector<std::string> CloudQueue::Reconnected() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reconnected;
}

std::vector<std::string> CloudQueue::TakenOver() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_takenOver;
}

}  // namespace kqservice
