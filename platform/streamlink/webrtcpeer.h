// The game machine's end of a WebRTC streaming link (used by the local
// service and the tests): answers the PC's offer with webrtcbin, encodes the
// frames it is given as H.264 (H.265 when the offer asks for it and an encoder
// exists), sends an Opus tone, runs the data channel and echoes the PC's pings.
//
//   WebRtcPeer peer("gl-key", options);
//   peer.SetCandidateHandler(...);           // this end's candidates, as JSON texts
//   std::string answer;
//   peer.AcceptOffer(offerText, &answer);    // send `answer` back
//   peer.AddRemoteCandidate(candidateText);  // for each of the PC's candidates
//   peer.WaitConnected(10000);
//   peer.SendFrame(kRtcFormatI420, w, h, ts, y, u, v);
//   peer.SendData(bytes, n);
//   peer.Stop();
//
// Pipeline: appsrc (I420) ! videoconvert ! x264enc/openh264enc ! rtph264pay
// (no aggregation, parameter sets with every key frame), or with
// encodedInput appsrc (H.264/H.265 access units) ! the payloader, and audiotestsrc !
// opusenc ! rtpopuspay into webrtcbin; data channels "kq" and "kq-ping" as the
// PC creates them. The link ends here when the PC closes "kq", sends its stop
// message on "kq-ping", or has been silent there for kPcSilenceMs (counted
// from its last ping, or from the link's coming up when none came yet; never
// while holdChannel keeps the channels closed, and from their release). An
// end that stops first sends a stop message of its own there and waits (at
// most 1 s) for the echo.
//
// Threads: one thread per end makes every call into webrtcbin; GStreamer's
// callbacks only post to it (a new data channel gets its message handlers at
// once, so that no message is missed). Handlers run on that thread; Stop()
// joins it after the pipeline has stopped, so no handler runs after Stop()
// returns. SendFrame pushes into the encoder's queue from the caller's thread;
// SendData queues the message for the end's thread. Every member may be called
// from any thread.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channelpacer.h"
#include "datapieces.h"
#include "gameend.h"
#include "linkinbox.h"
#include "remoteend.h"

namespace streamlink {

struct WebRtcPeerOptions {
  std::vector<std::string> iceAddresses;  // empty: every interface
  std::vector<std::string> turnUris;      // webrtcbin's form; hold passwords
  bool relayOnly = false;
  std::string h264Encoder = "x264enc";    // or "openh264enc"
  int bitrateKbps = 4000;
  // Frames come already encoded (SendEncoded: Annex B access units of the
  // answer's codec) and go to the payloader as they are; SendFrame is
  // refused. For a game machine that sends a stretch encoded beforehand.
  bool encodedInput = false;
  // The data channel's pace (channelpacer.h).
  size_t sendHighMark = ChannelPacer::kDefaultHighMark;
  size_t sendLowMark = ChannelPacer::kDefaultLowMark;
  // The most message bytes SendDataWaiting lets wait for the channel (queued
  // or in the pacer) before it waits itself; 0: no bound.
  size_t sendBacklog = 0;
  // For tests. answerHoldMs: webrtcbin's reply to the answer's creation is
  // taken no sooner than this long after the request, as on a loaded machine
  // where the first link's one-time set-up is slow. refuseAnswer: the answer
  // is taken as refused by webrtcbin, so that none can be made.
  int answerHoldMs = 0;
  bool refuseAnswer = false;
  // For tests. holdChannel: what this end sends for the data channels (its
  // SCTP packets) waits until ReleaseChannel(), so that the PC's channels
  // open only then, while the media already flows, as on a link whose data
  // channel is slow to open.
  bool holdChannel = false;
  // How long a stopping end waits for the PC's answer: the echo of its stop
  // message, or the closing of the ping channel by a PC that stopped first.
  int stopAnswerMs = 1000;
};

class WebRtcPeer : public GameEnd {
 public:
  using DataHandler = std::function<void(const uint8_t* data, size_t size, uint32_t tag)>;
  // 200 when the link is up; 404 when it drops or fails, or when the PC
  // closes the data channel (its link stopped).
  using StateHandler = std::function<void(int code)>;
  // One local candidate as a JSON text for the PC ({"candidate":...}).
  using CandidateHandler = std::function<void(const std::string& json)>;

  WebRtcPeer(std::string name, WebRtcPeerOptions options);
  ~WebRtcPeer() override;
  WebRtcPeer(const WebRtcPeer&) = delete;
  WebRtcPeer& operator=(const WebRtcPeer&) = delete;

  // Before AcceptOffer.
  void SetDataHandler(DataHandler handler);
  void SetStateHandler(StateHandler handler);
  void SetCandidateHandler(CandidateHandler handler);

  // The longest wait for the answer: the PC's link gives up after as long.
  static constexpr int kAnswerLimitMs = 180000;
  // Silence of the PC on the ping channel after which its link counts as
  // gone (it pings every second once its channels are open).
  static constexpr int kPcSilenceMs = 10000;

  // Takes the PC's offer and waits for the answer while webrtcbin works on
  // it (at most `timeoutMs`, or until Stop). False when the offer is
  // malformed, one was already taken, or no answer could be made; the caller
  // then tells the PC at once, which otherwise waits out its link time-out.
  bool AcceptOffer(const std::string& offer, std::string* answer, int timeoutMs = kAnswerLimitMs);
  // A candidate of the PC; false when malformed.
  bool AddRemoteCandidate(const std::string& candidate) override;

