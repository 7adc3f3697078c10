// Prints the throughput of fetching one local file by the game machine's
// data requests (0xA2, 61440 bytes a reply, 16 requests in flight) through
// a running session and the streaming link on 127.0.0.1, beside a plain copy
// of the same file (the cp program; std::filesystem::copy_file when cp
// cannot be run), and their
// ratio. Every reply is checked against the file. With an X display it also
// prints the time from text copied on the desktop's clipboard to the game
// machine receiving its announcement (median of 20). Never fails on timing.
//
//   filetrans_bench [MiB]     (default 256)

#include "../support/StartParams.h"
#include "BackendServer.h"
#include "FileTransPackets.h"
#include "GameMachine.h"
#include "MessageServer.h"
#include "clipboard.h"
#include "filetrans/FileTransMsgManager.h"
#include "process.h"
#include "registry.h"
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
#include <mutex>
#include <string>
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

    const double linkMiBs = bytes / 1048576.0 / linkSeconds;
    const double copyMiBs = size / 1048576.0 / copySeconds;
    std::printf("file transfer of %llu MiB over the loopback link (data requests, %zu in flight): %.2f s, %.1f MiB/s\n",
                static_cast<unsigned long long>(mib), inFlight, linkSeconds, linkMiBs);
    std::printf("%s of the same file: %.2f s, %.1f MiB/s; link / copy throughput: %.3f\n", ranCp ? "cp" : "copy_file",
                copySeconds, copyMiBs, linkMiBs / copyMiBs);
    if (announceMs.empty()) {
        std::printf("clipboard change -> announcement on the game machine: not measured (no X display)\n");
    } else {
        std::sort(announceMs.begin(), announceMs.end());
        std::printf("clipboard change -> announcement on the game machine, %zu copies: median %.2f ms, max %.2f ms\n",
                    announceMs.size(), announceMs[announceMs.size() / 2], announceMs.back());
    }
    return bytes == size ? 0 : 1;
}
