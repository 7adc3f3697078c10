// The WebRTC link end to end in one process: the PC's link (StartRtc on the
// WebRTC transport) against the game machine's webrtcbin peer, over real ICE,
// DTLS and SCTP on 127.0.0.1, with H.264 video, Opus audio and the data channel.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Files.h"
#include "LinkRecorder.h"
#include "TempDir.h"
#include "Wait.h"
#include "rtcsignal.h"
#include "streamlink.h"
#include "tracery.h"
#include "webrtcpeer.h"

extern char** environ;

using streamlink::WebRtcPeer;

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

int StartKey(const std::string& key, const std::vector<RtcTurnInfoMsg*>& turns = {}, bool relayOnly = false,
             bool h265 = false) {
  return StartRtc(h265, true, true, key, "", "0.0.0.0", "0.0.0.0", 0, 60, 3000, 4000, 1080, 1920, turns, relayOnly);
}

// A free port on 127.0.0.1 for both UDP and TCP at the time of asking.
int FreePort() {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(u, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(u, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      close(u);
      continue;
    }
    int t = socket(AF_INET, SOCK_STREAM, 0);
    bool tcpFree = bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(t);
    close(u);
    if (tcpFree) return ntohs(a.sin_port);
  }
  return 0;
}

std::string RandomHex(size_t bytes) {
  std::ifstream in("/dev/urandom", std::ios::binary);
  std::string out;
  static const char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes; ++i) {
    unsigned char c = static_cast<unsigned char>(in.get());
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

// Asks the server on 127.0.0.1:`port` over UDP for an allocation without
// credentials, which a TURN server with long-term credentials refuses (401)
// naming its realm. True when the answer names `realm`: the server of this
// run serves UDP on that port (not another program, nor another test's
// server that took the port first).
bool AnswersOverUdp(int port, const std::string& realm) {
  const int u = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (u < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // Allocate request: the header (type, length of the attributes, magic
  // cookie, transaction id) and REQUESTED-TRANSPORT UDP.
  uint8_t request[28] = {0x00, 0x03, 0x00, 0x08, 0x21, 0x12, 0xA4, 0x42};
  const std::string id = RandomHex(6);
  std::memcpy(request + 8, id.data(), 12);
  const uint8_t transport[8] = {0x00, 0x19, 0x00, 0x04, 17, 0, 0, 0};
  std::memcpy(request + 20, transport, sizeof transport);
  bool named = false;
  if (sendto(u, request, sizeof request, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
      static_cast<ssize_t>(sizeof request)) {
    pollfd p{u, POLLIN, 0};
    uint8_t reply[1500];
    const ssize_t n = poll(&p, 1, 200) == 1 ? recv(u, reply, sizeof reply, 0) : -1;
    // The same cookie and transaction id; then the attributes, each padded
    // to 4 bytes.
    if (n >= 20 && std::memcmp(reply + 4, request + 4, 16) == 0) {
      const size_t end = std::min<size_t>(static_cast<size_t>(n), 20 + ((reply[2] << 8) | reply[3]));
      for (size_t at = 20; at + 4 <= end;) {
        const unsigned type = (reply[at] << 8) | reply[at + 1];
        const size_t length = (reply[at + 2] << 8) | reply[at + 3];
        if (at + 4 + length > end) break;
        if (type == 0x0014) named = std::string(reinterpret_cast<char*>(reply) + at + 4, length) == realm;  // REALM
        at += 4 + ((length + 3) & ~size_t{3});
      }
    }
  }
  close(u);
  return named;
}

// A TURN server (coturn) on 127.0.0.1 with one user whose password and realm
// are made for this run; ended by its pid.
//
// The link reaches it over UDP. The port is free for UDP and TCP when chosen
// but another program may take it before the server binds it; the server
// then listens on TCP alone and goes on trying UDP. So the server counts as
// started once it answers over UDP with its realm; one that cannot bind its
// port (its log says so) or ends is replaced by one on another port.
class TurnServer {
 public:
  // `firstPort`: the port to try first (0: a free one).
  bool Start(int firstPort = 0) {
    user = "kq";
    password = RandomHex(12);
    realm = "kq-" + RandomHex(6) + ".test";
    for (int attempt = 0; attempt < 5; ++attempt) {
      port = attempt == 0 && firstPort != 0 ? firstPort : FreePort();
      if (port == 0) return false;
      if (!Spawn()) return false;
      enum { kWaiting, kReady, kFailed } state = kWaiting;
      testsupport::WaitUntil([&] {
        if (Exited() || CannotBind()) {
          state = kFailed;
        } else if (AnswersOverUdp(port, realm)) {
          state = kReady;
        }
        return state != kWaiting;
      });
      if (state == kReady) return true;
      End();
    }
    return false;
  }
  bool Exited() {
    if (pid <= 0) return true;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return true;
    }
    return false;
  }
  ~TurnServer() { End(); }
  std::string Url() const { return "turn:127.0.0.1:" + std::to_string(port); }

  pid_t pid = -1;
  int port = 0;
  std::string user, password, realm, folder;

 private:
  bool Spawn() {
    folder = "/tmp/kq-turn-" + RandomHex(6);
    std::vector<std::string> args = {"turnserver",
                                     "-n",
                                     "--listening-ip=127.0.0.1",
                                     "--relay-ip=127.0.0.1",
                                     "--listening-port=" + std::to_string(port),
                                     "--lt-cred-mech",
                                     "--user=" + user + ":" + password,
                                     "--realm=" + realm,
                                     "--no-tls",
                                     "--no-dtls",
                                     "--no-cli",
                                     "--allow-loopback-peers",
                                     "--pidfile=" + folder + ".pid",
                                     "--log-file=" + folder + ".log",
                                     "--simple-log",
                                     "--no-stdout-log"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    int rc = posix_spawnp(&pid, "turnserver", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) pid = -1;
    return rc == 0;
  }
  // The server's log tells that a listener could not bind its port.
  bool CannotBind() const {
    std::ifstream in(folder + ".log");
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return log.find("Cannot bind") != std::string::npos;
  }
  void End() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      pid = -1;
    }
    if (!folder.empty()) {
      std::remove((folder + ".pid").c_str());
      std::remove((folder + ".log").c_str());
    }
  }
};

// A picture the encoder keeps close: the left half dark, the right half bright.
void Picture(std::vector<uint8_t>* y, std::vector<uint8_t>* u, std::vector<uint8_t>* v) {
  y->assign(kWidth * kHeight, 0);
  for (int r = 0; r < kHeight; ++r)
    for (int c = 0; c < kWidth; ++c) (*y)[r * kWidth + c] = c < kWidth / 2 ? 50 : 200;
  u->assign(kWidth * kHeight / 4, 128);
  v->assign(kWidth * kHeight / 4, 128);
}

Bytes Pattern(size_t size, uint8_t seed) {
  Bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 16));
  return b;
}

// The game machine's reading: while held, its data handler waits (on the
// peer's thread) until let go, as a machine that reads slowly does.
class ReadGate {
 public:
  void Hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
  }
  void LetGo() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return !held_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

class WebRtcLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::current = &rec;
    SetRtcStatsInterval(100);
    SetRtcWatchdog(5000);
    transport = RtcTransport();
    SetRtcTransport(kRtcTransportWebRtc);
    SetRtcIceAddresses({"127.0.0.1"});
    InitStreamlink(&Recorder::Callback, "");
    // The link's candidates go to the peer once it exists.
    rec.hook = [this](const Event& e) {
      if (e.type != emCallbackEvent_LocalCandidate) return;
      std::lock_guard<std::mutex> lock(peerMu);
      if (peer) EXPECT_TRUE(peer->AddRemoteCandidate(e.text)) << e.text;
      else early.push_back(e.text);
    };
  }
  void TearDown() override {
    peerReading->LetGo();
    StopSending();
    StopRtc(key);
    {
      std::lock_guard<std::mutex> lock(peerMu);
      if (peer) peer->Stop();
    }
    rec.hook = nullptr;
    rec.frameHook = nullptr;
    rec.dataHook = nullptr;
    Recorder::current = nullptr;
    SetRtcTransport(transport);
    SetRtcIceAddresses({});
    SetRtcWatchdog(5000);
    SetRtcStopAnswerWait(2000);
    SetRtcSendMarks(0, 0);
    SetRtcStatsAnswerDelay(0);
  }
  int transport = kRtcTransportWebRtc;

  void ExpectRelayedLink(TurnServer& turn);

  // Starts the link, answers it with a new peer and waits for both connect
  // events (only the media's when the peer holds its channels back); with a
  // TURN server both ends relay only.
  void Connect(TurnServer* turn = nullptr, bool h265 = false) {
    RtcTurnInfoMsg info;
    std::vector<RtcTurnInfoMsg*> turns;
    if (turn) {
      info.url = turn->Url();
      info.user = turn->user;
      info.password = turn->password;
      turns.push_back(&info);
    }
    ASSERT_EQ(StartKey(key, turns, turn != nullptr, h265), 0);
    Event offer;
    ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalOffer, key), &offer));
    EXPECT_EQ(offer.size, static_cast<int64_t>(offer.text.size()));
    streamlink::rtcsignal::SessionDescription d;
    ASSERT_TRUE(streamlink::rtcsignal::ParseDescription(offer.text, "offer", &d)) << offer.text;
    // The offer asks for the one codec the session wants.
    EXPECT_TRUE(d.hasVideo && d.hasAudio && d.hasData);
    EXPECT_EQ(d.offersH264, !h265);
    EXPECT_EQ(d.offersH265, h265);

    streamlink::WebRtcPeerOptions o;
    o.iceAddresses = {"127.0.0.1"};
    if (turn) {
      std::string uri;
      ASSERT_TRUE(streamlink::rtcsignal::BuildTurnUri(turn->Url(), turn->user, turn->password, &uri));
      o.turnUris = {uri};
      o.relayOnly = true;
    }
    o.sendBacklog = peerBacklog;
    o.holdChannel = peerHoldsChannel;
    if (peerStopAnswerMs != 0) o.stopAnswerMs = peerStopAnswerMs;
    if (peerHighMark != 0) {
      o.sendHighMark = peerHighMark;
      o.sendLowMark = peerLowMark;
    }
    auto p = std::make_shared<WebRtcPeer>("gl-test", o);
    p->SetStateHandler([this](int code) {
      std::lock_guard<std::mutex> lock(peerMu);
      peerStates.push_back(code);
    });
    p->SetCandidateHandler([this](const std::string& json) { EXPECT_EQ(SetRtcSdp(key, json), 0) << json; });
    p->SetDataHandler([this, gate = peerReading](const uint8_t* data, size_t size, uint32_t) {
      {
        std::lock_guard<std::mutex> lock(peerMu);
        peerData.emplace_back(data, data + size);
      }
      gate->Pass();
    });
    std::string answer;
    ASSERT_TRUE(p->AcceptOffer(offer.text, &answer));
    EXPECT_EQ(p->Codec(), h265 ? "H265" : "H264");
    ASSERT_EQ(SetRtcAnswer(key, answer), 0);
    EXPECT_EQ(SetRtcAnswer(key, answer), -3);
    {
      std::lock_guard<std::mutex> lock(peerMu);
      peer = p;
      for (const std::string& c : early) EXPECT_TRUE(peer->AddRemoteCandidate(c)) << c;
      early.clear();
    }
    ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_Connect, key, kRtcConnectMedia)));
    if (!peerHoldsChannel) {
      ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_Connect, key, kRtcConnectDataChannel)));
    }
    ASSERT_TRUE(testsupport::WaitUntil([&] { return p->IsConnected(); }));
  }

  // The peer sends the picture every 16 ms until StopSending.
  void StartSending() {
    sender = std::thread([this] {
      std::vector<uint8_t> y, u, v;
      Picture(&y, &u, &v);
      uint32_t ts = 0;
      while (!stopSending) {
        peer->SendFrame(kRtcFormatI420, kWidth, kHeight, ts, y.data(), u.data(), v.data());
        ts += 16;
        std::unique_lock<std::mutex> lock(sendMu);
        sendCv.wait_for(lock, std::chrono::milliseconds(16), [&] { return stopSending.load(); });
      }
    });
  }
  void StopSending() {
    {
      std::lock_guard<std::mutex> lock(sendMu);
      stopSending = true;
    }
    sendCv.notify_all();
    if (sender.joinable()) sender.join();
  }

  std::vector<Bytes> PeerData() {
    std::lock_guard<std::mutex> lock(peerMu);
    return peerData;
  }
  std::vector<int> PeerStates() {
    std::lock_guard<std::mutex> lock(peerMu);
    return peerStates;
  }

  // Waits until `count()` reaches `n` while messages keep arriving: a large
  // transfer takes as long as the machine's load makes it, so the wait
  // fails only once no message arrived for the default wait.
  template <typename Count>
  static bool WaitWhileArriving(Count count, size_t n) {
    size_t seen = count();
    while (seen < n) {
      size_t now = seen;
      if (!testsupport::WaitUntil([&] { return (now = count()) != seen; })) return false;
      seen = now;
    }
    return true;
  }

  // A sender's pacing, for the message of a transfer that stopped arriving:
  // whether it still waited for the channel's signal or had handed
  // everything over.
  static std::string Describe(const RtcSendPacing& p) {
    return "handed over " + std::to_string(p.bytesSent) + " bytes, full " + std::to_string(p.waits) +
           " times, resumed on the signal " + std::to_string(p.resumes) + " times, " +
           std::to_string(p.lowSignals) + " signals, " + std::to_string(p.stallChecks) + " looks after " +
           std::to_string(streamlink::ChannelPacer::kStallMs) + " ms without one, " + std::to_string(p.idlePasses) +
           " wake-ups while full";
  }
  std::string PcPacing() const {
    RtcSendPacing p;
    return RtcSendPacingOf(key, &p) ? Describe(p) : std::string("no link");
  }

  // Waits until each end has received as many messages as were sent to it
  // and checks that they arrived whole and in order.
  void ExpectPeerReceived(const std::vector<Bytes>& messages) {
    const auto count = [&] {
      std::lock_guard<std::mutex> lock(peerMu);
      return peerData.size();
    };
    ASSERT_TRUE(WaitWhileArriving(count, messages.size()))
        << count() << " of " << messages.size() << "; the PC's link: " << PcPacing();
    const std::vector<Bytes> got = PeerData();
    ASSERT_EQ(got.size(), messages.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i] == messages[i]) << "message " << i;
  }
  void ExpectPcReceived(const std::vector<Bytes>& messages) {
    const auto count = [&] {  // without copying what arrived
      std::lock_guard<std::mutex> lock(rec.mu);
      size_t c = 0;
      for (const Event& e : rec.events) c += e.type == emCallbackEvent_DataChannel && e.key == key;
      return c;
    };
    ASSERT_TRUE(WaitWhileArriving(count, messages.size()))
        << count() << " of " << messages.size() << "; the game machine's end: " << Describe(peer->SendPacing());
    const std::vector<Event> got = rec.Of(emCallbackEvent_DataChannel, key);
    ASSERT_EQ(got.size(), messages.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_TRUE(got[i].bytes == messages[i]) << "message " << i;
  }

  const std::string key = "gl-webrtc";
  size_t peerHighMark = 0;  // the peer's send marks (0: its defaults)
  size_t peerLowMark = 0;
  size_t peerBacklog = 0;  // the peer's backlog for SendDataWaiting (0: none)
  bool peerHoldsChannel = false;  // the peer's holdChannel
  int peerStopAnswerMs = 0;       // the peer's stopAnswerMs (0: its default)
  Recorder rec;
  std::mutex peerMu;
  std::shared_ptr<WebRtcPeer> peer;
  // Shared with the peer's data handler, which may outlive a failed test's body.
  const std::shared_ptr<ReadGate> peerReading = std::make_shared<ReadGate>();
  std::vector<std::string> early;
  std::vector<Bytes> peerData;
  std::vector<int> peerStates;  // what the peer's state handler was given
  std::thread sender;
  std::mutex sendMu;
  std::condition_variable sendCv;
  std::atomic<bool> stopSending{false};
};

}  // namespace

