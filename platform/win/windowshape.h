// The shape a window manager keeps a window to while it resizes it.
//
// Stands in for a window's own answer to WM_SIZING (the rectangle the user
// drags corrected to the window's shape before Windows applies it).
//
// On Linux (X11) the window manager resizes the window (a corner dragged,
// Alt with the right button): the window's WM_NORMAL_HINTS say which sizes
// it may take. The hold sets the ICCCM aspect fields there: minimum and
// maximum aspect both width:height, with the band above the picture (a
// title bar, `top` pixels) as the base size, which ICCCM subtracts before
// the aspect is checked. The toolkit writes the whole property anew
// whenever it sets the window's geometry or its size limits, without the
// aspect: the layer watches the property on a connection that it opens for
// this alone (selecting property changes on each held window) and puts the
// fields back each time it changed (TakeWindowShapeEvents, when the
// connection's descriptor is readable), keeping whatever else the toolkit
// wrote. A window manager that maximises a window with an aspect applies it
// there too: the hold belongs to a window in its normal state, and ends
// (width or height 0) before a maximise or full screen is asked for.
//
// Threads: every call on one thread (the GUI thread). The connection lives
// from the first hold until the process ends. Sizes in device pixels.
#pragma once

#include <cstdint>

namespace win {

// Holds the top-level `window`'s part below `top` pixels to width:height in
// the window manager's resizes; a width or height of 0 ends the hold and
// takes the aspect out of the window's hints. True when the X server took
// the hints; false without an X display or for a window that does not
// exist.
bool HoldWindowShape(std::uintptr_t window, int width, int height, int top);

// The descriptor that becomes readable when property changes may be
// waiting; -1 before the first hold.
int WindowShapeEventFd();
// Reads every waiting event and puts the aspect back into the hints of each
// held window whose hints lost it. Windows that were destroyed are dropped.
void TakeWindowShapeEvents();

// Whether size hints (ICCCM WM_SIZE_HINTS flags and fields) already hold
// the aspect width:height with base height `top`. No I/O.
struct ShapeHints {
    long flags = 0;
    int minAspectX = 0, minAspectY = 0, maxAspectX = 0, maxAspectY = 0;
    int baseWidth = 0, baseHeight = 0;
};
bool HoldsShape(const ShapeHints& hints, int width, int height, int top);
// The hints with the aspect put in (width, height > 0) or taken out (the
// base size only when it is the one the hold put there).
ShapeHints WithShape(ShapeHints hints, int width, int height, int top);

}  // namespace win
