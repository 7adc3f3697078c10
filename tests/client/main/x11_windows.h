// Looks at the X server's top-level windows (tests under Xvfb).
#pragma once

#include <string>
#include <vector>

struct XWindowFacts {
    unsigned long id = 0;
    std::string title;  // _NET_WM_NAME (UTF-8), else WM_NAME
    long pid = 0;       // _NET_WM_PID, 0 when not set
    bool viewable = false;
    int x = 0, y = 0;  // relative to its parent (the screen for a top-level window)
    int width = 0, height = 0;
};

// Every child of the root window (and their children); empty without a
// display.
std::vector<XWindowFacts> ListTopLevelWindows();
// The first window of the process with this title; id 0 when none.
XWindowFacts FindWindow(long pid, const std::string& title);
// The windows under the screen point (x, y), from the top-level window that
// the X server has there down to the innermost one: the one that a click at
// the point reaches. Empty when only the root window is there.
std::vector<XWindowFacts> WindowsAt(int x, int y);
// One line for a failure's message: id, title, pid, mapped or not, size and
// place.
std::string Describe(const XWindowFacts& window);

// An X server of the test's own (Xvfb) with one screen of the given size, for
// cases that need a screen of a known size. It picks a free display number
// itself and is ended when the object goes away. display() is ":N", or empty
// when the server did not start.
class PrivateXServer {
public:
    PrivateXServer(int width, int height);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    const std::string& display() const { return display_; }

private:
    long pid_ = 0;
    std::string display_;
};

// A system tray on the given X server, as far as programs can tell: a window
// that owns the selection _NET_SYSTEM_TRAY_S0 for as long as the object
// lives. It embeds nothing until asked to by dockedIcon().
class FakeSystemTray {
public:
    explicit FakeSystemTray(const std::string& display);
    ~FakeSystemTray();
    FakeSystemTray(const FakeSystemTray&) = delete;
    FakeSystemTray& operator=(const FakeSystemTray&) = delete;
    bool ok() const { return window_ != 0; }
    // Handles the dock requests that reached the tray so far, as a tray does:
    // the first icon that asked is put into the tray's window, a 32 x 32
    // square shown at the screen's top-left corner, and mapped there, so a
    // player can click it. The icon's window, or 0 while none asked.
    unsigned long dockedIcon();
    // For a failure's message: where the docked icon is (its parent, mapped
    // or not, size), whether the tray's window is mapped, and the dock
    // requests that came after the first (an icon asking to be docked again
    // would stay undocked here).
    std::string facts();

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
    unsigned long icon_ = 0;
    int laterDockRequests_ = 0;
    std::string laterDockIds_;
};

// Asks a top-level window to close as a desktop does (WM_DELETE_WINDOW).
bool SendCloseRequest(unsigned long window);
// True when a system tray runs on the test's X server.
bool HaveSystemTray();
