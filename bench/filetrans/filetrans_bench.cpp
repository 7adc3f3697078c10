// Prints the throughput of file transfers through a running session and the
// streaming link (WebRTC) on 127.0.0.1, beside a bare data channel of the
// same stack carrying the same bytes in the same message sizes, and their
// ratio. The game machine is the local service program (kq_service
// --control, a process of its own, as a real game machine is); the
// benchmark drives it through the program's standard input
// (MachineControl.h):
//  - a paste: the client fetches a file the game machine announced, by the
//    library's own remote reads (CFileTransMsgManager::ReadRemoteFile,
//    61440 bytes a reply), against a bare channel from the game machine's
//    end to this PC;
//  - the game machine's data requests (0xA2, 16 in flight) for a local file,
//    against a bare channel from this PC to the game machine's end, and
//    beside a plain copy of the same file (the cp program;
//    std::filesystem::copy_file when cp cannot be run).
// The bare channel's far end is a bare WebRTC end in the same kq_service
// process (no session, no file transfer). Every byte is checked against the
// file. With an X display it also prints the time from text copied on the
// desktop's clipboard to the game machine receiving its announcement
// (median of 20). Never fails on timing.
//
//   filetrans_bench [MiB]     (default 256)

#include "../support/ServiceProcess.h"
#include "../support/SessionHost.h"
#include "../support/StartParams.h"
#include "FileTransPackets.h"
#include "MachineControl.h"
#include "clipboard.h"
#include "filetrans/FileTransMsgManager.h"
#include "filetrans/RemotePaste.h"
#include "process.h"
#include "registry.h"
#include "streamlink.h"
#include "winkqsdk.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

uint8_t PatternByte(uint64_t i) { return kqservice::MachineControl::PatternByte(i); }

