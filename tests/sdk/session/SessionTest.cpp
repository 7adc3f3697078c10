// A session through the public API against the local back end: the login and
// its status events, the session thread's time-outs on a hand-moved clock,
// un-initialisation and destruction.

#include "BackendServer.h"
#include "GameClient.h"
#include "GameDispatch.h"
#include "GameTestSupport.h"
#include "HostRecorder.h"
#include "HttpCurl.h"
#include "ManualClock.h"
#include "ProgramFolder.h"
#include "RtcClientMap.h"
#include "SdkStatus.h"
#include "ServerPcInfo.h"
#include "SharedGstRegistry.h"
#include "TempDir.h"
#include "ThreadGate.h"
#include "ThreadWakeups.h"
#include "Wait.h"
#include "displaymodes.h"
#include "registry.h"
#include "streamlink.h"
#include "tracery.h"
#include "winkqsdk.h"

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

extern char** environ;

namespace {

using kqservice::BackendServer;
using kqservice::ScriptedReply;
using testsupport::HostRecorder;
using testsupport::ManualClock;
using testsupport::ThreadGate;
using testsupport::WaitUntil;
using namespace std::chrono_literals;

constexpr const char* kLoginPath = "/api/handle/sdkLoading";

class OneScreen : public win::DisplayModeSource {
public:
    std::vector<win::MonitorDesc> Monitors() override {
        win::MonitorDesc side;
        side.rect = {1920, 0, 3200, 1024};
        win::MonitorDesc primary;
        primary.rect = {0, 0, 1920, 1080};
        primary.primary = true;
        return {side, primary};
    }
    long ChangeMode(const std::string&, const win::DisplayMode&) override { return win::kDispChangeFailed; }
    std::uintptr_t WindowAt(int, int) override { return 0; }
};

class Session : public ::testing::Test {
protected:
    void SetUp() override {
        m_baseline = CGameClient::LiveCount();
        m_registry = Poco::TemporaryFile::tempName();
        win::Registry::SetFolder(m_registry);
        win::SetDisplayModeSource(std::make_shared<OneScreen>());
        ASSERT_TRUE(m_server.StartHttp()) << m_server.LastError();
        m_handle = KQ_CreatSdkClass(0);
        ASSERT_NE(m_handle, nullptr);
    }

    void TearDown() override {
        KQ_SdkUnInit(m_handle);
        KQ_DestroySdkClass(m_handle);
        EXPECT_TRUE(WaitUntil([&] { return CGameClient::LiveCount() <= m_baseline; }));
        m_server.Stop();
        win::SetDisplayModeSource(nullptr);
        Poco::File registry(m_registry);
        if (registry.exists()) registry.remove(true);
    }

    CGameClient* Client() const { return static_cast<CGameClient*>(m_handle); }

    bool Init(const char* token = "tok-1", const char* channel = "") {
        return KQ_SdkInit(m_handle, m_server.HttpUrl().c_str(), channel, "SN-0001", token, HostRecorder::CallBack,
                          &m_events);
    }

    void LoginOk() {
        m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
        ASSERT_TRUE(Init());
        ASSERT_TRUE(m_events.WaitForCode(50000));
        Passes(1);  // the attempt is over
        m_events.Clear();
    }

    // Lets the session thread run a few whole passes.
    void Passes(int n = 3) {
        const uint64_t start = Client()->PassCount();
        // The thread sleeps between passes until something wakes it.
        ASSERT_TRUE(WaitUntil([&] {
            Client()->WakeRunLoop();
            return Client()->PassCount() >= start + n + 1;
        }));
    }

    // An init with "tok-old" whose login is answered `oldReply` only once the
    // host has un-initialised and initialised again with "tok-new" (whose
    // login succeeds), however slowly this thread gets there; returns once
    // the new login's 50000 is in.
    void OvertakeHeldLogin(const char* oldReply) {
        std::promise<void> answerOld;
        ScriptedReply held = ScriptedReply::Json(oldReply);
        held.release = answerOld.get_future().share();
        m_server.PushReply(kLoginPath, held);
        m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
        ASSERT_TRUE(Init("tok-old"));
        ASSERT_TRUE(m_server.WaitForRequests(1));
        EXPECT_TRUE(KQ_SdkUnInit(m_handle));
        ASSERT_TRUE(Init("tok-new"));
        answerOld.set_value();
        ASSERT_TRUE(m_events.WaitForCode(50000));
    }

    std::string LastStatusText() const {
        auto events = m_events.Events();
        return events.empty() ? std::string() : events.back().text;
    }

    BackendServer m_server;
    HostRecorder m_events;
    void* m_handle = nullptr;
    int m_baseline = 0;
    std::string m_registry;
};

// --- login ------------------------------------------------------------------

TEST_F(Session, LoginPostsItsBodyAndRaises50000) {
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200,"msg":"ok","data":{}})"));
    ASSERT_TRUE(Init("tok-1", ""));
    ASSERT_TRUE(m_events.WaitForCode(50000));
    EXPECT_EQ(m_events.Events().back().text, "启动游戏初始化成功");
    EXPECT_EQ(m_events.Events().back().length, 100);
    EXPECT_TRUE(Client()->IsLoggedIn());

    auto requests = m_server.RequestsTo(kLoginPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.Header("Content-Type"), "application/json;charset=UTF-8");

    std::smatch t;
    ASSERT_TRUE(std::regex_search(r.body, t, std::regex(R"re("t":"([0-9]+)")re"))) << r.body;
    const std::string model = CServerPcInfo().GetSystemModule();
    const std::string expected = std::string("{\"channel_id\":\"\",\"decoder\":\"[]\",\"device_id\":\"nullptr\",") +
                                 "\"manufacturer\":\"Windows\",\"model\":" + Json::valueToQuotedString(model.c_str()) +
                                 ",\"os\":\"pc\",\"pixel\":\"1920x1080\",\"sn\":\"SN-0001\",\"t\":\"" + t[1].str() +
                                 "\",\"token\":\"tok-1\",\"version_code\":\"2040307\",\"version_name\":\"2.4.3.7\"}\n";
    EXPECT_EQ(r.body, expected);

    uint32_t limit = 0;
    EXPECT_TRUE(win::Registry::GetDword(
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\WebClient\\Parameters", "FileSizeLimitInBytes",
        &limit));
    EXPECT_EQ(limit, 0xFFFFFFFFu);
}

