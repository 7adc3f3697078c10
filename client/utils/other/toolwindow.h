// The floating parts of a game window (its tool bar, their popups, the
// account strip, the information label): windows of their own for Qt, but
// not for the desktop. Each is a frameless tool window of the window it
// floats over (kept above that window only, by the window manager), never
// takes the keyboard (a click on it leaves the keys with the game), and
// stays off the task list, the pager and Alt+Tab each time it is shown
// (the platform layer's KeepOffTaskbar, asked before each showing: a window
// manager forgets the state of a window that was hidden). It is never
// shown minimised: a window manager minimises it with the window it floats
// over, and a showing that asked for that state again would take that
// window with it.
//
// GUI thread only.
#pragma once

#include <QWidget>

namespace ToolWindow {

// Makes `window` (a widget with a parent) such a window, with `extra` flags
// besides (Qt::WindowTransparentForInput, say). Call it before the window is
// first shown; it lasts for the widget's life.
void make(QWidget* window, Qt::WindowFlags extra = Qt::WindowFlags());

}  // namespace ToolWindow
