#include "webrtclink.h"

#include <gst/app/gstappsink.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <malloc.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>

#include "gstlink.h"
#include "rtcsignal.h"
#include "rtclink.h"
#include "tracery.h"

namespace streamlink {
namespace {

constexpr size_t kMaxMessage = 32u * 1024u * 1024u - 4u;
// webrtcbin's replies are awaited while it works (a stop ends the wait): the
// first link's one-time set-up may take many seconds on a loaded machine.
// The limit, as long as the session's own wait for the link, only guards
// against a reply that never comes; the link then fails with its error.
constexpr int kPromiseLimitMs = 180000;
constexpr int kJitterBufferMs = 20;
// How long a statistics query may stay unanswered: the sample is then raised
// without what the answer would have added (the candidate pair is kept).
constexpr int kStatsAnswerMs = 1000;
// How long a stopping link waits for the peer to answer the closing of the
// data channel; a peer that is gone answers nothing.
constexpr int kCloseAnswerMs = 500;
constexpr int kPingCloseMs = 200;
// The longest time between two pings (the peer's watchdog counts on them).
constexpr int kPingEveryMs = 1000;
constexpr char kDataLabel[] = "kq";
constexpr char kPingLabel[] = "kq-ping";
constexpr uint8_t kPingMark = 'P';
constexpr uint8_t kStopMark = 'S';
// The peer's stop message (a game machine that ends the game first), which
// this end echoes.
constexpr uint8_t kPeerStopMark = 'Q';

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// CPU time of the calling thread.
int64_t ThreadCpuUs() {
  struct timespec ts;
  if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The first factory of `names` this machine has (hardware decoders first).
GstElement* MakeFirst(std::initializer_list<const char*> names, std::string* chosen) {
  for (const char* name : names) {
    if (GstElement* e = gst_element_factory_make(name, nullptr)) {
      if (chosen) *chosen = name;
      return e;
    }
  }
  return nullptr;
}

// A numeric field of a statistics structure, whatever its integer type.
bool NumberField(const GstStructure* s, const char* name, double* out) {
  const GValue* v = gst_structure_get_value(s, name);
  if (!v) return false;
  if (G_VALUE_HOLDS_UINT64(v)) *out = static_cast<double>(g_value_get_uint64(v));
  else if (G_VALUE_HOLDS_INT64(v)) *out = static_cast<double>(g_value_get_int64(v));
  else if (G_VALUE_HOLDS_UINT(v)) *out = g_value_get_uint(v);
  else if (G_VALUE_HOLDS_INT(v)) *out = g_value_get_int(v);
  else if (G_VALUE_HOLDS_DOUBLE(v)) *out = g_value_get_double(v);
  else return false;
  return true;
}

std::string StringField(const GstStructure* s, const char* name) {
  const GValue* v = gst_structure_get_value(s, name);
  if (v && G_VALUE_HOLDS_STRING(v) && g_value_get_string(v)) return g_value_get_string(v);
  if (v && G_VALUE_HOLDS_ENUM(v)) {
    // Candidate types are an enum in some GStreamer versions.
    GEnumClass* klass = static_cast<GEnumClass*>(g_type_class_ref(G_VALUE_TYPE(v)));
    GEnumValue* ev = g_enum_get_value(klass, g_value_get_enum(v));
    std::string text = ev ? ev->value_nick : "";
    g_type_class_unref(klass);
    return text;
  }
  return "";
}

struct CandidateInfo {
  std::string address, type;
  int port = 0;
};

struct StatsScan {
  RtcStatsSample* sample;
  double bestBytes = -1;
  std::string localId, remoteId;
  std::map<std::string, CandidateInfo> candidates;
};

gboolean ScanStat(GQuark field, const GValue* value, gpointer data) {
  StatsScan& scan = *static_cast<StatsScan*>(data);
  if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
  const GstStructure* s = gst_value_get_structure(value);
  GstWebRTCStatsType type;
  if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr)) return TRUE;
  double n = 0;
  switch (type) {
    case GST_WEBRTC_STATS_INBOUND_RTP: {
      // The video stream is the one that carries the most bytes.
      double bytes = 0;
      NumberField(s, "bytes-received", &bytes);
      if (bytes <= scan.bestBytes) break;
      scan.bestBytes = bytes;
      scan.sample->bytesReceived = static_cast<uint64_t>(bytes);
      scan.sample->packetsReceived = NumberField(s, "packets-received", &n) ? static_cast<uint64_t>(n) : 0;
      scan.sample->packetsLost = NumberField(s, "packets-lost", &n) ? static_cast<int64_t>(n) : 0;
      scan.sample->jitterSeconds = NumberField(s, "jitter", &n) ? n : 0;
      scan.sample->pliCount = NumberField(s, "pli-count", &n) ? static_cast<uint64_t>(n) : 0;
      break;
    }
    case GST_WEBRTC_STATS_CANDIDATE_PAIR:
      if (scan.localId.empty()) {
        scan.localId = StringField(s, "local-candidate-id");
        scan.remoteId = StringField(s, "remote-candidate-id");
      }
      break;
    case GST_WEBRTC_STATS_LOCAL_CANDIDATE:
    case GST_WEBRTC_STATS_REMOTE_CANDIDATE: {
      CandidateInfo c;
      c.address = StringField(s, "address");
      c.type = StringField(s, "candidate-type");
      c.port = NumberField(s, "port", &n) ? static_cast<int>(n) : 0;
      scan.candidates[g_quark_to_string(field)] = c;
      std::string id = StringField(s, "id");
      if (!id.empty()) scan.candidates[id] = c;
      break;
    }
    default:
      break;
  }
  return TRUE;
}

// Whether a data channel takes messages. Once the peer has closed a channel
// (its ping channel may close before the main one when it stops), nothing more
// is handed to it: webrtcbin would only refuse it.
bool IsOpen(GstWebRTCDataChannel* channel) {
  if (!channel) return false;
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  g_object_get(channel, "ready-state", &state, nullptr);
  return state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN;
}

}  // namespace

