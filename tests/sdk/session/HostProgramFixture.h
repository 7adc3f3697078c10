// The game fixture for tests that run a small host program of their own (a
// process that uses the library through its exported calls only): the test's
// folder with the start parameters, starting the host, its output, and how
// it ended.
#pragma once

#include "GameTestSupport.h"
#include "TempDir.h"

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace gametest {

class HostProgramFixture : public GameFixture {
protected:
    // Skipped without an X display. The game machine sends frames whenever
    // the host ends; params.json in the test's folder holds Params().
    void SetUp() override;

    // Starts `program` (a file of the program folder) with `args`, then the
    // back end's address and the parameters' file. Its output and errors go
    // to output.txt in the test's folder; `display`, when not empty, is its
    // DISPLAY; `input`, when not -1, becomes its standard input. The process
    // id, -1 when it could not be started.
    pid_t SpawnHost(const std::string& program, const std::vector<std::string>& args,
                    const std::string& display = std::string(), int input = -1);
    // The host's output so far, its last `most` bytes.
    std::string Output(size_t most = 6000) const;

    // How a process ended, from waitpid's status (-1: it never ran).
    static std::string Describe(int status);
    // Waits up to `limit` for the process to end; false (still running) when
    // it did not.
    static bool WaitEnd(pid_t pid, int* status, std::chrono::seconds limit);

    testsupport::TempDir m_dir;
};

}  // namespace gametest
