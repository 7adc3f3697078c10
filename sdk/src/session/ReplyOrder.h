// CReplyOrder: the requests a session sent to game machines whose replies
// are still owed, in the order they were sent, each with the game it was
// sent for. No I/O.
//
// The message server hands a game machine's message to the device's newest
// connection, so a late reply to a game the host has already left arrives on
// the next game's connection. Nothing in it names its game: a start
// acknowledgement, a "stop_game_ack" and an SDP answer carry the machine's
// key and the device serial, the same for every game on that machine, and an
// answer holds the machine's own description, nothing of the offer it
// answers. What tells them apart is the order: a game machine answers in the
// order it was asked. A reply of a kind therefore answers the oldest request
// of that kind still owed by that machine; the requests to that machine sent
// before that one were left unanswered, and are owed no more. A reply with
// no request of its kind owed is the machine's own (a "stop_game_ack" that
// announces the end of the game).
//
// Order cannot tell a late reply from the reply to a later request when the
// earlier request went unanswered: a start and a stop that got no answer,
// then the next game's start, and one start acknowledgement comes. Answered
// gives the earlier game's; Owes says whether the later game's request is
// still owed too, and the session decides (CGameClient::OnStartGameAck).
//
// A machine that leaves a request unanswered and answers nothing after it
// would have its later replies taken for the older requests: a request is
// owed for kOwedLimit at most, so that such a machine holds the session back
// for no longer than that.
//
// Thread-safe: requests go out on the host's, the socket's and the link's
// threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

class CReplyOrder {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    static constexpr std::chrono::seconds kOwedLimit{20};
    // The most requests owed at once; the oldest go first.
    static constexpr size_t kMaxOwed = 64;

    // Records a request to the machine `key` for `game`, sent at `now`, whose
    // reply carries the id `replyId` ("start_game", "stop_game_ack",
    // "rtc_sdp" for an offer's answer, ...); the ticket names it for Withdraw.
    uint64_t Sent(const std::string& replyId, const std::string& key, uint64_t game, TimePoint now);
    // The request did not go out after all. Left owed, it would take the
    // reply of its kind to a later request (the machine's own "stop_game_ack"
    // of the next game) until a later request to that machine is answered.
    void Withdraw(uint64_t ticket);
    // A reply with the id `replyId` from the machine `key` at `now`: true
    // with *game the game of the request it answers, false when no request
    // with that reply to that machine is owed.
    bool Answered(const std::string& replyId, const std::string& key, TimePoint now, uint64_t* game);
    // A request with the reply `replyId` to the machine `key` for `game` is
    // still owed at `now`.
    bool Owes(const std::string& replyId, const std::string& key, uint64_t game, TimePoint now);
    size_t Owed() const;

private:
    struct Request {
        uint64_t ticket;
        std::string replyId;
        std::string key;
        uint64_t game;
        TimePoint sent;
    };
    void ForgetExpired(TimePoint now);

    mutable std::mutex m_mutex;
    std::deque<Request> m_owed;
    uint64_t m_nextTicket = 1;
};
