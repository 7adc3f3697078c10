// Child windows embedded in a host's window, and the window messages posted
// to them.
//
// Stands in for the window calls the game window makes on its host's window:
// SetParent (the game window becomes a child of the host's window), MoveWindow
// (it follows the host window's size), PostMessage with the activation
// messages WM_ACTIVATE and WM_NCACTIVATE, and the messages the window system
// sends a child window when its parent changes size or goes away.
//
// On Linux these are windows of an X server. A NativeWindow names a window
// and the connection (an Xlib Display*) that made it; the toolkit that owns
// the connection (SDL here) reads its events, and hands them to
// ReadNativeEvent. Embedding reparents the window into the host's window at
// its origin, asks for the host window's size changes and end on the child's
// connection, and for the moves of every window that holds it (the host's
// top-level window and a window manager's frame around that: on Windows a
// child window moves with its top-level window, and what covers the child's
// area on the screen, a confinement, follows), and marks the child as
// embedded (a window property). On
// Windows the embedded window and the host's window are one window, so a
// message posted to the host's window reaches the windows embedded in it: the
// message becomes a client message sent to each marked child of the window
// (and to the window itself when it is marked), which the X server delivers
// to the connection that made the child. Nothing is sent to unmarked windows:
// their owners (the host's toolkit) would not know the message.
//
// X errors: windows of a connection given to SurviveWindowErrors live inside
// windows of the host, which may destroy them at any time; the errors this
// brings (BadWindow, BadDrawable, BadMatch) are logged and counted instead of
// ending the process, as Xlib's default handler would. Errors of other
// connections go to the handler that was there before.
//
// Threads: the calls that take a NativeWindow or a display use that
// connection, so they run on the thread that owns it (the toolkit's event
// thread). PostWindowMessage may be called from any thread: it uses a
// connection of the layer's own, under a lock.
#pragma once

#include <cstdint>

