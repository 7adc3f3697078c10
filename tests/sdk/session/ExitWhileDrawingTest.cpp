// A host process that ends while its game window draws the stream: the host
// program (sdk_exit_host) returns from main, or calls exit(), with the window
// open, the picture on the X server and frames arriving. The process must end
// with its own exit code every time, however its exit meets the drawing of
// the event thread and the exit work of the GL driver and the window system.

#include "GameTestSupport.h"

#include "ChildProcess.h"
#include "Display.h"
#include "ProgramFolder.h"
#include "TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

using namespace gametest;

class HostExit : public GameFixture {
protected:
    void SetUp() override {
        if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
        GameFixture::SetUp();
        // Frames on their way whenever the host ends.
        m_machine.SetPicture(64, 48, 5ms);
        std::ofstream(m_dir / "params.json") << Params();
    }

    struct Run {
        int status = 0;  // as waitpid gives it
        std::string output;
    };

    Run RunHost(const std::string& mode) {
        Run run;
        const std::string outFile = m_dir / "output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        // The host's registry store and folders are the test's own.
        std::vector<std::string> env = {"XDG_CONFIG_HOME=" + (m_dir / "config"), "XDG_CACHE_HOME=" + (m_dir / "cache")};
        // A host that ends without giving anything back leaves what it holds:
        // no leak report (in the sanitizer build).
        std::string asan = "ASAN_OPTIONS=";
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("XDG_CACHE_HOME=", 0) == 0) continue;
            if (entry.rfind(asan, 0) == 0) {
                asan = entry + ":";
                continue;
            }
            env.push_back(entry);
        }
        env.push_back(asan + "detect_leaks=0");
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
        if (rc != 0) {
            run.status = -1;
            run.output = "posix_spawn failed";
            return run;
        }
        if (waitpid(pid, &run.status, 0) != pid) run.status = -1;
        std::ifstream in(outFile);
        std::stringstream text;
        text << in.rdbuf();
        run.output = text.str();
        if (run.output.size() > 4000) run.output = "..." + run.output.substr(run.output.size() - 4000);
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

}  // namespace
