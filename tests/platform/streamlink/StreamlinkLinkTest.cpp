// Both ends of a link in one process, over real loopback sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "LinkRecorder.h"
#include "Wait.h"
#include "linksdp.h"
#include "linkwire.h"
#include "remoteend.h"
#include "streamlink.h"

using streamlink::RemoteEnd;

namespace {

// How long the game machine's end waits for its connection (its own
// deadline); every other wait is testsupport::WaitUntil's.
constexpr int kWaitMs = 10000;

int StartKey(const std::string& key) {
  return StartRtc(false, true, true, key, "", "0.0.0.0", "0.0.0.0", 0, 60, 3000, 4000, 1080, 1920, {}, false);
}

class StreamlinkLink : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::current = &rec;
    // These tests are about the loopback raw transport (WebRTC is the default).
    transport = RtcTransport();
    SetRtcTransport(kRtcTransportRaw);
    SetRtcStatsInterval(20);
    InitStreamlink(&Recorder::Callback, "");
  }
  void TearDown() override {
    for (const std::string& k : started) StopRtc(k);
    remotes.clear();
    Recorder::current = nullptr;
    SetRtcTransport(transport);
  }
  int transport = kRtcTransportWebRtc;

  // Starts the key's link and hands its offer and candidate to a new remote end.
  RemoteEnd* Offer(const std::string& key, std::string* answer) {
    started.push_back(key);
    EXPECT_EQ(StartKey(key), 0);
    Event offer, cand;
    EXPECT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalOffer, key), &offer));
    EXPECT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalCandidate, key), &cand));
    EXPECT_EQ(offer.size, static_cast<int64_t>(offer.text.size()));
    remotes.push_back(std::make_unique<RemoteEnd>(key));
    RemoteEnd* remote = remotes.back().get();
    EXPECT_TRUE(remote->AcceptOffer(offer.text, answer));
    EXPECT_TRUE(remote->AddRemoteCandidate(cand.text));
    return remote;
  }

  // A connected pair.
  RemoteEnd* Pair(const std::string& key, RemoteEnd::DataHandler onData = nullptr) {
    std::string answer;
    RemoteEnd* remote = Offer(key, &answer);
    if (onData) remote->SetDataHandler(std::move(onData));
    EXPECT_EQ(SetRtcAnswer(key, answer), 0);
    for (const std::string& c : remote->LocalCandidates()) EXPECT_EQ(SetRtcSdp(key, c), 0);
    EXPECT_TRUE(remote->Connect());
    EXPECT_TRUE(remote->WaitConnected(kWaitMs));
    EXPECT_TRUE(rec.WaitFor(Is(emCallbackEvent_Connect, key, kRtcConnectDataChannel)));
    return remote;
  }

  Recorder rec;
  std::vector<std::string> started;
  std::vector<std::unique_ptr<RemoteEnd>> remotes;
};

Bytes RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(gen());
  return b;
}

}  // namespace

TEST_F(StreamlinkLink, OfferAndCandidateCarryTheListeningAddress) {
  std::string answer;
  Offer("k-offer", &answer);
  Event offer, cand;
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalOffer, "k-offer"), &offer));
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalCandidate, "k-offer"), &cand));
  streamlink::sdp::Description d;
  ASSERT_TRUE(streamlink::sdp::ParseDescription(offer.text, "offer", &d));
  streamlink::sdp::Candidate c;
  ASSERT_TRUE(streamlink::sdp::ParseCandidate(cand.text, &c));
  EXPECT_EQ(d.address, "127.0.0.1");
  EXPECT_EQ(c.address, "127.0.0.1");
  EXPECT_EQ(c.port, d.port);
  EXPECT_EQ(c.tcpType, "passive");
  // Both travel inside the fixed 10240-byte signalling message.
  EXPECT_LT(offer.text.size(), 2000u);
  streamlink::sdp::Description a;
  ASSERT_TRUE(streamlink::sdp::ParseDescription(answer, "answer", &a));
  EXPECT_NE(a.pwd, d.pwd);
  // Nothing connects before the game machine's end does.
  EXPECT_EQ(rec.Count(emCallbackEvent_Connect, "k-offer"), 0u);
}

