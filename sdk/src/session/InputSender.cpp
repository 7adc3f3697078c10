/*
 * Builds packets from mouse, keyboard, game pad, touch and text input and passes them to the link,
 * or keeps them while the data channel is opening. A first send goes through Deliver, where the
 * gate decides between sending, keeping and refusing; a repeat goes straight to the link. Keyboard
 * and pad also store their latest state with an updated flag, from which one thread each repeats
 * it while something is held and for a limited count after release. For each device the order
 * mutex is taken before the state mutex, and that order must be kept.
 */
#include "InputSender.h"

#include "SignalMessages.h"
#include "tracery.h"

#include <cstdlib>

// Before C++17 a static constexpr member that is bound to a reference needs a definition outside
// the class, as kResendPeriod does when it is passed on by m_sleep.
constexpr std::chrono::milliseconds CInputSender::kResendPeriod;
constexpr int CInputSender::kResendAfterRelease;
constexpr int CInputSender::kStickThreshold;
constexpr int CInputSender::kNotSent;
constexpr int CInputSender::kHeldFull;

namespace {

CInputSender::Result Refused() {
    CInputSender::Result result;
    result.accepted = false;
    return result;
}

CInputSender::Result Injected(int rc) {
    CInputSender::Result result;
    result.injected = rc;
    return result;
}

// A list of one released entry means the last key went up.
bool KeyboardHeld(const std::vector<T_KeyboardEvent>& keys) { return !(keys.size() == 1 && keys.front().down == 0); }

// The comparison is strict, so a value equal to the threshold already counts as held. Taking an
// int matters for the sticks: -32768 has no positive 16-bit counterpart, but as an int it becomes
// 32768.
bool Resting(int v) { return std::abs(v) < CInputSender::kStickThreshold; }

bool GamePadHeld(const inputpacket::T_GamePadState& p) {
    return !(p.wButtons == 0 && Resting(p.bLeftTrigger) && Resting(p.bRightTrigger) && Resting(p.LX) &&
             Resting(p.LY) && Resting(p.RX) && Resting(p.RY));
}

}  // namespace

// Link and sequence are kept as references and must outlive this object, including the joins in
// its destructor.
CInputSender::CInputSender(Link& link, CPacketSequence& sequence)
    : m_link(link), m_sequence(sequence), m_sleep([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }) {}

// The stop must come first: JoinResendThreads passes over a thread whose run flag is still set,
// and destroying a joinable std::thread ends the process.
CInputSender::~CInputSender() {
    StopResendThreads();
    JoinResendThreads();
}

// ---------------------------------------------------------------------------
// Input slots

CInputSender::Result CInputSender::OnMouse(int posx, int posy, int width, int height, int8_t relativex,
                                           int8_t relativey, uint8_t btn, int8_t wheel) {
    // A zero width or height is ignored before a sequence number is asked for.
    if (!m_link.CanSendInput() || width == 0 || height == 0) return Result();
    inputpacket::T_MouseInput in;
    in.posx = posx;
    in.posy = posy;
    in.width = width;
    in.height = height;
    in.relativex = relativex;
    in.relativey = relativey;
    in.btn = btn;
    in.wheel = wheel;
    inputpacket::MousePacket packet;
    if (!inputpacket::BuildMousePacket(m_sequence.ForVersion(m_link.ControlVersion()), in, &packet)) return Result();
    // The lambda borrows the packet and the input by reference, so it must run before Deliver
    // returns. The queue gets both the built bytes and the plain input.
    return Injected(Deliver(packet.data(), packet.size(),
                            [&](CPendingInput& held) { return held.PushMouse(packet, in); }));
}

