// Streamlink: the real-time streaming link between this PC and a game machine.
//
// Stands in for the outside streaming library. The session library uses the
// operations below exactly as it would use the outside one. Links use WebRTC
// by default (webrtcbin; see SetRtcTransport below). The raw transport, chosen
// through SetRtcTransport, is a loopback TCP connection on 127.0.0.1, one
// connection per link (per key):
//  - StartRtc listens on 127.0.0.1 and delivers a local offer (event 0) and one
//    local candidate (event 2). Both are SDP-shaped JSON texts that carry the
//    listening address, e.g.
//      {"type":"offer","sdp":"v=0\r\n...m=application 40123 TCP/SLINK ...\r\nc=IN IP4 127.0.0.1\r\n..."}
//      {"candidate":"candidate:1 1 tcp 2122260223 127.0.0.1 40123 typ host tcptype passive","sdpMid":"0","sdpMLineIndex":0}
//    so they travel through signalling untouched.
//  - The game machine's end (streamlink::RemoteEnd, remoteend.h) answers the
//    offer and connects. The offer and the answer each carry a random ICE-style
//    user fragment and password; a connection is taken only when the peer
//    proves it holds the offer's password and the user fragment of the answer
//    set through SetRtcAnswer, and the game-machine end in turn checks that this
//    end holds the answer's password. Until the answer is set a proven
//    connection waits. When the link is up: event 6 with size 200 (media), then
//    event 6 with size 600 (data channel).
//  - Data-channel messages travel as length-framed bytes and arrive unchanged as
//    event 4. Video frames arrive as raw I420 or NV12 and are delivered as
//    event 8. Statistics (event 7) are measured on the link every interval.
//
// Threads: each link has one thread of its own; every event of a key is raised
// on it. StopRtc joins that thread: no callback of the key runs after StopRtc
// returns. (Called from within a callback of the same key, StopRtc cannot join
// the calling thread; the link is then ended as soon as that callback returns,
// and no further callback of it is raised.) Sending never blocks the caller:
// InjectRtcData queues the message and the link's thread writes it, so a
// callback may send, and the link keeps reading while the peer is slow.
//
// Return values: 0 success, a negative number on failure, unless said otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bufferpool.h"

// Callback events. The session library reads 0, 2, 4, 5, 6, 7 and 8.
// Event names and numbers below are fixed by the design.
enum EmCallbackEvent {
  emCallbackEvent_LocalOffer = 0,       // RtcSdpEvent: the local offer; size = its length
  emCallbackEvent_AnswerSet = 1,        // never raised by this library
  emCallbackEvent_LocalCandidate = 2,   // RtcSdpEvent: one local candidate; size = its length
  emCallbackEvent_CandidateSet = 3,     // never raised by this library
  emCallbackEvent_DataChannel = 4,      // RtcDataEvent; size = message length; extra = the message's tag
  emCallbackEvent_Error = 5,            // RtcStateEvent; size = error code (402, 403, 404)
  emCallbackEvent_Connect = 6,          // RtcStateEvent; size = connect code (200, 600)
  emCallbackEvent_Statistics = 7,       // RtcStatsEvent; size = text length
  emCallbackEvent_VideoFrame = 8,       // RtcVideoFrameEvent; size = number of pixel bytes
};

// The codes below are fixed by the design.
// Connect codes (event 6).
constexpr int kRtcConnectMedia = 200;
constexpr int kRtcConnectDataChannel = 600;
// Error codes (event 5).
constexpr int kRtcErrorCreateOffer = 402;   // the local offer could not be created (no listening socket)
constexpr int kRtcErrorSetAnswer = 403;     // the remote answer could not be set (malformed)
constexpr int kRtcErrorDisconnected = 404;  // the established link dropped (peer closed, reset, broken stream)
// Pixel formats of event 8.
constexpr int kRtcFormatI420 = 0;
constexpr int kRtcFormatNV12 = 3;

// The callback given to InitStreamlink. `data` points to the event's record (below),
// valid only during the call. The library ignores the result.
typedef int (*RtcCallBackFunc)(EmCallbackEvent event, void* data, int64_t size, int extra);

