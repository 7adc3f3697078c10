// Prints the throughput of the game machine's drive chunk requests served by
// the drive-redirection handler: a file written by 0x0C write chunks of 60000
// bytes and read back by 0x0C read requests of the same size, every reply
// checked, against a temporary share; beside dd writing and reading the same
// amount in the same 60000-byte blocks, and their ratio. Writes of both end
// with the data on disk (fsync; dd's conv=fsync). Every comparison takes
// turns for a number of rounds, the order swapped from round to round (the
// baseline first in even rounds, the handler first in odd ones), so that a
// change of the machine's load meets both sides alike; it prints the best
// round of each side and the ratio of each round (the baseline's time over
// the handler's in the same round) as min / median / max. A single pass of
// a write swings with the shared disk's other writers. Reads: dd reads the
// very file the requests read, in the same blocks, with the file in the page
// cache for both (written just before, read once more first). dd is a
// process of its own and writes each block to /dev/null; a pread loop in
// this process over the same file, with nothing else, is printed beside them
// as the floor. Each write pass starts from a new file on every side: the
// handler's file of the pass before is deleted through the handler itself,
// untimed (dd's and the loop's are closed before they are removed). Requests
// are sent as the link delivers them, without waiting for each reply (the
// handler answers them in order on its own thread), holding back while the
// handler's queue is full. The 1-minute load average is printed before and
// after. Never fails on timing; fails when a reply or the data is wrong.
//
//   drive_bench [MiB] [rounds] [reads]   (default 256 MiB, 5 rounds; "reads":
//                                         the handler's reads only, to profile)

