// CInputSender: a session's input path to the game machine.
//
// Takes the local mouse, keyboard, gamepad, touch and text input of one
// session, turns it into data-channel packets (InputPackets.h) and puts them
// on the session's link; keeps the keyboard and gamepad state that two resend
// threads repeat every 16 ms; sends the lock-key state as a signalling message.
//
// The session supplies the link (CInputSender::Link): whether it may send
// (game-machine key set and media connected), the packet sink (Streamlink's
// InjectRtcData under the game-machine key), the control protocol version, and
// the signalling side for the lock-key state.
//
// Resend cycle (KeyboardResendTick / GamePadResendTick, one per 16 ms on the
// resend threads while there is something to repeat; a thread with nothing to
// repeat sleeps until new input or a stop wakes it; tests call them directly):
//   - nothing while the session may not send;
//   - a new state is copied; it is "held" unless it is a release (keyboard: the
//     list is one released entry; gamepad: no button and every trigger and
//     axis below 10 in magnitude); a new state also arms 5 more sends;
//   - a held state is resent every cycle (kind 6 / 8); a released one 5 times
//     more, then no more.
//
// While the link's data channel opens (HoldUntilChannelOpen until
// SendHeldInput), the media is up and the player already plays, but the link
// refuses input packets: the packets of OnMouse, OnKeyboard, OnGamePad,
// SendTouch and SendText wait in a bounded store (CPendingInput) and go, in
// order, when the channel opens; each counts as handed to the link (result
// 0). The resend cycles skip meanwhile and go on with the state they hold
// once the channel is open. DropHeldInput (the link is gone) lets them go.
//
// Threads: OnMouse, OnKeyboard, OnGamePad and SendDeviceState may run on any
// thread at once with the resend threads. Locks: the keyboard state's, the
// gamepad state's, the sequence counter's, the held input's (its
// CChannelGate); never two at a time. None is held while the link is called,
// except the held input's while the waiting packets go (so that no packet
// overtakes them; the link's InjectInput never waits). The destructor stops
// and joins the resend threads, so the link must outlive this object.
#pragma once

#include "ChannelGate.h"
#include "InputPackets.h"
#include "PacketSequence.h"
#include "PendingInput.h"
#include "winkqsdk.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CInputSender {
public:
    // What the sender needs of its session. Called from every input thread.
    class Link {
    public:
        virtual ~Link() = default;
        // The game-machine key is not empty and the media connection is up.
        virtual bool CanSendInput() = 0;
        // Puts one packet on the data channel (InjectRtcData); its result.
        // Never waits.
        virtual int InjectInput(const uint8_t* data, int size) = 0;
        // 0 before the start acknowledgement, 1, or 2 for control version "2.0".
        virtual int ControlVersion() = 0;
        // The message-server connection exists.
        virtual bool HasSignalling() = 0;
        // Sends one signalling message; the send's result.
        virtual int SendSignalling(const std::string& text) = 0;
        // "from" and "to" of the lock-key state message.
        virtual std::string DeviceSerial() = 0;
        virtual std::string GameMachineKey() = 0;
        // The raw state of a virtual key as Windows' key-state query reports it
        // (bit 0: toggled on; negative: held down).
        virtual int16_t KeyState(int virtualKey) = 0;
    };

    using Sleep = std::function<void(std::chrono::milliseconds)>;

    // The link's result of a packet when none was put on the link.
    static constexpr int kNotSent = -1000;
    // What one input call did: whether it was taken (false: refused and
    // logged, nothing stored or sent) and the link's result for the packet it
    // put on the link (kNotSent when none left). Tests read it as a bool.
    struct Result {
        bool accepted = true;
        int injected = kNotSent;
        explicit operator bool() const { return accepted; }
        // A packet left and the link took it.
        bool Sent() const { return injected == 0; }
    };

    static constexpr std::chrono::milliseconds kResendPeriod{16};
    static constexpr int kResendAfterRelease = 5;
    static constexpr int kStickThreshold = 10;

    explicit CInputSender(Link& link, CPacketSequence& sequence = CPacketSequence::Process());
    ~CInputSender();
    CInputSender(const CInputSender&) = delete;
    CInputSender& operator=(const CInputSender&) = delete;

    // --- the session's input slots ------------------------------------------
    // One mouse packet at once (never stored, never resent). Nothing when the
    // session may not send or the rectangle has no width or height.
    Result OnMouse(int posx, int posy, int width, int height, int8_t relativex, int8_t relativey, uint8_t btn,
                 int8_t wheel);
    // Stores the list as the keyboard state and sends it at once (kind 1); an
    // empty list only updates the state. Dropped while the session may not
    // send. Refused (logged; state unchanged, nothing sent) for a list too
    // long for one packet.
    Result OnKeyboard(std::list<T_KeyboardEvent> keys);
    // Stores the pad values as the gamepad state and sends them at once
    // (kind 3); the link's result, 0 when the session may not send.
    int OnGamePad(uint8_t player, uint16_t wButtons, uint8_t bLeftTrigger, uint8_t bRightTrigger, int16_t LX,
                  int16_t LY, int16_t RX, int16_t RY);
    // Sends the Caps Lock and Num Lock state ("uniltrans" DeviceState) to the
    // game machine; the send's result, 0 without a message-server connection.
    int SendDeviceState();

    // --- host exports -----------------------------------------------------------
    // KQ_SetTouchData: refused when the session may not send or the list is
    // too long (logged); accepted once the packet is handed to the link.
    Result SendTouch(int a, int b, int c, const std::list<T_TouchPoint>& points);
    // KQ_SendTextToGs: refused (logged) for a negative length, a length over
    // the packet's limit, or a null text; accepted otherwise, sending only
    // when the session may send.
    Result SendText(uint8_t type, const char* text, int length);

    // --- the data channel's opening ----------------------------------------------
    // The link starts: its data channel is not open yet. Input packets wait
    // from now on; any still waiting from an earlier link are dropped.
    void HoldUntilChannelOpen();
    // The data channel opened: the waiting packets go to the link, oldest
    // first, and later ones straight after them. The number handed over.
    size_t SendHeldInput();
    // The link is gone (or the game ends): the waiting packets are dropped
    // and input goes straight to the link again.
    void DropHeldInput();
    // Packets waiting for the channel (tests, diagnostics).
    size_t HeldInputCount();

    // --- resend ------------------------------------------------------------------
    // Step 1 of a resend thread: clears the state and the thread's copy.
    void BeginKeyboardResend();
    void BeginGamePadResend();
    // One cycle after the 16 ms sleep; true when a packet was sent.
    bool KeyboardResendTick();
    bool GamePadResendTick();

    // KQ_SdkInit: starts each resend thread whose run flag is not set. A thread
    // still ending from an earlier stop is joined first.
    void StartResendThreads();
    // KQ_SdkUnInit: clears both run flags and wakes a thread that waits for
    // input; each thread ends within one cycle.
    void StopResendThreads();
    // Waits for both threads to end (after StopResendThreads).
    void JoinResendThreads();
    bool KeyboardResendRunning() const { return m_bKeyboardRun.load(); }
    bool GamePadResendRunning() const { return m_bGamePadRun.load(); }
    // The resend threads' sleep (default: std::this_thread::sleep_for). Set it
    // before starting them.
    void SetResendSleep(Sleep sleep);

    // Copies of the stored state (tests, diagnostics).
    std::vector<T_KeyboardEvent> KeyboardState(bool* updated = nullptr);
    inputpacket::T_GamePadState GamePadState(bool* updated = nullptr);