// Every record starts with the key of the link. `data` always points at the
// RtcEventHead part: static_cast<RtcEventHead*>(data)->key, then static_cast to
// the event's record type.
struct RtcEventHead {
  std::string key;
};

// Events 0 and 2: a NUL-terminated JSON text.
struct RtcSdpEvent : RtcEventHead {
  const char* sdp = nullptr;
};

// Event 4: the bytes of one received data-channel message (size = length; may be 0).
// bytes, when set, is the message's own buffer (data is its start): the
// receiver may move it out during the event (data is then no longer read).
// buffers, when set, is where a receiver that moved the buffer out gives it
// back once done with it (from any thread, at any time: the pool lives while
// it is held), so that the link makes a later message in it.
struct RtcDataEvent : RtcEventHead {
  const uint8_t* data = nullptr;
  std::vector<uint8_t>* bytes = nullptr;
  std::shared_ptr<streamlink::BufferPool> buffers;
};

// Events 5 and 6: the code is the event's size.
struct RtcStateEvent : RtcEventHead {};

// Event 7: a NUL-terminated JSON object with the link's figures (all keys
// always present; integers as JSON numbers, names and addresses as strings):
//   "Rtt" (ms, measured by ping over the link), "JitterBufferMs", "RenderDelayMs",
//   "PlisSent", "DecodeMs", "CurrentDelayMs" (0 on the raw transport: its frames need no buffering or decoding),
//   "FrameRateReceived", "FrameRateDecoded", "FrameRateOutput" (frames per second
//   over the last interval), "FrameWidthReceived", "FrameHeightReceived" (last frame),
//   "CodecImplementationName" (the decoder, e.g. "avdec_h264"; "raw" on the raw transport),
//   "CodecName" ("H264" or "H265"; "I420", "NV12" on the raw transport; "" before a frame),
//   "PacketsReceived" (messages received), "PacketsLost" (frames missing from the
//   sequence), "BytesReceived" (total), "AvailableReceiveBandwidth" (bits per second
//   received over the last interval), "LocalCandidateType", "LocalAddress",
//   "RemoteCandidateType", "RemoteAddress" ("host", "127.0.0.1:port").
struct RtcStatsEvent : RtcEventHead {
  const char* text = nullptr;
};

// Event 8: one raw frame. Planes are tightly packed: I420 has `width` bytes per
// luma row and width/2 per chroma row (u then v); NV12 has `width` bytes per luma
// row and `width` bytes per interleaved chroma row in `u`; `v` is null for NV12.
// Width and height are always even and positive.
struct RtcVideoFrameEvent : RtcEventHead {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
  int timestamp = 0;  // the sender's 32-bit timestamp in milliseconds
  int format = 0;     // kRtcFormatI420 or kRtcFormatNV12
  // What holds the planes, when the link can hand them out (the decoder's
  // own picture on WebRTC): a receiver that keeps a copy of this share may
  // read the planes after the call, on any thread, until it lets the share
  // go; nothing writes them meanwhile. Null (the raw transport): the planes
  // are valid only during the call.
  std::shared_ptr<const void> planes;
};

// One TURN server. The caller owns the records; the library copies what it needs.
struct RtcTurnInfoMsg {  // name fixed by the design
  std::string url;
  std::string user;
  std::string password;
};

// Sets the callback for every later event (replacing an earlier one); `config` is
// not used. Call it before starting links.
int InitStreamlink(RtcCallBackFunc callback, const std::string& config);

// Not part of the outside library's set: does the WebRTC link's one-time
// set-up of the process now (GStreamer, the DTLS certificate, the decoder's
// library, the parts of a link's transport through a first offer that is
// never applied), which the first link start would otherwise do on its way
// to its offer. It starts no link and sends nothing. Once done it returns at
// once; a link started meanwhile waits for it as it would have done the work. 0
// when done or not needed (the raw transport), -1 when GStreamer or webrtcbin
// is missing. Any thread.
int PrepareRtc();
// Whether that set-up has been done (by PrepareRtc or a link's start).
bool RtcPrepared();
// Not part of the outside library's set either: the process is ending. The
// set-up, under way (PrepareRtc or a link's start) or to come, begins no
// further step once the step it is in has ended; unless it had got to its
// last step it fails then, as does every later one. Any thread; returns at
// once.
void StopPrepareRtc();

