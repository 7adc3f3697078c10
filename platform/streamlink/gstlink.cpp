#include "gstlink.h"

#include <gst/webrtc/webrtc.h>
#include <openssl/crypto.h>

#include <chrono>
#include <atomic>
#include <cstring>
#include <mutex>

#include "tracery.h"

namespace streamlink {
namespace gstlink {

namespace {
std::atomic<bool> g_gstReady{false};
// Set by StopGstSetUp: EnsureGst's work begins no further step.
std::atomic<bool> g_setUpStopped{false};
}  // namespace

bool GstReady() { return g_gstReady.load(); }

namespace {

// The first offer of a process makes the first transport of a link: the
// parts webrtcbin builds it from (ICE, DTLS-SRTP, the RTP session's
// elements) have their plugins loaded and their types set up then, which
// took 100-180 ms more than any later offer (load 20-30). An offer is made
// here on a webrtcbin of its own, with the media and data channel a link
// offers; it is never applied, so no candidate is gathered and nothing is
// sent, and the pipeline is released at once.
void MakeFirstOffer(const std::atomic<bool>& stop) {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!pipeline || !webrtc) {
    if (pipeline) gst_object_unref(pipeline);
    if (webrtc) gst_object_unref(webrtc);
    return;
  }
  gst_bin_add(GST_BIN(pipeline), webrtc);
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
  for (const char* caps : {kH265RtpCaps, kOpusRtpCaps}) AddReceiveTransceiver(webrtc, caps);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc, "create-data-channel", "set-up", nullptr, &channel);
    if (channel) g_object_unref(channel);
    WaitablePromise offer;
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, offer.get());
    const GstStructure* reply = nullptr;
    if (!offer.Wait(60000, stop, &reply)) LOG_INFO("streamlink: the set-up's offer was not made");
  }
  StopPipeline(pipeline);
  ReleasePipeline(pipeline);
}

}  // namespace

const char kH265RtpCaps[] = "application/x-rtp,media=video,encoding-name=H265,payload=97,clock-rate=90000";
const char kH264RtpCaps[] =
    "application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000,"
    "packetization-mode=(string)1,profile-level-id=(string)42e01f";
const char kOpusRtpCaps[] =
    "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,encoding-params=(string)2";

bool AddReceiveTransceiver(GstElement* webrtc, const char* caps) {
  GstCaps* c = gst_caps_from_string(caps);
  GstWebRTCRTPTransceiver* trans = nullptr;
  g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, c, &trans);
  gst_caps_unref(c);
  if (!trans) return false;
  gst_object_unref(trans);
  return true;
}

void StopGstSetUp() { g_setUpStopped = true; }

bool EnsureGst() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    // Each step may take seconds on a loaded machine; a process that is
    // ending begins none after the one it is in (the libraries they use
    // are torn down after the exit's own work).
    const auto stopped = [] {
      if (!g_setUpStopped.load()) return false;
      LOG_INFO("streamlink: the set-up was stopped");
      return true;
    };
    if (stopped()) return;
    // DTLS in a link's pipeline is OpenSSL's, taken for the first time in
    // this process here: tell it first to keep its global state when the
    // process exits. Its clean-up would run among the exit's work while
    // GStreamer's pool threads, which a link gives back and cannot join, may
    // still be ending, and free the per-thread state such a thread frees
    // again as it ends. The system frees that memory with the process.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      LOG_ERROR("streamlink: GStreamer did not start: %s", error ? error->message : "");
      if (error) g_error_free(error);
      return;
    }
    GstElementFactory* factory = gst_element_factory_find("webrtcbin");
    if (!factory) {
      LOG_ERROR("streamlink: webrtcbin is missing");
      return;
    }
    gst_object_unref(factory);
    if (stopped()) return;
    // The DTLS certificate is made once per process, on first use: make it
    // now, not when the first game starts.
    if (GstElement* dtls = gst_element_factory_make("dtlsdec", nullptr)) {
      gchar* pem = nullptr;
      g_object_get(dtls, "pem", &pem, nullptr);
      g_free(pem);
      gst_object_unref(dtls);
    }
    if (stopped()) return;
    // Loading the decoder's library is the other slow first step.
    if (GstElement* dec = gst_element_factory_make("avdec_h264", nullptr)) gst_object_unref(dec);
    // So are the first of each element a link is made of (H.265, the
    // session's default, as H.264): their plugins are loaded and their types
    // set up then. webrtcbin's own parts (ICE, SRTP, SCTP) are made only by
    // an offer: see MakeFirstOffer.
    for (const char* name : {"webrtcbin", "rtph264depay", "h264parse", "avdec_h265", "rtph265depay", "h265parse",
                             "videoconvert", "appsink", "rtpopusdepay", "opusdec", "audioconvert", "audioresample",
                             "volume"}) {
      if (stopped()) return;
      if (GstElement* e = gst_element_factory_make(name, nullptr)) gst_object_unref(e);
    }
    if (stopped()) return;
    MakeFirstOffer(g_setUpStopped);
    ok = true;
    g_gstReady = true;
  });
  return ok;
}