struct ReplyCase {
    const char* reply;
    int code;
    const char* text;
};

TEST_F(Session, LoginReplies) {
    const ReplyCase cases[] = {
        {R"({"status":200,"msg":"ok"})", sdkstatus::kInitSucc, "启动游戏初始化成功"},
        {R"({"status":"200","msg":"ok"})", sdkstatus::kInitSucc, "启动游戏初始化成功"},
        {R"({"status":401,"msg":"bad token"})", sdkstatus::kInitAuthFail, "启动游戏初始化认证失败[401]"},
        {R"({"msg":"no status"})", sdkstatus::kInitAuthFail, "启动游戏初始化认证失败[0]"},
        {R"({"status":"20x","msg":"?"})", sdkstatus::kInitAuthFail, "启动游戏初始化认证失败[0]"},
        {R"([200])", sdkstatus::kInitAuthFail, "启动游戏初始化认证失败[0]"},
    };
    for (const ReplyCase& c : cases) {
        m_events.Clear();
        m_server.SetReply(kLoginPath, ScriptedReply::Json(c.reply));
        ASSERT_TRUE(Init());
        ASSERT_TRUE(WaitUntil([&] { return m_events.Count() > 0; })) << c.reply;
        auto events = m_events.Events();
        ASSERT_EQ(events.size(), 1u) << c.reply;
        EXPECT_EQ(events[0].code, c.code) << c.reply;
        EXPECT_EQ(events[0].text, c.text) << c.reply;
        EXPECT_EQ(Client()->IsLoggedIn(), c.code == sdkstatus::kInitSucc) << c.reply;
        // The attempt is over once the next pass has begun; the next init
        // then asks for a new one.
        Passes(1);
    }
}

// A reply that is not JSON raises nothing: the next login's 50000 is the
// first event the host sees.
TEST_F(Session, UnreadableReplyRaisesNoEvent) {
    m_server.PushReply(kLoginPath, ScriptedReply::Json("<html>busy</html>", 502));
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
    ASSERT_TRUE(Init());
    ASSERT_TRUE(m_server.WaitForRequests(1));
    // Asks again until the second attempt has gone out (an init during the
    // first attempt changes nothing).
    ASSERT_TRUE(WaitUntil([&] {
        Init();
        return m_server.RequestsTo(kLoginPath).size() >= 2;
    }));
    ASSERT_TRUE(m_events.WaitForCode(50000));
    for (int code : m_events.Codes()) EXPECT_EQ(code, 50000);
}

TEST_F(Session, UnreachableBackEndRaises50001WithTheTransferCode) {
    uint16_t port;
    {
        Poco::Net::ServerSocket probe(Poco::Net::SocketAddress("127.0.0.1", 0));
        port = probe.address().port();
    }  // closed: connections are refused
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(KQ_SdkInit(m_handle, url.c_str(), "", "SN-0001", "tok", HostRecorder::CallBack, &m_events));
    ASSERT_TRUE(m_events.WaitForCode(50001));
    EXPECT_EQ(LastStatusText(), "启动游戏初始化连接失败[7]");
    EXPECT_FALSE(Client()->IsLoggedIn());
}

// A login reply over the library's reply cap fails the login as a transfer
// failure, even when it would have said 200.
TEST_F(Session, LoginReplyOverTheCapRaises50001) {
    std::string big = R"({"status":200,"msg":")";
    big.append(httpcurl::kMaxReplyBytes, 'x');
    big += "\"}";
    m_server.SetReply(kLoginPath, ScriptedReply::Json(big));
    ASSERT_TRUE(Init());
    ASSERT_TRUE(m_events.WaitForCode(50001));
    EXPECT_EQ(LastStatusText(), "启动游戏初始化连接失败[" + std::to_string(httpcurl::kReplyTooLarge) + "]");
    EXPECT_FALSE(Client()->IsLoggedIn());
}

