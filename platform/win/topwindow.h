// Top-level windows.
//
// Stands in for FindWindowW (a top-level window by its title) and for
// bringing a window to the front (ShowWindow with SetForegroundWindow).
//
// On Linux the windows are those of the X server that DISPLAY names, each
// call on a connection of its own. A window is a top-level window when the
// window manager lists it in the root's _NET_CLIENT_LIST, or when it is a
// child of the root window or a child of such a child (the frame of a
// reparenting window manager that keeps no list). Its title is _NET_WM_NAME
// (UTF-8), else WM_NAME. Activation raises the window and asks the window
// manager to activate it (_NET_ACTIVE_WINDOW, as a pager does, which managers
// honour at once). Windows of other programs may vanish while they are looked
// at: the X errors that brings are expected and never end the process.
//
// Window ids are X11 window ids; 0 is no window.
#pragma once

#include <cstdint>
#include <string>

namespace win {

// The first top-level window whose title is exactly `title` (UTF-8), the
// window manager's list first. 0 when there is none or no X display.
std::uintptr_t FindTopLevelWindow(const std::string& title);

// Raises the window and asks for it to be activated. True when the X server
// took the requests; false without an X display or when the window does not
// exist.
bool ActivateWindow(std::uintptr_t window);

}  // namespace win
