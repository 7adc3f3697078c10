// One streaming link of this PC (one key) over WebRTC, on GStreamer's
// webrtcbin: this end offers, receives H.264 (or H.265) video and Opus audio,
// and runs the data channel.
//
// Pipeline (one per link):
//   webrtcbin --video--> depayloader ! parser ! decoder ! videoconvert ! appsink (I420/NV12)
//             --audio--> rtpopusdepay ! opusdec ! audioconvert ! volume ! audio sink
//   data channels: "kq" (the session's messages; empty ones and those over
//   65,536 bytes announced and sent in pieces, see datapieces.h) and "kq-ping" (round trips for the statistics and the
//   watchdog: the peer echoes every message on it). A ping leaves at least every second; a stopping link
//   sends its stop message there and waits (at most 2 s) for the echo before it closes the channels. A
//   peer that stops first sends a stop message of its own, which the link echoes; the link's stop then
//   waits for nothing more from that peer.
//
// Threads: one thread per link (Run) makes every call into webrtcbin and
// raises every event of the key. GStreamer's callbacks (candidates, state
// changes, data-channel messages, new samples) only post into the link's
// inbox. Decoded frames wait in the appsink, which keeps the newest two.
// Stop joins the thread after the pipeline has stopped and every handler is
// disconnected, so no callback of the key runs after Stop returns. Called
// from a callback of the same key, Stop only asks the thread to end.
//
// Callers' operations (SetAnswer, AddCandidate, Send, EnableAudio) check
// their input on the caller's thread and queue the work; they never wait for
// GStreamer.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channelpacer.h"
#include "datapieces.h"
#include "link.h"
#include "linkinbox.h"
#include "linkstats.h"
#include "streamlink.h"

namespace streamlink {

namespace gstlink {
class PostedPromise;
}

struct WebRtcLinkOptions {
  bool h265 = false;
  bool audio = true;
  bool video = true;
  std::string stunUrl;  // "stun:host:port" or empty
  std::vector<std::string> turnUris;  // webrtcbin's form (rtcsignal::BuildTurnUri); hold passwords
  bool relayOnly = false;
  std::vector<std::string> iceAddresses;  // empty: every interface
  int statsIntervalMs = 1000;
  // For tests: a statistics query's answer is taken no sooner than this long
  // after it was asked, as though webrtcbin took that long (a loaded machine).
  int statsAnswerDelayMs = 0;
  int watchdogMs = 5000;
  // How long a stopping link waits for the peer to echo its stop message.
  int stopAnswerMs = 2000;
  // The data channel's buffered amount is kept under the high mark; sending
  // goes on when the channel signals it fell under the low mark.
  size_t sendHighMark = ChannelPacer::kDefaultHighMark;
  size_t sendLowMark = ChannelPacer::kDefaultLowMark;
  // The most message bytes held for the channel (queued or in the pacer).
  size_t sendBacklog = 64u * 1024u * 1024u;
};

class WebRtcLink : public Link {
 public:
  using Clock = std::chrono::steady_clock;

  WebRtcLink(std::string key, WebRtcLinkOptions options);
  ~WebRtcLink() override;
  WebRtcLink(const WebRtcLink&) = delete;
  WebRtcLink& operator=(const WebRtcLink&) = delete;

  void Start() override;
  bool Stop() override;
  void Join() override;
  bool OnOwnThread() const override;

  // 0 queued; -2 malformed (error 403 follows on the link's thread); -3 an
  // answer was already set.
  int SetAnswer(const std::string& text) override;
  // 0 queued; -2 malformed (error 403 follows: the link fails).
  int AddCandidate(const std::string& text) override;
  // 0 queued; -1 the data channel is not open; -2 bad arguments; -3 the link
  // holds its backlog (64 MiB) not yet handed to the channel.
  int Send(const void* data, int size) override;
  // Waits for room while the backlog is full: the link's thread wakes it
  // each time the pacer has handed pieces to the channel (after its
  // buffered-amount-low signal), and when the link fails or stops.
  int SendWaiting(const void* data, int size, Clock::time_point deadline) override;
  int EnableAudio(bool on) override;
  // While held, the messages of the "kq" channel that arrive are kept, in
  // order, and delivered once let go; pings, frames and sends go on.
  void HoldData() override;
  void ReleaseData() override;
  long long AudioBuffers() const override { return audioBuffers_.load(); }
  bool SendPacing(RtcSendPacing* out) const override;

 private:
  void Run();
  bool Build();
  bool Offer();
  void TearDown();
  bool TellPeerStopping();
  bool PeerStopped();
  void AnswerPeerStop();
  bool ClosePingChannel();
  void SendPing();
  void CloseChannelForPeer(bool waitForAnswer);
  void Raise(EmCallbackEvent event, RtcEventHead* record, int64_t size, int extra);
  void RaiseState(EmCallbackEvent event, int code);
  void Fail(int code);

