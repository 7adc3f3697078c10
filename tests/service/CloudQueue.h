// The local service's queue, reconnect and take-over paths of cloud games, on
// a BackendServer beside CloudGame:
//
//  - "/kqapi/playQueue": the scripted positions one poll each (status 201,
//    data "play_queue_id", "queue_pos", "game_icon" and a "queue_object"
//    with "title", "middle" and a one-element "bottom"), then status 200
//    with data "play_queue_id" and "queue_pos" 0 for every later poll. A
//    scripted failure (SetPollFailure) answers its status with data {}.
//  - "/kqapi/cancelQueue": the scripted status and msg (200 "success"
//    unless set); every request's "play_queue_id" is recorded.
//  - "/kqapi/reconPlayGame" and "/kqapi/takePlayGame": status 200 with data
//    "result", the start parameters of the session named by "sc_id"
//    (CloudGame::SessionResult, enciphered as the play reply's), so that the
//    session library attaches to the game machine; a scripted failure
//    (SetAttachFailure) answers its status and msg without data.
// Requests without "user_token" get status 401 on every path.
//
// Thread-safe: the handlers run on the back end's threads, the script and the
// records are guarded by one mutex. The object must outlive the back end's
// use of the paths (stop the back end first).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "CloudGame.h"

namespace kqservice {

class BackendServer;

class CloudQueue {
public:
    explicit CloudQueue(CloudGameOptions options);

    // Installs the four paths on the back end (replacing their scripts).
    void Install(BackendServer& backend);

    // The positions the next polls answer with 201, in order.
    void SetPositions(std::vector<int> positions);
    // status 0 ends the scripted poll failure.
    void SetPollFailure(int status, const std::string& msg);
    void SetCancelReply(int status, const std::string& msg);
    void SetAttachFailure(int status, const std::string& msg);

    // "play_queue_id" of every poll and cancel, and "sc_id" of every
    // reconnect and take-over request, oldest first.
    std::vector<std::string> PolledQueues() const;
    std::vector<std::string> CancelledQueues() const;
    std::vector<std::string> Reconnected() const;
    std::vector<std::string> TakenOver() const;

    // --- wire pieces (no I/O) ---
    static std::string WaitingReply(const std::string& queueId, int position);  // status 201
    static std::string DoneReply(const std::string& queueId);                   // status 200
    static std::string FailureReply(int status, const std::string& msg);        // data {}

private:
    CloudGameOptions m_options;
    mutable std::mutex m_mutex;
    std::vector<int> m_positions;
    size_t m_nextPosition = 0;
    int m_pollFailureStatus = 0;
    std::string m_pollFailureMsg;
    int m_cancelStatus = 200;
    std::string m_cancelMsg = "success";
    int m_attachFailureStatus = 0;
    std::string m_attachFailureMsg;
    std::vector<std::string> m_polled;
    std::vector<std::string> m_cancelled;
    std::vector<std::string> m_reconnected;
    std::vector<std::string> m_takenOver;
};

}  // namespace kqservice