CInputSender::Result CInputSender::OnKeyboard(std::list<T_KeyboardEvent> keys) {
    if (!m_link.CanSendInput()) return Result();
    // Checked before the state is stored: a list that is too long leaves the earlier state in
    // place, and its repeats go on unchanged.
    if (keys.size() > inputpacket::kMaxKeyboardEntries) {
        LOG_ERROR("keyboard list too long: %zu entries, at most %zu in one packet", keys.size(),
                  inputpacket::kMaxKeyboardEntries);
        return Refused();
    }
    std::vector<T_KeyboardEvent> list(keys.begin(), keys.end());
    int rc;
    {
        // Held across both the store and the first send, and taken by KeyboardResendTick too.
        // Without it a tick could copy "key down", lose the processor while the host sends "key
        // up", and then repeat "key down" after it, leaving the key stuck on the game machine.
        std::lock_guard<std::mutex> order(m_keyboardOrder);
        {
            std::lock_guard<std::mutex> lock(m_keyboardMutex);
            m_bKeyboardUpdated = true;
            m_keyboard = list;
        }
        // An empty list is stored as well. It yields kNotSent here, but it replaces the earlier
        // state and so ends that state's repeats.
        rc = SendKeyboard(list, false);
    }
    m_keyboardCv.notify_all();
    return Injected(rc);
}

int CInputSender::OnGamePad(uint8_t player, uint16_t wButtons, uint8_t bLeftTrigger, uint8_t bRightTrigger,
                            int16_t LX, int16_t LY, int16_t RX, int16_t RY) {
    if (!m_link.CanSendInput()) return 0;
    inputpacket::T_GamePadState pad;
    pad.player = player;
    pad.wButtons = wButtons;
    pad.bLeftTrigger = bLeftTrigger;
    pad.bRightTrigger = bRightTrigger;
    pad.LX = LX;
    pad.LY = LY;
    pad.RX = RX;
    pad.RY = RY;
    int rc;
    {
        // Same rule as for the keyboard: no repeat of an older pad state may follow the first send
        // of a newer one.
        std::lock_guard<std::mutex> order(m_gamepadOrder);
        {
            std::lock_guard<std::mutex> lock(m_gamepadMutex);
            m_bGamePadUpdated = true;
            m_gamepad = pad;
        }
        rc = SendGamePad(pad, false);
    }
    m_gamepadCv.notify_all();
    return rc;
}

int CInputSender::SendDeviceState() {
    // This message travels over signalling, not the data channel, so it depends on neither
    // CanSendInput nor the gate and is never held.
    if (!m_link.HasSignalling()) return 0;
    const int capslock = m_link.KeyState(inputpacket::kVkCapital);
    const int numlock = m_link.KeyState(inputpacket::kVkNumLock);
    std::string message;
    // The signalling builder: the serial and the key are escaped as JSON text.
    if (!signalmsg::BuildDeviceState(m_link.DeviceSerial(), m_link.GameMachineKey(), capslock, numlock, &message)) {
        LOG_ERROR("DeviceState message too long, not sent");
        return 0;
    }
    return m_link.SendSignalling(message);
}

// ---------------------------------------------------------------------------
// Host exports

CInputSender::Result CInputSender::SendTouch(int a, int b, int c, const std::list<T_TouchPoint>& points) {
    // Unlike mouse, keyboard and text, a touch list is reported as refused when the link cannot
    // take input.
    if (!m_link.CanSendInput()) return Refused();
    if (points.size() > inputpacket::kMaxTouchPoints) {
        LOG_ERROR("touch list too long: %zu points, at most %zu in one packet", points.size(),
                  inputpacket::kMaxTouchPoints);
        return Refused();
    }
    const std::vector<T_TouchPoint> list(points.begin(), points.end());
    std::vector<uint8_t> packet;
    if (!inputpacket::BuildTouchPacket(a, b, c, list.data(), list.size(), &packet)) return Refused();
    return Injected(Deliver(packet.data(), packet.size(),
                            [&](CPendingInput& held) { return held.PushOther(packet.data(), packet.size()); }));
}

CInputSender::Result CInputSender::SendText(uint8_t type, const char* text, int length) {
    // The arguments are checked before the link, so a bad length or a missing text is refused even
    // while no input can be sent. A null text with length 0 passes both checks.
    if (length < 0 || length > inputpacket::kMaxTextLength) {
        LOG_ERROR("send text length is limit %d. current is %d", inputpacket::kMaxTextLength, length);
        return Refused();
    }
    if (text == nullptr && length > 0) {
        LOG_ERROR("send text: no text for length %d", length);
        return Refused();
    }
    if (!m_link.CanSendInput()) return Result();
    std::vector<uint8_t> packet;
    if (!inputpacket::BuildTextPacket(type, text, length, &packet)) return Refused();
    return Injected(Deliver(packet.data(), packet.size(),
                            [&](CPendingInput& held) { return held.PushOther(packet.data(), packet.size()); }));
}