TEST_F(StreamlinkLink, ConnectsThroughTheSessionsRewrittenTexts) {
  // The session passes the answer body and the candidate's value on re-written
  // by an indented JSON writer.
  std::string answer;
  RemoteEnd* remote = Offer("k-styled", &answer);
  Json::Value body;
  ASSERT_TRUE(Json::Reader().parse(answer, body));
  ASSERT_EQ(SetRtcAnswer("k-styled", Json::StyledWriter().write(body)), 0);
  Json::Value cand;
  ASSERT_TRUE(Json::Reader().parse(remote->LocalCandidates().at(0), cand));
  EXPECT_EQ(SetRtcSdp("k-styled", Json::StyledWriter().write(cand)), 0);
  ASSERT_TRUE(remote->Connect());
  ASSERT_TRUE(remote->WaitConnected(kWaitMs));
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_Connect, "k-styled", kRtcConnectDataChannel)));
  auto connects = rec.Of(emCallbackEvent_Connect, "k-styled");
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[0].size, kRtcConnectMedia);
  EXPECT_EQ(connects[1].size, kRtcConnectDataChannel);
  EXPECT_EQ(remote->Counters().remoteCandidates, 1u);
}

TEST_F(StreamlinkLink, RemoteMayConnectBeforeTheAnswerArrives) {
  std::string answer;
  RemoteEnd* remote = Offer("k-early", &answer);
  ASSERT_TRUE(remote->Connect());
  // The connection waits, proven, until the answer is set.
  EXPECT_FALSE(remote->WaitConnected(50));
  EXPECT_EQ(rec.Count(emCallbackEvent_Connect, "k-early"), 0u);
  ASSERT_EQ(SetRtcAnswer("k-early", answer), 0);
  EXPECT_TRUE(remote->WaitConnected(kWaitMs));
  EXPECT_TRUE(rec.WaitFor(Is(emCallbackEvent_Connect, "k-early", kRtcConnectDataChannel)));
}

TEST_F(StreamlinkLink, DataChannelMessagesBothWaysIntact) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<Bytes, uint32_t>> atRemote;
  Pair("k-other");
  RemoteEnd* remote = Pair("k-data", [&](const uint8_t* p, size_t n, uint32_t tag) {
    std::lock_guard<std::mutex> lock(mu);
    atRemote.emplace_back(Bytes(p, p + n), tag);
    cv.notify_all();
  });

  const std::vector<Bytes> messages = {
      {0xA3, 0x07, 0x00, 0x64, 0x13, 0x88},
      {},                                   // empty
      RandomBytes(3 * 1024 * 1024 + 7, 1),  // large: many TCP segments
      {0x00},
  };
  // PC -> game machine, in order, tag 0.
  for (const Bytes& m : messages) EXPECT_EQ(InjectRtcData("k-data", m.data(), static_cast<int>(m.size())), 0);
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(testsupport::WaitUntil(cv, lock, [&] { return atRemote.size() == 4; }));
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(atRemote[i].first, messages[i]) << i;
      EXPECT_EQ(atRemote[i].second, 0u);
    }
  }
  // Game machine -> PC, the tag as the event's extra.
  for (size_t i = 0; i < messages.size(); ++i)
    EXPECT_EQ(remote->SendData(messages[i].data(), messages[i].size(), static_cast<uint32_t>(100 + i)), 0);
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_DataChannel, "k-data", 4));
  auto got = rec.Of(emCallbackEvent_DataChannel, "k-data");
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].bytes, messages[i]) << i;
    EXPECT_EQ(got[i].size, static_cast<int64_t>(messages[i].size()));
    EXPECT_EQ(got[i].extra, static_cast<int>(100 + i));
  }
  EXPECT_EQ(remote->Counters().dataReceived, 4u);
  EXPECT_EQ(remote->Counters().dataSent, 4u);
  // Nothing crossed into the other link.
  EXPECT_EQ(rec.Count(emCallbackEvent_DataChannel, "k-other"), 0u);
}

