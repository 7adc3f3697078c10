// CReplyOrder: which request, and so which game, a game machine's reply
// answers, from the order the requests went out.

#include "ReplyOrder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using TimePoint = CReplyOrder::TimePoint;

// A fixed instant that every test passes as the current time, so no real clock is read and the age
// of a request is exactly the offset a test adds to it.
const TimePoint kT0{std::chrono::hours(1)};

// One entry of a case's script, used for both directions. A request is filed under the id its
// reply will carry, so a stop goes in as "stop_game_ack" and the same text matches it later.
struct Step {
    bool reply;           // false: a request sent
    const char* replyId;  // the reply's id
    const char* key;      // the game machine
    // As 0 stands for nothing owed in a reply step, no request step may use 0 as its game.
    uint64_t game;        // request: its game; reply: the game expected, 0 for none owed
};

struct OrderCase {
    const char* name;
    std::vector<Step> steps;
};

// Matching skips forward but never back. In the third case game 1's stop is sent, then game 2's
// start; the start's reply gives game 2 and drops the older stop, so a late stop reply finds
// nothing owed.
TEST(ReplyOrder, AReplyAnswersTheOldestRequestOfItsKindOwedByItsMachine) {
    const std::vector<OrderCase> cases = {
        {"a game stopped during its start, the next started: each reply is its own game's",
         {{false, "start_game", "A", 1},
          {false, "stop_game_ack", "A", 1},
          {false, "start_game", "A", 2},
          {true, "start_game", "A", 1},
          {true, "stop_game_ack", "A", 1},
          {true, "start_game", "A", 2}}},
        {"an offer of the game before answered late",
         {{false, "rtc_sdp", "A", 1},
          {false, "stop_game_ack", "A", 1},
          {false, "start_game", "A", 2},
          {true, "rtc_sdp", "A", 1},
          {true, "stop_game_ack", "A", 1},
          {true, "start_game", "A", 2},
          {false, "rtc_sdp", "A", 2},
          {true, "rtc_sdp", "A", 2}}},
        {"a stop never acknowledged is passed by the next start's reply",
         {{false, "stop_game_ack", "A", 1},
          {false, "start_game", "A", 2},
          {true, "start_game", "A", 2},
          {true, "stop_game_ack", "A", 0}}},
        {"a start never acknowledged is passed by its stop's reply",
         {{false, "start_game", "A", 1},
          {false, "stop_game_ack", "A", 1},
          {false, "start_game", "A", 2},
          {true, "stop_game_ack", "A", 1},
          {true, "start_game", "A", 2}}},
        {"another machine's order is its own",
         {{false, "start_game", "A", 1},
          {false, "stop_game_ack", "A", 1},
          {false, "start_game", "B", 2},
          {true, "start_game", "B", 2},
          {true, "start_game", "A", 1},
          {true, "stop_game_ack", "A", 1}}},
        {"the reply's id names the command it answers",
         {{false, "start_game", "A", 1},
          {false, "reconPlayGame", "A", 2},
          {true, "reconPlayGame", "A", 2},
          {true, "start_game", "A", 0}}},
        {"a reply nobody asked for is the machine's own", {{true, "stop_game_ack", "A", 0}}},
        {"each reply answers one request",
         {{false, "stop_game_ack", "A", 1}, {true, "stop_game_ack", "A", 1}, {true, "stop_game_ack", "A", 0}}},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh object for each case, since requests left owed by one script would answer the
        // replies of the next.
        CReplyOrder order;
        size_t i = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE("step " + std::to_string(i++));
            if (!s.reply) {
                // Everything is sent and answered at kT0, so only the order decides here and the
                // time limit plays no part.
                order.Sent(s.replyId, s.key, s.game, kT0);
                continue;
            }
            uint64_t game = 0;
            const bool owed = order.Answered(s.replyId, s.key, kT0, &game);
            // A reply step with game 0 must be refused; the game number is compared only when a
            // request was matched.
            EXPECT_EQ(owed, s.game != 0);
            if (owed) {
                EXPECT_EQ(game, s.game);
            }
        }
    }
}

