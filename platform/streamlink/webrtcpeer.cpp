#include "webrtcpeer.h"

#include <gst/app/gstappsrc.h>
#include <gst/sdp/sdp.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "gstlink.h"
#include "rtcsignal.h"
#include "streamlink.h"
#include "tracery.h"

namespace streamlink {
namespace {

constexpr size_t kMaxMessage = 32u * 1024u * 1024u - 4u;
// webrtcbin's replies are awaited while it works (a stop ends the wait): the
// first link's one-time set-up may take many seconds on a loaded machine.
// The limit only guards against a reply that never comes.
constexpr int kPromiseLimitMs = WebRtcPeer::kAnswerLimitMs;
// The PC's stop message on the ping channel, which this end echoes.
constexpr uint8_t kStopMark = 'S';
// This end's stop message, which the PC echoes (awaited for the options'
// stopAnswerMs).
constexpr uint8_t kPeerStopMark = 'Q';

int64_t SteadyUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool HaveFactory(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (!f) return false;
  gst_object_unref(f);
  return true;
}

}  // namespace

WebRtcPeer::WebRtcPeer(std::string name, WebRtcPeerOptions options)
    : name_(std::move(name)),
      options_(std::move(options)),
      inbox_(std::make_shared<LinkInbox>()),
      assembler_(kMaxMessage),
      pacer_(options_.sendHighMark, options_.sendLowMark) {}

WebRtcPeer::~WebRtcPeer() {
  Stop();
  if (bus_) gst_object_unref(bus_);
}

bool WebRtcPeer::MessagesWaiting() const { return bus_ && gst_bus_have_pending(bus_); }

GstBusSyncReply WebRtcPeer::OnBusMessageCb(GstBus*, GstMessage* message, gpointer data) {
  gstlink::LogBusProblem("webrtc peer", *static_cast<const std::string*>(data), message);
  // A dropped message is the handler's to release.
  gst_message_unref(message);
  return GST_BUS_DROP;
}

void WebRtcPeer::SetDataHandler(DataHandler handler) { onData_ = std::move(handler); }
void WebRtcPeer::SetStateHandler(StateHandler handler) { onState_ = std::move(handler); }
void WebRtcPeer::SetCandidateHandler(CandidateHandler handler) { onCandidate_ = std::move(handler); }

bool WebRtcPeer::AcceptOffer(const std::string& offer, std::string* answer, int timeoutMs) {
  rtcsignal::SessionDescription d;
  if (!rtcsignal::ParseDescription(offer, "offer", &d)) return false;
  bool h265 = d.offersH265 && !d.offersH264;
  if (h265 && (!gstlink::EnsureGst() || !HaveFactory("x265enc"))) h265 = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (offerTaken_) return false;
    offerTaken_ = true;
  }
  thread_ = std::thread(&WebRtcPeer::Run, this);
  inbox_->Post([this, sdp = d.sdp, h265] { Answer(sdp, h265); });
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return answered_ || stop_.load(); });
  if (!answered_ || answer_.empty()) return false;
  if (answer) *answer = answer_;
  return true;
}

bool WebRtcPeer::AddRemoteCandidate(const std::string& text) {
  rtcsignal::Candidate c;
  if (!rtcsignal::ParseCandidate(text, &c)) return false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    counters_.remoteCandidates++;
  }
  if (c.line.empty()) return true;
  inbox_->Post([this, c] {
    if (webrtc_) g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(c.mlineIndex), c.line.c_str());
  });
  return true;
}

bool WebRtcPeer::WaitConnected(int timeoutMs) {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return up_.load() && open_; });
}

bool WebRtcPeer::WaitChannelOpen(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(mu_);
  // In short steps: the link's state changes without the lock.
  while (!open_ && up_.load() && !stop_ && std::chrono::steady_clock::now() < until)
    cv_.wait_for(lock, std::chrono::milliseconds(20));
  return open_;
}

std::string WebRtcPeer::Codec() const {
  std::lock_guard<std::mutex> lock(mu_);
  return codec_;
}

