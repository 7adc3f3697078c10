// Input of a game window: window events, mouse, keys with the held-key list,
// and touch gestures turned into clicks. Runs on the SDL event thread.
#include <cmath>
#include <cstring>
#include <vector>

#include "GameKeyMap.h"
#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "childwindow.h"
#include "keyhook.h"
#include "tracery.h"

bool CGameWin::ReadRect(SDL_Rect& rect) {
    std::lock_guard<std::mutex> lock(m_rectLock);
    rect = m_rect;
    return rect.w > 0 && rect.h > 0;
}

void CGameWin::SendMouse(int x, int y, int w, int h, int8_t rx, int8_t ry, uint8_t btn, int8_t wheel) {
    if (GameCallBack* sink = m_sink.load()) sink->OnMouse(x, y, w, h, rx, ry, btn, wheel);
    T_MouseEvent ev{x, y, w, h, rx, ry, btn, wheel};
    RaiseHost(SDK_EVENT_MOUSE, &ev);
}

void CGameWin::RestoreArrowCursor() {
    if (SDL_GetRelativeMouseMode()) SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_Cursor* old = m_arrowCursor;
    m_arrowCursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (m_arrowCursor) SDL_SetCursor(m_arrowCursor);
    if (old) SDL_FreeCursor(old);
}

int CGameWin::windowEventFunc(const SDL_Event& e) {
    switch (e.window.event) {
    case SDL_WINDOWEVENT_SHOWN:
        LOG_TRACE(">> SDL_WINDOWEVENT_SHOWN");
        RedrawHeldFrame();
        break;
    case SDL_WINDOWEVENT_HIDDEN: LOG_TRACE(">> SDL_WINDOWEVENT_HIDDEN"); break;
    case SDL_WINDOWEVENT_MOVED: LOG_TRACE(">> SDL_WINDOWEVENT_MOVED"); break;
    case SDL_WINDOWEVENT_RESIZED: LOG_TRACE(">> SDL_WINDOWEVENT_RESIZED"); break;
    case SDL_WINDOWEVENT_LEAVE: LOG_TRACE(">> SDL_WINDOWEVENT_LEAVE"); break;
    case SDL_WINDOWEVENT_CLOSE: LOG_TRACE(">> SDL_WINDOWEVENT_CLOSE"); break;
    case SDL_WINDOWEVENT_TAKE_FOCUS: LOG_TRACE(">> SDL_WINDOWEVENT_TAKE_FOCUS"); break;
    case SDL_WINDOWEVENT_HIT_TEST: LOG_TRACE(">> SDL_WINDOWEVENT_HIT_TEST"); break;
    case SDL_WINDOWEVENT_EXPOSED:
        // Uncovered, shown inside a parent that was hidden, or resized (the
        // window system keeps nothing of a window's picture when its size
        // changes, and reports the whole window exposed after the size
        // change): the picture is drawn again, at the size of then.
        RedrawHeldFrame();
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (m_window) {
            int w = 0, h = 0;
            SDL_GetWindowSize(m_window, &w, &h);
            std::lock_guard<std::mutex> lock(m_rectLock);
            m_rect = SDL_Rect{0, 0, w, h};
        }
        // Drawn again at the exposure that follows.
        LOG_TRACE(">> SDL_WINDOWEVENT_SIZE_CHANGED");
        break;
    case SDL_WINDOWEVENT_MINIMIZED:
        m_visible = false;
        LOG_TRACE(">> SDL_WINDOWEVENT_MINIMIZED");
        break;
    case SDL_WINDOWEVENT_RESTORED:
        m_visible = true;
        LOG_TRACE(">> SDL_WINDOWEVENT_RESTORED");
        break;
    case SDL_WINDOWEVENT_ENTER:
        if (m_enableMouse && !m_focus && m_workMode == 1) RestoreArrowCursor();
        LOG_TRACE(">> SDL_WINDOWEVENT_ENTER");
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        m_focus = true;
        if (!m_visible) {
            // Minimised: the window stays inactive; nothing to grab.
            if (m_parent) win::PostWindowMessage(GetParentWindow(), win::kWmNcActivate, 0, 0);
            return 0;
        }
        if (m_enableMouse) {
            if (m_cursorHidden) SDL_SetRelativeMouseMode(SDL_TRUE);
            else if (m_colorCursor) SDL_SetCursor(m_colorCursor);
        }
        clipCursor(true);
        if (GameCallBack* sink = m_sink.load()) sink->SendDeviceState();
        LOG_TRACE(">> SDL_WINDOWEVENT_FOCUS_GAINED");
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        m_focus = false;
        if (m_enableMouse) RestoreArrowCursor();
        {
            std::lock_guard<std::mutex> lock(m_heldKeyLock);
            m_heldKeys.clear();
        }
        m_heldBackKey = 0;  // never sent: nothing to let go
        m_heldBackLeft = false;
        m_heldBackMade = false;
        UpdateHeldKeys(32, false);
        ReleaseHeldButtons();
        clipCursor(false);
        LOG_TRACE(">> SDL_WINDOWEVENT_FOCUS_LOST");
        break;
    default:
        break;
    }
    return 0;
}

