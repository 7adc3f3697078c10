// The pointer coming into a window, as the toolkit's native events tell it.
//
// Stands in for the mouse messages a window gets on Windows when the pointer
// moves into a child window of another thread (WM_MOUSELEAVE on the parent's
// side). A window may hold a window that another connection made and reads
// (the game window inside the host's): the presses there go to that
// connection alone, but the pointer's coming into it is told to the host's
// connection too, in the X server's order among the host's own presses.
//
// On Linux the native event is an xcb event as Qt's xcb platform hands it to
// native event filters ("xcb_generic_event_t"): a core EnterNotify, or the X
// input extension's (version 2) XI_Enter, which Qt 5 selects in its place.
//
// Threads: any; the extension's number is read once, on a connection of the
// layer's own.
#pragma once

#include <cstdint>

namespace win {

// True when `nativeEvent` tells that the pointer came into `window` from
// outside it, into the window itself or into a window inside it, by the
// pointer's motion or by windows changed under it (the normal mode): not by
// the start or end of a grab (a window manager's, on a click), nor from a
// window inside it, nor in an event another client sent. False for any other
// event and for window 0. `time` (may be null) receives the X server's time
// of the event, which the toolkit's own input events carry as well (their
// timestamp): the toolkit may hand a press on to its windows after it read
// the events that came later.
bool PointerCameInto(const void* nativeEvent, std::uintptr_t window, std::uint32_t* time = nullptr);

}  // namespace win
