// A host process that ends at each stage of its session (sdk_stage_host):
// before the login, with the login reply held by the back end, with the start
// acknowledgement held by the game machine, with the link connected but no
// frame sent, and while playing; by returning from main, by calling exit()
// and by SIGTERM. Each end must be the host's own (its exit code, or the
// signal), soon, without a sanitizer report, and must leave nothing at the
// service: the message-server connection closed and the game machine's link
// down.

#include "HostProgramFixture.h"

#include "TempDir.h"
#include "clipboard.h"

#include <dirent.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace gametest;

// Longer than the host's own waits for its stages (60 s each for its
// connection and its start, 20 s for the picture), so that a host that
// cannot get there ends by itself and says where.
constexpr std::chrono::seconds kHostStageLimit{150};

class HostStageEnd : public HostProgramFixture {
protected:
    void TearDown() override {
        Release();
        GameFixture::TearDown();
    }

    // Lets a held login reply go.
    void Release() {
        if (m_held) {
            m_release.set_value();
            m_held = false;
        }
    }

    // Holds the back end's login replies until Release.
    void HoldLogin() {
        m_release = std::promise<void>();
        kqservice::ScriptedReply reply = kqservice::ScriptedReply::Json(R"({"status":200,"msg":"ok"})");
        reply.release = m_release.get_future().share();
        m_backend.SetReply("/api/handle/sdkLoading", reply);
        m_held = true;
    }

    struct Host {
        pid_t pid = -1;
        int stdinFd = -1;
    };

    Host Spawn(const std::string& mode, const std::string& stage) {
        Host host;
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return host;
        host.pid = SpawnHost(KQ_STAGE_HOST, {mode, stage}, std::string(), pipeFds[0]);
        close(pipeFds[0]);
        if (host.pid < 0) {
            close(pipeFds[1]);
            return host;
        }
        host.stdinFd = pipeFds[1];
        return host;
    }

    std::promise<void> m_release;
    bool m_held = false;
};

// What holds the session at its stage.
enum class Hold { Nothing, LoginReply, StartReply, Frames };

struct StageCase {
    const char* stage;
    Hold hold;
    bool callbacks;  // the library calls the host's callback after the stage
};

const StageCase kStages[] = {
    {"created", Hold::Nothing, false}, {"login", Hold::LoginReply, false}, {"start", Hold::StartReply, false},
    {"connected", Hold::Frames, true}, {"playing", Hold::Nothing, true},
};

// How the host ends (see StageHost.cpp); "term" is a SIGTERM.
const char* const kModes[] = {
    "return", "exit", "term", "destroy", "thread-exit", "callback-exit", "callback-destroy-exit"};

// The paste folders of processes in the library's cache folder (its lock
// file for their making is no paste).
size_t PasteFolders(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    size_t count = 0;
    while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind("clipboard-", 0) == 0) ++count;
    }
    closedir(dir);
    return count;
}

TEST_F(HostStageEnd, AHostThatEndsAtAnyStageEndsCleanlyAndLeavesNothingAtTheService) {
    for (const StageCase& c : kStages) {
        for (const char* mode : kModes) {
            // Before the link connects the host hears nothing it could
            // end from.
            if (std::string(mode).rfind("callback-", 0) == 0 && !c.callbacks) continue;
            SCOPED_TRACE(std::string(c.stage) + " / " + mode);
            m_machine.SetAnswer("start_game", c.hold != Hold::StartReply);
            m_machine.SetStreaming(c.hold != Hold::Frames);
            if (c.hold == Hold::LoginReply) HoldLogin();
            const bool term = std::string(mode) == "term";
            const size_t logins = m_backend.RequestsTo("/api/handle/sdkLoading").size();
            const size_t starts = m_machine.ReceivedWithId("start_game").size();
            Host host = Spawn(term ? "return" : mode, c.stage);
            ASSERT_GT(host.pid, 0);
            int status = 0;
            bool ended = false;
            const auto until = std::chrono::steady_clock::now() + kHostStageLimit;
            const std::string mark = std::string("stage ") + c.stage;
            while (Output().find(mark) == std::string::npos && std::chrono::steady_clock::now() < until) {
                if ((ended = waitpid(host.pid, &status, WNOHANG) == host.pid)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_FALSE(ended) << Describe(status) << "\n" << Output();
            ASSERT_NE(std::string::npos, Output().find(mark)) << Output();
            if (c.hold == Hold::LoginReply) {
                EXPECT_TRUE(WaitUntil([&] { return m_backend.RequestsTo("/api/handle/sdkLoading").size() > logins; }));
            }
            if (c.hold == Hold::StartReply) {
                EXPECT_TRUE(WaitUntil([&] { return m_machine.ReceivedWithId("start_game").size() > starts; }));
            }
            const auto endAt = std::chrono::steady_clock::now();
            if (term) {
                kill(host.pid, SIGTERM);
            } else {
                (void)!write(host.stdinFd, "end\n", 4);
            }
            close(host.stdinFd);
            if (!WaitEnd(host.pid, &status, std::chrono::seconds(30))) {
                kill(host.pid, SIGKILL);
                waitpid(host.pid, &status, 0);
                ADD_FAILURE() << "the host did not end\n" << Output();
                Release();
                continue;
            }
            const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                      endAt);
            std::printf("%s / %s: %s in %lld ms\n", c.stage, mode, Describe(status).c_str(),
                        static_cast<long long>(took.count()));
            if (term) {
                EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Describe(status) << "\n" << Output();
            } else {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status) << "\n" << Output();
            }
            EXPECT_EQ(std::string::npos, Output().find("Sanitizer")) << Output();
            EXPECT_EQ(std::string::npos, Output().find("runtime error")) << Output();
            Release();
            // Nothing left at the service: only the game machine's own
            // connection stays open, its link is down.
            EXPECT_TRUE(m_ms.WaitForOpenConnections(1)) << m_ms.OpenConnections();
            EXPECT_TRUE(WaitUntil([&] { return !m_machine.IsLinkUp(); })) << "the game machine's link stayed up";
        }
    }
}

}  // namespace