void CGameWin::OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t time) {
    Busy busy(*this, true);
    if (!busy || !m_window) return;
    if (message == kWmMouseSwitched) {
        OnMouseSwitchRead(static_cast<uint32_t>(wParam), lParam != 0);
        return;
    }
    bool deactivate = false;
    if (message == win::kWmNcActivate) {
        deactivate = wParam == 0;
        if (!deactivate) return;
    } else if (message == win::kWmActivate) {
        deactivate = (wParam & 0xFFFF) == win::kWaInactive;
    } else {
        return;
    }
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.windowID = m_windowId.load();
    e.window.timestamp = SDL_GetTicks();
    if (deactivate) {
        if (!m_focus) return;
        e.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
        windowEventFunc(e);
        return;
    }
    if (m_focus) return;
    if (SDL_GetKeyboardFocus() == m_window) {
        // The keyboard never left: no focus change will be reported.
        e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        windowEventFunc(e);
    } else {
        // Only from the host's own window, never from another program's. With
        // the message's time: the window system refuses it when the player
        // chose another window after the posting. The focus change is
        // reported when it happens.
        TakeKeyboard(time, win::FocusTake::FromHost);
    }
}

void CGameWin::ReleaseHeldButtons() {
    // A button pressed in the game and still down: the window system held
    // the pointer for the game window until its release, and SDL let that
    // hold go with the focus. The player lets go over whatever window took
    // the focus (the host's dialog), which gets the release; SDL and the game
    // would keep the button down, and SDL would then take the player's next
    // press of it for none. The release is posted to the window instead:
    // the game gets it through the button handler, also with the mouse off
    // (its press was the game's), and SDL's buttons are up again. A release
    // the player makes in the game later finds the button up and is dropped.
    if (!m_window) return;
    // SDL keeps one set of buttons for all its windows: buttons down while
    // the pointer is over another game window were pressed there (a click
    // there that took the focus from this one), and stay that game's.
    const SDL_Window* pointerIn = SDL_GetMouseFocus();
    if (pointerIn && pointerIn != m_window) return;
    const Uint32 down = SDL_GetMouseState(nullptr, nullptr);
    if (down == 0) return;
    const win::NativeWindow native = NativeOf(m_window);
    for (int button = SDL_BUTTON_LEFT; button <= SDL_BUTTON_X2; ++button)
        if (down & SDL_BUTTON(button)) win::PostButtonRelease(native, button);
}