// A decoded frame comes with a share in its picture: while a receiver
// keeps it, the planes stay where they are and the link hands out later
// frames elsewhere, so the receiver may draw them after the call.
TEST_F(WebRtcLinkTest, AFrameKeptByItsShareIsNeverWrittenByLaterFrames) {
  std::mutex mu;
  std::shared_ptr<const void> kept;
  const uint8_t* keptY = nullptr;
  Bytes keptBytes;
  int later = 0;
  bool reused = false;
  rec.frameHook = [&](const RtcVideoFrameEvent& f) {
    std::lock_guard<std::mutex> lock(mu);
    if (!kept) {
      kept = f.planes;
      keptY = f.y;
      keptBytes.assign(f.y, f.y + f.width * f.height);
      return;
    }
    ++later;
    if (f.y == keptY) reused = true;
  };
  // The link (whose thread runs the hook) ends before what the hook uses.
  struct StopFirst {
    std::function<void()> fn;
    ~StopFirst() { fn(); }
  } stopFirst{[this] {
    StopSending();
    StopRtc(key);
  }};
  Connect();
  StartSending();
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, key, 12));
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_TRUE(kept) << "the frame came without a share in its planes";
  EXPECT_GE(later, 10);
  EXPECT_FALSE(reused) << "a later frame was handed out in the kept frame's planes";
  EXPECT_EQ(Bytes(keptY, keptY + keptBytes.size()), keptBytes);
}

TEST_F(WebRtcLinkTest, StreamsVideoAudioDataAndStatistics) {
  Connect();
  StartSending();

  // Decoded frames at the picture's size, tightly packed I420, close to what was sent.
  Event frame;
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_VideoFrame, key), &frame));
  EXPECT_EQ(frame.width, kWidth);
  EXPECT_EQ(frame.height, kHeight);
  ASSERT_TRUE(frame.format == kRtcFormatI420 || frame.format == kRtcFormatNV12);
  EXPECT_EQ(frame.size, kWidth * kHeight * 3 / 2);
  ASSERT_EQ(frame.bytes.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, key, 10));
  frame = rec.Of(emCallbackEvent_VideoFrame, key).back();
  for (int r = 4; r < kHeight - 4; ++r) {
    // H.264 keeps a flat picture within a few levels (away from the edge).
    EXPECT_NEAR(frame.bytes[r * kWidth + 8], 50, 12) << r;
    EXPECT_NEAR(frame.bytes[r * kWidth + kWidth - 8], 200, 12) << r;
  }

  // Data both ways, in order: small, over 64 KiB (in pieces), exactly 64 KiB, empty.
  Bytes small = {0x02, 0x05, 0x02, 0x08, 1, 2, 3};
  Bytes big = Pattern(200 * 1024 + 7, 3);
  Bytes edge = Pattern(65536, 5);
  ASSERT_EQ(InjectRtcData(key, small.data(), static_cast<int>(small.size())), 0);
  ASSERT_EQ(InjectRtcData(key, big.data(), static_cast<int>(big.size())), 0);
  ASSERT_EQ(InjectRtcData(key, edge.data(), static_cast<int>(edge.size())), 0);
  ASSERT_EQ(InjectRtcData(key, nullptr, 0), 0);
  ASSERT_EQ(InjectRtcData(key, nullptr, 5), -2);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return PeerData().size() >= 4; }));
  EXPECT_EQ(PeerData()[0], small);
  EXPECT_EQ(PeerData()[1], big);
  EXPECT_EQ(PeerData()[2], edge);
  EXPECT_TRUE(PeerData()[3].empty());
  Bytes fromPeer = {0xA3, 0x07, 0x13, 0x88, 0x13, 0x88};
  Bytes bigFromPeer = Pattern(3 * 65536, 9);  // an exact multiple of the piece size
  ASSERT_EQ(peer->SendData(fromPeer.data(), fromPeer.size()), 0);
  ASSERT_EQ(peer->SendData(bigFromPeer.data(), bigFromPeer.size()), 0);
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_DataChannel, key, 2)) << rec.Count(emCallbackEvent_DataChannel, key);
  auto data = rec.Of(emCallbackEvent_DataChannel, key);
  EXPECT_EQ(data[0].bytes, fromPeer);
  EXPECT_EQ(data[1].bytes, bigFromPeer);
  EXPECT_EQ(data[1].size, static_cast<int64_t>(bigFromPeer.size()));

  // Statistics with the session's fields: frame size, rates, the codec, a round trip.
  Event stats;
  ASSERT_TRUE(rec.WaitFor(
      [&](const Event& e) {
        if (e.type != emCallbackEvent_Statistics || e.key != key) return false;
        Json::Value v;
        // Some interval (a burst after a stall may pass in one) shows a rate
        // near the 60 frames a second sent.
        return Json::Reader().parse(e.text, v) && v["FrameRateReceived"].asInt() > 0 &&
               v["FrameRateReceived"].asInt() <= 200 && v["FrameWidthReceived"].asInt() == kWidth &&
               v["Rtt"].asInt() >= 0 && v["Rtt"].asInt() < 1000 && v["BytesReceived"].asInt() > 0;
      },
      &stats));
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(stats.text, v));
  EXPECT_EQ(v["FrameHeightReceived"].asInt(), kHeight);
  EXPECT_EQ(v["CodecName"].asString(), "H264");
  EXPECT_FALSE(v["CodecImplementationName"].asString().empty());
  EXPECT_EQ(v["LocalCandidateType"].asString(), "host");
  EXPECT_EQ(v["LocalAddress"].asString().rfind("127.0.0.1:", 0), 0u) << stats.text;
  EXPECT_GT(peer->Counters().pingsAnswered, 0u);

  // The tone arrives as decoded audio buffers; muting does not stop the count.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return RtcAudioBuffers(key) > 5; }));
  EXPECT_EQ(EnableAudioPlay(key, false), 0);
  long long before = RtcAudioBuffers(key);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return RtcAudioBuffers(key) > before; }));

  // A clean stop: no event of the key after StopRtc returns.
  EXPECT_EQ(StopRtc(key), 0);
  size_t events;
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    events = rec.events.size();
  }
  StopSending();
  peer->Stop();
  std::lock_guard<std::mutex> lock(rec.mu);
  EXPECT_EQ(rec.events.size(), events);
  EXPECT_EQ(RtcAudioBuffers(key), -1);
}

