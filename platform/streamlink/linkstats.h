// The statistics text a streaming link raises (event 7). No I/O here.
#pragma once

#include <cstdint>
#include <string>

namespace streamlink {

// Figures measured on one link; see streamlink.h for what each key means.
struct LinkFigures {
  int rttMs = 0;
  int frameRate = 0;  // frames per second over the last interval
  int frameWidth = 0;
  int frameHeight = 0;
  std::string codecName;  // "I420", "NV12" or ""
  uint64_t packetsReceived = 0;
  uint64_t packetsLost = 0;
  uint64_t bytesReceived = 0;
  uint64_t receiveBitsPerSecond = 0;
  std::string localAddress;   // "127.0.0.1:port"
  std::string remoteAddress;  // "127.0.0.1:port"
};

// One-line JSON object with every key the session reads, in a fixed order.
std::string BuildStatsText(const LinkFigures& f);

}  // namespace streamlink