// ---------------------------------------------------------------------------
// Packets

int CInputSender::SendKeyboard(const std::vector<T_KeyboardEvent>& keys, bool resend) {
    if (keys.empty() || keys.size() > inputpacket::kMaxKeyboardEntries) return kNotSent;
    std::vector<uint8_t> packet;
    // The sequence number is taken only for a packet that is really built.
    const uint8_t sequence = m_sequence.ForVersion(m_link.ControlVersion());
    if (!inputpacket::BuildKeyboardPacket(sequence, resend, keys.data(), keys.size(), &packet)) return kNotSent;
    // Repeats skip the gate and are never queued. The tick checks that the gate is not holding
    // before it comes here.
    if (resend) return m_link.InjectInput(packet.data(), static_cast<int>(packet.size()));
    return Deliver(packet.data(), packet.size(),
                   [&](CPendingInput& held) { return held.PushOther(packet.data(), packet.size()); });
}

int CInputSender::SendGamePad(const inputpacket::T_GamePadState& pad, bool resend) {
    inputpacket::GamePadPacket packet;
    inputpacket::BuildGamePadPacket(m_sequence.ForVersion(m_link.ControlVersion()), resend, pad, &packet);
    if (resend) return m_link.InjectInput(packet.data(), static_cast<int>(packet.size()));
    return Deliver(packet.data(), packet.size(), [&](CPendingInput& held) { return held.PushGamePad(packet, pad); });
}

int CInputSender::Deliver(const uint8_t* data, size_t size, const std::function<bool(CPendingInput&)>& keep) {
    // m_held has no lock of its own: each access to it runs inside a callback given to the gate,
    // and new code must keep to that. `keep` reports false when the queue has no room for the
    // packet.
    const CChannelGate::Route route = m_gate.Offer([&] {
        if (keep(m_held)) return true;
        LOG_WARNING("input packet refused: %zu packets wait for the data channel", m_held.Size());
        return false;
    });
    // A kept packet returns 0, the value that also stands for success on the link, so callers
    // cannot tell waiting input from sent input.
    if (route == CChannelGate::Route::Kept) return 0;
    if (route == CChannelGate::Route::Refused) return kHeldFull;
    return m_link.InjectInput(data, static_cast<int>(size));
}

// ---------------------------------------------------------------------------
// The data channel's opening

void CInputSender::HoldUntilChannelOpen() {
    // Clearing at the start keeps packets left from an earlier wait from going out on the channel
    // that opens next.
    m_gate.Hold([&] { m_held.Clear(); });
}

size_t CInputSender::SendHeldInput() {
    size_t sent = 0;
    m_gate.Open([&] {
        const size_t dropped = m_held.Dropped();
        const std::vector<std::vector<uint8_t>> packets = m_held.Take();
        size_t refused = 0;
        for (const std::vector<uint8_t>& packet : packets) {
            // A packet that the link refuses is counted but not tried again. The returned number
            // includes it: with 5 waiting and 2 refused, the result is 5.
            if (m_link.InjectInput(packet.data(), static_cast<int>(packet.size())) != 0) ++refused;
        }
        if (!packets.empty() || dropped != 0) {
            LOG_INFO("data channel open: %zu waiting input packets sent (%zu refused by the link, %zu mouse or pad "
                     "moves let go for room)",
                     packets.size(), refused, dropped);
        }
        sent = packets.size();
    });
    return sent;
}

void CInputSender::DropHeldInput() {
    m_gate.Drop([&] {
        if (!m_held.Empty()) LOG_INFO("%zu input packets waiting for the data channel dropped", m_held.Size());
        m_held.Clear();
    });
}

