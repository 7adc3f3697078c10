// Prints the downloader's throughput on a 256 MiB loopback download beside
// `curl -o` of the same file, and their ratio. Never fails on timing.
#include <Poco/TemporaryFile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "FileServer.h"
#include "other/downloader.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Gives -1 for a file that cannot be examined, which sets a missing file apart from an empty one.
long long FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// Runs curl with an argument vector (no shell); -1 when it cannot start.
int RunCurl(const std::string& url, const std::string& out) {
    // The argument vector below points into these strings, so they must stay alive and unchanged
    // until the spawn.
    std::vector<std::string> args = {"curl", "-s", "-S", "-o", out, url};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = 0;
    // Searches PATH for curl and reports failure by returning an error number, not through errno.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // An end by a signal carries no exit code and also becomes -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = 256;
    if (argc > 1) mib = static_cast<size_t>(std::strtoul(argv[1], nullptr, 10));
    const size_t size = mib * 1024 * 1024;
    std::string data(size, '\0');
    // Marks one byte in each 4096 with the low bits of its block number: offset 8192 gets 2. The
    // marks repeat after 256 blocks, or 1 MiB.
    for (size_t i = 0; i < size; i += 4096) data[i] = static_cast<char>(i >> 12);

    kqservice::FileServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "file server did not start\n");
        return 0;
    }
    kqservice::ServedFile f;
    // The text is moved, not copied, so data must not be used after this; size was saved
    // beforehand.
    f.content = std::make_shared<const std::string>(std::move(data));
    f.etag = "\"bench\"";
    server.SetFile("/big.bin", f);
    const std::string dir = Poco::TemporaryFile::tempName() + "-bench";
    Poco::TemporaryFile::registerForDeletion(dir);
    const double mb = static_cast<double>(size) / (1024.0 * 1024.0);

    double ours = 0;
    {
        Downloader d;
        DownloadTask task;
        // Zeroes the fields that are not filled in below.
        std::memset(&task, 0, sizeof(task));
        std::snprintf(task.url, sizeof(task.url), "%s", server.Url("/big.bin").c_str());
        std::snprintf(task.path, sizeof(task.path), "%s/ours/big.bin", dir.c_str());
        if (d.addTask(task) != 1) {
            std::fprintf(stderr, "task refused\n");
            return 0;
        }
        // The clock starts before start() and stops once the 1 ms polling sees the end, so the
        // figure can include about one sleep.
        const auto t0 = Clock::now();
        d.start();
        while (!d.isFinished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ours = Seconds(t0, Clock::now());
        std::printf("downloader : %8.1f MiB in %6.3f s = %8.1f MiB/s (%s, %lld bytes)\n", mb, ours, mb / ours,
                    d.taskResult(0) == DOWNLOAD_DONE ? "done" : "FAILED", FileSize(task.path));
    }

    const std::string curlOut = dir + "/curl.bin";
    const auto t0 = Clock::now();
    // curl -o does not create directories, so dir has to exist by now. The measured time includes
    // starting the process and waiting for its exit.
    const int rc = RunCurl(server.Url("/big.bin"), curlOut);
    const double theirs = Seconds(t0, Clock::now());
    if (rc != 0) {
        std::printf("curl -o    : did not run (exit %d)\n", rc);
        return 0;
    }
    std::printf("curl -o    : %8.1f MiB in %6.3f s = %8.1f MiB/s (%lld bytes)\n", mb, theirs, mb / theirs,
                FileSize(curlOut));
    // Both sides fetch the same bytes, so the throughput ratio is the inverse ratio of the times:
    // curl at 0.50 s and the downloader at 0.25 s give 2.00, the downloader being twice as fast.
    std::printf("ratio      : downloader / curl throughput = %.2f\n", theirs / ours);
    return 0;
}