// A transfer many times the channel's high mark, both ways: every message
// arrives whole and in order, the channel never holds more than the mark,
// and each end that found the channel full went on only when the channel
// signalled that its buffered amount fell under the low mark.
TEST_F(WebRtcLinkTest, ATransferLargerThanTheChannelsBufferGoesAtItsPaceWholeAndInOrder) {
  constexpr size_t kHigh = 256 * 1024;
  constexpr size_t kLow = 64 * 1024;
  SetRtcSendMarks(kHigh, kLow);
  peerHighMark = kHigh;
  peerLowMark = kLow;
  Connect();
  // Replies of a file transfer's size, and some sent in pieces; each starts
  // with its number.
  std::vector<Bytes> messages;
  size_t total = 0;
  for (uint32_t i = 0; total < 12u * 1024 * 1024; ++i) {
    Bytes m = Pattern(i % 5 == 4 ? 150000 + i : 61440 + 23, static_cast<uint8_t>(i));
    std::memcpy(m.data(), &i, sizeof i);
    total += m.size();
    messages.push_back(std::move(m));
  }
  const auto checkPacing = [&](const RtcSendPacing& p, const char* end) {
    SCOPED_TRACE(end);
    EXPECT_EQ(p.bytesSent, total);
    EXPECT_EQ(p.highMark, kHigh);
    EXPECT_EQ(p.lowMark, kLow);
    EXPECT_GT(p.maxBuffered, kLow);
    EXPECT_LE(p.maxBuffered, kHigh);
    // The channel filled up many times; every wait ended by the signal.
    EXPECT_GE(p.waits, total / kHigh / 2);
    EXPECT_EQ(p.resumes, p.waits);
    EXPECT_GE(p.lowSignals, p.resumes);
    EXPECT_EQ(p.stallChecks, 0u);
  };

  // PC to game machine, all queued at once.
  for (const Bytes& m : messages) ASSERT_EQ(InjectRtcData(key, m.data(), static_cast<int>(m.size())), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectPeerReceived(messages));
  RtcSendPacing link;
  ASSERT_TRUE(RtcSendPacingOf(key, &link));
  checkPacing(link, "the PC's link");

  // Game machine to PC.
  for (const Bytes& m : messages) ASSERT_EQ(peer->SendData(m.data(), m.size()), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectPcReceived(messages));
  checkPacing(peer->SendPacing(), "the game machine's end");
}

// Senders that must lose nothing wait for room instead of being refused:
// with a backlog of 512 KiB on each end (16 times less than what is sent),
// every waiting send is taken, and all arrive whole and in order.
TEST_F(WebRtcLinkTest, WaitingSendersCarryManyTimesTheirBacklogWholeAndInOrder) {
    constexpr size_t kBacklog = 512 * 1024;
    struct Backlog {
        Backlog() { SetRtcSendBacklog(kBacklog); }
        ~Backlog() { SetRtcSendBacklog(0); }
    } backlog;
    peerBacklog = kBacklog;
    Connect();
    std::vector<Bytes> messages;
    size_t total = 0;
    for (uint32_t i = 0; total < 8u * 1024 * 1024; ++i) {
        Bytes m = Pattern(61440 + 23, static_cast<uint8_t>(i));
        std::memcpy(m.data(), &i, sizeof i);
        total += m.size();
        messages.push_back(std::move(m));
    }

    // PC to game machine.
    for (const Bytes& m : messages)
        ASSERT_EQ(InjectRtcDataWaiting(key, m.data(), static_cast<int>(m.size()), 120000), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectPeerReceived(messages));

    // Game machine to PC.
    for (const Bytes& m : messages)
        ASSERT_EQ(
            peer->SendDataWaiting(m.data(), m.size(), std::chrono::steady_clock::now() + std::chrono::seconds(120)), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectPcReceived(messages));
}

// A receiver may keep a message's buffer past its event (the drive handler
// queues a write chunk in it) and give it back to the link's pool later, from
// a thread of its own. The link makes later messages in the buffers given
// back, never in one still held: each kept buffer still holds its own message
// when given back (the receiver holds the last 16 at any time), and every
// message arrives whole and in order, whether it came in one piece, in many,
// or small. Buffers still held when the link stops go back to a pool that
// lives on while they are held.
TEST_F(WebRtcLinkTest, BuffersAReceiverKeepsAndGivesBackCarryLaterMessagesWhole) {
  std::vector<Bytes> messages;
  for (uint32_t i = 0; i < 150; ++i) {
    Bytes m = Pattern(i % 10 == 9 ? 150000 + i : i % 10 == 5 ? 200 : 60023, static_cast<uint8_t>(i));
    std::memcpy(m.data(), &i, sizeof i);
    messages.push_back(std::move(m));
  }
  struct Kept {
    Bytes bytes;
    std::shared_ptr<streamlink::BufferPool> pool;
  };
  std::mutex keptMu;
  std::deque<Kept> kept;
  size_t checked = 0;
  size_t pooled = 0;  // messages the link made in a buffer of its pool
  std::vector<std::string> wrong;
  std::weak_ptr<streamlink::BufferPool> linkPool;
  // Checks and gives back the oldest buffers held beyond `keep`.
  const auto giveBack = [&](size_t keep) {
    std::lock_guard<std::mutex> lock(keptMu);
    while (kept.size() > keep) {
      Kept k = std::move(kept.front());
      kept.pop_front();
      uint32_t i = 0;
      if (k.bytes.size() >= sizeof i) std::memcpy(&i, k.bytes.data(), sizeof i);
      if (i >= messages.size() || k.bytes != messages[i]) wrong.push_back("message " + std::to_string(i));
      ++checked;
      k.pool->Give(std::move(k.bytes));
    }
  };
  rec.dataHook = [&](RtcDataEvent& ev) {
    if (ev.key != key || ev.bytes == nullptr || !ev.buffers) return;
    std::lock_guard<std::mutex> lock(keptMu);
    linkPool = ev.buffers;
    if (ev.bytes->capacity() == streamlink::BufferPool::kCapacity) ++pooled;
    kept.push_back({std::move(*ev.bytes), ev.buffers});
  };
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The peer's end of the channel is open once a message came through it.
  const Bytes first = Pattern(10, 7);
  ASSERT_EQ(InjectRtcData(key, first.data(), static_cast<int>(first.size())), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectPeerReceived({first}));
  {
    std::atomic<bool> done{false};
    std::thread holder([&] {
      while (!done.load()) {
        giveBack(16);
        std::this_thread::yield();
      }
    });
    struct Joined {
      std::atomic<bool>& done;
      std::thread& thread;
      ~Joined() {
        done = true;
        thread.join();
      }
    } joined{done, holder};
    for (const Bytes& m : messages) ASSERT_EQ(peer->SendData(m.data(), m.size()), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectPcReceived(messages));
  }
  // The link stops with buffers still held; they go back afterwards.
  EXPECT_EQ(StopRtc(key), 0);
  rec.dataHook = nullptr;
  EXPECT_FALSE(linkPool.expired());
  giveBack(0);
  std::lock_guard<std::mutex> lock(keptMu);
  EXPECT_EQ(checked, messages.size());
  EXPECT_EQ(wrong, std::vector<std::string>());
  // Messages of one piece and a pooled size were made in pooled buffers.
  EXPECT_EQ(pooled, messages.size() - 2 * messages.size() / 10);
  EXPECT_TRUE(linkPool.expired());
}

