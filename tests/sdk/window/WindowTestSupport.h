// Helpers of the game-window tests: an X11 host window, a recording input
// sink, frame builders and pixel read-back. Each test program that links them
// runs on an X server of its own (see WindowTestSupport.cpp); the window's
// host callback is a testsupport::HostRecorder.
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
#include <thread>
#include <vector>

#include "Display.h"
#include "GameCallBack.h"
#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "HostRecorder.h"
#include "Wait.h"
#include "winkqsdk.h"

namespace wintest {

using namespace std::chrono_literals;
using testsupport::HaveDisplay;
using testsupport::HostEvent;
using testsupport::HostRecorder;
using testsupport::WaitUntil;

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

// Holds the event thread in a task until released (or the holder goes), so
// that what comes meanwhile (frames handed in, what the X server sends)
// waits, as on a busy machine.
class EventThreadHold {
public:
    EventThreadHold() {
        m_thread = std::thread([this] {
            OnSdl([this] {
                std::unique_lock<std::mutex> l(m_lock);
                m_holding = true;
                m_cv.notify_all();
                m_cv.wait(l, [this] { return m_released; });
            });
        });
        std::unique_lock<std::mutex> l(m_lock);
        m_cv.wait_for(l, 10s, [this] { return m_holding; });
    }
    bool Holding() {
        std::lock_guard<std::mutex> l(m_lock);
        return m_holding && !m_released;
    }
    ~EventThreadHold() {
        Release();
        m_thread.join();
    }
    void Release() {
        std::lock_guard<std::mutex> l(m_lock);
        m_released = true;
        m_cv.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_holding = false;
    bool m_released = false;
    std::thread m_thread;
};

}  // namespace wintest
