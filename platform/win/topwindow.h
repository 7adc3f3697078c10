// Top-level windows.
//
// Stands in for FindWindowW (a top-level window by its title), for EnumWindows
// with GetWindowThreadProcessId (a window of a process), for bringing a window
// to the front (ShowWindow with SetForegroundWindow) and for the tool-window
// style (WS_EX_TOOLWINDOW) that keeps a window off the taskbar and out of
// Alt+Tab.
//
// On Linux the windows are those of the X server that DISPLAY names, each call
// on a connection of its own. A window is a top-level window when the window
// manager lists it in the root's _NET_CLIENT_LIST, or when it is a child of
// the root window or a child of such a child (the frame of a reparenting
// window manager that keeps no list). Its title is _NET_WM_NAME (UTF-8), else
// WM_NAME; its process is the id it names in _NET_WM_PID (which toolkits set
// for windows on the local display) when the machine it names in
// WM_CLIENT_MACHINE, if any, is this one: a program of another machine that
// shows its windows here may carry the same id. Activation raises the window
// and asks the window manager to activate it (_NET_ACTIVE_WINDOW, as a pager
// does, which managers honour at once). Windows of other programs may vanish
// while they are looked at: the X errors that brings are expected and never
// end the process.
//
// The frame a window will get (FrameExtentsBeforeShown) stands in for
// AdjustWindowRectEx: the window manager is asked for the frame it would put
// around the window (_NET_REQUEST_FRAME_EXTENTS) and sets the window's
// _NET_FRAME_EXTENTS in answer; the call waits for that on the calling
// thread, up to its cap.
//
// Off the taskbar (KeepOffTaskbar): the window's _NET_WM_STATE holds
// _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER, which task lists,
// pagers and window managers' window cycling (with a utility window type)
// leave out. A window manager drops the state when a window is withdrawn:
// the call belongs before each showing, while the window is unmapped, when
// the state is added to the property that the toolkit then maps the window
// with (Qt keeps the states it finds there). A shown window asks the window
// manager instead.
//
// A pointer button held down (PointerButtonHeld) stands in for
// GetAsyncKeyState on the mouse buttons: the X server's state of the pointer
// now, whoever the pointer's events go to (a window manager moving a window
// holds them while the player drags).
//
// Window ids are X11 window ids; 0 is no window.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace win {

// The first top-level window whose title is exactly `title` (UTF-8), the
// window manager's list first. 0 when there is none or no X display.
std::uintptr_t FindTopLevelWindow(const std::string& title);

// The first top-level window of process `pid` (by _NET_WM_PID, of this
// machine), the window manager's list first (a listed window counts also
// while minimised; one that nobody lists only while shown). 0 when there is
// none, for an id of 0 or less, or without an X display.
std::uintptr_t FindProcessWindow(std::int64_t pid);

// Raises the window and asks for it to be activated. True when the X server
// took the requests; false without an X display or when the window does not
// exist.
bool ActivateWindow(std::uintptr_t window);

// Keeps the top-level `window` off the taskbar, the pager and Alt+Tab (see
// above). True when the X server took the requests; false without an X
// display or when the window does not exist.
bool KeepOffTaskbar(std::uintptr_t window);

// Gives the window a background colour of its own (r, g, b), which the X
// server paints itself into every area of the window it exposes (the window
// mapped or grown) before the toolkit paints there; without one such an area
// shows what was on the screen beneath it. True when the X server took the
// requests; false without an X display or when the window does not exist.
bool SetWindowBackground(std::uintptr_t window, uint8_t red, uint8_t green, uint8_t blue);

// Where the X server shows the top-left corner of `window` now (root
// coordinates, device pixels), whatever the toolkit last heard of it. False
// without an X display or for a window that does not exist.
bool WindowOrigin(std::uintptr_t window, int* x, int* y);

// The widths of a window manager's frame on each side of a window.
struct FrameExtents {
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
};

// The frame the window manager puts (or will put, once it is shown) around
// the top-level `window`. False without an X display, without a window
// manager that offers to tell it, for a window that does not exist, or when
// no answer came within `capMs`.
bool FrameExtentsBeforeShown(std::uintptr_t window, FrameExtents* extents, int capMs = 500);

// Whether the player holds any of the pointer `buttons` (1 the left, 2 the
// middle, 3 the right) down now (see above), asked of the X server once.
// False without an X display; other numbers count as not held.
bool PointerButtonHeld(std::initializer_list<int> buttons);

}  // namespace win