// An init whose session thread cannot start tells the host through its
// status event as well as its result. The process is kept from making any
// further thread: a user other than root (root ignores the limit) with a
// process limit of 0, in a child process of its own.
TEST_F(Session, InitWhoseThreadCannotStartRaises50001) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
            rlimit none = {};
            if (setrlimit(RLIMIT_NPROC, &none) != 0) _exit(4);
            const bool init = Init();
            const bool event = m_events.Codes() == std::vector<int>{50001} &&
                               LastStatusText().rfind("启动游戏初始化连接失败[", 0) == 0;
            _exit(init ? 1 : event ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

// A host whose last act is to destroy a running session and exit ends
// cleanly: destroy returns at once, but the session is deleted before the
// process's exit goes on (no deletion runs on into the exit). The check runs
// at exit, after the library's own exit work, in a child process.
TEST_F(Session, ProcessThatDestroysAndExitsAtOnceEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            // Registered first, so it runs after the handlers the library
            // registers later.
            std::atexit([] {
                if (CGameClient::LiveCount() != 0) _exit(3);
            });
            // The child is a process of its own: the login starts the
            // process's one-time link set-up (tens of seconds on a loaded
            // machine), which the session's deletion does not wait for.
            LoginOk();
            if (Client()->IsRunFinished()) _exit(4);  // the session thread must run
            KQ_DestroySdkClass(m_handle);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A host that destroys its session from a callback on the session thread
// (the login's 50000) and goes on, or exits there. Going on: the destroy
// takes effect at once (nothing more reaches the host), the session is
// deleted once the callback has returned, and another session of the host
// logs in afterwards. Exiting: the process ends with the host's own code and
// no deletion runs on past the library's exit work (the child's own exit
// handler, which runs after it, checks), as none could end while the exiting
// thread, the session's own, is inside its callback.
TEST_F(Session, DestroyFromACallbackOnTheSessionThread) {
    struct Destroyer {
        void* handle = nullptr;
        HostRecorder* host = nullptr;
        bool exitThere = false;
        std::atomic<bool> destroyed{false};
        std::atomic<size_t> events{0};
        static void AfterExitWork() {
            if (!CGameDispatch::GetInstance()->JoinDeleters(0ms)) _exit(8);
        }
        static void CallBack(int type, void* data, void* user) {
            auto* d = static_cast<Destroyer*>(user);
            HostRecorder::CallBack(type, data, d->host);
            if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != 50000) return;
            if (d->destroyed.exchange(true)) return;
            d->events = d->host->Count();
            if (d->exitThere) {
                std::atexit(&AfterExitWork);
                CGameDispatch::MoveExitWorkFirst();
            }
            KQ_DestroySdkClass(d->handle);
            if (d->exitThere) std::exit(0);
        }
    };
    const auto destroyAtLogin = [this](Destroyer* d) {
        d->handle = m_handle;
        d->host = &m_events;
        m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
        return KQ_SdkInit(m_handle, m_server.HttpUrl().c_str(), "", "SN-0001", "tok-1", &Destroyer::CallBack, d);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Destroyer destroyer;
            destroyer.exitThere = true;
            if (!destroyAtLogin(&destroyer)) _exit(3);
            std::this_thread::sleep_for(testsupport::kWaitLimit);
            _exit(4);
        },
        ::testing::ExitedWithCode(0), "");

    Destroyer destroyer;
    ASSERT_TRUE(destroyAtLogin(&destroyer));
    ASSERT_TRUE(WaitUntil([&] { return destroyer.destroyed.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return CGameClient::LiveCount() == m_baseline; }));
    EXPECT_TRUE(CGameDispatch::GetInstance()->JoinDeleters(testsupport::kWaitLimit));
    EXPECT_EQ(m_events.Count(), destroyer.events.load());
    HostRecorder otherHost;
    void* other = KQ_CreatSdkClass(0);
    ASSERT_NE(other, nullptr);
    EXPECT_TRUE(KQ_SdkInit(other, m_server.HttpUrl().c_str(), "", "SN-0002", "tok-2", HostRecorder::CallBack,
                           &otherHost));
    EXPECT_TRUE(otherHost.WaitForCode(50000));
    KQ_SdkUnInit(other);
    KQ_DestroySdkClass(other);
    EXPECT_TRUE(CGameDispatch::GetInstance()->JoinDeleters(testsupport::kWaitLimit));
    EXPECT_EQ(CGameClient::LiveCount(), m_baseline);
}

// A host that calls exit() from a callback on the session thread (the
// login's 50000) and destroys its session in its own exit handler, as the
// destructor of a static object of the host would. The exit runs that
// handler on the session thread, still inside its callback, after the C
// library has ended the thread's thread-local objects: the destroy, which
// asks whether the thread is inside a delivery of the session, must find
// its record of deliveries intact. The process ends with the handler's code.
void* g_destroyedAtExit = nullptr;

TEST_F(Session, DestroyFromAnExitHandlerOfAnExitInACallback) {
    struct Host {
        static void DestroyAtExit() {
            KQ_DestroySdkClass(g_destroyedAtExit);
            _exit(0);
        }
        static void CallBack(int type, void* data, void*) {
            if (type == SDK_EVENT_STATUS && static_cast<SdkStatusEvent*>(data)->code == 50000) std::exit(5);
        }
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            g_destroyedAtExit = m_handle;
            std::atexit(&Host::DestroyAtExit);
            m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
            if (!KQ_SdkInit(m_handle, m_server.HttpUrl().c_str(), "", "SN-0001", "tok-1", &Host::CallBack, nullptr))
                _exit(3);
            std::this_thread::sleep_for(testsupport::kWaitLimit);
            _exit(4);
        },
        ::testing::ExitedWithCode(0), "");
}

// Deletions held for a host callback (two sessions destroyed in the login's
// 50000 on the session thread) are released as the process exits: a real
// host program (sdk_held_deletion_host) holds the release's start until the
// library's exit work has joined the deletions, and sees whether a deletion
// thread starts after that (one nobody joins, which runs on into the
// static destructors). None may start: the sessions stay to the end, as
// sessions the host never destroyed do.
TEST_F(Session, HeldDeletionsReleasedAsTheProcessExitsDoNotStart) {
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
    const std::string program = testsupport::FromProgramFolder(KQ_HELD_DELETION_HOST);
    std::string programArg = program;
    std::string url = m_server.HttpUrl();
    char* argv[] = {programArg.data(), url.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ));
    int status = 0;
    pid_t got = 0;
    const bool ended = WaitUntil([&] { return (got = waitpid(pid, &status, WNOHANG)) != 0; });
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the host did not end";
    }
    ASSERT_EQ(got, pid);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    // 8: a deletion thread started after the exit work.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A host that ends right after its login, while the process's one-time link
