/*
 * Plays the side of a link that takes an offer, connects out to its address, sends video frames
 * and data, and receives data, pings and audio switches. AcceptOffer must come first, then
 * Connect, which starts one thread running Run: it connects, exchanges passwords, then reads
 * messages and calls the handlers. Other threads send under sendMu_, which also guards changes to
 * fd_; stateMu_ guards the counters and the wait for up_. Where both are needed, sendMu_ is taken
 * first. Only the link thread closes the socket; a failed sender just shuts it down to wake that
 * thread.
 */
#include "remoteend.h"

#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "linkwire.h"
#include "streamlink.h"
#include "tracery.h"

namespace streamlink {
namespace {

// Looks at every byte instead of stopping at the first difference, so the time taken does not tell
// where equal-length texts differ.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

constexpr uint32_t kActivePriority = 1518280447u;

}  // namespace

RemoteEnd::RemoteEnd(std::string name) : name_(std::move(name)) {
  // The name is the game machine's key: its lines carry a tag of it.
  tracery::AddSecretValue(name_);
}

RemoteEnd::~RemoteEnd() { Stop(); }

// The link thread reads both handlers without a lock, so set them before Connect().
void RemoteEnd::SetDataHandler(DataHandler handler) { onData_ = std::move(handler); }
void RemoteEnd::SetStateHandler(StateHandler handler) { onState_ = std::move(handler); }

bool RemoteEnd::AcceptOffer(const std::string& offer, std::string* answer) {
  if (offerTaken_ || answer == nullptr) return false;
  sdp::Description d;
  if (!sdp::ParseDescription(offer, "offer", &d) || !sdp::IsLoopback(d.address)) {
    LOG_WARNING("streamlink remote [%s]: offer refused", name_.c_str());
    return false;
  }
  // Run later takes the address, port and password from this copy. One object takes one offer; a
  // second is refused above.
  offer_ = d;
  offerTaken_ = true;
  ufrag_ = sdp::RandomIceText(8);
  pwd_ = sdp::RandomIceText(24);
  sdp::Description a;
  a.type = "answer";
  a.sessionId = d.sessionId + 1;
  a.address = "0.0.0.0";
  a.port = 9;
  a.ufrag = ufrag_;
  a.pwd = pwd_;
  a.setup = "active";
  *answer = sdp::BuildDescription(a);
  return true;
}

std::vector<std::string> RemoteEnd::LocalCandidates() const {
  if (!offerTaken_) return {};
  sdp::Candidate c;
  c.foundation = "2";
  c.priority = kActivePriority;
  c.address = "127.0.0.1";
  c.port = 9;
  c.tcpType = "active";
  return {sdp::BuildCandidate(c)};
}

// Only checks and counts the candidate; Run connects to the address in the offer.
bool RemoteEnd::AddRemoteCandidate(const std::string& candidate) {
  sdp::Candidate c;
  if (!sdp::ParseCandidate(candidate, &c) || !sdp::IsLoopback(c.address)) return false;
  std::lock_guard<std::mutex> lock(stateMu_);
  ++counters_.remoteCandidates;
  return true;
}

bool RemoteEnd::Connect() {
  // The exchange comes last so that a call made too early, before an offer was accepted, does not
  // use up the single start.
  if (!offerTaken_ || !wake_.Ok() || started_.exchange(true)) return false;
  thread_ = std::thread(&RemoteEnd::Run, this);
  return true;
}

bool RemoteEnd::WaitConnected(int timeoutMs) {
  std::unique_lock<std::mutex> lock(stateMu_);
  return stateCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return up_.load(); });
}

int RemoteEnd::SendFrame(int format, int width, int height, uint32_t timestampMs, const uint8_t* y,
                         const uint8_t* u, const uint8_t* v) {
  std::lock_guard<std::mutex> lock(sendMu_);
  return SendFrameLocked(format, width, height, timestampMs, nextSequence_, y, u, v);
}

int RemoteEnd::SendFrameSeq(int format, int width, int height, uint32_t timestampMs, uint32_t sequence,
                            const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  std::lock_guard<std::mutex> lock(sendMu_);
  return SendFrameLocked(format, width, height, timestampMs, sequence, y, u, v);
}