private:
    struct KeyboardResend {
        std::vector<T_KeyboardEvent> copy;
        bool held = false;
        int remaining = -1;
    };
    struct GamePadResend {
        inputpacket::T_GamePadState copy;
        bool held = false;
        int remaining = -1;
    };

    // A first send (not a resend) to the link, or to the store while the
    // data channel opens: the link's result, 0 when kept, kHeldFull when the
    // store refused it (logged).
    static constexpr int kHeldFull = -3;
    int Deliver(const uint8_t* data, size_t size, const std::function<bool(CPendingInput&)>& keep);
    // The link's result; kNotSent when no packet was built.
    int SendKeyboard(const std::vector<T_KeyboardEvent>& keys, bool resend);
    int SendGamePad(const inputpacket::T_GamePadState& pad, bool resend);
    void KeyboardThread();
    void GamePadThread();
    // A resend thread with nothing to repeat (no new state, nothing held, no
    // resends after a release left) waits here until input or a stop comes,
    // instead of running empty cycles.
    void WaitForKeyboardResend();
    void WaitForGamePadResend();

    Link& m_link;
    CPacketSequence& m_sequence;

    // A new state and its first send, and a resend cycle's look at the state
    // and its resend, each happen whole under the order lock of their kind:
    // a resend never leaves before the first send of the state it repeats.
    // Taken before the state's mutex, never the other way.
    std::mutex m_keyboardOrder;
    std::mutex m_gamepadOrder;

    std::mutex m_keyboardMutex;
    std::condition_variable m_keyboardCv;  // a new state or a stop
    bool m_bKeyboardUpdated = false;
    std::vector<T_KeyboardEvent> m_keyboard;

    std::mutex m_gamepadMutex;
    std::condition_variable m_gamepadCv;  // a new state or a stop
    bool m_bGamePadUpdated = false;
    inputpacket::T_GamePadState m_gamepad;

    // Touched only by the resend thread of its kind (or a test driving ticks).
    KeyboardResend m_keyboardResend;
    GamePadResend m_gamepadResend;

    CChannelGate m_gate;
    CPendingInput m_held;  // under m_gate's lock

    std::mutex m_threadMutex;  // starting and joining the threads
    std::atomic<bool> m_bKeyboardRun{false};
    std::atomic<bool> m_bGamePadRun{false};
    std::thread m_keyboardThread;
    std::thread m_gamepadThread;
    Sleep m_sleep;
};
