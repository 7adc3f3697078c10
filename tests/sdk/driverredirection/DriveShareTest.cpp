// Drive sharing against the stand-in agent program over the real local
// WebSocket server: the export guards, the queue and its worker, the agent's
// start by path and argument vector, the local protocol both ways with chosen
// ack codes, the drive mapping / unmapping handed to the session, the shares
// handed to the drive-redirection handler, and a local client without the
// agent's secret that gets nothing.
#include "DriveShare.h"
#include "DriverRedirection.h"
#include "ProgramFolder.h"
#include "SdkStatus.h"
#include "TempDir.h"
#include "Wait.h"

#include <Poco/Buffer.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testsupport::TempDir;
using testsupport::WaitUntil;

namespace {

const char* kLoad =
    "{\"config\":\"cfg-d\",\"share_server\":{\"ip\":\"share.example\",\"share_token\":\"tok-1\","
    "\"port1\":1,\"port2\":2},\"dir\":2}";

struct Mapping {
    std::string config, ip, user, password;
    int port = 0;
};

class RecordingHost : public CDriveShare::Host {
public:
    int DriveShareGuard() override { return guard; }
    void DriveShareStatus(int code, int variant, const std::string& text) override {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back({code, variant, text});
    }
    void DriveShareParams(std::string* shareIp, std::string* shareToken, std::string* scId) override {
        *shareIp = "share.example";
        *shareToken = "tok-1";
        *scId = "123abc";
    }
    int DriveShareService(bool install) override { return install ? 7 : 8; }
    T_ShareAccount DriveShareAccount() override {
        T_ShareAccount a;
        a.user = "administrator";
        a.password = "Ab3dE6gH";
        a.port = 40123;
        return a;
    }
    bool SendDriveMapping(const std::string& config, const std::string& ip, int port, const std::string& user,
                          const std::string& password) override {
        std::lock_guard<std::mutex> lock(mutex);
        mappings.push_back({config, ip, user, password, port});
        return true;
    }
    bool SendDriveUnmapping(const std::string& config) override {
        std::lock_guard<std::mutex> lock(mutex);
        unmappings.push_back(config);
        return true;
    }

    struct Status {
        int code, variant;
        std::string text;
    };
    template <typename T>
    T Get(T RecordingHost::*member) {
        std::lock_guard<std::mutex> lock(mutex);
        return this->*member;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.clear();
        mappings.clear();
        unmappings.clear();
    }
    bool HasStatus(int code, int variant = -1) {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Status& s : statuses)
            if (s.code == code && (variant < 0 || s.variant == variant)) return true;
        return false;
    }

    int guard = 0;
    std::mutex mutex;
    std::vector<Status> statuses;
    std::vector<Mapping> mappings;
    std::vector<std::string> unmappings;
};

// A host that holds the session's answer to the agent's sign-in (asked for
// the share parameters on the server's thread, before the answer is sent)
// until the agent has received an ApplyConnect, or a second has passed.
class SlowSignInAnswerHost : public RecordingHost {
public:
    explicit SlowSignInAnswerHost(std::string agentRecord) : m_record(std::move(agentRecord)) {}
    void DriveShareParams(std::string* shareIp, std::string* shareToken, std::string* scId) override {
        RecordingHost::DriveShareParams(shareIp, shareToken, scId);
        bool hold = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!m_starterKnown) {
                m_starter = std::this_thread::get_id();  // the worker that starts the agent
                m_starterKnown = true;
            } else if (std::this_thread::get_id() != m_starter && !m_held) {
                hold = m_held = true;
            }
        }
        if (hold) {
            testsupport::WaitUntil(
                [&] {
                    std::ifstream in(m_record);
                    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
                    return all.find("\"cmd\":\"ApplyConnect\"") != std::string::npos;
                },
                std::chrono::seconds(1));
        }
    }

private:
    const std::string m_record;
    std::thread::id m_starter;
    bool m_starterKnown = false;
    bool m_held = false;
};

