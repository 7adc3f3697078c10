// The statistics text a streaming link raises (event 7), and the mapping of a
// WebRTC link's samples onto it. No I/O here; any thread may call these.
#pragma once

#include <cstdint>
#include <string>

namespace streamlink {

// Figures measured on one link; see streamlink.h for what each key means. The
// defaults are those of the raw transport (no buffering, no decoder, host
// candidates); a WebRTC link fills every member (MapRtcStats).
struct LinkFigures {
  int rttMs = 0;
  int frameRate = 0;  // frames per second over the last interval (received = decoded = output for raw)
  int frameWidth = 0;
  int frameHeight = 0;
  std::string codecName;  // "I420", "NV12", "H264", "H265" or ""
  uint64_t packetsReceived = 0;
  uint64_t packetsLost = 0;
  uint64_t bytesReceived = 0;
  uint64_t receiveBitsPerSecond = 0;
  std::string localAddress;   // "127.0.0.1:port"
  std::string remoteAddress;  // "127.0.0.1:port"
  // WebRTC only (raw: the defaults).
  int jitterBufferMs = 0;
  int renderDelayMs = 0;
  int plisSent = 0;
  int decodeMs = 0;
  int currentDelayMs = 0;
  int frameRateReceived = -1;  // -1: frameRate
  int frameRateDecoded = -1;   // -1: frameRate
  std::string codecImplementation = "raw";
  std::string localCandidateType = "host";
  std::string remoteCandidateType = "host";
};

// One-line JSON object with every key the session reads, in a fixed order.
// Text values are escaped (a candidate address may come from the peer).
std::string BuildStatsText(const LinkFigures& f);

// What a WebRTC link gathers for one statistics interval: webrtcbin's
// "get-stats" (the inbound video stream and the selected candidate pair) and
// the link's own counts (frames, decode time, data-channel ping).
struct RtcStatsSample {
  // Inbound RTP video, cumulative since the link started.
  uint64_t packetsReceived = 0;
  int64_t packetsLost = 0;  // may go negative with duplicates
  uint64_t bytesReceived = 0;
  double jitterSeconds = 0;
  uint64_t pliCount = 0;
  // The link's own counts, cumulative.
  uint64_t framesReceived = 0;  // encoded frames into the decoder
  uint64_t framesDecoded = 0;   // decoded frames out of it
  uint64_t framesOutput = 0;    // frames raised as event 8
  uint64_t decodeMicrosTotal = 0;  // sum over framesDecoded
  int frameWidth = 0;
  int frameHeight = 0;
  std::string codec;           // "H264" or "H265"
  std::string decoder;         // the decoder element's factory name
  int rttMs = -1;              // last data-channel ping; -1: none yet
  int jitterBufferMs = 0;      // the receiver's jitter buffer latency
  // The selected candidate pair (empty before one is chosen).
  std::string localType, localAddress, remoteType, remoteAddress;
  int localPort = 0, remotePort = 0;
  // Microseconds since the link started, when sampled.
  uint64_t atMicros = 0;
};

// The figures of the interval between `previous` and `now` (rates over that
// time; totals from `now`). An interval of zero length gives zero rates.
LinkFigures MapRtcStats(const RtcStatsSample& previous, const RtcStatsSample& now);

}  // namespace streamlink
