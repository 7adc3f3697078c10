// Zip extraction throughput: a package of many files (200 MiB unpacked by
// default) is made once, then unpacked by ZipInterface and by `unzip -q`
// into fresh folders. Prints both rates and their ratio; never fails on
// timing.
//
//   bench_unzip [MiB] [files]     defaults: 200 MiB in 2000 files
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <minizip/zip.h>

#include "zip/zipinterface.h"

// Builds a reproducible zip in a new temporary folder, then times two extractors on it in turn and
// keeps the fastest round of each. The package maker fills the entries with generated data and
// reports the unpacked byte count, from which both rates are later worked out. Each round unpacks
// to a folder of its own and deletes it outside the timed part, so disk use stays near one
// unpacked copy. The helpers that start programs wait for them to end, which keeps one step's work
// out of the next step's time.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// File data that compresses like a web game package: text-like runs mixed
// with incompressible stretches (pictures, sounds).
std::string FileData(size_t size, std::mt19937& rng) {
    static const char kWords[] = "function var return this.state = {x: 1, y: 2}; <div class=\"game\"></div>\n";
    std::string s;
    s.reserve(size);
    while (s.size() < size) {
        const size_t n = std::min<size_t>(4096, size - s.size());
        // About one block in four is random bytes, which deflate cannot shrink; the rest repeat
        // the words with a changing number between them.
        if (rng() % 4 == 0) {
            for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(rng() & 0xFF));
        } else {
            std::string block;
            while (block.size() < n) {
                block += kWords;
                block += std::to_string(rng() % 100000);
            }
            // The block may have grown past n, so only its first n bytes are taken and the result
            // ends at exactly `size`.
            s.append(block, 0, n);
        }
    }
    return s;
}

bool MakePackage(const std::string& path, size_t totalBytes, int files, size_t* written) {
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    // The fixed seed gives the same sizes and contents on every run with the same arguments, so
    // runs can be compared.
    std::mt19937 rng(12345);
    const size_t each = totalBytes / static_cast<size_t>(files);
    *written = 0;
    for (int i = 0; i < files; ++i) {
        // Sizes vary around the mean; a few files are large.
        size_t size = (i % 50 == 0) ? each * 8 : each / 2 + rng() % each;
        // Keeps the sum within totalBytes. By default `each` is 104857 bytes and every fiftieth
        // file asks for 838856, so the mean request is about 1.14 times `each`: the total is used
        // up before the last file, and those after it are empty entries.
        if (*written + size > totalBytes) size = totalBytes > *written ? totalBytes - *written : 0;
        const std::string name = "game/assets/dir" + std::to_string(i % 20) + "/file" + std::to_string(i) + ".bin";
        const std::string data = FileData(size, rng);
        zip_fileinfo info{};
        if (zipOpenNewFileInZip64(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 6, 1) !=
            ZIP_OK)
            return false;
        if (!data.empty()) zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size()));
        zipCloseFileInZip(zf);
        *written += size;
    }
    return zipClose(zf, nullptr) == ZIP_OK;
}

int RunUnzip(const std::string& zip, const std::string& dest) {
    std::vector<std::string> args = {"unzip", "-q", "-o", zip, "-d", dest};
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must stay alive and unchanged until the
    // spawn call returns.
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "unzip", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // -1 stands for an unzip that could not be started or was ended by a signal; otherwise this is
    // its own exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void RemoveTree(const std::string& dir) {
    std::vector<std::string> args = {"rm", "-rf", dir};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "rm", nullptr, nullptr, argv.data(), environ) == 0) waitpid(pid, nullptr, 0);
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
    const size_t mib = argc > 1 ? static_cast<size_t>(atol(argv[1])) : 200;
    const int files = argc > 2 ? atoi(argv[2]) : 2000;
    // A writable array, because mkdtemp replaces the X's in place and returns a pointer to it.
    char tmpl[] = "/tmp/bench-unzip-XXXXXX";
    const char* base = mkdtemp(tmpl);
    if (!base) return 1;
    const std::string dir = base;
    const std::string zip = dir + "/package.zip";

    size_t bytes = 0;
    auto t0 = Clock::now();
    if (!MakePackage(zip, mib * 1024 * 1024, files, &bytes)) {
        fprintf(stderr, "cannot make the package\n");
        return 1;
    }
    struct stat st {};
    stat(zip.c_str(), &st);
    printf("package: %d files, %.1f MiB unpacked, %.1f MiB packed (made in %.2f s)\n", files, bytes / 1048576.0,
           st.st_size / 1048576.0, Seconds(t0, Clock::now()));

    const int rounds = 3;
    // Start values far above a real round's time, so the first round replaces them.
    double ours = 1e9, theirs = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const std::string a = dir + "/ours" + std::to_string(r);
        auto s = Clock::now();
        int rc = ZipInterface::unzip(zip, a);
        ours = std::min(ours, Seconds(s, Clock::now()));
        if (rc != 0) printf("ZipInterface::unzip returned %d\n", rc);
        RemoveTree(a);

        const std::string b = dir + "/unzip" + std::to_string(r);
        s = Clock::now();
        rc = RunUnzip(zip, b);
        // This time includes starting the unzip process, while the library call above runs inside
        // this one.
        theirs = std::min(theirs, Seconds(s, Clock::now()));
        if (rc != 0) printf("unzip -q returned %d\n", rc);
        RemoveTree(b);
    }
    const double mb = bytes / 1048576.0;
    printf("ZipInterface::unzip  %8.1f MiB/s  (best of %d: %.3f s)\n", mb / ours, rounds, ours);
    printf("unzip -q             %8.1f MiB/s  (best of %d: %.3f s)\n", mb / theirs, rounds, theirs);
    // Times are divided the other way round from rates: 2 s for unzip against 1 s for ZipInterface
    // prints 2.00, so above 1 means ZipInterface was faster.
    printf("ratio (ours / unzip) %8.2f\n", theirs / ours);
    RemoveTree(dir);
    return 0;
}
