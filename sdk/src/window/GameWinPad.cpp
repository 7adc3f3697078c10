// Gamepads of a game window: SDL joysticks turned into XInput-style pad state,
// and rumble requests from the game machine.
#include <cstdio>
#include <set>

#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "tracery.h"

namespace {
// Separates layout D from layout C, which have identical hat, axis and button counts. LayoutOf
// compares it with the text SDL_JoystickGetGUIDString produced, so it has to match character for
// character.
const char kPadGuidD[] = "030000007e0500000920000000006800";  // value fixed by the design

// Flips a stick axis, because SDL counts down as positive and XInput counts up as positive. Plain
// negation of -32768 gives 32768, which does not fit in int16_t, so that one value becomes 32767.
int16_t Inv(int16_t v) {
    return v == -32768 ? 32767 : static_cast<int16_t>(-v);
}

// Shifts a signed axis to start at zero and scales it to a byte: 8355840 is 32768 * 255. So -32768
// gives 0, 32767 gives 255, and a centred 0 gives 127 because the cast drops the fraction.
uint8_t Trig(int16_t v) {
    return static_cast<uint8_t>(static_cast<int>((v * 255 + 8355840) / 65535.0));  // value fixed by the design
}

// Uses find instead of operator[], since the pad is const and a lookup must not add an entry. An
// index the pad lacks reads as released; Axis and Hat likewise read it as 0.
bool Button(const T_GamePadInfo& pad, int n) {
    auto it = pad.buttons.find(n);
    return it != pad.buttons.end() && it->second;
}

int16_t Axis(const T_GamePadInfo& pad, int n) {
    auto it = pad.axes.find(n);
    return it != pad.axes.end() ? it->second : 0;
}

int Hat(const T_GamePadInfo& pad, int n) {
    auto it = pad.hats.find(n);
    return it != pad.hats.end() ? it->second : 0;
}

// SDL button index for each XInput button. The mappers fill it by position, so reordering the
// fields would silently remap each layout.
struct ButtonMap {
    int a, b, x, y, lShoulder, rShoulder, back, start, lStick, rStick;
};

// Only ORs bits in, so D-pad bits already placed in wButtons survive. A mapper that assigns
// wButtons from the hat must do that before calling this.
void MapButtons(const T_GamePadInfo& pad, const ButtonMap& m, T_GamePadState& s) {
    // The masks are the XInput button bits. The low four bits belong to the D-pad and are
    // therefore absent here.
    const std::pair<int, uint16_t> pairs[] = {{m.a, 0x1000},        {m.b, 0x2000},        {m.x, 0x4000},
                                              {m.y, 0x8000},        {m.lShoulder, 0x0100}, {m.rShoulder, 0x0200},
                                              {m.back, 0x0020},     {m.start, 0x0010},    {m.lStick, 0x0040},
                                              {m.rStick, 0x0080}};
    for (const auto& p : pairs) {
        if (Button(pad, p.first)) s.wButtons |= p.second;
    }
}

void MapSticks(const T_GamePadInfo& pad, T_GamePadState& s) {
    s.LX = Axis(pad, 0);
    s.LY = Inv(Axis(pad, 1));
    s.RX = Axis(pad, 2);
    s.RY = Inv(Axis(pad, 3));
}

// For pads without a hat, which report the D-pad as buttons 11 to 14: up, down, left, right in
// XInput bit order.
void MapDpadButtons(const T_GamePadInfo& pad, T_GamePadState& s) {
    if (Button(pad, 11)) s.wButtons |= 0x0001;
    if (Button(pad, 12)) s.wButtons |= 0x0002;
    if (Button(pad, 13)) s.wButtons |= 0x0004;
    if (Button(pad, 14)) s.wButtons |= 0x0008;
}
}  // namespace

// Picks a mapper from the pad's shape. OpenGamePad calls it to refuse unknown pads, and
// onGamePadEvent calls it again for each state, so both must pass the same counts. For example, 1
// hat, 6 axes and 11 buttons is layout A, while the same pad with 12 buttons is refused. The guid
// matters only for 0 hats, 6 axes and 16 buttons.
CGameWin::PadLayout CGameWin::LayoutOf(int hats, int axes, int buttons, const std::string& guid) {
    if (hats == 1 && axes == 6 && (buttons == 11 || buttons == 16)) return PadLayoutA;
    if (hats == 1 && axes == 4 && buttons == 12) return PadLayoutB;
    if (hats == 0 && axes == 6 && buttons == 16) return guid == kPadGuidD ? PadLayoutD : PadLayoutC;
    return PadRefused;
}

