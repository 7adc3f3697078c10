#include <gtest/gtest.h>

#include "PrivateXServer.h"
#include "WindowTestSupport.h"

#include <X11/Xutil.h>
#include <png.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace wintest {

void RecordingSink::OnMouse(int posx, int posy, int width, int height, int8_t relativex, int8_t relativey,
                            uint8_t btn, int8_t wheel) {
    std::lock_guard<std::mutex> l(m_lock);
    m_mouse.push_back(MouseCall{posx, posy, width, height, relativex, relativey, btn, wheel});
}

void RecordingSink::OnKeyboard(std::list<T_KeyboardEvent> keys) {
    std::vector<std::pair<int, int>> v;
    for (auto& k : keys) v.emplace_back(k.key, k.down);
    std::lock_guard<std::mutex> l(m_lock);
    m_keys.push_back(v);
}

int RecordingSink::OnGamePad(uint8_t player, uint16_t wButtons, uint8_t lt, uint8_t rt, int16_t LX, int16_t LY,
                             int16_t RX, int16_t RY) {
    std::lock_guard<std::mutex> l(m_lock);
    m_pads.push_back(PadCall{player, wButtons, lt, rt, LX, LY, RX, RY});
    return 0;
}

int RecordingSink::SendDeviceState() {
    std::lock_guard<std::mutex> l(m_lock);
    ++m_deviceStates;
    return 0;
}

std::vector<MouseCall> RecordingSink::Mouse() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_mouse;
}
std::vector<std::vector<std::pair<int, int>>> RecordingSink::Keys() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_keys;
}
std::vector<PadCall> RecordingSink::Pads() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_pads;
}
int RecordingSink::DeviceStates() {
    std::lock_guard<std::mutex> l(m_lock);
    return m_deviceStates;
}
void RecordingSink::Clear() {
    std::lock_guard<std::mutex> l(m_lock);
    m_mouse.clear();
    m_keys.clear();
    m_pads.clear();
    m_deviceStates = 0;
}

namespace {

// Each test process gets an X server of its own: keyboard focus, the pointer
// and window stacking are then the test's alone, whatever else runs on the
// display the suite was started with. Without Xvfb the given DISPLAY is used.
// SDL is then told to use that X server.
class WindowXServer : public testsupport::PrivateXServer {
public:
    WindowXServer() : PrivateXServer("1280x1024x24") {}
    void SetUp() override {
        PrivateXServer::SetUp();
        if (HaveDisplay()) setenv("SDL_VIDEODRIVER", "x11", 1);
    }
};

const auto* g_server = ::testing::AddGlobalTestEnvironment(new WindowXServer());

}  // namespace

XHost::XHost(int x, int y, int width, int height) {
    m_display = XOpenDisplay(nullptr);
    if (!m_display) return;
    int screen = DefaultScreen(m_display);
    XSetWindowAttributes attrs;
    attrs.background_pixel = WhitePixel(m_display, screen);
    attrs.override_redirect = True;  // placed exactly, whatever manages windows
    m_window = XCreateWindow(m_display, RootWindow(m_display, screen), x, y, width, height, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &attrs);
    XMapRaised(m_display, m_window);
    XSync(m_display, False);
}

XHost::~XHost() {
    if (m_display) {
        if (m_window) XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
}

void XHost::Destroy() {
    if (!m_display || !m_window) return;
    XDestroyWindow(m_display, m_window);
    XSync(m_display, False);
    m_window = 0;
}

unsigned XHost::Children() {
    ::Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!m_window || !XQueryTree(m_display, m_window, &root, &parent, &children, &n)) return 0;
    if (children) XFree(children);
    return n;
}

void XHost::Resize(int width, int height) {
    XResizeWindow(m_display, m_window, width, height);
    XSync(m_display, False);
}

long XHost::Pixel(::Window w, int x, int y) {
    XImage* img = XGetImage(m_display, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return -1;
    unsigned long p = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    return static_cast<long>(p & 0xFFFFFF);
}

bool XHost::ToRoot(::Window w, int x, int y, int& rx, int& ry) {
    ::Window child;
    return XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), x, y, &rx, &ry, &child);
}

OpenedWin::~OpenedWin() {
    Close();
}

void OpenedWin::Close() {
    if (!win) return;
    CGameSDLSingleton::GetInstance()->RemoveWindow(win->GetWindowId());
    win->closeWin();
    win.reset();
}