// A receiver that can take no more holds the link from within a data event:
// the link then reads nothing (the peer's messages wait in the socket) but
// goes on sending and raising its statistics; once let go it delivers the
// rest whole and in order. Holds count, so a release that overtakes its hold
// still balances it.
TEST_F(StreamlinkLink, AHeldLinkDeliversNothingMoreButKeepsSendingUntilLetGo) {
    const std::string key = "k-hold";
    std::atomic<bool> holdOnNext{true};
    rec.hook = [&](const Event& e) {
        if (e.type == emCallbackEvent_DataChannel && e.key == key && holdOnNext.exchange(false)) {
            EXPECT_EQ(HoldRtcData(key), 0);
        }
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Bytes> atRemote;
    RemoteEnd* remote = Pair(key, [&](const uint8_t* p, size_t n, uint32_t) {
        std::lock_guard<std::mutex> lock(mu);
        atRemote.emplace_back(p, p + n);
        cv.notify_all();
    });
    std::vector<Bytes> messages;
    for (uint32_t i = 0; i < 5; ++i) messages.push_back(RandomBytes(100000 + i, i));
    for (const Bytes& m : messages) ASSERT_EQ(remote->SendData(m.data(), m.size()), 0);
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_DataChannel, key, 1));

    // Held: what this end sends still reaches the peer and the statistics go
    // on, but nothing more is delivered.
    const size_t stats = rec.Count(emCallbackEvent_Statistics, key);
    const Bytes out = RandomBytes(200000, 9);
    ASSERT_EQ(InjectRtcData(key, out.data(), static_cast<int>(out.size())), 0);
    {
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(testsupport::WaitUntil(cv, lock, [&] { return !atRemote.empty(); }));
        EXPECT_EQ(atRemote[0], out);
    }
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_Statistics, key, stats + 5));
    EXPECT_EQ(rec.Count(emCallbackEvent_DataChannel, key), 1u);

    EXPECT_EQ(ReleaseRtcData(key), 0);
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_DataChannel, key, messages.size()));
    std::vector<Event> got = rec.Of(emCallbackEvent_DataChannel, key);
    ASSERT_EQ(got.size(), messages.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].bytes, messages[i]) << i;

    // A release before its hold: the two balance, the link is not held.
    EXPECT_EQ(ReleaseRtcData(key), 0);
    EXPECT_EQ(HoldRtcData(key), 0);
    ASSERT_EQ(remote->SendData(messages[0].data(), messages[0].size()), 0);
    EXPECT_TRUE(rec.WaitCount(emCallbackEvent_DataChannel, key, messages.size() + 1));
    EXPECT_EQ(HoldRtcData("k-none"), -1);
    EXPECT_EQ(ReleaseRtcData("k-none"), -1);
}

// A game that starts again names a new link by the same key. A hold made
// through the link's number goes with the link that ends; the next link
// starts unheld, a release meant for the ended link is refused and leaves it
// alone, and the next link's own holds still hold it.
TEST_F(StreamlinkLink, AHoldAndItsReleaseConcernOneLinkOfTheKey) {
    const std::string key = "k-again";
    Pair(key);
    uint64_t ended = 0;
    ASSERT_EQ(HoldRtcData(key, &ended), 0);
    EXPECT_NE(ended, 0u);
    ASSERT_EQ(StopRtc(key), 0);
    rec.Clear();

    RemoteEnd* remote = Pair(key);
    const Bytes first = RandomBytes(1000, 1);
    ASSERT_EQ(remote->SendData(first.data(), first.size()), 0);
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_DataChannel, key, 1));
    EXPECT_EQ(ReleaseRtcData(key, ended), -1);

    uint64_t next = 0;
    ASSERT_EQ(HoldRtcData(key, &next), 0);
    EXPECT_NE(next, ended);
    const Bytes second = RandomBytes(2000, 2);
    ASSERT_EQ(remote->SendData(second.data(), second.size()), 0);
    const size_t stats = rec.Count(emCallbackEvent_Statistics, key);
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_Statistics, key, stats + 5));
    EXPECT_EQ(rec.Count(emCallbackEvent_DataChannel, key), 1u);

    EXPECT_EQ(ReleaseRtcData(key, next), 0);
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_DataChannel, key, 2));
    EXPECT_EQ(rec.Of(emCallbackEvent_DataChannel, key)[1].bytes, second);

    uint64_t none = 0;
    EXPECT_EQ(HoldRtcData("k-none", &none), -1);
    EXPECT_EQ(ReleaseRtcData("k-none", next), -1);
    EXPECT_EQ(HoldRtcData(key, nullptr), -1);
}

TEST_F(StreamlinkLink, SendingRefusedWhenNoLinkIsUp) {
  uint8_t b = 1;
  EXPECT_EQ(InjectRtcData("k-none", &b, 1), -1);
  EXPECT_EQ(EnableAudioPlay("k-none", false), -1);
  EXPECT_EQ(SetRtcSdp("k-none", "{}"), -1);
  EXPECT_EQ(SetRtcAnswer("k-none", "{}"), -1);
  EXPECT_EQ(StopRtc("k-none"), -1);
  EXPECT_EQ(StartKey(""), -1);
  std::string answer;
  Offer("k-notyet", &answer);
  EXPECT_EQ(InjectRtcData("k-notyet", &b, 1), -1);  // offered, not connected
  EXPECT_EQ(InjectRtcData("k-notyet", nullptr, 1), -2);
  EXPECT_EQ(InjectRtcData("k-notyet", &b, -1), -2);
}