// Starts the link of `key` (an empty key is refused). A link already running under
// the key is stopped first. The offer and the candidate follow as events 0 and 2
// (or error 402 when no listening socket can be made). On the raw transport the
// audio/video flags, the addresses, the rates, the size and the TURN list have no
// effect; TURN passwords are neither stored nor logged.
int StartRtc(bool bUseH265, bool bAudio, bool bVideo, const std::string& key, const std::string& stunUrl,
             const std::string& localIp, const std::string& publicIp, char logLevel, uint8_t fps,
             int minBitrateKbps, int maxBitrateKbps, int height, int width,
             const std::vector<RtcTurnInfoMsg*>& turnServers, bool relayOnly);

// Ends the link of `key` and joins its thread. -1 when no link has the key.
int StopRtc(const std::string& key);

// A remote candidate (JSON text: {"candidate":"candidate:...","sdpMid":"0","sdpMLineIndex":0}).
// -1 unknown key, -2 malformed candidate (nothing else happens).
int SetRtcSdp(const std::string& key, const std::string& candidate);

// The remote answer (JSON text {"type":"answer","sdp":"..."}). -1 unknown key;
// -2 malformed answer, also raising error 403 on the link's thread; -3 an answer
// was already set (ignored).
int SetRtcAnswer(const std::string& key, const std::string& answer);

// Sends `size` bytes (0 to 32 MiB - 4) as one data-channel message (tag 0),
// in order with earlier ones. The bytes are copied; the call does not wait for
// the peer. 0 queued; -1 unknown key or link not up; -2 bad arguments; -3 the
// link's queue already holds 64 MiB the peer has not taken (nothing is queued).
int InjectRtcData(const std::string& key, const void* data, int size);

// Not part of the outside library's set: as InjectRtcData, for a sender on a
// thread of its own that must not lose a message. While the link's queue
// holds too much to take it, the call waits for room (made as the peer
// takes what is queued; on WebRTC the channel's buffered-amount-low signal
// wakes it) for at most `timeoutMs`: 0 queued; -3 still no room by then;
// -1 unknown key, or the link not up, stopped or failed (also while
// waiting); -2 bad arguments. Called on the link's own thread (a callback)
// it does not wait.
int InjectRtcDataWaiting(const std::string& key, const void* data, int size, int timeoutMs);

// Not part of the outside library's set either: back-pressure for a
// receiver of data-channel messages that cannot take more for now. After
// HoldRtcData the link raises no data-channel event until ReleaseRtcData has
// been called as often (holds count, so a release that overtakes its hold
// still balances it). Meanwhile the link goes on sending, raising its other
// events and stopping as ever: a receiver may hold its link from within a
// data-channel event and let go from any thread. On the raw transport a
// held link stops reading its socket after the message it delivered (the
// peer's sends wait as on a full socket); a WebRTC link keeps the messages
// that arrive meanwhile and delivers them, in order, once let go. 0; -1 when
// no link has the key.
int HoldRtcData(const std::string& key);
int ReleaseRtcData(const std::string& key);
// The same for one link: the hold stores the number of the link it held in
// *link (never 0), and the release lets go of that link only. A key names a
// new link once its game starts again; a link that ended took its holds with
// it, and a release for it (-1, as no link of the key has that number) leaves
// the key's new link as it is.
int HoldRtcData(const std::string& key, uint64_t* link);
int ReleaseRtcData(const std::string& key, uint64_t link);

// Audio playback on or off (on the raw transport it is only told to the game
// machine's end; nothing plays). 0 on success, -1 when no link has the key.
int EnableAudioPlay(const std::string& key, bool enable);