// webrtcbin answers a statistics query on its own thread, which a loaded
// machine may keep from it for long: the link goes on delivering frames
// while its query is under way, and raises the statistics when the answer
// comes or, after a second without one, without it. (A link that waited for
// the answer held its frames back meanwhile, and its sink kept only the
// newest two: at most three frames came between two statistics.)
TEST_F(WebRtcLinkTest, FramesGoOnWhileAStatisticsQueryWaitsForItsAnswer) {
  SetRtcStatsInterval(10);
  SetRtcStatsAnswerDelay(5000);
  Connect();
  StartSending();
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_Statistics, key, 4));
  size_t most = 0;
  {
    std::lock_guard<std::mutex> lock(rec.mu);
    int statistics = 0;
    size_t frames = 0;
    for (const Event& e : rec.events) {
      if (e.key != key) continue;
      if (e.type == emCallbackEvent_VideoFrame) ++frames;
      if (e.type != emCallbackEvent_Statistics) continue;
      // Frames raised while the query before this sample waited.
      if (statistics++ > 0) most = std::max(most, frames);
      frames = 0;
    }
  }
  EXPECT_GE(most, 10u);
}

// A receiver that can take no more holds the link from within a data event:
// the messages that arrive meanwhile (one in pieces among them) are kept and
// delivered, whole and in order, once it lets go; the link goes on sending
// and raising its statistics while held.
TEST_F(WebRtcLinkTest, AHeldLinkKeepsWhatArrivesAndDeliversItOnceLetGo) {
    std::atomic<bool> holdOnNext{true};
    const auto candidates = rec.hook;
    rec.hook = [&, candidates](const Event& e) {
        candidates(e);
        if (e.type == emCallbackEvent_DataChannel && e.key == key && holdOnNext.exchange(false)) {
            EXPECT_EQ(HoldRtcData(key), 0);
        }
    };
    ASSERT_NO_FATAL_FAILURE(Connect());
    // The peer's end of the channel is open once a message came through it.
    const Bytes first = Pattern(10, 7);
    ASSERT_EQ(InjectRtcData(key, first.data(), static_cast<int>(first.size())), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectPeerReceived({first}));
    const std::vector<Bytes> messages = {Pattern(1000, 1), Pattern(150000, 2), {}, Pattern(70000, 4), Pattern(5, 5)};
    size_t total = 0;
    for (const Bytes& m : messages) {
        ASSERT_EQ(peer->SendData(m.data(), m.size()), 0);
        total += m.size();
    }
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_DataChannel, key, 1));
    // Held: the peer hands all of it to its channel, what the PC sends still
    // reaches the peer and the statistics go on, but nothing more is delivered.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return peer->SendPacing().bytesSent == total; }));
    const Bytes out = Pattern(100000, 9);
    ASSERT_EQ(InjectRtcData(key, out.data(), static_cast<int>(out.size())), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectPeerReceived({first, out}));
    const size_t stats = rec.Count(emCallbackEvent_Statistics, key);
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_Statistics, key, stats + 5));
    EXPECT_EQ(rec.Count(emCallbackEvent_DataChannel, key), 1u);

    EXPECT_EQ(ReleaseRtcData(key), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectPcReceived(messages));
}

// A game machine's pipeline posts messages all game long (tags of its
// streams, state changes): none of them may stay waiting on its bus, where
// they would pile up until the game ends.
TEST_F(WebRtcLinkTest, ThePeerKeepsNoMessageOfItsPipelineWhileItStreams) {
    Connect();
    StartSending();
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, key, 10));
    EXPECT_FALSE(peer->MessagesWaiting());
}

// Connects through the TURN server, with relay candidates only, and carries
// the picture and the data channel.
void WebRtcLinkTest::ExpectRelayedLink(TurnServer& turn) {
  Connect(&turn);
  // Only relay candidates were offered.
  for (const Event& e : rec.Of(emCallbackEvent_LocalCandidate, key)) {
    streamlink::rtcsignal::Candidate c;
    ASSERT_TRUE(streamlink::rtcsignal::ParseCandidate(e.text, &c)) << e.text;
    if (!c.line.empty()) {
      EXPECT_EQ(c.type, "relay") << e.text;
    }
  }
  StartSending();
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, key, 5));
  Bytes hello = {1, 2, 3};
  ASSERT_EQ(InjectRtcData(key, hello.data(), 3), 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !PeerData().empty(); }));
  EXPECT_EQ(PeerData()[0], hello);
  Event stats;
  ASSERT_TRUE(rec.WaitFor(
      [&](const Event& e) {
        Json::Value v;
        return e.type == emCallbackEvent_Statistics && e.key == key && Json::Reader().parse(e.text, v) &&
               !v["LocalCandidateType"].asString().empty();
      },
      &stats));
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(stats.text, v));
  EXPECT_EQ(v["LocalCandidateType"].asString(), "relay") << stats.text;
}

TEST_F(WebRtcLinkTest, ConnectsThroughATurnRelayWithHostCandidatesOff) {
  TurnServer turn;
  ASSERT_TRUE(turn.Start());
  ExpectRelayedLink(turn);
}