class NullReplies : public DriverRedirectionCallBack {
public:
    int driverRedirectionCallBackFunc(const uint8_t*, uint64_t) override { return 0; }
};

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DriveShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        record = dir / "agent.txt";
        ::setenv("KQ_AGENT_RECORD", record.c_str(), 1);
        ::unsetenv("KQ_AGENT_LOGIN_CODE");
        ::unsetenv("KQ_AGENT_APPLY_CODE");
        ::unsetenv("KQ_AGENT_REMOVE_CODE");
        ::unsetenv("KQ_AGENT_SECRET");
        ::setenv("KQ_AGENT_PORT2", "46001", 1);
        ::setenv("KQ_AGENT_IP", "10.1.2.3", 1);
        ::mkdir((dir / "d").c_str(), 0755);
    }
    void TearDown() override {
        share.reset();
        ::unsetenv("KQ_AGENT_RECORD");
    }
    void Make(int roundMs = 5, RecordingHost* with = nullptr) {
        CDriveShare::Options options;
        options.agentPath = testsupport::FromProgramFolder(KQ_STAND_IN_SHAREBRIDGE);
        options.roundMs = roundMs;
        options.startPauseMs = 30000;  // ends when the agent signs in
        const std::string folder = dir / "d";
        options.folderOf = [folder](const std::string& sharepath) {
            return sharepath == "D:" ? folder : std::string();
        };
        share = std::make_unique<CDriveShare>(with ? with : &host, &redirection);
        share->SetOptions(options);
    }
    bool AgentReceived(const std::string& needle) {
        return WaitUntil([&] {
            for (const std::string& line : Lines(record))
                if (line.find(needle) != std::string::npos) return true;
            return false;
        });
    }
    // Mounts D: and waits for the mapping.
    void Mount() {
        ASSERT_EQ(0, share->LoadUpan("D:\\", kLoad));
        ASSERT_TRUE(WaitUntil([&] { return host.Get(&RecordingHost::mappings).size() == 1; }));
    }

    TempDir dir;
    std::string record;
    RecordingHost host;
    std::unique_ptr<RecordingHost> otherHost;  // a host of the test's own, when it makes one
    NullReplies replies;
    CDriverRedirection redirection{&replies};
    std::unique_ptr<CDriveShare> share;
};

TEST_F(DriveShareTest, GuardsComeFirstAndQueueNothing) {
    Make();
    for (int guard : {-1, -2, -3, -4}) {
        host.guard = guard;
        EXPECT_EQ(guard, share->LoadUpan("D:\\", kLoad));
        EXPECT_EQ(guard, share->UnLoadUpan("D:\\", "{\"config\":\"c\"}"));
    }
    EXPECT_EQ(0u, share->QueuedLoads());
    EXPECT_EQ(0, share->AgentPid());
    host.guard = 0;
    EXPECT_EQ(CDriveShare::kNoConfig, share->UnLoadUpan("D:\\", "{\"dir\":2}"));
    EXPECT_EQ(CDriveShare::kNoConfig, share->UnLoadUpan("D:\\", "not json"));
    EXPECT_EQ(CDriveShare::kNoConfig, share->UnLoadUpan("D:\\", nullptr));
    EXPECT_EQ(0, share->UnLoadUpan("D:\\", "{\"config\":\"c\"}"));  // nothing shared: nothing sent
    EXPECT_TRUE(host.Get(&RecordingHost::unmappings).empty());
    EXPECT_EQ(7, share->UpanServer(true));
    EXPECT_EQ(8, share->UpanServer(false));
}

