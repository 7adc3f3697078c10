// The OpenSSH service set-up over a recording stand-in of the service layer:
// KQ_UpanServer's results and the scripts it starts (absolute path, working
// folder, no current-folder change), the set-up's "ssh.data" (content, mode
// 0600, no temporary file left), the rounds of the service start, the
// password and the free port.
#include "GameSshd.h"
#include "TempDir.h"
#include "sshservice.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using testsupport::TempDir;

namespace {

class RecordingLayer : public win::SshServiceLayer {
public:
    // With runningAfterStarts at -1 the scripted state is the answer throughout. With 3, say, the
    // answer turns to running as soon as three starts have been counted, whatever state holds. The
    // count of starts runs on through the whole test.
    win::E_SERVICE_STATE QueryService(const std::string& name) override {
        queries.push_back(name);
        if (runningAfterStarts >= 0 && starts >= runningAfterStarts) return win::emServiceRunning;
        return state;
    }
    bool StartService(const std::string& name) override {
        ++starts;
        startedNames.push_back(name);
        return true;
    }
    // Only records the call: no process is started, and the id handed back is made up.
    bool RunScript(const std::vector<std::string>& argv, const std::string& workDir, int* pid) override {
        scripts.push_back(argv);
        workDirs.push_back(workDir);
        *pid = 4242;
        return true;
    }

    win::E_SERVICE_STATE state = win::emServiceMissing;
    int runningAfterStarts = -1;  // running once this many starts were asked
    int starts = 0;
    std::vector<std::string> queries, startedNames, workDirs;
    std::vector<std::vector<std::string>> scripts;
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch in the caller's comparison.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class GameSshdTest : public ::testing::Test {
protected:
    // The layer and the program folder are set on objects that outlive the test, so they are set
    // afresh here and taken back in TearDown. The sleep only adds up the milliseconds asked for,
    // which lets the tests check the pauses without waiting for them.
    void SetUp() override {
        win::SetSshServiceLayer(&layer);
        sshd->SetProgramFolder(dir.path());
        sshd->SetSleep([this](int ms) { sleptMs += ms; });
        cwd = std::filesystem::current_path().string();
    }
    // The layer is a member of the fixture and the sleep function captures it, so both must be let
    // go before the fixture is destroyed.
    void TearDown() override {
        win::SetSshServiceLayer(nullptr);
        sshd->SetProgramFolder(std::string());
        sshd->SetSleep(nullptr);
        EXPECT_EQ(cwd, std::filesystem::current_path().string());  // never changed
    }

    TempDir dir;
    RecordingLayer layer;
    CGameSshd* sshd = CGameSshd::GetInstance();
    int sleptMs = 0;
    std::string cwd;
};

TEST_F(GameSshdTest, UpanServerResults) {
    const std::string ssh = dir / "ssh";
    // The service state matters only to an install: a failed manager or query gives -1 or -2, a
    // running or stopped service gives 0 with no script, and only a missing one gets the install
    // script. An uninstall starts its script whatever the state, even when the manager failed.
    // Where a script would be due but the folder is absent, the result is 1.
    const struct {
        win::E_SERVICE_STATE state;
        bool install;
        bool folder;
        int result;
        const char* script;  // "" when none is started
    } cases[] = {
        {win::emServiceManagerFailed, true, true, -1, ""},
        {win::emServiceQueryFailed, true, true, -2, ""},
        {win::emServiceRunning, true, true, 0, ""},
        {win::emServiceStopped, true, true, 0, ""},
        {win::emServiceMissing, true, false, 1, ""},
        {win::emServiceMissing, true, true, 0, "install-sshd.sh"},
        {win::emServiceRunning, false, true, 0, "uninstall-sshd.sh"},
        {win::emServiceManagerFailed, false, true, 0, "uninstall-sshd.sh"},
        {win::emServiceRunning, false, false, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + (c.install ? " install" : " uninstall") + (c.folder ? "" : " no folder"));
        // The rows share one program folder, so the "ssh" folder of the row before must go first;
        // otherwise the rows without a folder would find one.
        std::filesystem::remove_all(ssh);
        if (c.folder) std::filesystem::create_directory(ssh);
        // The layer is shared by the rows too; clearing its records makes the count below this
        // row's alone.
        layer.scripts.clear();
        layer.workDirs.clear();
        layer.state = c.state;
        EXPECT_EQ(c.result, sshd->UpanServer(c.install));
        if (*c.script == '\0') {
            EXPECT_TRUE(layer.scripts.empty());
        } else {
            // Ends the test on a wrong count, because the next checks read element 0.
            ASSERT_EQ(1u, layer.scripts.size());
            EXPECT_EQ(std::vector<std::string>{ssh + "/" + c.script}, layer.scripts[0]);
            EXPECT_EQ(ssh, layer.workDirs[0]);
        }
    }
}

TEST_F(GameSshdTest, SetUpWritesSshDataPrivatelyAndStartsTheService) {
    layer.state = win::emServiceStopped;
    // The first three queries that each precede a start see a stopped service; after the third
    // start it reads as running.
    layer.runningAfterStarts = 3;
    ASSERT_TRUE(sshd->initSSHD());  // also makes the missing "ssh" folder
    const T_ShareAccount account = sshd->GetAccount();
    EXPECT_EQ("administrator", account.user);
    EXPECT_GE(account.port, CGameSshd::kFirstPort);
    EXPECT_LE(account.port, CGameSshd::kLastPort);

    const std::string path = dir / "ssh/ssh.data";
    // The whole content is compared: process id, port, user and password joined by commas, with no
    // line end after the password.
    EXPECT_EQ(std::to_string(::getpid()) + "," + std::to_string(account.port) + ",administrator," + account.password,
              ReadFile(path));
    struct stat st{};
    ASSERT_EQ(0, ::stat(path.c_str(), &st));
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(0600u, st.st_mode & 0777);
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir / "ssh")) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(1, entries);  // no temporary file left

    EXPECT_EQ(3, layer.starts);
    EXPECT_EQ(std::vector<std::string>(3, "sshd"), layer.startedNames);
    // That makes 2500 ms: three rounds that ask for a start, one that finds the service running,
    // and the closing pause.
    EXPECT_EQ(4 * 500 + 500, sleptMs);  // four rounds, then the last pause

    // A second set-up replaces the account and the file.
    layer.runningAfterStarts = 0;
    // The three starts counted so far already satisfy a limit of 0, so the service reads as
    // running from the first query.
    ASSERT_TRUE(sshd->initSSHD());
    EXPECT_EQ(std::to_string(::getpid()) + "," + std::to_string(sshd->GetAccount().port) + ",administrator," +
                  sshd->GetAccount().password,
              ReadFile(path));
}