TEST_F(StreamlinkLink, FramesArriveAsEvent8Intact) {
  RemoteEnd* remote = Pair("k-video");
  struct Case {
    int format, width, height;
  } cases[] = {{kRtcFormatI420, 64, 36}, {kRtcFormatNV12, 64, 36}, {kRtcFormatI420, 1280, 720}, {kRtcFormatNV12, 2, 2}};
  for (size_t i = 0; i < 4; ++i) {
    const Case& c = cases[i];
    size_t luma = static_cast<size_t>(c.width) * c.height;
    Bytes y = RandomBytes(luma, 10 + static_cast<uint32_t>(i));
    Bytes u = RandomBytes(c.format == kRtcFormatNV12 ? luma / 2 : luma / 4, 20 + static_cast<uint32_t>(i));
    Bytes v = RandomBytes(luma / 4, 30 + static_cast<uint32_t>(i));
    ASSERT_EQ(remote->SendFrame(c.format, c.width, c.height, 1000 + static_cast<uint32_t>(i), y.data(), u.data(),
                                c.format == kRtcFormatNV12 ? nullptr : v.data()),
              0);
    ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, "k-video", i + 1));
    Event e = rec.Of(emCallbackEvent_VideoFrame, "k-video").back();
    EXPECT_EQ(e.width, c.width);
    EXPECT_EQ(e.height, c.height);
    EXPECT_EQ(e.format, c.format);
    EXPECT_EQ(e.timestamp, 1000 + static_cast<int>(i));
    EXPECT_EQ(e.size, static_cast<int64_t>(luma * 3 / 2));
    EXPECT_EQ(e.vNull, c.format == kRtcFormatNV12);
    Bytes expect = y;
    expect.insert(expect.end(), u.begin(), u.end());
    if (c.format == kRtcFormatI420) expect.insert(expect.end(), v.begin(), v.end());
    EXPECT_TRUE(e.bytes == expect) << "pixels differ in case " << i;
  }
  EXPECT_EQ(remote->Counters().framesSent, 4u);
}

TEST_F(StreamlinkLink, BadFramesAreRefusedBySender) {
  RemoteEnd* remote = Pair("k-badframe");
  Bytes p(64, 0);
  EXPECT_EQ(remote->SendFrame(kRtcFormatI420, 3, 2, 0, p.data(), p.data(), p.data()), -2);  // odd width
  EXPECT_EQ(remote->SendFrame(1, 4, 2, 0, p.data(), p.data(), p.data()), -2);               // format 1
  EXPECT_EQ(remote->SendFrame(kRtcFormatI420, 4, 2, 0, p.data(), p.data(), nullptr), -2);   // no v plane
  RemoteEnd idle("idle");
  EXPECT_EQ(idle.SendFrame(kRtcFormatI420, 4, 2, 0, p.data(), p.data(), p.data()), -1);
  EXPECT_EQ(idle.SendData(p.data(), 4), -1);
}

TEST_F(StreamlinkLink, StatisticsMeasureTheLink) {
  RemoteEnd* remote = Pair("k-stats");
  Bytes y(16 * 8, 1), uv(16 * 4, 2);
  // Sequence 0, 1, then 4: two frames missing.
  ASSERT_EQ(remote->SendFrameSeq(kRtcFormatNV12, 16, 8, 0, 0, y.data(), uv.data(), nullptr), 0);
  ASSERT_EQ(remote->SendFrameSeq(kRtcFormatNV12, 16, 8, 0, 1, y.data(), uv.data(), nullptr), 0);
  ASSERT_EQ(remote->SendFrameSeq(kRtcFormatNV12, 16, 8, 0, 4, y.data(), uv.data(), nullptr), 0);
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_VideoFrame, "k-stats", 3));
  Json::Value v;
  // A statistics event taken after the third frame and after a ping came back.
  ASSERT_TRUE(rec.WaitFor([&](const Event& e) {
    if (e.type != emCallbackEvent_Statistics || e.key != "k-stats") return false;
    Json::Value s;
    if (!Json::Reader().parse(e.text, s) || s["PacketsLost"].asUInt64() != 2) return false;
    if (remote->Counters().pingsAnswered == 0) return false;
    v = s;
    EXPECT_EQ(e.size, static_cast<int64_t>(e.text.size()));
    return true;
  }));
  EXPECT_EQ(v["FrameWidthReceived"].asInt(), 16);
  EXPECT_EQ(v["FrameHeightReceived"].asInt(), 8);
  EXPECT_EQ(v["CodecName"].asString(), "NV12");
  EXPECT_GE(v["PacketsReceived"].asUInt64(), 3u);
  EXPECT_GE(v["BytesReceived"].asUInt64(), 3u * (5 + 20 + 16 * 8 * 3 / 2));
  EXPECT_EQ(v["LocalAddress"].asString().rfind("127.0.0.1:", 0), 0u);
  EXPECT_EQ(v["RemoteAddress"].asString().rfind("127.0.0.1:", 0), 0u);
  EXPECT_TRUE(v["Rtt"].isInt());
}

