// The ping runs of the network check: argument vector, reply counting and
// one verdict per run, with the stand-in ping program in place of the real
// one (the tests need no network).
#include "ping.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ProgramFolder.h"
#include "TempDir.h"
#include "Wait.h"

using testsupport::TempDir;

namespace {

// Points the ping setting at the stand-in and scripts it through the
// environment; restores both afterwards.
class PingRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_oldProgram = win::PingProgram();
        ASSERT_TRUE(win::SetPingProgram(testsupport::FromProgramFolder(KQ_STAND_IN_PING)));
        Clear();
    }
    void TearDown() override {
        Clear();
        win::SetPingProgram(m_oldProgram);
    }
    static void Clear() {
        unsetenv("KQ_PING_REPLIES");
        unsetenv("KQ_PING_STYLE");
        unsetenv("KQ_PING_EXIT");
        unsetenv("KQ_PING_ARGS_FILE");
        unsetenv("KQ_PING_HANG");
        unsetenv("KQ_PING_PAUSE_MS");
    }
    std::string m_oldProgram;
};

}  // namespace

namespace {

// The times the calling thread went to sleep of its own accord so far.
long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// More wake-ups than a run needs for its start, its output chunks, its end and
// a cancel (a handful each): the run woke on something else.
constexpr long kFewWakeups = 12;

}  // namespace

TEST(PingArguments, CountSecondsAndHost) {
    EXPECT_EQ(win::BuildPingArguments(4, 1000, "example.org"),
              (std::vector<std::string>{"-c", "4", "-W", "1", "example.org"}));
    EXPECT_EQ(win::BuildPingArguments(1, 1500, "10.0.0.1"), (std::vector<std::string>{"-c", "1", "-W", "2", "10.0.0.1"}));
    EXPECT_EQ(win::BuildPingArguments(2, 0, "h"), (std::vector<std::string>{"-c", "2", "-W", "1", "h"}));
    EXPECT_TRUE(win::BuildPingArguments(0, 1000, "example.org").empty());
}

