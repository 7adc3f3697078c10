// The game machine's frame clock: the pure pacer, and the real machine's
// stream as a PC receives it over the raw loopback link while it stalls.
#include "FramePacer.h"
#include "GameMachine.h"
#include "MessageServer.h"
#include "RawLinkSignalling.h"
#include "SignallingClient.h"
#include "Wait.h"
#include "streamlink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

using kqservice::FramePacer;
using kqservice::GameMachine;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

namespace {

constexpr nanoseconds k60Fps{16666667};

}  // namespace

// Each take gives the latest frame due; frames passed over are counted, and
// the due times and timestamps stay on the grid from the start whatever the
// takes' own times were.
TEST(FramePacer, TakesTheLatestDueFrameAndCountsThoseItPassesOver) {
    const FramePacer::Clock::time_point t0{std::chrono::hours(1)};
    FramePacer pacer(t0, k60Fps);
    EXPECT_EQ(t0, pacer.Due());
    struct Step {
        nanoseconds at;  // since t0
        uint64_t index;
        uint32_t timestampMs;
        uint64_t dropped;
        nanoseconds nextDue;
    } steps[] = {
        {nanoseconds(0), 0, 0, 0, k60Fps},
        {k60Fps, 1, 16, 0, 2 * k60Fps},                         // exactly on time
        {milliseconds(20), 2, 33, 0, 3 * k60Fps},               // early: the next frame, nothing passed
        {milliseconds(100), 5, 83, 2, 6 * k60Fps},              // 3 and 4 were late: dropped
        {6 * k60Fps + milliseconds(1), 6, 100, 0, 7 * k60Fps},  // late, but 7 is not due yet: sent
        {milliseconds(1001), 60, 1000, 53, 61 * k60Fps},        // a long stall
        {nanoseconds(-5), 61, 1016, 0, 62 * k60Fps},            // a clock before the start
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at.count());
        const FramePacer::Frame f = pacer.Take(t0 + s.at);
        EXPECT_EQ(s.index, f.index);
        EXPECT_EQ(s.timestampMs, f.timestampMs);
        EXPECT_EQ(s.dropped, f.dropped);
        EXPECT_EQ(t0 + s.nextDue, pacer.Due());
    }
    EXPECT_EQ(7u, pacer.Taken());
    EXPECT_EQ(55u, pacer.Dropped());
    EXPECT_EQ(pacer.Taken() + pacer.Dropped(), pacer.Next());
}

TEST(FramePacer, TimestampsFollowTheClockWithoutDrift) {
    const FramePacer::Clock::time_point t0{};
    struct Case {
        nanoseconds interval;
        uint32_t first;
        uint64_t index;
        uint32_t timestampMs;
    } cases[] = {
        {k60Fps, 0, 3600, 60000},      // a minute at 60 frames a second
        {k60Fps, 0, 216000, 3600000},  // an hour
        {nanoseconds(33333333), 0, 108000, 3599999},
        {milliseconds(16), 0, 1000, 16000},
        {milliseconds(10), 1000, 3, 1030},           // a stream that goes on at a new rate
        {milliseconds(1), 0xFFFFFFF0u, 0x20, 0x10},  // 32 bits wrap as the wire's do
        {nanoseconds(0), 0, 5000, 5},                // no interval: one a microsecond, never a division by zero
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval.count());
        FramePacer pacer(t0, c.interval, c.first);
        EXPECT_EQ(c.timestampMs, pacer.TimestampMs(c.index));
    }
    FramePacer unpaced(t0, nanoseconds(0));
    EXPECT_EQ(1000u, unpaced.Take(t0 + milliseconds(1)).index);
}

namespace {

// A PC on the raw loopback link: takes every frame's timestamp, and holds
// its link's thread on one frame for a while (a PC that falls behind).
struct Pc {
    std::mutex mutex;
    std::condition_variable cv;
    std::string offer;
    std::vector<std::string> candidates;
    bool up = false;
    std::vector<int> timestamps;
    size_t stallAt = SIZE_MAX;
    nanoseconds stallFor{0};
    bool wrongFrame = false;

