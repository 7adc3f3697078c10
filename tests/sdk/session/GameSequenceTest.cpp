// Games that follow each other quickly on one session, as a host program
// makes them: a stop and the next start within a few milliseconds at each
// stage of the first game, a stop while the connection is being made, two
// starts at once; and a game machine that reads its signalling late, whose
// replies to a game the host has left reach the device's newest connection,
// the next game's, and must not be taken for that game's.

#include "GameTestSupport.h"

#include "ManualClock.h"
#include "SdkStatus.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

using namespace gametest;

// A host that stops the game from another thread the moment the message
// server has taken the registration (50003, on the signalling socket's
// thread, as the session sends the start command): the stop ends the game
// whole whatever the socket's thread was doing, and the session is idle for
// the next start. The two threads meet in the few steps of the start
// command only now and then.
struct StopOnRegistrationHost {
    void* handle = nullptr;
    HostRecorder* recorder = nullptr;
    std::mutex mutex;
    std::condition_variable cv;
    bool registered = false;
    bool quit = false;
    std::thread stopper;

    void Start() {
        stopper = std::thread([this] {
            std::unique_lock<std::mutex> lock(mutex);
            for (;;) {
                cv.wait(lock, [this] { return registered || quit; });
                if (quit) return;
                registered = false;
                lock.unlock();
                KQ_ExitGame(handle);
                lock.lock();
            }
        });
    }
    ~StopOnRegistrationHost() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            quit = true;
        }
        cv.notify_all();
        if (stopper.joinable()) stopper.join();
    }
    static void CallBack(int type, void* data, void* user) {
        auto* self = static_cast<StopOnRegistrationHost*>(user);
        HostRecorder::CallBack(type, data, self->recorder);
        if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != sdkstatus::kMsRegistered) return;
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->registered = true;
        }
        self->cv.notify_all();
    }
};

class GameSequence : public GameFixture {
protected:
    HostRecorder m_hosts[2];  // outlive the session's callbacks
    StopOnRegistrationHost m_stopOnRegistration;
    // The status codes of the host so far among `wanted`, in order.
    std::vector<int> Codes(const std::vector<int>& wanted) const {
        std::vector<int> out;
        for (int c : m_host.Codes()) {
            if (std::find(wanted.begin(), wanted.end(), c) != wanted.end()) out.push_back(c);
        }
        return out;
    }
    // A first game started and stopped at once, its start and stop sent to
    // the machine: returns once the session is idle again.
    void StartAndStopAFirstGame() {
        ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
        ASSERT_TRUE(WaitUntil([&] { return ClientSent("start_game") == 1; }));
        ASSERT_TRUE(KQ_ExitGame(m_handle));
        ASSERT_TRUE(WaitUntil([&] { return ClientSent("stop_game") == 1; }));
        ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty() && !Client()->IsStopRequested(); }));
    }
    // Waits until the game runs to its picture or is stopped, and checks it
    // ran: started and pictured, never stopped.
    void ExpectTheGameRunsToItsPicture() {
        ASSERT_TRUE(WaitUntil([&] {
            return !Codes({sdkstatus::kFirstFrame, sdkstatus::kGameStopped}).empty();
        })) << ::testing::PrintToString(m_host.Codes());
        EXPECT_EQ(Codes({sdkstatus::kGameStarted, sdkstatus::kFirstFrame, sdkstatus::kGameStopped}),
                  (std::vector<int>{sdkstatus::kGameStarted, sdkstatus::kFirstFrame}))
            << ::testing::PrintToString(m_host.Codes());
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
    ASSERT_NO_FATAL_FAILURE(StartAndStopAFirstGame());
    m_host.Clear();

    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(WaitUntil([&] { return ClientSent("start_game") == 2; }));
    m_machine.HoldSignalling(false);

    // Either the second game runs to its picture, or a reply of the first
    // ended it.
    ExpectTheGameRunsToItsPicture();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(Client()->IsStopRequested());
    EXPECT_TRUE(m_machine.IsLinkUp());
    EXPECT_FALSE(HasReport("game_quit", "gs->ua: GS CallStop Game."));

    // A "stop_game_ack" of the machine's own still ends the running game.
    ASSERT_TRUE(m_machine.SendToClient("stop_game_ack", 200, "success"));  // wire text fixed by the design
    ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kGameStopped));
    EXPECT_TRUE(WaitForReport("game_quit", "gs->ua: GS CallStop Game."));
}