// kq_service --control in a process of its own, on free ports: its
// addresses are read from what it prints, commands go to its standard
// input and its "control: " answers are kept in order.
class Service {
public:
    bool Start(const std::string& program) {
        int out[2], in[2];
        if (pipe(out) != 0) return false;
        if (pipe(in) != 0) {
            close(out[0]);
            close(out[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        std::vector<std::string> args = {program, "--http-port", "0", "--https-port",
                                         "0",     "--ws-port",   "0", "--control"};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(in[0]);
        m_in = in[1];
        if (rc != 0) {
            close(out[0]);
            m_pid = -1;
            return false;
        }
        m_reader = std::thread([this, fd = out[0]] { Read(fd); });
        std::unique_lock<std::mutex> lock(m_lock);
        m_cv.wait_for(lock, std::chrono::seconds(120), [&] { return m_started || m_ended; });
        return m_started && !m_backend.empty() && !m_ms.empty();
    }
    ~Service() {
        if (m_in >= 0) close(m_in);
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (m_reader.joinable()) m_reader.join();
    }
    const std::string& Backend() const { return m_backend; }
    const std::string& Ms() const { return m_ms; }

    void Send(const std::string& command) {
        const std::string line = command + "\n";
        size_t done = 0;
        while (done < line.size()) {
            const ssize_t n = write(m_in, line.data() + done, line.size() - done);
            if (n <= 0) return;
            done += static_cast<size_t>(n);
        }
    }
    // The next answer that starts with `word` (answers before it that start
    // with `skip` are handled by `other`); "" after the time-out or when a
    // "failed" answer comes first (printed).
    std::string Next(const std::string& word, std::chrono::seconds limit = std::chrono::seconds(600)) {
        std::unique_lock<std::mutex> lock(m_lock);
        std::string found;
        m_cv.wait_for(lock, limit, [&] {
            for (auto it = m_answers.begin(); it != m_answers.end(); ++it) {
                if (it->rfind(word, 0) == 0 || it->rfind("failed", 0) == 0) {
                    found = *it;
                    m_answers.erase(it);
                    return true;
                }
            }
            return m_ended;
        });
        if (found.rfind("failed", 0) == 0) {
            std::fprintf(stderr, "kq_service: %s\n", found.c_str());
            return "";
        }
        return found;
    }
    // Answers that start with `word`, taken now.
    std::vector<std::string> Take(const std::string& word) {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::string> out;
        for (auto it = m_answers.begin(); it != m_answers.end();) {
            if (it->rfind(word, 0) == 0) {
                out.push_back(*it);
                it = m_answers.erase(it);
            } else {
                ++it;
            }
        }
        return out;
    }

private:
    static std::string Value(const std::string& line) {
        size_t b = line.find(':');
        b = line.find_first_not_of(' ', b + 1);
        size_t e = line.find_last_not_of(" \r\n");
        return b == std::string::npos ? std::string() : line.substr(b, e - b + 1);
    }
    void Read(int fd) {
        FILE* f = fdopen(fd, "r");
        std::string line;
        for (int c; (c = std::fgetc(f)) != EOF;) {
            if (c != '\n') {
                line += static_cast<char>(c);
                continue;
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // A control answer is written whole, but may follow a piece
                // of another line.
                const size_t at = line.find("control: ");
                if (at != std::string::npos) {
                    m_answers.push_back(line.substr(at + 9));
                } else if (line.rfind("back end (http):", 0) == 0) {
                    m_backend = Value(line);
                } else if (m_ms.empty() && line.rfind("message server:", 0) == 0 &&
                           Value(line).rfind("ws://", 0) == 0) {
                    // The service announces its address once; its traffic log
                    // later writes "message server: #N ..." lines too.
                    m_ms = Value(line);
                } else if (line.rfind("game machine:", 0) == 0) {
                    m_started = true;
                }
            }
            m_cv.notify_all();
            line.clear();
        }
        std::fclose(f);
        std::lock_guard<std::mutex> lock(m_lock);
        m_ended = true;
        m_cv.notify_all();
    }

    pid_t m_pid = -1;
    int m_in = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::condition_variable m_cv;
    std::string m_backend, m_ms;
    bool m_started = false;
    bool m_ended = false;
    std::deque<std::string> m_answers;
};

// A bare data channel: the same streaming library on this PC and a bare
// WebRTC end in kq_service, with no session and no file-transfer logic.
struct Bare {
    std::mutex mutex;
    std::condition_variable cv;
    std::string offer;
    std::vector<std::string> candidates;
    bool up = false;
    uint64_t bytes = 0;  // received by this PC
};
Bare* g_bare = nullptr;

int BareCallBack(EmCallbackEvent event, void* data, int64_t size, int) {
    auto* head = static_cast<RtcEventHead*>(data);
    std::lock_guard<std::mutex> lock(g_bare->mutex);
    if (event == emCallbackEvent_LocalOffer) {
        g_bare->offer = static_cast<RtcSdpEvent*>(head)->sdp;
    } else if (event == emCallbackEvent_LocalCandidate) {
        g_bare->candidates.push_back(static_cast<RtcSdpEvent*>(head)->sdp);
    } else if (event == emCallbackEvent_Connect && size == kRtcConnectDataChannel) {
        g_bare->up = true;
    } else if (event == emCallbackEvent_DataChannel) {
        g_bare->bytes += static_cast<uint64_t>(size);
    }
    g_bare->cv.notify_all();
    return 0;
}

// The baseline of a clipboard announcement on a bare link that is up: for
// each copy, the time from text placed on the desktop's clipboard until the
// game machine's bare end has received it, sent by a bare watcher (a
// clipboard object of its own) once it heard of the change and read it as an
// announcement does (a list of files asked first, then the text).
void BareAnnouncements(Service& service, const std::string& key, int copies, std::vector<double>* announceMs) {
    std::mutex lock;
    std::condition_variable changed;
    int changes = 0;
    win::Clipboard desktop, watcher;
    watcher.SetChangeHandler([&] {
        std::lock_guard<std::mutex> hold(lock);
        ++changes;
        changed.notify_all();
    });
    if (!watcher.Open() || !desktop.Open()) return;
    for (int i = 0; i < copies; ++i) {
        const std::string text = "bench text " + std::to_string(i);
        service.Send("bare-expect " + std::to_string(text.size()));
        service.Send("filetrans-count");  // a round trip: the expectation is set
        if (service.Next("filetrans-count").empty()) break;
        int before;
        {
            std::lock_guard<std::mutex> hold(lock);
            before = changes;
        }
        const Clock::time_point copied = Clock::now();
        if (!desktop.SetText(text)) break;
        {
            std::unique_lock<std::mutex> hold(lock);
            if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return changes > before; })) break;
        }
        // The same reads as an announcement's: a list of files first, then
        // the text.
        std::vector<std::string> paths;
        if (watcher.GetFiles(&paths, std::chrono::milliseconds(400))) break;
        std::string read;
        if (!watcher.GetText(&read, std::chrono::milliseconds(400)) || read != text) break;
        if (InjectRtcData(key, read.data(), static_cast<int>(read.size())) != 0) break;
        if (service.Next("bare-received").empty()) break;
        announceMs->push_back(std::chrono::duration<double, std::milli>(Clock::now() - copied).count());
    }
    watcher.Close();
    desktop.Close();
}