// The link takes TURN over UDP: a server that listens on TCP while another
// program holds its port for UDP serves nothing the link can use. Such a
// start (the port was free a moment earlier) is not taken for ready.
TEST_F(WebRtcLinkTest, ATurnServerWhosePortIsTakenForUdpIsNotUsed) {
  const int held = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(held, 0);
  const int port = FreePort();
  ASSERT_NE(port, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
  TurnServer turn;
  ASSERT_TRUE(turn.Start(port));
  EXPECT_NE(turn.port, port);
  ExpectRelayedLink(turn);
  close(held);
}

// With no addresses set, a link gathers on those of KQ_RTC_ICE_ADDRESSES
// (CTest sets it to 127.0.0.1 for every test); a setting that cannot be read
// keeps ICE on 127.0.0.1. Every candidate the link offered, in the offer or
// trickled, has the expected address.
TEST_F(WebRtcLinkTest, GathersOnlyOnTheAddressesOfTheSetting) {
  struct Case {
    const char* setting;
    const char* address;
  };
  const Case cases[] = {
      {"127.0.0.2", "127.0.0.2"},
      {" 127.0.0.1 ", "127.0.0.1"},
      {"127.0.0.1,eth0", "127.0.0.1"},
  };
  const char* before = std::getenv("KQ_RTC_ICE_ADDRESSES");
  const std::string saved = before ? before : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    setenv("KQ_RTC_ICE_ADDRESSES", c.setting, 1);
    SetRtcIceAddresses({});
    Connect();
    std::vector<std::string> lines;
    for (const Event& e : rec.Of(emCallbackEvent_LocalCandidate, key)) {
      streamlink::rtcsignal::Candidate cand;
      ASSERT_TRUE(streamlink::rtcsignal::ParseCandidate(e.text, &cand)) << e.text;
      if (!cand.line.empty()) lines.push_back(cand.line);
    }
    for (const Event& e : rec.Of(emCallbackEvent_LocalOffer, key)) {
      streamlink::rtcsignal::SessionDescription d;
      ASSERT_TRUE(streamlink::rtcsignal::ParseDescription(e.text, "offer", &d));
      for (size_t at = d.sdp.find("a=candidate:"); at != std::string::npos; at = d.sdp.find("a=candidate:", at + 1))
        lines.push_back(d.sdp.substr(at + 2, d.sdp.find('\r', at) - at - 2));
    }
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      streamlink::rtcsignal::Candidate cand;
      ASSERT_TRUE(streamlink::rtcsignal::CheckCandidateLine(line, &cand)) << line;
      EXPECT_EQ(cand.address, c.address) << line;
    }
    ASSERT_EQ(StopRtc(key), 0);
    {
      std::lock_guard<std::mutex> lock(peerMu);
      peer->Stop();
      peer.reset();
    }
    std::lock_guard<std::mutex> lock(rec.mu);
    rec.events.clear();
  }
  if (before) setenv("KQ_RTC_ICE_ADDRESSES", saved.c_str(), 1);
  else unsetenv("KQ_RTC_ICE_ADDRESSES");
}

TEST_F(WebRtcLinkTest, H265WhenTheSessionAsksForIt) {
  Connect(nullptr, true);
  StartSending();
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, key, 5));
  Event frame = rec.Of(emCallbackEvent_VideoFrame, key).back();
  EXPECT_EQ(frame.width, kWidth);
  EXPECT_EQ(frame.height, kHeight);
  ASSERT_EQ(frame.bytes.size(), static_cast<size_t>(kWidth * kHeight * 3 / 2));
  EXPECT_NEAR(frame.bytes[(kHeight / 2) * kWidth + 8], 50, 12);
  EXPECT_NEAR(frame.bytes[(kHeight / 2) * kWidth + kWidth - 8], 200, 12);
  Event stats;
  ASSERT_TRUE(rec.WaitFor(
      [&](const Event& e) {
        Json::Value v;
        return e.type == emCallbackEvent_Statistics && e.key == key && Json::Reader().parse(e.text, v) &&
               v["FrameWidthReceived"].asInt() == kWidth;
      },
      &stats));
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(stats.text, v));
  EXPECT_EQ(v["CodecName"].asString(), "H265");
}

TEST_F(WebRtcLinkTest, SilentPeerIsReportedByTheWatchdog) {
  // Until its first decoded frame and its first ping echo, a new link hears
  // nothing from a live peer; on a loaded machine that takes several hundred
  // milliseconds, so the watchdog is set well above it.
  SetRtcWatchdog(1500);
  Connect();
  StartSending();
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_VideoFrame, key)));
  // The peer goes away without a word (as a killed process would).
  StopSending();
  peer->Stop();
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_Error, key, kRtcErrorDisconnected)));
  EXPECT_EQ(rec.Count(emCallbackEvent_Error, key), 1u);
  EXPECT_EQ(InjectRtcData(key, "x", 1), -1);
}

// A PC that stops before its data channels open can neither ping nor send
// its stop message, and ICE reports nothing in time: the peer takes it as
// gone once it has been silent for the watchdog's time since the channels
// could open (here: since the peer let them go, after the PC stopped).
TEST_F(WebRtcLinkTest, APcThatStopsBeforeItsChannelsOpenIsTakenAsGone) {
  peerHoldsChannel = true;
  ASSERT_NO_FATAL_FAILURE(Connect());
  StartSending();
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_VideoFrame, key)));
  EXPECT_EQ(rec.Count(emCallbackEvent_Connect, key), 1u);  // media only
  ASSERT_EQ(StopRtc(key), 0);
  peer->ReleaseChannel();
  EXPECT_TRUE(testsupport::WaitUntil([&] { return !peer->IsConnected(); },
                                     std::chrono::milliseconds(WebRtcPeer::kPcSilenceMs) + testsupport::kWaitLimit))
      << "the peer still counts its link up";
  EXPECT_EQ(PeerStates(), (std::vector<int>{kRtcConnectMedia, kRtcErrorDisconnected}));
  EXPECT_EQ(peer->SendData("x", 1), -1);
}

// While the peer holds its channels back, no ping of the PC can arrive: a
// hold longer than the watchdog's time drops no PC that is still there, and
// once let go, the channels open and carry messages both ways.
TEST_F(WebRtcLinkTest, APeerHoldingItsChannelsBackKeepsAPcThatIsThere) {
  peerHoldsChannel = true;
  ASSERT_NO_FATAL_FAILURE(Connect());
  StartSending();  // the PC's own watchdog hears the frames
  EXPECT_FALSE(testsupport::WaitUntil([&] { return !peer->IsConnected(); },
                                      std::chrono::milliseconds(WebRtcPeer::kPcSilenceMs + 2000)))
      << "the peer dropped the PC while holding its channels back";
  EXPECT_EQ(rec.Count(emCallbackEvent_Connect, key), 1u);  // no channel opened
  peer->ReleaseChannel();
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_Connect, key, kRtcConnectDataChannel)));
  const Bytes in = Pattern(100, 1), out = Pattern(200, 2);
  ASSERT_EQ(InjectRtcData(key, in.data(), static_cast<int>(in.size())), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectPeerReceived({in}));
  ASSERT_EQ(peer->SendData(out.data(), out.size()), 0);
  ASSERT_NO_FATAL_FAILURE(ExpectPcReceived({out}));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return peer->Counters().pingsAnswered > 0; }));
  EXPECT_TRUE(peer->IsConnected());
  EXPECT_EQ(PeerStates(), std::vector<int>{kRtcConnectMedia});
  EXPECT_EQ(rec.Count(emCallbackEvent_Error, key), 0u);
}