TEST_F(DriveShareTest, MountAndUnmountThroughTheAgent) {
    Make();
    Mount();
    const Mapping m = host.Get(&RecordingHost::mappings)[0];
    EXPECT_EQ("cfg-d", m.config);
    EXPECT_EQ("10.1.2.3", m.ip);
    EXPECT_EQ(46001, m.port);
    EXPECT_EQ("administrator", m.user);
    EXPECT_EQ("Ab3dE6gH", m.password);
    // The load's connection request may reach the agent before its login:
    // the login's status can follow the mapping.
    EXPECT_TRUE(WaitUntil([&] { return host.HasStatus(sdkstatus::kDriveAgentSucc); }));
    EXPECT_TRUE(share->IsShared("D:"));
    EXPECT_TRUE(redirection.IsShared("D:"));
    EXPECT_NE(0, share->AgentPid());

    // The agent was started by path with its argument vector, and got the
    // session's messages byte for byte.
    const std::vector<std::string> lines = Lines(record);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ("args: -c ws://127.0.0.1:" + std::to_string(share->ServerPort()) + " -k tok-1 -s 123abc -i " +
                  std::to_string(::getpid()) + " -t set",
              lines[0]);
    EXPECT_TRUE(AgentReceived("{\"cmd\":\"signInAck\",\"code\":200,\"msg\":\"sign in is success\"}"));
    EXPECT_TRUE(AgentReceived(
        "{\"cmd\":\"login\",\"token\":\"tok-1\",\"server\":\"share.example\",\"sc_id\":123,\"port1\":0,\"port2\":0}"));
    EXPECT_TRUE(AgentReceived("{\"cmd\":\"ApplyConnect\",\"sharepath\":\"D:\",\"sessionid\":123,\"sshport\":40123}"));

    // Loading D: again while it is mounted is refused with its own text.
    ASSERT_EQ(0, share->LoadUpan("D:", kLoad));
    ASSERT_TRUE(WaitUntil([&] { return host.HasStatus(sdkstatus::kDriveMountFail, sdkstatus::kDriveMountAlready); }));
    EXPECT_EQ("D:", host.Get(&RecordingHost::statuses).back().text);

    ASSERT_EQ(0, share->UnLoadUpan("D:\\", "{\"config\":\"cfg-d\"}"));
    EXPECT_TRUE(AgentReceived("{\"cmd\":\"RemoveConnect\",\"sharepath\":\"D:\",\"sessionid\":123}"));
    ASSERT_TRUE(WaitUntil([&] { return host.Get(&RecordingHost::unmappings).size() == 1; }));
    EXPECT_EQ("cfg-d", host.Get(&RecordingHost::unmappings)[0]);
    ASSERT_TRUE(WaitUntil([&] { return !share->IsShared("D:"); }));
    EXPECT_FALSE(redirection.IsShared("D:"));

    // The bridge stops: the agent is ended and reaped.
    const int pid = share->AgentPid();
    share->StopShareBridge();
    EXPECT_EQ(0, share->AgentPid());
    EXPECT_NE(0, ::kill(pid, 0));
}

// The agent hears its sign-in answered (the ack, then the login) before
// any request, however late the session's answer leaves: the load waits for
// it.
TEST_F(DriveShareTest, TheSignInIsAnsweredBeforeTheFirstRequest) {
    otherHost = std::make_unique<SlowSignInAnswerHost>(record);
    Make(5, otherHost.get());
    ASSERT_EQ(0, share->LoadUpan("D:\\", kLoad));
    ASSERT_TRUE(WaitUntil([&] { return otherHost->Get(&RecordingHost::mappings).size() == 1; }));
    std::vector<std::string> commands;
    for (const std::string& line : Lines(record)) {
        const size_t at = line.find("\"cmd\":\"");
        if (at != std::string::npos) commands.push_back(line.substr(at + 7, line.find('"', at + 7) - at - 7));
    }
    EXPECT_EQ((std::vector<std::string>{"signInAck", "login", "ApplyConnect"}), commands);
}

TEST_F(DriveShareTest, RefusedAcksChangeNothing) {
    ::setenv("KQ_AGENT_LOGIN_CODE", "401", 1);
    ::setenv("KQ_AGENT_APPLY_CODE", "500", 1);
    ::setenv("KQ_AGENT_REMOVE_CODE", "500", 1);
    // The user takes the drive back by unloading it, or by closing the game
    // window (which also ends the agent, often before it answers).
    const std::pair<const char*, std::function<void()>> removals[] = {
        {"unload", [&] { ASSERT_EQ(0, share->UnLoadUpan("D:\\", "{\"config\":\"cfg-d\"}")); }},
        {"window closed", [&] { share->RemoveAllConnect(); }},
    };
    for (const auto& removal : removals) {
        SCOPED_TRACE(removal.first);
        ::unlink(record.c_str());
        host.Clear();
        Make();
        ASSERT_EQ(0, share->LoadUpan("D:\\", kLoad));
        ASSERT_TRUE(WaitUntil([&] { return host.HasStatus(sdkstatus::kDriveAgentFail); }));
        EXPECT_TRUE(AgentReceived("\"cmd\":\"ApplyConnect\""));
        EXPECT_TRUE(redirection.IsShared("D:"));
        removal.second();
        EXPECT_TRUE(AgentReceived("\"cmd\":\"RemoveConnect\""));
        // The share stays, marked as asked for removal...
        CDriveShare::ShareRecord stored;
        ASSERT_TRUE(WaitUntil([&] { return share->GetShare("D:", &stored) && stored.state == 1; }));
        EXPECT_TRUE(host.Get(&RecordingHost::mappings).empty());
        EXPECT_TRUE(host.Get(&RecordingHost::unmappings).empty());
        EXPECT_TRUE(share->IsShared("D:"));
        // ...but the game machine is no longer served from it.
        EXPECT_FALSE(redirection.IsShared("D:"));
        share.reset();
    }
}