bool CGameWin::TakeKeyboard(uint32_t time, win::FocusTake take) {
    if (!m_window || time == 0) return false;
    if (!win::TakeInputFocus(NativeOf(m_window), time, take)) {
        LOG_TRACE("the keyboard stays where the player put it since");
        return false;
    }
    // Later answers may take it back with this time.
    if (static_cast<int32_t>(time - m_inputTime) > 0) m_inputTime = time;
    return true;
}

void CGameWin::OnPlayerInput(uint32_t time, bool key) {
    // The window system's time goes round: later is a positive difference.
    if (m_inputTime == 0 || static_cast<int32_t>(time - m_inputTime) > 0) m_inputTime = time;
    if (key) {
        m_playerKey = true;
        m_keyTime = time;
    } else {
        m_playerButton = true;
        m_buttonTime = time;
    }
}

bool CGameWin::MadeWhileOff(const std::atomic<uint32_t>& offTime, std::atomic<uint32_t>& onTime, uint32_t time) {
    uint32_t on = onTime.load();
    if (on == 0 || time == 0) return false;
    // Made before the switch-off: the game's. The switch's times are read
    // after the window system sent every input made before them, which may
    // be stamped with the same millisecond: one of either's millisecond is
    // taken as made while off.
    const uint32_t off = offTime.load();
    if (off != 0 && static_cast<int32_t>(time - off) < 0) return false;
    if (static_cast<int32_t>(time - on) <= 0) return true;
    onTime.compare_exchange_strong(on, 0);  // unless switched on again since
    return false;
}

void CGameWin::OnMouseSwitchRead(uint32_t number, bool on) {
    // The numbers go round: later is a positive difference.
    if (static_cast<int32_t>(number - m_mouseSwitchRead) <= 0) return;
    m_mouseSwitchRead = number;
    m_mouseOffRead = !on;
}

bool CGameWin::KeepFocusFromHost() {
    Busy busy(*this, false);
    if (!busy || !m_window || !m_parent || !m_focus || !m_visible) return false;
    // The host's window took the keyboard for itself (the window manager and
    // the host's toolkit following a click into the game). The game area is
    // where the player types: the keys stay the game's, and nothing held or
    // confined is let go. That move carries no time the game could answer
    // with, so the window system's time is read first and the keyboard's
    // place after it: a choice the player makes later wins over the take.
    const uint32_t now = win::WindowSystemTime(NativeOf(m_window));
    const win::FocusPlace place = win::InputFocusPlace(NativeOf(m_window));
    if (place != win::FocusPlace::Parent && place != win::FocusPlace::HostWindow) return false;
    // That time may be later than a click on another window whose
    // activation the window manager (and that window's toolkit) has not
    // carried out yet: taken with it, the keyboard would stay the game's and
    // the activation be refused. The pointer was over that window at the
    // click, and is there now: the player has left, nothing is taken back.
    // A pointer the game holds confined and that is inside the picture has
    // not left the game, though it may rest on a window floating over the
    // picture (the host's tool bar, which takes no focus) and not over the
    // host's window.
    const bool overOwnBar = win::PointerConfined(NativeOf(m_window)) && win::PointerInWindowArea(NativeOf(m_window));
    if (!overOwnBar && !win::PointerOverHostWindow(NativeOf(m_window))) {
        // The pointer may have moved on only since the take (a loss handled
        // late on a busy machine, the player already moving): the window
        // manager and the host's toolkit carry out a click into the game
        // with the click's time. Taken back with the time of the player's
        // latest input in the game, the keyboard is the game's again unless
        // the window system has given it with a later time since (a click on
        // another window, Alt+Tab): the window system itself refuses the
        // older request then, and orders it before any such choice still to
        // come.
        if (!TakeKeyboard(m_inputTime, win::FocusTake::FromHost)) return false;
        LOG_TRACE("the host window took the keyboard at the game's input; given back to the game");
        return true;
    }
    if (!TakeKeyboard(now, win::FocusTake::FromHost)) return false;
    LOG_TRACE("the host window took the keyboard; given back to the game");
    return true;
}