WebRtcLink::WebRtcLink(std::string key, WebRtcLinkOptions options)
    : key_(std::move(key)),
      options_(std::move(options)),
      inbox_(std::make_shared<LinkInbox>()),
      buffers_(std::make_shared<BufferPool>(BufferPool::kLinkKept)),
      pacer_(options_.sendHighMark, options_.sendLowMark),
      assembler_(kMaxMessage) {
  tracery::AddSecretValue(key_);
}

WebRtcLink::~WebRtcLink() {
  if (thread_.joinable()) {
    if (OnOwnThread()) {
      thread_.detach();  // the thread is ending; it touches nothing after this
    } else {
      stop_ = true;
      inbox_->Wake();
      thread_.join();
    }
  }
}

void WebRtcLink::Start() { thread_ = std::thread(&WebRtcLink::Run, this); }

bool WebRtcLink::OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

bool WebRtcLink::Stop() {
  stop_ = true;
  inbox_->Wake();
  WakeSenders();
  if (OnOwnThread()) return false;
  Join();
  return true;
}

void WebRtcLink::Join() {
  if (thread_.joinable() && !OnOwnThread()) thread_.join();
}

int WebRtcLink::SetAnswer(const std::string& text) {
  rtcsignal::SessionDescription d;
  bool ok = rtcsignal::ParseDescription(text, "answer", &d);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (answerSet_) return -3;
    if (ok) answerSet_ = true;
  }
  if (!ok) {
    LOG_WARNING("streamlink [%s]: malformed answer (%zu bytes)", key_.c_str(), text.size());
    inbox_->Post([this] { Fail(kRtcErrorSetAnswer); });
    return -2;
  }
  inbox_->Post([this, sdp = std::move(d.sdp)] { OnAnswer(sdp); });
  return 0;
}

int WebRtcLink::AddCandidate(const std::string& text) {
  rtcsignal::Candidate c;
  if (!rtcsignal::ParseCandidate(text, &c)) {
    LOG_WARNING("streamlink [%s]: malformed remote candidate (%zu bytes)", key_.c_str(), text.size());
    inbox_->Post([this] { Fail(kRtcErrorSetAnswer); });
    return -2;
  }
  if (c.line.empty()) return 0;  // the peer's end of candidates
  inbox_->Post([this, c] { OnRemoteCandidate(c.mlineIndex, c.line); });
  return 0;
}

int WebRtcLink::Send(const void* data, int size) { return SendWaiting(data, size, Clock::time_point::min()); }

int WebRtcLink::SendWaiting(const void* data, int size, Clock::time_point deadline) {
  if (size < 0 || static_cast<size_t>(size) > kMaxMessage || (size > 0 && !data)) return -2;
  {
    std::unique_lock<std::mutex> lock(mu_);
    // The pacer's count changes on the link's thread, which takes mu_
    // before it wakes a waiter, so no wake-up is lost between the test and
    // the wait.
    auto full = [&] { return outBytes_ + pacer_.PendingBytes() + static_cast<size_t>(size) > options_.sendBacklog; };
    if (full() && open_ && !failed_ && !stop_ && !OnOwnThread()) {
      ++roomWaiters_;
      room_.wait_until(lock, deadline, [&] { return stop_ || !open_ || failed_ || !full(); });
      --roomWaiters_;
    }
    if (!open_ || failed_) return -1;
    if (full()) return stop_ ? -1 : -3;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    outQueue_.emplace_back(p, p + size);
    outBytes_ += static_cast<size_t>(size);
  }
  inbox_->Wake();
  return 0;
}

void WebRtcLink::HoldData() { holds_.fetch_add(1); }

void WebRtcLink::ReleaseData() {
  // The last release wakes the thread to deliver what it kept.
  if (holds_.fetch_sub(1) == 1) inbox_->Wake();
}

int WebRtcLink::EnableAudio(bool on) {
  inbox_->Post([this, on] {
    if (volume_) g_object_set(volume_, "mute", on ? FALSE : TRUE, nullptr);
  });
  return 0;
}

void WebRtcLink::Raise(EmCallbackEvent event, RtcEventHead* record, int64_t size, int extra) {
  if (stop_ || dead_) return;
  RtcCallBackFunc cb = LinkCallback();
  if (cb) cb(event, record, size, extra);
}

void WebRtcLink::RaiseState(EmCallbackEvent event, int code) {
  RtcStateEvent ev;
  ev.key = key_;
  Raise(event, &ev, code, 0);
}

void WebRtcLink::Fail(int code) {
  if (dead_) return;
  LOG_WARNING("streamlink [%s]: link failed (%d)", key_.c_str(), code);
  {
    std::lock_guard<std::mutex> lock(mu_);
    failed_ = true;
    open_ = false;
    outQueue_.clear();
    outBytes_ = 0;
    room_.notify_all();
  }
  RaiseState(emCallbackEvent_Error, code);
  dead_ = true;
  TearDown();
}

void WebRtcLink::Run() {
  start_ = Clock::now();
  lastActivityUs_ = NowUs();
  // The start's steps are traced (with the link's connection, the first
  // packet and frame below) so that a start's time can be read step by step.
  if (!gstlink::EnsureGst() || !Build()) {
    LOG_ERROR("streamlink [%s]: no pipeline, offer not created", key_.c_str());
    Fail(kRtcErrorCreateOffer);
  } else {
    LOG_DEBUG("streamlink [%s]: pipeline built", key_.c_str());
    if (!Offer()) {
      LOG_ERROR("streamlink [%s]: offer not created", key_.c_str());
      Fail(kRtcErrorCreateOffer);
    }
  }
  nextTick_ = Clock::now() + std::chrono::milliseconds(options_.statsIntervalMs);
  nextPing_ = Clock::now();
  const auto pingEvery = std::chrono::milliseconds(std::min(options_.statsIntervalMs, kPingEveryMs));
  while (!stop_) {
    auto tasks = inbox_->Take(std::min({nextTick_, nextPing_, Clock::now() + std::chrono::milliseconds(100)}));
    for (auto& task : tasks) {
      if (stop_) break;
      task();
    }
    if (stop_) break;
    DrainBus();
    if (dead_) continue;
    DeliverReceived();
    PullFrames();
    SendQueued();
    Clock::time_point now = Clock::now();
    if (now >= nextPing_) {
      SendPing();
      nextPing_ = now + pingEvery;
    }
    if (statsQuery_) FinishStats(now);
    if (now >= nextTick_) {
      Tick(now);
      nextTick_ = now + std::chrono::milliseconds(options_.statsIntervalMs);
    }
  }
  inbox_->Close();
  // A failed link's peer answers nothing. Otherwise the peer is told on the
  // ping channel first: the reset of a closing channel is lost when the
  // pipeline stops before SCTP has sent it (a loaded machine), a message that
  // the peer echoes is known to have arrived. A peer that leaves the ping
  // channel open is gone already: the main channel is then closed without
  // waiting for its answer.
  if (!dead_) {
    // A peer whose stop message was echoed while the link ran is gone.
    const bool peerGone = peerStopAnswered_;
    TellPeerStopping();
    if (peerGone) {
      if (IsOpen(ping_)) gst_webrtc_data_channel_close(ping_);
      CloseChannelForPeer(false);
    } else {
      // The ping channel's closing also tells that the echo of a peer that
      // is stopping has reached it; nothing more is awaited from that peer.
      const bool pingClosed = ClosePingChannel();
      CloseChannelForPeer(pingClosed && !PeerStopped());
    }
  }
  TearDown();
}