TEST_F(StreamlinkLink, AudioSwitchReachesTheGameMachine) {
  RemoteEnd* remote = Pair("k-audio");
  EXPECT_TRUE(remote->Counters().audioEnabled);
  EXPECT_EQ(EnableAudioPlay("k-audio", false), 0);
  // Ordered behind the switch on the same stream: once this arrives, so has it.
  uint8_t b = 9;
  ASSERT_EQ(InjectRtcData("k-audio", &b, 1), 0);
  testsupport::WaitUntil([&] { return remote->Counters().dataReceived != 0; });
  EXPECT_FALSE(remote->Counters().audioEnabled);
}

TEST_F(StreamlinkLink, PeerDropRaises404) {
  RemoteEnd* remote = Pair("k-drop");
  remote->Stop();
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_Error, "k-drop", kRtcErrorDisconnected)));
  uint8_t b = 1;
  // The link is down: sending fails, once the drop has been seen.
  EXPECT_EQ(InjectRtcData("k-drop", &b, 1), -1);
  EXPECT_EQ(rec.Count(emCallbackEvent_Error, "k-drop"), 1u);
}

TEST_F(StreamlinkLink, PcStopIsSeenByTheGameMachine) {
  std::atomic<int> state{0};
  std::string answer;
  RemoteEnd* remote = Offer("k-pcstop", &answer);
  remote->SetStateHandler([&](int code) { state = code; });
  ASSERT_EQ(SetRtcAnswer("k-pcstop", answer), 0);
  ASSERT_TRUE(remote->Connect());
  ASSERT_TRUE(remote->WaitConnected(kWaitMs));
  EXPECT_EQ(StopRtc("k-pcstop"), 0);
  testsupport::WaitUntil([&] { return state == kRtcErrorDisconnected; });
  EXPECT_EQ(state.load(), kRtcErrorDisconnected);
  EXPECT_FALSE(remote->IsConnected());
}

TEST_F(StreamlinkLink, MalformedAnswerRaises403) {
  std::string answer;
  Offer("k-badanswer", &answer);
  EXPECT_EQ(SetRtcAnswer("k-badanswer", "{\"type\":\"answer\",\"sdp\":\"v=0\\r\\n\"}"), -2);
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_Error, "k-badanswer", kRtcErrorSetAnswer)));
  // A good answer is still taken afterwards; a second one is not.
  EXPECT_EQ(SetRtcAnswer("k-badanswer", answer), 0);
  EXPECT_EQ(SetRtcAnswer("k-badanswer", answer), -3);
  EXPECT_EQ(SetRtcSdp("k-badanswer", "{\"candidate\":\"x\"}"), -2);
}

// A connection that does not hold the offer's password is closed and does not
// stop the real game machine from connecting.
TEST_F(StreamlinkLink, ImpostorConnectionsAreRefused) {
  std::string answer;
  RemoteEnd* remote = Offer("k-auth", &answer);
  Event offer;
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalOffer, "k-auth"), &offer));
  streamlink::sdp::Description d;
  ASSERT_TRUE(streamlink::sdp::ParseDescription(offer.text, "offer", &d));
  streamlink::sdp::Description a;
  ASSERT_TRUE(streamlink::sdp::ParseDescription(answer, "answer", &a));
  ASSERT_EQ(SetRtcAnswer("k-auth", answer), 0);

  auto connectRaw = [&]() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(d.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    return fd;
  };
  auto sendHello = [](int fd, const std::string& ufrag, const std::string& pwd) {
    Bytes hello = streamlink::wire::BuildHello(ufrag, pwd);
    Bytes msg = streamlink::wire::BuildMessage(streamlink::wire::kHello, hello.data(), hello.size());
    EXPECT_EQ(send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
  };
  auto closedByPeer = [](int fd) {
    uint8_t b;
    return recv(fd, &b, 1, 0) == 0;  // blocks until the link closes it
  };
  struct Case {
    const char* what;
    std::string ufrag, pwd;
  } cases[] = {
      {"wrong password", a.ufrag, std::string(d.pwd.size(), 'x')},
      {"right password, another answer's user fragment", "zzzz", d.pwd},
  };
  for (const Case& c : cases) {
    int fd = connectRaw();
    sendHello(fd, c.ufrag, c.pwd);
    EXPECT_TRUE(closedByPeer(fd)) << c.what;
    close(fd);
  }
  // Garbage instead of a hello.
  int fd = connectRaw();
  Bytes junk = {0x09, 0, 0, 0, 0};
  send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  EXPECT_TRUE(closedByPeer(fd));
  close(fd);

  EXPECT_EQ(rec.Count(emCallbackEvent_Connect, "k-auth"), 0u);
  ASSERT_TRUE(remote->Connect());
  EXPECT_TRUE(remote->WaitConnected(kWaitMs));
  EXPECT_TRUE(rec.WaitFor(Is(emCallbackEvent_Connect, "k-auth", kRtcConnectMedia)));
}