// Reorders hat bits: SDL uses up 1, right 2, down 4, left 8, while XInput uses up 1, down 2, left
// 4, right 8. Up plus right is 3 in SDL and becomes 0x1 | 0x8 = 0x9. Centred and contradictory
// values, such as up with down, give 0.
int CGameWin::HatBits(int v) {
    switch (v) {
    case 1: return 0x1;
    case 2: return 0x8;
    case 3: return 0x9;
    case 4: return 0x2;
    case 6: return 0xA;
    case 8: return 0x4;
    case 9: return 0x5;
    case 12: return 0x6;
    default: return 0;
    }
}

T_GamePadState CGameWin::MapPadLayoutA(const T_GamePadInfo& pad) {
    T_GamePadState s;
    // The stored hat value already went through HatBits in getHatEvent, so it is directly the
    // D-pad part of wButtons. This is an assignment and so has to precede MapButtons.
    s.wButtons = static_cast<uint16_t>(Hat(pad, 0));
    MapButtons(pad, ButtonMap{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, s);
    s.bLeftTrigger = Trig(Axis(pad, 4));
    s.bRightTrigger = Trig(Axis(pad, 5));
    MapSticks(pad, s);
    return s;
}

T_GamePadState CGameWin::MapPadLayoutB(const T_GamePadInfo& pad, const std::string& vendor,
                                       const std::string& product) {
    T_GamePadState s;
    s.wButtons = static_cast<uint16_t>(Hat(pad, 0));
    MapButtons(pad, ButtonMap{2, 1, 3, 0, 4, 5, 8, 9, 10, 11}, s);
    // This layout has four axes and no analogue triggers, so buttons 6 and 7 stand in as fully
    // pulled or fully released.
    s.bLeftTrigger = Button(pad, 6) ? 255 : 0;
    s.bRightTrigger = Button(pad, 7) ? 255 : 0;
    MapSticks(pad, s);
    // This device has the two right-stick axes the other way round. The override must come after
    // MapSticks, which would otherwise overwrite it. The ids are compared as text in the form
    // OpenGamePad prints: 0x and at least four lowercase hex digits.
    if (vendor == "0x0810" && product == "0x0001") {  // value fixed by the design
        s.RX = Axis(pad, 3);
        s.RY = Inv(Axis(pad, 2));
    }
    return s;
}

T_GamePadState CGameWin::MapPadLayoutC(const T_GamePadInfo& pad) {
    T_GamePadState s;
    MapDpadButtons(pad, s);
    MapButtons(pad, ButtonMap{0, 1, 2, 3, 9, 10, 4, 6, 7, 8}, s);
    s.bLeftTrigger = Trig(Axis(pad, 4));
    s.bRightTrigger = Trig(Axis(pad, 5));
    MapSticks(pad, s);
    return s;
}

T_GamePadState CGameWin::MapPadLayoutD(const T_GamePadInfo& pad) {
    T_GamePadState s;
    MapDpadButtons(pad, s);
    // Same as layout C except that A and B, and X and Y, trade places.
    MapButtons(pad, ButtonMap{1, 0, 3, 2, 9, 10, 4, 6, 7, 8}, s);
    s.bLeftTrigger = Trig(Axis(pad, 4));
    s.bRightTrigger = Trig(Axis(pad, 5));
    MapSticks(pad, s);
    return s;
}

// Changes the map it is given, so the caller holds the pad lock when passing m_players. The pad's
// own old entry is dropped first, so adding the same instance again does not count its former
// index as taken.
int CGameWin::NextPlayerIndex(std::map<int, int>& players, int instanceId) {
    // The smallest index no other pad of the window holds (a walk that stops
    // at the first entry out of step can hand out an index already in use once
    // pads were unplugged out of order).
    players.erase(instanceId);
    std::set<int> used;
    for (const auto& p : players) used.insert(p.second);
    // With indices 0 and 2 in use, the walk stops at 1. It ends after at most as many steps as
    // there are pads.
    int index = 0;
    while (used.count(index)) ++index;
    players[instanceId] = index;
    return index;
}

// Opens the device, records its identity and shape, and stores the record in m_pads, which owns it
// from then on. Returns null when allocation, opening or layout recognition fails, and in those
// cases nothing is stored and no player index is given out.
T_GamePadInfo* CGameWin::OpenGamePad(int deviceIndex) {
    T_GamePadInfo* pad = new (std::nothrow) T_GamePadInfo();
    if (!pad) {
        LOG_ERROR("Cannot new joystick deveice");  // log text fixed by the design
        return nullptr;
    }
    SDL_Joystick* joy = SDL_JoystickOpen(deviceIndex);
    if (!joy) {
        LOG_WARNING("Cannot find joystick with id: %d", deviceIndex);
        delete pad;
        return nullptr;
    }
    pad->joystick = joy;
    pad->deviceIndex = deviceIndex;
    pad->instanceId = SDL_JoystickInstanceID(joy);
    // SDL may return null for the name, and building a std::string from null is undefined.
    const char* name = SDL_JoystickName(joy);
    pad->name = name ? name : "";
    char text[64];
    const unsigned vendor = SDL_JoystickGetVendor(joy);
    const unsigned product = SDL_JoystickGetProduct(joy);
    std::snprintf(text, sizeof(text), "0x%.4x", vendor);
    pad->vendor = text;
    std::snprintf(text, sizeof(text), "0x%.4x", product);
    pad->product = text;
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joy), text, sizeof(text));
    pad->guid = text;
    const int hats = SDL_JoystickNumHats(joy);
    const int axes = SDL_JoystickNumAxes(joy);
    const int buttons = SDL_JoystickNumButtons(joy);
    for (int i = 0; i < hats; ++i) pad->hats[i] = 0;
    // Each control gets an entry up front, because the map sizes later serve as the pad's counts.
    // Axes 4 and 5 are triggers whose rest position is -32768; starting them at 0 would report
    // both half pulled (127) until their first event.
    for (int i = 0; i < axes; ++i) pad->axes[i] = (i == 4 || i == 5) ? -32768 : 0;
    for (int i = 0; i < buttons; ++i) pad->buttons[i] = false;
    if (LayoutOf(hats, axes, buttons, pad->guid) == PadRefused) {
        // Log text fixed by the design.
        LOG_WARNING("gamepad is not unknown. guid = %s  VID/PID: 0x%.4x/0x%.4x name = %s (%d, %d, %d)",
                    pad->guid.c_str(), vendor, product, pad->name.c_str(), hats, axes, buttons);
        delete pad;  // the joystick stays open until the pad is unplugged
        return nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_padLock);
        auto it = m_pads.find(pad->instanceId);
        // A record already stored under this instance id is freed before its slot is overwritten,
        // or it would leak.
        if (it != m_pads.end()) delete it->second;
        m_pads[pad->instanceId] = pad;
        // Done under the same lock as the insert, so m_pads and m_players hold the same instance
        // ids whenever the lock is free.
        NextPlayerIndex(m_players, pad->instanceId);
    }
    LOG_TRACE("guid = %s  VID/PID: 0x%.4x/0x%.4x", pad->guid.c_str(), vendor, product);  // log text fixed by the design
    return pad;
}

