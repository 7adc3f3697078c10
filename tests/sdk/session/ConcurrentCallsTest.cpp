// Two host threads that stop the same game: a KQ_ExitGame made while another
// thread's KQ_ExitGame is still under way finds the stop taken, as it would
// once that call had returned: one "stop_game" goes to the game machine and
// the back end hears of the user's stop once. And a game machine whose
// signalling answer and candidates come twice: the game goes on as it was.

#include "GameTestSupport.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace gametest;

// One screen, whose enumeration holds the thread named by Gate() until
// Open(): a stop reports to the back end, and its report reads the screen.
class GatedScreen : public OneScreen {
public:
    std::vector<win::MonitorDesc> Monitors() override {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_gated != std::thread::id() && std::this_thread::get_id() == m_gated) {
                m_held = true;
                m_cv.notify_all();
                m_cv.wait(lock, [this] { return m_open; });
            }
        }
        return OneScreen::Monitors();
    }

    void Gate(std::thread::id id) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_gated = id;
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, testsupport::kWaitLimit, [this] { return m_held; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::thread::id m_gated;
    bool m_held = false;
    bool m_open = false;
};

using ConcurrentCalls = GameFixture;

TEST_F(ConcurrentCalls, AnExitWhileAnotherThreadsExitIsUnderWayStopsNothingMore) {
    StartAndStream(0);
    auto screen = std::make_shared<GatedScreen>();
    win::SetDisplayModeSource(screen);
    std::mutex startMutex;
    std::unique_lock<std::mutex> startLock(startMutex);
    bool first = false;
    std::thread exiting([&] {
        std::lock_guard<std::mutex> lock(startMutex);  // once the gate names this thread
        first = KQ_ExitGame(m_handle);
    });
    screen->Gate(exiting.get_id());
    startLock.unlock();
    // The first exit has sent its "stop_game" and is reporting the stop.
    const bool held = screen->WaitHeld();
    EXPECT_TRUE(held);
    EXPECT_TRUE(KQ_ExitGame(m_handle));
    screen->Open();
    exiting.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(first);
    // The reports go out one at a time, in order: the stop's result comes
    // after every report of the exits.
    ASSERT_TRUE(WaitForReport("game_quit", "gs->ua: Stop Game Succ. type = 1"));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle && Client()->GetGlKey().empty(); }));
    int userStops = 0;
    for (const Report& r : Reports()) {
        if (r.code == "game_quit" && r.body.rfind("ua->gs: User Stop Game", 0) == 0) ++userStops;
    }
    EXPECT_EQ(userStops, 1);
    EXPECT_EQ(m_machine.ReceivedWithId("stop_game").size(), 1u);
}

}  // namespace

namespace {

using namespace gametest;

using RepliesTwice = GameFixture;

// The game machine's signalling answer to the offer, and each of its
// candidates, once more after the link is up: the link stays up, the frames
// keep coming and the host hears nothing more.
TEST_F(RepliesTwice, TheSignallingAnswerAndCandidatesAgainLeaveTheGameAsItIs) {
    StartAndStream(0);
    ASSERT_TRUE(m_window.WaitForFrames(3));
    std::vector<std::string> fromMachine;
    for (const auto& r : m_ms.ReceivedWithId("rtc_sdp")) {
        if (r.uid == kKey) fromMachine.push_back(r.text);
    }
    ASSERT_FALSE(fromMachine.empty());
    const std::vector<int> before = m_host.Codes();
    for (const std::string& text : fromMachine) ASSERT_TRUE(m_machine.SendRaw(text));
    // The socket takes them in order: a level answer sent after them comes
    // after them.
    ASSERT_TRUE(KQ_SetVideoLevel(m_handle, "1"));
    ASSERT_TRUE(m_host.WaitForCode(50018));
    const size_t frames = m_window.FrameCount();
    EXPECT_TRUE(m_window.WaitForFrames(frames + 10));
    std::vector<int> after = m_host.Codes();
    after.erase(std::remove(after.begin(), after.end(), 50018), after.end());
    EXPECT_EQ(after, before);
    EXPECT_TRUE(Client()->IsConnected());
}

}  // namespace
