#include "linkstats.h"

#include <sstream>

namespace streamlink {

std::string BuildStatsText(const LinkFigures& f) {
  // Every text value here is made by the link itself (fixed names, dotted
  // addresses with a port), so none needs escaping.
  std::ostringstream s;
  s << "{\"Rtt\":" << f.rttMs << ",\"JitterBufferMs\":0,\"RenderDelayMs\":0,\"PlisSent\":0,\"DecodeMs\":0"
    << ",\"CurrentDelayMs\":0,\"FrameRateReceived\":" << f.frameRate << ",\"FrameRateDecoded\":" << f.frameRate
    << ",\"FrameRateOutput\":" << f.frameRate << ",\"FrameWidthReceived\":" << f.frameWidth
    << ",\"FrameHeightReceived\":" << f.frameHeight << ",\"CodecImplementationName\":\"raw\",\"CodecName\":\""
    << f.codecName << "\",\"PacketsReceived\":" << f.packetsReceived << ",\"PacketsLost\":" << f.packetsLost
    << ",\"BytesReceived\":" << f.bytesReceived << ",\"AvailableReceiveBandwidth\":" << f.receiveBitsPerSecond
    << ",\"LocalCandidateType\":\"host\",\"LocalAddress\":\"" << f.localAddress
    << "\",\"RemoteCandidateType\":\"host\",\"RemoteAddress\":\"" << f.remoteAddress << "\"}";
  return s.str();
}

}  // namespace streamlink
