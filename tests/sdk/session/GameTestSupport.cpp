/*
 * Records what a session hands its main window and runs the local services a game test talks to.
 * Messages are stored under one mutex and wake the waiting test, which reads copies taken under
 * the same lock. The fixture first puts the registry folder, the screen and the servers in place,
 * then makes the session and logs it in with their addresses; teardown ends the session before it
 * stops the servers. Reports are not stored here but parsed anew from the back end's recorded
 * requests at each call.
 */
#include "GameTestSupport.h"

#include "displaymodes.h"
#include "registry.h"
#include "streamlink.h"

#include <Poco/File.h>
#include <Poco/TemporaryFile.h>
#include <json/json.h>

#include <memory>

#include "JsonText.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace gametest {

// The kind decides which structure data points to, so a wrong pairing would be read as the wrong
// type.
void RecordingWindow::OnMessage(int kind, void* data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted before the kind is looked at, so a kind that is not stored below still adds to the
    // total.
    ++m_messages;
    switch (kind) {
    case 0: {
        auto* f = static_cast<T_VideoFrame*>(data);
        ++m_frames;
        m_last.width = f->width;
        m_last.height = f->height;
        // The frame's timestamp travels in its reserved field.
        m_last.timestamp = f->reserved;
        m_last.format = f->format;
        const size_t ySize = static_cast<size_t>(f->width) * f->height;
        // Each colour plane has half the width and half the height of the brightness plane. A 64 x
        // 48 frame gives 3072 bytes of y and 768 each of u and v, read as packed rows without
        // padding.
        const size_t cSize = ySize / 4;
        m_last.y.assign(f->y, f->y + ySize);
        m_last.u.assign(f->u, f->u + cSize);
        m_last.v.assign(f->v, f->v + cSize);
        break;
    }
    case 1: m_mouse.push_back(*static_cast<T_MousePos*>(data)); break;
    case 2: {
        auto* s = static_cast<T_MouseStyle*>(data);
        // The copied structure still carries the sender's data pointer; the bytes to compare are
        // those in the vector beside it.
        m_cursors.emplace_back(*s, std::vector<uint8_t>(s->data, s->data + s->length));
        break;
    }
    case 3: m_rumbles.push_back(*static_cast<T_GamePadMotor*>(data)); break;
    default: break;
    }
    // Waits for frames and waits for messages share this condition variable, so all are woken and
    // each checks its own count.
    m_cv.notify_all();
}

size_t RecordingWindow::FrameCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames;
}

// Only the newest frame is kept. Before the first one the sizes are 0 and the planes empty.
RecordedFrame RecordingWindow::LastFrame() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_last;
}

// The count is the total since the window was made and is not reset. To wait for new frames, add
// to FrameCount(): with 40 seen, ask for 41.
bool RecordingWindow::WaitForFrames(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitUntil(m_cv, lock, [&] { return m_frames >= count; }, timeout);
}

std::vector<T_MousePos> RecordingWindow::MousePositions() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mouse;
}

std::vector<std::pair<T_MouseStyle, std::vector<uint8_t>>> RecordingWindow::Cursors() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cursors;
}

std::vector<T_GamePadMotor> RecordingWindow::Rumbles() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rumbles;
}

size_t RecordingWindow::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

// Both counts are read under one lock. Read separately, a frame arriving between them could make
// the unsigned difference wrap.
size_t RecordingWindow::NonFrameMessages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages - m_frames;
}

bool RecordingWindow::WaitForMessages(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitUntil(m_cv, lock, [&] { return m_messages >= count; }, timeout);
}

std::vector<win::MonitorDesc> OneScreen::Monitors() {
    win::MonitorDesc primary;
    primary.rect = {0, 0, 1920, 1080};
    primary.primary = true;
    return {primary};
}