TEST_F(StreamlinkLink, ConnectionOfAnotherAnswerIsRefused) {
  // The PC takes a different answer than the one this end produced: this end's
  // hello is not taken, and the end never reports the link up.
  std::string answer1, answer2;
  RemoteEnd* first = Offer("k-mismatch", &answer1);
  Event offer;
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalOffer, "k-mismatch"), &offer));
  RemoteEnd second("second");
  ASSERT_TRUE(second.AcceptOffer(offer.text, &answer2));
  ASSERT_EQ(SetRtcAnswer("k-mismatch", answer2), 0);
  std::atomic<int> state{0};
  first->SetStateHandler([&](int code) { state = code; });
  ASSERT_TRUE(first->Connect());
  testsupport::WaitUntil([&] { return state != 0; });
  EXPECT_EQ(state.load(), kRtcErrorDisconnected);
  EXPECT_FALSE(first->IsConnected());
  // The holder of the answer that was set still connects.
  ASSERT_TRUE(second.Connect());
  EXPECT_TRUE(second.WaitConnected(kWaitMs));
  second.Stop();
}

TEST(StreamlinkRemoteEnd, MalformedOffersRefused) {
  streamlink::sdp::Description d;
  d.type = "offer";
  d.sessionId = 1;
  d.address = "127.0.0.1";
  d.port = 5000;
  d.ufrag = "abcd";
  d.pwd = "0123456789012345678901";
  d.setup = "passive";
  std::string good = streamlink::sdp::BuildDescription(d);
  streamlink::sdp::Description far = d;
  far.address = "192.0.2.1";
  const std::string cases[] = {
      "", "{", "{\"type\":\"offer\"}", "{\"type\":\"answer\",\"sdp\":\"v=0\\r\\n\"}",
      good.substr(0, good.size() / 2),
      streamlink::sdp::BuildDescription(far),  // not a loopback address
  };
  for (const std::string& text : cases) {
    RemoteEnd end("bad");
    std::string answer = "unchanged";
    EXPECT_FALSE(end.AcceptOffer(text, &answer)) << text;
    EXPECT_EQ(answer, "unchanged");
    EXPECT_TRUE(end.LocalCandidates().empty());
    EXPECT_FALSE(end.Connect());
  }
  RemoteEnd end("good");
  std::string answer;
  EXPECT_TRUE(end.AcceptOffer(good, &answer));
  EXPECT_FALSE(end.AcceptOffer(good, &answer));  // one offer per end
  EXPECT_FALSE(end.AddRemoteCandidate(
      "{\"candidate\":\"candidate:1 1 tcp 1 192.0.2.1 5000 typ host tcptype passive\",\"sdpMid\":\"0\",\"sdpMLineIndex\":0}"));
}

TEST_F(StreamlinkLink, ConnectFailureIsReported) {
  // An offer whose port nobody listens on any more.
  std::string answer;
  RemoteEnd* remote = Offer("k-gone", &answer);
  ASSERT_EQ(StopRtc("k-gone"), 0);
  std::atomic<int> state{0};
  remote->SetStateHandler([&](int code) { state = code; });
  ASSERT_TRUE(remote->Connect());
  testsupport::WaitUntil([&] { return state != 0; });
  EXPECT_EQ(state.load(), kRtcErrorDisconnected);
}

// StopRtc while frames and messages flow: once it returns, no callback of the
// key runs, whatever the link was doing.
TEST_F(StreamlinkLink, NoCallbackAfterStopRtcReturns) {
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
  std::atomic<int> frames{0};
  rec.hook = [&](const Event& e) {
    if (e.key.rfind("k-flow", 0) != 0) return;
    if (stopped) ++late;
    if (e.type == emCallbackEvent_VideoFrame) {
      ++frames;
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // a slow consumer
    }
  };
  for (int round = 0; round < 5; ++round) {
    std::string key = "k-flow" + std::to_string(round);
    RemoteEnd* remote = Pair(key);
    std::atomic<bool> run{true};
    std::thread sender([&] {
      Bytes y(320 * 180, 7), u(320 * 180 / 4, 8), v(320 * 180 / 4, 9);
      uint32_t ts = 0;
      while (run) {
        if (remote->SendFrame(kRtcFormatI420, 320, 180, ts++, y.data(), u.data(), v.data()) != 0) break;
        remote->SendData(y.data(), 100);
      }
    });
    int before = frames;
    testsupport::WaitUntil([&] { return frames >= before + 20; });
    EXPECT_GE(frames.load(), before + 20);
    stopped = false;
    EXPECT_EQ(StopRtc(key), 0);
    stopped = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    run = false;
    sender.join();
    EXPECT_EQ(late.load(), 0) << key;
    stopped = false;
  }
}