const char* AudioSinkFactory() {
  static std::once_flag once;
  static const char* factory = "fakesink";
  std::call_once(once, [] {
    // Without a session's runtime folder or a named server there is no sound
    // server to reach (CI, services): no need to ask.
    if (!g_getenv("XDG_RUNTIME_DIR") && !g_getenv("PULSE_SERVER")) return;
    GstElement* sink = gst_element_factory_make("pulsesink", nullptr);
    if (!sink) return;
    if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) factory = "pulsesink";
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
  });
  return factory;
}

void ConfigureIce(GstElement* webrtc, const std::vector<std::string>& addresses) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  if (!ice) return;
  // No UPnP port mappings on the user's router for a game stream.
  GObject* agent = nullptr;
  if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) g_object_get(ice, "agent", &agent, nullptr);
  if (agent) {
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp")) g_object_set(agent, "upnp", FALSE, nullptr);
    g_object_unref(agent);
  }
  for (const std::string& a : addresses) {
    gboolean added = FALSE;
    g_signal_emit_by_name(ice, "add-local-ip-address", a.c_str(), &added);
    if (!added) LOG_WARNING("streamlink: ICE address %s not taken", a.c_str());
  }
  g_object_unref(ice);
}

namespace {

// True when a pad of `element` still has a streaming thread that has not
// been stopped.
bool HasLiveTask(GstElement* element) {
  bool live = false;
  GstIterator* pads = gst_element_iterate_pads(element);
  GValue item = G_VALUE_INIT;
  while (!live && gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
    GstPad* pad = GST_PAD(g_value_get_object(&item));
    GST_OBJECT_LOCK(pad);
    GstTask* task = GST_PAD_TASK(pad);
    live = task && gst_task_get_state(task) != GST_TASK_STOPPED;
    GST_OBJECT_UNLOCK(pad);
    g_value_reset(&item);
  }
  g_value_unset(&item);
  gst_iterator_free(pads);
  return live;
}

// Every element inside `bin`, at any depth, each with a reference of its own.
std::vector<GstElement*> ElementsOf(GstElement* bin) {
  std::vector<GstElement*> elements;
  GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  bool done = false;
  while (!done) {
    switch (gst_iterator_next(it, &item)) {
      case GST_ITERATOR_OK:
        elements.push_back(GST_ELEMENT(g_value_dup_object(&item)));
        g_value_reset(&item);
        break;
      case GST_ITERATOR_RESYNC:
        for (GstElement* e : elements) gst_object_unref(e);
        elements.clear();
        gst_iterator_resync(it);
        break;
      default:
        done = true;
        break;
    }
  }
  g_value_unset(&item);
  gst_iterator_free(it);
  return elements;
}

bool MadeBy(GstElement* element, const char* factoryName) {
  GstElementFactory* factory = gst_element_get_factory(element);
  return factory && std::strcmp(GST_OBJECT_NAME(factory), factoryName) == 0;
}

// Waits until a buffer that `pad` (a flushed input) took before the flush
// is through its element: the pad's stream lock is held for as long as the
// element reads it. Bounded: a read that never ends leaves the stop as it
// was, not stuck.
void WaitForInputThrough(GstPad* pad) {
  constexpr auto kLimit = std::chrono::seconds(5);
  const auto until = std::chrono::steady_clock::now() + kLimit;
  GRecMutex* lock = GST_PAD_GET_STREAM_LOCK(pad);
  while (!g_rec_mutex_trylock(lock)) {
    if (std::chrono::steady_clock::now() >= until) {
      LOG_INFO("streamlink: %s:%s still reading %d s into the stop", GST_DEBUG_PAD_NAME(pad),
               static_cast<int>(kLimit.count()));
      return;
    }
    g_usleep(1000);
  }
  g_rec_mutex_unlock(lock);
}

// Flushes the input of every SCTP encoder and decoder in `elements`.
// The encoder takes a data channel's message on the channel's streaming
// thread and keeps that thread until SCTP has room for all of it, which comes
// only as the peer acknowledges what was sent before. A pipeline stops its
// elements from its outputs up: the network's elements stop first, nothing
// more is sent nor acknowledged, and the encoder's stop, which waits for that
// thread, would wait for ever with a large message under way. Flushed, the
// encoder lets the message go (it is not sent) and the thread returns.
// The decoder is fed by the network's elements, which stop last: packets the
// peer still sends reach SCTP while the association is already closing, and
// the decoder aborts the process when such a packet brings a message for a
// stream it has no output for (a channel closed or not yet seen), as it can
// open none once the association is no longer up. Flushed, it takes no more
// packets, and the one it may be reading is let through while the
// association is still up.
void FlushSctpInput(const std::vector<GstElement*>& elements) {
  for (GstElement* e : elements) {
    const bool decoder = MadeBy(e, "sctpdec");  // GStreamer's names
    if (!decoder && !MadeBy(e, "sctpenc")) continue;
    GstIterator* pads = gst_element_iterate_sink_pads(e);
    GValue item = G_VALUE_INIT;
    bool done = false;
    while (!done) {
      switch (gst_iterator_next(pads, &item)) {
        case GST_ITERATOR_OK: {
          GstPad* pad = GST_PAD(g_value_get_object(&item));
          gst_pad_send_event(pad, gst_event_new_flush_start());
          if (decoder) WaitForInputThrough(pad);
          g_value_reset(&item);
          break;
        }
        case GST_ITERATOR_RESYNC:
          gst_iterator_resync(pads);  // flushing a pad twice does no harm
          break;
        default:
          done = true;
          break;
      }
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
  }
}

// The SCTP encoder restarts its output's streaming thread on a RECONFIGURE
// or FLUSH_STOP reaching that output, whatever its state, and lets its queue
// take packets again. Such an event that is already on its way when the stop
// begins (sent from a thread the stop does not end, or held in a probe) is
// handled once the element is NULL: the thread then waits on its queue for
// ever, and releasing the element waits for that thread. A stopping
// pipeline has nothing to renegotiate or flush: from the stop's first step
// on, such events never reach the encoder's output. Once is enough: the
// probe stays for the pad's life.
GstPadProbeReturn DropRestartEvent(GstPad*, GstPadProbeInfo* info, gpointer) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event && (GST_EVENT_TYPE(event) == GST_EVENT_RECONFIGURE || GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP))
    return GST_PAD_PROBE_DROP;
  return GST_PAD_PROBE_OK;
}