#include "DriverRedirection.h"
#include "process.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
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
        if (deleting) {
            // 200, or 201 when there was nothing to delete.
            if (size != 8 || (data[7] != drivepkt::kStatusDone && data[7] != drivepkt::kStatusNotFound)) bad = true;
        } else if (reading) {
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
    // The handler's holds come back: the sender may go on.
    void OnDriveQueueRoom(uint32_t n) override {
        {
            std::lock_guard<std::mutex> lock(holdLock);
            holds -= n;
        }
        room.notify_all();
    }
    // Hands one request to the handler as the link does: after an answer
    // of kHoldLink, nothing more until the hold is handed back.
    // The message is handed over as the link hands over its own buffer,
    // with the link's pool that the handler gives the buffer back to.
    void Send(CDriverRedirection& handler, std::vector<uint8_t>& request) {
        if (handler.OnDataChannel(std::move(request), buffers) != CDriverRedirection::kHoldLink) return;
        std::unique_lock<std::mutex> lock(holdLock);
        ++holds;
        room.wait(lock, [this] { return holds <= 0; });
    }
    // The link's message buffers: each message is made in one as the link
    // makes it (a kept one when a write gave one back).
    std::shared_ptr<streamlink::BufferPool> buffers =
        std::make_shared<streamlink::BufferPool>(streamlink::BufferPool::kLinkKept);
    std::mutex holdLock;
    std::condition_variable room;
    int64_t holds = 0;  // under holdLock; a hand-back may come before its hold
    uint64_t total = 0;
    bool deleting = false;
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

namespace {

// Deletes the file through the handler, outside any timed span: the handler
// lets go of the file it kept open for the next chunk (any request but a
// write does), so that the page cache of the file written before is freed
// here, not by the first chunk of the next timed pass (a removed file is
// freed when its last descriptor closes). False when a reply was wrong.
bool HandlerDelete(CDriverRedirection& handler, Sink& sink) {
    sink.deleting = true;
    sink.count = 0;
    drivepkt::T_DriveRequest r;
    r.optionId = 1;
    r.path = "D:\\big.bin";
    r.op = drivepkt::kOpDelete;
    std::vector<uint8_t> request;
    drivepkt::BuildDriveRequest(r, &request);
    sink.Send(handler, request);
    handler.Drain();
    sink.deleting = false;
    return !sink.bad && sink.count == 1;
}

// One pass of read requests over the file, every reply checked; seconds, or
// -1 when a reply was wrong.
double HandlerRead(CDriverRedirection& handler, Sink& sink, uint64_t total) {
    sink.reading = true;
    sink.dataNext = true;
    sink.nextOffset = 0;
    sink.count = 0;
    drivepkt::T_DriveRequest r;
    r.optionId = 1;
    r.path = "D:\\big.bin";
    r.op = drivepkt::kOpRead;
    std::vector<uint8_t> request;
    const Clock::time_point start = Clock::now();
    for (uint64_t offset = 0; offset < total; offset += kChunk) {
        r.offset = offset;
        r.length = static_cast<uint32_t>(std::min<uint64_t>(kChunk, total - offset));
        drivepkt::BuildDriveRequest(r, &request);
        sink.Send(handler, request);
    }
    handler.Drain();
    const double seconds = Seconds(start);
    if (sink.bad || sink.count != (total + kChunk - 1) / kChunk * 2) return -1;
    return seconds;
}

// One pass of write chunks over the file from offset 0, ending with the data
// on disk; seconds, or -1 when a reply was wrong.
double HandlerWrite(CDriverRedirection& handler, Sink& sink, uint64_t total, const std::string& path, bool sync) {
    sink.reading = false;
    sink.count = 0;
    std::vector<uint8_t> pattern(kChunk);
    std::vector<uint8_t> request;
    drivepkt::T_DriveRequest r;
    r.optionId = 1;
    r.path = "D:\\big.bin";
    r.op = drivepkt::kOpWrite;
    const Clock::time_point start = Clock::now();
    for (uint64_t offset = 0; offset < total; offset += kChunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(kChunk, total - offset));
        // A chunk's first 8 bytes carry its offset (what the checks read),
        // the rest stays zero as dd's: the sender does no more per chunk
        // than the link would.
        std::memcpy(pattern.data(), &offset, std::min<uint32_t>(8, n));
        r.offset = offset;
        r.length = n;
        r.data = pattern.data();
        request = sink.buffers->Take(n + 64);  // the chunk and its header
        drivepkt::BuildDriveRequest(r, &request);
        sink.Send(handler, request);
    }
    handler.Drain();
    if (sync) Fsync(path);
    const double seconds = Seconds(start);
    if (sink.bad || sink.count != (total + kChunk - 1) / kChunk) return -1;
    return seconds;
}

// A new file written by this process in the same chunks into the page cache
// (no fsync), nothing else: the floor of the handler's own work per chunk.
double BareWrite(const std::string& path, uint64_t total) {
    std::vector<uint8_t> buffer(kChunk);
    const Clock::time_point start = Clock::now();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    for (uint64_t offset = 0; offset < total; offset += kChunk) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, total - offset));
        std::memcpy(buffer.data(), &offset, std::min<size_t>(8, n));
        if (pwrite(fd, buffer.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) break;
    }
    close(fd);
    return Seconds(start);
}

// The same file read by this process in the same chunks, nothing else.
double BareRead(const std::string& path) {
    std::vector<uint8_t> buffer(kChunk);
    const Clock::time_point start = Clock::now();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    uint64_t offset = 0;
    for (ssize_t n; (n = pread(fd, buffer.data(), kChunk, static_cast<off_t>(offset))) > 0;)
        offset += static_cast<uint64_t>(n);
    close(fd);
    return Seconds(start);
}