namespace {

// The peer's answer to the closing of the data channel: its own reset of the
// channel's stream, seen on webrtcbin's SCTP transport.
struct CloseAnswer {
  std::mutex mu;
  std::condition_variable cv;
  int stream = -1;
  bool answered = false;
};

void OnStreamResetCb(GObject*, guint stream, gpointer data) {
  auto& answer = *static_cast<std::shared_ptr<CloseAnswer>*>(data);
  {
    std::lock_guard<std::mutex> lock(answer->mu);
    if (static_cast<int>(stream) == answer->stream) answer->answered = true;
  }
  answer->cv.notify_all();
}

void ReleaseCloseAnswer(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<CloseAnswer>*>(data); }

}  // namespace

// Sends the stop message on the ping channel and waits, at most stopAnswerMs,
// for the peer's echo of it. False when the peer was not told or did not
// answer (it then learns from the channels' closing or its own watchdog). A
// peer that has stopped (before, or while this end waits) is answered instead.
bool WebRtcLink::TellPeerStopping() {
  if (!channelOpenRaised_ || !IsOpen(ping_)) return false;
  {
    std::lock_guard<std::mutex> lock(stopMu_);
    stopEchoed_ = false;
    stopSent_ = !peerStopped_;
  }
  if (stopSent_) {
    const uint8_t stop = kStopMark;
    GBytes* bytes = g_bytes_new(&stop, 1);
    gst_webrtc_data_channel_send_data(ping_, bytes);
    g_bytes_unref(bytes);
  }
  bool answered;
  bool echoed;
  {
    std::unique_lock<std::mutex> lock(stopMu_);
    answered = stopCv_.wait_for(lock, std::chrono::milliseconds(options_.stopAnswerMs),
                                [&] { return stopEchoed_ || peerStopped_; });
    echoed = answered && stopEchoed_;
  }
  // A wait that ran out is logged, even when the peer's own stop came as it
  // ended: the stop was held up for the whole bound.
  if (!answered) LOG_INFO("streamlink [%s]: the peer did not answer the stop message", key_.c_str());
  if (PeerStopped()) {
    AnswerPeerStop();
    return true;
  }
  return echoed;
}

bool WebRtcLink::PeerStopped() {
  std::lock_guard<std::mutex> lock(stopMu_);
  return peerStopped_;
}

// The echo of the peer's stop message, once.
void WebRtcLink::AnswerPeerStop() {
  if (peerStopAnswered_ || !IsOpen(ping_)) return;
  peerStopAnswered_ = true;
  const uint8_t stop = kPeerStopMark;
  GBytes* bytes = g_bytes_new(&stop, 1);
  gst_webrtc_data_channel_send_data(ping_, bytes);
  g_bytes_unref(bytes);
}

// The ping channel is closed first, and the link waits (at most kPingCloseMs)
// until it is: a ping still on its way out when the peer goes away fails the
// channel's source inside webrtcbin, and the source with its error message
// then outlives the pipeline. False when it was open and stayed so. A peer
// that stops meanwhile is answered.
bool WebRtcLink::ClosePingChannel() {
  if (!IsOpen(ping_)) return true;
  gst_webrtc_data_channel_close(ping_);
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kPingCloseMs);
  for (;;) {
    GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
    g_object_get(ping_, "ready-state", &state, nullptr);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) return true;
    if (!peerStopAnswered_ && PeerStopped()) AnswerPeerStop();
    if (Clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  LOG_INFO("streamlink [%s]: the ping channel did not close in time", key_.c_str());
  return false;
}

// A stopping link closes its data channel before the pipeline stops: the
// stream reset tells the peer that this end is gone (nothing else would: ICE
// and DTLS stay quiet when a pipeline stops). With waitForAnswer, waits, at
// most kCloseAnswerMs, until the peer has reset its side too, so the reset
// has left before the pipeline stops.
void WebRtcLink::CloseChannelForPeer(bool waitForAnswer) {
  if (!webrtc_ || !channel_) return;
  GstWebRTCDataChannelState state = GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED;
  gint id = -1;
  g_object_get(channel_, "ready-state", &state, "id", &id, nullptr);
  if (state != GST_WEBRTC_DATA_CHANNEL_STATE_OPEN || id < 0) return;
  if (!waitForAnswer) {
    gst_webrtc_data_channel_close(channel_);
    return;
  }
  auto answer = std::make_shared<CloseAnswer>();
  answer->stream = id;
  GObject* sctp = nullptr;
  g_object_get(webrtc_, "sctp-transport", &sctp, nullptr);
  gulong handler = 0;
  if (sctp && g_signal_lookup("stream-reset", G_OBJECT_TYPE(sctp)) != 0)
    handler = g_signal_connect_data(sctp, "stream-reset", G_CALLBACK(&OnStreamResetCb),
                                    new std::shared_ptr<CloseAnswer>(answer), &ReleaseCloseAnswer, GConnectFlags(0));
  gst_webrtc_data_channel_close(channel_);
  bool answered = false;
  {
    std::unique_lock<std::mutex> lock(answer->mu);
    answered = answer->cv.wait_for(lock, std::chrono::milliseconds(kCloseAnswerMs), [&] { return answer->answered; });
  }
  if (handler) g_signal_handler_disconnect(sctp, handler);
  if (sctp) g_object_unref(sctp);
  if (!answered) LOG_INFO("streamlink [%s]: the peer did not answer the data channel's closing", key_.c_str());
}

