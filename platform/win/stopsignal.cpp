/*
 * Turns SIGINT and SIGTERM into bytes in a pipe that an event loop can watch. InstallStopSignals
 * sets up the pipe and the handler, OnStopSignal writes the signal number, and ReadStopSignal
 * takes out one number per call.
 */
#include "stopsignal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "sigsafe.h"
#include "tracery.h"

namespace win {
namespace {

std::mutex g_installMutex;
int g_readFd = -1;
volatile sig_atomic_t g_writeFd = -1;

void OnStopSignal(int sig) {
    // The write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const char byte = static_cast<char>(sig);
    if (g_writeFd >= 0) WriteAll(g_writeFd, &byte, 1);
    errno = saved;
}

}  // namespace

int InstallStopSignals() {
    std::lock_guard<std::mutex> lock(g_installMutex);
    if (g_readFd >= 0) return g_readFd;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        LOG_ERROR("stop signals: no pipe (errno %d)", errno);
        return -1;
    }
    // Set before the handlers go in, so that a signal arriving at once finds the pipe.
    g_writeFd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0) {
        LOG_ERROR("stop signals: no handler (errno %d)", errno);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        g_writeFd = -1;
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    // Set last: a valid g_readFd means the whole set-up succeeded, and after a failure a later
    // call can try again.
    g_readFd = fds[0];
    return g_readFd;
}

int ReadStopSignal() {
    int fd;
    {
        std::lock_guard<std::mutex> lock(g_installMutex);
        fd = g_readFd;
    }
    if (fd < 0) return 0;
    char byte = 0;
    for (;;) {
        const ssize_t n = read(fd, &byte, 1);
        if (n == 1) return static_cast<unsigned char>(byte);
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

}  // namespace win