namespace {

// The host plays, the game machine offers a large file on its clipboard
// (each reply slow), a desktop program pastes it, and the host ends while the
// file arrives: the end is clean, and an end by return or exit() takes the
// partly fetched file with it (a SIGTERM leaves it for the next start). The
// program that pastes is told no, not kept waiting.
TEST_F(HostStageEnd, AHostThatEndsDuringAPasteOfTheGameMachinesFilesEndsCleanly) {
    const std::string base = "C:\\Users\\gm\\Desktop\\";
    const std::string big(8 << 20, 'x');
    const std::string cache = m_dir / "cache";
    std::vector<const char*> modes(std::begin(kModes), std::end(kModes));
    // exit() from the report of the paste's progress, on the thread that
    // fetches it: the exit's work closed the clipboard there, whose join of
    // that very thread threw, and the host ended by std::terminate.
    modes.push_back("progress-exit");
    for (const char* mode : modes) {
        SCOPED_TRACE(mode);
        m_machine.SetAnswer("start_game", true);
        m_machine.SetStreaming(true);
        m_machine.SetFileReplyDelay(std::chrono::milliseconds(300));
        const bool term = std::string(mode) == "term";
        Host host = Spawn(term ? "return" : mode, "playing");
        ASSERT_GT(host.pid, 0);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + kHostStageLimit;
        bool ended = false;
        while (Output().find("stage playing") == std::string::npos && std::chrono::steady_clock::now() < until) {
            if ((ended = waitpid(host.pid, &status, WNOHANG) == host.pid)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(ended) << Describe(status) << "\n" << Output();
        const size_t requestsBefore = m_machine.FileDataRequestsFor(base + "big.bin");
        ASSERT_TRUE(WaitUntil([&] { return m_machine.AnnounceFiles(base, {{"big.bin", false, big}}); }));
        win::Clipboard asker;
        ASSERT_TRUE(asker.Open());
        std::atomic<bool> pasted{false};
        std::thread paste([&] {
            std::vector<std::string> paths;
            // Until the host offers the list, then for the paste.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (std::chrono::steady_clock::now() < end && !pasted) {
                if (asker.GetFiles(&paths, std::chrono::seconds(10))) pasted = true;
                if (m_machine.FileDataRequestsFor(base + "big.bin") > requestsBefore) break;
            }
        });
        const bool fetching =
            WaitUntil([&] { return m_machine.FileDataRequestsFor(base + "big.bin") > requestsBefore + 1; });
        EXPECT_TRUE(fetching) << "the fetch never started\n" << Output();
        if (term) {
            kill(host.pid, SIGTERM);
        } else {
            (void)!write(host.stdinFd, "end\n", 4);
        }
        close(host.stdinFd);
        const auto endAt = std::chrono::steady_clock::now();
        if (!WaitEnd(host.pid, &status, std::chrono::seconds(30))) {
            kill(host.pid, SIGKILL);
            waitpid(host.pid, &status, 0);
            ADD_FAILURE() << "the host did not end\n" << Output();
        }
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - endAt);
        paste.join();
        std::printf("paste / %s: %s in %lld ms\n", mode, Describe(status).c_str(), static_cast<long long>(took.count()));
        if (term) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << Describe(status) << "\n" << Output();
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status) << "\n" << Output();
            EXPECT_EQ(0u, PasteFolders(cache + "/winkqsdk")) << "the partly fetched paste stayed\n" << Output();
        }
        EXPECT_FALSE(pasted.load()) << "a paste of a file that never arrived was given";
        EXPECT_EQ(std::string::npos, Output().find("Sanitizer")) << Output();
        EXPECT_EQ(std::string::npos, Output().find("runtime error")) << Output();
        EXPECT_TRUE(m_ms.WaitForOpenConnections(1)) << m_ms.OpenConnections();
        EXPECT_TRUE(WaitUntil([&] { return !m_machine.IsLinkUp(); })) << "the game machine's link stayed up";
    }
}

}  // namespace