TEST(PingArguments, HostsThatCouldChangeTheCommandAreRefused) {
    struct Case {
        const char* host;
        bool valid;
    } cases[] = {
        {"example.org", true}, {"10.1.2.3", true},   {"::1", true},           {"a_b-c.d", true},
        {"", false},           {"-f", false},        {"--help", false},       {"a b", false},
        {"a;rm", false},       {"$(x)", false},      {"a\nb", false},         {"a/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win::IsValidPingHost(c.host), c.valid) << c.host;
        EXPECT_EQ(win::BuildPingArguments(4, 1000, c.host).empty(), !c.valid) << c.host;
    }
    EXPECT_FALSE(win::IsValidPingHost(std::string(254, 'a')));
    EXPECT_TRUE(win::IsValidPingHost(std::string(253, 'a')));
}

TEST(PingReplies, EachReplyLineCountsOnce) {
    struct Case {
        const char* output;
        int replies;
    } cases[] = {
        {"", 0},
        {"PING h (1.2.3.4) 56(84) bytes of data.\n", 0},
        {"64 bytes from 1.2.3.4: icmp_seq=1\n64 bytes from 1.2.3.4: icmp_seq=2\n", 2},
        {"Reply from 1.2.3.4: bytes=32\n", 1},
        {"\xE6\x9D\xA5\xE8\x87\xAA 1.2.3.4 \xE7\x9A\x84\xE5\x9B\x9E\xE5\xA4\x8D\n", 1},
        {"Reply from 1.2.3.4 64 bytes from\n", 1},
        {"reply from 1.2.3.4\n", 0},
        {"--- h ping statistics ---\n4 packets transmitted, 0 received\n", 0},
        {"64 bytes from x", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(win::CountPingReplies(c.output), c.replies) << c.output;
}

TEST(PingVerdict, RepliesAndANormalZeroExit) {
    const std::string withReply = "PING h\n64 bytes from h\n--- stats ---\n";
    const std::string noReply = "PING h\n--- stats ---\n";
    EXPECT_TRUE(win::PingVerdict(withReply, true, 0));
    EXPECT_FALSE(win::PingVerdict(withReply, true, 1));
    EXPECT_FALSE(win::PingVerdict(withReply, false, 0));
    EXPECT_FALSE(win::PingVerdict(noReply, true, 0));
    EXPECT_FALSE(win::PingVerdict(noReply, true, 2));
}

TEST(PingProgram, OnlyAbsolutePaths) {
    std::string old = win::PingProgram();
    EXPECT_FALSE(win::SetPingProgram(""));
    EXPECT_FALSE(win::SetPingProgram("ping"));
    EXPECT_EQ(win::PingProgram(), old);
    EXPECT_TRUE(win::SetPingProgram("/opt/ping"));
    EXPECT_EQ(win::PingProgram(), "/opt/ping");
    win::SetPingProgram(old);
}

TEST_F(PingRunTest, StandInRepliesGiveOneVerdictPerRun) {
    struct Case {
        const char* replies;  // nullptr: the stand-in's default (the count)
        const char* style;
        const char* exitCode;  // nullptr: the stand-in's default
        int expectReplies;
        bool reachable;
    } cases[] = {
        {nullptr, "linux", nullptr, 4, true},   {"1", "windows", nullptr, 1, true},
        {"2", "chinese", nullptr, 2, true},     {"0", "linux", nullptr, 0, false},
        {"3", "linux", "1", 3, false},          {"0", "linux", "0", 0, false},
    };
    for (const auto& c : cases) {
        Clear();
        if (c.replies) setenv("KQ_PING_REPLIES", c.replies, 1);
        setenv("KQ_PING_STYLE", c.style, 1);
        if (c.exitCode) setenv("KQ_PING_EXIT", c.exitCode, 1);
        win::PingRun run;
        ASSERT_TRUE(win::RunPing("example.org", 4, 1000, &run));
        EXPECT_TRUE(run.started);
        EXPECT_TRUE(run.exitedNormally);
        EXPECT_EQ(run.replies, c.expectReplies) << c.style << " " << (c.replies ? c.replies : "-");
        EXPECT_EQ(run.reachable, c.reachable) << c.style << " " << (c.replies ? c.replies : "-");
        // The banner and the statistics are part of the same run and do not
        // turn a run with replies into an unreachable one.
        EXPECT_NE(run.output.find("PING example.org"), std::string::npos);
        EXPECT_NE(run.output.find("ping statistics"), std::string::npos);
    }
}

TEST_F(PingRunTest, ProgramGetsTheArgumentVectorAsItStands) {
    TempDir dir;
    std::string argsFile = dir / "args";
    setenv("KQ_PING_ARGS_FILE", argsFile.c_str(), 1);
    win::PingRun run;
    ASSERT_TRUE(win::RunPing("host.example", 3, 2500, &run));
    std::ifstream in(argsFile);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "-c\n3\n-W\n3\nhost.example\n");
    EXPECT_EQ(run.replies, 3);
}

TEST_F(PingRunTest, InvalidHostStartsNothing) {
    TempDir dir;
    std::string argsFile = dir / "args";
    setenv("KQ_PING_ARGS_FILE", argsFile.c_str(), 1);
    win::PingRun run;
    run.reachable = true;
    EXPECT_FALSE(win::RunPing("-f", 4, 1000, &run));
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.reachable);
    EXPECT_FALSE(std::ifstream(argsFile).good());
}

TEST_F(PingRunTest, MissingProgramIsAFailedStart) {
    TempDir dir;
    ASSERT_TRUE(win::SetPingProgram(dir / "no-such-ping"));
    win::PingRun run;
    EXPECT_FALSE(win::RunPing("example.org", 1, 1000, &run));
    EXPECT_FALSE(run.started);
    EXPECT_FALSE(run.reachable);
}

TEST_F(PingRunTest, CancelEndsAHangingRun) {
    TempDir dir;
    std::string argsFile = dir / "args";
    setenv("KQ_PING_ARGS_FILE", argsFile.c_str(), 1);
    setenv("KQ_PING_HANG", "1", 1);
    win::PingCancel cancel;
    win::PingRun run;
    bool result = false;
    long wakeups = -1;
    // A deadline of minutes: only the cancel can end this run in time.
    std::thread runner([&] {
        result = win::RunPing("example.org", 100, 1000, &run, &cancel);
        wakeups = VoluntarySwitches();
    });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return std::ifstream(argsFile).good(); }));
    cancel.Cancel();
    runner.join();
    EXPECT_TRUE(cancel.IsCancelled());
    // Woken by the output and the cancel, not by a timer while it hung.
    EXPECT_LT(wakeups, kFewWakeups);
    EXPECT_TRUE(result);
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.exitedNormally);
    EXPECT_FALSE(run.reachable);
    EXPECT_NE(run.output.find("PING example.org"), std::string::npos);
}