// Seconds to carry `count` messages of `size` bytes each way on one bare
// link (game machine to PC, PC to game machine); negative when the link
// did not come up or the bytes did not all arrive. With `copies` (an X
// display), also the baseline of a clipboard announcement: text copied on
// the desktop's clipboard, a bare watcher hearing of the change and reading
// the text, and the text sent over the bare channel until the game
// machine's end has it, in ms, once for each copy.
void BareChannel(Service& service, size_t size, uint64_t count, double* toPc, double* toMachine, int copies,
                 std::vector<double>* announceMs) {
    *toPc = *toMachine = -1;
    Bare bare;
    g_bare = &bare;
    InitStreamlink(BareCallBack, "");
    SetRtcTransport(kRtcTransportWebRtc);
    const std::string key = "bench-bare-channel";
    // Like the game machine's bare end, this end keeps the channel busy
    // with at most the backlog a paste keeps in flight waiting, instead of
    // the link's whole 64 MiB.
    SetRtcSendBacklog(kqservice::MachineControl::kBareBacklog);
    StartRtc(false, false, false, key, "", "0.0.0.0", "0.0.0.0", 0, 60, 3000, 4000, 720, 1280, {}, false);
    auto wait = [&](auto pred, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(bare.mutex);
        return bare.cv.wait_for(lock, limit, pred);
    };
    std::string offer;
    if (wait([&] { return !bare.offer.empty(); }, std::chrono::seconds(10))) {
        std::lock_guard<std::mutex> lock(bare.mutex);
        offer = bare.offer;
    }
    std::string answer;
    if (!offer.empty()) {
        service.Send("bare-offer " + offer);
        answer = service.Next("bare-answer ");
    }
    if (!answer.empty() && SetRtcAnswer(key, answer.substr(12)) == 0 &&
        wait([&] { return !bare.candidates.empty(); }, std::chrono::seconds(10))) {
        std::vector<std::string> candidates;
        {
            std::lock_guard<std::mutex> lock(bare.mutex);
            candidates = bare.candidates;
        }
        for (const std::string& c : candidates) service.Send("bare-candidate " + c);
        // The end's candidates, as they come, until the link is up.
        const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until && !wait([&] { return bare.up; }, std::chrono::seconds(0))) {
            for (const std::string& c : service.Take("bare-candidate ")) SetRtcSdp(key, c.substr(15));
            wait([&] { return bare.up; }, std::chrono::seconds(1));
        }
        for (const std::string& c : service.Take("bare-candidate ")) SetRtcSdp(key, c.substr(15));
        service.Send("bare-ready");
        if (wait([&] { return bare.up; }, std::chrono::seconds(1)) && !service.Next("bare-ready").empty()) {
            wait([&] { return bare.bytes == 0; }, std::chrono::seconds(1));  // the empty one
            const uint64_t total = size * count;
            Clock::time_point start = Clock::now();
            service.Send("bare-send " + std::to_string(count) + " " + std::to_string(size));
            if (wait([&] { return bare.bytes >= total; }, std::chrono::seconds(600)))
                *toPc = std::chrono::duration<double>(Clock::now() - start).count();
            service.Next("bare-sent");
            service.Send("bare-expect " + std::to_string(total));
            service.Send("filetrans-count");  // a round trip: the expectation is set
            service.Next("filetrans-count");
            std::vector<uint8_t> message(size, 0x5A);
            start = Clock::now();
            bool sent = true;
            // Each send waits for room, woken as the channel takes pieces.
            for (uint64_t i = 0; i < count && sent; ++i)
                sent = InjectRtcDataWaiting(key, message.data(), static_cast<int>(message.size()), 60000) == 0;
            if (sent && !service.Next("bare-received").empty())
                *toMachine = std::chrono::duration<double>(Clock::now() - start).count();
            if (sent && copies > 0) BareAnnouncements(service, key, copies, announceMs);
        }
    }
    StopRtc(key);
    SetRtcSendBacklog(0);
    service.Send("bare-stop");
    service.Next("bare-stopped", std::chrono::seconds(30));
    g_bare = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::max(1, std::atoi(argv[1])) : 256;
    const uint64_t size = mib << 20;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(Poco::TemporaryFile::tempName());
    fs::create_directories(folder);
    const fs::path file = folder / "big.bin";
    {
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (uint64_t at = 0; at < size; at += block.size()) {
            for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(PatternByte(at + i));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    win::Registry::SetFolder((folder / "registry").string());

    Service service;
    const std::string program = bench::ServiceProcess::ProgramFolder(argv[0]) + "/kq_service";
    if (!service.Start(program)) {
        std::fprintf(stderr, "kq_service did not start (%s)\n", program.c_str());
        return 1;
    }
    std::printf("the game machine is kq_service, a process of its own\n");
    bench::SessionHost host;
    void* handle = KQ_CreatSdkClass(0);
    KQ_SdkInit(handle, service.Backend().c_str(), "", "SN-BENCH", "tok", bench::SessionHost::CallBack, &host);
    if (!host.Wait([&] { return host.loggedIn; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    KQ_StartGame(handle, bench::StartParams(service.Backend(), service.Ms(), bench::kServiceMachineKey).c_str(), 0,
                 bench::SessionHost::CallBack, &host);
    if (!host.Wait([&] { return host.firstFrame; }, std::chrono::seconds(60))) {
        std::fprintf(stderr, "no first frame\n");
        return 1;
    }
    CFileTransMsgManager* manager = CFileTransMsgManager::Current();
    if (manager == nullptr || manager->ServedFiles().SetServedFiles({{"C:\\b\\big.bin", file.string()}}) != 1) {
        std::fprintf(stderr, "no manager\n");
        return 1;
    }

    // The game machine reads the served file by data requests.
    const uint64_t chunk = filetranspkt::kReplyDataMax;
    const uint64_t requests = (size + chunk - 1) / chunk;
    const size_t inFlight = 16;
    service.Send("read-file " + std::to_string(size) + " " + std::to_string(inFlight) + " C:\\b\\big.bin");
    const std::string read = service.Next("read ");
    unsigned long long bytes = 0;
    double linkSeconds = 0;
    if (read.empty() || std::sscanf(read.c_str(), "read %llu %lf", &bytes, &linkSeconds) != 2 || bytes != size) {
        std::fprintf(stderr, "the game machine's reads failed\n");
        return 1;
    }
    // A paste: the game machine announces the file; the library fetches it
    // with its own remote reads, as a paste does.
    double pasteSeconds = -1;
    uint64_t pasteMessage = 0;
    {
        service.Send("announce-file " + std::to_string(size));
        const std::string announced = service.Next("announced ");
        if (announced.empty()) {
            std::fprintf(stderr, "file not announced\n");
            return 1;
        }
        const std::string path = announced.substr(10);
        std::vector<uint8_t> reply;
        const std::vector<uint8_t> zeros(chunk);
        filetranspkt::BuildDataReply(1, path, size, 0, filetranspkt::kReplyData, zeros.data(),
                                     static_cast<uint32_t>(chunk), &reply);
        pasteMessage = reply.size();  // a full reply on the wire
        const uint16_t transferId = CRemotePaste::NextTransferId();
        std::vector<uint8_t> buffer(chunk);
        const Clock::time_point pasteStart = Clock::now();
        uint64_t offset = 0;
        while (offset < size) {
            uint32_t got = 0;
            bool finished = false;
            const uint32_t capacity = static_cast<uint32_t>(std::min<uint64_t>(chunk, size - offset));
            const unsigned n = CFileTransMsgManager::ReadRemoteFileOf(transferId, bench::kServiceMachineKey, 0, path,
                                                                      buffer.data(), capacity, &got, offset, &finished);
            for (unsigned i = 0; i < n; ++i) {
                if (buffer[i] != PatternByte(offset + i)) {
                    std::fprintf(stderr, "pasted bytes differ at %llu\n", static_cast<unsigned long long>(offset + i));
                    return 1;
                }
            }
            offset += n;
            if (n == 0 || (finished && offset < size)) break;
        }
        if (offset != size) {
            std::fprintf(stderr, "paste ended at %llu bytes\n", static_cast<unsigned long long>(offset));
            return 1;
        }
        pasteSeconds = std::chrono::duration<double>(Clock::now() - pasteStart).count();
    }
    // Clipboard change to announcement on the game machine.
    const int kCopies = 20;
    std::vector<double> announceMs;
    win::Clipboard desktop;
    if (desktop.Open()) {
        for (int i = 0; i < kCopies; ++i) {
            service.Send("filetrans-count");
            const std::string counted = service.Next("filetrans-count ");
            if (counted.empty()) break;
            const unsigned long long count = std::strtoull(counted.c_str() + 16, nullptr, 10);
            // Asked before the copy, as the bare side's expectation is: the
            // game machine answers as the announcement arrives, and no
            // command's trip to it is in the time.
            service.Send("wait-filetrans " + std::to_string(count + 1));
            const Clock::time_point copied = Clock::now();
            if (!desktop.SetText("bench text " + std::to_string(i))) break;
            if (service.Next("filetrans ").empty()) break;
            announceMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - copied).count());
        }
        desktop.Close();
    }
    KQ_ExitGame(handle);
    KQ_SdkUnInit(handle);
    KQ_DestroySdkClass(handle);

    // The cp program itself (argument vector, no shell); a copy in-process
    // when cp cannot be run.
    const std::string copyPath = (folder / "copy.bin").string();
    Clock::time_point copyStart = Clock::now();
    int cpPid = 0, cpCode = -1;
    const bool ranCp = win::StartProcess({"cp", file.string(), copyPath}, &cpPid) &&
                       win::WaitProcess(cpPid, -1, &cpCode) && cpCode == 0;
    if (!ranCp) {
        fs::remove(copyPath);
        copyStart = Clock::now();
        fs::copy_file(file, copyPath);
    }
    const double copySeconds = std::chrono::duration<double>(Clock::now() - copyStart).count();
    fs::remove_all(folder);

    // The bare channel, the same bytes in messages of a full reply's size.
    std::vector<uint8_t> served;
    filetranspkt::BuildDataReply(1, "C:\\b\\big.bin", size, 0, filetranspkt::kReplyData,
                                 std::vector<uint8_t>(chunk).data(), static_cast<uint32_t>(chunk), &served);
    const size_t servedMessage = served.size();
    double bareToPc = -1, bareToMachine = -1;
    std::vector<double> bareAnnounceMs;
    BareChannel(service, pasteMessage, requests, &bareToPc, &bareToMachine, announceMs.empty() ? 0 : kCopies,
                &bareAnnounceMs);

    const double linkMiBs = bytes / 1048576.0 / linkSeconds;
    const double copyMiBs = size / 1048576.0 / copySeconds;
    std::printf("file transfer of %llu MiB over the loopback link (data requests, %zu in flight): %.2f s, %.1f MiB/s\n",
                static_cast<unsigned long long>(mib), inFlight, linkSeconds, linkMiBs);
    std::printf("%s of the same file: %.2f s, %.1f MiB/s; link / copy throughput: %.3f\n", ranCp ? "cp" : "copy_file",
                copySeconds, copyMiBs, linkMiBs / copyMiBs);
    const double pasteMiBs = size / 1048576.0 / pasteSeconds;
    std::printf("paste of a remote file of %llu MiB (the library's remote reads): %.2f s, %.1f MiB/s\n",
                static_cast<unsigned long long>(mib), pasteSeconds, pasteMiBs);
    if (bareToPc > 0) {
        const double bareMiBs = size / 1048576.0 / bareToPc;
        std::printf(
            "bare data channel, game machine -> PC, %llu messages of %llu bytes: %.2f s, %.1f MiB/s; "
            "paste / bare: %.3f\n",
            static_cast<unsigned long long>(requests), static_cast<unsigned long long>(pasteMessage), bareToPc,
            bareMiBs, pasteMiBs / bareMiBs);
    } else {
        std::printf("bare data channel, game machine -> PC: not measured (the link failed)\n");
    }
    if (bareToMachine > 0) {
        const double bareMiBs = size / 1048576.0 / bareToMachine;
        std::printf(
            "bare data channel, PC -> game machine, the same messages: %.2f s, %.1f MiB/s; "
            "served (%zu-byte replies) / bare: %.3f\n",
            bareToMachine, bareMiBs, servedMessage, linkMiBs / bareMiBs);
    } else {
        std::printf("bare data channel, PC -> game machine: not measured (the link failed)\n");
    }
    if (announceMs.empty()) {
        std::printf("clipboard change -> announcement on the game machine: not measured (no X display)\n");
    } else {
        auto median = [](std::vector<double>& v) {
            std::sort(v.begin(), v.end());
            return v[v.size() / 2];
        };
        const double session = median(announceMs);
        std::printf("clipboard change -> announcement on the game machine, %zu copies: median %.2f ms, max %.2f ms\n",
                    announceMs.size(), session, announceMs.back());
        if (bareAnnounceMs.empty()) {
            std::printf("bare watcher -> bare data channel: not measured (the link failed)\n");
        } else {
            const double bare = median(bareAnnounceMs);
            std::printf(
                "bare watcher reads it (files, then text), sends it on the bare channel, %zu copies: median %.2f ms, "
                "max %.2f "
                "ms; session / bare: median %.3f\n",
                bareAnnounceMs.size(), bare, bareAnnounceMs.back(), session / bare);
        }
    }
    return bytes == size ? 0 : 1;
}