// set-up runs (tens of seconds on a loaded machine; here held in its first
// step), whether it destroys its session first or not: the library's exit
// asks the set-up to stop, the set-up begins no further step, and the end
// is the host's own. The session's deletion does not wait for the set-up,
// so the exit is not held up by it either. A real host program
// (sdk_link_setup_exit_host) lets the held step go when the stop is asked,
// or else after the library's exit handlers, where a set-up that goes on
// runs into the static destructors and the libraries' own ends.
TEST_F(Session, AHostThatEndsDuringTheLinkSetUpEndsCleanly) {
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
    const std::string program = testsupport::FromProgramFolder(KQ_LINK_SETUP_EXIT_HOST);
    // The hosts' GStreamer plugin list is the test programs' one, not made
    // anew in their own cache folder.
    testsupport::KeepSharedGstRegistry();
    testsupport::TempDir dir;
    std::vector<std::string> env = gametest::HostProgramEnvironment(dir / "config", dir / "cache");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const char* mode : {"destroy", "return"}) {
        SCOPED_TRACE(mode);
        const std::string output = dir / "output.txt";
        std::string programArg = program;
        std::string modeArg = mode;
        std::string url = m_server.HttpUrl();
        char* argv[] = {programArg.data(), modeArg.data(), url.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(0, spawned);
        int status = 0;
        pid_t got = 0;
        // The host's own limits are 60 s for each of its waits.
        const bool ended = WaitUntil([&] { return (got = waitpid(pid, &status, WNOHANG)) != 0; }, 150s);
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        std::ifstream in(output);
        const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_TRUE(ended) << "the host did not end\n" << printed;
        ASSERT_EQ(got, pid);
        // 8: the set-up went on after the exit had begun.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << printed;
        EXPECT_EQ(printed.find("set-up went on"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("Sanitizer"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("runtime error"), std::string::npos) << printed;
    }
}

TEST_F(Session, InitRefusesEmptyUrlTokenOrSerial) {
    const std::string url = m_server.HttpUrl();
    EXPECT_FALSE(KQ_SdkInit(m_handle, "", "", "SN", "tok", HostRecorder::CallBack, &m_events));
    EXPECT_FALSE(KQ_SdkInit(m_handle, url.c_str(), "", "SN", "", HostRecorder::CallBack, &m_events));
    EXPECT_FALSE(KQ_SdkInit(m_handle, url.c_str(), "", "", "tok", HostRecorder::CallBack, &m_events));
    EXPECT_FALSE(KQ_SdkInit(m_handle, url.c_str(), "", nullptr, "tok", HostRecorder::CallBack, &m_events));
    EXPECT_TRUE(Client()->IsRunFinished());  // nothing started
    EXPECT_EQ(m_server.RequestCount(), 0u);
}

// Without the registry value (here: its store cannot be written) the init and
// the login go on.
TEST_F(Session, UnwritableRegistryDoesNotStopTheInit) {
    const std::string blocker = m_registry + "-file";
    std::ofstream(blocker) << "x";
    win::Registry::SetFolder(blocker + "/registry");
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
    EXPECT_TRUE(Init());
    EXPECT_TRUE(m_events.WaitForCode(50000));
    Poco::File(blocker).remove();
}

TEST_F(Session, InitWhileItsLoginIsPendingChangesNothing) {
    // The login's reply is held until the second init has returned, so the
    // login is still pending when it comes, however slow the machine.
    std::promise<void> answer;
    ScriptedReply held = ScriptedReply::Json(R"({"status":200})");
    held.release = answer.get_future().share();
    m_server.SetReply(kLoginPath, held);
    ASSERT_TRUE(Init("tok-1"));
    EXPECT_TRUE(Init("tok-2"));
    answer.set_value();
    ASSERT_TRUE(m_events.WaitForCode(50000));
    Passes();
    auto requests = m_server.RequestsTo(kLoginPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].body.find("\"token\":\"tok-1\""), std::string::npos);
}

TEST_F(Session, InitAfterALoginLogsInAgainWithTheNewTexts) {
    LoginOk();
    ASSERT_TRUE(Init("tok-2", "chan-9"));
    ASSERT_TRUE(m_events.WaitForCode(50000));
    auto requests = m_server.RequestsTo(kLoginPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("\"token\":\"tok-2\""), std::string::npos);
    EXPECT_NE(requests[1].body.find("\"channel_id\":\"chan-9\""), std::string::npos);
}

// An idle, logged-in session sleeps: its thread does not wake up while
// nothing happens.
TEST_F(Session, IdleSessionThreadSleeps) {
    struct Host {
        HostRecorder* events;
        std::atomic<pid_t> tid{0};
    } host{&m_events};
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    // 50000 is raised on the session thread.
    ASSERT_TRUE(KQ_SdkInit(
        m_handle, m_server.HttpUrl().c_str(), "", "SN-0001", "tok",
        [](int type, void* data, void* user) {
            auto* h = static_cast<Host*>(user);
            h->tid.store(testsupport::CurrentThreadId());
            HostRecorder::CallBack(type, data, h->events);
        },
        &host));
    ASSERT_TRUE(m_events.WaitForCode(50000));
    Passes(1);  // the login's pass is over
    const long before = testsupport::VoluntarySwitches(host.tid.load());
    ASSERT_GE(before, 0);
    // An idle spell to look at (not a synchronisation): a thread that polls
    // every 10 ms would wake dozens of times in it.
    std::this_thread::sleep_for(300ms);
    EXPECT_LE(testsupport::VoluntarySwitches(host.tid.load()) - before, 2);
    KQ_SdkUnInit(m_handle);
    ASSERT_TRUE(WaitUntil([&] { return Client()->IsRunFinished(); }));
}

// An idle session's two input-resend threads sleep until input comes, rather
// than waking every resend period with nothing to repeat.
TEST_F(Session, IdleSessionResendThreadsSleep) {
    struct Sleepers {
        std::mutex mutex;
        std::set<pid_t> tids;
    };
    auto sleepers = std::make_shared<Sleepers>();
    // The real sleep, with a note of which threads take it.
    Client()->Input().SetResendSleep([sleepers](std::chrono::milliseconds d) {
        {
            std::lock_guard<std::mutex> lock(sleepers->mutex);
            sleepers->tids.insert(testsupport::CurrentThreadId());
        }
        std::this_thread::sleep_for(d);
    });
    LoginOk();
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> lock(sleepers->mutex);
        return sleepers->tids.size() == 2;
    }));
    std::vector<pid_t> tids;
    {
        std::lock_guard<std::mutex> lock(sleepers->mutex);
        tids.assign(sleepers->tids.begin(), sleepers->tids.end());
    }
    std::vector<long> before;
    for (pid_t tid : tids) {
        before.push_back(testsupport::VoluntarySwitches(tid));
        ASSERT_GE(before.back(), 0);
    }
    // An idle spell to look at (not a synchronisation): a thread that woke
    // every resend period would wake about twenty times in it.
    std::this_thread::sleep_for(300ms);
    for (size_t i = 0; i < tids.size(); ++i) {
        EXPECT_LE(testsupport::VoluntarySwitches(tids[i]) - before[i], 3) << "resend thread " << tids[i];
    }
    KQ_SdkUnInit(m_handle);
    ASSERT_TRUE(WaitUntil([&] { return Client()->IsRunFinished(); }));
}

