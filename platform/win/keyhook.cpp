/*
 * Refuses to install or remove a hook, calls a hook procedure directly for one key, and answers
 * key-state queries through a replaceable provider.
 */
#include "keyhook.h"

#include <atomic>

namespace win {

namespace {
std::atomic<long> g_lastError{0};
std::atomic<KeyStateProvider> g_provider{nullptr};
}  // namespace

void* InstallLowLevelKeyboardHook(KeyboardHookProc proc) {
    (void)proc;
    g_lastError = KEYHOOK_ERROR_UNAVAILABLE;
    return nullptr;
}

bool RemoveLowLevelKeyboardHook(void* hook) {
    (void)hook;
    return false;
}

long LastKeyHookError() {
    return g_lastError.load();
}

intptr_t CallKeyboardHook(KeyboardHookProc proc, uint32_t vkCode, uint32_t flags, bool down, bool system) {
    if (!proc) return 0;
    // Scan code and time are passed as 0; only the key code and flags come from the caller.
    KeyHookRecord record{vkCode, 0, flags, 0};
    uintptr_t message = down ? (system ? KEYHOOK_WM_SYSKEYDOWN : KEYHOOK_WM_KEYDOWN)
                             : (system ? KEYHOOK_WM_SYSKEYUP : KEYHOOK_WM_KEYUP);
    return proc(KEYHOOK_ACTION, message, &record);
}

void SetKeyStateProvider(KeyStateProvider provider) {
    g_provider = provider;
}

bool IsKeyPhysicallyDown(int vkCode) {
    // Read once, so the null test and the call use the same pointer even if another thread
    // replaces it meanwhile.
    KeyStateProvider provider = g_provider.load();
    return provider ? provider(vkCode) : false;
}

}  // namespace win