// A callback may stop its own link: no deadlock, and nothing more arrives.
TEST_F(StreamlinkLink, StopFromInsideACallback) {
  std::atomic<int> afterStop{0};
  std::atomic<bool> stoppedInside{false};
  rec.hook = [&](const Event& e) {
    if (e.key != "k-self") return;
    if (stoppedInside) ++afterStop;
    if (e.type == emCallbackEvent_DataChannel && !stoppedInside) {
      EXPECT_EQ(StopRtc("k-self"), 0);
      stoppedInside = true;
    }
  };
  RemoteEnd* remote = Pair("k-self");
  Bytes b = {1, 2, 3};
  for (int i = 0; i < 10; ++i) remote->SendData(b.data(), b.size());
  testsupport::WaitUntil([&] { return stoppedInside.load(); });
  ASSERT_TRUE(stoppedInside);
  // Starting the key again reaps the ended link and works as before.
  Pair("k-self2");
  EXPECT_EQ(afterStop.load(), 0);
  EXPECT_EQ(StopRtc("k-self"), -1);
}

TEST_F(StreamlinkLink, RestartingAKeyEndsTheEarlierLink) {
  RemoteEnd* first = Pair("k-again");
  ASSERT_EQ(StartKey("k-again"), 0);  // again, on the same key
  ASSERT_TRUE(rec.WaitCount(emCallbackEvent_LocalOffer, "k-again", 2));
  // The earlier link is gone: its game machine sees the end.
  testsupport::WaitUntil([&] { return !first->IsConnected(); });
  EXPECT_FALSE(first->IsConnected());
  // The new link has its own address and credentials and connects as usual.
  auto offers = rec.Of(emCallbackEvent_LocalOffer, "k-again");
  EXPECT_NE(offers[0].text, offers[1].text);
  RemoteEnd second("k-again");
  std::string answer;
  ASSERT_TRUE(second.AcceptOffer(offers[1].text, &answer));
  ASSERT_EQ(SetRtcAnswer("k-again", answer), 0);
  ASSERT_TRUE(second.Connect());
  EXPECT_TRUE(second.WaitConnected(kWaitMs));
  second.Stop();
}

// Both ends send large messages at once, each from where it receives: the PC
// answers every message from inside its callback. Neither end may end up
// waiting on the other.
TEST_F(StreamlinkLink, BothEndsSendingAtOnceDoNotWaitOnEachOther) {
  const Bytes big = RandomBytes(512 * 1024, 5);
  rec.hook = [&](const Event& e) {
    if (e.key == "k-both" && e.type == emCallbackEvent_DataChannel) {
      EXPECT_EQ(InjectRtcData("k-both", big.data(), static_cast<int>(big.size())), 0);
    }
  };
  std::atomic<int> answers{0};
  RemoteEnd* remote = Pair("k-both", [&](const uint8_t* p, size_t n, uint32_t) {
    if (n == big.size()) ++answers;
  });
  const int kMessages = 64;  // 32 MiB each way, far beyond the sockets' buffers
  std::thread sender([&] {
    for (int i = 0; i < kMessages; ++i) ASSERT_EQ(remote->SendData(big.data(), big.size()), 0);
  });
  sender.join();
  testsupport::WaitUntil([&] { return answers >= kMessages; });
  EXPECT_EQ(answers.load(), kMessages);
  EXPECT_EQ(rec.Count(emCallbackEvent_DataChannel, "k-both"), static_cast<size_t>(kMessages));
}