bool WebRtcLink::Build() {
  pipeline_ = gst_pipeline_new(nullptr);
  webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline_ || !webrtc_) {
    if (webrtc_) gst_object_unref(webrtc_);
    webrtc_ = nullptr;
    return false;
  }
  bus_ = gst_element_get_bus(pipeline_);
  gst_bin_add(GST_BIN(pipeline_), webrtc_);
  g_object_set(webrtc_, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", kJitterBufferMs, nullptr);
  if (options_.relayOnly) g_object_set(webrtc_, "ice-transport-policy", GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY, nullptr);
  if (options_.stunUrl.rfind("stun:", 0) == 0) {
    std::string stun = "stun://" + options_.stunUrl.substr(options_.stunUrl.rfind("//", 7) == 5 ? 7 : 5);
    g_object_set(webrtc_, "stun-server", stun.c_str(), nullptr);
  }
  for (const std::string& uri : options_.turnUris) {
    gboolean added = FALSE;
    g_signal_emit_by_name(webrtc_, "add-turn-server", uri.c_str(), &added);
    if (!added) LOG_WARNING("streamlink [%s]: a TURN server was not taken", key_.c_str());
  }
  gstlink::ConfigureIce(webrtc_, options_.iceAddresses);

  auto connect = [this](gpointer object, const char* signal, GCallback cb) {
    handlers_.emplace_back(G_OBJECT(object), g_signal_connect(object, signal, cb, this));
  };
  connect(webrtc_, "on-ice-candidate", G_CALLBACK(&WebRtcLink::OnIceCandidateCb));
  connect(webrtc_, "notify::connection-state", G_CALLBACK(&WebRtcLink::OnStateNotifyCb));
  connect(webrtc_, "pad-added", G_CALLBACK(&WebRtcLink::OnPadAddedCb));

  // Video: what the session asked for (H.265 or H.264), decoded to I420/NV12.
  if (options_.video) {
    codec_ = options_.h265 ? "H265" : "H264";
    GstElement* depay = gst_element_factory_make(options_.h265 ? "rtph265depay" : "rtph264depay", nullptr);
    GstElement* parse = gst_element_factory_make(options_.h265 ? "h265parse" : "h264parse", nullptr);
    GstElement* dec = options_.h265 ? MakeFirst({"vah265dec", "avdec_h265"}, &decoderName_)
                                    : MakeFirst({"vah264dec", "avdec_h264"}, &decoderName_);
    GstElement* convert = gst_element_factory_make("videoconvert", nullptr);
    appsink_ = gst_element_factory_make("appsink", nullptr);
    if (!depay || !parse || !dec || !convert || !appsink_) {
      for (GstElement* e : {depay, parse, dec, convert, appsink_})
        if (e) gst_object_unref(e);
      appsink_ = nullptr;
      return false;
    }
    if (decoderName_.rfind("avdec_", 0) == 0) {
      // Slice threading only: frame threading holds frames back (about 115 ms).
      g_object_set(dec, "thread-type", 2, nullptr);
    }
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=(string){I420,NV12}");
    g_object_set(appsink_, "caps", caps, "max-buffers", 2, "drop", TRUE, "sync", FALSE, "async", FALSE,
                 "emit-signals", TRUE, nullptr);
    gst_caps_unref(caps);
    gst_bin_add_many(GST_BIN(pipeline_), depay, parse, dec, convert, appsink_, nullptr);
    if (!gst_element_link_many(depay, parse, dec, convert, appsink_, nullptr)) return false;
    videoIn_ = depay;
    connect(appsink_, "new-sample", G_CALLBACK(&WebRtcLink::OnNewSampleCb));
    GstPad* in = gst_element_get_static_pad(dec, "sink");
    gst_pad_add_probe(in, GST_PAD_PROBE_TYPE_BUFFER, &WebRtcLink::OnDecoderInCb, this, nullptr);
    gst_object_unref(in);
    GstPad* out = gst_element_get_static_pad(dec, "src");
    gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, &WebRtcLink::OnDecoderOutCb, this, nullptr);
    gst_object_unref(out);

    if (!gstlink::AddReceiveTransceiver(webrtc_, options_.h265 ? gstlink::kH265RtpCaps : gstlink::kH264RtpCaps))
      return false;
  }

  // Audio: Opus to the desktop's output (a null sink where there is none).
  if (options_.audio) {
    GstElement* depay = gst_element_factory_make("rtpopusdepay", nullptr);
    GstElement* dec = gst_element_factory_make("opusdec", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    volume_ = gst_element_factory_make("volume", nullptr);
    GstElement* sink = gst_element_factory_make(gstlink::AudioSinkFactory(), nullptr);
    if (!depay || !dec || !convert || !resample || !volume_ || !sink) {
      for (GstElement* e : {depay, dec, convert, resample, volume_, sink})
        if (e) gst_object_unref(e);
      volume_ = nullptr;
      return false;
    }
    g_object_set(sink, "async", FALSE, nullptr);
    if (std::strcmp(gstlink::AudioSinkFactory(), "fakesink") == 0) g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipeline_), depay, dec, convert, resample, volume_, sink, nullptr);
    if (!gst_element_link_many(depay, dec, convert, resample, volume_, sink, nullptr)) return false;
    audioIn_ = depay;
    GstPad* pad = gst_element_get_static_pad(volume_, "src");
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &WebRtcLink::OnAudioBufferCb, this, nullptr);
    gst_object_unref(pad);
    if (!gstlink::AddReceiveTransceiver(webrtc_, gstlink::kOpusRtpCaps)) return false;
  }

  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return false;

  // The data channels exist before the offer is made, so the offer always
  // carries them.
  GstStructure* ordered = gst_structure_new("options", "ordered", G_TYPE_BOOLEAN, TRUE, nullptr);
  g_signal_emit_by_name(webrtc_, "create-data-channel", kDataLabel, ordered, &channel_);
  g_signal_emit_by_name(webrtc_, "create-data-channel", kPingLabel, ordered, &ping_);
  gst_structure_free(ordered);
  if (!channel_ || !ping_) return false;
  for (GstWebRTCDataChannel* ch : {channel_, ping_}) {
    connect(ch, "on-open", G_CALLBACK(&WebRtcLink::OnChannelOpenCb));
    connect(ch, "on-close", G_CALLBACK(&WebRtcLink::OnChannelCloseCb));
  }
  connect(channel_, "on-message-data", G_CALLBACK(&WebRtcLink::OnDataCb));
  connect(channel_, "on-message-string", G_CALLBACK(&WebRtcLink::OnTextCb));
  connect(ping_, "on-message-data", G_CALLBACK(&WebRtcLink::OnPingDataCb));
  return true;
}

