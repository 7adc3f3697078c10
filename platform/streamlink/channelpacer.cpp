/*
 * Queues messages as pieces and feeds them to a WebRTC data channel within a byte budget. Push
 * only queues; Pump does the sending, and stops with waiting_ set once the next piece would pass
 * the high mark. The channel's low signal then sets a flag and calls the wake function, after
 * which the owner is expected to call Pump again. Flag, wake function and counter live in a Signal
 * object held jointly with the handler, so a late callback does not touch the pacer.
 */
#include "channelpacer.h"

#include <algorithm>

#include "datapieces.h"
#include "tracery.h"

namespace streamlink {

// With a low mark of 262,144, a requested high mark of 100,000 becomes 262,144 + 2 * 65,536 =
// 393,216. Pump's retry below the low mark relies on this gap.
ChannelPacer::ChannelPacer(size_t highMark, size_t lowMark)
    : high_(std::max(highMark, lowMark + 2 * kPieceSize)), low_(lowMark) {
  stats_.highMark = high_;
  stats_.lowMark = low_;
}

ChannelPacer::~ChannelPacer() { Detach(); }

void ChannelPacer::Attach(GstWebRTCDataChannel* channel, std::function<void()> wake) {
  // This also drops pieces queued before the attachment, so messages must be pushed after Attach.
  Detach();
  if (!channel) return;
  // A fresh Signal for each attachment keeps a late callback of the previous channel from setting
  // the new one's flag.
  signal_ = std::make_shared<Signal>();
  signal_->wake = std::move(wake);
  signal_->count = lowSignals_;
  channel_ = channel;
  g_object_set(channel_, "buffered-amount-low-threshold", static_cast<guint64>(low_), nullptr);  // GStreamer's name
  handler_ = g_signal_connect_data(channel_, "on-buffered-amount-low",                           // GStreamer's signal
                                   G_CALLBACK(&ChannelPacer::OnLowCb), new std::shared_ptr<Signal>(signal_),
                                   &ChannelPacer::ReleaseSignal, GConnectFlags(0));
  waiting_ = false;
}

void ChannelPacer::Detach() {
  if (channel_ && handler_ != 0) g_signal_handler_disconnect(channel_, handler_);
  handler_ = 0;
  channel_ = nullptr;
  signal_.reset();
  pieces_.clear();
  pendingBytes_ = 0;
  waiting_ = false;
}

// The pieces share one copy of the message. 150,000 bytes become an announcement and pieces of
// 65,536, 65,536 and 18,928; the announcement's text is not counted in pendingBytes_.
void ChannelPacer::Push(std::vector<uint8_t> message) {
  const size_t size = message.size();
  auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(message));
  if (NeedsAnnouncement(size)) {
    Piece announcement;
    announcement.text = BuildAnnouncement(size);
    pieces_.push_back(std::move(announcement));
  }
  for (auto part : SplitPieces(size)) {
    Piece piece;
    piece.message = shared;
    piece.offset = part.first;
    piece.length = part.second;
    pieces_.push_back(std::move(piece));
  }
  pendingBytes_ += size;
}

uint64_t ChannelPacer::Buffered() const {
  guint64 amount = 0;
  g_object_get(channel_, "buffered-amount", &amount, nullptr);  // GStreamer's name
  return amount;
}

bool ChannelPacer::SendPiece(const Piece& piece) {
  GError* error = nullptr;
  gboolean sent;
  if (!piece.text.empty()) {
    sent = gst_webrtc_data_channel_send_string_full(channel_, piece.text.c_str(), &error);
  } else {
    // g_bytes_new copies the range, so the piece may be dropped as soon as the send returns.
    GBytes* bytes = g_bytes_new(piece.message->data() + piece.offset, piece.length);
    sent = gst_webrtc_data_channel_send_data_full(channel_, bytes, &error);
    g_bytes_unref(bytes);
  }
  if (!sent) {
    LOG_INFO("streamlink: the data channel refused a message: %s", error ? error->message : "");
    if (error) g_error_free(error);
    return false;
  }
  return true;
}

bool ChannelPacer::Pump() {
  if (!channel_ || pieces_.empty()) return true;
  if (waiting_) {
    // The exchange consumes the signal, so one signal ends one wait.
    const bool signalled = signal_->low.exchange(false);
    const bool stalled = Clock::now() - waitSince_ >= std::chrono::milliseconds(kStallMs);
    if (!signalled && !stalled) {
      std::lock_guard<std::mutex> lock(statsMu_);
      stats_.idlePasses++;
      return true;
    }
    waiting_ = false;
    std::lock_guard<std::mutex> lock(statsMu_);
    if (signalled) {
      stats_.resumes++;
    } else {
      stats_.stallChecks++;
      LOG_INFO("streamlink: the data channel took nothing for %d ms", kStallMs);
    }
  }
  uint64_t buffered = Buffered();
  while (!pieces_.empty()) {
    const Piece& piece = pieces_.front();
    if (buffered > 0 && buffered + piece.Size() > high_) {
      // Full. The signal comes when the amount falls under the low mark;
      // it may have fallen there already, before the flag was cleared.
      signal_->low = false;
      buffered = Buffered();
      // Below the low mark the next piece is sure to fit, as high_ is at least two pieces above
      // low_, so this retry cannot spin.
      if (buffered < low_) continue;
      waiting_ = true;
      waitSince_ = Clock::now();
      std::lock_guard<std::mutex> lock(statsMu_);
      stats_.waits++;
      return true;
    }
    if (!SendPiece(piece)) {
      pieces_.clear();
      pendingBytes_ = 0;
      return false;
    }
    // `piece` refers to the queue's front, so its length is read before pop_front destroys it.
    const size_t bytes = piece.text.empty() ? piece.length : 0;
    pieces_.pop_front();
    pendingBytes_ -= bytes;
    buffered = Buffered();
    std::lock_guard<std::mutex> lock(statsMu_);
    stats_.bytesSent += bytes;
    stats_.maxBuffered = std::max<uint64_t>(stats_.maxBuffered, buffered);
  }
  return true;
}

PacingStats ChannelPacer::Stats() const {
  PacingStats out;
  {
    std::lock_guard<std::mutex> lock(statsMu_);
    out = stats_;
  }
  out.lowSignals = lowSignals_->load();
  return out;
}

void ChannelPacer::OnLowCb(GstWebRTCDataChannel*, gpointer data) {
  Signal& signal = **static_cast<std::shared_ptr<Signal>*>(data);
  (*signal.count)++;
  // The flag is set before the wake, so that a Pump started by the wake finds it.
  signal.low = true;
  if (signal.wake) signal.wake();
}

void ChannelPacer::ReleaseSignal(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Signal>*>(data); }

}  // namespace streamlink