// --- what reaches the log ----------------------------------------------------

std::string LogFileText() {
    std::ifstream in(tracery::CurrentLogFile(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Texts from peers (message server, game machine, back end) reach the log as
// bounded excerpts with their length, whatever their size; a secret's value
// leaves nothing in the log, even where the cut falls inside it.
TEST_F(Session, ReceivedTextsAreLoggedAsBoundedExcerpts) {
    const std::string secret(3000, 'S');  // longer than any excerpt
    const std::string filler(1 << 20, 'x');
    const std::string login = R"({"status":200,"token":")" + secret + R"(","msg":")" + filler + R"("})" + "\n";
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const std::string&)> feed;
    };
    const Case cases[] = {
        {"back-end login reply", login,
         [&](const std::string&) {
             m_server.SetReply(kLoginPath, ScriptedReply::Json(login.substr(0, login.size() - 1)));
             ASSERT_TRUE(Init());
             ASSERT_TRUE(m_events.WaitForCode(50000));
         }},
        {"signalling text, not JSON", "password=" + secret + " " + filler,
         [&](const std::string& text) { Client()->RecvMsg(text); }},
        {"signalling JSON without an id", R"({"user_token":")" + secret + R"(","pad":")" + filler + R"("})",
         [&](const std::string& text) { Client()->RecvMsg(text); }},
        {"signalling JSON of an unknown id",
         R"({"id":"no_such","turn_password":")" + secret + R"(","pad":")" + filler + R"("})",
         [&](const std::string& text) { Client()->RecvMsg(text); }},
        {"socket error text", filler + R"("token":")" + secret + R"(")",
         [&](const std::string& text) { Client()->OnError(text); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = LogFileText().size();
        c.feed(c.text);
        const std::string added = LogFileText().substr(before);
        // A few lines of at most an excerpt each, with the length of the text
        // as masked (which does not tell a secret's length).
        EXPECT_LT(added.size(), 8u * 1024u);
        const size_t masked = tracery::MaskSecrets(c.text).size();
        EXPECT_NE(added.find("... (" + std::to_string(masked) + " bytes)"), std::string::npos);
        EXPECT_EQ(added.find("SSSS"), std::string::npos);
    }
}

// --- time-outs ----------------------------------------------------------------

TEST_F(Session, NoMessageServerWithin20SecondsRaises50004AndNot50007) {
    ManualClock clock;
    LoginOk();
    Client()->ArmGame(emGameTypeStart, 0);
    clock.Advance(19999ms);
    Passes();
    EXPECT_TRUE(m_events.Codes().empty());
    clock.Advance(1ms);
    ASSERT_TRUE(m_events.WaitForCode(50004));
    EXPECT_EQ(LastStatusText(), "启动游戏失败，消息交换异常");
    EXPECT_FALSE(Client()->IsGameStarted());
    clock.Advance(300s);
    Passes();
    EXPECT_EQ(m_events.Codes(), std::vector<int>{50004});
}

// The message server came up after 15 s: no 50004; the link never connects,
// so 180 s after the start 50007 with its time-out text.
TEST_F(Session, NoLinkWithin180SecondsRaises50007) {
    ManualClock clock;
    LoginOk();
    Client()->ArmGame(emGameTypeStart, 0);
    clock.Advance(15s);
    Passes();
    Client()->SetMsConnected(true);  // as the socket's open callback does
    Client()->SetGameStatus(emMsRegistered);
    clock.Advance(164999ms);
    Passes();
    EXPECT_TRUE(m_events.Codes().empty());
    clock.Advance(1ms);
    ASSERT_TRUE(m_events.WaitForCode(50007));
    EXPECT_EQ(LastStatusText(), "启动游戏失败，服务连接失败或超时");
    EXPECT_TRUE(WaitUntil([&] { return !Client()->IsGameStarted(); }));  // cleared right after the event
    EXPECT_FALSE(Client()->IsMsConnected());
    Passes();
    EXPECT_EQ(m_events.Codes(), std::vector<int>{50007});
}

TEST_F(Session, NoFirstFrameWithin180SecondsOfTheConnectionRaises50010Once) {
    ManualClock clock;
    LoginOk();
    Client()->ArmGame(emGameTypeStart, 0);
    clock.Advance(10s);
    Client()->SetLinkConnected();
    clock.Advance(179999ms);  // the message-server time-out has passed meanwhile
    Passes();
    EXPECT_EQ(m_events.Codes(), std::vector<int>{50004});
    clock.Advance(1ms);
    ASSERT_TRUE(m_events.WaitForCode(50010));
    EXPECT_EQ(LastStatusText(), "启动游戏失败，视频流接收失败或超时");
    EXPECT_FALSE(Client()->IsAwaitingFirstFrame());
    clock.Advance(400s);
    Passes();
    EXPECT_EQ(m_events.Codes(), (std::vector<int>{50004, 50010}));
}

TEST_F(Session, FirstFrameInTimeRaisesNoTimeout) {
    ManualClock clock;
    LoginOk();
    Client()->SetLinkConnected();
    clock.Advance(100s);
    EXPECT_TRUE(Client()->TakeFirstFrame());
    EXPECT_FALSE(Client()->TakeFirstFrame());
    clock.Advance(200s);
    Passes();
    EXPECT_TRUE(m_events.Codes().empty());
}

// A stop request ends the game on the session thread: 50012, key cleared,
// back to idle.
TEST_F(Session, StopSequenceRaises50012AndGoesIdle) {
    LoginOk();
    Client()->ArmGame(emGameTypeStart, 1);
    Client()->SetGlKey("gl-stop");
    Client()->RequestStop();
    ASSERT_TRUE(m_events.WaitForCode(50012));
    EXPECT_EQ(LastStatusText(), "成功停止游戏");
    EXPECT_EQ(Client()->GameStatus(), emGameIdle);
    EXPECT_FALSE(Client()->IsGameStarted());
    // The stop stays pending until the sequence has ended, just after 50012.
    EXPECT_TRUE(WaitUntil([&] { return !Client()->IsStopRequested(); }));
    EXPECT_EQ(Client()->GetGlKey(), "");
}

// The transitions of a game, each from a running game (status 5, message
// server and link up, first frame awaited), leave the state that the table
// in GameClient.h gives; a dash there is the running game's value here.
TEST_F(Session, EachTransitionLeavesTheStateOfItsTable) {
    struct State {
        int status, type;
        bool started, ms, link, frame, stop, dropped;
    };
    struct Case {
        const char* name;
        std::function<void(CGameClient*)> run;
        State after;
    };
    const std::vector<Case> cases = {
        {"ArmGame", [](CGameClient* c) { c->ArmGame(emGameTypeTakeOver, 1); },
         {emWaitMsConnect, emGameTypeTakeOver, true, false, false, false, false, false}},
        {"FinishStop", [](CGameClient* c) { c->FinishStop(); },
         {emGameIdle, emGameTypeStart, false, false, false, false, false, false}},
        {"IdleWhileStopping", [](CGameClient* c) { c->IdleWhileStopping(); },
         {emGameIdle, emGameTypeStart, false, false, true, false, false, false}},
        {"DropGame", [](CGameClient* c) { c->DropGame(); },
         {emGameIdle, emGameTypeStart, false, false, true, true, false, true}},
        {"EndOnReply", [](CGameClient* c) { c->EndOnReply("code: %d msg: %s", 7, "bye", sdkstatus::kServerError); },
         {emGameIdle, emGameTypeStart, false, false, true, true, false, true}},
        {"EndOnLinkLoss", [](CGameClient* c) { c->EndOnLinkLoss(kRtcErrorDisconnected); },
         {emGameIdle, emGameTypeStart, false, false, false, false, false, true}},
        {"EndOnMsTimeout", [](CGameClient* c) { c->EndOnMsTimeout(); },
         {emRtcStarted, emGameTypeStart, false, false, false, true, false, false}},
        {"EndOnLinkTimeout", [](CGameClient* c) { c->EndOnLinkTimeout(); },
         {emRtcStarted, emGameTypeStart, false, false, true, true, false, false}},
        {"EndDroppedLink",
         [](CGameClient* c) {
             c->DropGame();
             c->EndDroppedLink();
         },
         {emGameIdle, emGameTypeStart, false, false, true, true, false, false}},
        {"MarkHungUp", [](CGameClient* c) { c->MarkHungUp(); },
         {emRtcStarted, emGameTypeHangUp, true, true, true, true, false, false}},
        {"MarkRestarted", [](CGameClient* c) { c->MarkRestarted(); },
         {emRtcStarted, emGameTypeRestart, true, true, true, true, false, false}},
        {"MarkTakenAway", [](CGameClient* c) { c->MarkTakenAway(); },
         {emRtcStarted, emGameTypeTakenAway, true, true, true, true, false, false}},
    };
    LoginOk();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Client()->ArmGame(emGameTypeStart, 0);
        Client()->EndDroppedLink();
        Client()->SetGlKey("gl-table");
        Client()->SetMsConnected(true);
        Client()->SetLinkConnected();
        Client()->SetGameStatus(emRtcStarted);
        ASSERT_FALSE(Client()->IsDropped());
        c.run(Client());
        const State& a = c.after;
        EXPECT_EQ(Client()->GameStatus(), a.status);
        EXPECT_EQ(Client()->GameType(), a.type);
        EXPECT_EQ(Client()->IsGameStarted(), a.started);
        EXPECT_EQ(Client()->IsMsConnected(), a.ms);
        EXPECT_EQ(Client()->IsConnected(), a.link);
        EXPECT_EQ(Client()->IsAwaitingFirstFrame(), a.frame);
        EXPECT_EQ(Client()->IsStopRequested(), a.stop);
        EXPECT_EQ(Client()->IsDropped(), a.dropped);
    }
}

// --- un-init and destroy ---------------------------------------------------------

TEST_F(Session, UnInitDuringAGameStopsItsLinkAndRaisesNothing) {
    LoginOk();
    const std::string key = "gl-uninit";
    std::vector<RtcTurnInfoMsg*> turns;
    ASSERT_EQ(StartRtc(false, true, true, key, "", "0.0.0.0", "0.0.0.0", 0, 60, 3000, 4000, 1080, 1920, turns, false),
              0);
    CRtcClientMap::GetInstance()->Add(key, Client());
    Client()->ArmGame(emGameTypeStart, 0);
    Client()->SetGlKey(key);
    EXPECT_TRUE(KQ_SdkUnInit(m_handle));
    EXPECT_EQ(StopRtc(key), -1);  // no link left under the key
    EXPECT_EQ(Client()->GetGlKey(), "");
    EXPECT_FALSE(Client()->IsRunning());
    ASSERT_TRUE(WaitUntil([&] { return Client()->IsRunFinished(); }));
    EXPECT_TRUE(m_events.Codes().empty());
}

TEST_F(Session, InitAfterUnInitRunsOneLoopAgain) {
    LoginOk();
    EXPECT_TRUE(KQ_SdkUnInit(m_handle));
    EXPECT_FALSE(Client()->IsLoggedIn());
    ASSERT_TRUE(Init("tok-3"));
    ASSERT_TRUE(m_events.WaitForCode(50000));
    EXPECT_TRUE(Client()->IsLoggedIn());
    EXPECT_FALSE(Client()->IsRunFinished());
}

// Un-init while a login is on its way, then init again at once: the new init
// does not wait for the old loop, which serves it once its pass is over; the
// old login's success counts for nothing, the new one logs in.
TEST_F(Session, LoginOvertakenByUnInitCountsForNothing) {
    ASSERT_NO_FATAL_FAILURE(OvertakeHeldLogin(R"({"status":200})"));
    Passes();
    EXPECT_EQ(m_events.Codes(), std::vector<int>{50000});
    auto requests = m_server.RequestsTo(kLoginPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("tok-new"), std::string::npos);
    EXPECT_TRUE(Client()->IsLoggedIn());
}

// A login whose success is in but not yet told when the host un-initialises
// and initialises again: told to nobody, not to the new init's host.
TEST_F(Session, LoginDecidedJustBeforeUnInitIsToldToNoLaterHost) {
    auto hold = std::make_shared<ThreadGate>();
    // The session thread stops between the old login's result and telling it.
    Client()->SetBeforeLoginToldHook([hold] { hold->Pass(); });
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
    HostRecorder oldHost;
    ASSERT_TRUE(
        KQ_SdkInit(m_handle, m_server.HttpUrl().c_str(), "", "SN-0001", "tok-old", HostRecorder::CallBack, &oldHost));
    ASSERT_TRUE(hold->WaitReached());
    EXPECT_TRUE(KQ_SdkUnInit(m_handle));
    ASSERT_TRUE(Init("tok-new"));
    hold->Open();
    ASSERT_TRUE(m_events.WaitForCode(50000));
    Passes();
    EXPECT_EQ(m_events.Codes(), std::vector<int>{50000});
    EXPECT_TRUE(oldHost.Codes().empty());
    auto requests = m_server.RequestsTo(kLoginPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("tok-new"), std::string::npos);
    EXPECT_TRUE(Client()->IsLoggedIn());
}

// The same with a login that fails: the overtaken attempt's failure reaches
// no host (the new init's host is already listening), the new one logs in.
TEST_F(Session, FailedLoginOvertakenByUnInitRaisesNothing) {
    ASSERT_NO_FATAL_FAILURE(OvertakeHeldLogin(R"({"status":401})"));
    ASSERT_EQ(m_server.RequestsTo(kLoginPath).size(), 2u);
    Passes();
    EXPECT_EQ(m_events.Codes(), std::vector<int>{50000});
}

// A host that un-initialises and initialises again from a callback on the
// session thread (here the login's 50000): both calls return at once, and
// the session thread, instead of ending, serves the new init.
TEST_F(Session, ReInitFromACallbackOnTheSessionThread) {
    struct ReInit {
        void* handle = nullptr;
        std::string url;
        HostRecorder* after = nullptr;
        std::atomic<bool> triggered{false};
        std::atomic<bool> returned{false};
        std::atomic<bool> ok{false};
    } reinit;
    reinit.handle = m_handle;
    reinit.url = m_server.HttpUrl();
    reinit.after = &m_events;
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
    ASSERT_TRUE(KQ_SdkInit(
        m_handle, reinit.url.c_str(), "", "SN-0001", "tok-1",
        [](int type, void* data, void* user) {
            auto* r = static_cast<ReInit*>(user);
            if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != 50000) return;
            if (r->triggered.exchange(true)) return;
            const bool unInit = KQ_SdkUnInit(r->handle);
            const bool init = KQ_SdkInit(r->handle, r->url.c_str(), "chan-2", "SN-0001", "tok-2",
                                         HostRecorder::CallBack, r->after);
            r->ok = unInit && init;
            r->returned = true;
        },
        &reinit));
    if (!WaitUntil([&] { return reinit.returned.load(); }, 30s)) {
        std::fprintf(stderr, "re-initialising from the session thread's callback never returned: deadlock\n");
        std::fflush(stderr);
        std::_Exit(1);
    }
    EXPECT_TRUE(reinit.ok);
    ASSERT_TRUE(m_events.WaitForCode(50000));
    EXPECT_TRUE(Client()->IsLoggedIn());
    EXPECT_FALSE(Client()->IsRunFinished());
    auto requests = m_server.RequestsTo(kLoginPath);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].body.find("\"token\":\"tok-2\""), std::string::npos);
    EXPECT_NE(requests[1].body.find("\"channel_id\":\"chan-2\""), std::string::npos);
    Passes();
    EXPECT_EQ(m_events.Codes(), std::vector<int>{50000});
}