bool WebRtcLink::Offer() {
  gstlink::WaitablePromise offerPromise;
  g_signal_emit_by_name(webrtc_, "create-offer", nullptr, offerPromise.get());
  const GstStructure* reply = nullptr;
  if (!offerPromise.Wait(kPromiseLimitMs, stop_, &reply) || !reply) return false;
  GstWebRTCSessionDescription* offer = nullptr;
  gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
  if (!offer) return false;
  gstlink::WaitablePromise localPromise;
  g_signal_emit_by_name(webrtc_, "set-local-description", offer, localPromise.get());
  bool set = localPromise.Wait(kPromiseLimitMs, stop_, nullptr);
  gchar* text = gst_sdp_message_as_text(offer->sdp);
  gst_webrtc_session_description_free(offer);
  std::string sdp = text ? text : "";
  g_free(text);
  if (!set || sdp.empty()) return false;
  // The media ids in order, for the candidates' "sdpMid".
  for (size_t pos = sdp.find("a=mid:"); pos != std::string::npos; pos = sdp.find("a=mid:", pos + 1)) {
    size_t end = sdp.find_first_of("\r\n", pos);
    mids_.push_back(sdp.substr(pos + 6, end == std::string::npos ? std::string::npos : end - pos - 6));
  }
  std::string json = rtcsignal::BuildDescription("offer", sdp);
  RtcSdpEvent ev;
  ev.key = key_;
  ev.sdp = json.c_str();
  Raise(emCallbackEvent_LocalOffer, &ev, static_cast<int64_t>(json.size()), 0);
  return true;
}

void WebRtcLink::TearDown() {
  statsQuery_.reset();  // an unanswered query is interrupted
  if (!pipeline_) return;
  // Stopping the pipeline stops every streaming thread and webrtcbin's own;
  // after that no handler of this link can run.
  gstlink::StopPipeline(pipeline_);
  DrainBus();
  if (bus_) {
    gst_bus_set_flushing(bus_, TRUE);  // whatever is posted from here on is dropped
    gst_object_unref(bus_);
    bus_ = nullptr;
  }
  for (auto& h : handlers_) g_signal_handler_disconnect(h.first, h.second);
  handlers_.clear();
  pacer_.Detach();
  if (channel_) gst_object_unref(channel_);
  if (ping_) gst_object_unref(ping_);
  channel_ = ping_ = nullptr;
  gstlink::ReleasePipeline(pipeline_);
  pipeline_ = webrtc_ = videoIn_ = audioIn_ = appsink_ = volume_ = nullptr;
  // What the link's streaming and decoder threads allocated (frames, packets)
  // is freed now, but glibc keeps it in the arenas of those threads, which
  // later links' threads may never take again: tens of MB a game, that the
  // process would hold for the rest of its run. It goes back to the system.
  const int64_t trimFrom = NowUs();
  const int64_t trimCpuFrom = ThreadCpuUs();
  malloc_trim(0);
  LOG_DEBUG("streamlink [%s]: freed memory handed back (%.1f ms, %.1f ms of CPU)", key_.c_str(),
            (NowUs() - trimFrom) / 1000.0, (ThreadCpuUs() - trimCpuFrom) / 1000.0);
}

void WebRtcLink::OnCandidate(unsigned mline, const std::string& line) {
  std::string mid = mline < mids_.size() ? mids_[mline] : "";
  std::string json = rtcsignal::BuildCandidate(line, mid, static_cast<int>(mline));
  RtcSdpEvent ev;
  ev.key = key_;
  ev.sdp = json.c_str();
  Raise(emCallbackEvent_LocalCandidate, &ev, static_cast<int64_t>(json.size()), 0);
}

void WebRtcLink::OnAnswer(const std::string& text) {
  if (!webrtc_) return;
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), static_cast<guint>(text.size()),
                                   sdp) != GST_SDP_OK) {
    gst_sdp_message_free(sdp);
    Fail(kRtcErrorSetAnswer);
    return;
  }
  GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  gstlink::WaitablePromise promise;
  g_signal_emit_by_name(webrtc_, "set-remote-description", answer, promise.get());
  const GstStructure* reply = nullptr;
  bool ok = promise.Wait(kPromiseLimitMs, stop_, &reply);
  gst_webrtc_session_description_free(answer);
  if (stop_) return;
  if (!ok || (reply && gst_structure_has_field(reply, "error"))) {
    LOG_WARNING("streamlink [%s]: the answer was not taken", key_.c_str());
    Fail(kRtcErrorSetAnswer);
    return;
  }
  answerApplied_ = true;
  for (auto& c : pendingRemote_) OnRemoteCandidate(c.first, c.second);
  pendingRemote_.clear();
}

void WebRtcLink::OnRemoteCandidate(int mline, const std::string& line) {
  if (!webrtc_) return;
  if (!answerApplied_) {
    // Signalling may bring the peer's candidates before its answer.
    if (pendingRemote_.size() < 64) pendingRemote_.emplace_back(mline, line);
    return;
  }
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(mline), line.c_str());
}

void WebRtcLink::OnConnectionState() {
  if (!webrtc_) return;
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc_, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED && !connected_) {
    connected_ = true;
    lastActivityUs_ = NowUs();
    LOG_INFO("streamlink [%s]: connected", key_.c_str());
    RaiseState(emCallbackEvent_Connect, kRtcConnectMedia);
  } else if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED ||
             (connected_ && (state == GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED ||
                             state == GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED))) {
    Fail(kRtcErrorDisconnected);
  }
}

