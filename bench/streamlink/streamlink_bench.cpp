// The streaming link on loopback, raw transport beside WebRTC (webrtcbin,
// H.264), at 1280x720 and 1920x1080, 60 frames a second: time from StartRtc
// to the first frame, the sustained frame rate, glass-to-glass latency (from
// handing the picture to the game machine's end to the frame event; each
// picture carries its frame number in blocks), the data channel's round trip
// for an input packet, and CPU per frame (the whole process: both ends run
// here). Prints figures; never fails on timing. Optional argument: seconds
// per run (default 3).
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remoteend.h"
#include "streamlink.h"
#include "webrtcpeer.h"

namespace {

using Clock = std::chrono::steady_clock;
// The stamp is 16 blocks of 16 pixels, so a picture must be at least 256 wide and 16 high. Numbers
// run from 0 to 65535.
constexpr int kBits = 16;
constexpr int kBlock = 16;

// Guards the globals below, which Callback writes and Run resets and reads.
std::mutex g_mu;
std::condition_variable g_cv;
std::string g_offer;
std::vector<std::string> g_candidates;
bool g_up = false;
std::vector<uint8_t> g_lastData;
uint64_t g_dataCount = 0;
Clock::time_point g_firstFrame;
Clock::time_point g_lastFrame;
uint64_t g_frames = 0;
// A default time_point marks a number not yet sent in this run.
std::vector<Clock::time_point> g_sentAt;  // by frame number
std::vector<double> g_latencyMs;

// The frame number in the top row: kBits blocks, dark for 0, bright for 1.
void Stamp(std::vector<uint8_t>* y, int width, uint32_t number) {
  // Block b carries bit b, lowest bit leftmost: number 5 makes blocks 0 and 2 bright. Rows are
  // `width` bytes apart, with no padding.
  for (int b = 0; b < kBits; ++b) {
    uint8_t level = (number >> b) & 1 ? 235 : 16;
    for (int r = 0; r < kBlock; ++r)
      std::fill(y->begin() + r * width + b * kBlock, y->begin() + r * width + (b + 1) * kBlock, level);
  }
}

// Samples one pixel at the centre of each block (row 8, column b * 16 + 8) against a middle
// threshold, so blur from lossy coding at the block edges does not flip a bit.
uint32_t ReadStamp(const uint8_t* y, int width) {
  uint32_t n = 0;
  for (int b = 0; b < kBits; ++b)
    if (y[(kBlock / 2) * width + b * kBlock + kBlock / 2] > 128) n |= 1u << b;
  return n;
}

// Copies what it needs out of the event under g_mu, then wakes Wait. `size` depends on the event:
// for Connect it says what connected, for DataChannel it is the byte count.
int Callback(EmCallbackEvent event, void* data, int64_t size, int extra) {
  auto* head = static_cast<RtcEventHead*>(data);
  std::lock_guard<std::mutex> lock(g_mu);
  if (event == emCallbackEvent_LocalOffer) {
    g_offer = static_cast<RtcSdpEvent*>(head)->sdp;
  } else if (event == emCallbackEvent_LocalCandidate) {
    g_candidates.push_back(static_cast<RtcSdpEvent*>(head)->sdp);
  } else if (event == emCallbackEvent_Connect && size == kRtcConnectDataChannel) {
    g_up = true;
  } else if (event == emCallbackEvent_DataChannel) {
    const uint8_t* p = static_cast<RtcDataEvent*>(head)->data;
    g_lastData.assign(p, p + size);
    ++g_dataCount;
  } else if (event == emCallbackEvent_VideoFrame) {
    auto* f = static_cast<RtcVideoFrameEvent*>(head);
    // Taken before the stamp is read, so that reading it is not part of the latency.
    auto now = Clock::now();
    if (g_frames++ == 0) g_firstFrame = now;
    g_lastFrame = now;
    uint32_t n = ReadStamp(f->y, f->width);
    // A number with no send time in this run gives no latency sample, though the frame still
    // counts in g_frames.
    if (n < g_sentAt.size() && g_sentAt[n] != Clock::time_point())
      g_latencyMs.push_back(std::chrono::duration<double, std::milli>(now - g_sentAt[n]).count());
  }
  g_cv.notify_all();
  return 0;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Nearest rank, on a copy because it sorts. With 200 values, p = 0.5 gives index 0.5 * 199 + 0.5 =
// 100. Empty input returns 0 first, as size() - 1 would wrap around.
double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5))];
}