// The withdrawn start sits between two others, so two stay owed. Its reply must then fail without
// dropping the older stop, which the next call still finds for game 1.
TEST(ReplyOrder, AWithdrawnRequestIsNotOwed) {
    CReplyOrder order;
    order.Sent("stop_game_ack", "A", 1, kT0);
    const uint64_t ticket = order.Sent("start_game", "A", 2, kT0);
    order.Sent("rtc_sdp", "A", 2, kT0);
    order.Withdraw(ticket);
    EXPECT_EQ(order.Owed(), 2u);
    uint64_t game = 0;
    EXPECT_FALSE(order.Answered("start_game", "A", kT0, &game));
    EXPECT_TRUE(order.Answered("stop_game_ack", "A", kT0, &game));
    EXPECT_EQ(game, 1u);
}

// A start left unanswered, its stop, the next game's start: the session asks
// whether the next game's own start is still owed once a reply was matched to
// the first (which of the two it answers, nothing in it says).
TEST(ReplyOrder, WhetherAGamesRequestIsStillOwed) {
    CReplyOrder order;
    order.Sent("start_game", "A", 1, kT0);
    order.Sent("stop_game_ack", "A", 1, kT0);
    order.Sent("start_game", "A", 2, kT0);
    uint64_t game = 0;
    // The reply takes the oldest start, game 1's. The stop and game 2's start were sent after it,
    // so both stay owed.
    ASSERT_TRUE(order.Answered("start_game", "A", kT0, &game));
    EXPECT_EQ(game, 1u);
    EXPECT_TRUE(order.Owes("start_game", "A", 2, kT0));
    EXPECT_TRUE(order.Owes("stop_game_ack", "A", 1, kT0));
    EXPECT_FALSE(order.Owes("start_game", "A", 1, kT0));  // answered
    EXPECT_FALSE(order.Owes("start_game", "B", 2, kT0));  // another machine
    EXPECT_FALSE(order.Owes("reconPlayGame", "A", 2, kT0));
    // The limit is exclusive: a request whose age equals kOwedLimit is already too old.
    EXPECT_FALSE(order.Owes("start_game", "A", 2, kT0 + CReplyOrder::kOwedLimit));  // owed no more
}

// At kT0 + kOwedLimit the first start is exactly at the limit and gone, while the second, sent 5 s
// later, is 5 s short of it and takes the reply.
TEST(ReplyOrder, ARequestIsOwedForALimitedTimeAndInALimitedNumber) {
    CReplyOrder order;
    order.Sent("start_game", "A", 1, kT0);
    order.Sent("start_game", "A", 2, kT0 + 5s);
    uint64_t game = 0;
    // The first is no longer owed: the reply is the second's.
    ASSERT_TRUE(order.Answered("start_game", "A", kT0 + CReplyOrder::kOwedLimit, &game));
    EXPECT_EQ(game, 2u);
    order.Sent("start_game", "A", 3, kT0);
    EXPECT_FALSE(order.Answered("start_game", "A", kT0 + CReplyOrder::kOwedLimit, &game));
    // The expired request is removed as well as refused, so the count falls to 0 and the loop
    // below starts from an empty list.
    EXPECT_EQ(order.Owed(), 0u);

    // Two more than the limit are sent, so the oldest two, games 1 and 2, make room for the
    // newest, and the first reply goes to game 3.
    for (uint64_t g = 1; g <= CReplyOrder::kMaxOwed + 2; ++g) order.Sent("start_game", "A", g, kT0);
    EXPECT_EQ(order.Owed(), CReplyOrder::kMaxOwed);
    ASSERT_TRUE(order.Answered("start_game", "A", kT0, &game));
    EXPECT_EQ(game, 3u);
}

}  // namespace