int WebRtcPeer::SendFrame(int format, int width, int height, uint32_t timestampMs, const uint8_t* y,
                          const uint8_t* u, const uint8_t* v) {
  if (format != kRtcFormatI420 || width <= 0 || height <= 0 || (width & 1) || (height & 1) || !y || !u || !v)
    return -2;
  if (!up_ || options_.encodedInput) return -1;
  size_t ySize = static_cast<size_t>(width) * height;
  size_t cSize = ySize / 4;
  GstBuffer* buffer = gst_buffer_new_allocate(nullptr, ySize + 2 * cSize, nullptr);
  GstMapInfo map;
  gst_buffer_map(buffer, &map, GST_MAP_WRITE);
  std::memcpy(map.data, y, ySize);
  std::memcpy(map.data + ySize, u, cSize);
  std::memcpy(map.data + ySize + cSize, v, cSize);
  gst_buffer_unmap(buffer, &map);
  std::lock_guard<std::mutex> lock(mu_);
  if (!appsrc_) {
    gst_buffer_unref(buffer);
    return -1;
  }
  if (width != srcWidth_ || height != srcHeight_) {
    GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                                        "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 60, 1, nullptr);
    gst_app_src_set_caps(GST_APP_SRC(appsrc_), caps);
    gst_caps_unref(caps);
    srcWidth_ = width;
    srcHeight_ = height;
  }
  // The appsrc stamps each frame with the pipeline's clock; the nominal 60
  // frames a second only guide the encoders' rate control (x265 needs one).
  (void)timestampMs;
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) != GST_FLOW_OK) return -1;
  counters_.framesSent++;
  counters_.frameBytesSent += ySize + 2 * cSize;
  return 0;
}

int WebRtcPeer::SendEncoded(const uint8_t* data, size_t size, bool keyFrame) {
  if (!data || size == 0) return -2;
  if (!options_.encodedInput || !up_) return -1;
  GstBuffer* buffer = gst_buffer_new_memdup(data, size);
  if (!keyFrame) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  std::lock_guard<std::mutex> lock(mu_);
  if (!appsrc_) {
    gst_buffer_unref(buffer);
    return -1;
  }
  if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) != GST_FLOW_OK) return -1;
  counters_.framesSent++;
  counters_.frameBytesSent += size;
  return 0;
}

int WebRtcPeer::SendData(const void* data, size_t size, uint32_t tag) {
  (void)tag;
  return SendDataWaiting(data, size, std::chrono::steady_clock::time_point::min());
}

int WebRtcPeer::SendDataWaiting(const void* data, size_t size, std::chrono::steady_clock::time_point deadline) {
  if (size > kMaxMessage || (size > 0 && !data)) return -2;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // The pacer's count changes on the end's thread, which takes mu_ before
    // it wakes a waiter.
    auto full = [&] {
      return options_.sendBacklog != 0 && outBytes_ + pacer_.PendingBytes() + size > options_.sendBacklog &&
             (outBytes_ != 0 || pacer_.PendingBytes() != 0);
    };
    if (open_ && full() && !stop_ && std::this_thread::get_id() != thread_.get_id()) {
      ++roomWaiters_;
      room_.wait_until(lock, deadline, [&] { return stop_ || !open_ || !full(); });
      --roomWaiters_;
    }
    if (!open_ || stop_) return -1;
    if (full()) return -3;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    outQueue_.emplace_back(p, p + size);
    outBytes_ += size;
    counters_.dataSent++;
    counters_.dataBytesSent += size;
  }
  inbox_->Wake();
  return 0;
}

void WebRtcPeer::Stop() {
  {
    // Under the lock, so that a waiting AcceptOffer sees it.
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  inbox_->Wake();
  {
    std::lock_guard<std::mutex> lock(mu_);
    room_.notify_all();
  }
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) return;  // ends after the handler returns
    thread_.join();
  }
}

RemoteEndCounters WebRtcPeer::Counters() const {
  std::lock_guard<std::mutex> lock(mu_);
  return counters_;
}

void WebRtcPeer::Run() {
  while (!stop_) {
    auto tasks = inbox_->Take(std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    for (auto& task : tasks) {
      if (stop_) break;
      task();
    }
    if (stop_) break;
    SendQueued();
    // The PC pings at least every second once its channels are open; a PC
    // that went away without a word (its stop message and channel resets
    // lost, or the process gone) is not reported by ICE in time. One that
    // stopped before its channels opened never pinged and could send no
    // stop message: its silence counts from the link's coming up. While
    // this end holds the channels back no ping can arrive; the silence then
    // counts from their release. heardUs_ is read after the hold, which a
    // release ends only once it has moved heardUs_.
    if (up_ && !ChannelHeld() && SteadyUs() - heardUs_.load() > kPcSilenceMs * 1000LL) {
      LOG_WARNING("webrtc peer [%s]: nothing heard from the PC for %d ms", name_.c_str(), kPcSilenceMs);
      {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = false;
        room_.notify_all();
      }
      SetUp(false, kRtcErrorDisconnected);
    }
  }
  inbox_->Close();
  TellPcStopping();
  TearDown();
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
    room_.notify_all();
    answered_ = true;
  }
  up_ = false;
  cv_.notify_all();
}