// The host un-initialises on one thread while its callback runs on the
// session thread (the login's 50000), and that callback calls KQ_SdkUnInit
// or KQ_SdkInit meanwhile. The un-initialisation waits for the callback, so
// the callback's call cannot wait for it: a second un-initialisation reports
// success, an initialisation fails and changes nothing.
TEST_F(Session, InitCallsFromACallbackWhileTheSessionUnInitialisesReturnAtOnce) {
    struct Nested {
        void* handle = nullptr;
        std::string url;
        std::function<bool()> call;
        std::atomic<bool> triggered{false};
        std::atomic<bool> sawUnInit{false};
        std::atomic<bool> returned{false};
        std::atomic<bool> result{false};
    };
    struct Case {
        const char* name;
        std::function<bool(Nested*)> call;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"KQ_SdkUnInit", [](Nested* n) { return KQ_SdkUnInit(n->handle); }, true},
        {"KQ_SdkInit",
         [this](Nested* n) {
             return KQ_SdkInit(n->handle, n->url.c_str(), "", "SN-0001", "tok-2", HostRecorder::CallBack, &m_events);
         },
         false},
    };
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Nested nested;
        nested.handle = m_handle;
        nested.url = m_server.HttpUrl();
        nested.call = [&] { return c.call(&nested); };
        ASSERT_TRUE(KQ_SdkInit(
            m_handle, nested.url.c_str(), "", "SN-0001", "tok-1",
            [](int type, void* data, void* user) {
                auto* n = static_cast<Nested*>(user);
                if (type != SDK_EVENT_STATUS || static_cast<SdkStatusEvent*>(data)->code != 50000) return;
                if (n->triggered.exchange(true)) return;
                CGameClient* client = static_cast<CGameClient*>(n->handle);
                n->sawUnInit = WaitUntil([&] { return !client->IsRunning(); });
                if (n->sawUnInit) n->result = n->call();
                n->returned = true;
            },
            &nested));
        ASSERT_TRUE(WaitUntil([&] { return nested.triggered.load(); }));
        auto unInit = std::async(std::launch::async, [&] { return KQ_SdkUnInit(m_handle); });
        if (!WaitUntil([&] { return nested.returned.load(); }) ||
            unInit.wait_for(testsupport::kWaitLimit) != std::future_status::ready) {
            std::fprintf(stderr, "%s from the callback waited for the KQ_SdkUnInit that waits for it: deadlock\n",
                         c.name);
            std::fflush(stderr);
            std::_Exit(1);
        }
        EXPECT_TRUE(nested.sawUnInit);
        EXPECT_EQ(nested.result.load(), c.expected);
        EXPECT_TRUE(unInit.get());
        EXPECT_FALSE(Client()->IsRunning());
        EXPECT_FALSE(Client()->IsLoggedIn());
        ASSERT_TRUE(WaitUntil([&] { return Client()->IsRunFinished(); }));
    }
    EXPECT_TRUE(m_events.Codes().empty());
    ASSERT_TRUE(Init("tok-3"));
    ASSERT_TRUE(m_events.WaitForCode(50000));
    EXPECT_TRUE(Client()->IsLoggedIn());
}