void WebRtcLink::OnChannelOpen(GstWebRTCDataChannel* channel) {
  if (channel != channel_ || channelOpenRaised_) return;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (failed_) return;
    open_ = true;
  }
  // The signal only wakes the link's thread, which goes on sending.
  std::shared_ptr<LinkInbox> inbox = inbox_;
  pacer_.Attach(channel_, [inbox] { inbox->Wake(); });
  channelOpenRaised_ = true;
  RaiseState(emCallbackEvent_Connect, kRtcConnectDataChannel);
}

void WebRtcLink::OnChannelClosed() {
  if (channelOpenRaised_) Fail(kRtcErrorDisconnected);
}

void WebRtcLink::OnChannelData(bool ping, bool text, std::vector<uint8_t> bytes) {
  if (ping) {
    if (bytes.size() == 9 && bytes[0] == kPingMark) {
      int64_t sent = 0;
      std::memcpy(&sent, bytes.data() + 1, 8);
      int64_t rtt = NowUs() - sent;
      if (rtt >= 0 && rtt < 60 * 1000000LL) rttMs_ = static_cast<int>((rtt + 500) / 1000);
    }
    return;
  }
  received_.emplace_back(text, std::move(bytes));
  DeliverReceived();
}

void WebRtcLink::DeliverReceived() {
  // A receiver may hold the link from within the event: the next piece
  // waits for its release.
  while (!received_.empty() && holds_.load() <= 0 && !stop_ && !dead_) {
    const bool text = received_.front().first;
    std::vector<uint8_t> bytes = std::move(received_.front().second);
    received_.pop_front();
    std::vector<uint8_t> whole;
    switch (text ? assembler_.PushText(std::string(bytes.begin(), bytes.end()), &whole)
                 : assembler_.PushData(std::move(bytes), &whole)) {
      case PieceAssembler::Result::Whole: {
        RtcDataEvent ev;
        ev.key = key_;
        ev.data = whole.data();
        ev.bytes = &whole;
        ev.buffers = buffers_;
        Raise(emCallbackEvent_DataChannel, &ev, static_cast<int64_t>(whole.size()), 0);
        break;
      }
      case PieceAssembler::Result::Refused:
        LOG_WARNING("streamlink [%s]: a data-channel message was dropped (bad pieces)", key_.c_str());
        break;
      case PieceAssembler::Result::Partial:
        break;
    }
    // What no receiver kept (a piece copied into the message it belongs to,
    // or a message read during its event) is made into a later message.
    buffers_->Give(std::move(bytes));
    buffers_->Give(std::move(whole));
  }
}

void WebRtcLink::PullFrames() {
  if (!appsink_) return;
  while (GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), 0)) {
    DeliverSample(sample);
    gst_sample_unref(sample);
    if (stop_ || dead_) return;
  }
}

namespace {
// A decoded picture handed out with its planes: the sample stays referenced
// and its frame mapped until the last share goes (on whichever thread).
struct HeldPicture {
  GstSample* sample = nullptr;
  GstVideoFrame frame;
};
}  // namespace

void WebRtcLink::DeliverSample(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  GstBuffer* buffer = gst_sample_get_buffer(sample);
  GstVideoInfo info;
  if (!caps || !buffer || !gst_video_info_from_caps(&info, caps)) return;
  GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
  if (format != GST_VIDEO_FORMAT_I420 && format != GST_VIDEO_FORMAT_NV12) return;
  auto* mapped = new HeldPicture;
  if (!gst_video_frame_map(&mapped->frame, &info, buffer, GST_MAP_READ)) {
    delete mapped;
    return;
  }
  mapped->sample = gst_sample_ref(sample);
  std::shared_ptr<HeldPicture> held(mapped, [](HeldPicture* h) {
    gst_video_frame_unmap(&h->frame);
    gst_sample_unref(h->sample);
    delete h;
  });
  GstVideoFrame& frame = held->frame;
  // Even sides: a last odd row or column is left out.
  int width = GST_VIDEO_FRAME_WIDTH(&frame) & ~1;
  int height = GST_VIDEO_FRAME_HEIGHT(&frame) & ~1;
  if (width <= 0 || height <= 0) return;
  bool nv12 = format == GST_VIDEO_FORMAT_NV12;
  const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  int strides[3] = {0, 0, 0};
  int rowBytes[3] = {width, nv12 ? width : width / 2, nv12 ? 0 : width / 2};
  int planeCount = nv12 ? 2 : 3;
  bool packed = true;
  for (int i = 0; i < planeCount; ++i) {
    planes[i] = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, i));
    strides[i] = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, i);
    if (strides[i] != rowBytes[i]) packed = false;
  }
  const uint8_t* out[3] = {planes[0], planes[1], planes[2]};
  // Tightly packed, the decoder's own planes are handed out as they are.
  std::shared_ptr<const void> owner = held;
  if (!packed) {
    // The decoder's rows are padded: pack them once, into a buffer of the
    // link's that no receiver holds any more.
    if (!packed_ || packed_.use_count() > 1) packed_ = std::make_shared<std::vector<uint8_t>>();
    size_t total = static_cast<size_t>(width) * height * 3 / 2;
    packed_->resize(total);
    uint8_t* dst = packed_->data();
    for (int i = 0; i < planeCount; ++i) {
      int rows = i == 0 ? height : height / 2;
      out[i] = dst;
      for (int r = 0; r < rows; ++r) {
        std::memcpy(dst, planes[i] + static_cast<size_t>(r) * strides[i], rowBytes[i]);
        dst += rowBytes[i];
      }
    }
    owner = packed_;
  }
  frameWidth_ = width;
  frameHeight_ = height;
  RtcVideoFrameEvent ev;
  ev.key = key_;
  ev.y = out[0];
  ev.u = out[1];
  ev.v = nv12 ? nullptr : out[2];
  ev.width = width;
  ev.height = height;
  GstClockTime pts = GST_BUFFER_PTS(buffer);
  ev.timestamp = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<int>(static_cast<uint32_t>(pts / GST_MSECOND)) : 0;
  ev.format = nv12 ? kRtcFormatNV12 : kRtcFormatI420;
  ev.planes = std::move(owner);
  framesOut_++;
  Raise(emCallbackEvent_VideoFrame, &ev, static_cast<int64_t>(width) * height * 3 / 2, 0);
}