int CGameWin::joystickAddFunc(const SDL_Event& e) {
    if (!m_open) {
        LOG_INFO("CGameWin::joystickAddFunc 0");
        return 0;
    }
    // For an added device SDL puts a device index in which; for a removed one it is the instance
    // id. The two are not interchangeable.
    T_GamePadInfo* pad = OpenGamePad(e.jdevice.which);
    if (!pad) {
        LOG_INFO("CGameWin::joystickAddFunc 1");
        return 0;
    }
    T_GamePadEvent ev{};
    ev.code = 50034;
    ev.add = 1;
    {
        // The lock covers only the lookup. The host is called after it is released, so a handler
        // that leads back to the pad lock does not deadlock.
        std::lock_guard<std::mutex> lock(m_padLock);
        ev.player = static_cast<uint8_t>(m_players[pad->instanceId]);
    }
    RaiseHost(SDK_EVENT_GAMEPAD, &ev);
    LOG_INFO("CGameWin::joystickAddFunc 2");
    return 1;
}

int CGameWin::joystickRemoveFunc(const SDL_Event& e) {
    if (!m_open) {
        LOG_INFO("CGameWin::joystickRemoveFunc 0");
        return 0;
    }
    const int id = e.jdevice.which;
    SDL_Joystick* joy = SDL_JoystickFromInstanceID(id);
    if (joy) {
        // Stays false for a pad that OpenGamePad refused. Its joystick is still open and is closed
        // below, but the host was never told of it and gets no removal event.
        bool held = false;
        T_GamePadEvent ev{};
        ev.code = 50035;
        {
            std::lock_guard<std::mutex> lock(m_padLock);
            auto it = m_pads.find(id);
            if (it != m_pads.end()) {
                held = true;
                // The player index has to be read before the entry is erased, since operator[]
                // would then create a new one with index 0.
                ev.player = static_cast<uint8_t>(m_players[id]);
                delete it->second;
                m_pads.erase(it);
                m_players.erase(id);
            }
        }
        if (held) RaiseHost(SDK_EVENT_GAMEPAD, &ev);
        SDL_JoystickClose(joy);
        LOG_INFO("CGameWin::joystickRemoveFunc id = %d", id);
    }
    LOG_INFO("CGameWin::joystickRemoveFunc 2");
    return 1;
}

