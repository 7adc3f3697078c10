// The game machine's end of a streaming link (used by the local service).
//
//   RemoteEnd end("gl-key");
//   end.SetDataHandler(...);                 // optional, before Connect
//   std::string answer;
//   end.AcceptOffer(offerText, &answer);     // send `answer` and LocalCandidates() back
//   end.Connect();                           // connects on its own thread
//   end.WaitConnected(5000);
//   end.SendFrame(kRtcFormatI420, w, h, ts, y, u, v);
//   end.SendData(bytes, n);
//   end.Stop();
//
// Only offers naming a loopback address (127.0.0.0/8) are taken. The end proves
// the offer's password to the PC and accepts the PC only when it returns the
// answer's password. Handlers run on the end's own thread; Stop() joins it, so
// no handler runs after Stop() returns. A handler may call Stop(): the thread
// then ends after the handler returns, and the owner's Stop() (or the
// destructor) joins it. Sends block until the PC has taken the bytes (the PC
// keeps reading while it sends, so the two ends cannot wait on each other).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gameend.h"
#include "linksdp.h"
#include "linksocket.h"

namespace streamlink {

struct RemoteEndCounters {
  uint64_t framesSent = 0;
  uint64_t frameBytesSent = 0;  // pixel bytes
  uint64_t dataSent = 0;        // data-channel messages
  uint64_t dataBytesSent = 0;
  uint64_t dataReceived = 0;
  uint64_t dataBytesReceived = 0;
  uint64_t pingsAnswered = 0;
  uint64_t remoteCandidates = 0;
  bool audioEnabled = true;  // as last told by the PC
};

class RemoteEnd : public GameEnd {
 public:
  // One received data-channel message (bytes, length, tag 0 from InjectRtcData).
  using DataHandler = std::function<void(const uint8_t* data, size_t size, uint32_t tag)>;
  // 200 when the link is up; 404 when it drops or the handshake fails.
  using StateHandler = std::function<void(int code)>;

  explicit RemoteEnd(std::string name);
  ~RemoteEnd() override;
  RemoteEnd(const RemoteEnd&) = delete;
  RemoteEnd& operator=(const RemoteEnd&) = delete;

  void SetDataHandler(DataHandler handler);
  void SetStateHandler(StateHandler handler);

  // Takes the PC's offer and writes the answer. False (nothing changes) when the
  // offer is malformed, names no loopback address, or one was already taken.
  bool AcceptOffer(const std::string& offer, std::string* answer);
  // This end's candidates (after AcceptOffer): one active TCP host candidate.
  std::vector<std::string> LocalCandidates() const;
  // A candidate of the PC; false when malformed or not on a loopback address.
  bool AddRemoteCandidate(const std::string& candidate) override;

  // Starts connecting to the offer's address on the end's thread. False when no
  // offer was taken or it was already started.
  bool Connect();
  bool WaitConnected(int timeoutMs);
  bool IsConnected() const override { return up_; }

  // One frame: I420 (y, u, v) or NV12 (y, interleaved uv in u; v unused), planes
  // tightly packed, even sides. 0 sent; -1 not connected; -2 bad frame; -3 the send failed.
  int SendFrame(int format, int width, int height, uint32_t timestampMs, const uint8_t* y, const uint8_t* u,
                const uint8_t* v) override;
  // Like SendFrame but with an explicit sequence number (the PC counts gaps in
  // the sequence as lost frames).
  int SendFrameSeq(int format, int width, int height, uint32_t timestampMs, uint32_t sequence, const uint8_t* y,
                   const uint8_t* u, const uint8_t* v);
  // One data-channel message. 0 sent; -1 not connected; -2 bad arguments; -3 the send failed.
  int SendData(const void* data, size_t size, uint32_t tag = 0) override;

  // Ends the connection and joins the end's thread.
  void Stop() override;
  RemoteEndCounters Counters() const;

 private:
  void Run();
  int SendFrameLocked(int format, int width, int height, uint32_t timestampMs, uint32_t sequence,
                      const uint8_t* y, const uint8_t* u, const uint8_t* v);
  void SetUp(bool up);
  void Fail(const char* why);

  const std::string name_;
  DataHandler onData_;
  StateHandler onState_;

  sdp::Description offer_;
  bool offerTaken_ = false;
  std::string ufrag_;
  std::string pwd_;

  std::thread thread_;
  std::atomic<bool> started_{false};
  std::atomic<bool> stop_{false};
  net::WakePipe wake_;

  std::mutex sendMu_;
  int fd_ = -1;  // closed only by the end's thread, under sendMu_
  std::atomic<bool> up_{false};
  uint32_t nextSequence_ = 0;  // under sendMu_
  bool pendingPong_ = false;    // the end's thread only
  uint64_t pongValue_ = 0;

  mutable std::mutex stateMu_;
  std::condition_variable stateCv_;
  RemoteEndCounters counters_;
};

}  // namespace streamlink
