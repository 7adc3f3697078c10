/*
 * Turns a virtual key and modifier bits into passive key grabs on one X connection, and turns the
 * key events that come back into hot-key messages. Both registering functions go through Register,
 * which translates the key, opens the connection when needed, rejects duplicates, grabs, and
 * records the result in g_grabs. Incoming events are compared with that table, so a grab missing
 * from it would swallow key presses without a message. The connection and the table are shared
 * state under g_lock: the public functions that touch them take it, and the helpers expect it
 * held.
 */
#include "hotkey.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <map>
#include <mutex>

#include "xerrortrap.h"

namespace win {

namespace {

// One registered combination. modifiers and virtualKey keep the caller's values for the message,
// while keycode and mask are what the server is asked to grab and what events are compared with.
struct Grab {
    uint32_t modifiers;
    uint32_t virtualKey;
    KeyCode keycode;
    unsigned int mask;
    ::Window window = 0;  // 0: the root window
    bool held = false;
};

std::mutex g_lock;
Display* g_display = nullptr;
std::map<int, Grab> g_grabs;

// Lock bits are left out, so a press with Num Lock on still matches: state 0x14 (Control 0x4, Mod2
// 0x10) reduces to 0x4.
constexpr unsigned int kModifierMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned int ToXMask(uint32_t modifiers) {
    unsigned int mask = 0;
    if (modifiers & HOTKEY_MOD_ALT) mask |= Mod1Mask;
    if (modifiers & HOTKEY_MOD_CONTROL) mask |= ControlMask;
    if (modifiers & HOTKEY_MOD_SHIFT) mask |= ShiftMask;
    if (modifiers & HOTKEY_MOD_WIN) mask |= Mod4Mask;
    return mask;
}

// The lock modifiers a grab is repeated with: none, Caps Lock, Num Lock, both.
const unsigned int kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Grabs or releases one combination in every lock variant; true when the
// server reported no error.
bool ChangeGrab(const Grab& grab, bool on) {
    const Window root = grab.window ? grab.window : DefaultRootWindow(g_display);
    // BadAccess: another client holds the combination.
    XErrorTrap errors(g_display);
    // The server matches a passive grab on the exact modifier state, so each lock state needs a
    // grab of its own.
    for (unsigned int lock : kLockVariants) {
        if (on) {
            XGrabKey(g_display, grab.keycode, grab.mask | lock, root, False, GrabModeAsync, GrabModeAsync);
        } else {
            XUngrabKey(g_display, grab.keycode, grab.mask | lock, root);
        }
    }
    return errors.Sync();
}

// A failed open leaves g_display null, so the next registration tries again.
bool OpenDisplay() {
    if (g_display) return true;
    g_display = XOpenDisplay(nullptr);
    if (!g_display) return false;
    // Held keys then repeat as presses without releases in between.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(g_display, True, &supported);
    return true;
}

}  // namespace

// Letters map to the lower-case keysyms: 0x43 gives XK_a + 2, which is XK_c. The function keys end
// at 0x87, which gives XK_F1 + 23.
unsigned long VirtualKeyToKeysym(uint32_t vk) {
    if (vk >= 0x41 && vk <= 0x5A) return XK_a + (vk - 0x41);
    if (vk >= 0x30 && vk <= 0x39) return XK_0 + (vk - 0x30);
    if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);
    static const std::map<uint32_t, unsigned long> table = {
        {0xBB, XK_equal},       {0xBD, XK_minus},      {0xBA, XK_semicolon},   {0xBC, XK_comma},
        {0xBE, XK_period},      {0xBF, XK_slash},      {0xDB, XK_bracketleft}, {0xDD, XK_bracketright},
        {0xDC, XK_backslash},   {0xDE, XK_apostrophe}, {0xC0, XK_grave},       {0x6A, XK_KP_Multiply},
        {0x20, XK_space},       {0x1B, XK_Escape},     {0x09, XK_Tab},         {0x08, XK_BackSpace},
        {0x0D, XK_Return},      {0x0C, XK_Clear},      {0x2D, XK_Insert},      {0x2E, XK_Delete},
        {0x13, XK_Pause},       {0x24, XK_Home},       {0x23, XK_End},         {0x25, XK_Left},
        {0x26, XK_Up},          {0x27, XK_Right},      {0x28, XK_Down},        {0x21, XK_Prior},
        {0x22, XK_Next},        {0x10, XK_Shift_L},    {0x11, XK_Control_L},   {0x12, XK_Alt_L},
        {0x14, XK_Caps_Lock},   {0x90, XK_Num_Lock},   {0x91, XK_Scroll_Lock}, {0x2F, XK_Help},
        {0x29, XK_Select},      {0x2A, XK_Print},      {0x2B, XK_Execute},     {0x2C, XK_Sys_Req},
        {0xAE, 0x1008FF11UL},   {0xAD, 0x1008FF12UL},  {0xAF, 0x1008FF13UL},   {0xB3, 0x1008FF14UL},
        {0xB2, 0x1008FF15UL},
    };
    const auto it = table.find(vk);
    return it == table.end() ? 0 : it->second;
}

