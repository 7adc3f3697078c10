// System-wide hot keys.
//
// Stands in for RegisterHotKey / UnregisterHotKey without a window (the hot
// key belongs to the calling thread) and for the hot-key messages (WM_HOTKEY,
// 0x0312) that the thread's message queue then receives.
//
// On Linux (X11) a registration is a passive grab (XGrabKey) of the key on
// the root window (or the one window named) of the display that DISPLAY names, on a connection that
// this layer opens for hot keys alone, so the combination reaches this
// process and no other client. The grab is taken with and without Caps Lock
// and Num Lock, which Windows ignores too. The connection's file descriptor
// is handed out so that the owner's event loop can watch it; TakeHotKeyMessages
// then reads what arrived and turns each press of a registered combination
// into a hot-key message (virtual key and modifier bits, as Windows packs
// them into lParam). Auto-repeat is not passed on: a combination held down
// gives one message, the next one after its key was released.
//
// Threads: every call on the thread that registers the hot keys (the GUI
// thread); a lock guards the table all the same. The connection lives from
// the first registration until the process ends.
#pragma once

#include <cstdint>
#include <vector>

namespace win {

// Windows modifier bits of a hot key.
constexpr uint32_t HOTKEY_MOD_ALT = 0x1;
constexpr uint32_t HOTKEY_MOD_CONTROL = 0x2;
constexpr uint32_t HOTKEY_MOD_SHIFT = 0x4;
constexpr uint32_t HOTKEY_MOD_WIN = 0x8;

// The hot-key message.
constexpr uint32_t HOTKEY_WM_HOTKEY = 0x0312;

struct HotKeyMessage {
    int id;
    uint32_t message;  // HOTKEY_WM_HOTKEY
    uint32_t lParam;   // modifier bits in the low word, virtual key in the high word
};

// True when the combination was grabbed under `id`. False without an X
// display, for a virtual key with no key on this keyboard, for an id in use,
// or when another client holds the combination.
bool RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey);
// As RegisterHotKey, but the combination is taken only while the keyboard
// focus is in the native window `window` or in a window inside it (a game
// window embedded there included): other programs keep the combination, and
// the windows inside never see it. A key a window answers itself while
// another window inside it has the keyboard. The registration ends with
// UnregisterHotKey or with the window.
bool RegisterWindowHotKey(int id, std::uintptr_t window, uint32_t modifiers, uint32_t virtualKey);
// True when `id` was registered and its grab is released.
bool UnregisterHotKey(int id);

// The descriptor that becomes readable when key events may be waiting; -1
// until a registration opened the connection.
int HotKeyEventFd();
// Reads every waiting event and answers the hot-key messages among them.
std::vector<HotKeyMessage> TakeHotKeyMessages();

// The X keysym of a virtual key (0 when the layer knows none). No I/O.
unsigned long VirtualKeyToKeysym(uint32_t virtualKey);

}  // namespace win