namespace win {

// Window messages and their parameters (the values of the Windows names).
constexpr uint32_t kWmActivate = 0x0006;     // WM_ACTIVATE
constexpr uint32_t kWmNcActivate = 0x0086;   // WM_NCACTIVATE
constexpr uintptr_t kWaInactive = 0;         // WA_INACTIVE
constexpr uintptr_t kWaActive = 1;           // WA_ACTIVE
constexpr uintptr_t kWaClickActive = 2;      // WA_CLICKACTIVE

struct NativeWindow {
    void* display = nullptr;  // the connection that made the window
    std::uintptr_t window = 0;
};

// From the window system, as ReadNativeEvent reads it.
struct NativeEvent {
    enum Kind {
        NoEvent,         // nothing of this layer's
        HostConfigured,  // `window` (the parent, or a window that holds it) moved or changed size:
                         // it has the size width x height
        HostReparented,  // `window` (a window that holds the parent) was given another parent:
                         // a window manager framed it, or let it go
        Destroyed,       // `window` no longer exists
        Message,         // a message posted to `window`
        Input,           // the player pressed or let go a key or a button in `window`
        Motion,          // the pointer moved to (x, y) of `window` (see `generic`)
        FocusLeft,       // the keyboard focus left `window`: to another window,
                         // or to a grab that took the keyboard (another
                         // client's hot key)
        PointerTaken,    // a grab took the pointer from `window` (another
                         // client's button combination, as a window
                         // manager's Alt+drag)
        Crossing,        // the pointer came into or left `window` at (x, y),
                         // not for a grab
    } kind = NoEvent;
    std::uintptr_t window = 0;
    int width = 0;
    int height = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    // The window system's time of the event (Input, Motion, Crossing,
    // PointerTaken), or of the posting (Message); 0 when it has none.
    uint32_t time = 0;
    int x = 0;
    int y = 0;
    // Every kind: the number of the last request of the reading connection
    // that the window system had read when it sent the event. An event that
    // a request caused carries that request's number or a later one; one
    // sent before the request was read carries an earlier one.
    uint64_t serial = 0;
    // Motion read from an extension's event (XInput 2): the toolkit has
    // already read the event's contents when it hands it over (SDL hands it
    // over after the events it made of it), so `window`, x and y are 0.
    bool generic = false;
    // Input: a key pressed or let go (false: a button).
    bool key = false;
};

// X errors on `display` are logged and counted, not fatal (see above). May
// be called again for the same or another connection; the last one given is
// the one guarded.
void SurviveWindowErrors(void* display);
// Errors counted on guarded connections since the process started.
int WindowErrorCount();

// Makes `child` a child of the host window `parent` at (0, 0) and gives it
// the parent's size, written to width and height (at least 1 each). Both
// windows get a black background, which the window system paints itself
// into every area of them it exposes (a window grown, before the child
// follows the parent's size or draws): never the white of unpainted windows.
// False, with nothing changed, when the parent does not exist.
bool EmbedChildWindow(const NativeWindow& child, std::uintptr_t parent, int* width, int* height);

// Asks again for the moves of every window that holds the embedded window's
// parent, up to the root: after a HostReparented event the windows around
// the host's window are others (a window manager's new frame). Every change
// made after it returns is reported.
void WatchHostWindows(const NativeWindow& child);

// Places an embedded window inside its parent.
bool MoveChildWindow(const NativeWindow& child, int x, int y, int width, int height);

// Confines the pointer to the area an embedded window covers on the screen
// now (ClipCursor with the window's rectangle): pointer barriers along its
// four edges keep the pointer's movements inside. Nothing is grabbed: clicks
// on windows that lie over the area (a tool bar, a popup, a dialog) still
// reach them, and a pointer placed elsewhere absolutely (a tablet, a warp)
// is not held back. Called again, the confinement follows the window's
// area of now (after a move or a resize: a HostConfigured event of the
// parent or of a window that holds it). `on` false lifts it (ClipCursor
// with no rectangle). The confinement lives until it is lifted, whatever
// becomes of the window: lift it before the window is destroyed. False when
// the window system offers no pointer barriers or the window is not shown;
// nothing is confined then.
bool ConfinePointer(const NativeWindow& child, bool on);
// Whether a confinement of the window is in place.
bool PointerConfined(const NativeWindow& child);

// Where the keyboard focus of the window system is now, seen from an
// embedded window: on the window itself, on the host window it is embedded
// in (its parent), elsewhere inside the host's top-level window (which is
// then the active window), or outside it (another window, or none).
enum class FocusPlace { Window, Parent, HostWindow, Elsewhere };
FocusPlace InputFocusPlace(const NativeWindow& child);

// Whether the pointer is over the host's top-level window now (the one the
// embedded window is in, with its frame), not over another window of the
// desktop or none.
bool PointerOverHostWindow(const NativeWindow& child);
// Whether the pointer is inside the area the embedded window covers on the
// screen now, whatever window lies over it there (a floating window of the
// host's, as its tool bar).
bool PointerInWindowArea(const NativeWindow& child);

// Tells the toolkit of an embedded window that a pointer button is up, as
// the window system tells it at the button's release (a WM_xBUTTONUP posted
// to the window). `button` numbers the buttons as the toolkit does: 1 left,
// 2 middle, 3 right, 4 and 5 the side buttons. For a button pressed in the
// window whose hold of the pointer the window lost while the button was
// down (the toolkit lets it go when the keyboard focus changes): the
// release then goes to whatever window is under the pointer, never to this
// one. The event is marked as sent, not made by the player; ReadNativeEvent
// reads it as none of its kinds. False when the window does not exist or
// the pointer is on another screen.
bool PostButtonRelease(const NativeWindow& child, int button);

// From where TakeInputFocus may take the focus.
enum class FocusTake {
    // Only from the host: the focus is on the window it is embedded in or on
    // another window inside the host's top-level window.
    FromHost,
    // From the host as above; from any other window (or none) only when
    // that window got the focus before the millisecond of `time`. A window
    // chosen within that same millisecond, which the window system cannot
    // order after the input, keeps it (two clicks read together on a busy
    // machine: the one on the game window, then one on another window).
    ForInput,
};

// Gives an embedded window the keyboard focus (SetFocus), in answer to an
// event of the window system at `time` (an Input or Message event's time).
// The window system itself refuses the request when the focus has moved
// since that time (the player chose another window meanwhile) or the window
// is not shown: a late answer never takes the keyboard from a window chosen
// later. Where the focus is, is read with the request, no other program's
// request between the two. Afterwards, whether the window has the focus.
// False without a time.
bool TakeInputFocus(const NativeWindow& child, uint32_t time, FocusTake take);
// The window system's time now, read on the window's connection (a round
// trip); 0 when it cannot be read. Other events of the connection stay
// queued for the toolkit.
uint32_t WindowSystemTime(const NativeWindow& child);

// The window system's time now, from any thread: read on the layer's
// posting connection (a round trip), so that it is later than the time of
// every input the window system sent before the call. 0 when it cannot be
// read.
uint32_t WindowSystemTimeNow();

// Before an embedded window is destroyed: unmaps it and puts an unmap notice
// at the head of its connection's queue, so that a toolkit which waits for
// that notice before destroying a shown window is not left waiting when the
// host already destroyed the window with its own (no notice would come).
void UnmapChildWindow(const NativeWindow& child);

// Waits until the window system has carried out every request of the
// connection.
void SyncDisplay(void* display);

// The connection's descriptor, and the number of events already read from it
// and not yet handled, for a thread that waits on the connection itself.
// -1 and 0 without a connection.
int DisplayFd(void* display);
int DisplayPendingEvents(void* display);

// A connection whose window system goes away (its X server ended) is marked
// lost instead of ending the process from the thread that was using it:
// Xlib's own answer calls exit() there, which runs the process's exit work
// and static destructors while the program's other threads still run (the
// exit work then waits for the very thread that called it). The program ends
// by its own road (its toolkit's connection, which tells it too). Once lost,
// every call on the connection returns at once with nothing; the thread
// using it stops waiting on it (DisplayLost).
void KeepProcessOnDisplayLoss(void* display);
bool DisplayLost(void* display);
// Puts the layer's handler of lost connections in place for every connection
// of the process (KeepProcessOnDisplayLoss does it too); connections not
// kept go on to the handler that was there before, or end the process at
// once while EndingAtOnce (processend.h).
void InstallDisplayLossHandler();
// Before the connection is closed: its mark goes with it.
void ForgetDisplay(void* display);

// The number the connection's next request will carry (see
// NativeEvent::serial); 0 without a connection.
uint64_t NextRequestSerial(void* display);

// Posts a message to the host window `window` (see above). Returns at once;
// true when the window exists, false when it does not or there is no window
// system. The message carries `time`, the window system's time of the event
// it answers (an Input event's), or, when that is 0, the time of the posting:
// a window that takes the keyboard on the message takes it with that time.
// A window's messages and input keep their order: the message reaches the
// window's connection after every event the window system sent that
// connection before the posting, and before every later one.
bool PostWindowMessage(std::uintptr_t window, uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t time = 0);

// Reads one event of the toolkit's connection (an XEvent, as SDL hands it
// over in its window-system message). False (kind NoEvent) when the event is
// none of the kinds above (a button's release that PostButtonRelease sent is
// no Input).
bool ReadNativeEvent(const void* event, NativeEvent* out);

}  // namespace win