std::unique_ptr<OpenedWin> OpenGameWin(void* parent) {
    CGameWin::SetClosePauseMs(0);
    auto o = std::make_unique<OpenedWin>();
    o->win = std::make_unique<CGameWin>(&HostRecorder::CallBack, &o->host);
    if (!o->win->createWin(parent)) return o;
    // The client turns the pointer clip off right after creating its window;
    // the tests share one X server, so they never keep a pointer grab.
    if (parent) o->win->setEnableClipCursor(false);
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    sdl->StartEventLoop();
    sdl->AddWindow(o->win->GetWindowId(), o->win.get());
    sdl->ReplayJoystickAdded(o->win->GetWindowId());
    o->win->SetGameCallBack(&o->sink);
    // Without a window manager SDL gives a window it shows the X focus; the
    // server's notice of it reaches the event thread whenever the server gets
    // to it (late on a loaded machine). Taken before the test starts, so that
    // it never overtakes a test's own (synthetic) focus change.
    WaitUntil([&] { return o->win->HasFocus(); }, 5s);
    return o;
}

void OnSdl(const std::function<void()>& fn) {
    CGameSDLSingleton::GetInstance()->RunOnSdlThread(fn);
}

void PushWindowEvent(CGameWin& win, uint8_t windowEvent) {
    // Marked in a field focus and visibility events do not use, so that it is
    // told from SDL's own events.
    static std::atomic<int> marks{0};
    const int mark = 0x5EED0000 + (++marks & 0xFFFF);
    SDL_Event e;
    std::memset(&e, 0, sizeof(e));
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = win.GetWindowId();
    e.window.event = windowEvent;
    e.window.data2 = mark;
    OnSdl([&] { SDL_PushEvent(&e); });
    // Handled once it left SDL's queue: the event thread runs tasks only
    // between one event's dispatch and the next poll.
    auto queued = [&] {
        bool found = false;
        OnSdl([&] {
            SDL_Event pending[256];
            const int n = SDL_PeepEvents(pending, 256, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
            for (int i = 0; i < n; ++i)
                if (pending[i].window.data2 == mark) found = true;
        });
        return found;
    };
    EXPECT_TRUE(WaitUntil([&] { return !queued(); })) << "the event thread did not handle the window event";
}

void SyntheticFocus(CGameWin& win, bool gained) {
    PushWindowEvent(win, gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
    EXPECT_EQ(win.HasFocus(), gained);
}

FrameData MakeI420(int w, int h, Yuv c) {
    FrameData f;
    f.y.assign(static_cast<size_t>(w) * h, c.y);
    f.u.assign(static_cast<size_t>(w) * h / 4, c.u);
    f.v.assign(static_cast<size_t>(w) * h / 4, c.v);
    f.frame.y = f.y.data();
    f.frame.u = f.u.data();
    f.frame.v = f.v.data();
    f.frame.width = w;
    f.frame.height = h;
    f.frame.format = 0;
    return f;
}

FrameData MakeNV12(int w, int h, Yuv c) {
    FrameData f;
    f.y.assign(static_cast<size_t>(w) * h, c.y);
    f.u.resize(static_cast<size_t>(w) * h / 2);
    for (size_t i = 0; i + 1 < f.u.size(); i += 2) {
        f.u[i] = c.u;
        f.u[i + 1] = c.v;
    }
    f.frame.y = f.y.data();
    f.frame.u = f.u.data();
    f.frame.v = nullptr;
    f.frame.width = w;
    f.frame.height = h;
    f.frame.format = 3;
    return f;
}

Colour Classify(long rgb) {
    if (rgb < 0) return Colour::Other;
    int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    if (r > 180 && g < 90 && b < 90) return Colour::Red;
    if (g > 180 && r < 90 && b < 90) return Colour::Green;
    if (b > 180 && r < 90 && g < 90) return Colour::Blue;
    if (r < 30 && g < 30 && b < 30) return Colour::Black;
    return Colour::Other;
}

std::vector<uint8_t> EncodePng(int w, int h, uint32_t rgba) {
    std::vector<uint8_t> pixels(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = rgba >> 24;
        pixels[i + 1] = (rgba >> 16) & 0xFF;
        pixels[i + 2] = (rgba >> 8) & 0xFF;
        pixels[i + 3] = rgba & 0xFF;
    }
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr);
    out.resize(size);
    return out;
}

}  // namespace wintest