// Expects sendMu_ held and tightly packed planes without row padding. The planes are sent from the
// caller's memory without a copy, so they must stay valid until this returns. Gives -2 for bad
// arguments, -1 when the link is not up and -3 when sending fails.
int RemoteEnd::SendFrameLocked(int format, int width, int height, uint32_t timestampMs, uint32_t sequence,
                               const uint8_t* y, const uint8_t* u, const uint8_t* v) {
  if (!wire::ValidFrame(format, width, height) || y == nullptr || u == nullptr ||
      (format == kRtcFormatI420 && v == nullptr))
    return -2;
  if (!up_ || fd_ < 0) return -1;
  wire::VideoHeader h;
  h.format = format;
  h.width = width;
  h.height = height;
  h.timestamp = timestampMs;
  h.sequence = sequence;
  // For 1280 x 720 luma is 921600 and pixels 1382400; I420 then sends two chroma planes of 230400
  // bytes, NV12 one of 460800.
  size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  size_t pixels = wire::FrameBytes(width, height);
  uint8_t header[wire::kHeaderSize + wire::kVideoHeaderSize];
  wire::WriteHeader(header, wire::kVideo, static_cast<uint32_t>(wire::kVideoHeaderSize + pixels));
  wire::WriteVideoHeader(header + wire::kHeaderSize, h);
  iovec iov[4];
  int n = 0;
  iov[n++] = {header, sizeof(header)};
  iov[n++] = {const_cast<uint8_t*>(y), luma};
  if (format == kRtcFormatI420) {
    iov[n++] = {const_cast<uint8_t*>(u), luma / 4};
    iov[n++] = {const_cast<uint8_t*>(v), luma / 4};
  } else {
    iov[n++] = {const_cast<uint8_t*>(u), luma / 2};
  }
  // A failed send may have stopped inside a message, so the stream cannot be continued. The
  // shutdown wakes the link thread, which closes the socket and reports the loss through Fail.
  if (!net::SendAll(fd_, iov, n)) {
    shutdown(fd_, SHUT_RDWR);
    up_ = false;
    return -3;
  }
  // Follows explicit numbers too: after SendFrameSeq with 100, SendFrame uses 101.
  nextSequence_ = sequence + 1;
  std::lock_guard<std::mutex> s(stateMu_);
  ++counters_.framesSent;
  counters_.frameBytesSent += pixels;
  return 0;
}

int RemoteEnd::SendData(const void* data, size_t size, uint32_t tag) {
  // The limit leaves room for the 4-byte tag, so the payload never exceeds the kMaxPayload that
  // ParseHeader accepts by default.
  if ((size > 0 && data == nullptr) || size > wire::kMaxDataMessage) return -2;
  std::lock_guard<std::mutex> lock(sendMu_);
  if (!up_ || fd_ < 0) return -1;
  uint8_t header[wire::kHeaderSize + wire::kDataHeaderSize];
  wire::WriteHeader(header, wire::kData, static_cast<uint32_t>(wire::kDataHeaderSize + size));
  wire::WriteDataHeader(header + wire::kHeaderSize, tag);
  iovec iov[2] = {{header, sizeof(header)}, {const_cast<void*>(data), size}};
  if (!net::SendAll(fd_, iov, size > 0 ? 2 : 1)) {
    shutdown(fd_, SHUT_RDWR);
    up_ = false;
    return -3;
  }
  std::lock_guard<std::mutex> s(stateMu_);
  ++counters_.dataSent;
  counters_.dataBytesSent += size;
  return 0;
}

void RemoteEnd::Stop() {
  // Set before the wake, so the thread finds it when poll returns. Repeated calls do no harm, and
  // without a started thread there is nothing to join.
  stop_ = true;
  wake_.Wake();
  // From a handler the thread only learns to end; the owner's Stop joins it.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

RemoteEndCounters RemoteEnd::Counters() const {
  std::lock_guard<std::mutex> lock(stateMu_);
  return counters_;
}

void RemoteEnd::SetUp(bool up) {
  {
    // Changing up_ under the lock keeps WaitConnected from missing the notification between its
    // test and its sleep.
    std::lock_guard<std::mutex> lock(stateMu_);
    up_ = up;
  }
  stateCv_.notify_all();
}

// Runs on the link thread. The shutdown comes before the lock because a sender blocked in SendAll
// holds sendMu_ and would otherwise keep it. The handler is called with no lock held, and not at
// all once Stop was asked for.
void RemoteEnd::Fail(const char* why) {
  LOG_WARNING("streamlink remote [%s]: %s", name_.c_str(), why);
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lock(sendMu_);
    net::CloseFd(&fd_);
  }
  SetUp(false);
  if (!stop_ && onState_) onState_(kRtcErrorDisconnected);
}

