// Prints the throughput of file transfers through a running session and the
// streaming link (WebRTC) on 127.0.0.1, beside a bare data channel of the
// same stack carrying the same bytes in the same message sizes, and their
// ratio:
//  - a paste: the client fetches a file the game machine announced, by the
//    library's own remote reads (CFileTransMsgManager::ReadRemoteFile,
//    61440 bytes a reply), against a bare channel from the game machine's
//    end to this PC;
//  - the game machine's data requests (0xA2, 16 in flight) for a local file,
//    against a bare channel from this PC to the game machine's end, and
//    beside a plain copy of the same file (the cp program;
//    std::filesystem::copy_file when cp cannot be run).
// Every byte is checked against the file. Both ends of every link run in
// this process. With an X display it also prints the time from text copied
// on the desktop's clipboard to the game machine receiving its announcement
// (median of 20). Never fails on timing.
//
//   filetrans_bench [MiB]     (default 256)

#include "../support/StartParams.h"
#include "BackendServer.h"
#include "FileTransPackets.h"
#include "GameMachine.h"
#include "MessageServer.h"
#include "clipboard.h"
#include "filetrans/FileTransMsgManager.h"
#include "filetrans/RemotePaste.h"
#include "process.h"
#include "registry.h"
#include "streamlink.h"
#include "webrtcpeer.h"
#include "winkqsdk.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Host {
    std::mutex mutex;
    std::condition_variable cv;
    bool loggedIn = false;
    bool firstFrame = false;

    static void CallBack(int type, void* data, void* user) {
        if (type != SDK_EVENT_STATUS) return;
        auto* self = static_cast<Host*>(user);
        const int code = static_cast<SdkStatusEvent*>(data)->code;
        std::lock_guard<std::mutex> lock(self->mutex);
        if (code == 50000) self->loggedIn = true;
        if (code == 50009) self->firstFrame = true;
        self->cv.notify_all();
    }
    template <typename Pred>
    bool Wait(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(10), pred);
    }
};

uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 131) ^ (i >> 12)); }

// A bare data channel: the same streaming library and game-machine end,
// with no session and no file-transfer logic.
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

