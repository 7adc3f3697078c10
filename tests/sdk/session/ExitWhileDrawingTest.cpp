// A host process that ends while its game window draws the stream: the host
// program (sdk_exit_host) returns from main, or calls exit(), with the window
// open, the picture on the X server and frames arriving. The process must end
// with its own exit code every time, however its exit meets the drawing of
// the event thread and the exit work of the GL driver and the window system.
// And a host whose X server goes away while the game plays: the process ends
// by itself, soon, with an exit code, not a crash.

#include "HostProgramFixture.h"

#include "ChildProcess.h"
#include "KillableXServer.h"
#include "ProgramFolder.h"
#include "TempDir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace gametest;

class HostExit : public HostProgramFixture {
protected:
    struct Run {
        int status = 0;  // as waitpid gives it
        std::string output;
    };

    // Starts the host in `mode`; `display` (when not empty) is its DISPLAY.
    // The process id, -1 when it could not be started.
    pid_t SpawnHost(const std::string& mode, const std::string& display = "") {
        return HostProgramFixture::SpawnHost(KQ_EXIT_HOST, {mode}, display);
    }

    Run RunHost(const std::string& mode) {
        Run run;
        // The traffic of this run alone.
        m_ms.ClearReceived();
        const pid_t pid = SpawnHost(mode);
        if (pid < 0) {
            run.status = -1;
            run.output = "posix_spawn failed";
            return run;
        }
        if (waitpid(pid, &run.status, 0) != pid) run.status = -1;
        run.output = Output(4000);
        if (!(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0)) run.output += Evidence(pid);
        return run;
    }

    // What a failed run leaves to find its cause with: the end of the host's
    // library log, the message server's traffic since the run started (each
    // message as it arrived, from either side) and where the game machine
    // stands. The runs before it left their games running (nothing stopped
    // them): a start that never reaches its first frame is told apart by
    // what the machine got and answered.
    std::string Evidence(pid_t pid) const {
        std::ostringstream out;
        out << "\n--- library log of process " << pid << " (its end)\n" << LibraryLog(pid, 12000);
        const std::vector<kqservice::MessageRecord> records = m_ms.Received();
        out << "--- message server traffic of the run (" << records.size() << " messages)\n";
        for (const kqservice::MessageRecord& r : records) {
            std::string text = r.text.size() > 300 ? r.text.substr(0, 300) + "..." : r.text;
            out << "  #" << r.connection << " " << (r.uid.empty() ? "-" : r.uid) << (r.relayed ? " relayed " : " kept ")
                << r.id << ": " << text << "\n";
        }
        const kqservice::GameMachine::StreamCounters stream = m_machine.Stream();
        out << "--- game machine: client '" << m_machine.Client() << "', link " << (m_machine.IsLinkUp() ? "up" : "down")
            << ", frames sent " << stream.sent << " dropped " << stream.dropped << " refused " << stream.refused
            << ", next " << stream.next << "\n";
        return out.str();
    }

    // The last `most` bytes of the log the library wrote in process `pid`
    // (in the log folder beside the host program).
    static std::string LibraryLog(pid_t pid, size_t most) {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(testsupport::FromProgramFolder(KQ_EXIT_HOST)).parent_path() / "log";
        const std::string mark = "_" + std::to_string(pid) + "_";
        std::error_code error;
        std::string text;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
            if (entry.path().filename().string().find(mark) == std::string::npos) continue;
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            text += content.str();
        }
        if (text.empty()) return "(none found in " + folder.string() + ")\n";
        if (text.size() > most) text = "..." + text.substr(text.size() - most);
        return text;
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
};

TEST_F(HostExit, AHostThatReturnsFromMainWhileFramesAreDrawnEndsCleanly) { EndsCleanlyEachTime("return", 20); }

TEST_F(HostExit, AHostThatCallsExitWhileFramesAreDrawnEndsCleanly) { EndsCleanlyEachTime("exit", 20); }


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