// The caller holds the pad lock. Returns null for an instance without a record, such as a refused
// pad.
T_GamePadInfo* CGameWin::getAxisEvent(const SDL_Event& e) {
    auto it = m_pads.find(e.jaxis.which);
    if (it == m_pads.end()) return nullptr;
    T_GamePadInfo* pad = it->second;
    // The bound keeps an unexpected index from adding a map entry. A seventh axis on a six-axis
    // pad would change the size LayoutOf sees, and the pad's states would no longer be mapped.
    if (e.jaxis.axis < pad->axes.size()) pad->axes[e.jaxis.axis] = e.jaxis.value;
    LOG_INFO("getAxisEvent sdl_event->jaxis.value = %d value = %f axis = %d", e.jaxis.value, e.jaxis.value / 32768.0,
             e.jaxis.axis);
    return pad;
}

T_GamePadInfo* CGameWin::getButtonEvent(const SDL_Event& e) {
    auto it = m_pads.find(e.jbutton.which);
    if (it == m_pads.end()) return nullptr;
    T_GamePadInfo* pad = it->second;
    if (e.jbutton.button < pad->buttons.size()) pad->buttons[e.jbutton.button] = e.jbutton.state == SDL_PRESSED;
    LOG_INFO("getButtonEvent button = %d press = %d", e.jbutton.button, e.jbutton.state == SDL_PRESSED ? 1 : 0);
    return pad;
}

T_GamePadInfo* CGameWin::getHatEvent(const SDL_Event& e) {
    auto it = m_pads.find(e.jhat.which);
    if (it == m_pads.end()) return nullptr;
    T_GamePadInfo* pad = it->second;
    // Stored already translated to XInput bits, so the mappers need no further conversion.
    if (e.jhat.hat < pad->hats.size()) pad->hats[e.jhat.hat] = HatBits(e.jhat.value);
    return pad;
}

int CGameWin::joystickAxisFunc(const SDL_Event& e) {
    if (!m_open || (e.type != SDL_JOYAXISMOTION && e.type != SDL_CONTROLLERAXISMOTION)) return 0;
    std::unique_lock<std::mutex> lock(m_padLock);
    if (T_GamePadInfo* pad = getAxisEvent(e)) {
        // onGamePadEvent takes the same non-recursive mutex, so it must be released first. The
        // button and hat handlers follow the same order.
        lock.unlock();
        onGamePadEvent(pad);
    }
    return 1;
}

int CGameWin::joystickButtonFunc(const SDL_Event& e) {
    if (!m_open) return 0;
    std::unique_lock<std::mutex> lock(m_padLock);
    if (T_GamePadInfo* pad = getButtonEvent(e)) {
        lock.unlock();
        onGamePadEvent(pad);
    }
    return 1;
}

int CGameWin::joystickHatFunc(const SDL_Event& e) {
    if (!m_open) return 0;
    std::unique_lock<std::mutex> lock(m_padLock);
    if (T_GamePadInfo* pad = getHatEvent(e)) {
        lock.unlock();
        onGamePadEvent(pad);
    }
    return 1;
}

