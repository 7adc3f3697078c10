// One streaming link of this PC (one key), whatever its transport: the raw
// loopback transport (RtcLink) or WebRTC (WebRtcLink). The registry of links
// (streamlink.cpp) holds them by this interface.
//
// Threads: every member may be called from any thread except where said;
// the link raises its key's events on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "streamlink.h"

namespace streamlink {

class Link {
 public:
  virtual ~Link() = default;
  // Starts the link's thread, which raises the offer and candidates.
  virtual void Start() = 0;
  // Ends the link and joins its thread; from the link's own thread it only asks
  // the thread to end (no further callback is raised) and returns false.
  virtual bool Stop() = 0;
  // Joins a thread asked to end by Stop() from its own thread.
  virtual void Join() = 0;
  virtual bool OnOwnThread() const = 0;
  // The operations of streamlink.h for this key, with their results.
  virtual int SetAnswer(const std::string& text) = 0;
  virtual int AddCandidate(const std::string& text) = 0;
  virtual int Send(const void* data, int size) = 0;
  // As Send, but while the link's queue is full it waits for room until
  // `deadline` (-3 after it; -1 when the link stops or fails meanwhile).
  // From the link's own thread, which makes the room, it never waits.
  virtual int SendWaiting(const void* data, int size, std::chrono::steady_clock::time_point deadline) {
    (void)deadline;
    return Send(data, size);
  }
  virtual int EnableAudio(bool on) = 0;
  // HoldRtcData and ReleaseRtcData of streamlink.h for this key.
  virtual void HoldData() = 0;
  virtual void ReleaseData() = 0;
  // This link's number, never given to another link of the process: a key
  // names a new link when a game starts again, its number tells them apart.
  uint64_t Number() const { return number_; }
  // Decoded audio buffers so far (0 on a link without audio).
  virtual long long AudioBuffers() const { return 0; }
  // How data-channel messages were paced; false on a link that does not pace.
  virtual bool SendPacing(RtcSendPacing* out) const {
    (void)out;
    return false;
  }

 private:
  static uint64_t NextNumber() {
    static std::atomic<uint64_t> last{0};
    return last.fetch_add(1) + 1;
  }
  const uint64_t number_ = NextNumber();
};

}  // namespace streamlink