TEST_F(WebRtcLinkTest, StopFromTheKeysOwnCallbackEndsTheLink) {
  // The session stops a link from within its callbacks: the link ends once
  // that callback returns and raises nothing more.
  std::atomic<int> stopResult{1};
  std::atomic<int> framesAfterStop{0};
  std::atomic<bool> stopped{false};
  auto candidates = rec.hook;
  rec.hook = [&, candidates](const Event& e) {
    if (stopped) {
      if (e.key == key) framesAfterStop++;
      return;
    }
    candidates(e);
    if (e.type == emCallbackEvent_VideoFrame && e.key == key) {
      stopResult = StopRtc(key);
      stopped = true;
    }
  };
  Connect();
  StartSending();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return stopped.load(); }));
  EXPECT_EQ(stopResult, 0);
  EXPECT_EQ(StopRtc(key), -1);  // gone from the registry at once
  // The peer is told through the data channel's closing and stops; what it
  // sent until then, the ended link raised none of.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !peer->IsConnected(); }));
  EXPECT_EQ(framesAfterStop, 0);
  // A new link under the same key joins the ended one first.
  stopped = false;
  rec.hook = candidates;
  ASSERT_EQ(StartKey(key), 0);
  EXPECT_EQ(StopRtc(key), 0);
}

// ICE and DTLS stay quiet when a link stops; the closing of the data channel
// tells the game machine's end that the link has ended.
TEST_F(WebRtcLinkTest, PeerLearnsThatTheLinkStopped) {
  Connect();
  StartSending();
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, key, 3));
  ASSERT_TRUE(peer->IsConnected());
  ASSERT_EQ(StopRtc(key), 0);
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !peer->IsConnected(); }));
  std::vector<uint8_t> y, u, v;
  Picture(&y, &u, &v);
  EXPECT_EQ(peer->SendFrame(kRtcFormatI420, kWidth, kHeight, 0, y.data(), u.data(), v.data()), -1);
  EXPECT_EQ(peer->SendData("x", 1), -1);
}

// Either end may stop first, or both at once (the game machine ends its end
// as the player's stop reaches it): the end that stops tells the other on the
// ping channel and is answered, so the PC's stop never waits out its bound
// for an answer that a stopped end cannot give. A wait of either end that
// runs out is logged. Both ends wait as long as the tests' own waits: an
// answer that can come comes within that on any load (at load averages of
// 45-57 the PC's echo once came 1.17 s after the peer's stop message, past
// the peer's default 1 s), and only a wait for one that cannot come lasts
// that long.
TEST_F(WebRtcLinkTest, NeitherEndsStopWaitsForAnAnswerFromAStoppedEnd) {
    testsupport::TempDir logs;
    SetLogPath_(logs.path().c_str(), 0);
    const int answerWait = static_cast<int>(testsupport::kWaitLimit.count());
    SetRtcStopAnswerWait(answerWait);
    peerStopAnswerMs = answerWait;
    struct Order {
        const char* name;
        bool peerFirst;
        bool together;
    };
    const Order orders[] = {
        {"the peer first", true, false}, {"the PC first", false, false}, {"both at once", false, true}};
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        const size_t logged =
            tracery::CurrentLogFile().empty() ? 0 : testsupport::ReadFile(tracery::CurrentLogFile()).size();
        Connect();
        ASSERT_FALSE(HasFatalFailure());
        StartSending();
        ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, key, 3));
        StopSending();
        if (order.together) {
            std::thread other([this] { peer->Stop(); });
            EXPECT_EQ(StopRtc(key), 0);
            other.join();
        } else if (order.peerFirst) {
            // Stop returns once the PC has answered (or the wait ran out).
            peer->Stop();
            EXPECT_EQ(StopRtc(key), 0);
        } else {
            EXPECT_EQ(StopRtc(key), 0);
            ASSERT_TRUE(testsupport::WaitUntil([&] { return !peer->IsConnected(); }));
            peer->Stop();
        }
        const std::string log = testsupport::ReadFile(tracery::CurrentLogFile()).substr(logged);
        EXPECT_EQ(log.find("the peer did not answer the stop message"), std::string::npos) << log;
        if (order.peerFirst) {
            // The PC's link, still running, echoes at once; nor does its stop
            // wait for its channels to close: a stopped peer closes none.
            EXPECT_NE(log.find("the peer stopped its link"), std::string::npos) << log;
            EXPECT_EQ(log.find("the PC did not answer the stop message"), std::string::npos) << log;
            EXPECT_EQ(log.find("the ping channel did not close in time"), std::string::npos) << log;
        }
        // The next round starts afresh.
        {
            std::lock_guard<std::mutex> lock(peerMu);
            peer.reset();
        }
        {
            std::lock_guard<std::mutex> lock(rec.mu);
            rec.events.clear();
        }
        stopSending = false;
    }
    SetLogPath_("", 0);
}

// A start's steps are in the trace log, once each and in their order, so
// that the time a start takes can be read step by step.
TEST_F(WebRtcLinkTest, AStartsStepsAreTracedOnceInTheirOrder) {
    testsupport::TempDir logs;
    SetLogPath_(logs.path().c_str(), 0);
    const size_t logged =
        tracery::CurrentLogFile().empty() ? 0 : testsupport::ReadFile(tracery::CurrentLogFile()).size();
    Connect(nullptr, true);
    ASSERT_FALSE(HasFatalFailure());
    StartSending();
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, key, 3));
    const std::string log = testsupport::ReadFile(tracery::CurrentLogFile()).substr(logged);
    size_t last = 0;
    for (const char* step : {"]: pipeline built", "]: connected", "]: first video packet reached the depayloader",
                             "]: first frame into the decoder", "]: first frame decoded"}) {
        const size_t at = log.find(step);
        ASSERT_NE(at, std::string::npos) << step << "\n" << log;
        EXPECT_GE(at, last) << step << " comes before the step above it\n" << log;
        EXPECT_EQ(log.find(step, at + 1), std::string::npos) << step << " is traced more than once\n" << log;
        last = at;
    }
    SetLogPath_("", 0);
}

TEST_F(WebRtcLinkTest, MalformedAnswerFailsTheLinkNotTheProcess) {
  ASSERT_EQ(StartKey(key), 0);
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalOffer, key)));
  EXPECT_EQ(SetRtcAnswer(key, "{\"type\":\"answer\",\"sdp\":\"v=0\\r\\nm=video\\r\\n\"}"), -2);
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_Error, key, kRtcErrorSetAnswer)));
  EXPECT_EQ(rec.Count(emCallbackEvent_Error, key), 1u);
  EXPECT_EQ(StopRtc(key), 0);
}

TEST_F(WebRtcLinkTest, MalformedCandidateFailsTheLink) {
  ASSERT_EQ(StartKey(key), 0);
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalOffer, key)));
  EXPECT_EQ(SetRtcSdp(key, "{\"candidate\":\"candidate:1 1 UDP 1 evil.example.com 1 typ host\",\"sdpMLineIndex\":0}"),
            -2);
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_Error, key, kRtcErrorSetAnswer)));
  // An empty candidate is the peer's end of candidates, not an error.
  EXPECT_EQ(SetRtcSdp("gl-none", "{}"), -1);
  EXPECT_EQ(StopRtc(key), 0);
}