void WebRtcLink::SendQueued() {
  std::deque<std::vector<uint8_t>> batch;
  {
    std::lock_guard<std::mutex> lock(mu_);
    batch.swap(outQueue_);
    outBytes_ = 0;
  }
  if (IsOpen(channel_) && pacer_.Attached()) {
    for (auto& message : batch) pacer_.Push(std::move(message));
    pacer_.Pump();
  }
  // What the pacer handed over (or dropped) is room for a waiting sender.
  WakeSenders();
}

void WebRtcLink::WakeSenders() {
  std::lock_guard<std::mutex> lock(mu_);
  if (roomWaiters_ > 0) room_.notify_all();
}

bool WebRtcLink::SendPacing(RtcSendPacing* out) const {
  *out = pacer_.Stats();
  return true;
}

// Nothing else reads the pipeline's bus, and an unread bus keeps every
// message, and the element that posted it, for as long as the pipeline
// lives. Errors and warnings are logged; everything else is dropped.
void WebRtcLink::DrainBus() {
  if (!bus_) return;
  while (GstMessage* message = gst_bus_pop(bus_)) {
    gstlink::LogBusProblem("streamlink", key_, message);
    gst_message_unref(message);
  }
}

// A ping for the round trip; the peer echoes it, and takes a long silence
// of them for a link that went away without a word.
void WebRtcLink::SendPing() {
  if (!channelOpenRaised_ || !IsOpen(ping_)) return;
  uint8_t ping[9];
  ping[0] = kPingMark;
  int64_t sent = NowUs();
  std::memcpy(ping + 1, &sent, 8);
  GBytes* bytes = g_bytes_new(ping, sizeof ping);
  gst_webrtc_data_channel_send_data(ping_, bytes);
  g_bytes_unref(bytes);
}

void WebRtcLink::Tick(Clock::time_point now) {
  // The watchdog: a peer that went silent (killed, unplugged) is never
  // reported by ICE in time.
  if (connected_ && NowUs() - lastActivityUs_.load() > static_cast<int64_t>(options_.watchdogMs) * 1000) {
    LOG_WARNING("streamlink [%s]: nothing heard from the peer for %d ms", key_.c_str(), options_.watchdogMs);
    Fail(kRtcErrorDisconnected);
    return;
  }
  // A query still under way is not asked again.
  if (!connected_ || statsQuery_) return;
  statsPending_ = RtcStatsSample();
  SampleCounters(&statsPending_);
  statsPending_.atMicros =
      static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count());
  statsAsked_ = now;
  // Answered on webrtcbin's thread, which may be slow to get to it on a
  // loaded machine: the link's thread goes on delivering frames meanwhile
  // (a wait here held them back, and the sink kept only the newest two).
  if (webrtc_) {
    statsQuery_ = std::make_unique<gstlink::PostedPromise>(inbox_);
    g_signal_emit_by_name(webrtc_, "get-stats", nullptr, statsQuery_->get());
  }
  FinishStats(now);
}

void WebRtcLink::FinishStats(Clock::time_point now) {
  if (statsQuery_) {
    const GstStructure* reply = nullptr;
    const bool answered = statsQuery_->Answered(&reply) &&
                          now - statsAsked_ >= std::chrono::milliseconds(options_.statsAnswerDelayMs);
    if (!answered && now - statsAsked_ < std::chrono::milliseconds(kStatsAnswerMs)) return;
    if (answered && reply) ScanStatsReply(reply, &statsPending_);
    statsQuery_.reset();  // interrupted when unanswered
  }
  std::string text = BuildStatsText(MapRtcStats(lastSample_, statsPending_));
  lastSample_ = statsPending_;
  RtcStatsEvent ev;
  ev.key = key_;
  ev.text = text.c_str();
  Raise(emCallbackEvent_Statistics, &ev, static_cast<int64_t>(text.size()), 0);
}

void WebRtcLink::SampleCounters(RtcStatsSample* sample) {
  sample->framesReceived = framesIn_.load();
  sample->framesDecoded = framesDecoded_.load();
  sample->framesOutput = framesOut_.load();
  sample->decodeMicrosTotal = decodeMicros_.load();
  sample->frameWidth = frameWidth_;
  sample->frameHeight = frameHeight_;
  sample->codec = codec_;
  sample->decoder = decoderName_;
  sample->rttMs = rttMs_;
  sample->jitterBufferMs = kJitterBufferMs;
  // The candidate pair does not change while the link is up: a query that
  // does not answer in time (a loaded machine) keeps the one already read.
  sample->localType = lastSample_.localType;
  sample->localAddress = lastSample_.localAddress;
  sample->localPort = lastSample_.localPort;
  sample->remoteType = lastSample_.remoteType;
  sample->remoteAddress = lastSample_.remoteAddress;
  sample->remotePort = lastSample_.remotePort;
}

void WebRtcLink::ScanStatsReply(const GstStructure* reply, RtcStatsSample* sample) {
  StatsScan scan;
  scan.sample = sample;
  gst_structure_foreach(reply, &ScanStat, &scan);
  auto local = scan.candidates.find(scan.localId);
  auto remote = scan.candidates.find(scan.remoteId);
  if (local != scan.candidates.end()) {
    sample->localType = local->second.type;
    sample->localAddress = local->second.address;
    sample->localPort = local->second.port;
  }
  if (remote != scan.candidates.end()) {
    sample->remoteType = remote->second.type;
    sample->remoteAddress = remote->second.address;
    sample->remotePort = remote->second.port;
  }
}

void WebRtcLink::LinkVideoPad(GstPad* pad) {
  if (!videoIn_) return;
  GstPad* sink = gst_element_get_static_pad(videoIn_, "sink");
  if (!gst_pad_is_linked(sink)) {
    // The first packet to reach the depayloader is traced, once.
    gst_pad_add_probe(sink, GST_PAD_PROBE_TYPE_BUFFER, &WebRtcLink::OnFirstVideoPacketCb, this, nullptr);
    if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK)
      LOG_WARNING("streamlink [%s]: the video stream could not be linked", key_.c_str());
  }
  gst_object_unref(sink);
}

