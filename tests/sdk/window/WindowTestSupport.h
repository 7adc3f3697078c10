// Helpers of the game-window tests: an X11 host window, a recording input
// sink and host callback, frame builders and pixel read-back.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "GameCallBack.h"
#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "winkqsdk.h"

namespace wintest {

constexpr int kWaitLimitMs = 30000;

// Waits (polling every few ms) until the predicate holds or the limit passes.
// The default limit only bounds a wait for what is bound to happen: it is long
// enough for a loaded machine (a test's expectations never rest on it).
bool WaitUntil(const std::function<bool()>& pred, int limitMs = kWaitLimitMs);

struct MouseCall {
    int x, y, w, h, rx, ry, btn, wheel;
};
struct PadCall {
    int player;
    uint16_t buttons;
    uint8_t lt, rt;
    int16_t lx, ly, rx, ry;
};

class RecordingSink : public GameCallBack {
public:
    void OnMouse(int posx, int posy, int width, int height, int8_t relativex, int8_t relativey, uint8_t btn,
                 int8_t wheel) override;
    void OnKeyboard(std::list<T_KeyboardEvent> keys) override;
    int OnGamePad(uint8_t player, uint16_t wButtons, uint8_t bLeftTrigger, uint8_t bRightTrigger, int16_t LX,
                  int16_t LY, int16_t RX, int16_t RY) override;
    int SendDeviceState() override;

    std::vector<MouseCall> Mouse();
    std::vector<std::vector<std::pair<int, int>>> Keys();
    std::vector<PadCall> Pads();
    int DeviceStates();
    void Clear();

private:
    std::mutex m_lock;
    std::vector<MouseCall> m_mouse;
    std::vector<std::vector<std::pair<int, int>>> m_keys;
    std::vector<PadCall> m_pads;
    int m_deviceStates = 0;
};

struct HostEvent {
    int kind;
    T_MouseEvent mouse{};
    T_KeyboardEvent key{};
    T_GamePadEvent pad{};
    T_MousePos pos{};
    int styleType = 0;
    int styleLength = 0;
    void* user = nullptr;
};

class HostRecorder {
public:
    static void Callback(int type, void* data, void* user);
    std::vector<HostEvent> Events();
    std::vector<HostEvent> OfKind(int kind);
    void Clear();

private:
    std::mutex m_lock;
    std::vector<HostEvent> m_events;
};

// A plain X11 top-level window on its own display connection.
class XHost {
public:
    XHost(int x, int y, int width, int height);
    ~XHost();
    bool ok() const { return m_display != nullptr && m_window != 0; }
    Display* display() const { return m_display; }
    ::Window window() const { return m_window; }
    void* parent() const { return reinterpret_cast<void*>(static_cast<uintptr_t>(m_window)); }
    void Resize(int width, int height);
    // Destroys the window (and every window inside it) as a host closing it.
    void Destroy();
    // Number of windows inside the host window (a game window while it lives).
    unsigned Children();
    // Pixel of an X window as 0xRRGGBB (-1 when it cannot be read).
    long Pixel(::Window w, int x, int y);
    // Root coordinates of a point of an X window.
    bool ToRoot(::Window w, int x, int y, int& rx, int& ry);

private:
    Display* m_display = nullptr;
    ::Window m_window = 0;
};

// A game window created and registered the way the session creates it.
struct OpenedWin {
    std::unique_ptr<CGameWin> win;
    HostRecorder host;
    RecordingSink sink;
    ~OpenedWin();
    void Close();
};
std::unique_ptr<OpenedWin> OpenGameWin(void* parent);

// Gives the window focus as SDL would report it (no X focus change), and
// returns when the window has handled it.
void SyntheticFocus(CGameWin& win, bool gained);
// Posts a synthetic window event and waits until the event thread handled it.
void PushWindowEvent(CGameWin& win, uint8_t windowEvent);
// Runs on the SDL event thread.
void OnSdl(const std::function<void()>& fn);

// Solid-colour frames (BT.601 limited-range YUV).
struct Yuv {
    uint8_t y, u, v;
};
constexpr Yuv kRed{81, 90, 240};
constexpr Yuv kGreen{145, 54, 34};
constexpr Yuv kBlue{41, 240, 110};
struct FrameData {
    std::vector<uint8_t> y, u, v;
    T_VideoFrame frame{};
};
FrameData MakeI420(int w, int h, Yuv c);
FrameData MakeNV12(int w, int h, Yuv c);

enum class Colour { Red, Green, Blue, Black, Other };
Colour Classify(long rgb);

// An RGBA picture encoded as PNG.
std::vector<uint8_t> EncodePng(int w, int h, uint32_t rgba);

// True when a display is available; the tests skip otherwise.
bool HaveDisplay();

}  // namespace wintest
