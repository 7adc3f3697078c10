// The stop signals arrive as bytes on the pipe instead of ending the process.
// Each case runs in a child of its own, so the test program keeps the
// default action of SIGINT and SIGTERM.
#include "stopsignal.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include "ChildProcess.h"

namespace {

// Exit codes of the child: 0 when every step held, else the failed step.
int InChild(int (*body)()) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    return testsupport::WaitChild(pid);
}

int SignalsBecomeBytesInOrder() {
    const int fd = win::InstallStopSignals();
    if (fd < 0) return 1;
    if (win::InstallStopSignals() != fd) return 2;
    if (win::ReadStopSignal() != 0) return 3;
    raise(SIGTERM);
    raise(SIGINT);
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) != 1) return 4;
    if (win::ReadStopSignal() != SIGTERM) return 5;
    if (win::ReadStopSignal() != SIGINT) return 6;
    if (win::ReadStopSignal() != 0) return 7;
    return 0;
}

int NothingInstalledReadsNothing() { return win::ReadStopSignal() == 0 ? 0 : 1; }

}  // namespace

TEST(StopSignalTest, SignalsBecomeBytesInOrderAndTheProcessLives) {
    EXPECT_EQ(0, InChild(SignalsBecomeBytesInOrder));
}

TEST(StopSignalTest, WithoutInstallNothingIsRead) { EXPECT_EQ(0, InChild(NothingInstalledReadsNothing)); }

TEST(StopSignalTest, WithoutInstallSigtermStillEndsTheProcess) {
    const pid_t pid = fork();
    if (pid == 0) {
        raise(SIGTERM);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status));
}