TEST_F(DriveShareTest, BadLoadTextIsReportedAndStartsNoAgent) {
    Make();
    ASSERT_EQ(0, share->LoadUpan("E:\\", "{\"share_server\":{}}"));
    ASSERT_TRUE(WaitUntil([&] { return host.HasStatus(sdkstatus::kDriveMountFail, sdkstatus::kDriveMountBadParams); }));
    EXPECT_EQ("E:\\", host.Get(&RecordingHost::statuses).back().text);
    EXPECT_EQ(0, share->AgentPid());
    EXPECT_EQ(0, share->ServerPort());
    EXPECT_FALSE(share->IsShared("E:"));
}

TEST_F(DriveShareTest, UnloadWhileQueuedDropsTheLoadAndSendsNothing) {
    Make(60000);  // the worker's first round is far away
    ASSERT_EQ(0, share->LoadUpan("D:\\", kLoad));
    ASSERT_EQ(0, share->LoadUpan("F:\\", kLoad));
    EXPECT_EQ(2u, share->QueuedLoads());
    ASSERT_EQ(0, share->UnLoadUpan("D:", "{\"config\":\"cfg-d\"}"));
    EXPECT_EQ(1u, share->QueuedLoads());
    share->RemoveAllConnect();
    EXPECT_EQ(0u, share->QueuedLoads());
    share->Shutdown();  // does not wait out the round
    EXPECT_EQ(0, share->AgentPid());
}

// A local client that does not prove the agent's secret is closed and gets
// no answer, whatever it sends; the agent goes on being served.
TEST_F(DriveShareTest, LocalClientWithoutTheSecretGetsNothing) {
    Make();
    Mount();
    const int port = share->ServerPort();
    ASSERT_NE(0, port);
    for (const std::string& first :
         {std::string("{\"cmd\":\"signIn\",\"secret\":\"0000\"}"), std::string("{\"cmd\":\"signIn\"}"),
          std::string("{\"cmd\":\"RemoveConnectAck\",\"code\":200,\"sharepath\":\"D:\"}")}) {
        SCOPED_TRACE(first);
        Poco::Net::HTTPClientSession session("127.0.0.1", static_cast<Poco::UInt16>(port));
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        Poco::Net::WebSocket ws(session, request, response);
        ws.setReceiveTimeout(Poco::Timespan(30, 0));
        ws.sendFrame(first.data(), static_cast<int>(first.size()), Poco::Net::WebSocket::FRAME_TEXT);
        // The first frame that comes back is the close: no text at all.
        Poco::Buffer<char> frame(0);
        int flags = 0;
        int n = 0;
        try {
            n = ws.receiveFrame(frame, flags);
        } catch (const Poco::Exception&) {
            n = 0;
            flags = Poco::Net::WebSocket::FRAME_OP_CLOSE;
        }
        EXPECT_NE(Poco::Net::WebSocket::FRAME_OP_TEXT, flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) << n;
    }
    EXPECT_TRUE(share->IsShared("D:"));
    EXPECT_TRUE(host.Get(&RecordingHost::unmappings).empty());
    // The agent is still the one served.
    ASSERT_EQ(0, share->UnLoadUpan("D:\\", "{\"config\":\"cfg-d\"}"));
    ASSERT_TRUE(WaitUntil([&] { return host.Get(&RecordingHost::unmappings).size() == 1; }));
}

}  // namespace
