/*
 * Runs the PC's side of a streaming link: a thread listens on loopback, raises an offer and a
 * candidate, and waits for a connection that sends the offer's password. The link comes up once
 * such a proven connection and a matching answer are both present, in whichever order they arrive.
 * From then on incoming messages become calls of one process-wide callback, while outgoing ones
 * pass through a locked queue that only the thread writes to the socket. Callers change flags or
 * mutex-guarded fields and then wake the thread's poll through a pipe. Start comes first, and a
 * Stop made inside a callback leaves the join to another thread.
 */
#include "rtclink.h"

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <random>

#include "linkstats.h"
#include "tracery.h"

namespace streamlink {
namespace {

// Shared by all links and read from their threads, hence atomic. While it is null, events are
// dropped.
std::atomic<RtcCallBackFunc> g_callback{nullptr};

// Bytes waiting to be sent on one link before senders are refused.
constexpr size_t kMaxQueuedBytes = 64u * 1024u * 1024u;

// Accepted connections that may wait at once to be chosen as the link's peer.
constexpr size_t kMaxPending = 4;
constexpr uint32_t kHostPriority = 2122260223u;

// Equal texts, compared in time that does not depend on where they differ.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // XOR gives 0 for equal bytes and OR keeps any bit that differs, so diff ends at 0 only when
  // every byte matches.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Steady time, so it never runs backwards. The value travels in a ping and comes back in the pong,
// and is compared only with this same clock.
uint64_t NowNs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

void SetLinkCallback(RtcCallBackFunc callback) { g_callback.store(callback); }

RtcCallBackFunc LinkCallback() { return g_callback.load(); }

// Uses key_ in the body because key has been moved from by then. No thread exists until Start.
RtcLink::RtcLink(std::string key, int statsIntervalMs, size_t backlog)
    : key_(std::move(key)), statsIntervalMs_(statsIntervalMs), backlog_(backlog != 0 ? backlog : kMaxQueuedBytes) {
  // The link's key is the game machine's key: its lines carry a tag of it.
  tracery::AddSecretValue(key_);
}

RtcLink::~RtcLink() {
  if (thread_.joinable()) {
    // A thread cannot join itself, and destroying a std::thread that is still joinable ends the
    // process, so this case has to detach.
    if (OnOwnThread()) {
      thread_.detach();  // the thread is ending; it touches nothing after this
    } else {
      stop_ = true;
      wake_.Wake();
      thread_.join();
    }
  }
}

// Call once: assigning over a thread that is still joinable terminates the process.
void RtcLink::Start() { thread_ = std::thread(&RtcLink::Run, this); }

// Before Start and after a join the id is the empty one, which no running thread has, so the
// result is then false.
bool RtcLink::OnOwnThread() const { return thread_.get_id() == std::this_thread::get_id(); }

bool RtcLink::Stop() {
  // Set before the wake-ups, so that whoever wakes finds it true. On the link's own thread the
  // result is false: the thread ends only after the callback returns, and someone else must join
  // it.
  stop_ = true;
  wake_.Wake();
  WakeSenders();
  if (OnOwnThread()) return false;
  Join();
  return true;
}

void RtcLink::Join() {
  if (thread_.joinable() && !OnOwnThread()) thread_.join();
}

int RtcLink::SetAnswer(const std::string& text) {
  sdp::Description d;
  bool ok = sdp::ParseDescription(text, "answer", &d);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The first well-formed answer is final, and later calls get -3 whatever their text. A
    // malformed one does not use up the chance: it is counted here, and the link's thread raises
    // one error event for each.
    if (answerSet_) return -3;
    if (!ok) {
      ++answerErrors_;
    } else {
      answer_ = d;
      answerSet_ = true;
    }
  }
  wake_.Wake();
  return ok ? 0 : -2;
}

int RtcLink::AddCandidate(const std::string& text) {
  sdp::Candidate c;
  if (!sdp::ParseCandidate(text, &c)) return -2;
  std::lock_guard<std::mutex> lock(mu_);
  // The candidate is checked and counted but not kept: the game machine connects to this end, so
  // there is no address to dial.
  ++remoteCandidates_;
  return 0;
}

// The earliest possible deadline has already passed, so a full queue refuses the message at once
// instead of waiting.
int RtcLink::Send(const void* data, int size) { return SendWaiting(data, size, Clock::time_point::min()); }

int RtcLink::SendWaiting(const void* data, int size, Clock::time_point deadline) {
  // An empty message is allowed, even with a null pointer.
  if (size < 0 || (size > 0 && data == nullptr) || static_cast<size_t>(size) > wire::kMaxDataMessage) return -2;
  uint8_t tag[wire::kDataHeaderSize];
  wire::WriteDataHeader(tag, 0);
  return Queue(wire::kData, static_cast<const uint8_t*>(data), static_cast<size_t>(size), tag, sizeof(tag), deadline);
}

void RtcLink::WakeSenders() {
  // Taking the lock keeps the notification from falling between a sender's check of stop_ and its
  // going to sleep, where it would be lost.
  std::lock_guard<std::mutex> lock(queueMu_);
  if (roomWaiters_ > 0) room_.notify_all();
}

// Holds are counted, so nested holds need as many releases.
void RtcLink::HoldData() { holds_.fetch_add(1); }

// The wake is needed because a held link's socket is polled without POLLIN: arriving data alone
// would not end that poll.
void RtcLink::ReleaseData() {
  // The last release wakes the thread to read again.
  if (holds_.fetch_sub(1) == 1) wake_.Wake();
}

int RtcLink::EnableAudio(bool on) {
  std::vector<uint8_t> payload = wire::BuildAudio(on);
  bool wasEmpty = false;
  {
    std::lock_guard<std::mutex> lock(queueMu_);
    // The wish is stored and up_ tested under one lock. Either Establish sees the new value when
    // the link comes up, or the message is queued here, so no change falls in between. This
    // message is not held to the backlog limit.
    audioOn_ = on;
    if (!up_) return 0;  // told when the link comes up
    wasEmpty = outQueue_.empty();
    outQueue_.push_back(wire::BuildMessage(wire::kAudio, payload.data(), payload.size()));
    outBytes_ += outQueue_.back().size();
  }
  if (wasEmpty && !OnOwnThread()) wake_.Wake();
  return 0;
}

// Builds the whole message before taking the lock, so senders hold it only briefly. The length in
// the header covers prefix and payload together.
int RtcLink::Queue(uint8_t type, const uint8_t* payload, size_t size, const uint8_t* prefix, size_t prefixSize,
                   Clock::time_point deadline) {
  std::vector<uint8_t> msg(wire::kHeaderSize + prefixSize + size);
  wire::WriteHeader(msg.data(), type, static_cast<uint32_t>(prefixSize + size));
  if (prefixSize > 0) std::memcpy(msg.data() + wire::kHeaderSize, prefix, prefixSize);
  if (size > 0) std::memcpy(msg.data() + wire::kHeaderSize + prefixSize, payload, size);
  bool wasEmpty;
  {
    std::unique_lock<std::mutex> lock(queueMu_);
    if (!up_) return -1;
    // Reaching the limit exactly is allowed: with a backlog of 100 and 60 bytes queued, a 40-byte
    // message fits and a 41-byte one does not.
    auto full = [&] { return outBytes_ + msg.size() > backlog_; };
    // The link's thread must not wait here: it is the one that empties the queue, so it would wait
    // for itself.
    if (full() && !stop_ && !OnOwnThread()) {
      ++roomWaiters_;
      room_.wait_until(lock, deadline, [&] { return stop_ || !up_ || !full(); });
      --roomWaiters_;
    }
    // Checked again because the link may have dropped while the lock was released for the wait.
    if (!up_) return -1;
    if (full()) {
      if (stop_) return -1;
      LOG_WARNING("streamlink [%s]: send queue full, message of %zu bytes refused", key_.c_str(), size);
      return -3;
    }
    wasEmpty = outQueue_.empty();
    outBytes_ += msg.size();
    outQueue_.push_back(std::move(msg));
  }
  // A queue that was not empty is already being polled for POLLOUT, and the link's own thread
  // rebuilds its poll set before it sleeps, so neither needs a wake.
  if (wasEmpty && !OnOwnThread()) wake_.Wake();
  return 0;
}

bool RtcLink::HasOutput() {
  std::lock_guard<std::mutex> lock(queueMu_);
  return !outQueue_.empty();
}

bool RtcLink::Flush() {
  std::lock_guard<std::mutex> lock(queueMu_);
  // Woken compares against this on each way out of the function. It is declared after the lock and
  // so destroyed before it, which means roomWaiters_ and outBytes_ are still guarded when it reads
  // them.
  const size_t before = outBytes_;
  // Bytes written make room for a waiting sender.
  struct Woken {
    RtcLink* self;
    size_t before;
    ~Woken() {
      if (self->roomWaiters_ > 0 && self->outBytes_ < before) self->room_.notify_all();
    }
  } woken{this, before};
  while (!outQueue_.empty()) {
    // Up to 16 messages go out in one call, which saves a system call for each small one.
    iovec iov[16];
    int n = 0;
    for (auto it = outQueue_.begin(); it != outQueue_.end() && n < 16; ++it, ++n) {
      // Only the front message can be partly written, so only it starts at an offset.
      size_t skip = n == 0 ? outOffset_ : 0;
      iov[n].iov_base = it->data() + skip;
      iov[n].iov_len = it->size() - skip;
    }
    ssize_t sent = net::SendSome(conn_, iov, n);
    if (sent < 0) return false;
    if (sent == 0) return true;  // the socket is full; wait for room
    size_t left = static_cast<size_t>(sent);
    // Takes the written bytes off the front. With messages of 100 and 50 bytes, outOffset_ 30 and
    // 90 sent, the first has 70 left and is removed, and the other 20 become the new outOffset_.
    // outBytes_ falls by 100, since a message counts in full until it is wholly written.
    while (left > 0) {
      size_t rest = outQueue_.front().size() - outOffset_;
      if (left >= rest) {
        left -= rest;
        outBytes_ -= outQueue_.front().size();
        outQueue_.pop_front();
        outOffset_ = 0;
      } else {
        outOffset_ += left;
        left = 0;
      }
    }
  }
  return true;
}

// Calls the callback directly on the link's thread, so a slow callback delays reading and writing.
// Records live on the caller's stack, so a callback must copy what it keeps. Once stop_ is set no
// further event starts.
void RtcLink::Raise(EmCallbackEvent event, RtcEventHead* record, int64_t size, int extra) {
  if (stop_) return;
  RtcCallBackFunc cb = g_callback.load();
  if (cb) cb(event, record, size, extra);
}

// State events carry their code in the size argument.
void RtcLink::RaiseState(EmCallbackEvent event, int code) {
  RtcStateEvent ev;
  ev.key = key_;
  Raise(event, &ev, code, 0);
}

void RtcLink::Run() {
  int port = 0;
  listen_ = wake_.Ok() ? net::ListenLoopback(&port) : -1;
  if (listen_ < 0) {
    LOG_ERROR("streamlink [%s]: no listening socket, offer not created", key_.c_str());
    RaiseState(emCallbackEvent_Error, kRtcErrorCreateOffer);
    // Without a socket the thread only waits for Stop. If the wake pipe is missing too, it looks
    // at stop_ every 10 ms instead.
    while (!stop_) {
      pollfd p{wake_.Fd(), POLLIN, 0};
      if (wake_.Ok()) {
        poll(&p, 1, -1);
        wake_.Drain();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return;
  }
  ufrag_ = sdp::RandomIceText(8);
  pwd_ = sdp::RandomIceText(24);
  localName_ = "127.0.0.1:" + std::to_string(port);
  LOG_INFO("streamlink [%s]: listening on %s", key_.c_str(), localName_.c_str());

  sdp::Description offer;
  offer.type = "offer";
  offer.sessionId = std::random_device()() & 0x7fffffffu;
  offer.address = "127.0.0.1";
  offer.port = port;
  offer.ufrag = ufrag_;
  offer.pwd = pwd_;
  offer.setup = "passive";
  std::string offerText = sdp::BuildDescription(offer);
  RtcSdpEvent offerEv;
  offerEv.key = key_;
  offerEv.sdp = offerText.c_str();
  // The socket is already listening, so a peer that connects as soon as it sees the offer is not
  // turned away. The offer is raised before the candidate.
  Raise(emCallbackEvent_LocalOffer, &offerEv, static_cast<int64_t>(offerText.size()), 0);

  sdp::Candidate cand;
  cand.foundation = "1";
  cand.priority = kHostPriority;
  cand.address = "127.0.0.1";
  cand.port = port;
  cand.tcpType = "passive";
  std::string candText = sdp::BuildCandidate(cand);
  RtcSdpEvent candEv;
  candEv.key = key_;
  candEv.sdp = candText.c_str();
  Raise(emCallbackEvent_LocalCandidate, &candEv, static_cast<int64_t>(candText.size()), 0);

  while (!stop_) {
    // Rebuilt each round, because sockets come and go and the wanted events change. SIZE_MAX marks
    // a socket that is not in this round's set.
    std::vector<pollfd> fds;
    fds.push_back({wake_.Fd(), POLLIN, 0});
    size_t listenAt = SIZE_MAX, linkAt = SIZE_MAX, pendingAt = 0;
    if (listen_ >= 0) {
      listenAt = fds.size();
      fds.push_back({listen_, POLLIN, 0});
    }
    // A held link reads nothing but goes on writing what is queued.
    const bool held = holds_.load() > 0;
    if (established_ && conn_ >= 0) {
      linkAt = fds.size();
      // POLLOUT is asked for only when something is queued: an idle socket is nearly always
      // writable, and poll would return at once, again and again.
      fds.push_back({conn_, static_cast<short>((held ? 0 : POLLIN) | (HasOutput() ? POLLOUT : 0)), 0});
    }
    pendingAt = fds.size();
    for (const auto& p : pending_) fds.push_back({p->fd, POLLIN, 0});

    // Sleeps without limit until the link is up, then until the next tick. A tick 250 ms away
    // gives 250, an overdue one gives 0.
    int timeout = -1;
    if (established_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextTick_ - Clock::now()).count();
      timeout = left < 0 ? 0 : static_cast<int>(left);
    }
    int n = poll(fds.data(), fds.size(), timeout);
    if (stop_) break;
    // A failed poll, such as one interrupted by a signal, leaves no results to act on.
    if (n < 0) continue;

    if (fds[0].revents) {
      wake_.Drain();
      int errors = 0;
      {
        // The count is taken under the lock but the events are raised after it, because a callback
        // may call SetAnswer, which takes mu_ itself.
        std::lock_guard<std::mutex> lock(mu_);
        errors = answerErrors_;
        answerErrors_ = 0;
      }
      for (int i = 0; i < errors; ++i) {
        LOG_WARNING("streamlink [%s]: remote answer refused", key_.c_str());
        RaiseState(emCallbackEvent_Error, kRtcErrorSetAnswer);
      }
      TryEstablish();
    }
    if (linkAt != SIZE_MAX && established_ && (fds[linkAt].revents & POLLOUT) && !Flush()) {
      LOG_WARNING("streamlink [%s]: link dropped (send failed)", key_.c_str());
      Drop(true);
    }
    // Poll reports POLLHUP and POLLERR even when not asked for, so this branch is reached on a
    // held link too. established_ is tested again because the flush above may have dropped the
    // link.
    if (linkAt != SIZE_MAX && established_ && (fds[linkAt].revents & ~POLLOUT)) {
      if (!held) {
        ReadLink();
      } else if (fds[linkAt].revents & (POLLHUP | POLLERR)) {
        // Nothing more can go to a peer that has gone, nor can the link
        // wait for it without spinning.
        LOG_WARNING("streamlink [%s]: link dropped (closed by peer)", key_.c_str());
        Drop(true);
      }
    }
    // Pending connections, newest first so closing one keeps the others' places.
    size_t count = fds.size() - pendingAt;
    for (size_t i = count; i-- > 0;) {
      // The size test covers a list that has shrunk since the poll, as when Establish empties it.
      if (fds[pendingAt + i].revents && i < pending_.size()) ReadPending(i);
    }
    // Runs after the pending connections are handled, because it may remove one and shift the
    // places that match fds.
    if (listenAt != SIZE_MAX && listen_ >= 0 && fds[listenAt].revents) AcceptPending();
    if (established_ && !stop_) {
      Clock::time_point now = Clock::now();
      if (now >= nextTick_) Tick(now);
    }
  }
  CloseAll();
}

void RtcLink::AcceptPending() {
  int fd = net::AcceptOne(listen_);
  if (fd < 0) return;
  if (pending_.size() >= kMaxPending) {
    // Make room by dropping the oldest connection that has not proven itself.
    size_t victim = SIZE_MAX;
    // Connections are appended as they arrive, so the first unproven one is the oldest. If all
    // four are proven, the new one is closed instead.
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (!pending_[i]->proven) {
        victim = i;
        break;
      }
    }
    if (victim == SIZE_MAX) {
      net::CloseFd(&fd);
      return;
    }
    ClosePending(victim);
  }
  auto p = std::make_unique<Pending>();
  p->fd = fd;
  pending_.push_back(std::move(p));
}

void RtcLink::ClosePending(size_t index) {
  // Pending does not close its socket when destroyed, so this must come before the erase.
  net::CloseFd(&pending_[index]->fd);
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
}

// A connection may send one hello, carrying its own ufrag and the offer's password. The reference
// p is dead once the entry is closed, so each ClosePending is followed by a return.
void RtcLink::ReadPending(size_t index) {
  Pending& p = *pending_[index];
  net::ReadStatus st = net::ReadSome(p.fd, p.assembler, nullptr);
  if (st == net::kReadMore) return;
  if (st != net::kReadMessage || p.proven) {
    // Closed, malformed, or talking before it was taken.
    ClosePending(index);
    return;
  }
  std::string ufrag, pwd;
  bool ok = p.assembler.Type() == wire::kHello &&
            wire::ParseHello(p.assembler.Payload().data(), p.assembler.Payload().size(), &ufrag, &pwd) &&
            sdp::ValidUfrag(ufrag) && SameSecret(pwd, pwd_);
  p.assembler.Next();
  if (!ok) {
    LOG_WARNING("streamlink [%s]: connection refused: it does not hold the offer's credentials", key_.c_str());
    ClosePending(index);
    return;
  }
  p.proven = true;
  p.ufrag = ufrag;
  // Must stay last: it may erase the entry p refers to.
  TryEstablish();
}

// Tried both when an answer arrives and when a connection proves itself, so whichever comes second
// brings the link up.
void RtcLink::TryEstablish() {
  if (established_ || listen_ < 0) return;
  sdp::Description answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!answerSet_) return;
    answer = answer_;
  }
  for (size_t i = 0; i < pending_.size(); ++i) {
    if (pending_[i]->proven && pending_[i]->ufrag == answer.ufrag) {
      Establish(i);
      return;
    }
  }
  // Proven connections of another answer are of no use.
  for (size_t i = pending_.size(); i-- > 0;) {
    if (pending_[i]->proven) ClosePending(i);
  }
}