int CGameWin::mouseMotionFunc(const SDL_Event& e) {
    // A remote position's warp took its own motion out of the queue: every
    // motion here is the player's.
    const uint32_t made = m_motionTime;
    m_motionTime = 0;
    if (!m_enableMouse || !m_open) return 0;
    // Made while the mouse was off, and handled only after it was switched
    // on again: none of the game's, as a press of that time. In relative
    // mode SDL reads the movement from the extension's events, which carry
    // no time by now, and leaves the core motions aside: a movement read
    // between the messages of a switch-off and of the switch-on after it was
    // made while off.
    if (SDL_GetRelativeMouseMode()) {
        if (m_mouseOffRead) return 0;
    } else if (made != 0 && MadeWhileOff(m_mouseOffTime, m_mouseOnTime, made)) {
        return 0;
    }
    if (!m_focus && m_workMode == 1) return 0;
    m_lastMouseX = e.motion.x;
    m_lastMouseY = e.motion.y;
    SDL_Rect rect;
    if (!ReadRect(rect)) return 0;
    if (e.motion.xrel > 127 || e.motion.xrel < -127 || e.motion.yrel > 127 || e.motion.yrel < -127) {
        LOG_TRACE(">>>>> CGameWin::mouseMotionFunc guolv2");  // log text fixed by the design
        return 0;
    }
    SendHeldBackKey(true);  // Alt held while the player moves (a game's free look)
    SendMouse(e.motion.x + 1, e.motion.y + 1, rect.w, rect.h, static_cast<int8_t>(e.motion.xrel),
              static_cast<int8_t>(e.motion.yrel), static_cast<uint8_t>(m_mouseButtons & 7), 0);
    return 1;
}

static int ButtonBit(uint8_t button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 1;
    case SDL_BUTTON_RIGHT: return 2;
    case SDL_BUTTON_MIDDLE: return 4;
    default: return 0;
    }
}

bool CGameWin::HoldsButton(uint8_t button) const {
    const int bit = ButtonBit(button);
    return bit != 0 && (m_mouseButtons & bit) != 0;
}

int CGameWin::mouseButtonDownFunc(const SDL_Event& e) {
    const bool fromPlayer = m_playerButton;
    m_playerButton = false;
    if (!m_enableMouse || !m_open) return 0;
    // Made while the mouse was off, and handled only after it was switched
    // on again.
    if (fromPlayer && MadeWhileOff(m_mouseOffTime, m_mouseOnTime, m_buttonTime)) return 0;
    // A press in an inactive game window gives it its activation back.
    // Both carry the press's time (read just before, from the window
    // system's event): a press handled late, after the player chose another
    // window, takes nothing back.
    if (!m_focus && m_parent)
        win::PostWindowMessage(GetParentWindow(), win::kWmActivate, win::kWaClickActive, 0, m_inputTime);
    // A press in the game gives it the keyboard (a window manager may have
    // taken focus back on an earlier click), unless another window was
    // chosen since, or within the press's millisecond: two clicks read
    // together on a busy machine, the later one on another window.
    TakeKeyboard(m_inputTime, win::FocusTake::ForInput);
    m_mouseButtons |= ButtonBit(e.button.button);
    SDL_Rect rect;
    if (!ReadRect(rect)) return 0;
    SendHeldBackKey(true);
    SendMouse(e.button.x, e.button.y, rect.w, rect.h, 0, 0, static_cast<uint8_t>(m_mouseButtons), 0);
    m_lastMouseDown = e;
    return 1;
}

