// The game machine's end of a streaming link, whatever its transport: the raw
// loopback end (RemoteEnd) or the WebRTC peer (WebRtcPeer). The local
// service's game machine holds its link by this interface.
//
// Threads: every member may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace streamlink {

class GameEnd {
 public:
  virtual ~GameEnd() = default;
  virtual bool IsConnected() const = 0;
  // A candidate of the PC; false when malformed.
  virtual bool AddRemoteCandidate(const std::string& candidate) = 0;
  // One I420 frame, planes tightly packed, even sides. 0 sent or queued.
  virtual int SendFrame(int format, int width, int height, uint32_t timestampMs, const uint8_t* y,
                        const uint8_t* u, const uint8_t* v) = 0;
  // One data-channel message. 0 sent or queued.
  virtual int SendData(const void* data, size_t size, uint32_t tag = 0) = 0;
  // Ends the link; no handler runs after it returns.
  virtual void Stop() = 0;
};

}  // namespace streamlink