// Sends the pad's whole current state, not just the control that changed. Without focus or with
// pads disabled nothing is sent, but the caller has already updated the record, so the next state
// sent is still complete.
void CGameWin::onGamePadEvent(T_GamePadInfo* pad) {
    // Event thread: the records are changed and deleted only on this thread
    // (and by closeWin once no handler runs), so reading it here is safe; the
    // maps are read under the pad lock.
    if (!m_focus || !m_enableGamePad) return;
    LOG_INFO("onGamePadEvent povs = %d axes = %d buttons = %d", static_cast<int>(pad->hats.size()),
             static_cast<int>(pad->axes.size()), static_cast<int>(pad->buttons.size()));
    T_GamePadState s;
    int player = 0;
    {
        std::lock_guard<std::mutex> lock(m_padLock);
        switch (LayoutOf(static_cast<int>(pad->hats.size()), static_cast<int>(pad->axes.size()),
                         static_cast<int>(pad->buttons.size()), pad->guid)) {
        case PadLayoutA: s = MapPadLayoutA(*pad); break;
        case PadLayoutB: s = MapPadLayoutB(*pad, pad->vendor, pad->product); break;
        case PadLayoutC: s = MapPadLayoutC(*pad); break;
        case PadLayoutD: s = MapPadLayoutD(*pad); break;
        default: return;
        }
        player = m_players[pad->instanceId];
    }
    // Loaded once into a local, so the null test and the call use the same pointer even if m_sink
    // changes in between.
    if (GameCallBack* sink = m_sink.load())
        sink->OnGamePad(static_cast<uint8_t>(player), s.wButtons, s.bLeftTrigger, s.bRightTrigger, s.LX, s.LY, s.RX,
                        s.RY);
    T_GamePadEvent ev{50036, 0, static_cast<uint8_t>(player), s.wButtons, s.bLeftTrigger, s.bRightTrigger,
                      s.LX, s.LY, s.RX, s.RY};
    RaiseHost(SDK_EVENT_GAMEPAD, &ev);
}

// Merges bursts: while a task is pending, a further request only replaces that player's stored
// values. Two requests for player 0 before the task runs lead to one rumble with the second pair.
void CGameWin::sdkGamePadMotorCallBack(const T_GamePadMotor* motor) {
    if (!motor || !m_enableGamePadMotor) return;
    Busy busy(*this, true);
    if (!busy) return;
    // The link's thread needs no answer: the newest rumble of each player
    // waits for one task posted to the event thread.
    std::lock_guard<std::mutex> lock(m_rumbleLock);
    m_pendingRumble[motor->index] = {motor->low, motor->high};
    if (m_rumblePosted) return;
    m_rumblePosted = true;
    PostThroughGate([](CGameWin* self) { self->RunRumbleWork(); });
}

void CGameWin::RunRumbleWork() {
    // Event thread.
    std::map<int, std::pair<uint16_t, uint16_t>> rumble;
    {
        std::lock_guard<std::mutex> lock(m_rumbleLock);
        // Taking the requests and clearing the flag happen under one lock. If the flag were
        // cleared later, a request arriving in between would see a task as posted and wait until
        // another request came.
        rumble.swap(m_pendingRumble);
        m_rumblePosted = false;
    }
    // Runs on the local copy without the rumble lock, so the link's thread is not held up by SDL
    // calls.
    for (const auto& r : rumble) RumbleGamePad(r.first, r.second.first, r.second.second);
}

// m_players is keyed by instance id, so finding a player's pad means searching the values. A
// player without a pad leaves -1, and the request is dropped.
void CGameWin::RumbleGamePad(int player, uint16_t low, uint16_t high) {
    int instanceId = -1;
    {
        std::lock_guard<std::mutex> lock(m_padLock);
        for (const auto& p : m_players) {
            if (p.second == player) {
                instanceId = p.first;
                break;
            }
        }
    }
    if (instanceId < 0) return;
    // The duration is 500 ms, so a rumble fades out by itself unless renewed. Zero for both
    // strengths stops it at once.
    if (SDL_Joystick* joy = SDL_JoystickFromInstanceID(instanceId)) SDL_JoystickRumble(joy, low, high, 500);
}

// Each joystick is closed before its record is deleted, because the record holds the pointer.
// Clearing m_players lets numbering start at 0 again. The host gets no removal events from here.
void CGameWin::ClosePads() {
    std::lock_guard<std::mutex> lock(m_padLock);
    for (auto& p : m_pads) {
        if (p.second->joystick) SDL_JoystickClose(p.second->joystick);
        delete p.second;
    }
    m_pads.clear();
    m_players.clear();
}