// The game machine takes a game's start command and its stop but answers
// neither (their replies lost on the way, or never made), and the host starts
// the next game at once, well within the time an unanswered request is owed.
// The machine answers the next game's start: the session cannot tell that
// answer from a late one to the first game's start, and the next game must not
// wait for a second answer that never comes (until the link's 180 s time-out
// or the time an unanswered request is owed).
TEST_F(GameSequence, AStartAndStopLeftUnansweredDoNotHoldTheNextGame) {
    testsupport::ManualClock clock;
    m_machine.SetAnswer("start_game", false);
    m_machine.SetAckStop(false);
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_machine.WaitFor("start_game", 1));
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(m_machine.WaitFor("stop_game", 1));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty() && !Client()->IsStopRequested(); }));
    m_machine.SetAnswer("start_game", true);
    m_machine.SetAckStop(true);
    m_host.Clear();

    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ExpectTheGameRunsToItsPicture();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(m_machine.IsLinkUp());
    EXPECT_EQ(Client()->GameStatus(), emRtcStarted);
}

// As above, but the machine refuses the next game's start: the refusal is
// told at once (not after the link's 180 s time-out), and the game's start
// ends there. Were the refusal the first game's, answered late, the next
// game's own answer follows: it is told to nobody, whatever it says.
TEST_F(GameSequence, ARefusalAfterAStartLeftUnansweredEndsTheNextGameAtOnce) {
    testsupport::ManualClock clock;
    m_machine.SetAckStop(false);
    // The next game's own answer, late: an acceptance or a second refusal.
    for (int lateCode : {200, 509}) {
        SCOPED_TRACE(lateCode);
        m_host.Clear();
        const size_t starts = m_machine.ReceivedWithId("start_game").size();
        m_machine.PushReply("start_game", 200, "success", false);
        ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
        ASSERT_TRUE(m_machine.WaitFor("start_game", starts + 1));
        ASSERT_TRUE(KQ_ExitGame(m_handle));
        ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty() && !Client()->IsStopRequested(); }));
        m_host.Clear();

        m_machine.PushReply("start_game", 509, "busy");
        ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
        ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kStartRefused)) << ::testing::PrintToString(m_host.Codes());
        EXPECT_EQ(Client()->GameStatus(), emGameIdle);
        EXPECT_TRUE(WaitForReport("game_event", "gs->ua: start game ack is error. code: 509 msg: busy"));

        ASSERT_TRUE(m_machine.SendToClient("start_game", lateCode, lateCode == 200 ? "success" : "busy"));
        Passes();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Codes({sdkstatus::kGameStarted, sdkstatus::kStartRefused}),
                  (std::vector<int>{sdkstatus::kStartRefused}))
            << ::testing::PrintToString(m_host.Codes());
        EXPECT_EQ(Client()->GameStatus(), emGameIdle);
        EXPECT_EQ(StopRtc(kKey), -1) << "a link was started";
        // The host's stop after the refusal closes the refused game's
        // connection.
        ASSERT_TRUE(KQ_ExitGame(m_handle));
        ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty() && !Client()->IsStopRequested(); }));
    }

    // The session takes the next start.
    m_host.Clear();
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ExpectTheGameRunsToItsPicture();
}