int CGameWin::mouseButtonUpFunc(const SDL_Event& e) {
    const bool fromPlayer = m_playerButton;
    m_playerButton = false;
    if (!m_open) return 0;
    // A release whose press the game got is the game's, also while the
    // mouse is off: else the button stays down there. Any other release
    // made or handled while it was off is none of the game's.
    const int bit = ButtonBit(e.button.button);
    if ((m_mouseButtons & bit) == 0) {
        if (!m_enableMouse) return 0;
        if (fromPlayer && MadeWhileOff(m_mouseOffTime, m_mouseOnTime, m_buttonTime)) return 0;
    }
    m_mouseButtons &= ~bit;
    SDL_Rect rect;
    if (!ReadRect(rect)) return 0;
    SendHeldBackKey(true);
    SendMouse(e.button.x, e.button.y, rect.w, rect.h, 0, 0, static_cast<uint8_t>(m_mouseButtons), 0);
    return 1;
}

int CGameWin::mouseWheelFunc(const SDL_Event& e) {
    // The window system's wheel step is a press and a release of a button
    // of its own: SDL makes one event of the press and none of the release.
    const bool fromPlayer = m_playerButton;
    m_playerButton = false;
    if (!m_enableMouse || !m_open) return 0;
    if (fromPlayer && MadeWhileOff(m_mouseOffTime, m_mouseOnTime, m_buttonTime)) return 0;
    SDL_Rect rect;
    if (!ReadRect(rect)) return 0;
    int8_t wheel = (e.wheel.y > 0 || e.wheel.x > 0) ? 1 : -1;
    SendHeldBackKey(true);
    SendMouse(m_lastMouseX, m_lastMouseY, rect.w, rect.h, 0, 0, static_cast<uint8_t>(m_mouseButtons), wheel);
    return 1;
}

int CGameWin::HandleKey(uint32_t vk, bool down, bool repeat) {
    if (!m_open || repeat) return 0;
    if (down && (!m_focus || !m_enableKeyboard)) return 0;
    {
        // A release whose press the game never got is none of the game's: a
        // key pressed while another window had the keyboard (SDL tells the
        // window it is up when the keyboard comes), or the Alt of a chord
        // that another program took. One whose press it got is, also while
        // the keyboard is off: else the key stays down there.
        std::lock_guard<std::mutex> lock(m_heldKeyLock);
        const uint32_t code = vk & 0xFF;
        if (!down && !m_sentDown[code]) return 0;
        m_sentDown[code] = down;
    }
    if (m_sink.load()) UpdateHeldKeys(vk, down);
    T_KeyboardEvent ev{static_cast<uint16_t>(vk & 0xFFFF), static_cast<uint8_t>(down ? 1 : 0)};
    RaiseHost(SDK_EVENT_KEYBOARD, &ev);
    return 1;
}

namespace {

// Left and right Alt: a lone Alt opens a game's menus, and the client's own
// key combinations (the tool bar's Alt+0, the main window's show/hide key)
// start with it.
bool IsAltKey(uint32_t vk) { return vk == 0xA4 || vk == 0xA5; }

}  // namespace