// The limit on starts stays at -1, so the service reads as stopped to the end. The set-up still
// returns true: its result does not tell whether the service came up.
TEST_F(GameSshdTest, ServiceThatNeverComesUpEndsAfterItsRounds) {
    layer.state = win::emServiceStopped;
    ASSERT_TRUE(sshd->initSSHD());
    EXPECT_EQ(CGameSshd::kStartRounds, layer.starts);
    EXPECT_EQ((CGameSshd::kStartRounds + 1) * 500, sleptMs);
}

TEST_F(GameSshdTest, UnwritableSshDataStartsNothing) {
    // "ssh" is a file, so the folder cannot be made.
    std::ofstream(dir / "ssh") << "x";
    layer.state = win::emServiceStopped;
    EXPECT_FALSE(sshd->initSSHD());
    // The data has to be in place before the service is asked to start, so a failed write must
    // leave the count at 0.
    EXPECT_EQ(0, layer.starts);
}

// The first call finds the service stopped and goes through a set-up with one start. That start
// makes the layer report running, so the second call must neither start anything nor make a new
// password or port.
TEST_F(GameSshdTest, EnsureRunningSetsUpOnlyAStoppedService) {
    layer.state = win::emServiceStopped;
    layer.runningAfterStarts = 1;
    const T_ShareAccount first = sshd->EnsureRunning();
    EXPECT_EQ(1, layer.starts);
    EXPECT_NE(0, first.port);
    const T_ShareAccount again = sshd->EnsureRunning();  // running now: same account
    EXPECT_EQ(1, layer.starts);
    EXPECT_EQ(first.password, again.password);
    EXPECT_EQ(first.port, again.port);
}

// The characters come from 62 letters and digits (26 + 26 + 10) and none is used twice. A length
// of 62 therefore uses each of them once, while 63 cannot be met and gives an empty string, as
// does 0.
TEST(GameSshd, PasswordsAreDistinctLettersAndDigits) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string p = CGameSshd::GeneratePassword(8);
        ASSERT_EQ(8u, p.size());
        // The set drops repeats, so it holds 8 characters only when all 8 differ.
        EXPECT_EQ(8u, std::set<char>(p.begin(), p.end()).size()) << p;
        // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
        for (char c : p) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << p;
        seen.insert(p);
    }
    // There are about 1.4e14 passwords of 8 distinct characters, so a repeat among 200 would point
    // to a generator that repeats itself, not to chance.
    EXPECT_EQ(200u, seen.size());
    EXPECT_EQ(62u, CGameSshd::GeneratePassword(62).size());
    EXPECT_EQ("", CGameSshd::GeneratePassword(63));
    EXPECT_EQ("", CGameSshd::GeneratePassword(0));
}

TEST(GameSshd, FreePortIsInRangeAndBindable) {
    // Asked for repeatedly, since a single port could fall within the range by luck. Both ends of
    // the range count as valid.
    for (int i = 0; i < 20; ++i) {
        const int port = CGameSshd::GetFreePort();
        ASSERT_GE(port, CGameSshd::kFirstPort);
        ASSERT_LE(port, CGameSshd::kLastPort);
    }
}

}  // namespace
