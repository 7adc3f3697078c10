/*
 * Turns link measurements into the one-line JSON statistics text. MapRtcStats subtracts two
 * samples of growing counters to get the rates of one interval and takes the totals from the newer
 * one; BuildStatsText prints a set of figures. Nothing is kept between calls, so the caller holds
 * the previous sample.
 */
#include "linkstats.h"

#include "linkjson.h"

#include <sstream>

namespace streamlink {
namespace {

// Brackets an address containing a colon, as IPv6 needs: ::1 with port 5000 gives [::1]:5000. An
// empty address gives empty text rather than a bare port.
std::string Endpoint(const std::string& address, int port) {
  if (address.empty()) return "";
  if (address.find(':') != std::string::npos) return "[" + address + "]:" + std::to_string(port);
  return address + ":" + std::to_string(port);
}

// Adding half the divisor rounds to nearest: 30 frames in 1001000 microseconds give 30, where
// plain division gives 29.
int PerSecond(uint64_t count, uint64_t micros) {
  if (micros == 0) return 0;
  return static_cast<int>((count * 1000000 + micros / 2) / micros);
}

}  // namespace

std::string BuildStatsText(const LinkFigures& f) {
  // A negative rate means it was not measured separately, so the output rate is used.
  int received = f.frameRateReceived < 0 ? f.frameRate : f.frameRateReceived;
  int decoded = f.frameRateDecoded < 0 ? f.frameRate : f.frameRateDecoded;
  std::ostringstream s;
  s << "{\"Rtt\":" << f.rttMs << ",\"JitterBufferMs\":" << f.jitterBufferMs << ",\"RenderDelayMs\":" << f.renderDelayMs
    << ",\"PlisSent\":" << f.plisSent << ",\"DecodeMs\":" << f.decodeMs << ",\"CurrentDelayMs\":" << f.currentDelayMs
    << ",\"FrameRateReceived\":" << received << ",\"FrameRateDecoded\":" << decoded
    << ",\"FrameRateOutput\":" << f.frameRate << ",\"FrameWidthReceived\":" << f.frameWidth
    << ",\"FrameHeightReceived\":" << f.frameHeight << ",\"CodecImplementationName\":\""
    << JsonEscaped(f.codecImplementation) << "\",\"CodecName\":\"" << JsonEscaped(f.codecName)
    << "\",\"PacketsReceived\":" << f.packetsReceived << ",\"PacketsLost\":" << f.packetsLost
    << ",\"BytesReceived\":" << f.bytesReceived << ",\"AvailableReceiveBandwidth\":" << f.receiveBitsPerSecond
    << ",\"LocalCandidateType\":\"" << JsonEscaped(f.localCandidateType) << "\",\"LocalAddress\":\""
    << JsonEscaped(f.localAddress) << "\",\"RemoteCandidateType\":\"" << JsonEscaped(f.remoteCandidateType)
    << "\",\"RemoteAddress\":\"" << JsonEscaped(f.remoteAddress) << "\"}";
  return s.str();
}

LinkFigures MapRtcStats(const RtcStatsSample& previous, const RtcStatsSample& now) {
  LinkFigures f;
  uint64_t micros = now.atMicros > previous.atMicros ? now.atMicros - previous.atMicros : 0;
  // A counter that went back counts as no change; the unsigned subtraction would wrap to a huge
  // number.
  auto delta = [](uint64_t a, uint64_t b) { return a > b ? a - b : 0; };
  f.rttMs = now.rttMs < 0 ? 0 : now.rttMs;
  f.frameRate = PerSecond(delta(now.framesOutput, previous.framesOutput), micros);
  f.frameRateReceived = PerSecond(delta(now.framesReceived, previous.framesReceived), micros);
  f.frameRateDecoded = PerSecond(delta(now.framesDecoded, previous.framesDecoded), micros);
  f.frameWidth = now.frameWidth;
  f.frameHeight = now.frameHeight;
  f.codecName = now.codec;
  f.codecImplementation = now.decoder;
  f.packetsReceived = now.packetsReceived;
  f.packetsLost = now.packetsLost < 0 ? 0 : static_cast<uint64_t>(now.packetsLost);
  f.bytesReceived = now.bytesReceived;
  // Multiplies before dividing to keep precision: 250000 bytes in 1000000 microseconds give
  // 2000000 bits per second.
  f.receiveBitsPerSecond = micros == 0 ? 0 : delta(now.bytesReceived, previous.bytesReceived) * 8 * 1000000 / micros;
  f.jitterBufferMs = now.jitterBufferMs;
  f.plisSent = static_cast<int>(now.pliCount);
  uint64_t decoded = delta(now.framesDecoded, previous.framesDecoded);
  uint64_t decodeMicros = delta(now.decodeMicrosTotal, previous.decodeMicrosTotal);
  // Average over the frames decoded in this interval, rounded to milliseconds: 60 frames taking
  // 270000 microseconds give 4500 each, so 5 ms.
  f.decodeMs = decoded == 0 ? 0 : static_cast<int>((decodeMicros / decoded + 500) / 1000);
  int jitterMs = static_cast<int>(now.jitterSeconds * 1000.0 + 0.5);
  // Sums buffer, decode and jitter time: 40, 5 and 3 ms give 48.
  f.currentDelayMs = f.jitterBufferMs + f.decodeMs + (jitterMs > 0 ? jitterMs : 0);
  f.localCandidateType = now.localType;
  f.remoteCandidateType = now.remoteType;
  f.localAddress = Endpoint(now.localAddress, now.localPort);
  f.remoteAddress = Endpoint(now.remoteAddress, now.remotePort);
  return f;
}

}  // namespace streamlink
