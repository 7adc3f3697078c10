// Games that follow each other quickly on one session, as a host program
// makes them (a stop and the next start within a few milliseconds, a stop
// during a start), against a game machine that reads its signalling late:
// its replies to a game the host has left reach the device's newest
// connection, the next game's, and must not be taken for that game's.

#include "GameTestSupport.h"

#include "SdkStatus.h"

#include <algorithm>

namespace {

using namespace gametest;

class GameSequence : public GameFixture {
protected:
    // The status codes of the host so far among `wanted`, in order.
    std::vector<int> Codes(const std::vector<int>& wanted) const {
        std::vector<int> out;
        for (int c : m_host.Codes()) {
            if (std::find(wanted.begin(), wanted.end(), c) != wanted.end()) out.push_back(c);
        }
        return out;
    }
    // The session's messages of that id the message server relayed so far.
    size_t ClientSent(const std::string& id) const {
        size_t n = 0;
        for (const kqservice::MessageRecord& r : m_ms.ReceivedWithId(id)) {
            if (r.uid == kSerial) ++n;
        }
        return n;
    }
};

// The host stops a game while the game machine has not yet read its start
// command, and starts the next one at once. The machine then answers in
// the order it was asked: the first game's start (acknowledged), its stop
// ("stop_game_ack"), then the second game's start. The first two must not
// start the second game's link nor end it.
TEST_F(GameSequence, RepliesToAGameStoppedDuringItsStartAreNotTheNextGames) {
    m_machine.HoldSignalling(true);
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(WaitUntil([&] { return ClientSent("start_game") == 1; }));
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return ClientSent("stop_game") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty() && !Client()->IsStopRequested(); }));
    m_host.Clear();

    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(WaitUntil([&] { return ClientSent("start_game") == 2; }));
    m_machine.HoldSignalling(false);

    // Either the second game runs to its picture, or a reply of the first
    // ended it.
    ASSERT_TRUE(WaitUntil([&] { return !Codes({sdkstatus::kFirstFrame, sdkstatus::kGameStopped}).empty(); }))
        << ::testing::PrintToString(m_host.Codes());
    EXPECT_EQ(Codes({sdkstatus::kGameStarted, sdkstatus::kFirstFrame, sdkstatus::kGameStopped}),
              (std::vector<int>{sdkstatus::kGameStarted, sdkstatus::kFirstFrame}))
        << ::testing::PrintToString(m_host.Codes());
    EXPECT_FALSE(Client()->IsStopRequested());
    EXPECT_TRUE(m_machine.IsLinkUp());
    EXPECT_FALSE(HasReport("game_quit", "gs->ua: GS CallStop Game."));

    // A "stop_game_ack" of the machine's own still ends the running game.
    ASSERT_TRUE(m_machine.SendToClient("stop_game_ack", 200, "success"));  // wire text fixed by the design
    ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kGameStopped));
    EXPECT_TRUE(WaitForReport("game_quit", "gs->ua: GS CallStop Game."));
}

}  // namespace