// The CPU time (user and system) of this process's threads so far, in
// seconds: a figure of the work done that waits for a CPU do not swell.
double CpuSeconds() {
    struct rusage u;
    if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Min / median / max of the rounds' ratios base[i] / handler[i] (rounds
// where either failed left out), as text.
std::string RoundRatios(const std::vector<double>& base, const std::vector<double>& handler) {
    std::vector<double> ratios;
    for (size_t i = 0; i < base.size() && i < handler.size(); ++i)
        if (base[i] > 0 && handler[i] > 0) ratios.push_back(base[i] / handler[i]);
    if (ratios.empty()) return "none";
    std::sort(ratios.begin(), ratios.end());
    const size_t n = ratios.size();
    const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
    char text[96];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f (%zu rounds)", ratios.front(), median, ratios.back(), n);
    return text;
}

double LoadAverage() {
    double load[1] = {0};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}

double Best(const std::vector<double>& seconds) {
    double best = -1;
    for (double s : seconds)
        if (s > 0 && (best < 0 || s < best)) best = s;
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::max<uint64_t>(1, std::strtoull(argv[1], nullptr, 10)) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    // "reads": the handler's reads only, for a profile.
    const bool readsOnly = argc > 3 && std::strcmp(argv[3], "reads") == 0;
    const uint64_t total = mib * 1048576;
    char tmpl[] = "/tmp/kq_drive_bench_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    const std::filesystem::path root = tmpl;
    const std::string big = (root / "big.bin").string();
    Sink sink;
    sink.total = total;
    CDriverRedirection handler(&sink);
    handler.SetShare("D:", root.string());

    int rc = 0;
    const double loadBefore = LoadAverage();

    // Write, ending with the data on disk; dd writes the same amount in the
    // same chunks, also to disk; the two take turns, the order swapped each
    // round.
    const std::string ddFile = (root / "dd.bin").string();
    std::vector<double> handlerWrites, ddWrites;
    for (int i = 0; i < (readsOnly ? 1 : rounds) && rc == 0; ++i) {
        const auto dd = [&] {
            ddWrites.push_back(RunDd({"dd", "if=/dev/zero", "of=" + ddFile, "bs=" + std::to_string(kChunk),
                                      "count=" + std::to_string(total), "iflag=count_bytes", "conv=fsync",
                                      "status=none"}));
            std::filesystem::remove(ddFile);
        };
        if (!readsOnly && i % 2 == 0) dd();
        // A new file each round on both sides.
        if (!HandlerDelete(handler, sink)) rc = 6;
        handlerWrites.push_back(HandlerWrite(handler, sink, total, big, true));
        if (handlerWrites.back() < 0) rc = 2;
        if (!readsOnly && i % 2 == 1) dd();
    }
    const double writeSeconds = Best(handlerWrites);
    const double ddWrite = Best(ddWrites);
    if (rc == 0 && std::filesystem::file_size(big) != total) rc = 4;
    // The first 8 bytes of the last chunk carry its offset.
    if (rc == 0) {
        uint64_t lastOffset = (total - 1) / kChunk * kChunk;
        uint64_t got = 0;
        const int fd = open(big.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || pread(fd, &got, 8, static_cast<off_t>(lastOffset)) != 8 || got != lastOffset) rc = 5;
        if (fd >= 0) close(fd);
    }
    const double mb = static_cast<double>(total) / 1048576.0;

    if (readsOnly) {
        std::vector<double> handlerReads;
        for (int i = 0; i < rounds && rc == 0; ++i) {
            handlerReads.push_back(HandlerRead(handler, sink, total));
            if (handlerReads.back() < 0) rc = 3;
        }
        if (rc == 0) std::printf("read:  0x0C %.1f MiB/s, best of %d rounds\n", mb / Best(handlerReads), rounds);
    } else if (rc == 0) {
        // Writes into the page cache only (no fsync), beside a pwrite loop in
        // this process: the handler's own cost per chunk, without the disk.
        const std::string bareFile = (root / "bare.bin").string();
        // Beside the time, the CPU time of each pass (all of this process's
        // threads: the sender that stands for the link, the handler's worker):
        // on a shared machine a pass's time holds the waits of its threads
        // for a CPU too, as long again as their work at a load of a few times
        // the cores.
        std::vector<double> cachedWrites, bareWrites, cachedCpu, bareCpu;
        for (int i = 0; i < rounds && rc == 0; ++i) {
            const auto bare = [&] {
                std::filesystem::remove(bareFile);
                const double cpu = CpuSeconds();
                bareWrites.push_back(BareWrite(bareFile, total));
                bareCpu.push_back(CpuSeconds() - cpu);
            };
            if (i % 2 == 0) bare();
            if (!HandlerDelete(handler, sink)) rc = 6;
            const double cpu = CpuSeconds();
            cachedWrites.push_back(HandlerWrite(handler, sink, total, big, false));
            cachedCpu.push_back(CpuSeconds() - cpu);
            if (cachedWrites.back() < 0) rc = 2;
            if (i % 2 == 1) bare();
        }
        std::filesystem::remove(bareFile);
        Fsync(big);
        // Reads: the file the requests wrote (in the page cache since), in the
        // same chunks, by the three in turn; the best round of each.
        BareRead(big);
        std::vector<double> handlerReads, ddReads, bareReads;
        for (int i = 0; i < rounds && rc == 0; ++i) {
            const auto baselines = [&] {
                ddReads.push_back(
                    RunDd({"dd", "if=" + big, "of=/dev/null", "bs=" + std::to_string(kChunk), "status=none"}));
                bareReads.push_back(BareRead(big));
            };
            if (i % 2 == 0) baselines();
            handlerReads.push_back(HandlerRead(handler, sink, total));
            if (handlerReads.back() < 0) rc = 3;
            if (i % 2 == 1) baselines();
        }
        if (rc == 0) {
            const double ddRead = Best(ddReads);
            const double cachedWrite = Best(cachedWrites), bareWrite = Best(bareWrites);
            std::printf("drive chunk requests on %llu MiB (chunks of %u bytes), best of %d rounds; load %.1f\n",
                        static_cast<unsigned long long>(mib), kChunk, rounds, loadBefore);
            std::printf("write: 0x0C %.1f MiB/s, dd %.1f MiB/s, ratio %.2f\n", mb / writeSeconds,
                        ddWrite > 0 ? mb / ddWrite : 0.0, ddWrite > 0 ? ddWrite / writeSeconds : 0.0);
            std::printf("write: ratio dd / 0x0C round by round, min / median / max %s\n",
                        RoundRatios(ddWrites, handlerWrites).c_str());
            std::printf(
                "write: into the page cache (no fsync) 0x0C %.1f MiB/s, pwrite loop in this process %.1f MiB/s; "
                "0x0C / pwrite loop %.2f\n",
                mb / cachedWrite, bareWrite > 0 ? mb / bareWrite : 0.0, bareWrite > 0 ? bareWrite / cachedWrite : 0.0);
            std::printf("write: into the page cache, 0x0C / pwrite loop round by round, min / median / max %s\n",
                        RoundRatios(bareWrites, cachedWrites).c_str());
            const double chunks = static_cast<double>((total + kChunk - 1) / kChunk);
            const double cachedChunkCpu = Best(cachedCpu) / chunks * 1e6, bareChunkCpu = Best(bareCpu) / chunks * 1e6;
            std::printf(
                "write: CPU time a chunk into the page cache 0x0C %.1f us (all threads), pwrite loop %.1f us; "
                "pwrite loop / 0x0C %.2f\n",
                cachedChunkCpu, bareChunkCpu, cachedChunkCpu > 0 ? bareChunkCpu / cachedChunkCpu : 0.0);
            std::printf("write: CPU time a chunk, pwrite loop / 0x0C round by round, min / median / max %s\n",
                        RoundRatios(bareCpu, cachedCpu).c_str());
            std::printf("read:  0x0C %.1f MiB/s, dd %.1f MiB/s, ratio %.2f\n", mb / Best(handlerReads),
                        ddRead > 0 ? mb / ddRead : 0.0, ddRead > 0 ? ddRead / Best(handlerReads) : 0.0);
            std::printf("read:  ratio dd / 0x0C round by round, min / median / max %s\n",
                        RoundRatios(ddReads, handlerReads).c_str());
            const double bareRead = Best(bareReads);
            std::printf("read:  pread loop in this process (no requests) %.1f MiB/s; 0x0C / pread loop %.2f\n",
                        bareRead > 0 ? mb / bareRead : 0.0, bareRead > 0 ? bareRead / Best(handlerReads) : 0.0);
            std::printf("load %.1f before, %.1f after\n", loadBefore, LoadAverage());
        }
    }
    // A failed pass leaves no figure to print: only the failure is.
    if (rc != 0) std::printf("FAILED: wrong reply or data (%d)\n", rc);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