// The machine reads a game's start late, after the host has left that game
// and started the next one: it accepts the first game's start and refuses
// the next game's. The first answer is taken for the next game's (its link
// starts); the refusal that follows ends the game, and with it that link,
// although this host does not stop the game after 50015.
TEST_F(GameSequence, ARefusalAfterALateAcceptanceTakenForTheGameEndsItsLink) {
    m_machine.HoldSignalling(true);
    m_machine.SetAckStop(false);
    m_machine.PushReply("start_game", 200, "success");
    m_machine.PushReply("start_game", 509, "busy");
    ASSERT_NO_FATAL_FAILURE(StartAndStopAFirstGame());
    m_host.Clear();

    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(WaitUntil([&] { return ClientSent("start_game") == 2; }));
    m_machine.HoldSignalling(false);

    ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kStartRefused)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_EQ(Codes({sdkstatus::kGameStarted, sdkstatus::kStartRefused}),
              (std::vector<int>{sdkstatus::kGameStarted, sdkstatus::kStartRefused}))
        << ::testing::PrintToString(m_host.Codes());
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
    // The link is gone and stays gone.
    Passes();
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(Client()->IsConnected());
    EXPECT_TRUE(WaitUntil([&] { return !m_machine.IsLinkUp(); }));
    EXPECT_EQ(StopRtc(kKey), -1) << "the refused game's link still runs";
    EXPECT_TRUE(Codes({sdkstatus::kLinkConnected, sdkstatus::kFirstFrame}).empty())
        << ::testing::PrintToString(m_host.Codes());
}

// A game that runs hears a start answer that no start of the session waits
// for (the machine's answer sent twice): an acceptance tells no second start,
// a refusal does not end the game.
TEST_F(GameSequence, AStartAnswerNobodyWaitsForLeavesTheRunningGameAlone) {
    for (int code : {200, 509}) {
        SCOPED_TRACE(code);
        m_host.Clear();
        StartAndStream();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_machine.SendToClient("start_game", code, code == 200 ? "success" : "busy"));
        Passes();
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(Codes({sdkstatus::kGameStarted, sdkstatus::kStartRefused, sdkstatus::kGameStopped}),
                  (std::vector<int>{sdkstatus::kGameStarted}))
            << ::testing::PrintToString(m_host.Codes());
        EXPECT_EQ(Client()->GameStatus(), emRtcStarted);
        EXPECT_TRUE(m_machine.IsLinkUp());
        ASSERT_TRUE(KQ_ExitGame(m_handle));
        ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty() && !Client()->IsStopRequested(); }));
    }
}

// A host that stops a game and starts the next one at once (on its own
// thread, no pause between the two calls), at each stage of the first game:
// right after its start, registered, started at the machine, its link up,
// its first picture. The next game runs to its picture on one link and one
// connection of the session, and its stop leaves nothing at the service.
class StopThenStart : public GameSequence, public ::testing::WithParamInterface<int> {};

TEST_P(StopThenStart, TheNextGameRunsAndItsStopLeavesNothing) {
    const int stage = GetParam();
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    if (stage != 0) {
        ASSERT_TRUE(m_host.WaitForCode(stage)) << ::testing::PrintToString(m_host.Codes());
    }
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    m_host.Clear();
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ExpectTheGameRunsToItsPicture();
    if (HasFatalFailure()) return;
    EXPECT_FALSE(Client()->IsStopRequested());
    EXPECT_EQ(Client()->GameStatus(), emRtcStarted);
    EXPECT_TRUE(m_machine.IsLinkUp());
    // The machine's connection and the new game's.
    EXPECT_TRUE(m_ms.WaitForOpenConnections(2)) << m_ms.OpenConnections();

    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle && !Client()->IsStopRequested(); }));
    EXPECT_TRUE(WaitUntil([&] { return !m_machine.IsLinkUp(); }));
    EXPECT_TRUE(m_ms.WaitForOpenConnections(1)) << m_ms.OpenConnections();
    EXPECT_EQ(StopRtc(kKey), -1);  // no link left under the key
}

INSTANTIATE_TEST_SUITE_P(AtEachStage, StopThenStart,
                         ::testing::Values(0, sdkstatus::kMsRegistered, sdkstatus::kGameStarted,
                                           sdkstatus::kLinkConnected, sdkstatus::kFirstFrame),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("AtTheStartCall")
                                                    : "After" + std::to_string(info.param);
                         });