// Un-init waits for a host callback that is running on the session thread;
// afterwards nothing more is delivered.
TEST_F(Session, UnInitReturnsOnlyWhenNoCallbackRuns) {
    ThreadGate gate;
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200})"));
    ASSERT_TRUE(KQ_SdkInit(
        m_handle, m_server.HttpUrl().c_str(), "", "SN-0001", "tok",
        [](int, void*, void* user) { static_cast<ThreadGate*>(user)->Pass(); }, &gate));
    ASSERT_TRUE(gate.WaitReached());
    auto unInit = std::async(std::launch::async, [&] { return KQ_SdkUnInit(m_handle); });
    EXPECT_EQ(unInit.wait_for(50ms), std::future_status::timeout);
    gate.Open();
    EXPECT_TRUE(unInit.get());
    ASSERT_TRUE(WaitUntil([&] { return Client()->IsRunFinished(); }));
    EXPECT_EQ(gate.Passes(), 1);
}

// Destroy without un-init: the session un-initialises itself, its thread ends
// and the object is deleted; no callback reaches the host after the destroy
// call returned, even for a login that was on its way.
TEST_F(Session, DestroyWithoutUnInitEndsTheThread) {
    // The login's reply is held until the destroy call has returned.
    std::promise<void> answer;
    ScriptedReply held = ScriptedReply::Json(R"({"status":200})");
    held.release = answer.get_future().share();
    m_server.SetReply(kLoginPath, held);
    ASSERT_TRUE(Init());
    ASSERT_TRUE(m_server.WaitForRequests(1));
    EXPECT_FALSE(Client()->IsRunFinished());
    KQ_DestroySdkClass(m_handle);
    const size_t eventsAtDestroy = m_events.Count();
    answer.set_value();
    EXPECT_TRUE(WaitUntil([&] { return CGameClient::LiveCount() <= m_baseline; }));
    EXPECT_EQ(m_events.Count(), eventsAtDestroy);
    EXPECT_EQ(eventsAtDestroy, 0u);
}

}  // namespace