TEST_F(PingRunTest, ARunSleepsUntilTheProgramWrites) {
    // Three replies a second apart, as the real program sends them: the
    // runner wakes for each chunk and the end, never while it waits.
    setenv("KQ_PING_PAUSE_MS", "1000", 1);
    win::PingCancel cancel;
    win::PingRun run;
    bool result = false;
    long wakeups = -1;
    std::thread runner([&] {
        const long before = VoluntarySwitches();
        result = win::RunPing("example.org", 3, 1000, &run, &cancel);
        wakeups = VoluntarySwitches() - before;
    });
    runner.join();
    EXPECT_TRUE(result);
    EXPECT_TRUE(run.reachable);
    EXPECT_EQ(run.replies, 3);
    EXPECT_LT(wakeups, kFewWakeups);
}

TEST_F(PingRunTest, ACancelMadeBeforeTheRunEndsItAtOnce) {
    TempDir dir;
    std::string argsFile = dir / "args";
    setenv("KQ_PING_ARGS_FILE", argsFile.c_str(), 1);
    setenv("KQ_PING_HANG", "1", 1);
    win::PingCancel cancel;
    cancel.Cancel();
    win::PingRun run;
    EXPECT_TRUE(win::RunPing("example.org", 100, 1000, &run, &cancel));
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.exitedNormally);
    EXPECT_FALSE(run.reachable);
}

// A program that closed its output but goes on running (a wrapper whose
// real ping still waits, a hung program): the run waits for its end, and a
// cancel (the status bar's destructor at quit) must still end that wait.
TEST_F(PingRunTest, CancelEndsARunWhoseProgramClosedItsOutput) {
    TempDir dir;
    const std::string argsFile = dir / "args";
    const std::string pidFile = dir / "pid";
    setenv("KQ_PING_ARGS_FILE", argsFile.c_str(), 1);
    setenv("KQ_PING_PID_FILE", pidFile.c_str(), 1);
    setenv("KQ_PING_HANG", "closed", 1);
    win::PingCancel cancel;
    win::PingRun run;
    std::promise<bool> done;
    std::future<bool> result = done.get_future();
    std::thread runner([&] { done.set_value(win::RunPing("example.org", 100, 1000, &run, &cancel)); });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return std::ifstream(argsFile).good(); }));
    int pid = 0;
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    cancel.Cancel();
    const bool ended = result.wait_for(testsupport::kWaitLimit) == std::future_status::ready;
    if (!ended) kill(pid, SIGKILL);  // lets the runner go, so the test can end
    runner.join();
    EXPECT_TRUE(ended) << "the cancelled run still waits for the program";
    EXPECT_TRUE(result.get());
    EXPECT_TRUE(run.started);
    EXPECT_FALSE(run.exitedNormally);
    EXPECT_FALSE(run.reachable);
    EXPECT_NE(run.output.find("PING example.org"), std::string::npos);
    // The program was ended and reaped: nothing is left behind.
    EXPECT_EQ(kill(pid, 0), -1);
}