  // On the link's thread.
  void OnCandidate(unsigned mline, const std::string& line);
  void OnAnswer(const std::string& sdp);
  void OnRemoteCandidate(int mline, const std::string& line);
  void OnConnectionState();
  void OnChannelOpen(GstWebRTCDataChannel* channel);
  void OnChannelData(bool ping, bool text, std::vector<uint8_t> bytes);
  // Delivers the kept messages of the "kq" channel while the link is not held.
  void DeliverReceived();
  void OnChannelClosed();
  void PullFrames();
  void DeliverSample(GstSample* sample);
  void SendQueued();
  void WakeSenders();
  void DrainBus();
  // Once an interval: the watchdog, and a statistics query to webrtcbin,
  // which the link does not wait for (frames go on being delivered); the
  // sample is raised once the answer came or its time is up (FinishStats).
  void Tick(Clock::time_point now);
  void SampleCounters(RtcStatsSample* sample);
  void FinishStats(Clock::time_point now);
  void ScanStatsReply(const GstStructure* reply, RtcStatsSample* sample);
  void LinkVideoPad(GstPad* pad);
  void LinkAudioPad(GstPad* pad);

  // GStreamer callbacks: they only post.
  static void OnIceCandidateCb(GstElement*, guint mline, gchar* candidate, gpointer data);
  static void OnStateNotifyCb(GObject*, GParamSpec*, gpointer data);
  static void OnPadAddedCb(GstElement*, GstPad* pad, gpointer data);
  static void OnChannelOpenCb(GstWebRTCDataChannel* channel, gpointer data);
  static void OnChannelCloseCb(GstWebRTCDataChannel* channel, gpointer data);
  static void OnDataCb(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data);
  static void OnTextCb(GstWebRTCDataChannel* channel, gchar* text, gpointer data);
  static void OnPingDataCb(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data);
  static GstFlowReturn OnNewSampleCb(GstElement* sink, gpointer data);
  static GstPadProbeReturn OnAudioBufferCb(GstPad*, GstPadProbeInfo*, gpointer data);
  static GstPadProbeReturn OnFirstVideoPacketCb(GstPad*, GstPadProbeInfo*, gpointer data);
  static GstPadProbeReturn OnDecoderInCb(GstPad*, GstPadProbeInfo*, gpointer data);
  static GstPadProbeReturn OnDecoderOutCb(GstPad*, GstPadProbeInfo*, gpointer data);

  const std::string key_;
  const WebRtcLinkOptions options_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::shared_ptr<LinkInbox> inbox_;
  std::atomic<int> holds_{0};  // HoldData calls not yet balanced by ReleaseData
  // The buffers received messages are made in (on GStreamer's thread) and
  // given back by their receivers (event 4's `buffers`), or by the link when
  // no receiver kept them. Set once, at construction.
  const std::shared_ptr<BufferPool> buffers_;

  // Handed over by callers.
  std::mutex mu_;
  bool answerSet_ = false;
  bool open_ = false;  // the "kq" channel is open
  bool failed_ = false;
  std::deque<std::vector<uint8_t>> outQueue_;
  size_t outBytes_ = 0;  // in outQueue_
  std::condition_variable room_;  // under mu_: room was made, or the link failed or stops
  int roomWaiters_ = 0;
  // Messages taken from outQueue_ wait here until the channel has room (its
  // members on the link's thread; PendingBytes and Stats from any thread).
  ChannelPacer pacer_;

  // Counted on GStreamer's threads, read on the link's.
  std::atomic<long long> audioBuffers_{0};
  std::atomic<uint64_t> framesIn_{0};
  std::atomic<uint64_t> framesDecoded_{0};
  std::atomic<uint64_t> framesOut_{0};
  std::atomic<uint64_t> decodeMicros_{0};
  std::atomic<int64_t> lastActivityUs_{0};
  std::mutex decodeMu_;
  std::deque<std::pair<GstClockTime, int64_t>> decodeStarts_;  // (pts, when) under decodeMu_

  // The link's thread only.
  GstElement* pipeline_ = nullptr;
  GstBus* bus_ = nullptr;  // the pipeline's
  GstElement* webrtc_ = nullptr;
  GstElement* videoIn_ = nullptr;  // the video branch's first element
  GstElement* audioIn_ = nullptr;
  GstElement* appsink_ = nullptr;
  GstElement* volume_ = nullptr;
  GstWebRTCDataChannel* channel_ = nullptr;
  GstWebRTCDataChannel* ping_ = nullptr;
  std::vector<std::pair<GObject*, gulong>> handlers_;
  std::vector<std::string> mids_;
  bool answerApplied_ = false;
  std::vector<std::pair<int, std::string>> pendingRemote_;  // candidates before the answer
  bool connected_ = false;
  bool channelOpenRaised_ = false;
  bool dead_ = false;  // an error was raised; the link waits for StopRtc
  PieceAssembler assembler_;
  // Pieces of the "kq" channel not delivered yet (text or binary), in order.
  std::deque<std::pair<bool, std::vector<uint8_t>>> received_;
  std::string codec_;
  std::string decoderName_;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  // Rows packed out of a padded picture; a new buffer while a receiver still
  // holds the last one.
  std::shared_ptr<std::vector<uint8_t>> packed_;
  int rttMs_ = -1;
  Clock::time_point start_;
  Clock::time_point nextTick_;
  Clock::time_point nextPing_;
  RtcStatsSample lastSample_;
  // The statistics query under way (null when none), when it was asked, and
  // the sample it completes.
  std::unique_ptr<gstlink::PostedPromise> statsQuery_;
  Clock::time_point statsAsked_;
  RtcStatsSample statsPending_;

  // The stop message's echo, and the peer's own stop message (set on a
  // GStreamer thread).
  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopSent_ = false;
  bool stopEchoed_ = false;
  bool peerStopped_ = false;
  // The link's thread only: the peer's stop message was echoed.
  bool peerStopAnswered_ = false;
};

}  // namespace streamlink