// Start parameters whose message server is `url`.
std::string WithMessageServer(const std::string& params, const std::string& url) {
    Json::Value p;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(params);
    EXPECT_TRUE(Json::parseFromStream(reader, in, &p, &errors)) << errors;
    p["message_server"]["url"] = url;
    return Json::writeString(Json::StreamWriterBuilder(), p);
}

// The host stops a game while the session's connection to the message
// server is still being made (the server took the connection and does not
// answer the upgrade), and starts the next game at once: the start is taken
// and the next game runs.
TEST_F(GameSequence, AStopDuringTheConnectionsMakingLetsTheNextGameStart) {
    Poco::Net::ServerSocket silent(Poco::Net::SocketAddress("127.0.0.1", 0));
    const std::string url = "ws://127.0.0.1:" + std::to_string(silent.address().port());
    ASSERT_TRUE(KQ_StartGame(m_handle, WithMessageServer(Params(), url).c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(silent.poll(Poco::Timespan(10, 0), Poco::Net::Socket::SELECT_READ));
    Poco::Net::StreamSocket held = silent.acceptConnection();
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kFirstFrame)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_TRUE(m_machine.IsLinkUp());
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle && !Client()->IsStopRequested(); }));
}

// Two threads of the host start a game at the same moment, each with its
// own callback: one start is taken, the other refused, and the game armed
// is the taken start's, told to its callback only.
TEST_F(GameSequence, TwoStartsAtOnceArmOneGame) {
    const std::string params = Params();
    HostRecorder* hosts = m_hosts;
    bool taken[2] = {false, false};
    auto startBoth = [&] {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        auto start = [&](int i) {
            ready.fetch_add(1);
            while (!go.load()) {}
            taken[i] = KQ_StartGame(m_handle, params.c_str(), 2, HostRecorder::CallBack, &hosts[i]);
        };
        std::thread a(start, 0), b(start, 1);
        while (ready.load() < 2) {}
        go = true;
        a.join();
        b.join();
    };
    // The two calls meet in the start's few steps only now and then.
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        startBoth();
        ASSERT_NE(taken[0], taken[1]);
        ASSERT_TRUE(KQ_ExitGame(m_handle));
        ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle && !Client()->IsStopRequested(); }));
    }
    hosts[0].Clear();
    hosts[1].Clear();
    startBoth();
    ASSERT_NE(taken[0], taken[1]);
    // The armed game's events reach the taken start's callback. (The refused
    // start sends "stop_game" when it finds the game's connection up, as a
    // start on a busy session does: on a loaded machine the game may end
    // there, after its registration.)
    const int mine = taken[0] ? 0 : 1;
    ASSERT_TRUE(hosts[mine].WaitForCode(sdkstatus::kMsRegistered)) << ::testing::PrintToString(hosts[mine].Codes());
    EXPECT_TRUE(hosts[1 - mine].Codes().empty()) << ::testing::PrintToString(hosts[1 - mine].Codes());
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle && !Client()->IsStopRequested(); }));
}

TEST_F(GameSequence, AStopAsTheStartCommandGoesOutLeavesTheSessionIdle) {
    m_stopOnRegistration.handle = m_handle;
    m_stopOnRegistration.recorder = &m_host;
    m_stopOnRegistration.Start();
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        m_host.Clear();
        ASSERT_TRUE(
            KQ_StartGame(m_handle, Params().c_str(), 2, StopOnRegistrationHost::CallBack, &m_stopOnRegistration));
        ASSERT_TRUE(m_host.WaitForCode(sdkstatus::kMsRegistered));
        ASSERT_TRUE(WaitUntil([&] { return Client()->GetGlKey().empty() && !Client()->IsStopRequested(); }));
        EXPECT_EQ(Client()->GameStatus(), emGameIdle);
        EXPECT_EQ(StopRtc(kKey), -1) << "a link is left under the game machine's key";
    }
}

}  // namespace

// A host that acts from the callback that tells it the start was refused
// (50015, on the signalling socket's thread), in both cases where a refusal
// is taken for a game whose earlier game went unanswered: it starts its next
// game, which runs to its picture; or it stops, which leaves the session idle
// with no link; or it un-initialises. Each call returns.
enum class OnRefusal { Start, Exit, UnInit };

