// Cost of one input packet: building it alone, and one whole input call of a
// session (the input sender's slot, as the game window's callback reaches it,
// through to the bytes handed to the link). Median and 99th percentile in
// microseconds, and packets per second. Prints figures only; never fails on
// timing.
#include "InputPackets.h"
#include "InputSender.h"
#include "PacketSequence.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

volatile uint8_t g_sink;  // keeps the builds from being optimised away

// Times `samples` batches of `batch` builds; per-packet figures.
void Measure(const char* name, const std::function<void()>& build) {
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 100;
    constexpr int kSamples = 20000;
    std::vector<double> perPacketUs;
    perPacketUs.reserve(kSamples);
    for (int i = 0; i < 1000; ++i) build();  // warm-up
    const Clock::time_point start = Clock::now();
    for (int s = 0; s < kSamples; ++s) {
        const Clock::time_point t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) build();
        const Clock::time_point t1 = Clock::now();
        perPacketUs.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / kBatch);
    }
    const double totalS = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(perPacketUs.begin(), perPacketUs.end());
    const double median = perPacketUs[perPacketUs.size() / 2];
    const double p99 = perPacketUs[perPacketUs.size() * 99 / 100];
    const double rate = static_cast<double>(kBatch) * kSamples / totalS;
    std::printf("%-22s median %8.4f us  p99 %8.4f us  %12.0f packets/s\n", name, median, p99, rate);
}

// A link that is always up and keeps only the last packet handed to it.
class RecordingLink : public CInputSender::Link {
public:
    bool CanSendInput() override { return true; }
    int InjectInput(const uint8_t* data, int size) override {
        last.assign(data, data + size);
        return 0;
    }
    int ControlVersion() override { return 2; }
    bool HasSignalling() override { return false; }
    int SendSignalling(const std::string&) override { return 0; }
    std::string DeviceSerial() override { return "bench"; }
    std::string GameMachineKey() override { return "bench"; }
    int16_t KeyState(int) override { return 0; }
    std::vector<uint8_t> last;
};

}  // namespace

int main() {
    CPacketSequence sequence;

    inputpacket::T_MouseInput mouse;
    mouse.posx = 960;
    mouse.posy = 540;
    mouse.width = 1920;
    mouse.height = 1080;
    mouse.relativex = 3;
    mouse.btn = 1;
    Measure("mouse (12 bytes)", [&] {
        inputpacket::MousePacket p;
        inputpacket::BuildMousePacket(sequence.ForVersion(2), mouse, &p);
        g_sink = p[5];
    });

    const T_KeyboardEvent keys[] = {{0x10, 1}, {0x41, 1}};
    Measure("keyboard (2 keys)", [&] {
        std::vector<uint8_t> p;
        inputpacket::BuildKeyboardPacket(sequence.ForVersion(2), false, keys, 2, &p);
        g_sink = p[5];
    });

    inputpacket::T_GamePadState pad;
    pad.wButtons = 0x1000;
    pad.LX = 12000;
    Measure("gamepad (17 bytes)", [&] {
        inputpacket::GamePadPacket p;
        inputpacket::BuildGamePadPacket(sequence.ForVersion(2), false, pad, &p);
        g_sink = p[10];
    });

    const T_TouchPoint points[] = {{1, 2, 100, 200}, {1, 3, 300, 400}};
    Measure("touch (2 points)", [&] {
        std::vector<uint8_t> p;
        inputpacket::BuildTouchPacket(1, 2, 3, points, 2, &p);
        g_sink = p[6];
    });

    // Whole input calls: slot -> packet -> link.
    RecordingLink link;
    CInputSender sender(link, sequence);
    Measure("call: mouse", [&] {
        sender.OnMouse(960, 540, 1920, 1080, 3, 0, 1, 0);
        g_sink = link.last[5];
    });
    Measure("call: keyboard", [&] {
        sender.OnKeyboard({{0x10, 1}, {0x41, 1}});
        g_sink = link.last[5];
    });
    Measure("call: gamepad", [&] {
        sender.OnGamePad(0, 0x1000, 0, 0, 12000, 0, 0, 0);
        g_sink = link.last[10];
    });
    return 0;
}