void RtcLink::Establish(size_t index) {
  sdp::Description answer;
  {
    std::lock_guard<std::mutex> lock(mu_);
    answer = answer_;
  }
  int fd = pending_[index]->fd;
  pending_[index]->fd = -1;
  pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(index));
  for (auto& p : pending_) net::CloseFd(&p->fd);
  pending_.clear();
  // The link takes one peer in its lifetime: after a drop nothing opens this socket again.
  net::CloseFd(&listen_);

  remoteName_ = net::PeerName(fd);
  conn_ = fd;
  established_ = true;
  {
    // The acknowledgement goes first: nothing a caller queues can overtake it.
    std::vector<uint8_t> ack = wire::BuildHelloAck(answer.pwd);
    std::vector<uint8_t> audio = wire::BuildAudio(false);
    std::lock_guard<std::mutex> lock(queueMu_);
    up_ = true;
    outQueue_.push_back(wire::BuildMessage(wire::kHelloAck, ack.data(), ack.size()));
    // Sent only when audio is off, since the game machine's end starts with it on.
    if (!audioOn_) outQueue_.push_back(wire::BuildMessage(wire::kAudio, audio.data(), audio.size()));
    // Nothing is queued while up_ is false, so the queue holds just these messages and the sum
    // starts from 0.
    for (const auto& m : outQueue_) outBytes_ += m.size();
  }
  lastTick_ = Clock::now();
  nextTick_ = lastTick_ + std::chrono::milliseconds(statsIntervalMs_);
  LOG_INFO("streamlink [%s]: link up with %s", key_.c_str(), remoteName_.c_str());
  RaiseState(emCallbackEvent_Connect, kRtcConnectMedia);
  RaiseState(emCallbackEvent_Connect, kRtcConnectDataChannel);
}

