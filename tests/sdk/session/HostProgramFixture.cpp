#include "HostProgramFixture.h"

#include "Display.h"
#include "ProgramFolder.h"
#include "SharedGstRegistry.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace gametest {

void HostProgramFixture::SetUp() {
    if (!testsupport::HaveDisplay()) GTEST_SKIP() << "no X display";
    // The hosts have a cache folder of the test's own (below): without this,
    // GStreamer rebuilds its plugin list there in the test's first host,
    // inside that host's wait for its game to start (6 s more of it under
    // the sanitizer at load 45, many more beside other builds). The list is
    // not what these tests are about: the hosts share the test programs' one.
    testsupport::KeepSharedGstRegistry();
    GameFixture::SetUp();
    // Frames on their way whenever the host ends.
    m_machine.SetPicture(64, 48, 5ms);
    std::ofstream(m_dir / "params.json") << Params();
}

pid_t HostProgramFixture::SpawnHost(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& display, int input) {
    const std::string outFile = m_dir / "output.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // The host's registry store and folders are the test's own.
    std::vector<std::string> env = HostProgramEnvironment(m_dir / "config", m_dir / "cache", display);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> words{testsupport::FromProgramFolder(program)};
    words.insert(words.end(), args.begin(), args.end());
    words.push_back(m_backend.HttpUrl());
    words.push_back(m_dir / "params.json");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

std::string HostProgramFixture::Output(size_t most) const {
    std::ifstream in(m_dir / "output.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::string output = text.str();
    if (output.size() > most) output = "..." + output.substr(output.size() - most);
    return output;
}

std::string HostProgramFixture::Describe(int status) {
    if (status == -1) return "not run";
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return std::string("signal ") + strsignal(WTERMSIG(status));
    return "status " + std::to_string(status);
}

bool HostProgramFixture::WaitEnd(pid_t pid, int* status, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid) return true;
        if (got < 0 || std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace gametest
