// One streaming link of this PC (one key) on the raw loopback transport: listens on 127.0.0.1, takes the game
// machine's connection once it proves the offer's password and matches the
// answer, and raises the key's events on its own thread.
#pragma once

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

#include "linksdp.h"
#include "linksocket.h"
#include "link.h"
#include "linkwire.h"
#include "streamlink.h"

namespace streamlink {

// Where a link's events go (the callback given to InitStreamlink).
void SetLinkCallback(RtcCallBackFunc callback);
RtcCallBackFunc LinkCallback();

class RtcLink : public Link {
 public:
  // backlog: the most bytes queued for the peer (0: 64 MiB).
  RtcLink(std::string key, int statsIntervalMs, size_t backlog = 0);
  ~RtcLink();
  RtcLink(const RtcLink&) = delete;
  RtcLink& operator=(const RtcLink&) = delete;

  void Start() override;
  bool Stop() override;
  void Join() override;
  bool OnOwnThread() const override;

  int SetAnswer(const std::string& text) override;
  int AddCandidate(const std::string& text) override;
  int Send(const void* data, int size) override;
  // Waits for room while the queue is full: the link's thread wakes it as
  // it writes to the socket, and when the link drops or stops.
  int SendWaiting(const void* data, int size, std::chrono::steady_clock::time_point deadline) override;
  int EnableAudio(bool on) override;
  // While held, the link's thread reads nothing from the socket (the message
  // it was delivering when held is the last); it keeps writing to it.
  void HoldData() override;
  void ReleaseData() override;

 private:
  struct Pending {
    int fd = -1;
    bool proven = false;
    std::string ufrag;
    wire::MessageAssembler assembler;
  };
  using Clock = std::chrono::steady_clock;

  void Run();
  void Raise(EmCallbackEvent event, RtcEventHead* record, int64_t size, int extra);
  void RaiseState(EmCallbackEvent event, int code);
  void AcceptPending();
  void ReadPending(size_t index);
  void TryEstablish();
  void Establish(size_t index);
  void ReadLink();
  void HandleMessage(uint8_t type, const std::vector<uint8_t>& payload);
  void Tick(Clock::time_point now);
  void Drop(bool report);
  void ClosePending(size_t index);
  void CloseAll();
  // Queues one message (header and payload): 0; -1 the link is not up; -3
  // the queue is full (after waiting for room until `deadline`, when later
  // than now and not on the link's thread). Wakes the link's thread when the
  // queue was empty.
  int Queue(uint8_t type, const uint8_t* payload, size_t size, const uint8_t* prefix = nullptr, size_t prefixSize = 0,
            Clock::time_point deadline = Clock::time_point::min());
  void WakeSenders();
  bool HasOutput();
  bool Flush();

  const std::string key_;
  const int statsIntervalMs_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  net::WakePipe wake_;
  std::atomic<int> holds_{0};  // HoldData calls not yet balanced by ReleaseData

  // Handed over by callers to the link's thread.
  std::mutex mu_;
  bool answerSet_ = false;
  sdp::Description answer_;
  int answerErrors_ = 0;
  int remoteCandidates_ = 0;

  // Messages on their way out. Callers queue them; only the link's thread
  // writes to the socket, never blocking, so it always keeps reading and two
  // ends that send at once cannot wait on each other.
  std::mutex queueMu_;
  bool up_ = false;
  bool audioOn_ = true;
  std::deque<std::vector<uint8_t>> outQueue_;
  size_t outBytes_ = 0;
  size_t outOffset_ = 0;  // bytes of the front message already written
  const size_t backlog_;
  std::condition_variable room_;  // under queueMu_: bytes left the queue, or the link dropped or stops
  int roomWaiters_ = 0;

  // The link's thread only.
  std::string ufrag_;
  std::string pwd_;
  int listen_ = -1;
  std::vector<std::unique_ptr<Pending>> pending_;
  int conn_ = -1;
  wire::MessageAssembler assembler_;
  bool established_ = false;
  std::string localName_;
  std::string remoteName_;
  Clock::time_point nextTick_;
  Clock::time_point lastTick_;
  uint64_t bytesReceived_ = 0;
  uint64_t bytesAtTick_ = 0;
  uint64_t packetsReceived_ = 0;
  uint64_t packetsLost_ = 0;
  uint32_t nextSequence_ = 0;
  bool haveSequence_ = false;
  uint64_t framesInInterval_ = 0;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  int frameFormat_ = -1;
  int rttMs_ = 0;
};

}  // namespace streamlink