size_t CInputSender::HeldInputCount() {
    return m_gate.Locked([&] { return m_held.Size(); });
}

// ---------------------------------------------------------------------------
// Resend

void CInputSender::BeginKeyboardResend() {
    {
        std::lock_guard<std::mutex> lock(m_keyboardMutex);
        // A new thread starts with nothing to repeat, so keys held during an earlier run are not
        // sent again.
        m_bKeyboardUpdated = false;
        m_keyboard.clear();
    }
    // The cycle's own data needs no lock as long as Begin, the tick and the wait are called in
    // turn by one thread, as KeyboardThread does.
    m_keyboardResend = KeyboardResend();
}

void CInputSender::BeginGamePadResend() {
    {
        std::lock_guard<std::mutex> lock(m_gamepadMutex);
        m_bGamePadUpdated = false;
        m_gamepad = inputpacket::T_GamePadState();
    }
    m_gamepadResend = GamePadResend();
}

bool CInputSender::KeyboardResendTick() {
    // While the data channel opens the cycle waits too: the state's first
    // send is among the waiting packets.
    if (!m_link.CanSendInput() || m_gate.Holding()) return false;
    std::lock_guard<std::mutex> order(m_keyboardOrder);
    KeyboardResend& r = m_keyboardResend;
    {
        std::lock_guard<std::mutex> lock(m_keyboardMutex);
        // A new state restarts the cycle, and its release count is refilled even if an earlier
        // release was still counting down. Clearing the flag under the state mutex means a later
        // change sets it again and is not lost.
        if (m_bKeyboardUpdated) {
            r.copy = m_keyboard;
            r.held = KeyboardHeld(r.copy);
            m_bKeyboardUpdated = false;
            r.remaining = kResendAfterRelease;
        }
    }
    // While a key is held the count stays untouched. After the release each tick uses up one, so
    // kResendAfterRelease repeats follow and then silence. An empty list counts as held, because
    // KeyboardHeld is false only for a single released entry; the test for an empty copy is what
    // keeps it quiet.
    if (!r.held) {
        if (r.remaining <= 0) return false;
        --r.remaining;
    }
    // An empty list builds no packet.
    if (r.copy.empty()) return false;
    // The link's result is ignored: true means that a repeat was due and attempted, not that it
    // was accepted.
    SendKeyboard(r.copy, true);
    return true;
}

bool CInputSender::GamePadResendTick() {
    // Leaving early keeps the updated flag and the count as they are, so the repeats begin in full
    // once the channel is open. Until then a flag still set keeps the wait from blocking, and the
    // thread looks again after each period.
    if (!m_link.CanSendInput() || m_gate.Holding()) return false;
    std::lock_guard<std::mutex> order(m_gamepadOrder);
    GamePadResend& r = m_gamepadResend;
    {
        std::lock_guard<std::mutex> lock(m_gamepadMutex);
        if (m_bGamePadUpdated) {
            r.copy = m_gamepad;
            r.held = GamePadHeld(r.copy);
            m_bGamePadUpdated = false;
            r.remaining = kResendAfterRelease;
        }
    }
    // The pad follows the keyboard's countdown, but needs no test for emptiness, since a pad state
    // always makes a packet.
    if (!r.held) {
        if (r.remaining <= 0) return false;
        --r.remaining;
    }
    SendGamePad(r.copy, true);
    return true;
}

void CInputSender::StartResendThreads() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // Only this function sets the flags, under the lock: a thread found with
    // its flag clear is ending (or ended) and is joined before a new one starts.
    if (!m_bKeyboardRun.load()) {
        if (m_keyboardThread.joinable()) m_keyboardThread.join();
        // The flag is set before the thread exists; set afterwards, the new thread could find it
        // clear and end at once.
        m_bKeyboardRun = true;
        m_keyboardThread = std::thread(&CInputSender::KeyboardThread, this);
    }
    if (!m_bGamePadRun.load()) {
        if (m_gamepadThread.joinable()) m_gamepadThread.join();
        m_bGamePadRun = true;
        m_gamepadThread = std::thread(&CInputSender::GamePadThread, this);
    }
}