bool WebRtcPeer::Build(bool h265) {
  if (!gstlink::EnsureGst()) return false;
  pipeline_ = gst_pipeline_new(nullptr);
  // Nothing waits for the pipeline's messages: each is read as it is posted
  // (errors and warnings logged) and dropped. A bus that nobody reads keeps
  // every message for as long as the pipeline lives, and a running game posts
  // them all along (tags from every stream, among others); a flushing bus is
  // no way out, as the pipeline clears the flag when it starts.
  bus_ = gst_element_get_bus(pipeline_);
  gst_bus_set_sync_handler(bus_, &WebRtcPeer::OnBusMessageCb, new std::string(name_),
                           [](gpointer name) { delete static_cast<std::string*>(name); });
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!webrtc_) return false;
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  if (options_.relayOnly) g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  for (const std::string& uri : options_.turnUris) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &added);
  }
  gstlink::ConfigureIce(webrtc_, options_.iceAddresses);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // webrtcbin adds its SCTP elements when the offer brings the data
    // channels' section.
    if (options_.holdChannel)
      handlers_.emplace_back(G_OBJECT(pipeline_), g_signal_connect(pipeline_, "deep-element-added",
                                                                   G_CALLBACK(&WebRtcPeer::OnElementAddedCb), this));
    handlers_.emplace_back(G_OBJECT(webrtc_), g_signal_connect(webrtc_, "on-ice-candidate",
                                                               G_CALLBACK(&WebRtcPeer::OnIceCandidateCb), this));
    handlers_.emplace_back(G_OBJECT(webrtc_), g_signal_connect(webrtc_, "notify::connection-state",
                                                               G_CALLBACK(&WebRtcPeer::OnStateNotifyCb), this));
    handlers_.emplace_back(G_OBJECT(webrtc_), g_signal_connect(webrtc_, "on-data-channel",
                                                               G_CALLBACK(&WebRtcPeer::OnDataChannelCb), this));
  }

  // Video: the frames given to SendFrame, encoded for low latency, or the
  // encoded frames given to SendEncoded as they are.
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  GstElement* pay = gst_element_factory_make(h265 ? "rtph265pay" : "rtph264pay", nullptr);
  GstElement* rtpCaps = gst_element_factory_make("capsfilter", nullptr);
  GstElement* convert = nullptr;
  GstElement* enc = nullptr;
  GstElement* encCaps = nullptr;
  if (!options_.encodedInput) {
    convert = gst_element_factory_make("videoconvert", nullptr);
    enc = gst_element_factory_make(h265 ? "x265enc" : options_.h264Encoder.c_str(), nullptr);
    encCaps = gst_element_factory_make("capsfilter", nullptr);
  }
  if (!src || !pay || !rtpCaps || (!options_.encodedInput && (!convert || !enc || !encCaps))) {
    for (GstElement* e : {src, convert, enc, encCaps, pay, rtpCaps})
      if (e) gst_object_unref(e);
    return false;
  }
  if (options_.encodedInput) {
    // Every encoded frame is needed by the ones after it: none is dropped.
    GstCaps* c = gst_caps_from_string(h265 ? "video/x-h265,stream-format=byte-stream,alignment=au"
                                           : "video/x-h264,stream-format=byte-stream,alignment=au");
    g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "caps", c, nullptr);
    gst_caps_unref(c);
  } else {
    g_object_set(src, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-buffers",
                 static_cast<guint64>(4), "leaky-type", 2 /* downstream: the oldest goes */, nullptr);
  }
  if (options_.encodedInput) {
    // Encoded beforehand, with the settings below.
  } else if (h265) {
    gst_util_set_object_arg(G_OBJECT(enc), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(enc), "speed-preset", "ultrafast");
    g_object_set(enc, "bitrate", options_.bitrateKbps, "key-int-max", 60, "option-string", "bframes=0", nullptr);
  } else if (options_.h264Encoder == "x264enc") {
    gst_util_set_object_arg(G_OBJECT(enc), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(enc), "speed-preset", "ultrafast");
    g_object_set(enc, "bitrate", options_.bitrateKbps, "key-int-max", 60, "bframes", 0, nullptr);
    GstCaps* c = gst_caps_from_string("video/x-h264,profile=constrained-baseline");
    g_object_set(encCaps, "caps", c, nullptr);
    gst_caps_unref(c);
  }
  g_object_set(pay, "config-interval", -1, "pt", h265 ? 97 : 96, nullptr);
  if (!h265) gst_util_set_object_arg(G_OBJECT(pay), "aggregate-mode", "none");
  GstCaps* rc = gst_caps_from_string(
      h265 ? "application/x-rtp,media=video,encoding-name=H265,payload=97,clock-rate=90000"
           : "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000");
  g_object_set(rtpCaps, "caps", rc, nullptr);
  gst_caps_unref(rc);
  if (options_.encodedInput) {
    gst_bin_add_many(GST_BIN(pipeline_), src, pay, rtpCaps, nullptr);
    if (!gst_element_link_many(src, pay, rtpCaps, nullptr)) return false;
  } else {
    gst_bin_add_many(GST_BIN(pipeline_), src, convert, enc, encCaps, pay, rtpCaps, nullptr);
    if (!gst_element_link_many(src, convert, enc, encCaps, pay, rtpCaps, nullptr)) return false;
  }
  if (!gst_element_link(rtpCaps, webrtc_)) return false;

  // Audio: a tone.
  GstElement* tone = gst_element_factory_make("audiotestsrc", nullptr);
  GstElement* aconv = gst_element_factory_make("audioconvert", nullptr);
  GstElement* ares = gst_element_factory_make("audioresample", nullptr);
  GstElement* opus = gst_element_factory_make("opusenc", nullptr);
  GstElement* apay = gst_element_factory_make("rtpopuspay", nullptr);
  GstElement* aCaps = gst_element_factory_make("capsfilter", nullptr);
  if (!tone || !aconv || !ares || !opus || !apay || !aCaps) {
    for (GstElement* e : {tone, aconv, ares, opus, apay, aCaps})
      if (e) gst_object_unref(e);
    return false;
  }
  g_object_set(tone, "is-live", TRUE, "freq", 440.0, "volume", 0.2, nullptr);
  g_object_set(apay, "pt", 111, nullptr);
  GstCaps* ac = gst_caps_from_string(
      "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2");
  g_object_set(aCaps, "caps", ac, nullptr);
  gst_caps_unref(ac);
  gst_bin_add_many(GST_BIN(pipeline_), tone, aconv, ares, opus, apay, aCaps, nullptr);
  if (!gst_element_link_many(tone, aconv, ares, opus, apay, aCaps, nullptr)) return false;
  if (!gst_element_link(aCaps, webrtc_)) return false;

  // Both streams only send.
  GstIterator* it = gst_element_iterate_sink_pads(webrtc_);
  GValue item = G_VALUE_INIT;
  while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
    GstPad* pad = GST_PAD(g_value_get_object(&item));
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_object_get(pad, "transceiver", &trans, nullptr);
    if (trans) {
      g_object_set(trans, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
      gst_object_unref(trans);
    }
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(it);

  {
    std::lock_guard<std::mutex> lock(mu_);
    appsrc_ = src;
    codec_ = h265 ? "H265" : "H264";
  }
  return gst_element_set_state(pipeline_, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void WebRtcPeer::Answer(const std::string& text, bool h265) {
  std::string result;
  if (Build(h265)) {
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), static_cast<guint>(text.size()),
                                     sdp) == GST_SDP_OK) {
      GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
      gstlink::WaitablePromise remote;
      g_signal_emit_by_name(webrtc_, "set-remote-description", offer, remote.get());
      const GstStructure* reply = nullptr;
      bool ok = remote.Wait(kPromiseLimitMs, stop_, &reply) && !(reply && gst_structure_has_field(reply, "error"));
      gst_webrtc_session_description_free(offer);
      if (ok) {
        gstlink::WaitablePromise create;
        if (options_.answerHoldMs > 0) create.HoldReplyFor(options_.answerHoldMs);
        g_signal_emit_by_name(webrtc_, "create-answer", nullptr, create.get());
        reply = nullptr;
        GstWebRTCSessionDescription* answer = nullptr;
        if (create.Wait(kPromiseLimitMs, stop_, &reply) && reply && !options_.refuseAnswer)
          gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
        if (answer) {
          gstlink::WaitablePromise local;
          g_signal_emit_by_name(webrtc_, "set-local-description", answer, local.get());
          if (local.Wait(kPromiseLimitMs, stop_, nullptr)) {
            gchar* s = gst_sdp_message_as_text(answer->sdp);
            std::string answerSdp = s ? s : "";
            g_free(s);
            for (size_t pos = answerSdp.find("a=mid:"); pos != std::string::npos;
                 pos = answerSdp.find("a=mid:", pos + 1)) {
              size_t end = answerSdp.find_first_of("\r\n", pos);
              mids_.push_back(answerSdp.substr(pos + 6, end == std::string::npos ? std::string::npos : end - pos - 6));
            }
            result = rtcsignal::BuildDescription("answer", answerSdp);
          }
          gst_webrtc_session_description_free(answer);
        }
      }
    } else {
      gst_sdp_message_free(sdp);
    }
  }
  if (result.empty()) LOG_WARNING("webrtc peer [%s]: no answer made", name_.c_str());
  {
    std::lock_guard<std::mutex> lock(mu_);
    answered_ = true;
    answer_ = result;
  }
  cv_.notify_all();
}

