// Helpers of the game tests: a stand-in main window that records what the
// session hands it, and a fixture with the local service (back end, message
// server, game machine) and a logged-in session whose host is a
// testsupport::HostRecorder.
#pragma once

#include "BackendServer.h"
#include "displaymodes.h"
#include "GameClient.h"
#include "GameMachine.h"
#include "GameMsgCallBack.h"
#include "HostRecorder.h"
#include "MessageServer.h"
#include "Wait.h"
#include "winkqsdk.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gametest {

using namespace std::chrono_literals;
using testsupport::HostRecorder;
using testsupport::WaitUntil;

struct RecordedFrame {
    int width = 0;
    int height = 0;
    int timestamp = 0;
    int format = 0;
    std::vector<uint8_t> y, u, v;
};

// What a main game window receives (kinds 0 to 3).
class RecordingWindow : public CGameMsgCallBack {
public:
    void OnMessage(int kind, void* data) override;

    size_t FrameCount() const;
    RecordedFrame LastFrame() const;
    bool WaitForFrames(size_t count, std::chrono::milliseconds timeout = testsupport::kWaitLimit) const;
    std::vector<T_MousePos> MousePositions() const;
    std::vector<std::pair<T_MouseStyle, std::vector<uint8_t>>> Cursors() const;
    std::vector<T_GamePadMotor> Rumbles() const;
    size_t Messages() const;
    // Messages of the kinds other than frames (1 to 3).
    size_t NonFrameMessages() const;
    bool WaitForMessages(size_t count, std::chrono::milliseconds timeout = testsupport::kWaitLimit) const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_cv;
    size_t m_frames = 0;
    RecordedFrame m_last;
    std::vector<T_MousePos> m_mouse;
    std::vector<std::pair<T_MouseStyle, std::vector<uint8_t>>> m_cursors;
    std::vector<T_GamePadMotor> m_rumbles;
    size_t m_messages = 0;
};

// The screen the game fixture gives the session: one 1920 x 1080 monitor
// whose mode cannot be changed.
class OneScreen : public win::DisplayModeSource {
public:
    std::vector<win::MonitorDesc> Monitors() override;
    long ChangeMode(const std::string&, const win::DisplayMode&) override { return win::kDispChangeFailed; }
    std::uintptr_t WindowAt(int, int) override { return 0; }
};

// One back-end report as received.
struct Report {
    std::string code;  // "gaming", "game_quit", "game_event"
    std::string body;  // the report text ("" when left out)
    std::string raw;
};

// The process's one-time link set-up (GStreamer, the DTLS certificate, the
// decoder's library), made after the first login: seconds alone, over 30 s
// in the sanitizer build on a loaded machine.
constexpr std::chrono::seconds kLinkSetUpLimit{120};

class GameFixture : public ::testing::Test {
protected:
    static constexpr const char* kKey = "gl-key-7";
    static constexpr const char* kSerial = "SN-GAME-1";
    static constexpr const char* kMsToken = "ms-token-1";
    static constexpr const char* kPlayConfig = "cfg-1";

    void SetUp() override;
    void TearDown() override;

    CGameClient* Client() const { return static_cast<CGameClient*>(m_handle); }
    // Start parameters naming the local message server and the game machine.
    std::string Params(const std::string& key = kKey) const;
    // KQ_StartGame and wait for the first frame.
    void StartAndStream(int gamepads = 2);
    // Reports the back end received, in order.
    std::vector<Report> Reports() const;
    bool WaitForReport(const std::string& code, const std::string& body,
                       std::chrono::milliseconds timeout = testsupport::kWaitLimit) const;
    bool HasReport(const std::string& code, const std::string& body) const;
    // Passes of the session thread.
    void Passes(int n = 3);

    kqservice::BackendServer m_backend;
    kqservice::MessageServer m_ms;
    kqservice::GameMachine m_machine{kKey};
    HostRecorder m_host;
    RecordingWindow m_window;
    void* m_handle = nullptr;
    int m_baseline = 0;
    std::string m_registry;
    // The set-up waits for the process's link set-up, so that a test's waits
    // for a game measure the game alone; a fixture that holds the set-up
    // clears it.
    bool m_waitForLinkSetUp = true;
};

// The environment of a host program a test starts (a process of its own):
// this process's, with the settings and cache folders given, `display` as its
// DISPLAY when not empty, and no leak report in the sanitizer build (a host
// that ends without giving anything back leaves what it holds).
std::vector<std::string> HostProgramEnvironment(const std::string& configDir, const std::string& cacheDir,
                                                const std::string& display = std::string());

}  // namespace gametest
