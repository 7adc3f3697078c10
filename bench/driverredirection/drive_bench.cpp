// Prints the throughput of the game machine's drive chunk requests served by
// the drive-redirection handler: a file written by 0x0C write chunks of 60000
// bytes and read back by 0x0C read requests of the same size, every reply
// checked, against a temporary share; beside dd writing and reading the same
// amount on the same disk, and their ratio. Writes of both end with the data
// on disk (fsync; dd's conv=fsync); reads of both come from the page cache.
// Requests are sent as the link delivers them, without waiting for each reply
// (the handler answers them in order on its own thread). Never fails on
// timing; fails when a reply or the data is wrong.
//
//   drive_bench [MiB]     (default 256)

#include "DriverRedirection.h"
#include "process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t kChunk = 60000;

// Checks each reply as it comes (on the handler's thread): write replies
// 200; read replies a data packet with the chunk at the next offset (its
// first 8 bytes are its offset), then the closing packet.
class Sink : public DriverRedirectionCallBack {
public:
    int driverRedirectionCallBackFunc(const uint8_t* data, uint64_t size) override {
        ++count;
        if (reading) {
            if (!dataNext) {
                if (size != drivepkt::kReadHeaderSize) bad = true;
                dataNext = true;
                return 0;
            }
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, total - nextOffset));
            uint64_t mark = 0;
            if (size == drivepkt::kReadDataHeaderSize + n) std::memcpy(&mark, data + drivepkt::kReadDataHeaderSize, 8);
            if (mark != nextOffset) bad = true;
            nextOffset += kChunk;
            dataNext = false;
        } else if (size != 9 || data[8] != drivepkt::kStatusDone) {
            bad = true;
        }
        return 0;
    }
    uint64_t total = 0;
    bool reading = false;
    bool dataNext = true;
    uint64_t nextOffset = 0;
    uint64_t count = 0;
    bool bad = false;
};

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Runs dd with argv and returns its seconds, or -1.
double RunDd(const std::vector<std::string>& argv) {
    const Clock::time_point start = Clock::now();
    int pid = 0;
    int code = -1;
    if (!win::StartProcess(argv, &pid) || !win::WaitProcess(pid, -1, &code) || code != 0) return -1;
    return Seconds(start);
}

void Fsync(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
    const uint64_t total = mib * 1048576;
    char tmpl[] = "/tmp/kq_drive_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path root = tmpl;
    Sink sink;
    sink.total = total;
    CDriverRedirection handler(&sink);
    handler.SetShare("D:", root.string());

    std::vector<uint8_t> pattern(kChunk);
    int rc = 0;
    std::vector<uint8_t> request;
    drivepkt::T_DriveRequest r;
    r.optionId = 1;
    r.path = "D:\\big.bin";

    // Write.
    Clock::time_point start = Clock::now();
    for (uint64_t offset = 0; offset < total && rc == 0; offset += kChunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, total - offset));
        for (uint32_t i = 0; i < n; i += 8) std::memcpy(&pattern[i], &offset, std::min<uint32_t>(8, n - i));
        r.op = drivepkt::kOpWrite;
        r.offset = offset;
        r.length = n;
        r.data = pattern.data();
        drivepkt::BuildDriveRequest(r, &request);
        handler.OnDataChannel(request.data(), request.size());
    }
    handler.Drain();
    if (sink.bad) rc = 2;
    Fsync((root / "big.bin").string());
    const double writeSeconds = Seconds(start);

    // Read.
    sink.reading = true;
    sink.count = 0;
    start = Clock::now();
    for (uint64_t offset = 0; offset < total && rc == 0; offset += kChunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, total - offset));
        r.op = drivepkt::kOpRead;
        r.offset = offset;
        r.length = n;
        r.data = nullptr;
        drivepkt::BuildDriveRequest(r, &request);
        handler.OnDataChannel(request.data(), request.size());
    }
    handler.Drain();
    const double readSeconds = Seconds(start);
    if (rc == 0 && (sink.bad || sink.count != (total + kChunk - 1) / kChunk * 2)) rc = 3;
    if (rc == 0 && std::filesystem::file_size(root / "big.bin") != total) rc = 4;
    // The first 8 bytes of the last chunk carry its offset.
    if (rc == 0) {
        uint64_t lastOffset = (total - 1) / kChunk * kChunk;
        uint64_t got = 0;
        const int fd = open((root / "big.bin").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || pread(fd, &got, 8, static_cast<off_t>(lastOffset)) != 8 || got != lastOffset) rc = 5;
        if (fd >= 0) close(fd);
    }

    const std::string ddFile = (root / "dd.bin").string();
    const std::string count = "count=" + std::to_string(mib);
    const double ddWrite = RunDd({"dd", "if=/dev/zero", "of=" + ddFile, "bs=1M", count, "conv=fsync", "status=none"});
    const double ddRead = RunDd({"dd", "if=" + ddFile, "of=/dev/null", "bs=60000", "status=none"});

    const double mb = static_cast<double>(total) / 1048576.0;
    std::printf("drive chunk requests on %llu MiB (chunks of %u bytes)\n", static_cast<unsigned long long>(mib),
                kChunk);
    std::printf("write: 0x0C %.1f MiB/s, dd %.1f MiB/s, ratio %.2f\n", mb / writeSeconds,
                ddWrite > 0 ? mb / ddWrite : 0.0, ddWrite > 0 ? (mb / writeSeconds) / (mb / ddWrite) : 0.0);
    std::printf("read:  0x0C %.1f MiB/s, dd %.1f MiB/s, ratio %.2f\n", mb / readSeconds, ddRead > 0 ? mb / ddRead : 0.0,
                ddRead > 0 ? (mb / readSeconds) / (mb / ddRead) : 0.0);
    if (rc != 0) std::printf("FAILED: wrong reply or data (%d)\n", rc);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
