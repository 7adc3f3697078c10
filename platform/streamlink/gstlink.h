// GStreamer helpers shared by both ends of the WebRTC link (WebRtcLink on
// this PC, WebRtcPeer on the game machine). Only the streamlink library
// includes this header.
//
// Threads: EnsureGst, AudioSinkFactory and the element helpers may be called
// from any thread. A WaitablePromise is made and waited on by one thread (a
// link's own); GStreamer completes it on its own thread.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linkinbox.h"

namespace streamlink {
namespace gstlink {

// Initialises GStreamer once per process and does the slow one-time work
// early: the DTLS certificate, the first load of the decoders and of a
// link's elements, and a first offer (never applied) that sets up the parts
// of a link's transport. False when GStreamer or webrtcbin is missing.
bool EnsureGst();
// Asks EnsureGst's work, under way or to come, to end after the step it is
// in (the process is ending): it begins no other step and ends the wait of
// its offer, and unless it had got to that last step it fails, as does
// every later EnsureGst.
void StopGstSetUp();
// Whether EnsureGst has been done, with success (it does nothing itself).
bool GstReady();

// "pulsesink" when a sound server takes it, else "fakesink" (no audio device,
// as on CI); decided once.
const char* AudioSinkFactory();

// Sets up webrtcbin's ICE agent: no UPnP, and the only local addresses to
// gather candidates on (e.g. "127.0.0.1"; an empty list: every interface).
void ConfigureIce(GstElement* webrtc, const std::vector<std::string>& addresses);

// Takes a pipeline and every element inside it, at any depth, to NULL, and
// stops any streaming thread still running in one. webrtcbin sets up
// elements of its own (the data channel's SCTP transport) from its own
// threads, so a stop racing that set-up may leave one running (its state
// locked) or NULL with a streaming thread restarted behind its back and
// waiting for data for ever; releasing the pipeline would then wait for ever
// on that thread. A data channel's message still under way is dropped: the
// SCTP encoders' input is flushed first, as a message that SCTP has no room
// for keeps its streaming thread until the peer acknowledges more, which it
// no longer can once the pipeline's network elements have stopped; so is the
// SCTP decoders', so that no packet reaches an association that is closing.
// Call before ReleasePipeline.
void StopPipeline(GstElement* pipeline);

// Drops the last reference of a pipeline that StopPipeline stopped. The
// SCTP encoder restarts its streaming thread when an event reaches its
// output, whatever its state; one whose handling had begun when the stop
// began may restart it after the stop, and the release would then wait for
// that thread for ever: such a thread is stopped first.
void ReleasePipeline(GstElement* pipeline);

// Logs a pipeline's error or warning message as "<who> [<key>]: error from
// <element>: <text>" at info level; other messages are not logged.
void LogBusProblem(const char* who, const std::string& key, GstMessage* message);

// The user data and its release for signal handlers that post into a link's
// inbox: the handler gets a std::shared_ptr<LinkInbox>* that stays valid until
// the handler is disconnected, even when the link has ended.
gpointer HoldInbox(const std::shared_ptr<LinkInbox>& inbox);
void ReleaseInbox(gpointer data, GClosure* closure);
inline LinkInbox& InboxOf(gpointer data) { return **static_cast<std::shared_ptr<LinkInbox>*>(data); }

// The RTP caps a link receives: the game's picture in H.265 or H.264, its
// sound in Opus.
extern const char kH265RtpCaps[];
extern const char kH264RtpCaps[];
extern const char kOpusRtpCaps[];
// Adds a receive-only transceiver of `caps` to `webrtc`; false when it is
// refused.
bool AddReceiveTransceiver(GstElement* webrtc, const char* caps);

// A promise given to a webrtcbin action whose reply the calling thread waits
// for, giving up at a deadline or when `stop` is set.
class WaitablePromise {
 public:
  WaitablePromise();
  ~WaitablePromise();
  WaitablePromise(const WaitablePromise&) = delete;
  WaitablePromise& operator=(const WaitablePromise&) = delete;

  GstPromise* get() const { return promise_; }
  // The reply (owned by the promise; may be null for actions without one) and
  // true once answered; false on time-out, interruption or stop.
  bool Wait(int timeoutMs, const std::atomic<bool>& stop, const GstStructure** reply);
  // For tests: a reply is not taken before `ms` from now, as though the
  // element took that long (a slow first set-up on a loaded machine).
  void HoldReplyFor(int ms);

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  static void Changed(GstPromise* promise, gpointer data);
  static void Free(gpointer data);

  std::shared_ptr<State> state_;
  GstPromise* promise_ = nullptr;
  std::chrono::steady_clock::time_point holdUntil_{};
};

// A promise given to a webrtcbin action whose reply the calling thread does
// not wait for: the answer (on webrtcbin's thread) wakes the link's inbox,
// and the link takes the reply at its next pass. Made, read and dropped on
// the link's thread; dropped unanswered, it is interrupted.
class PostedPromise {
 public:
  explicit PostedPromise(std::shared_ptr<LinkInbox> inbox);
  ~PostedPromise();
  PostedPromise(const PostedPromise&) = delete;
  PostedPromise& operator=(const PostedPromise&) = delete;

  GstPromise* get() const { return promise_; }
  // True once answered, with the reply (owned by the promise; null when the
  // action gave none or was interrupted); false while it is still under way.
  bool Answered(const GstStructure** reply) const;

 private:
  struct State {
    std::atomic<bool> done{false};
    std::shared_ptr<LinkInbox> inbox;
  };
  static void Changed(GstPromise* promise, gpointer data);
  static void Free(gpointer data);

  std::shared_ptr<State> state_;
  GstPromise* promise_ = nullptr;
};

}  // namespace gstlink
}  // namespace streamlink