// Plays a game machine by hand on the key's started link: answers, says
// hello with a small receive buffer, waits for the link to come up, then
// reads nothing. The connected socket, or -1.
static int StalledPeer(Recorder& rec, const std::string& key) {
    Event offer;
    if (!rec.WaitFor(Is(emCallbackEvent_LocalOffer, key), &offer)) return -1;
    streamlink::sdp::Description d;
    if (!streamlink::sdp::ParseDescription(offer.text, "offer", &d)) return -1;
    streamlink::sdp::Description a;
    a.type = "answer";
    a.address = "0.0.0.0";
    a.port = 9;
    a.ufrag = "stalled1";
    a.pwd = "stalledstalledstalled1";
    a.setup = "active";
    if (SetRtcAnswer(key, streamlink::sdp::BuildDescription(a)) != 0) return -1;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int small = 4096;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(d.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes hello = streamlink::wire::BuildHello(a.ufrag, d.pwd);
    Bytes msg = streamlink::wire::BuildMessage(streamlink::wire::kHello, hello.data(), hello.size());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        send(fd, msg.data(), msg.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(msg.size()) ||
        !rec.WaitFor(Is(emCallbackEvent_Connect, key, kRtcConnectDataChannel))) {
        close(fd);
        return -1;
    }
    return fd;
}

// A game machine that stops reading: InjectRtcData never blocks the caller,
// and once the link's queue is full it refuses instead of growing without end.
TEST_F(StreamlinkLink, StalledPeerFillsTheQueueAndIsRefused) {
    started.push_back("k-stall");
    ASSERT_EQ(StartKey("k-stall"), 0);
    const int fd = StalledPeer(rec, "k-stall");
    ASSERT_GE(fd, 0);

    const Bytes chunk(1024 * 1024, 0x42);
    int accepted = 0, rc = 0;
    for (int i = 0; i < 200 && (rc = InjectRtcData("k-stall", chunk.data(), static_cast<int>(chunk.size()))) == 0; ++i)
        ++accepted;
    EXPECT_EQ(rc, -3);
    EXPECT_GE(accepted, 48);  // most of the 64 MiB queue
    EXPECT_LE(accepted, 72);  // and not much beyond it plus the sockets' buffers
    EXPECT_EQ(StopRtc("k-stall"), 0);
    close(fd);
}

// A sender on a thread of its own waits for room instead of being refused:
// it goes on once the peer reads, fails with -3 only once its deadline has
// passed, and a link that stops releases it with -1. A message larger than
// the backlog never finds room, so only its deadline or the stop ends its
// wait, however much the socket takes meanwhile.
TEST_F(StreamlinkLink, AWaitingSendGoesOnWhenThePeerReads) {
    constexpr size_t kBacklog = 1u << 20;
    struct Backlog {
        Backlog() { SetRtcSendBacklog(kBacklog); }
        ~Backlog() { SetRtcSendBacklog(0); }
    } backlog;
    started.push_back("k-wait");
    ASSERT_EQ(StartKey("k-wait"), 0);
    const int fd = StalledPeer(rec, "k-wait");
    ASSERT_GE(fd, 0);
    const Bytes chunk(256 * 1024, 0x42);
    const Bytes tooLarge(kBacklog + 1, 0x43);
    int rc = 0;
    for (int i = 0; i < 100 && (rc = InjectRtcData("k-wait", chunk.data(), static_cast<int>(chunk.size()))) == 0; ++i) {
    }
    ASSERT_EQ(rc, -3);  // full

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(InjectRtcDataWaiting("k-wait", tooLarge.data(), static_cast<int>(tooLarge.size()), 100), -3);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));

    // Waits (for as long as a minute) until the peer reads.
    std::atomic<int> result{1};
    std::thread sender(
        [&] { result = InjectRtcDataWaiting("k-wait", chunk.data(), static_cast<int>(chunk.size()), 60000); });
    std::vector<uint8_t> sink(1 << 16);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        while (recv(fd, sink.data(), sink.size(), MSG_DONTWAIT) > 0) {}
        return result.load() != 1;
    }));
    sender.join();
    EXPECT_EQ(result.load(), 0);

    // A waiting sender is let go when the link stops.
    std::atomic<bool> waiting{false};
    result = 1;
    std::thread stopped([&] {
        waiting = true;
        result = InjectRtcDataWaiting("k-wait", tooLarge.data(), static_cast<int>(tooLarge.size()), 600000);
    });
    ASSERT_TRUE(testsupport::WaitUntil([&] { return waiting.load(); }));
    EXPECT_EQ(StopRtc("k-wait"), 0);
    stopped.join();
    EXPECT_EQ(result.load(), -1);
    close(fd);
}

// Without file descriptors to spare no listening socket can be made: the
// offer cannot be created, and the link says so with error 402.
TEST_F(StreamlinkLink, NoListeningSocketRaises402) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers' runtime opens pipes of its own to check memory; with no
  // descriptor left it reports objects it cannot inspect as broken.
  GTEST_SKIP() << "needs every file descriptor taken, which the sanitizers cannot run with";
#endif
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = dup(0)) >= 0;) taken.push_back(fd);
  started.push_back("k-nofd");
  int rc = StartKey("k-nofd");
  bool got = rec.WaitFor(Is(emCallbackEvent_Error, "k-nofd", kRtcErrorCreateOffer));
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(got);
  EXPECT_EQ(rec.Count(emCallbackEvent_LocalOffer, "k-nofd"), 0u);
  EXPECT_EQ(StopRtc("k-nofd"), 0);
}
