// Drive sharing through a running session: KQ_UpanServer sets up the
// OpenSSH service (a recording stand-in of its layer), KQ_LoadUpan starts
// the stand-in agent, which signs in and is acknowledged, and the game
// machine receives the drive mapping with the account and the port; its
// drive requests are then served from the shared folder; KQ_UnLoadUpan
// removes the share. The export results -1 to -5 each have a case.
#include "DrivePackets.h"
#include "DriverRedirection.h"
#include "Files.h"
#include "GameClient.h"
#include "GameSshd.h"
#include "GameTestSupport.h"
#include "ManualClock.h"
#include "ProgramFolder.h"
#include "TempDir.h"
#include "sshservice.h"
#include "streamlink.h"

#include <fcntl.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace gametest {
namespace {

class StandInService : public win::SshServiceLayer {
public:
    win::E_SERVICE_STATE QueryService(const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex);
        if (!installed) return win::emServiceMissing;
        return started ? win::emServiceRunning : win::emServiceStopped;
    }
    bool StartService(const std::string&) override {
        std::lock_guard<std::mutex> lock(mutex);
        started = installed;
        return true;
    }
    bool RunScript(const std::vector<std::string>& argv, const std::string&, int* pid) override {
        std::lock_guard<std::mutex> lock(mutex);
        scripts.push_back(argv.empty() ? std::string() : argv[0]);
        installed = true;  // the install script installs the service
        *pid = 1;
        return true;
    }
    std::mutex mutex;
    bool installed = false;
    bool started = false;
    std::vector<std::string> scripts;
};

