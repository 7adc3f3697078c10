// Low-level keyboard hook and the physical state of keys.
//
// Stands in for the system's process-wide low-level keyboard hook (a hook
// procedure called with every key before any program sees it, able to withhold
// the key) and for the asynchronous key-state query.
//
// On Linux (X11) no such hook exists: a client can neither see keys meant for
// other clients nor withhold a key from the window manager short of grabbing
// the whole keyboard. The hook is therefore REPORTED AS UNAVAILABLE:
// InstallLowLevelKeyboardHook always fails, returns null and leaves
// LastKeyHookError() at KEYHOOK_ERROR_UNAVAILABLE. Callers log the failure and
// go on, as they do when the system refuses a hook. The hook procedure and its
// filter stay built and can be driven directly (CallKeyboardHook), so the
// filtering logic is exercised the same way the system would drive it.
//
// The physical key state is answered by a provider that the owner of the
// keyboard input registers (the SDL event thread answers from SDL's keyboard
// state); without a provider every key reads as up.
#pragma once

#include <cstdint>

namespace win {

// Messages a hook procedure is called with.
enum : uintptr_t {
    KEYHOOK_WM_KEYDOWN = 0x0100,
    KEYHOOK_WM_KEYUP = 0x0101,
    KEYHOOK_WM_SYSKEYDOWN = 0x0104,
    KEYHOOK_WM_SYSKEYUP = 0x0105,
};

// Flag bit of a hooked key record: Alt is down.
constexpr uint32_t KEYHOOK_FLAG_ALTDOWN = 0x20;

// The code the system passes when the hook procedure is to act on the key.
constexpr int KEYHOOK_ACTION = 0;

// "The call is not implemented on this system."
constexpr long KEYHOOK_ERROR_UNAVAILABLE = 120;

struct KeyHookRecord {
    uint32_t vkCode;
    uint32_t scanCode;
    uint32_t flags;
    uint32_t time;
};

// A hook procedure: non-zero withholds the key from everyone else.
typedef intptr_t (*KeyboardHookProc)(int code, uintptr_t message, const KeyHookRecord* record);

// Always null on Linux (see above); LastKeyHookError() then tells why.
void* InstallLowLevelKeyboardHook(KeyboardHookProc proc);
// True when the handle was an installed hook and it has been removed.
bool RemoveLowLevelKeyboardHook(void* hook);
long LastKeyHookError();

// Calls a hook procedure as the system would for one key (for the owner's own
// checks and tests). The result is the procedure's.
intptr_t CallKeyboardHook(KeyboardHookProc proc, uint32_t vkCode, uint32_t flags, bool down, bool system = false);

// Physical key state by Windows virtual-key code.
typedef bool (*KeyStateProvider)(int vkCode);
void SetKeyStateProvider(KeyStateProvider provider);
// True while the key is physically down (false without a provider).
bool IsKeyPhysicallyDown(int vkCode);

}  // namespace win