void GameFixture::SetUp() {
    // Taken before this test makes its session, so that TearDown can tell when that session is
    // gone.
    m_baseline = CGameClient::LiveCount();
    // This only picks a name and makes no folder, which is why TearDown checks that it exists
    // before removing it.
    m_registry = Poco::TemporaryFile::tempName();
    win::Registry::SetFolder(m_registry);
    win::SetDisplayModeSource(std::make_shared<OneScreen>());
    ASSERT_TRUE(m_backend.StartHttp()) << m_backend.LastError();
    m_backend.SetReply("/api/handle/sdkLoading", kqservice::ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    m_backend.SetReply("/api/handle/report", kqservice::ScriptedReply::Json(R"({"status":200,"msg":"ok"})"));
    ASSERT_TRUE(m_ms.Start()) << m_ms.LastError();
    ASSERT_TRUE(m_machine.Start(m_ms.Url()));
    m_handle = KQ_CreatSdkClass(0);
    ASSERT_NE(m_handle, nullptr);
    // The session gets a pointer to a member of the fixture, so it must be gone before the fixture
    // is destroyed.
    Client()->SetMainWindow(&m_window);
    ASSERT_TRUE(KQ_SdkInit(m_handle, m_backend.HttpUrl().c_str(), "", kSerial, "tok-init", HostRecorder::CallBack,
                           &m_host));
    ASSERT_TRUE(m_host.WaitForCode(50000));
    // Made after a login when the link is WebRTC.
    if (m_waitForLinkSetUp && RtcTransport() == kRtcTransportWebRtc) {
        ASSERT_TRUE(WaitUntil([] { return RtcPrepared(); }, kLinkSetUpLimit)) << "the link's set-up was not made";
    }
    // Lets the session thread complete a pass after the login before the record is cleared, so
    // that a test starts with an empty list of codes.
    Passes(1);
    m_host.Clear();
}

void GameFixture::TearDown() {
    KQ_SdkUnInit(m_handle);
    KQ_DestroySdkClass(m_handle);
    // The session may still be ending when the destroy call returns, so the servers stay up until
    // it is gone. The count may also fall below the baseline when a session left from an earlier
    // test ends meanwhile.
    EXPECT_TRUE(WaitUntil([&] { return CGameClient::LiveCount() <= m_baseline; }));
    m_machine.Stop();
    m_ms.Stop();
    m_backend.Stop();
    win::SetDisplayModeSource(nullptr);
    Poco::File registry(m_registry);
    if (registry.exists()) registry.remove(true);
}

// The game machine is built with kKey, so passing another key here gives start parameters that do
// not match it.
std::string GameFixture::Params(const std::string& key) const {
    Json::Value p(Json::objectValue);
    p["bs_host"] = m_backend.HttpUrl();
    p["bs_sc_id"] = "12345";
    p["channel_id"] = "chan-7";
    p["token"] = "tok-game";
    p["gl_key"] = key;
    p["gl_ip"] = "127.0.0.1";
    p["game_name"] = "test game";
    p["en_game_name"] = "test";
    p["game_type"] = "simulator_game";
    p["message_server"]["url"] = m_ms.Url();
    p["message_server"]["token"] = kMsToken;
    Json::Value turn(Json::objectValue);
    turn["turn_url"] = "turn:127.0.0.1:3478";
    turn["turn_user"] = "u";
    turn["turn_password"] = "p";
    p["turns"].append(turn);
    p["play_config"] = kPlayConfig;
    p["room_id"] = "room-3";
    Json::StreamWriterBuilder b;
    return Json::writeString(b, p);
}

// A failed ASSERT leaves only this helper, not the test that called it; the codes heard so far are
// printed with the failure.
void GameFixture::StartAndStream(int gamepads) {
    ASSERT_TRUE(KQ_StartGame(m_handle, Params().c_str(), gamepads, HostRecorder::CallBack, &m_host));
    ASSERT_TRUE(m_host.WaitForCode(50009)) << ::testing::PrintToString(m_host.Codes());
}

// Each recorded request gives one entry, in order. A body that is not a JSON object leaves code
// and body empty but is still kept in raw.
std::vector<Report> GameFixture::Reports() const {
    std::vector<Report> out;
    for (const kqservice::RecordedRequest& r : m_backend.RequestsTo("/api/handle/report")) {
        Json::Value v;
        Report report;
        report.raw = r.body;
        if (testsupport::ParseJson(r.body, &v) && v.isObject()) {
            report.code = v.get("code", "").asString();
            report.body = v.get("body", "").asString();
        }
        out.push_back(report);
    }
    return out;
}

bool GameFixture::HasReport(const std::string& code, const std::string& body) const {
    for (const Report& r : Reports()) {
        if (r.code == code && r.body == body) return true;
    }
    return false;
}

// Each try looks through all reports again, so one that arrived before the call counts too.
bool GameFixture::WaitForReport(const std::string& code, const std::string& body,
                                std::chrono::milliseconds timeout) const {
    return WaitUntil([&] { return HasReport(code, body); }, timeout);
}

// One pass more than asked is awaited, because one may be under way at the call. With a count of
// 10 and n = 1 it waits for 12, so at least one whole pass begins and ends after the call.
void GameFixture::Passes(int n) {
    const uint64_t start = Client()->PassCount();
    // The thread sleeps between passes until something wakes it.
    ASSERT_TRUE(WaitUntil([&] {
        // Woken again at every try, since the thread may go back to sleep after each pass.
        Client()->WakeRunLoop();
        return Client()->PassCount() >= start + n + 1;
    }));
}

std::vector<std::string> HostProgramEnvironment(const std::string& configDir, const std::string& cacheDir,
                                                const std::string& display) {
    std::vector<std::string> env = {"XDG_CONFIG_HOME=" + configDir, "XDG_CACHE_HOME=" + cacheDir};
    // Any inherited options are kept and the leak setting goes last, where it overrides an earlier
    // one. "ASAN_OPTIONS=verbosity=1" becomes "ASAN_OPTIONS=verbosity=1:detect_leaks=0"; with
    // nothing inherited it is "ASAN_OPTIONS=detect_leaks=0".
    std::string asan = "ASAN_OPTIONS=";
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // rfind from position 0 matches only at the start, so this is a prefix test. Inherited
        // entries are dropped where a value is given, so that no name appears twice.
        if (entry.rfind("XDG_CONFIG_HOME=", 0) == 0 || entry.rfind("XDG_CACHE_HOME=", 0) == 0) continue;
        if (!display.empty() && entry.rfind("DISPLAY=", 0) == 0) continue;
        if (entry.rfind(asan, 0) == 0) {
            asan = entry + ":";
            continue;
        }
        env.push_back(entry);
    }
    env.push_back(asan + "detect_leaks=0");
    if (!display.empty()) env.push_back("DISPLAY=" + display);
    return env;
}

}  // namespace gametest
