// Frame rate a loopback streaming link sustains for raw I420 frames.
// Prints figures; never fails on timing. Optional argument: seconds per size.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "remoteend.h"
#include "streamlink.h"

namespace {

std::mutex g_mu;
std::condition_variable g_cv;
std::string g_offer;
std::atomic<bool> g_up{false};
std::atomic<uint64_t> g_frames{0};
std::atomic<uint64_t> g_checksum{0};

int Callback(EmCallbackEvent event, void* data, int64_t size, int extra) {
  auto* head = static_cast<RtcEventHead*>(data);
  if (event == emCallbackEvent_LocalOffer) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_offer = static_cast<RtcSdpEvent*>(head)->sdp;
    g_cv.notify_all();
  } else if (event == emCallbackEvent_Connect && size == kRtcConnectDataChannel) {
    g_up = true;
  } else if (event == emCallbackEvent_VideoFrame) {
    auto* f = static_cast<RtcVideoFrameEvent*>(head);
    // Touch the picture as a consumer would (first and last byte).
    g_checksum += f->y[0] + f->u[f->width * f->height / 4 - 1];
    ++g_frames;
  }
  return 0;
}

bool RunSize(int width, int height, double seconds) {
  const std::string key = "bench-" + std::to_string(width);
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_offer.clear();
  }
  g_up = false;
  g_frames = 0;
  StartRtc(false, true, true, key, "", "0.0.0.0", "0.0.0.0", 0, 60, 3000, 4000, height, width, {}, false);
  std::string offer;
  {
    std::unique_lock<std::mutex> lock(g_mu);
    if (!g_cv.wait_for(lock, std::chrono::seconds(5), [] { return !g_offer.empty(); })) return false;
    offer = g_offer;
  }
  streamlink::RemoteEnd remote(key);
  std::string answer;
  if (!remote.AcceptOffer(offer, &answer) || SetRtcAnswer(key, answer) != 0 || !remote.Connect() ||
      !remote.WaitConnected(5000)) {
    StopRtc(key);
    return false;
  }
  while (!g_up) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  size_t luma = static_cast<size_t>(width) * height;
  std::vector<uint8_t> y(luma, 0x50), u(luma / 4, 0x60), v(luma / 4, 0x70);
  auto start = std::chrono::steady_clock::now();
  auto end = start + std::chrono::duration<double>(seconds);
  uint32_t ts = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (remote.SendFrame(kRtcFormatI420, width, height, ts++, y.data(), u.data(), v.data()) != 0) break;
  }
  uint64_t sent = remote.Counters().framesSent;
  // Let the last frames arrive.
  for (int i = 0; i < 2000 && g_frames < sent; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  uint64_t got = g_frames;
  std::printf("%4dx%-4d I420: %6llu frames in %.2f s = %7.1f frames/s, %8.1f MB/s\n", width, height,
              static_cast<unsigned long long>(got), elapsed, got / elapsed,
              got * (luma * 1.5) / elapsed / 1e6);
  remote.Stop();
  StopRtc(key);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (seconds <= 0) seconds = 2.0;
  InitStreamlink(&Callback, "");
  for (auto size : {std::pair<int, int>{1280, 720}, {1920, 1080}}) {
    if (!RunSize(size.first, size.second, seconds)) std::printf("%dx%d: link did not come up\n", size.first, size.second);
  }
  return 0;
}
