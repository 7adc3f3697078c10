// Sends one end's messages on a data channel at the channel's own pace.
//
// webrtcbin takes every message it is given at once and keeps what SCTP has
// not sent yet in the channel's buffer ("buffered-amount"), without limit. A
// sender that hands over a whole file at once holds all of it in that buffer.
// The pacer keeps the messages instead and hands pieces over only while the
// buffered amount stays under a high mark. When the channel is full it stops
// and waits for the channel's "on-buffered-amount-low" signal (raised when the
// amount falls under the low mark, the channel's
// "buffered-amount-low-threshold"); it never reads the amount again until the
// signal came, so a full channel costs no wake-ups. A channel that takes
// nothing for kStallMs is looked at once more (a lost signal must not stall
// the link for good) and the wait starts again.
//
// Messages keep their order and their pieces (datapieces.h: one binary
// message up to 65,536 bytes, any other size announced and sent in pieces).
//
// Threads: Attach, Detach, Push and Pump on the owning end's thread only; the
// signal (on a GStreamer thread) only sets a flag and calls `wake`; Stats and
// PendingBytes from any thread.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "streamlink.h"

namespace streamlink {

using PacingStats = ::RtcSendPacing;

class ChannelPacer {
 public:
  static constexpr size_t kDefaultHighMark = 1024 * 1024;
  static constexpr size_t kDefaultLowMark = 256 * 1024;
  static constexpr int kStallMs = 10000;

  // The high mark is raised to leave room for two pieces above the low mark.
  ChannelPacer(size_t highMark = kDefaultHighMark, size_t lowMark = kDefaultLowMark);
  ~ChannelPacer();
  ChannelPacer(const ChannelPacer&) = delete;
  ChannelPacer& operator=(const ChannelPacer&) = delete;

  // Sets the channel's low threshold and listens for its signal; `wake` is
  // called on a GStreamer thread at each signal (it must not block).
  void Attach(GstWebRTCDataChannel* channel, std::function<void()> wake);
  // Stops listening and drops what was not handed over. Before the channel
  // is let go.
  void Detach();
  bool Attached() const { return channel_ != nullptr; }

  void Push(std::vector<uint8_t> message);
  // Hands pieces to the channel while it has room. False when the channel
  // refused one (it is closing): everything pending is dropped.
  bool Pump();
  // Message bytes not yet handed to the channel.
  size_t PendingBytes() const { return pendingBytes_.load(); }
  PacingStats Stats() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Piece {
    std::shared_ptr<const std::vector<uint8_t>> message;
    size_t offset = 0;
    size_t length = 0;
    std::string text;  // an announcement when set
    size_t Size() const { return text.empty() ? length : text.size(); }
  };
  // Shared with the signal handler, which may run while the pacer detaches.
  struct Signal {
    std::function<void()> wake;
    std::atomic<bool> low{false};
    std::shared_ptr<std::atomic<uint64_t>> count;  // the pacer's, across attachments
  };

  uint64_t Buffered() const;
  bool SendPiece(const Piece& piece);
  static void OnLowCb(GstWebRTCDataChannel*, gpointer data);
  static void ReleaseSignal(gpointer data, GClosure*);

  const size_t high_;
  const size_t low_;
  GstWebRTCDataChannel* channel_ = nullptr;
  gulong handler_ = 0;
  std::shared_ptr<Signal> signal_;
  const std::shared_ptr<std::atomic<uint64_t>> lowSignals_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::deque<Piece> pieces_;
  std::atomic<size_t> pendingBytes_{0};
  bool waiting_ = false;
  Clock::time_point waitSince_;

  mutable std::mutex statsMu_;
  PacingStats stats_;
};

}  // namespace streamlink