// Seconds to carry `count` messages of `size` bytes each way on one bare
// link (game machine to PC, PC to game machine); negative when the link
// did not come up or the bytes did not all arrive.
void BareChannel(size_t size, uint64_t count, double* toPc, double* toMachine) {
    *toPc = *toMachine = -1;
    Bare bare;
    g_bare = &bare;
    InitStreamlink(BareCallBack, "");
    SetRtcTransport(kRtcTransportWebRtc);
    const std::string key = "bench-bare-channel";
    StartRtc(false, false, false, key, "", "0.0.0.0", "0.0.0.0", 0, 60, 3000, 4000, 720, 1280, {}, false);
    auto wait = [&](auto pred, std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(bare.mutex);
        return bare.cv.wait_for(lock, limit, pred);
    };
    streamlink::WebRtcPeerOptions options;
    options.iceAddresses = {"127.0.0.1"};
    streamlink::WebRtcPeer peer(key, options);
    std::mutex peerMutex;
    std::condition_variable peerCv;
    uint64_t peerBytes = 0;
    peer.SetDataHandler([&](const uint8_t*, size_t n, uint32_t) {
        std::lock_guard<std::mutex> lock(peerMutex);
        peerBytes += n;
        peerCv.notify_all();
    });
    peer.SetCandidateHandler([key](const std::string& c) { SetRtcSdp(key, c); });
    std::string answer;
    std::string offer;
    if (wait([&] { return !bare.offer.empty(); }, std::chrono::seconds(10))) {
        std::lock_guard<std::mutex> lock(bare.mutex);
        offer = bare.offer;
    }
    if (!offer.empty() && peer.AcceptOffer(offer, &answer) && SetRtcAnswer(key, answer) == 0 &&
        wait([&] { return !bare.candidates.empty(); }, std::chrono::seconds(10))) {
        std::vector<std::string> candidates;
        {
            std::lock_guard<std::mutex> lock(bare.mutex);
            candidates = bare.candidates;
        }
        for (const std::string& c : candidates) peer.AddRemoteCandidate(c);
        if (peer.WaitConnected(10000) && wait([&] { return bare.up; }, std::chrono::seconds(10))) {
            std::vector<uint8_t> message(size, 0x5A);
            // The peer's channel may open a moment after the PC's.
            for (int i = 0; i < 1000 && peer.SendData(message.data(), 0) != 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            wait([&] { return bare.bytes == 0; }, std::chrono::seconds(1));  // the empty one
            const uint64_t total = size * count;
            Clock::time_point start = Clock::now();
            for (uint64_t i = 0; i < count; ++i) peer.SendData(message.data(), message.size());
            if (wait([&] { return bare.bytes >= total; }, std::chrono::seconds(600)))
                *toPc = std::chrono::duration<double>(Clock::now() - start).count();
            start = Clock::now();
            for (uint64_t i = 0; i < count;) {
                const int r = InjectRtcData(key, message.data(), static_cast<int>(message.size()));
                if (r == -3) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the link's queue is full
                    continue;
                }
                if (r != 0) break;
                ++i;
            }
            std::unique_lock<std::mutex> lock(peerMutex);
            if (peerCv.wait_for(lock, std::chrono::seconds(600), [&] { return peerBytes >= total; }))
                *toMachine = std::chrono::duration<double>(Clock::now() - start).count();
        }
    }
    StopRtc(key);
    peer.Stop();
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

    kqservice::BackendServer backend;
    kqservice::MessageServer ms;
    if (!backend.StartHttp() || !ms.Start()) {
        std::fprintf(stderr, "local service did not start\n");
        return 1;
    }
    backend.SetReply("/api/handle/sdkLoading", kqservice::ScriptedReply::Json("{\"status\":200}"));
    backend.SetReply("/api/handle/report", kqservice::ScriptedReply::Json("{\"status\":200}"));
    const std::string key = "bench-filetrans";
    kqservice::GameMachine machine(key);
    if (!machine.Start(ms.Url())) {
        std::fprintf(stderr, "game machine did not register\n");
        return 1;
    }
    Host host;
    void* handle = KQ_CreatSdkClass(0);
    KQ_SdkInit(handle, backend.HttpUrl().c_str(), "", "SN-BENCH", "tok", Host::CallBack, &host);
    if (!host.Wait([&] { return host.loggedIn; })) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    KQ_StartGame(handle, bench::StartParams(backend.HttpUrl(), ms.Url(), key).c_str(), 0, Host::CallBack, &host);
    if (!host.Wait([&] { return host.firstFrame; })) {
        std::fprintf(stderr, "no first frame\n");
        return 1;
    }
    CFileTransMsgManager* manager = CFileTransMsgManager::Current();
    if (manager == nullptr || manager->ServedFiles().SetServedFiles({{"C:\\b\\big.bin", file.string()}}) != 1) {
        std::fprintf(stderr, "no manager\n");
        return 1;
    }

    const uint64_t chunk = filetranspkt::kReplyDataMax;
    const uint64_t requests = (size + chunk - 1) / chunk;
    const size_t inFlight = 16;
    const size_t before = machine.FileTransReceived().size();
    std::vector<uint8_t> packet;
    const Clock::time_point start = Clock::now();
    uint64_t sent = 0;
    for (uint64_t answered = 0; answered < requests;) {
        while (sent < requests && sent - answered < inFlight) {
            filetranspkt::BuildRequestData(sent * chunk, 1, "C:\\b\\big.bin", &packet);
            if (machine.SendData(packet) != 0) {
                std::fprintf(stderr, "request %llu not sent\n", static_cast<unsigned long long>(sent));
                return 1;
            }
            ++sent;
        }
        if (!machine.WaitForFileTrans(before + answered + 1)) {
            std::fprintf(stderr, "no reply %llu within 10 s\n", static_cast<unsigned long long>(answered));
            return 1;
        }
        ++answered;
    }
    const double linkSeconds = std::chrono::duration<double>(Clock::now() - start).count();

    // Every reply holds the file's bytes at its offset.
    uint64_t bytes = 0;
    const std::vector<std::vector<uint8_t>> replies = machine.FileTransReceived();
    for (size_t r = before; r < replies.size(); ++r) {
        filetranspkt::T_FileTransPacket read;
        if (filetranspkt::ReadFileTransPacket(replies[r].data(), replies[r].size(), &read) !=
                filetranspkt::emFileTransRead ||
            read.reply.status != filetranspkt::kReplyData) {
            std::fprintf(stderr, "reply %zu refused\n", r);
            return 1;
        }
        for (uint32_t i = 0; i < read.reply.length; ++i) {
            if (read.reply.data[i] != PatternByte(read.reply.offset + i)) {
                std::fprintf(stderr, "reply %zu differs at %u\n", r, i);
                return 1;
            }
        }
        bytes += read.reply.length;
    }
    // A paste: the game machine announces the file; the library fetches it
    // with its own remote reads, as a paste does.
    double pasteSeconds = -1;
    uint64_t pasteMessage = 0;
    {
        std::string remote(size, '\0');
        for (uint64_t i = 0; i < size; ++i) remote[i] = static_cast<char>(PatternByte(i));
        const std::string base = "C:\\Users\\gm\\Desktop\\";
        if (!machine.AnnounceFiles(base, {{"big.bin", false, std::move(remote)}})) {
            std::fprintf(stderr, "file not announced\n");
            return 1;
        }
        const std::string path = base + "big.bin";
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
            const unsigned n = CFileTransMsgManager::ReadRemoteFileOf(transferId, key, 0, path, buffer.data(), capacity,
                                                                      &got, offset, &finished);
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
    std::vector<double> announceMs;
    win::Clipboard desktop;
    if (desktop.Open()) {
        for (int i = 0; i < 20; ++i) {
            const size_t count = machine.FileTransReceived().size();
            const Clock::time_point copied = Clock::now();
            if (!desktop.SetText("bench text " + std::to_string(i)) || !machine.WaitForFileTrans(count + 1)) break;
            announceMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - copied).count());
        }
        desktop.Close();
    }
    KQ_ExitGame(handle);
    KQ_SdkUnInit(handle);
    KQ_DestroySdkClass(handle);
    machine.Stop();
    ms.Stop();
    backend.Stop();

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
    size_t servedMessage = 0;
    {
        const std::vector<uint8_t>& first = replies[before];
        servedMessage = first.size();
    }
    double bareToPc = -1, bareToMachine = -1;
    BareChannel(pasteMessage, requests, &bareToPc, &bareToMachine);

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
        std::sort(announceMs.begin(), announceMs.end());
        std::printf("clipboard change -> announcement on the game machine, %zu copies: median %.2f ms, max %.2f ms\n",
                    announceMs.size(), announceMs[announceMs.size() / 2], announceMs.back());
    }
    return bytes == size ? 0 : 1;
}