void RefuseRestarts(const std::vector<GstElement*>& elements) {
  static const GQuark refused = g_quark_from_static_string("kq-restart-refused");
  for (GstElement* e : elements) {
    if (!MadeBy(e, "sctpenc")) continue;
    GstPad* out = gst_element_get_static_pad(e, "src");
    if (!out) continue;
    if (!g_object_get_qdata(G_OBJECT(out), refused)) {
      g_object_set_qdata(G_OBJECT(out), refused, GINT_TO_POINTER(1));
      gst_pad_add_probe(
          out, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_EVENT_UPSTREAM | GST_PAD_PROBE_TYPE_EVENT_FLUSH),
          &DropRestartEvent, nullptr, nullptr);
    }
    gst_object_unref(out);
  }
}

// An element may (re)start a streaming thread outside any state change
// (sctpenc does on an event reaching its output pad), leaving it NULL with a
// thread blocked for ever on its queue. Only the element's own stop flushes
// that queue and joins the thread: start it and stop it again. Bins are left
// alone: that would start all they hold.
void StopRestartedTask(GstElement* element) {
  if (GST_IS_BIN(element) || !HasLiveTask(element)) return;
  gst_element_set_state(element, GST_STATE_PAUSED);
  gst_element_set_state(element, GST_STATE_NULL);
}

}  // namespace