void RtcLink::ReadLink() {
  // A bounded number of messages per wake-up, so a stop is seen promptly.
  for (int i = 0; i < 64 && established_ && !stop_ && holds_.load() <= 0; ++i) {
    net::ReadStatus st = net::ReadSome(conn_, assembler_, &bytesReceived_);
    if (st == net::kReadMore) return;
    if (st == net::kReadClosed || st == net::kReadBroken) {
      LOG_WARNING("streamlink [%s]: link dropped (%s)", key_.c_str(),
                  st == net::kReadClosed ? "closed by peer" : "malformed stream");
      Drop(true);
      return;
    }
    ++packetsReceived_;
    HandleMessage(assembler_.Type(), assembler_.Payload());
    assembler_.Next();
  }
}

// A handled message returns from its case. A break, taken for a malformed payload or an unknown
// type, leads to the warning and drop at the end.
void RtcLink::HandleMessage(uint8_t type, const std::vector<uint8_t>& payload) {
  switch (type) {
    case wire::kData: {
      uint32_t tag = 0;
      const uint8_t* data = nullptr;
      size_t size = 0;
      if (!wire::ParseData(payload.data(), payload.size(), &tag, &data, &size)) break;
      RtcDataEvent ev;
      ev.key = key_;
      ev.data = data;
      Raise(emCallbackEvent_DataChannel, &ev, static_cast<int64_t>(size), static_cast<int>(tag));
      return;
    }
    case wire::kVideo: {
      wire::VideoView view;
      if (!wire::ParseVideo(payload.data(), payload.size(), &view)) break;
      uint32_t seq = view.header.sequence;
      // Gaps count as lost frames: when 5 is expected and 8 arrives, 3 are lost and 9 is expected
      // next. A late 6 is still delivered but neither counts nor moves the expectation back.
      if (haveSequence_ && seq > nextSequence_) packetsLost_ += seq - nextSequence_;
      if (!haveSequence_ || seq >= nextSequence_) nextSequence_ = seq + 1;
      haveSequence_ = true;
      ++framesInInterval_;
      frameWidth_ = view.header.width;
      frameHeight_ = view.header.height;
      frameFormat_ = view.header.format;
      RtcVideoFrameEvent ev;
      ev.key = key_;
      ev.y = view.y;
      ev.u = view.u;
      ev.v = view.v;
      ev.width = view.header.width;
      ev.height = view.header.height;
      ev.timestamp = static_cast<int>(view.header.timestamp);
      ev.format = view.header.format;
      Raise(emCallbackEvent_VideoFrame, &ev, static_cast<int64_t>(view.pixelBytes), 0);
      return;
    }
    case wire::kPing: {
      uint64_t v = 0;
      if (!wire::ParseU64(payload.data(), payload.size(), &v)) break;
      std::vector<uint8_t> pong = wire::BuildU64(v);
      Queue(wire::kPong, pong.data(), pong.size());
      return;
    }
    case wire::kPong: {
      uint64_t sent = 0;
      if (!wire::ParseU64(payload.data(), payload.size(), &sent)) break;
      uint64_t now = NowNs();
      // A time later than now is ignored, as the unsigned subtraction would wrap to a huge value.
      if (sent <= now) rttMs_ = static_cast<int>((now - sent) / 1000000u);
      return;
    }
    default:
      break;
  }
  LOG_WARNING("streamlink [%s]: unexpected message type %d, link dropped", key_.c_str(), type);
  Drop(true);
}