  bool WaitConnected(int timeoutMs);
  // Waits while the link is up and its data channel still opening (at most
  // `timeoutMs`); true once the channel is open.
  bool WaitChannelOpen(int timeoutMs);
  bool IsConnected() const override { return up_; }
  // Lets go what a peer made with holdChannel keeps for the data channels;
  // from then on they go as they come. Idempotent; Stop lets go too.
  void ReleaseChannel();
  // The codec the answer chose ("H264" or "H265"; empty before).
  std::string Codec() const;

  // One I420 frame (tightly packed, even sides). 0 queued for encoding;
  // -1 not connected; -2 bad frame.
  int SendFrame(int format, int width, int height, uint32_t timestampMs, const uint8_t* y, const uint8_t* u,
                const uint8_t* v) override;
  // One encoded frame (one Annex B access unit of Codec(); a key frame
  // carries its parameter sets), for a peer made with encodedInput. 0
  // queued for sending; -1 not connected or not made for it; -2 empty.
  int SendEncoded(const uint8_t* data, size_t size, bool keyFrame);
  // One data-channel message (empty or over 65,536 bytes: in pieces). 0 queued; -1 the
  // channel is not open; -2 bad arguments.
  int SendData(const void* data, size_t size, uint32_t tag = 0) override;
  // As SendData, for a sender that keeps the channel busy without holding
  // everything at once: while the options' backlog is full it waits, until
  // `deadline`, for the end's thread to hand pieces to the channel (after
  // the channel's buffered-amount-low signal). 0 queued; -1 the channel is
  // not open or closed meanwhile, or the end stops; -2 bad arguments; -3
  // still no room at the deadline.
  int SendDataWaiting(const void* data, size_t size, std::chrono::steady_clock::time_point deadline);

  void Stop() override;
  RemoteEndCounters Counters() const;
  // How its data-channel messages were paced.
  RtcSendPacing SendPacing() const { return pacer_.Stats(); }
  // Whether the pipeline's bus holds messages that nobody has read (never,
  // while the peer works as it should: each is read as it is posted).
  bool MessagesWaiting() const;

 private:
  void Run();
  bool Build(bool h265);
  void Answer(const std::string& sdp, bool h265);
  void TellPcStopping();
  void TearDown();
  void OnConnectionState();
  void OnChannel(GstWebRTCDataChannel* channel, bool ping);
  void OnChannelClosed(GstWebRTCDataChannel* channel);
  void OnData(bool ping, bool text, std::vector<uint8_t> bytes);
  void SendQueued();
  void SetUp(bool up, int code);
  void HeardFromPc();
  bool ChannelHeld();

  static GstBusSyncReply OnBusMessageCb(GstBus*, GstMessage* message, gpointer data);
  static void OnIceCandidateCb(GstElement*, guint mline, gchar* candidate, gpointer data);
  static void OnStateNotifyCb(GObject*, GParamSpec*, gpointer data);
  static void OnDataChannelCb(GstElement*, GstWebRTCDataChannel* channel, gpointer data);
  static void OnDataCb(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data);
  static void OnTextCb(GstWebRTCDataChannel* channel, gchar* text, gpointer data);
  static void OnCloseCb(GstWebRTCDataChannel* channel, gpointer data);
  static void OnPingCb(GstWebRTCDataChannel* channel, GBytes* bytes, gpointer data);
  static void OnElementAddedCb(GstBin*, GstBin*, GstElement* element, gpointer data);

  const std::string name_;
  const WebRtcPeerOptions options_;
  std::shared_ptr<LinkInbox> inbox_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  DataHandler onData_;
  StateHandler onState_;
  CandidateHandler onCandidate_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool offerTaken_ = false;
  bool answered_ = false;
  std::string answer_;
  std::string codec_;
  bool open_ = false;
  std::deque<std::vector<uint8_t>> outQueue_;
  size_t outBytes_ = 0;           // in outQueue_
  std::condition_variable room_;  // under mu_: the pacer took some, or the channel closed, or Stop
  int roomWaiters_ = 0;
  RemoteEndCounters counters_;
  int srcWidth_ = 0;   // caps set on the appsrc (under mu_)
  int srcHeight_ = 0;
  std::atomic<bool> up_{false};
  std::atomic<bool> everUp_{false};
  // Where the PC's silence counts from (steady clock): its last ping, the
  // link's coming up, or the release of held channels, whichever is latest.
  std::atomic<int64_t> heardUs_{0};
  // The stop messages (under mu_, set on a GStreamer thread): the PC echoed
  // this end's; the PC's own came.
  bool stopAnswered_ = false;
  bool pcStopped_ = false;
  bool pcStopEchoed_ = false;  // the end's thread only

  // The end's thread only (appsrc_ is also used by SendFrame under mu_).
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  GstBus* bus_ = nullptr;  // the pipeline's, kept to the end of the peer
  GstElement* appsrc_ = nullptr;
  GstWebRTCDataChannel* channel_ = nullptr;
  GstWebRTCDataChannel* ping_ = nullptr;
  std::vector<GstWebRTCDataChannel*> channels_;  // every channel the PC opened (held)
  std::vector<std::pair<GObject*, gulong>> handlers_;
  std::vector<std::string> mids_;
  PieceAssembler assembler_;
  ChannelPacer pacer_;  // on the end's thread (Stats from any)

  // holdChannel: the blocking probe on the SCTP encoder's output, until
  // ReleaseChannel (under gateMu_; set on the GStreamer thread that adds the
  // encoder). The release moves heardUs_ before it sets gateReleased_, both
  // under gateMu_, so that the watchdog never counts the hold as silence.
  std::mutex gateMu_;
  bool gateReleased_ = false;
  GstPad* gatePad_ = nullptr;
  gulong gateProbe_ = 0;
};

}  // namespace streamlink