// Makes `path` a sparse file of `bytes`: a descriptor open for writing, for
// the caller to close, or -1.
int SparseFile(const std::string& path, off_t bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0 && ::ftruncate(fd, bytes) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The link settings of one test, put back when it ends: the transport (or
// the one set, with kKeepTransport), the link's send backlog in bytes (0: the
// links' own) and the statistics interval in milliseconds.
constexpr int kKeepTransport = -1;
struct LinkSettings {
    LinkSettings(int transport, size_t backlog, int statsMs = 1000) : before(RtcTransport()) {
        if (transport != kKeepTransport) SetRtcTransport(transport);
        SetRtcSendBacklog(backlog);
        SetRtcStatsInterval(statsMs);
    }
    ~LinkSettings() {
        SetRtcTransport(before);
        SetRtcSendBacklog(0);
        SetRtcStatsInterval(1000);
    }
    LinkSettings(const LinkSettings&) = delete;
    LinkSettings& operator=(const LinkSettings&) = delete;
    int before;
};

const char* kLoad =
    "{\"config\":\"cfg-d\",\"share_server\":{\"ip\":\"share.example\",\"share_token\":\"tok-s\","
    "\"port1\":1,\"port2\":2}}";

std::vector<uint8_t> DiskInfoRequest() {
    drivepkt::T_DriveRequest r;
    r.op = drivepkt::kOpDiskInfo;
    r.optionId = 7;
    r.path = "D:\\";
    std::vector<uint8_t> bytes;
    drivepkt::BuildDriveRequest(r, &bytes);
    return bytes;
}

class DriveShareSession : public GameFixture {
protected:
    void SetUp() override {
        ::setenv("KQ_AGENT_RECORD", (dir / "agent.txt").c_str(), 1);
        ::setenv("KQ_AGENT_PORT2", "46002", 1);
        ::setenv("KQ_AGENT_IP", "10.9.8.7", 1);
        ::mkdir((dir / "d").c_str(), 0755);
        ::mkdir((dir / "program").c_str(), 0755);
        ::mkdir((dir / "program/ssh").c_str(), 0755);  // shipped beside the program
        win::SetSshServiceLayer(&service);
        CGameSshd::GetInstance()->SetProgramFolder(dir / "program");
        CGameSshd::GetInstance()->SetSleep([](int) {});
        GameFixture::SetUp();
        CDriveShare::Options options;
        options.agentPath = testsupport::FromProgramFolder(KQ_STAND_IN_SHAREBRIDGE);
        options.roundMs = 5;
        options.startPauseMs = 30000;  // ends when the agent signs in
        const std::string folder = dir / "d";
        options.folderOf = [folder](const std::string& sharepath) {
            return sharepath == "D:" ? folder : std::string();
        };
        Client()->DriveShare().SetOptions(options);
    }
    void TearDown() override {
        GameFixture::TearDown();
        win::SetSshServiceLayer(nullptr);
        CGameSshd::GetInstance()->SetProgramFolder(std::string());
        CGameSshd::GetInstance()->SetSleep(nullptr);
        ::unsetenv("KQ_AGENT_RECORD");
    }
    // The start parameters with a share server.
    std::string ShareParams() const {
        Json::Value p;
        Json::Reader().parse(Params(), p);
        p["share_server"]["ip"] = "share.example";
        p["share_server"]["share_token"] = "tok-s";
        return Json::writeString(Json::StreamWriterBuilder(), p);
    }
    // The "uniltrans" messages of the drive mapping types, in order.
    std::vector<std::string> Mappings() const {
        std::vector<std::string> out;
        for (const auto& m : m_machine.ReceivedWithId("uniltrans"))
            if (m.text.find("Mapping\"") != std::string::npos) out.push_back(m.text);
        return out;
    }
    void Start() {
        const std::string params = ShareParams();
        ASSERT_TRUE(KQ_StartGame(m_handle, params.c_str(), 2, HostRecorder::CallBack, &m_host));
        ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
        ASSERT_TRUE(m_machine.WaitLinkUp());
        ASSERT_TRUE(WaitUntil([&] { return Client()->IsMsConnected(); }));
    }
    // A started game with the drive server up and "D:\\" shared to the game
    // machine.
    void StartSharingD() {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NO_FATAL_FAILURE(ShareD());
    }
    // "D:\\" shared to the started game.
    void ShareD() {
        ASSERT_EQ(0, KQ_UpanServer(m_handle, true));
        ASSERT_EQ(0, KQ_LoadUpan(m_handle, "D:\\", kLoad));
        ASSERT_TRUE(m_host.WaitForCode(50047));
        // Served, not only in the share set: the load stores the share before
        // it hands the folder to the drive, and a share whose removal was
        // asked stays in the set, unserved.
        ASSERT_TRUE(WaitUntil([&] { return Client()->DriverRedirection().IsShared("D:"); }));
    }
    // The game machine asks for `count` reads of 1 MiB of `path` under D:,
    // one after the other through the file, all at once.
    void SendMiBReads(const std::string& path, uint32_t optionId, uint32_t count) {
        drivepkt::T_DriveRequest r;
        r.op = drivepkt::kOpRead;
        r.optionId = optionId;
        r.path = path;
        r.length = 1u << 20;
        for (uint32_t i = 0; i < count; ++i) {
            r.offset = static_cast<uint64_t>(i) * r.length;
            std::vector<uint8_t> bytes;
            ASSERT_TRUE(drivepkt::BuildDriveRequest(r, &bytes));
            ASSERT_EQ(0, m_machine.SendData(bytes));
        }
    }

    // Waits for `count` drive replies at the game machine while the game's
    // WebRTC link carries them: large replies take as long as the machine's
    // load makes them, so the wait fails only once no reply arrived and no
    // byte went to the data channel for the default wait.
    bool WaitForDriveWhileCarried(size_t count) {
        const auto sent = [&] {
            RtcSendPacing pacing;
            return RtcSendPacingOf(Client()->GetGlKey(), &pacing) ? pacing.bytesSent : 0;
        };
        const auto quiet = testsupport::kWaitLimit;
        uint64_t seenBytes = sent();
        size_t seenReplies = m_machine.DriveReceived().size();
        auto moved = std::chrono::steady_clock::now();
        while (!m_machine.WaitForDrive(count, std::chrono::seconds(1))) {
            const uint64_t bytes = sent();
            const size_t replies = m_machine.DriveReceived().size();
            if (bytes != seenBytes || replies != seenReplies) {
                seenBytes = bytes;
                seenReplies = replies;
                moved = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - moved > quiet) {
                return false;
            }
        }
        return true;
    }

    testsupport::TempDir dir;
    StandInService service;
};

TEST_F(DriveShareSession, MountServeAndUnmountThroughTheSession) {
    Start();
    ASSERT_EQ(0, KQ_UpanServer(m_handle, true));
    ASSERT_EQ(1u, service.scripts.size());
    EXPECT_EQ(dir / "program/ssh/install-sshd.sh", service.scripts[0]);

    // Not shared yet: the game machine's request gets the empty answer.
    ASSERT_EQ(0, m_machine.SendData(DiskInfoRequest()));
    ASSERT_TRUE(m_machine.WaitForDrive(1));
    std::vector<uint8_t> empty;
    drivepkt::BuildDiskInfoReply(7, "D:\\", 0, 0, &empty);
    EXPECT_EQ(empty, m_machine.DriveReceived()[0]);

    ASSERT_EQ(0, KQ_LoadUpan(m_handle, "D:\\", kLoad));
    ASSERT_TRUE(m_host.WaitForCode(50047));  // the agent signed in and was acknowledged
    ASSERT_TRUE(WaitUntil([&] { return Mappings().size() == 1; }));
    const T_ShareAccount account = CGameSshd::GetInstance()->GetAccount();
    ASSERT_NE(0, account.port);
    const std::string mapping = Mappings()[0];
    EXPECT_NE(std::string::npos, mapping.find("\"type\":\"DirMapping\"")) << mapping;
    EXPECT_NE(std::string::npos, mapping.find("\"config\":\"cfg-d\"")) << mapping;
    EXPECT_NE(std::string::npos, mapping.find("\"ip\":\"10.9.8.7\", \"port\":46002")) << mapping;
    EXPECT_NE(std::string::npos, mapping.find("\"user\":\"administrator\",\"password\":\"" + account.password + "\""))
        << mapping;
    EXPECT_TRUE(service.started);

    // Shared: the same request now carries the folder's volume.
    ASSERT_EQ(0, m_machine.SendData(DiskInfoRequest()));
    ASSERT_TRUE(m_machine.WaitForDrive(2));
    EXPECT_NE(empty, m_machine.DriveReceived()[1]);

    ASSERT_EQ(0, KQ_UnLoadUpan(m_handle, "D:\\", "{\"config\":\"cfg-d\"}"));
    ASSERT_TRUE(WaitUntil([&] { return Mappings().size() == 2; }));
    const std::string unmapping = Mappings()[1];
    EXPECT_NE(std::string::npos, unmapping.find("\"type\":\"DelMapping\"")) << unmapping;
    ASSERT_TRUE(WaitUntil([&] { return !Client()->DriveShare().IsShared("D:"); }));
    ASSERT_EQ(0, m_machine.SendData(DiskInfoRequest()));
    ASSERT_TRUE(m_machine.WaitForDrive(3));
    EXPECT_EQ(empty, m_machine.DriveReceived()[2]);
}

TEST_F(DriveShareSession, AReadOfAHugeFileIsAnsweredWithWhatOneReplyCarries) {
    // A 1 GiB file (sparse) and a request for all of it: the game machine
    // gets one data packet of the most one message carries, not end of file,
    // then the closing packet; the next request is served after it.
    const std::string big = dir / "d/big.bin";
    const int fd = SparseFile(big, 1ll << 30);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(1, ::pwrite(fd, "M", 1, CDriverRedirection::kReadMax - 1));
    ::close(fd);
    ASSERT_NO_FATAL_FAILURE(StartSharingD());

    drivepkt::T_DriveRequest r;
    r.op = drivepkt::kOpRead;
    r.optionId = 9;
    r.path = "D:\\big.bin";
    r.length = 1u << 30;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(drivepkt::BuildDriveRequest(r, &bytes));
    ASSERT_EQ(0, m_machine.SendData(bytes));
    ASSERT_EQ(0, m_machine.SendData(DiskInfoRequest()));
    ASSERT_TRUE(WaitForDriveWhileCarried(3));
    const std::vector<std::vector<uint8_t>> replies = m_machine.DriveReceived();
    ASSERT_EQ(3u, replies.size());
    ASSERT_EQ(CDriverRedirection::kReplyMax, replies[0].size());
    EXPECT_EQ(9, replies[0][3]);
    EXPECT_EQ(0, replies[0][15]);  // not the end of the file
    EXPECT_EQ('M', replies[0].back());
    std::vector<uint8_t> closing;
    drivepkt::BuildReadClose(9, 0, false, &closing);
    EXPECT_EQ(closing, replies[1]);
    EXPECT_EQ(drivepkt::kOpDiskInfo, replies[2][2]);
}

TEST_F(DriveShareSession, ReadsBeyondTheLinksBacklogArriveWhole) {
    // The link holds at most 4 MiB for the game machine here; the game
    // machine asks for 24 MiB in 1 MiB reads at once, far faster than the
    // data channel carries them. Every reply must arrive, whole and in
    // order: the drive worker waits for room instead of dropping what the
    // full link refuses.
    const LinkSettings settings{kKeepTransport, 4u << 20};
    constexpr uint32_t kMiB = 1u << 20;
    constexpr uint32_t kReads = 24;
    const std::string big = dir / "d/big.bin";
    const int fd = SparseFile(big, static_cast<off_t>(kReads) * kMiB);
    ASSERT_GE(fd, 0);
    for (uint32_t i = 0; i < kReads; ++i) {
        const uint64_t mark = 0x4B51000000000000ull + i;  // first and last 8 bytes of each MiB
        ASSERT_EQ(8, ::pwrite(fd, &mark, 8, static_cast<off_t>(i) * kMiB));
        ASSERT_EQ(8, ::pwrite(fd, &mark, 8, static_cast<off_t>(i + 1) * kMiB - 8));
    }
    ::close(fd);
    ASSERT_NO_FATAL_FAILURE(StartSharingD());

    ASSERT_NO_FATAL_FAILURE(SendMiBReads("D:\\big.bin", 11, kReads));
    ASSERT_TRUE(WaitForDriveWhileCarried(2 * kReads))
        << m_machine.DriveReceived().size() << " replies; " << Client()->DriverRedirection().FailedReplies()
        << " not sent";
    const std::vector<std::vector<uint8_t>> replies = m_machine.DriveReceived();
    ASSERT_EQ(2u * kReads, replies.size());
    for (uint32_t i = 0; i < kReads; ++i) {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& data = replies[2 * i];
        ASSERT_EQ(drivepkt::kReadDataHeaderSize + kMiB, data.size());
        uint64_t first = 0, last = 0;
        std::memcpy(&first, data.data() + drivepkt::kReadDataHeaderSize, 8);
        std::memcpy(&last, data.data() + data.size() - 8, 8);
        EXPECT_EQ(0x4B51000000000000ull + i, first);
        EXPECT_EQ(0x4B51000000000000ull + i, last);
        std::vector<uint8_t> closing;
        drivepkt::BuildReadClose(11, static_cast<uint64_t>(i) * kMiB, false, &closing);
        EXPECT_EQ(closing, replies[2 * i + 1]);
    }
    EXPECT_EQ(0u, Client()->DriverRedirection().FailedReplies());
}

TEST_F(DriveShareSession, WritesFloodingAFullLinkLoseNoReplyAndNeverStopTheLink) {
    // The game machine reads nothing for a while: the link's backlog (4 MiB
    // here) fills with read replies while write requests keep coming, faster
    // than the drive can answer, until the drive's queue is full. The link
    // must keep running meanwhile (its statistics go on every 20 ms) and
    // hold no more than that queue; once the game machine reads again every
    // reply must arrive, none left to its deadline.
    // A raw link's game machine that stops reading stops its socket.
    const LinkSettings settings{kRtcTransportRaw, 4u << 20, 20};
    constexpr uint32_t kMiB = 1u << 20;
    constexpr uint32_t kReads = 24;
    constexpr uint32_t kWrites = 96;  // past the drive's queue and both sockets' buffers
    const std::string in = dir / "d/in.bin";
    const int fd = SparseFile(in, static_cast<off_t>(kReads) * kMiB);
    ASSERT_GE(fd, 0);
    ::close(fd);
    ASSERT_NO_FATAL_FAILURE(StartSharingD());
    CDriverRedirection& drive = Client()->DriverRedirection();

    ASSERT_NO_FATAL_FAILURE(SendMiBReads("D:\\in.bin", 21, kReads));
    // The writes go from a thread of their own: the game machine's sends
    // wait while the client reads nothing.
    std::vector<int> sent(kWrites, 1);
    std::thread flood([&] {
        std::vector<uint8_t> chunk(kMiB);
        drivepkt::T_DriveRequest w;
        w.op = drivepkt::kOpWrite;
        w.optionId = 22;
        w.path = "D:\\out.bin";
        w.length = kMiB;
        w.data = chunk.data();
        for (uint32_t i = 0; i < kWrites; ++i) {
            std::memset(chunk.data(), static_cast<int>(i & 0xFF), chunk.size());
            w.offset = static_cast<uint64_t>(i) * kMiB;
            std::vector<uint8_t> bytes;
            sent[i] = drivepkt::BuildDriveRequest(w, &bytes) ? m_machine.SendData(bytes) : -9;
        }
    });
    struct Join {
        std::thread& t;
        ~Join() {
            if (t.joinable()) t.join();
        }
    } join{flood};
    // Let go before the join, whatever fails below.
    struct Reading {
        kqservice::GameMachine& machine;
        ~Reading() { machine.HoldReading(false); }
    } reading{m_machine};
    m_machine.HoldReading(true);

    ASSERT_TRUE(WaitUntil([&] { return drive.QueuedBytes() + 2 * kMiB > CDriverRedirection::kQueueBytesMax; },
                          std::chrono::seconds(120)))
        << drive.QueuedBytes() << " bytes queued";
    // The drive is full and the game machine takes nothing: the link still
    // runs, and the queue stays within its bound and the one request the
    // link had taken when it was held.
    const size_t events = m_host.CountOf(SDK_EVENT_NETWORK_INFO);
    EXPECT_TRUE(
        WaitUntil([&] { return m_host.CountOf(SDK_EVENT_NETWORK_INFO) >= events + 5; }, std::chrono::seconds(20)))
        << "the link stopped while the drive's queue was full";
    EXPECT_LE(drive.QueuedBytes(), CDriverRedirection::kQueueBytesMax + 2 * kMiB);

    m_machine.HoldReading(false);
    ASSERT_TRUE(m_machine.WaitForDrive(2 * kReads + kWrites, std::chrono::seconds(120)))
        << m_machine.DriveReceived().size() << " replies; " << drive.FailedReplies() << " not sent";
    flood.join();
    EXPECT_EQ(std::vector<int>(kWrites, 0), sent);
    EXPECT_EQ(0u, drive.FailedReplies());
    EXPECT_EQ(0u, drive.Holds());

    const std::vector<std::vector<uint8_t>> replies = m_machine.DriveReceived();
    ASSERT_EQ(2u * kReads + kWrites, replies.size());
    for (uint32_t i = 0; i < kReads; ++i) EXPECT_EQ(drivepkt::kReadDataHeaderSize + kMiB, replies[2 * i].size()) << i;
    std::vector<uint8_t> done;
    drivepkt::BuildWriteReply(22, 0, drivepkt::kStatusDone, &done);
    for (uint32_t i = 0; i < kWrites; ++i) EXPECT_EQ(done, replies[2 * kReads + i]) << i;
    // Every chunk is on the disk, in its place.
    const int out = ::open((dir / "d/out.bin").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    struct stat st;
    ASSERT_EQ(0, ::fstat(out, &st));
    EXPECT_EQ(static_cast<off_t>(kWrites) * kMiB, st.st_size);
    for (uint32_t i = 0; i < kWrites; ++i) {
        uint8_t first = 0, last = 0;
        ASSERT_EQ(1, ::pread(out, &first, 1, static_cast<off_t>(i) * kMiB));
        ASSERT_EQ(1, ::pread(out, &last, 1, static_cast<off_t>(i + 1) * kMiB - 1));
        EXPECT_EQ(i & 0xFF, first) << i;
        EXPECT_EQ(i & 0xFF, last) << i;
    }
    ::close(out);
}

TEST_F(DriveShareSession, HoldsHandedBackForAnotherLinkLeaveTheGamesLinkHoldable) {
    // The drive hands back holds the session made on the link of a game
    // before (same key, now ended) while this game's link is up. They must
    // not reach this link: a hold of it then still holds it (the game
    // machine's request stays unread, the link's statistics go on) until
    // its own release.
    const LinkSettings settings{kRtcTransportRaw, 0, 20};
    ASSERT_NO_FATAL_FAILURE(StartSharingD());
    Client()->OnDriveQueueRoom(2);

    ASSERT_EQ(0, HoldRtcData(kKey));
    ASSERT_EQ(0, m_machine.SendData(DiskInfoRequest()));
    const size_t events = m_host.CountOf(SDK_EVENT_NETWORK_INFO);
    ASSERT_TRUE(WaitUntil([&] { return m_host.CountOf(SDK_EVENT_NETWORK_INFO) >= events + 5; }));
    EXPECT_EQ(0u, m_machine.DriveReceived().size());

    ASSERT_EQ(0, ReleaseRtcData(kKey));
    ASSERT_TRUE(m_machine.WaitForDrive(1));
}

TEST_F(DriveShareSession, RequestsOfAnEndedGameAreNeitherDoneNorAnsweredInTheNext) {
    // The game's machine stops reading: the drive worker waits with a read
    // reply while more reads, a delete and a write of that game are queued.
    // The game ends (each way in turn) and the next one (same key) starts.
    // The ended game's queued requests are not carried out (the file stays,
    // nothing is written) and none of them, nor the rest of the read in
    // progress, is answered on the next game's link; the next game's own
    // request is answered, and the queue's count is back to 0.
    const LinkSettings settings{kRtcTransportRaw, 4u << 20};
    testsupport::ManualClock clock;
    constexpr uint32_t kMiB = 1u << 20;
    constexpr uint32_t kReads = 24;
    const std::string in = dir / "d/in.bin";
    const int fd = SparseFile(in, static_cast<off_t>(kReads) * kMiB);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string keep = dir / "d/keep.txt";
    const std::string old = dir / "d/old.bin";
    ASSERT_NO_FATAL_FAILURE(StartSharingD());
    CDriverRedirection& drive = Client()->DriverRedirection();
    struct Reading {
        kqservice::GameMachine& machine;
        ~Reading() { machine.HoldReading(false); }
    } reading{m_machine};

    size_t stops = 0;
    struct Ending {
        const char* name;
        std::function<void()> end;
        // The game window closed with the game: the user's shares went with it.
        bool sharesEnd;
    };
    const Ending endings[] = {
        {"stop",
         [&] {
             ASSERT_TRUE(KQ_ExitGame(m_handle));
             ASSERT_TRUE(m_machine.WaitFor("stop_game", ++stops));
             ASSERT_TRUE(
                 WaitUntil([&] { return Client()->GameStatus() == emGameIdle && !Client()->IsStopRequested(); }));
         },
         true},
        {"lost link",
         [&] {
             m_machine.DropLink();
             // The session marks the game dropped before it turns idle: a
             // start is taken only once it is idle.
             ASSERT_TRUE(WaitUntil([&] {
                 return Client()->IsDropped() && !Client()->IsConnected() && Client()->GameStatus() == emGameIdle;
             }));
         },
         false},
    };
    int32_t optionId = 30;
    for (const Ending& ending : endings) {
        SCOPED_TRACE(ending.name);
        const int32_t ended = ++optionId;
        {
            const int k = ::open(keep.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(k, 0);
            ::close(k);
        }
        ::unlink(old.c_str());
        m_machine.HoldReading(true);
        ASSERT_NO_FATAL_FAILURE(SendMiBReads("D:\\in.bin", ended, kReads));
        drivepkt::T_DriveRequest del;
        del.op = drivepkt::kOpDelete;
        del.optionId = ended;
        del.path = "D:\\keep.txt";
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(drivepkt::BuildDriveRequest(del, &bytes));
        ASSERT_EQ(0, m_machine.SendData(bytes));
        std::vector<uint8_t> chunk(kMiB, 'x');
        drivepkt::T_DriveRequest w;
        w.op = drivepkt::kOpWrite;
        w.optionId = ended;
        w.path = "D:\\old.bin";
        w.length = kMiB;
        w.data = chunk.data();
        ASSERT_TRUE(drivepkt::BuildDriveRequest(w, &bytes));
        ASSERT_EQ(0, m_machine.SendData(bytes));
        // The write (the last one sent) is queued behind the reads.
        ASSERT_TRUE(WaitUntil([&] { return drive.QueuedBytes() >= kMiB; })) << drive.QueuedBytes() << " bytes queued";

        ASSERT_NO_FATAL_FAILURE(ending.end());
        ASSERT_TRUE(WaitUntil([&] { return !m_machine.IsLinkUp(); }));
        m_machine.ClearDataReceived();
        m_host.Clear();
        clock.Advance(std::chrono::seconds(11));  // the next game connects at once
        const size_t links = m_machine.LinksMade();
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_EQ(links + 1, m_machine.LinksMade());
        if (ending.sharesEnd) {
            // Their removal was asked of the agent, which ends with the
            // window, often before it answers: no game is served from them.
            EXPECT_FALSE(drive.IsShared("D:"));
            ASSERT_NO_FATAL_FAILURE(ShareD());
        }
        EXPECT_TRUE(drive.IsShared("D:"));

        ASSERT_EQ(0, m_machine.SendData(DiskInfoRequest()));
        ASSERT_TRUE(m_machine.WaitForDrive(1));
        // Anything of the ended game still on its way went before this reply.
        drive.Drain();
        const std::vector<std::vector<uint8_t>> replies = m_machine.DriveReceived();
        ASSERT_FALSE(replies.empty());
        for (const auto& reply : replies) {
            if (reply[2] == drivepkt::kOpDiskInfo) continue;  // carries no option id
            int32_t id = 0;
            ASSERT_GE(reply.size(), 7u);
            std::memcpy(&id, reply.data() + 3, 4);
            EXPECT_NE(ended, id) << "the next game's link got a reply of op " << static_cast<int>(reply[2])
                                 << " to the ended game's request";
        }
        EXPECT_EQ(drivepkt::kOpDiskInfo, replies.back()[2]);
        struct stat st;
        EXPECT_EQ(0, ::stat(keep.c_str(), &st)) << "the ended game's delete was carried out";
        EXPECT_NE(0, ::stat(old.c_str(), &st)) << "the ended game's write was carried out";
        EXPECT_EQ(0u, drive.QueuedBytes());
        EXPECT_EQ(0u, drive.Holds());
    }
}

TEST_F(DriveShareSession, WriteChunksOverTheGamesLinkLandWholeAndInOrderUntilTheGameEnds) {
    // The game machine writes a file in 60,000-byte chunks over the game's
    // WebRTC link, all sent at once (twice what the drive's queue holds): the
    // link makes each chunk's message in a buffer that the drive worker gives
    // back once the chunk is written. Every chunk lands once, in place, with
    // its own bytes, and is answered 200, in order. A second run is cut by the
    // game's end while its chunks are still arriving (the sanitizer build sees
    // any buffer or pool touched after the link or the game let go of it):
    // what landed of it is whole chunks from the file's start.
    ASSERT_NO_FATAL_FAILURE(StartSharingD());
    CDriverRedirection& drive = Client()->DriverRedirection();
    constexpr uint32_t kChunk = 60000;
    const uint32_t chunks = static_cast<uint32_t>(2 * CDriverRedirection::kQueueBytesMax / kChunk);
    const auto send = [&](const std::string& path, int32_t optionId, std::string* all) {
        drivepkt::T_DriveRequest w;
        w.op = drivepkt::kOpWrite;
        w.optionId = optionId;
        w.path = path;
        w.length = kChunk;
        std::string chunk(kChunk, '\0');
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < chunks; ++i) {
            for (uint32_t j = 0; j < kChunk; ++j) chunk[j] = static_cast<char>((j * 7 + i * 131 + (j >> 8)) & 0xff);
            w.offset = static_cast<uint64_t>(i) * kChunk;
            w.data = reinterpret_cast<const uint8_t*>(chunk.data());
            ASSERT_TRUE(drivepkt::BuildDriveRequest(w, &bytes));
            ASSERT_EQ(0, m_machine.SendData(bytes)) << i;
            *all += chunk;
        }
    };
    std::string whole;
    ASSERT_NO_FATAL_FAILURE(send("D:\\run.bin", 41, &whole));
    ASSERT_TRUE(WaitForDriveWhileCarried(chunks)) << m_machine.DriveReceived().size() << " of " << chunks;
    std::vector<uint8_t> done;
    drivepkt::BuildWriteReply(41, 0, drivepkt::kStatusDone, &done);
    const std::vector<std::vector<uint8_t>> replies = m_machine.DriveReceived();
    ASSERT_EQ(chunks, replies.size());
    for (uint32_t i = 0; i < chunks; ++i) ASSERT_EQ(done, replies[i]) << i;
    EXPECT_TRUE(testsupport::ReadFile(dir / "d/run.bin") == whole);

    std::string cut;
    ASSERT_NO_FATAL_FAILURE(send("D:\\cut.bin", 42, &cut));
    ASSERT_TRUE(KQ_ExitGame(m_handle));
    ASSERT_TRUE(m_machine.WaitFor("stop_game", 1));
    ASSERT_TRUE(WaitUntil([&] { return Client()->GameStatus() == emGameIdle && !Client()->IsStopRequested(); }));
    drive.Drain();
    const std::string landed = testsupport::ReadFile(dir / "d/cut.bin");
    EXPECT_EQ(0u, landed.size() % kChunk) << landed.size();
    EXPECT_TRUE(landed == cut.substr(0, landed.size()));
    EXPECT_EQ(0u, drive.QueuedBytes());
}

TEST_F(DriveShareSession, ExportResults) {
    // -3: logged in, no link.
    EXPECT_EQ(-3, KQ_LoadUpan(m_handle, "D:\\", kLoad));
    EXPECT_EQ(-3, KQ_UnLoadUpan(m_handle, "D:\\", "{\"config\":\"c\"}"));
    Start();
    // -5: no "config".
    EXPECT_EQ(-5, KQ_UnLoadUpan(m_handle, "D:\\", "{\"dir\":2}"));
    EXPECT_EQ(-5, KQ_UnLoadUpan(m_handle, "D:\\", "no json"));
    // -4: the message-server socket is not connected.
    Client()->SetMsConnected(false);
    EXPECT_EQ(-4, KQ_LoadUpan(m_handle, "D:\\", kLoad));
    EXPECT_EQ(-4, KQ_UnLoadUpan(m_handle, "D:\\", "{\"config\":\"c\"}"));
    Client()->SetMsConnected(true);
    // -2: a stop is requested.
    Client()->RequestStop();
    EXPECT_EQ(-2, KQ_LoadUpan(m_handle, "D:\\", kLoad));
    EXPECT_EQ(-2, KQ_UnLoadUpan(m_handle, "D:\\", "{\"config\":\"c\"}"));
    // -1: the session is no longer initialised.
    KQ_SdkUnInit(m_handle);
    EXPECT_EQ(-1, KQ_LoadUpan(m_handle, "D:\\", kLoad));
    EXPECT_EQ(-1, KQ_UnLoadUpan(m_handle, "D:\\", "{\"config\":\"c\"}"));
    EXPECT_EQ(0u, Client()->DriveShare().QueuedLoads());
    EXPECT_TRUE(Mappings().empty());
    // An unknown handle gives 0.
    int other = 0;
    EXPECT_EQ(0, KQ_LoadUpan(&other, "D:\\", kLoad));
}

}  // namespace
}  // namespace gametest