void RtcLink::Tick(Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - lastTick_).count();
  // Keeps the divisions below from dividing by zero.
  if (seconds <= 0) seconds = 1e-3;
  LinkFigures f;
  f.rttMs = rttMs_;
  // Adding 0.5 rounds to the nearest whole number: 30 frames in 1.001 s give 29.97, reported as
  // 30.
  f.frameRate = static_cast<int>(static_cast<double>(framesInInterval_) / seconds + 0.5);
  f.frameWidth = frameWidth_;
  f.frameHeight = frameHeight_;
  f.codecName = frameFormat_ == kRtcFormatI420 ? "I420" : frameFormat_ == kRtcFormatNV12 ? "NV12" : "";
  f.packetsReceived = packetsReceived_;
  f.packetsLost = packetsLost_;
  f.bytesReceived = bytesReceived_;
  // Covers only the bytes since the last tick: 250000 bytes in 2 s give 1000000 bits per second.
  f.receiveBitsPerSecond = static_cast<uint64_t>(static_cast<double>(bytesReceived_ - bytesAtTick_) * 8.0 / seconds);
  f.localAddress = localName_;
  f.remoteAddress = remoteName_;
  framesInInterval_ = 0;
  bytesAtTick_ = bytesReceived_;
  lastTick_ = now;
  // Counted from now rather than from the time that was due, so a late tick is not followed by a
  // burst of others.
  nextTick_ = now + std::chrono::milliseconds(statsIntervalMs_);

  std::string text = BuildStatsText(f);
  RtcStatsEvent ev;
  ev.key = key_;
  ev.text = text.c_str();
  Raise(emCallbackEvent_Statistics, &ev, static_cast<int64_t>(text.size()), 0);
  // The reply updates rttMs_ for a later tick, so the figure stays 0 until the first pong.
  std::vector<uint8_t> ping = wire::BuildU64(NowNs());
  Queue(wire::kPing, ping.data(), ping.size());
}

void RtcLink::Drop(bool report) {
  // Makes repeated calls harmless, so one loss is reported once.
  if (!established_) return;
  established_ = false;
  {
    std::lock_guard<std::mutex> lock(queueMu_);
    // Cleared together with the queue under the lock, so waiting senders wake to a link that is
    // down and return -1.
    up_ = false;
    outQueue_.clear();
    outBytes_ = 0;
    outOffset_ = 0;
    room_.notify_all();
  }
  net::CloseFd(&conn_);
  assembler_.Next();
  // Raised with queueMu_ released, because the callback may call Send, which locks it.
  if (report) RaiseState(emCallbackEvent_Error, kRtcErrorDisconnected);
}

void RtcLink::CloseAll() {
  // A requested stop is not reported as a lost connection.
  Drop(false);
  for (auto& p : pending_) net::CloseFd(&p->fd);
  pending_.clear();
  net::CloseFd(&listen_);
  LOG_INFO("streamlink [%s]: link stopped", key_.c_str());
}

}  // namespace streamlink