void WebRtcPeer::TearDown() {
  if (!pipeline_) return;
  // A held channel's packets would keep the encoder's thread waiting while
  // the pipeline stops.
  ReleaseChannel();
  gstlink::StopPipeline(pipeline_);
  std::vector<std::pair<GObject*, gulong>> handlers;
  std::vector<GstWebRTCDataChannel*> channels;
  {
    std::lock_guard<std::mutex> lock(mu_);
    handlers.swap(handlers_);
    channels.swap(channels_);
    appsrc_ = nullptr;
  }
  for (auto& h : handlers) g_signal_handler_disconnect(h.first, h.second);
  pacer_.Detach();
  for (GstWebRTCDataChannel* c : channels) gst_object_unref(c);
  channel_ = ping_ = nullptr;
  gstlink::ReleasePipeline(pipeline_);
  pipeline_ = webrtc_ = nullptr;
}

// A game machine that ends the game stops its end at once: the PC is told on
// the ping channel, so that its own stop does not wait for an answer that a
// stopped end cannot give. The PC's echo is awaited (at most stopAnswerMs)
// so that the message has left before the pipeline stops. Nothing is sent
// when the link is down or the PC, having stopped first, has had its echo.
void WebRtcPeer::TellPcStopping() {
  if (!ping_) return;
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(ping_, "ready-state", &state, nullptr);
  if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) return;
  bool pcFirst;
  {
    std::lock_guard<std::mutex> lock(mu_);
    pcFirst = pcStopped_;
  }
  // A PC whose stop message was echoed has what it waits for once the echo
  // has left: it then closes its ping channel, which this end waits for
  // (at most stopAnswerMs), so that stopping the pipeline does not drop an
  // echo still on its way. One whose message came as this end began to stop
  // learns of this stop instead.
  if (pcFirst && pcStopEchoed_) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.stopAnswerMs);
    for (;;) {
      g_object_get(ping_, "ready-state", &state, nullptr);
      if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN || std::chrono::steady_clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  if (!pcFirst && !up_) return;
  const uint8_t stop = kPeerStopMark;
  GBytes* bytes = g_bytes_new(&stop, 1);
  gst_webrtc_data_channel_send_data(ping_, bytes);
  g_bytes_unref(bytes);
  std::unique_lock<std::mutex> lock(mu_);
  if (cv_.wait_for(lock, std::chrono::milliseconds(options_.stopAnswerMs), [this] { return stopAnswered_; })) return;
  LOG_INFO("webrtc peer [%s]: the PC did not answer the stop message", name_.c_str());
}