void WebRtcLink::LinkAudioPad(GstPad* pad) {
  if (!audioIn_) return;
  GstPad* sink = gst_element_get_static_pad(audioIn_, "sink");
  if (!gst_pad_is_linked(sink) && gst_pad_link(pad, sink) != GST_PAD_LINK_OK)
    LOG_WARNING("streamlink [%s]: the audio stream could not be linked", key_.c_str());
  gst_object_unref(sink);
}

// ---- GStreamer's threads: post, count, never raise.

void WebRtcLink::OnIceCandidateCb(GstElement*, guint mline, gchar* candidate, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  std::string line = candidate ? candidate : "";
  if (line.rfind("a=", 0) == 0) line.erase(0, 2);
  self->inbox_->Post([self, mline, line] { self->OnCandidate(mline, line); });
}

void WebRtcLink::OnStateNotifyCb(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  self->inbox_->Post([self] { self->OnConnectionState(); });
}

void WebRtcLink::OnPadAddedCb(GstElement*, GstPad* pad, gpointer data) {
  // The branches were built before the offer; a new stream is only linked to
  // its branch (a pad link, no call into webrtcbin), so that its first packets
  // are not refused while the link's thread is busy.
  auto* self = static_cast<WebRtcLink*>(data);
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  std::string media;
  if (caps && gst_caps_get_size(caps) > 0) {
    const gchar* m = gst_structure_get_string(gst_caps_get_structure(caps, 0), "media");
    if (m) media = m;
  }
  if (caps) gst_caps_unref(caps);
  if (media == "video") self->LinkVideoPad(pad);
  else if (media == "audio") self->LinkAudioPad(pad);
}

void WebRtcLink::OnChannelOpenCb(GstWebRTCDataChannel* channel, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  self->inbox_->Post([self, channel] { self->OnChannelOpen(channel); });
}

void WebRtcLink::OnChannelCloseCb(GstWebRTCDataChannel* channel, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  self->inbox_->Post([self, channel] {
    if (channel == self->channel_) self->OnChannelClosed();
  });
}

void WebRtcLink::OnDataCb(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  self->lastActivityUs_ = NowUs();
  gsize size = 0;
  const uint8_t* p = bytes ? static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
  // Made in a buffer a receiver gave back, when there is one.
  std::vector<uint8_t> copy = self->buffers_->Copy(p, size);
  self->inbox_->Post([self, copy = std::move(copy)]() mutable { self->OnChannelData(false, false, std::move(copy)); });
}

void WebRtcLink::OnPingDataCb(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  self->lastActivityUs_ = NowUs();
  gsize size = 0;
  const uint8_t* p = bytes ? static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
  if (size > 64) return;
  if (size == 1 && p[0] == kStopMark) {
    // The echo of the stop message, awaited by the stopping thread (the
    // inbox is closed by then).
    {
      std::lock_guard<std::mutex> lock(self->stopMu_);
      if (self->stopSent_) self->stopEchoed_ = true;
    }
    self->stopCv_.notify_all();
    return;
  }
  if (size == 1 && p[0] == kPeerStopMark) {
    // The peer has stopped: a stopping thread waits for nothing more from it,
    // and the echo goes out from the link's thread.
    {
      std::lock_guard<std::mutex> lock(self->stopMu_);
      self->peerStopped_ = true;
    }
    self->stopCv_.notify_all();
    self->inbox_->Post([self] {
      LOG_INFO("streamlink [%s]: the peer stopped its link", self->key_.c_str());
      self->AnswerPeerStop();
    });
    return;
  }
  std::vector<uint8_t> copy(p, p + size);
  self->inbox_->Post([self, copy = std::move(copy)]() mutable { self->OnChannelData(true, false, std::move(copy)); });
}

void WebRtcLink::OnTextCb(GstWebRTCDataChannel*, gchar* text, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  self->lastActivityUs_ = NowUs();
  size_t size = text ? std::strlen(text) : 0;
  if (size > 64) return;  // never an announcement
  std::vector<uint8_t> copy(text, text + size);
  self->inbox_->Post([self, copy = std::move(copy)]() mutable { self->OnChannelData(false, true, std::move(copy)); });
}

GstFlowReturn WebRtcLink::OnNewSampleCb(GstElement*, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  self->lastActivityUs_ = NowUs();
  self->inbox_->Wake();
  return GST_FLOW_OK;
}

GstPadProbeReturn WebRtcLink::OnAudioBufferCb(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  self->audioBuffers_++;
  self->lastActivityUs_ = NowUs();
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebRtcLink::OnFirstVideoPacketCb(GstPad*, GstPadProbeInfo*, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  LOG_DEBUG("streamlink [%s]: first video packet reached the depayloader", self->key_.c_str());
  return GST_PAD_PROBE_REMOVE;
}

GstPadProbeReturn WebRtcLink::OnDecoderInCb(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (self->framesIn_++ == 0) LOG_DEBUG("streamlink [%s]: first frame into the decoder", self->key_.c_str());
  if (buffer && GST_BUFFER_PTS_IS_VALID(buffer)) {
    std::lock_guard<std::mutex> lock(self->decodeMu_);
    self->decodeStarts_.emplace_back(GST_BUFFER_PTS(buffer), NowUs());
    while (self->decodeStarts_.size() > 32) self->decodeStarts_.pop_front();
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn WebRtcLink::OnDecoderOutCb(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* self = static_cast<WebRtcLink*>(data);
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  if (self->framesDecoded_++ == 0) LOG_DEBUG("streamlink [%s]: first frame decoded", self->key_.c_str());
  if (!buffer || !GST_BUFFER_PTS_IS_VALID(buffer)) return GST_PAD_PROBE_OK;
  std::lock_guard<std::mutex> lock(self->decodeMu_);
  while (!self->decodeStarts_.empty()) {
    auto front = self->decodeStarts_.front();
    self->decodeStarts_.pop_front();
    if (front.first == GST_BUFFER_PTS(buffer)) {
      self->decodeMicros_ += static_cast<uint64_t>(NowUs() - front.second);
      break;
    }
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace streamlink