void StopPipeline(GstElement* pipeline) {
  if (GST_IS_BIN(pipeline)) {
    std::vector<GstElement*> elements = ElementsOf(pipeline);
    RefuseRestarts(elements);
    FlushSctpInput(elements);
    for (GstElement* e : elements) gst_object_unref(e);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  if (!GST_IS_BIN(pipeline)) return;
  // Collected anew, and all before any is stopped: stopping an element may
  // change the bins being walked. An encoder added since the first walk is
  // guarded as well.
  std::vector<GstElement*> elements = ElementsOf(pipeline);
  RefuseRestarts(elements);
  for (GstElement* e : elements) {
    // A locked element was passed by its bin.
    gst_element_set_state(e, GST_STATE_NULL);
    StopRestartedTask(e);
    gst_object_unref(e);
  }
}

void ReleasePipeline(GstElement* pipeline) {
  if (GST_IS_BIN(pipeline)) {
    for (GstElement* e : ElementsOf(pipeline)) {
      StopRestartedTask(e);
      gst_object_unref(e);
    }
  }
  gst_object_unref(pipeline);
}

void LogBusProblem(const char* who, const std::string& key, GstMessage* message) {
  const GstMessageType type = GST_MESSAGE_TYPE(message);
  if (type != GST_MESSAGE_ERROR && type != GST_MESSAGE_WARNING) return;
  GError* error = nullptr;
  if (type == GST_MESSAGE_ERROR)
    gst_message_parse_error(message, &error, nullptr);
  else
    gst_message_parse_warning(message, &error, nullptr);
  LOG_INFO("%s [%s]: %s from %s: %s", who, key.c_str(), type == GST_MESSAGE_ERROR ? "error" : "warning",
           GST_MESSAGE_SRC_NAME(message) ? GST_MESSAGE_SRC_NAME(message) : "?",
           error && error->message ? error->message : "");
  if (error) g_error_free(error);
}

gpointer HoldInbox(const std::shared_ptr<LinkInbox>& inbox) { return new std::shared_ptr<LinkInbox>(inbox); }

void ReleaseInbox(gpointer data, GClosure*) { delete static_cast<std::shared_ptr<LinkInbox>*>(data); }

WaitablePromise::WaitablePromise() : state_(std::make_shared<State>()) {
  promise_ = gst_promise_new_with_change_func(&WaitablePromise::Changed, new std::shared_ptr<State>(state_),
                                              &WaitablePromise::Free);
}

WaitablePromise::~WaitablePromise() {
  bool done;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    done = state_->done;
  }
  if (!done) gst_promise_interrupt(promise_);
  gst_promise_unref(promise_);
}

void WaitablePromise::Changed(GstPromise*, gpointer data) {
  State& s = **static_cast<std::shared_ptr<State>*>(data);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.done = true;
  }
  s.cv.notify_all();
}

void WaitablePromise::HoldReplyFor(int ms) {
  holdUntil_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
}

void WaitablePromise::Free(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

bool WaitablePromise::Wait(int timeoutMs, const std::atomic<bool>& stop, const GstStructure** reply) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(state_->mu);
  while ((!state_->done || std::chrono::steady_clock::now() < holdUntil_) && !stop.load()) {
    // Short steps so that a stop is seen soon.
    auto step = std::min(until, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    state_->cv.wait_until(lock, step);
    if (std::chrono::steady_clock::now() >= until) break;
  }
  if (!state_->done || std::chrono::steady_clock::now() < holdUntil_) return false;
  lock.unlock();
  if (gst_promise_wait(promise_) != GST_PROMISE_RESULT_REPLIED) return false;
  if (reply) *reply = gst_promise_get_reply(promise_);
  return true;
}

PostedPromise::PostedPromise(std::shared_ptr<LinkInbox> inbox) : state_(std::make_shared<State>()) {
  state_->inbox = std::move(inbox);
  promise_ = gst_promise_new_with_change_func(&PostedPromise::Changed, new std::shared_ptr<State>(state_),
                                              &PostedPromise::Free);
}

PostedPromise::~PostedPromise() {
  if (!state_->done.load()) gst_promise_interrupt(promise_);
  gst_promise_unref(promise_);
}

void PostedPromise::Changed(GstPromise*, gpointer data) {
  State& s = **static_cast<std::shared_ptr<State>*>(data);
  s.done.store(true);
  if (s.inbox) s.inbox->Wake();
}

void PostedPromise::Free(gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); }

bool PostedPromise::Answered(const GstStructure** reply) const {
  *reply = nullptr;
  if (!state_->done.load()) return false;
  // Answered: the wait returns at once.
  if (gst_promise_wait(promise_) == GST_PROMISE_RESULT_REPLIED) *reply = gst_promise_get_reply(promise_);
  return true;
}

}  // namespace gstlink
}  // namespace streamlink