void WebRtcPeer::SetUp(bool up, int code) {
  if (up) HeardFromPc();
  up_ = up;
  if (up) everUp_ = true;
  cv_.notify_all();
  if (onState_) onState_(code);
}

void WebRtcPeer::OnConnectionState() {
  if (!webrtc_) return;
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc_, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && !up_) {
    SetUp(true, kRtcConnectMedia);
  } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
             (up_ && (state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED ||
                      state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED))) {
    if (up_ || !everUp_) SetUp(false, kRtcErrorDisconnected);
  }
}

void WebRtcPeer::OnChannel(GstWebRTCDataChannel* channel, bool ping) {
  if (ping) {
    ping_ = channel;
    return;
  }
  channel_ = channel;
  std::shared_ptr<LinkInbox> inbox = inbox_;
  pacer_.Attach(channel_, [inbox] { inbox->Wake(); });
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
  }
  cv_.notify_all();
}

// The PC closes the data channel when its link stops: the link has ended
// here too (ICE and DTLS would stay quiet).
void WebRtcPeer::OnChannelClosed(GstWebRTCDataChannel* channel) {
  if (channel != channel_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = false;
    room_.notify_all();
  }
  LOG_INFO("webrtc peer [%s]: the PC closed the data channel", name_.c_str());
  if (up_) SetUp(false, kRtcErrorDisconnected);
}