namespace {

// Sessions do not share a fixed set of threads: one process holds as many as
// its machine allows, each logging in on its own thread.
TEST_F(Session, SixtyFourSessionsLogInInOneProcess) {
    constexpr int kSessions = 64;
    // Logins go out a batch at a time, so that none runs into its 3 s
    // transfer time-out on a slow machine; the sessions all live on together.
    constexpr int kBatch = 8;
    m_server.SetReply(kLoginPath, ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    std::vector<std::unique_ptr<HostRecorder>> recorders;
    std::vector<void*> handles;
    for (int i = 0; i < kSessions; i++) {
        recorders.push_back(std::make_unique<HostRecorder>());
        void* handle = KQ_CreatSdkClass(0);
        ASSERT_NE(handle, nullptr);
        handles.push_back(handle);
        const std::string serial = "SN-" + std::to_string(i);
        EXPECT_TRUE(KQ_SdkInit(handle, m_server.HttpUrl().c_str(), "", serial.c_str(), "tok",
                               HostRecorder::CallBack, recorders.back().get()))
            << "session " << i;
        if ((i + 1) % kBatch == 0) {
            for (int j = i + 1 - kBatch; j <= i; j++) {
                EXPECT_TRUE(recorders[j]->WaitForCode(50000, 60s)) << "session " << j;
            }
        }
    }
    for (int i = 0; i < kSessions; i++) {
        EXPECT_TRUE(static_cast<CGameClient*>(handles[i])->IsLoggedIn()) << "session " << i;
        EXPECT_EQ(recorders[i]->Codes(), std::vector<int>{50000}) << "session " << i;
    }
    EXPECT_EQ(m_server.RequestsTo(kLoginPath).size(), static_cast<size_t>(kSessions));
    for (void* handle : handles) {
        KQ_SdkUnInit(handle);
        KQ_DestroySdkClass(handle);
    }
    // All but the fixture's own session are gone before their recorders.
    EXPECT_TRUE(WaitUntil([&] { return CGameClient::LiveCount() <= m_baseline + 1; }, 60s));
}

}  // namespace