struct OnRefusalHost {
    void* handle = nullptr;
    std::string params;
    OnRefusal action = OnRefusal::Start;
    HostRecorder* recorder = nullptr;
    std::atomic<bool> triggered{false};
    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};

    static void CallBack(int type, void* data, void* user) {
        auto* self = static_cast<OnRefusalHost*>(user);
        HostRecorder::CallBack(type, data, self->recorder);
        if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != sdkstatus::kStartRefused ||
            self->triggered.exchange(true))
            return;
        switch (self->action) {
        case OnRefusal::Start:
            self->result = KQ_StartGame(self->handle, self->params.c_str(), 2, CallBack, self);
            break;
        case OnRefusal::Exit:
            self->result = KQ_ExitGame(self->handle);
            break;
        case OnRefusal::UnInit:
            self->result = KQ_SdkUnInit(self->handle);
            break;
        }
        self->returned = true;
    }
};

class ActOnRefusal : public GameSequence, public ::testing::WithParamInterface<std::tuple<bool, OnRefusal>> {
protected:
    OnRefusalHost m_next;  // outlives the session's callbacks
};

TEST_P(ActOnRefusal, TheCallReturnsAndDoesItsWork) {
    const bool lateAcceptance = std::get<0>(GetParam());
    m_next.handle = m_handle;
    m_next.params = Params();
    m_next.action = std::get<1>(GetParam());
    m_next.recorder = &m_host;
    m_machine.SetAckStop(false);
    if (lateAcceptance) {
        m_machine.HoldSignalling(true);
        m_machine.PushReply("start_game", 200, "success");
        m_machine.PushReply("start_game", 509, "busy");
    } else {
        m_machine.PushReply("start_game", 200, "success", false);
        m_machine.PushReply("start_game", 509, "busy");
    }
    ASSERT_NO_FATAL_FAILURE(StartAndStopAFirstGame());
    m_machine.SetAckStop(true);
    m_host.Clear();

    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), 2, OnRefusalHost::CallBack, &m_next));
    ASSERT_TRUE(WaitUntil([&] { return ClientSent("start_game") == 2; }));
    if (lateAcceptance) m_machine.HoldSignalling(false);
    ASSERT_TRUE(WaitUntil([&] { return m_next.returned.load(); }, 30s)) << ::testing::PrintToString(m_host.Codes());
    EXPECT_TRUE(m_next.result.load());
    switch (m_next.action) {
    case OnRefusal::Start: {
        // The next game's picture: a first frame after the refusal.
        const auto pictured = [&] {
            const std::vector<int> codes = m_host.Codes();
            const auto refused = std::find(codes.begin(), codes.end(), sdkstatus::kStartRefused);
            return refused != codes.end() && std::find(refused, codes.end(), sdkstatus::kFirstFrame) != codes.end();
        };
        ASSERT_TRUE(WaitUntil(pictured, 25s)) << ::testing::PrintToString(m_host.Codes());
        EXPECT_TRUE(m_machine.IsLinkUp());
        EXPECT_EQ(Client()->GameStatus(), emRtcStarted);
        ASSERT_TRUE(KQ_ExitGame(m_handle));
        break;
    }
    case OnRefusal::Exit:
        break;
    case OnRefusal::UnInit:
        break;
    }
    if (m_next.action != OnRefusal::UnInit) {
        ASSERT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested() && Client()->GameStatus() == emGameIdle; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return !m_machine.IsLinkUp(); }));
    EXPECT_EQ(StopRtc(kKey), -1) << "a link was left running";
}

INSTANTIATE_TEST_SUITE_P(AfterAnUnansweredGame, ActOnRefusal,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(OnRefusal::Start, OnRefusal::Exit, OnRefusal::UnInit)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, OnRefusal>>& info) {
                             const OnRefusal action = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param) ? "LateAcceptance" : "NoAnswer") +
                                    (action == OnRefusal::Start  ? "Starts"
                                     : action == OnRefusal::Exit ? "Exits"
                                                                 : "UnInits");
                         });