    static Pc* current;
    static int CallBack(EmCallbackEvent event, void* data, int64_t size, int) {
        Pc* pc = current;
        if (!pc) return 0;
        std::unique_lock<std::mutex> lock(pc->mutex);
        if (event == emCallbackEvent_LocalOffer) {
            pc->offer = static_cast<RtcSdpEvent*>(data)->sdp;
        } else if (event == emCallbackEvent_LocalCandidate) {
            pc->candidates.push_back(static_cast<RtcSdpEvent*>(data)->sdp);
        } else if (event == emCallbackEvent_Connect && size == kRtcConnectMedia) {
            pc->up = true;
        } else if (event == emCallbackEvent_VideoFrame) {
            const auto* frame = static_cast<RtcVideoFrameEvent*>(data);
            if (frame->width != 1920 || frame->height != 1080) pc->wrongFrame = true;
            pc->timestamps.push_back(frame->timestamp);
            if (pc->timestamps.size() == pc->stallAt) {
                // The link's thread reads nothing meanwhile: the machine's
                // sends block once the socket is full.
                const auto until = std::chrono::steady_clock::now() + pc->stallFor;
                pc->cv.wait_until(lock, until, [] { return false; });
            }
        }
        pc->cv.notify_all();
        return 0;
    }
    template <typename Pred>
    bool Wait(Pred pred) {
        std::unique_lock<std::mutex> lock(mutex);
        return testsupport::WaitUntil(cv, lock, pred);
    }
};
Pc* Pc::current = nullptr;

// A game machine "GK1" streaming a 1920x1080 picture (3 MB raw frames: a few
// fill the socket) at a frame interval of the test's, its game started by a
// user agent through the message server, and a PC whose raw loopback link to
// it comes up.
class GameMachineStream : public ::testing::Test {
protected:
    void TearDown() override { stopLink(); }
    // The machine's game started at `interval`.
    void startGame(milliseconds interval) {
        ASSERT_TRUE(ms.Start()) << ms.LastError();
        gm.SetPicture(1920, 1080, interval);
        ASSERT_TRUE(gm.Start(ms.Url()));
        ASSERT_NO_FATAL_FAILURE(kqservicetest::StartGameAsClient(ua, ms, gm));
    }
    // The PC's link up: its offer taken to the machine, the media connected.
    void linkUp() {
        Pc::current = &pc;
        InitStreamlink(&Pc::CallBack, "");
        SetRtcTransport(kRtcTransportRaw);
        const int started =
            StartRtc(false, false, true, key, "", "127.0.0.1", "", 0, 60, 1000, 4000, 1080, 1920, {}, false);
        linked = started == 0;
        ASSERT_EQ(0, started);
        ASSERT_TRUE(pc.Wait([&] { return !pc.offer.empty() && !pc.candidates.empty(); }));
        ASSERT_NO_FATAL_FAILURE(
            kqservicetest::ExchangeRawLinkOffer(ua, ms, "GK1", key, pc.mutex, pc.offer, pc.candidates));
        ASSERT_TRUE(pc.Wait([&] { return pc.up; }));
    }
    // The link stopped; the PC hears nothing more (also when a test ended
    // early).
    void stopLink() {
        if (linked) StopRtc(key);
        linked = false;
        Pc::current = nullptr;
    }

    kqservice::MessageServer ms;
    GameMachine gm{"GK1"};
    testsupport::SignallingClient ua;
    Pc pc;
    const std::string key = "GK1";
    bool linked = false;
};

}  // namespace

// The machine streams at its clock's pace to a PC that stops reading for 25
// frame times. Every frame the PC gets carries a timestamp on the clock's
// grid (no drift after the stall), in order, and the frames it never got are
// exactly the ones the machine counted as dropped.
TEST_F(GameMachineStream, FramesKeepToTheClockAndLateOnesAreCountedAsDropped) {
    constexpr int kIntervalMs = 10;
    ASSERT_NO_FATAL_FAILURE(startGame(milliseconds(kIntervalMs)));
    pc.stallAt = 5;
    pc.stallFor = milliseconds(25 * kIntervalMs);
    ASSERT_NO_FATAL_FAILURE(linkUp());
    // Well past the stall.
    ASSERT_TRUE(pc.Wait([&] { return pc.timestamps.size() >= 40; }));
    gm.SetStreaming(false);
    GameMachine::StreamCounters counters;
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        counters = gm.Stream();
        std::lock_guard<std::mutex> lock(pc.mutex);
        return !counters.making && pc.timestamps.size() == counters.sent;
    }));
    stopLink();

    std::lock_guard<std::mutex> lock(pc.mutex);
    EXPECT_FALSE(pc.wrongFrame);
    EXPECT_EQ(0u, counters.refused);
    EXPECT_GT(counters.dropped, 0u) << "a PC that fell 25 frames behind cost no frame";
    EXPECT_EQ(counters.next, counters.sent + counters.dropped + counters.refused);
    uint64_t missing = 0;
    int64_t last = -1;
    for (int ts : pc.timestamps) {
        ASSERT_EQ(0, ts % kIntervalMs) << "timestamp " << ts << " is off the clock's grid";
        const int64_t index = ts / kIntervalMs;
        ASSERT_GT(index, last) << "timestamps went backwards or repeated";
        missing += static_cast<uint64_t>(index - last - 1);
        last = index;
    }
    EXPECT_EQ(counters.dropped + counters.refused, missing);
    EXPECT_EQ(counters.next, static_cast<uint64_t>(last + 1));
}

// A machine whose frame interval is long (here an hour) sends its first frame
// as soon as the link is up: it learns of the link from the link itself, not
// by looking again one interval after it found the link still connecting.
TEST_F(GameMachineStream, FirstFrameGoesWhenTheLinkComesUpNotAnIntervalLater) {
    ASSERT_NO_FATAL_FAILURE(startGame(std::chrono::hours(1)));
    ASSERT_NO_FATAL_FAILURE(linkUp());
    const bool framed = pc.Wait([&] { return !pc.timestamps.empty(); });
    stopLink();
    EXPECT_TRUE(framed) << "the link was up but the machine sent no frame (it looked at the link only every interval)";
    std::lock_guard<std::mutex> lock(pc.mutex);
    EXPECT_FALSE(pc.wrongFrame);
    if (framed) {
        EXPECT_EQ(0, pc.timestamps.front());
    }
}
