// A host process that ends while its game window draws the stream: the host
// program (sdk_exit_host) returns from main, or calls exit(), with the window
// open, the picture on the X server and frames arriving. The process must end
// with its own exit code every time, however its exit meets the drawing of
// the event thread and the exit work of the GL driver and the window system.
// And a host whose X server goes away while the game plays: the process ends
// by itself, soon, with an exit code, not a crash.

#include "GameTestSupport.h"

#include "ChildProcess.h"
#include "Display.h"
#include "KillableXServer.h"
#include "ProgramFolder.h"
#include "SharedGstRegistry.h"
#include "TempDir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace gametest;

class HostExit : public GameFixture {
protected:
    void SetUp() override {
        if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
        // The hosts have a cache folder of the test's own (below): without
        // this, GStreamer rebuilds its plugin list there in the test's first
        // host, inside that host's wait for its game to start (6 s more of
        // it under the sanitizer at load 45, many more beside other builds).
        // The list is not what these tests are about: the hosts share the
        // test programs' one.
        testsupport::KeepSharedGstRegistry();
        GameFixture::SetUp();
        // Frames on their way whenever the host ends.
        m_machine.SetPicture(64, 48, 5ms);
        std::ofstream(m_dir / "params.json") << Params();
    }

    struct Run {
        int status = 0;  // as waitpid gives it
        std::string output;
    };

    // Starts the host in `mode`; `display` (when not empty) is its DISPLAY.
    // The process id, -1 when it could not be started.
    pid_t SpawnHost(const std::string& mode, const std::string& display = "") {
        const std::string outFile = m_dir / "output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The host's registry store and folders are the test's own.
        std::vector<std::string> env = HostProgramEnvironment(m_dir / "config", m_dir / "cache", display);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::string program = testsupport::FromProgramFolder(KQ_EXIT_HOST);
        std::string modeArg = mode;
        std::string url = m_backend.HttpUrl();
        std::string params = m_dir / "params.json";
        char* argv[] = {program.data(), modeArg.data(), url.data(), params.data(), nullptr};
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }

    std::string Output() {
        std::ifstream in(m_dir / "output.txt");
        std::stringstream text;
        text << in.rdbuf();
        std::string output = text.str();
        if (output.size() > 4000) output = "..." + output.substr(output.size() - 4000);
        return output;
    }

    Run RunHost(const std::string& mode) {
        Run run;
        const pid_t pid = SpawnHost(mode);
        if (pid < 0) {
            run.status = -1;
            run.output = "posix_spawn failed";
            return run;
        }
        if (waitpid(pid, &run.status, 0) != pid) run.status = -1;
        run.output = Output();
        return run;
    }

    static std::string Describe(int status) {
        if (status == -1) return "not run";
        if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
        if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
        return "status " + std::to_string(status);
    }

    // Runs the host `runs` times in `mode`; each run must end with exit code 0.
    void EndsCleanlyEachTime(const std::string& mode, int runs) {
        int clean = 0;
        for (int i = 0; i < runs; ++i) {
            const Run run = RunHost(mode);
            if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) {
                ++clean;
                continue;
            }
            ADD_FAILURE() << mode << ", run " << i + 1 << ": " << Describe(run.status) << "\n" << run.output;
        }
        EXPECT_EQ(clean, runs) << mode;
    }

    testsupport::TempDir m_dir;
};

TEST_F(HostExit, AHostThatReturnsFromMainWhileFramesAreDrawnEndsCleanly) { EndsCleanlyEachTime("return", 20); }

TEST_F(HostExit, AHostThatCallsExitWhileFramesAreDrawnEndsCleanly) { EndsCleanlyEachTime("exit", 20); }

namespace {

// Waits up to `limit` for the process to end; false (the process still
// running) when it did not.
bool WaitEnd(pid_t pid, int* status, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid) return true;
        if (got < 0 || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

// The X server goes away while the game plays (its window drawing the
// stream): the process ends by itself within the deadline with the exit code
// of the host's own road (Xlib's, as the host's event loop reads its broken
// connection), never a crash signal, an abort or a hang in the library's
// exit work, however the loss meets the library's threads.
TEST_F(HostExit, AHostWhoseXServerGoesAwayWhilePlayingEndsWithAnExitCode) {
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE("run " + std::to_string(i + 1));
        testsupport::KillableXServer server;
        if (server.display.empty()) GTEST_SKIP() << "no Xvfb";
        const pid_t pid = SpawnHost("hold", server.display);
        ASSERT_GT(pid, 0);
        // Until the host plays (or ends without): longer than the host's own
        // waits for its start (20 s, 60 s and 20 s), so that a host that
        // cannot start ends by itself and says where.
        int status = 0;
        bool ended = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (Output().find("playing") == std::string::npos && std::chrono::steady_clock::now() < end) {
            if ((ended = waitpid(pid, &status, WNOHANG) == pid)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(ended) << Describe(status) << "\n" << Output();
        ASSERT_NE(std::string::npos, Output().find("playing")) << Output();
        server.Kill();
        if (!WaitEnd(pid, &status, std::chrono::seconds(30))) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the host did not end after its X server went away\n" << Output();
            continue;
        }
        // Ended by the host's own connection: Xlib's exit code.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << Describe(status) << "\n" << Output();
        EXPECT_EQ(std::string::npos, Output().find("Sanitizer")) << Output();
        EXPECT_EQ(std::string::npos, Output().find("runtime error")) << Output();
    }
}

}  // namespace