void WebRtcPeer::OnData(bool ping, bool text, std::vector<uint8_t> bytes) {
  if (ping) {
    // Echoed as it came: the PC measures the round trip, and waits for the
    // echo of its stop message before it goes.
    if (ping_) {
      GBytes* b = g_bytes_new(bytes.data(), bytes.size());
      gst_webrtc_data_channel_send_data(ping_, b);
      g_bytes_unref(b);
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      counters_.pingsAnswered++;
    }
    if (bytes.size() == 1 && bytes[0] == kStopMark) {
      pcStopEchoed_ = true;
      {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = false;
        room_.notify_all();
      }
      LOG_INFO("webrtc peer [%s]: the PC stopped its link", name_.c_str());
      if (up_) SetUp(false, kRtcErrorDisconnected);
    }
    return;
  }
  std::vector<uint8_t> whole;
  PieceAssembler::Result r = text ? assembler_.PushText(std::string(bytes.begin(), bytes.end()), &whole)
                                  : assembler_.PushData(std::move(bytes), &whole);
  if (r != PieceAssembler::Result::Whole) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    counters_.dataReceived++;
    counters_.dataBytesReceived += whole.size();
  }
  if (onData_) onData_(whole.data(), whole.size(), 0);
}

void WebRtcPeer::SendQueued() {
  std::deque<std::vector<uint8_t>> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch.swap(outQueue_);
    outBytes_ = 0;
  }
  if (channel_) {
    for (auto& message : batch) pacer_.Push(std::move(message));
    pacer_.Pump();
  }
  // What the pacer handed over is room for a waiting sender.
  std::lock_guard<std::mutex> lock(mu_);
  if (roomWaiters_ > 0) room_.notify_all();
}

void WebRtcPeer::OnIceCandidateCb(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto* self = static_cast<WebRtcPeer*>(data);
  std::string line = candidate ? candidate : "";
  if (line.rfind("a=", 0) == 0) line.erase(0, 2);
  self->inbox_->Post([self, mline, line] {
    std::string mid = mline < self->mids_.size() ? self->mids_[mline] : "";
    if (self->onCandidate_) self->onCandidate_(rtcsignal::BuildCandidate(line, mid, static_cast<int>(mline)));
  });
}

void WebRtcPeer::OnStateNotifyCb(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebRtcPeer*>(data);
  self->inbox_->Post([self] { self->OnConnectionState(); });
}

void WebRtcPeer::OnDataChannelCb(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
  // The message handlers are connected here, before the first message can
  // arrive; everything else happens on the end's thread.
  auto* self = static_cast<WebRtcPeer*>(data);
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  bool ping = label && std::strcmp(label, "kq-ping") == 0;
  bool known = label && (ping || std::strcmp(label, "kq") == 0);
  g_free(label);
  if (!known) return;
  std::lock_guard<std::mutex> lock(self->mu_);
  if (self->stop_) return;
  gst_object_ref(channel);
  self->channels_.push_back(channel);
  self->handlers_.emplace_back(
      G_OBJECT(channel), g_signal_connect(channel, "on-message-data",
                                          G_CALLBACK(ping ? &WebRtcPeer::OnPingCb : &WebRtcPeer::OnDataCb), self));
  if (!ping) {
    self->handlers_.emplace_back(G_OBJECT(channel), g_signal_connect(channel, "on-message-string",
                                                                     G_CALLBACK(&WebRtcPeer::OnTextCb), self));
    self->handlers_.emplace_back(G_OBJECT(channel),
                                 g_signal_connect(channel, "on-close", G_CALLBACK(&WebRtcPeer::OnCloseCb), self));
  }
  self->inbox_->Post([self, channel, ping] { self->OnChannel(channel, ping); });
}