// Only asks the threads to end and does not wait for them. A thread in its pause finishes it and
// may still send one more repeat before it sees the flag.
void CInputSender::StopResendThreads() {
    m_bKeyboardRun = false;
    m_bGamePadRun = false;
    // Taken once, so that a thread that has just checked its flag is waiting
    // (and so woken) by the time of the notification.
    { std::lock_guard<std::mutex> lock(m_keyboardMutex); }
    m_keyboardCv.notify_all();
    { std::lock_guard<std::mutex> lock(m_gamepadMutex); }
    m_gamepadCv.notify_all();
}

void CInputSender::JoinResendThreads() {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // A thread whose flag is still set is skipped, since joining it would block until somebody
    // stops it. Not to be called from a resend thread, which would wait for itself.
    if (!m_bKeyboardRun.load() && m_keyboardThread.joinable()) m_keyboardThread.join();
    if (!m_bGamePadRun.load() && m_gamepadThread.joinable()) m_gamepadThread.join();
}

void CInputSender::SetResendSleep(Sleep sleep) {
    std::lock_guard<std::mutex> lock(m_threadMutex);
    // The threads read m_sleep without a lock, so it may change only while neither exists. A
    // thread that has ended but is not yet joined still counts as existing.
    if (m_keyboardThread.joinable() || m_gamepadThread.joinable()) {
        LOG_WARNING("resend sleep changed while the resend threads exist: ignored");
        return;
    }
    m_sleep = std::move(sleep);
}

void CInputSender::KeyboardThread() {
    LOG_TRACE("sendKeyboardToGsThread start");
    BeginKeyboardResend();
    while (m_bKeyboardRun.load()) {
        // The pause comes before the tick, so after a wake-up the first repeat follows about one
        // period behind the first send instead of doubling it at once.
        m_sleep(kResendPeriod);
        KeyboardResendTick();
        WaitForKeyboardResend();
    }
    LOG_TRACE("sendKeyboardToGsThread end");
}

void CInputSender::GamePadThread() {
    LOG_TRACE("sendGamePadToGsThread start");
    BeginGamePadResend();
    while (m_bGamePadRun.load()) {
        m_sleep(kResendPeriod);
        GamePadResendTick();
        WaitForGamePadResend();
    }
    LOG_TRACE("sendGamePadToGsThread end");
}

// Blocks while there is nothing to repeat, so an idle keyboard costs no periodic wake-ups. The
// updated flag is set under this same mutex, so a change made just before the wait is seen by the
// predicate.
void CInputSender::WaitForKeyboardResend() {
    const KeyboardResend& r = m_keyboardResend;
    std::unique_lock<std::mutex> lock(m_keyboardMutex);
    // An empty list builds no packet: held or not, there is nothing to repeat.
    m_keyboardCv.wait(lock, [&] {
        return m_bKeyboardUpdated || !m_bKeyboardRun.load() ||
               (!r.copy.empty() && (r.held || r.remaining > 0));
    });
}

void CInputSender::WaitForGamePadResend() {
    const GamePadResend& r = m_gamepadResend;
    std::unique_lock<std::mutex> lock(m_gamepadMutex);
    // A resting pad whose release count is used up lets the thread sleep until the next OnGamePad
    // or the stop.
    m_gamepadCv.wait(lock, [&] { return m_bGamePadUpdated || !m_bGamePadRun.load() || r.held || r.remaining > 0; });
}

// ---------------------------------------------------------------------------

std::vector<T_KeyboardEvent> CInputSender::KeyboardState(bool* updated) {
    std::lock_guard<std::mutex> lock(m_keyboardMutex);
    // Reading does not clear the flag. True means that the resend cycle has not yet picked up this
    // state; a caller with no interest in it may pass null.
    if (updated) *updated = m_bKeyboardUpdated;
    return m_keyboard;
}

inputpacket::T_GamePadState CInputSender::GamePadState(bool* updated) {
    std::lock_guard<std::mutex> lock(m_gamepadMutex);
    if (updated) *updated = m_bGamePadUpdated;
    return m_gamepad;
}