int CGameWin::keyDownFunc(const SDL_Event& e) {
    const uint32_t vk = ScancodeToVirtualKey(e.key.keysym.scancode);
    const bool repeat = e.key.repeat != 0;
    const bool fromPlayer = m_playerKey;
    m_playerKey = false;
    if (!repeat && vk != 0 && vk == m_takenKeyHeld) {
        if (!fromPlayer) {
            // SDL presses again, as the focus comes back, a taken Alt that the
            // player still holds (a window manager's Alt+drag gives the focus
            // to the window's frame and back while it starts): it stays
            // taken, and so does its release.
            m_heldBackKey = vk;
            m_heldBackLeft = true;
            m_heldBackMade = true;
            return 1;
        }
        m_takenKeyHeld = 0;  // a new press: its release was read elsewhere
    }
    if (fromPlayer && m_heldBackMade && vk == m_heldBackKey) {
        // The window system's own press of an Alt that SDL pressed ahead of
        // it (see below), which SDL reports as a repeat: the player's new
        // press, in its place among the input, whatever was taken before.
        m_heldBackMade = false;
        m_heldBackLeft = false;
        m_takenKeyHeld = 0;
        return 1;
    }
    // Made while the keyboard was off, and handled only after it was
    // switched on again. (Its release is dropped too: the game never got
    // the press.)
    if (!repeat && fromPlayer && m_enableKeyboard && MadeWhileOff(m_keyboardOffTime, m_keyboardOnTime, m_keyTime))
        return 0;
    if (!m_open || repeat || !m_enableKeyboard || !m_focus) return HandleKey(vk, true, repeat);
    // An Alt press waits for what follows: a key combination that another
    // window or program takes (by a grab of the keyboard) sends neither its
    // key nor its Alt to the game machine; any other key, a mouse input or
    // Alt's own release sends the press first.
    // A press SDL made itself (no key event of the window system's brought
    // it) comes of the keyboard's state, which SDL reads when it handles a
    // focus or crossing event: a press of the player's may then still wait
    // in the queue behind input made before it, which must not send it.
    // That press, when it comes, puts it in its place. (A key the player held
    // down before the keyboard came has no press to come: see
    // SendHeldBackKey.)
    if (m_heldBackKey == 0 && IsAltKey(vk)) {
        m_heldBackKey = vk;
        m_heldBackLeft = false;
        m_heldBackMade = !fromPlayer;
        return 1;
    }
    SendHeldBackKey(true);
    return HandleKey(vk, true, false);
}

int CGameWin::keyUpFunc(const SDL_Event& e) {
    const uint32_t vk = ScancodeToVirtualKey(e.key.keysym.scancode);
    const bool repeat = e.key.repeat != 0;
    const bool fromPlayer = m_playerKey;
    m_playerKey = false;
    if (!repeat && m_heldBackKey != 0 && vk == m_heldBackKey) {
        if (m_heldBackLeft) {
            // Taken with the key combination: neither press nor release.
            // A release SDL made itself (the focus left) is none of the
            // player's, who may still hold the key when the focus comes back.
            m_heldBackKey = 0;
            m_heldBackLeft = false;
            m_heldBackMade = false;
            m_takenKeyHeld = fromPlayer ? 0 : vk;
            return 1;
        }
        SendHeldBackKey(false);  // a lone Alt of the game's
    }
    if (fromPlayer && vk == m_takenKeyHeld) m_takenKeyHeld = 0;
    return HandleKey(vk, false, repeat);
}

void CGameWin::SendHeldBackKey(bool byInput) {
    if (m_heldBackKey == 0) return;
    // SDL reads the keyboard's state from the window system after the
    // window system queued every event made before it: a press of the
    // player's that SDL's press came ahead of is already in SDL's queue.
    // None there: the player held the key down before the keyboard came
    // (another window had it, or the pointer was outside), and the input
    // that follows is the game's Alt+input. A taken press stays taken.
    if (byInput && m_heldBackMade && (m_heldBackLeft || KeyPressQueued(m_heldBackKey))) return;
    const uint32_t vk = m_heldBackKey;
    m_heldBackKey = 0;
    m_heldBackLeft = false;
    m_heldBackMade = false;
    HandleKey(vk, true, false);
}