// Decodes a PNG into 32-bit pixels, bytes R, G, B, A in memory, rows of width * 4
// bytes, and gives its width and height. `outCapacity` is the size of `out` in
// bytes: a picture whose decoded size (width * height * 4) exceeds it is refused
// before anything is written. On any failure width and height are 0.
// 0 success; -1 bad arguments; -2 not a readable PNG; -3 larger than outCapacity.
int PngToRgba(const uint8_t* png, int size, uint8_t* out, int& width, int& height, size_t outCapacity);

// Not part of the outside library's set: the statistics interval of links started
// afterwards, in milliseconds (default 1000; values under 10 become 10). Tests and
// benchmarks use it.
void SetRtcStatsInterval(int milliseconds);
// Not part of the outside library's set: for tests, WebRTC links started
// afterwards take the answer to a statistics query no sooner than this long
// after they asked (default 0), as though webrtcbin were that slow to answer
// on a loaded machine. A query unanswered for a second is given up.
void SetRtcStatsAnswerDelay(int milliseconds);

// Not part of the outside library's set either: the transport of links started
// afterwards. Raw: the loopback transport described above (exact pixels, the
// benchmark's baseline). WebRTC: webrtcbin (webrtclink.h): real SDP and ICE
// candidates in the same JSON texts, H.264 or H.265 decoded to I420/NV12,
// Opus audio, the data channel (messages above 65,535 bytes in pieces), the
// TURN servers of StartRtc, statistics from the link, and a watchdog raising
// 404 when the peer goes silent. Default: WebRTC.
constexpr int kRtcTransportRaw = 0;
constexpr int kRtcTransportWebRtc = 1;
void SetRtcTransport(int transport);
int RtcTransport();
// The only local addresses WebRTC links started afterwards gather ICE
// candidates on (e.g. {"127.0.0.1"}). Empty (the default): the addresses of
// the environment variable KQ_RTC_ICE_ADDRESSES, read at each start (IPv4/IPv6
// literals separated by commas; one that cannot be read means 127.0.0.1
// only), or every interface when it is not set or empty. CTest sets it to
// 127.0.0.1 for every test, so no test gathers on a real interface.
void SetRtcIceAddresses(const std::vector<std::string>& addresses);
// How long a connected WebRTC link may hear nothing from its peer before it
// raises 404 (default 5000 ms; values under 10 become 10).
void SetRtcWatchdog(int milliseconds);
// How long a stopping WebRTC link started afterwards waits for its peer to
// echo the stop message (default 2000 ms; values under 10 become 10). Tests
// that check that no stop waits out its bound lengthen it, so that only a
// stop that waits for an answer that cannot come reaches it, whatever the
// machine's load.
void SetRtcStopAnswerWait(int milliseconds);
// Decoded audio buffers of the key's link so far; -1 when no link has the key.
long long RtcAudioBuffers(const std::string& key);

// Not part of the outside library's set either: how a WebRTC link hands its
// data-channel messages to the channel (channelpacer.h). It keeps the
// channel's buffered amount under a high mark and goes on when the channel
// signals that the amount fell under the low mark.
struct RtcSendPacing {
  uint64_t highMark = 0;
  uint64_t lowMark = 0;
  uint64_t maxBuffered = 0;  // the channel's largest buffered amount after a hand-over
  uint64_t lowSignals = 0;   // buffered-amount-low signals received
  uint64_t waits = 0;        // times the channel was full and sending stopped
  uint64_t resumes = 0;      // of those, ended by the signal
  uint64_t stallChecks = 0;  // of those, looked at again after a long wait without a signal
  uint64_t idlePasses = 0;   // wake-ups of the link that found the channel still full
  uint64_t bytesSent = 0;    // message bytes handed to the channel
};
// The pacing of the key's link; false when no WebRTC link has the key.
bool RtcSendPacingOf(const std::string& key, RtcSendPacing* out);
// The high and low marks, in bytes, of WebRTC links started afterwards (0
// for either: its default, 1 MiB and 256 KiB).
void SetRtcSendMarks(size_t highBytes, size_t lowBytes);
// The most message bytes a link started afterwards holds for its peer (its
// queue and, on WebRTC, what the pacer has not handed to the channel) before
// InjectRtcData answers -3 (0: the default, 64 MiB). Tests use it.
void SetRtcSendBacklog(size_t bytes);