namespace {

bool Register(int id, ::Window window, uint32_t modifiers, uint32_t virtualKey) {
    if (g_grabs.count(id)) return false;
    const unsigned long keysym = VirtualKeyToKeysym(virtualKey);
    if (keysym == 0 || !OpenDisplay()) return false;
    Grab grab{modifiers, virtualKey, XKeysymToKeycode(g_display, keysym), ToXMask(modifiers), window};
    if (grab.keycode == 0) return false;
    // The server lets a client grab again what it already holds, so a second id for the same
    // combination has to be refused here.
    for (const auto& other : g_grabs) {
        if (other.second.keycode == grab.keycode && other.second.mask == grab.mask &&
            other.second.window == grab.window)
            return false;
    }
    if (!ChangeGrab(grab, true)) {
        // Some lock variants may have been granted before another was refused; releasing all four
        // leaves no partial grab behind.
        ChangeGrab(grab, false);
        return false;
    }
    g_grabs[id] = grab;
    return true;
}

}  // namespace

bool RegisterHotKey(int id, uint32_t modifiers, uint32_t virtualKey) {
    std::lock_guard<std::mutex> lock(g_lock);
    return Register(id, 0, modifiers, virtualKey);
}

bool RegisterWindowHotKey(int id, std::uintptr_t window, uint32_t modifiers, uint32_t virtualKey) {
    // In a Grab, 0 means the root window, so letting it through would grab the key for the whole
    // desktop.
    if (window == 0) return false;
    std::lock_guard<std::mutex> lock(g_lock);
    return Register(id, static_cast<::Window>(window), modifiers, virtualKey);
}

bool UnregisterHotKey(int id) {
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_grabs.find(id);
    if (it == g_grabs.end() || !g_display) return false;
    ChangeGrab(it->second, false);
    g_grabs.erase(it);
    return true;
}

int HotKeyEventFd() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_display ? ConnectionNumber(g_display) : -1;
}

std::vector<HotKeyMessage> TakeHotKeyMessages() {
    std::lock_guard<std::mutex> lock(g_lock);
    std::vector<HotKeyMessage> messages;
    if (!g_display) return messages;
    while (XPending(g_display) > 0) {
        XEvent event;
        XNextEvent(g_display, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const XKeyEvent& key = event.xkey;
        for (auto& entry : g_grabs) {
            Grab& grab = entry.second;
            if (grab.keycode != key.keycode) continue;
            // Reported to the window the grab is on.
            if (key.window != (grab.window ? grab.window : DefaultRootWindow(g_display))) continue;
            // Modifiers are not compared on release, since Control may be let go before the key;
            // held would otherwise stay set and block the next press.
            if (event.type == KeyRelease) {
                grab.held = false;
                continue;
            }
            if ((key.state & kModifierMasks) != grab.mask) continue;
            if (grab.held) continue;  // auto-repeat
            grab.held = true;
            // Control+Shift+A, for example: virtual key 0x41 and bits 0x6 give 0x00410006.
            messages.push_back({entry.first, HOTKEY_WM_HOTKEY, (grab.virtualKey << 16) | (grab.modifiers & 0xFFFF)});
        }
    }
    return messages;
}

}  // namespace win