void RemoteEnd::Run() {
  int fd = net::ConnectLoopback(offer_.address, offer_.port);
  if (fd < 0) {
    Fail("cannot connect to the offer's address");
    return;
  }
  {
    // Published under sendMu_ for the senders; this thread can read fd_ without the lock because
    // it alone changes it.
    std::lock_guard<std::mutex> lock(sendMu_);
    fd_ = fd;
  }
  // Hello shows the offer's password, and the reply must show the one made in AcceptOffer. Until
  // then up_ is false, so no frame or data can get ahead of the handshake.
  std::vector<uint8_t> hello = wire::BuildHello(ufrag_, offer_.pwd);
  if (!net::SendMessage(fd_, wire::kHello, hello.data(), hello.size())) {
    Fail("handshake failed");
    return;
  }
  wire::MessageAssembler assembler;
  bool handshaken = false;
  while (!stop_) {
    pollfd fds[2] = {{wake_.Fd(), POLLIN, 0}, {fd_, POLLIN, 0}};
    // Waits without limit unless a pong is due; then it comes back after at most 1 ms to try the
    // send lock again.
    int n = poll(fds, 2, pendingPong_ ? 1 : -1);
    if (stop_) break;
    if (n < 0) continue;
    if (fds[0].revents) wake_.Drain();
    if (pendingPong_) {
      // A sender may hold the lock through a long blocking write. Waiting for it would stop the
      // reading, so the pong is put off to a later round.
      std::unique_lock<std::mutex> lock(sendMu_, std::try_to_lock);
      if (lock.owns_lock()) {
        std::vector<uint8_t> pong = wire::BuildU64(pongValue_);
        pendingPong_ = false;
        if (up_ && net::SendMessage(fd_, wire::kPong, pong.data(), pong.size())) {
          std::lock_guard<std::mutex> s(stateMu_);
          ++counters_.pingsAnswered;
        }
      }
    }
    // Errors and hang-ups are set in revents as well, and the read below turns them into a closed
    // status.
    if (!fds[1].revents) continue;
    bool broken = false;
    // At most 64 messages a round, so a busy peer cannot hold back a pong. The rest waits in the
    // socket, and poll returns at once for it.
    for (int i = 0; i < 64 && !stop_; ++i) {
      net::ReadStatus st = net::ReadSome(fd_, assembler, nullptr);
      if (st == net::kReadMore) break;
      if (st != net::kReadMessage) {
        broken = true;
        break;
      }
      uint8_t type = assembler.Type();
      if (!handshaken) {
        std::string pwd;
        if (type != wire::kHelloAck ||
            !wire::ParseHelloAck(assembler.Payload().data(), assembler.Payload().size(), &pwd) ||
            !SameSecret(pwd, pwd_)) {
          Fail("the PC did not prove the answer's credentials");
          return;
        }
        handshaken = true;
        // Released here because the continue below skips the Next() at the end of the loop.
        assembler.Next();
        LOG_INFO("streamlink remote [%s]: link up", name_.c_str());
        SetUp(true);
        if (!stop_ && onState_) onState_(kRtcConnectMedia);
        continue;
      }
      if (type == wire::kData) {
        uint32_t tag = 0;
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!wire::ParseData(assembler.Payload().data(), assembler.Payload().size(), &tag, &data, &size)) {
          broken = true;
          break;
        }
        {
          std::lock_guard<std::mutex> s(stateMu_);
          ++counters_.dataReceived;
          counters_.dataBytesReceived += size;
        }
        // data points into the assembler's buffer, so the handler must copy what it wants to keep.
        // stateMu_ is already released, so it may call SendData or Counters.
        if (!stop_ && onData_) onData_(data, size, tag);
      } else if (type == wire::kPing) {
        if (!wire::ParseU64(assembler.Payload().data(), assembler.Payload().size(), &pongValue_)) {
          broken = true;
          break;
        }
        // Only the newest ping value is kept; pings that arrive before the pong is sent share one
        // answer.
        pendingPong_ = true;
      } else if (type == wire::kAudio) {
        bool on = true;
        if (!wire::ParseAudio(assembler.Payload().data(), assembler.Payload().size(), &on)) {
          broken = true;
          break;
        }
        std::lock_guard<std::mutex> s(stateMu_);
        counters_.audioEnabled = on;
      } else {
        broken = true;
        break;
      }
      assembler.Next();
    }
    if (broken) {
      Fail(handshaken ? "link dropped" : "handshake failed");
      return;
    }
  }
  // As in Fail, the shutdown frees a blocked sender before the lock is taken. Closing under the
  // lock keeps senders from using a descriptor number the system may have given out again.
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
  std::lock_guard<std::mutex> lock(sendMu_);
  up_ = false;
  net::CloseFd(&fd_);
}

}  // namespace streamlink