bool CGameWin::KeyPressQueued(uint32_t vk) const {
    // Only the event thread takes events out of the queue: what is peeked
    // here is still queued when this event's handling ends.
    const int count = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
    if (count <= 0) return false;
    std::vector<SDL_Event> queued(static_cast<size_t>(count));
    const int n = SDL_PeepEvents(queued.data(), count, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
    const uint32_t id = SDL_GetWindowID(m_window);
    for (int i = 0; i < n; ++i) {
        const SDL_KeyboardEvent& k = queued[static_cast<size_t>(i)].key;
        if (k.windowID == id && ScancodeToVirtualKey(k.keysym.scancode) == vk) return true;
    }
    return false;
}

void CGameWin::OnInputTaken() {
    // The key releases SDL makes of a focus loss come next, none of the
    // window system's.
    m_playerKey = false;
    if (m_heldBackKey != 0) m_heldBackLeft = true;
}

int CGameWin::InjectKey(uint32_t vk, bool down) {
    if (down && !m_focus) return 0;
    Busy busy(*this, false);
    HandleKey(vk, down, false);
    return 1;
}

void CGameWin::UpdateHeldKeys(uint32_t vk, bool down) {
    GameCallBack* sink = m_sink.load();
    if (vk == 0) {
        if (sink) sink->OnKeyboard({});
        return;
    }
    const uint16_t key = static_cast<uint16_t>(vk & 0xFFFF);
    std::list<T_KeyboardEvent> copy;
    {
        std::lock_guard<std::mutex> lock(m_heldKeyLock);
        m_heldKeys.remove_if([&](const T_KeyboardEvent& k) {
            if (!down && k.key == key) return true;
            if (k.key == 0x5B || k.key == 0x5C) return false;
            return !win::IsKeyPhysicallyDown(k.key);
        });
        if (down) m_heldKeys.push_back(T_KeyboardEvent{key, 1});
        copy = m_heldKeys;
    }
    copy.push_back(T_KeyboardEvent{key, static_cast<uint8_t>(down ? 1 : 0)});
    if (sink) sink->OnKeyboard(copy);
}

static void LogFinger(const char* name, bool start, const SDL_Event& e) {
    if (start) {
        LOG_TRACE("----------------- %s start ---------------------", name);
        LOG_TRACE("timestamp = %u touchId = %lld fingerId = %lld x = %f y = %f dx = %f dy = %f pressure = %f",
                  e.tfinger.timestamp, static_cast<long long>(e.tfinger.touchId),
                  static_cast<long long>(e.tfinger.fingerId), e.tfinger.x, e.tfinger.y, e.tfinger.dx, e.tfinger.dy,
                  e.tfinger.pressure);
    } else {
        LOG_TRACE("----------------- %s end -----------------------", name);
    }
}

int CGameWin::fingerDownFunc(const SDL_Event& e) {
    LogFinger("fingerDown", true, e);
    LogFinger("fingerDown", false, e);
    const uint32_t dt = e.tfinger.timestamp - m_lastFingerDown.tfinger.timestamp;
    if (dt < 200 && std::fabs(e.tfinger.x - m_lastFingerDown.tfinger.x) < 0.05f &&
        std::fabs(e.tfinger.y - m_lastFingerDown.tfinger.y) < 0.05f) {
        SDL_Event click = m_lastMouseDown;
        click.button.button = SDL_BUTTON_LEFT;
        mouseButtonDownFunc(click);
        mouseButtonUpFunc(click);
        mouseButtonDownFunc(click);
        return 1;
    }
    m_lastFingerDown = e;
    return 0;
}

int CGameWin::fingerUpFunc(const SDL_Event& e) {
    LogFinger("fingerUp", true, e);
    LogFinger("fingerUp", false, e);
    const uint32_t dt = e.tfinger.timestamp - m_lastFingerDown.tfinger.timestamp;
    if (dt > 1000 && e.tfinger.fingerId == m_lastFingerDown.tfinger.fingerId &&
        std::fabs(e.tfinger.x - m_lastFingerDown.tfinger.x) < 0.05f &&
        std::fabs(e.tfinger.y - m_lastFingerDown.tfinger.y) < 0.05f) {
        SDL_Event click = m_lastMouseDown;
        click.button.button = SDL_BUTTON_RIGHT;
        mouseButtonDownFunc(click);
        mouseButtonUpFunc(click);
        return 1;
    }
    return 0;
}

int CGameWin::fingerMotionFunc(const SDL_Event& e) {
    LogFinger("fingerMotion", true, e);
    LogFinger("fingerMotion", false, e);
    return 0;
}