// A stop ends the link whatever its data channel still carries: the largest
// message queued and not yet begun, under way, sent to a game machine that
// holds its reading, or coming from the game machine; the PC's link stopped,
// or the game machine's end. Each stop returns (a stop that hangs is caught
// by the test's hang report), a sender waiting for room is let go, and the
// PC's link raises nothing after its own stop.
TEST_F(WebRtcLinkTest, AStopEndsTheLinkWhateverItsDataChannelCarries) {
    constexpr size_t kLargest = 32u * 1024 * 1024 - 4;
    // Twice the channel's high mark: some of it has gone through SCTP.
    constexpr uint64_t kUnderWay = 2u * 1024 * 1024;
    // The PC's backlog with a waiting sender: the largest message never fits.
    constexpr size_t kSmallBacklog = 16u * 1024 * 1024;
    struct Moment {
        const char* name;
        bool peerStops;    // the game machine's end stops first, else the PC's link
        bool fromPeer;     // the game machine sends, else the PC
        bool holdReading;  // the receiving end takes nothing more after the first message
        bool underWay;     // the stop comes once some of it has been handed to the channel
        bool senderWaits;  // a sender of the PC waits for room meanwhile
    };
    const Moment moments[] = {
        {"the PC stops before the first byte left", false, false, false, false, false},
        {"the PC stops mid-transfer", false, false, false, true, false},
        {"the PC stops while the game machine holds its reading", false, false, true, true, false},
        {"the PC stops while a sender waits for room", false, false, false, true, true},
        {"the game machine stops before the first byte left", true, false, false, false, false},
        {"the game machine stops mid-transfer", true, false, false, true, false},
        {"the game machine stops while it holds its reading", true, false, true, true, false},
        {"the game machine stops while a sender of the PC waits for room", true, false, false, true, true},
        {"the PC stops while the game machine sends", false, true, false, true, false},
        {"the PC stops while it holds its reading", false, true, true, true, false},
        {"the game machine stops while it sends", true, true, false, true, false},
    };
    const Bytes large = Pattern(kLargest, 3);
    const Bytes first = Pattern(100, 1);
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        struct Backlog {
            explicit Backlog(size_t bytes) { SetRtcSendBacklog(bytes); }
            ~Backlog() { SetRtcSendBacklog(0); }
        } backlog(moment.senderWaits ? kSmallBacklog : 0);
        // The waiting sender, let go by the link's stop (made at the latest here).
        std::atomic<bool> waiting{false};
        std::atomic<int> waited{1};
        std::thread sender;
        struct EndSender {
            std::thread& t;
            const std::string& key;
            ~EndSender() {
                StopRtc(key);
                if (t.joinable()) t.join();
            }
        } endSender{sender, key};
        ASSERT_NO_FATAL_FAILURE(Connect());
        if (moment.fromPeer) {
            // The game machine's end of the channel opens after the PC's.
            ASSERT_TRUE(peer->WaitConnected(static_cast<int>(testsupport::kWaitLimit.count())));
            if (moment.holdReading) {
                ASSERT_EQ(HoldRtcData(key), 0);
            }
            ASSERT_EQ(peer->SendData(large.data(), large.size()), 0);
            if (moment.underWay) {
                ASSERT_TRUE(testsupport::WaitUntil([&] { return peer->SendPacing().bytesSent >= kUnderWay; }));
            }
        } else {
            if (moment.holdReading) {
                peerReading->Hold();
                ASSERT_EQ(InjectRtcData(key, first.data(), static_cast<int>(first.size())), 0);
                ASSERT_NO_FATAL_FAILURE(ExpectPeerReceived({first}));
            }
            if (moment.senderWaits) {
                ASSERT_EQ(InjectRtcData(key, large.data(), static_cast<int>(kSmallBacklog)), 0);
                sender = std::thread([&] {
                    waiting = true;
                    waited = InjectRtcDataWaiting(key, large.data(), static_cast<int>(large.size()), 600000);
                });
                ASSERT_TRUE(testsupport::WaitUntil([&] { return waiting.load(); }));
            } else {
                ASSERT_EQ(InjectRtcData(key, large.data(), static_cast<int>(large.size())), 0);
            }
            if (moment.underWay) {
                ASSERT_TRUE(testsupport::WaitUntil([&] {
                    RtcSendPacing p;
                    return RtcSendPacingOf(key, &p) && p.bytesSent >= kUnderWay;
                }));
            }
        }
        if (moment.peerStops) {
            // A game machine's end that stops lets its reading go first (as
            // the local service's does).
            peerReading->LetGo();
            peer->Stop();
        }
        EXPECT_EQ(StopRtc(key), 0);
        size_t events;
        {
            std::lock_guard<std::mutex> lock(rec.mu);
            events = rec.events.size();
        }
        if (sender.joinable()) {
            sender.join();
            EXPECT_EQ(waited.load(), -1);
        }
        peerReading->LetGo();
        peer->Stop();
        {
            std::lock_guard<std::mutex> lock(rec.mu);
            EXPECT_EQ(rec.events.size(), events);
        }
        // The next round starts afresh.
        {
            std::lock_guard<std::mutex> lock(peerMu);
            peer.reset();
            peerData.clear();
        }
        rec.Clear();
    }
}

// A process where no link has started yet (the group runs alone). The
// link's one-time set-up makes an offer of its own, never applied, so that
// the first link's offer finds the parts its transport is made of (ICE,
// DTLS-SRTP, the RTP session) loaded and set up instead of loading them on
// the player's way to the picture; the first link then streams as every
// later one.
class LinkFirstSetUp : public WebRtcLinkTest {
 protected:
  void SetUp() override {
    if (RtcPrepared()) GTEST_SKIP() << "a link started earlier in this process";
    WebRtcLinkTest::SetUp();
  }
};

TEST_F(LinkFirstSetUp, LoadsWhatALinksTransportIsMadeOfAndTheFirstLinkStreams) {
  ASSERT_EQ(PrepareRtc(), 0);
  EXPECT_TRUE(RtcPrepared());
  // The transport's plugins, which the first offer of a process loads
  // (GStreamer's names): ICE, SRTP and the data channel's SCTP.
  for (const char* name : {"nice", "srtp", "sctp"}) {
    GstPlugin* plugin = gst_registry_find_plugin(gst_registry_get(), name);
    ASSERT_NE(plugin, nullptr) << name;
    EXPECT_TRUE(gst_plugin_is_loaded(plugin)) << name << " is loaded only by the first link's offer";
    gst_object_unref(plugin);
  }

  Connect(nullptr, true);
  StartSending();
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, key, 5));
}

// A process that exits while a link's GStreamer threads (pool threads given
// back by an ended link's pipeline, with DTLS state in them) may still be
// ending: OpenSSL keeps its global state at exit, since its clean-up, run
// among the exit's work, frees per-thread state such a thread frees again as
// it ends. The link is OpenSSL's first user in a process of its own.
TEST(LinkProcessExit, LeavesOpenSslItsStateForThreadsStillEnding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        if (PrepareRtc() != 0) _exit(7);
        // Runs inside OpenSSL's clean-up, if that runs at all.
        if (OPENSSL_atexit([] { _exit(10); }) != 1) _exit(11);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}
