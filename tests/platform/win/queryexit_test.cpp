// A program that returns from main while other threads query the X server's
// monitors ends cleanly. Xlib frees its process-wide lock in its own
// destructor as the process's libraries are unloaded, after the exit
// handlers; a query that opens or closes its connection after that crashed
// the process (a host returned from main as its game's link came up, and the
// link's thread was reporting it with the screen's size). Each run is a
// program of its own (winplat_query_exit_host): with a query held until
// Xlib's end, and with threads that query without pause.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "Display.h"
#include "ProgramFolder.h"
#include "TempDir.h"

extern char** environ;

namespace {

std::string Describe(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

struct ExitCase {
    const char* mode;
    int runs;
};

const ExitCase kCases[] = {{"held", 3}, {"loop", 10}};

TEST(QueryExit, AProgramThatReturnsWhileThreadsQueryTheScreenEndsCleanly) {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    testsupport::TempDir dir;
    const std::string program = testsupport::FromProgramFolder(KQ_QUERY_EXIT_HOST);
    for (const ExitCase& c : kCases) {
        for (int run = 0; run < c.runs; ++run) {
            SCOPED_TRACE(std::string(c.mode) + " run " + std::to_string(run + 1));
            std::string modeArg = c.mode;
            std::string file = dir / "tail.txt";
            std::string programArg = program;
            char* argv[] = {programArg.data(), modeArg.data(), file.data(), nullptr};
            pid_t pid = -1;
            ASSERT_EQ(0, posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ));
            int status = 0;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            pid_t got = 0;
            while ((got = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (got != pid) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "the program did not end";
                continue;
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Describe(status);
        }
    }
}

}  // namespace
