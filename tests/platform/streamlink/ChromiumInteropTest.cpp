// Interoperability with an independent WebRTC stack: the Chromium of
// QtWebEngine runs a small page whose RTCPeerConnection plays the game
// machine (a canvas as its video, the data channels echoed) against this
// library's WebRTC link. Chromium gathers no loopback candidates, so the
// test program runs in a network namespace of its own with a veth pair
// carrying 192.0.2.1 (traffic never leaves the namespace). Without the
// rights for a namespace the test is skipped.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "LinkRecorder.h"
#include "QtWait.h"
#include "rtcsignal.h"
#include "streamlink.h"

extern char** environ;

namespace {

constexpr char kAddress[] = "192.0.2.1";

bool RunIp(std::vector<std::string> args) {
  args.insert(args.begin(), "ip");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ip", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Before main, while the process has one thread: a network namespace of its
// own that every later thread and the web engine share.
bool g_namespace = [] {
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
  bool ok = RunIp({"link", "set", "lo", "up"}) && RunIp({"link", "add", "kqa", "type", "veth", "peer", "name", "kqb"}) &&
            RunIp({"addr", "add", std::string(kAddress) + "/24", "dev", "kqa"}) &&
            RunIp({"link", "set", "kqa", "up"}) && RunIp({"link", "set", "kqb", "up"});
  // Chromium hides host addresses behind mDNS names that webrtcbin cannot
  // resolve; the page needs none of that here.
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--single-process --disable-features=WebRtcHideLocalIpsWithMdns", 1);
  return ok;
}();

const char kPage[] = R"(<!DOCTYPE html><html><body><canvas id="c" width="320" height="240"></canvas><script>
var pc = null, cands = [], answered = '', echoed = 0, failed = '';
function start(offerJson) {
  pc = new RTCPeerConnection({});
  pc.onicecandidate = function(e) { if (e.candidate) cands.push(JSON.stringify(e.candidate)); };
  pc.ondatachannel = function(e) {
    var ch = e.channel; ch.binaryType = 'arraybuffer';
    ch.onmessage = function(m) { ch.send(m.data); echoed++; };
  };
  var canvas = document.getElementById('c'), ctx = canvas.getContext('2d'), n = 0;
  setInterval(function() {
    ctx.fillStyle = '#202020'; ctx.fillRect(0, 0, 320, 240);
    ctx.fillStyle = '#e0e0e0'; ctx.fillRect((n++ * 4) % 320, 0, 80, 240);
  }, 20);
  var track = canvas.captureStream(30).getVideoTracks()[0];
  pc.setRemoteDescription(JSON.parse(offerJson)).then(function() {
    pc.getTransceivers().forEach(function(t) {
      if (t.receiver.track.kind === 'video') { t.direction = 'sendonly'; t.sender.replaceTrack(track); }
      else t.direction = 'inactive';
    });
    return pc.createAnswer();
  }).then(function(a) { return pc.setLocalDescription(a); })
    .then(function() { answered = JSON.stringify(pc.localDescription); })
    .catch(function(e) { failed = String(e); });
  return 1;
}
function takeCandidates() { var c = cands; cands = []; return JSON.stringify(c); }
</script></body></html>)";

class ChromiumInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    Recorder::current = &rec;
    transport = RtcTransport();
    SetRtcTransport(kRtcTransportWebRtc);
    SetRtcIceAddresses({kAddress});
    SetRtcStatsInterval(100);
    InitStreamlink(&Recorder::Callback, "");
  }
  void TearDown() override {
    StopRtc(key);
    Recorder::current = nullptr;
    SetRtcTransport(transport);
    SetRtcIceAddresses({});
  }
  int transport = kRtcTransportWebRtc;
  const std::string key = "gl-chromium";
  Recorder rec;
};

}  // namespace

TEST_F(ChromiumInterop, ChromiumStreamsItsCanvasToTheLink) {
  if (!g_namespace) GTEST_SKIP() << "no network namespace of our own (needs root)";
  QWebEnginePage page;
  bool loaded = false;
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
  page.setHtml(QString::fromUtf8(kPage), QUrl("http://127.0.0.1/"));
  ASSERT_TRUE(testsupport::WaitForQt([&] { return loaded; }));

  ASSERT_EQ(StartRtc(false, true, true, key, "", "0.0.0.0", "0.0.0.0", 0, 60, 3000, 4000, 240, 320, {}, false), 0);
  Event offer;
  ASSERT_TRUE(rec.WaitFor(Is(emCallbackEvent_LocalOffer, key), &offer));
  QString quoted = QString::fromStdString(offer.text).replace("\\", "\\\\").replace("'", "\\'");
  ASSERT_EQ(testsupport::RunJs(&page, "start('" + quoted + "')").toInt(), 1);
  QString answer;
  ASSERT_TRUE(testsupport::WaitForQt([&] {
    answer = testsupport::RunJs(&page, "answered || ('failed:' + failed)").toString();
    return !answer.isEmpty() && answer != "failed:";
  }));
  ASSERT_FALSE(answer.startsWith("failed:")) << answer.toStdString();
  ASSERT_EQ(SetRtcAnswer(key, answer.toStdString()), 0) << answer.toStdString();

  // Candidates both ways until the link is up.
  size_t given = 0;
  ASSERT_TRUE(testsupport::WaitForQt(
      [&] {
        auto ours = rec.Of(emCallbackEvent_LocalCandidate, key);
        for (; given < ours.size(); ++given) {
          QString c = QString::fromStdString(ours[given].text).replace("\\", "\\\\").replace("'", "\\'");
          testsupport::RunJs(&page, "pc.addIceCandidate(JSON.parse('" + c + "')); 1");
        }
        QString theirs = testsupport::RunJs(&page, "takeCandidates()").toString();
        Json::Value list;
        if (Json::Reader().parse(theirs.toStdString(), list) && list.isArray()) {
          for (const Json::Value& c : list) {
            EXPECT_EQ(SetRtcSdp(key, c.asString()), 0) << c.asString();
          }
        }
        return rec.Count(emCallbackEvent_Connect, key) >= 2;
      },
      30000, 50));

  // Chromium's canvas arrives decoded at its size; the data channel echoes.
  ASSERT_TRUE(testsupport::WaitForQt([&] { return rec.Count(emCallbackEvent_VideoFrame, key) >= 10; }));
  Event frame = rec.Of(emCallbackEvent_VideoFrame, key).back();
  EXPECT_EQ(frame.width, 320);
  EXPECT_EQ(frame.height, 240);
  Bytes hello = {0xA3, 0x07, 0x00, 0x01, 0x00, 0x02};
  ASSERT_EQ(InjectRtcData(key, hello.data(), static_cast<int>(hello.size())), 0);
  ASSERT_TRUE(testsupport::WaitForQt([&] { return rec.Count(emCallbackEvent_DataChannel, key) >= 1; }));
  EXPECT_EQ(rec.Of(emCallbackEvent_DataChannel, key)[0].bytes, hello);
  Event stats;
  ASSERT_TRUE(testsupport::WaitForQt([&] {
    for (const Event& e : rec.Of(emCallbackEvent_Statistics, key)) {
      Json::Value v;
      if (Json::Reader().parse(e.text, v) && v["FrameWidthReceived"].asInt() == 320) {
        stats = e;
        return true;
      }
    }
    return false;
  }));
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(stats.text, v));
  EXPECT_EQ(v["CodecName"].asString(), "H264");
  EXPECT_EQ(StopRtc(key), 0);
}