void WebRtcPeer::OnCloseCb(GstWebRTCDataChannel* channel, gpointer data) {
  auto* self = static_cast<WebRtcPeer*>(data);
  self->inbox_->Post([self, channel] { self->OnChannelClosed(channel); });
}

void WebRtcPeer::OnDataCb(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto* self = static_cast<WebRtcPeer*>(data);
  gsize size = 0;
  const uint8_t* p = bytes ? static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
  std::vector<uint8_t> copy(p, p + size);
  self->inbox_->Post([self, copy = std::move(copy)]() mutable { self->OnData(false, false, std::move(copy)); });
}

void WebRtcPeer::OnTextCb(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  auto* self = static_cast<WebRtcPeer*>(data);
  size_t size = text ? std::strlen(text) : 0;
  if (size > 64) return;  // never an announcement
  std::vector<uint8_t> copy(text, text + size);
  self->inbox_->Post([self, copy = std::move(copy)]() mutable { self->OnData(false, true, std::move(copy)); });
}

void WebRtcPeer::OnPingCb(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto* self = static_cast<WebRtcPeer*>(data);
  self->HeardFromPc();
  gsize size = 0;
  const uint8_t* p = bytes ? static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
  if (size > 64) return;
  if (size == 1 && p[0] == kPeerStopMark) {
    // The echo of this end's stop message, awaited by its stopping thread;
    // never echoed back.
    {
      std::lock_guard<std::mutex> lock(self->mu_);
      self->stopAnswered_ = true;
    }
    self->cv_.notify_all();
    return;
  }
  if (size == 1 && p[0] == kStopMark) {
    // Seen here too: a stop of this end that has begun answers it.
    std::lock_guard<std::mutex> lock(self->mu_);
    self->pcStopped_ = true;
  }
  std::vector<uint8_t> copy(p, p + size);
  self->inbox_->Post([self, copy = std::move(copy)]() mutable { self->OnData(true, false, std::move(copy)); });
}

void WebRtcPeer::OnElementAddedCb(GstBin*, GstBin*, GstElement* element, gpointer data) {
  auto* self = static_cast<WebRtcPeer*>(data);
  GstElementFactory* factory = gst_element_get_factory(element);
  if (!factory || std::strcmp(GST_OBJECT_NAME(factory), "sctpenc") != 0) return;
  GstPad* pad = gst_element_get_static_pad(element, "src");
  if (!pad) return;
  std::lock_guard<std::mutex> lock(self->gateMu_);
  if (self->gateReleased_ || self->gatePad_) {
    gst_object_unref(pad);
    return;
  }
  // A blocking probe that lets everything wait: the association's packets
  // (and so the channels' opening) go on once the probe is removed.
  self->gateProbe_ = gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER |
                                        GST_PAD_PROBE_TYPE_BUFFER_LIST),
      [](GstPad*, GstPadProbeInfo*, gpointer) { return GST_PAD_PROBE_OK; }, nullptr, nullptr);
  self->gatePad_ = pad;
  LOG_INFO("webrtc peer [%s]: the data channels' packets wait", self->name_.c_str());
}

// Called on several threads at once (a ping, the link's coming up, a
// release): the latest time stays.
void WebRtcPeer::HeardFromPc() {
  const int64_t now = SteadyUs();
  int64_t seen = heardUs_.load();
  while (seen < now && !heardUs_.compare_exchange_weak(seen, now)) {
  }
}

bool WebRtcPeer::ChannelHeld() {
  if (!options_.holdChannel) return false;
  std::lock_guard<std::mutex> lock(gateMu_);
  return !gateReleased_;
}

void WebRtcPeer::ReleaseChannel() {
  GstPad* pad = nullptr;
  gulong probe = 0;
  {
    std::lock_guard<std::mutex> lock(gateMu_);
    if (gateReleased_) return;
    // The PC's pings can come from now on: its silence counts from here.
    if (options_.holdChannel) HeardFromPc();
    gateReleased_ = true;
    pad = gatePad_;
    probe = gateProbe_;
    gatePad_ = nullptr;
    gateProbe_ = 0;
  }
  if (!pad) return;
  gst_pad_remove_probe(pad, probe);
  gst_object_unref(pad);
  LOG_INFO("webrtc peer [%s]: the data channels' packets go", name_.c_str());
}

}  // namespace streamlink