// `pred` runs with g_mu held, so it may read the globals but must not lock the mutex again.
// Returns false if it still does not hold after `ms`.
template <typename Pred>
bool Wait(Pred pred, int ms) {
  std::unique_lock<std::mutex> lock(g_mu);
  return g_cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

// Returns false when a step of the link's setup fails or times out. Once the link is up it returns
// true, even if frames or echoes are missing.
bool Run(bool webrtc, int width, int height, double seconds, bool print) {
  const std::string key = std::string("bench-") + (webrtc ? "webrtc-" : "raw-") + std::to_string(width);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_offer.clear();
    g_candidates.clear();
    g_up = false;
    g_frames = 0;
    g_dataCount = 0;
    g_latencyMs.clear();
    g_sentAt.assign(1 << kBits, Clock::time_point());
  }
  SetRtcTransport(webrtc ? kRtcTransportWebRtc : kRtcTransportRaw);
  auto start = Clock::now();
  // Height goes before width here, the other way round from SendFrame.
  StartRtc(false, true, true, key, "", "0.0.0.0", "0.0.0.0", 0, 60, 3000, 4000, height, width, {}, false);
  if (!Wait([] { return !g_offer.empty(); }, 5000)) return false;
  std::string offer;
  {
    // Copied so that AcceptOffer runs without g_mu, which Callback needs.
    std::lock_guard<std::mutex> lock(g_mu);
    offer = g_offer;
  }
  // The game machine's end echoes every data-channel message.
  std::unique_ptr<streamlink::GameEnd> end;
  std::string answer;
  if (webrtc) {
    streamlink::WebRtcPeerOptions o;
    o.iceAddresses = {"127.0.0.1"};
    o.bitrateKbps = width >= 1920 ? 8000 : 5000;
    auto peer = std::make_unique<streamlink::WebRtcPeer>(key, o);
    streamlink::WebRtcPeer* p = peer.get();
    // The handler keeps a plain pointer: moving the unique_ptr into `end` later leaves the object
    // where it is.
    peer->SetDataHandler([p](const uint8_t* d, size_t n, uint32_t) { p->SendData(d, n); });
    peer->SetCandidateHandler([key](const std::string& c) { SetRtcSdp(key, c); });
    if (!peer->AcceptOffer(offer, &answer) || SetRtcAnswer(key, answer) != 0) return false;
    std::vector<std::string> candidates;
    if (!Wait([] { return !g_candidates.empty(); }, 5000)) return false;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      candidates = g_candidates;
    }
    for (const std::string& c : candidates) peer->AddRemoteCandidate(c);
    if (!peer->WaitConnected(10000)) return false;
    end = std::move(peer);
  } else {
    auto remote = std::make_unique<streamlink::RemoteEnd>(key);
    streamlink::RemoteEnd* r = remote.get();
    remote->SetDataHandler([r](const uint8_t* d, size_t n, uint32_t) { r->SendData(d, n); });
    if (!remote->AcceptOffer(offer, &answer) || SetRtcAnswer(key, answer) != 0 || !remote->Connect() ||
        !remote->WaitConnected(5000))
      return false;
    end = std::move(remote);
  }
  // The waits above cover the game machine's end; this one covers the data channel on the client's
  // side, which the round trips need.
  if (!Wait([] { return g_up; }, 10000)) return false;

  // Pictures at 60 a second, each stamped with its number.
  size_t luma = static_cast<size_t>(width) * height;
  // I420 chroma planes are a quarter of the luma: 921600 and 230400 bytes at 1280x720. Only the
  // stamp changes between pictures.
  std::vector<uint8_t> y(luma, 0x50), u(luma / 4, 0x60), v(luma / 4, 0x70);
  const auto interval = std::chrono::microseconds(16667);
  double cpuStart = CpuSeconds();
  auto streamStart = Clock::now();
  auto next = streamStart;
  uint32_t number = 0;
  while (Clock::now() < streamStart + std::chrono::duration<double>(seconds)) {
    Stamp(&y, width, number);
    {
      std::lock_guard<std::mutex> lock(g_mu);
      // Noted before SendFrame, since the frame event may come before that call returns.
      g_sentAt[number] = Clock::now();
    }
    end->SendFrame(kRtcFormatI420, width, height, number * 16, y.data(), u.data(), v.data());
    number = (number + 1) % (1 << kBits);
    // Steps from the previous deadline, not from now, so one late picture does not slow the
    // average rate.
    next += interval;
    std::this_thread::sleep_until(next);
  }
  // Gives frames still under way up to half a second. The result is ignored: lost frames show in
  // the printed count.
  Wait([&] { return g_frames >= number; }, 500);
  // Read before the round trips, so their CPU time stays out of the per-frame figure.
  double cpu = CpuSeconds() - cpuStart;

  // Round trips of an input packet (a 12-byte mouse packet).
  std::vector<double> rtt;
  std::vector<uint8_t> mouse = {1, 11, 2, 8, 0, 100, 0, 100, 0, 0, 0, 0};
  for (int i = 0; i < 200; ++i) {
    uint64_t before;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      // Read before sending, so an echo that arrives before Wait starts is still noticed.
      before = g_dataCount;
    }
    auto t0 = Clock::now();
    if (InjectRtcData(key, mouse.data(), static_cast<int>(mouse.size())) != 0) break;
    // A missing echo ends the loop; the median then covers the round trips made so far.
    if (!Wait([&] { return g_dataCount > before; }, 1000)) break;
    rtt.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }

  if (print) {
    std::lock_guard<std::mutex> lock(g_mu);
    double first = std::chrono::duration<double, std::milli>(g_firstFrame - start).count();
    double span = std::chrono::duration<double>(g_lastFrame - g_firstFrame).count();
    // N frames span N - 1 intervals: 181 frames over 3 seconds are 60 a second.
    double rate = g_frames > 1 && span > 0 ? (g_frames - 1) / span : 0;
    std::printf(
        "%-6s %4dx%-4d first frame %7.1f ms | %5.1f frames/s (%llu of %u) | glass-to-glass median %6.2f ms, p99 "
        "%6.2f ms | input round trip median %5.2f ms | CPU %5.2f ms/frame\n",
        webrtc ? "webrtc" : "raw", width, height, first, rate,
        static_cast<unsigned long long>(g_frames), number, Percentile(g_latencyMs, 0.5),
        Percentile(g_latencyMs, 0.99), Percentile(rtt, 0.5), g_frames ? cpu * 1000 / g_frames : 0.0);
  }
  end->Stop();
  StopRtc(key);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  // atof gives 0 for text that is not a number, which also falls back to 3 seconds.
  if (seconds <= 0) seconds = 3.0;
  InitStreamlink(&Callback, "");
  SetRtcIceAddresses({"127.0.0.1"});
  // Warm-up: the first WebRTC link pays for loading the codecs and the DTLS
  // certificate, which a session does once at start.
  Run(true, 640, 360, 0.5, false);
  for (bool webrtc : {false, true}) {
    for (auto size : {std::pair<int, int>{1280, 720}, {1920, 1080}}) {
      // A failed link is only reported, and the next combination still runs.
      if (!Run(webrtc, size.first, size.second, seconds, true))
        std::printf("%s %dx%d: link did not come up\n", webrtc ? "webrtc" : "raw", size.first, size.second);
    }
  }
  return 0;
}
