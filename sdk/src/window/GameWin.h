// The window in which a cloud game is played: an SDL window inside the host's
// native window, or a window of its own without a parent. It draws the
// decoded frames the session hands it, shows the remote cursor, rumbles
// gamepads, and turns the SDL events of its window into input for the session
// (GameCallBack) and window events for the host (callback kinds 3 to 7).
//
// Threads: the host calls createWin, closeWin and the setters; the streaming
// library's thread calls OnMessage; the SDL event thread calls OnSdlEvent. All
// SDL work (window, renderer, texture, cursors, joysticks) runs on the SDL event
// thread (CGameSDLSingleton::RunOnSdlThread). The event thread may be held in
// a host callback for as long as the host likes, so only createWin and
// closeWin wait for it: the pad count is read from what it published, and the
// brightness is posted. What the link hands in needs no
// answer, so OnMessage never waits for the event thread: the remote cursor's
// position and picture and the pads' rumble wait in slots of the window (the
// newest of each) for one task posted to the event thread, as frames do, so a
// busy event thread neither holds up the link nor gathers a queue of them. A frame of the session's link
// waits in the window's one-frame slot as the decoder made it (the window
// keeps a share in the picture until it has uploaded it); a frame handed in
// without one (the host's, through KQ_UpdateData) is copied into the slot.
// Either way the call returns at once: the streaming library's thread never
// waits for a draw. The event thread draws
// whatever frame is in the slot when it gets to it; a newer frame that
// arrives while one is still in the slot takes its place, and the older one
// is never drawn, so a slow present neither holds up the link nor queues old
// frames. Once the window is closed no frame in the slot is drawn.
//
// closeWin returns only when no frame, message or event handler of the window
// is still running; afterwards the window calls neither the host nor the sink.
#pragma once

#include <SDL2/SDL.h>

#include "InputPackets.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "GameCallBack.h"
#include "GameMsgCallBack.h"
#include "childwindow.h"
#include "winkqsdk.h"

// The window-system window of an SDL window (none when SDL has none). On the
// SDL event thread.
win::NativeWindow NativeOf(SDL_Window* window);

// One opened pad of one window.
struct T_GamePadInfo {
    int deviceIndex = -1;
    int instanceId = -1;
    std::string name;
    std::map<int, int> hats;        // hat number -> d-pad bits
    std::map<int, int16_t> axes;    // axis number -> value
    std::map<int, bool> buttons;    // button number -> pressed
    std::string vendor;             // "0x%.4x"
    std::string product;            // "0x%.4x"
    std::string guid;               // 32 hexadecimal characters
    SDL_Joystick* joystick = nullptr;
};

// XInput-style pad state: the one the input packets carry.
using T_GamePadState = inputpacket::T_GamePadState;

class CGameWin : public CGameMsgCallBack {
public:
    CGameWin(SdkEventCallBack callback, void* user);
    ~CGameWin() override;

    // kind 0 T_VideoFrame, 1 T_MousePos, 2 T_MouseStyle, 3 T_GamePadMotor.
    void OnMessage(int kind, void* data) override;
    // A frame of the link: with a share in its planes it is drawn from them
    // (no copy), and the share is let go once the picture is uploaded, or at
    // once when a newer frame takes its place.
    void OnVideoFrame(const T_VideoFrame& frame, const std::shared_ptr<const void>& planes) override;

    // parent: the host's native window id as a pointer, or null for an own window.
    bool createWin(void* parent);
    bool closeWin();
    // The host callback is called no more, without waiting for a call in
    // flight (closeWin waits): for a close asked on the event thread, whose
    // window calls the host from that thread, and is closed later.
    void ForgetHostCallBack() { m_callback = nullptr; }

    uint32_t GetWindowId() const { return m_windowId.load(); }
    // The number of pads SDL knows, as the event thread last published it
    // (no wait for the event thread).
    int GetGamePadNum();
    void SetGameCallBack(GameCallBack* sink);

    bool setEnableMouse(bool enable);
    bool setEnableKeyboard(bool enable);
    bool setEnableGamePad(bool enable);
    bool setEnableMousePicture(bool enable);
    bool setEnableGamePadMotor(bool enable);
    bool setEnableClipCursor(bool enable);
    bool setEnableHookKeyboard(bool enable);
    // 0 mouse, 1 keyboard, 2 gamepad, 3 mouse picture; any other value true.
    bool getEnableStatus(int which);
    bool setWorkMode(int mode);
    // Posts the change to the event thread (no wait for it); false when the
    // window is not open.
    bool setWindowBrightness(float brightness);
    bool setMousePictureStyle(uint8_t type, const uint8_t* data, int length, uint8_t hotX, uint8_t hotY);

    // On the SDL event thread (or the thread replaying pads), under the
    // registry lock.
    int OnSdlEvent(const SDL_Event& event);
    // A key handed by the keyboard hook. 0 for a press while unfocused, else 1.
    int InjectKey(uint32_t vkCode, bool down);
    void UpdateHeldKeys(uint32_t vkCode, bool down);

    bool IsOpen() const { return m_open.load(); }
    bool HasFocus() const { return m_focus.load(); }
    // Event thread, on a focus loss the window system reported: true when
    // the keyboard only went to the host window the game is embedded in and
    // the game has it again (the loss is then no loss).
    bool KeepFocusFromHost();
    // Event thread: whether the game holds the SDL button down (its press
    // was sent, its release not yet).
    bool HoldsButton(uint8_t button) const;
    // Event thread: the window system's time of a key (`key`) or button the
    // player pressed or let go in the game window. Read before the toolkit's
    // own event of it: a key event that the window system did not bring just
    // before is one the toolkit made itself (the keys it lets go when the
    // focus leaves, and presses again for the keys still down when it
    // comes back).
    void OnPlayerInput(uint32_t time, bool key);
    // Event thread, for each of the window system's events SDL reads: the
    // time of the player's movement in the game window it is (0: it is none,
    // or another event). The toolkit makes its own events of it right after:
    // a movement it reports next without another event of the window
    // system's between is that one.
    void OnPlayerMotion(uint32_t time) { m_motionTime = time; }
    // Event thread: the keyboard left the game window (another window or a
    // grab took it, as for a key combination another program answers), or a
    // grab took the pointer (a button combination another program answers,
    // as a window manager's Alt+drag).
    void OnInputTaken();
    bool GetEnableHookKeyboard() const { return m_enableHookKeyboard.load(); }
    int GetWorkMode() const { return m_workMode.load(); }
    // The native window of the game picture (0 while not open) and of the
    // parent.
    unsigned long GetNativeWindow() const { return m_nativeWindow.load(); }
    unsigned long GetParentWindow() const { return reinterpret_cast<unsigned long>(m_parent); }
    // The host resized the parent window (event thread).
    void OnParentResized(int width, int height);
    // A window that holds the parent window (the host's top-level window, a
    // window manager's frame) moved or changed size, or, with `reparented`,
    // was given another parent (event thread): the confinement follows the
    // picture's place on the screen, and the windows now around the host's
    // window are watched.
    void OnHostWindowChanged(bool reparented);
    // The host destroyed the parent window and so the game window (event
    // thread): the window closes; closeWin is still the host's to call.
    void OnParentDestroyed();
    // A window message posted to the parent window (event thread, under the
    // registry lock): WM_NCACTIVATE with FALSE, or WM_ACTIVATE with
    // WA_INACTIVE, marks the loss of activation, which the window handles as
    // a focus loss; WM_ACTIVATE with WA_ACTIVE or WA_CLICKACTIVE gives the
    // window its activation back (the keyboard focus, and the focus-gained
    // handling when the window already had the keyboard). Others are ignored.
    // `time` is the window system's time the message carries.
    void OnWindowMessage(uint32_t message, uintptr_t wParam, intptr_t lParam, uint32_t time);

    // Called on the event thread with the renderer after a frame has been
    // drawn and before it is presented (for checks of what is drawn). Set on
    // the event thread.
    using RenderProbe = std::function<void(SDL_Renderer*)>;
    void SetRenderProbe(RenderProbe probe);

    // Where the time of one drawn frame went, in steady-clock instants from
    // the frame's arrival in OnMessage to the end of its draw: into the frame
    // slot (the copy), the hand-over to the event thread (posted, thread
    // awake, work begun), the renderer and texture check (or re-creation),
    // the upload, the clear and copy, the present, and the draw done.
    struct FrameTiming {
        using TimePoint = std::chrono::steady_clock::time_point;
        TimePoint delivered, posted, awake, started, textured, uploaded, rendered, presented, returned;
    };
    // Called on the event thread after the present of every frame drawn (for
    // the benchmark's breakdown). While unset the frame path reads no clock.
    using TimingProbe = std::function<void(const FrameTiming&)>;
    void SetTimingProbe(TimingProbe probe);
    // Frames taken into the slot (every frame handed in that can be drawn).
    uint64_t TakenFrameCount() const { return m_takenFrames.load(); }
    // Frames handed in that a newer frame replaced in the slot before they
    // were drawn.
    uint64_t DroppedFrameCount();
    // Frames presented in the window.
    uint64_t ShownFrameCount() const { return m_shownFrames.load(); }

    // The pauses closeWin makes before it drops the callbacks and before it
    // destroys the SDL objects (100 ms each).
    static void SetClosePauseMs(int ms);
    // Runs on the event thread right before each remote position's warp of
    // the pointer: a test makes the player's movement arrive there. Set on the event thread;
    // empty for none.
    static void SetBeforeWarpHook(std::function<void()> hook);

    // Pad layouts and mappers.
    enum PadLayout { PadRefused = 0, PadLayoutA, PadLayoutB, PadLayoutC, PadLayoutD };
    static PadLayout LayoutOf(int hats, int axes, int buttons, const std::string& guid);
    static T_GamePadState MapPadLayoutA(const T_GamePadInfo& pad);
    static T_GamePadState MapPadLayoutB(const T_GamePadInfo& pad, const std::string& vendor,
                                        const std::string& product);
    static T_GamePadState MapPadLayoutC(const T_GamePadInfo& pad);
    static T_GamePadState MapPadLayoutD(const T_GamePadInfo& pad);
    static int HatBits(int hatValue);
    // Player index a pad of the instance id gets, given the current map.
    static int NextPlayerIndex(std::map<int, int>& players, int instanceId);

    // Largest frame side drawn.
    static constexpr int kMaxFrameSide = 16384;
    static constexpr size_t kCursorBufferSize = 1048576;

private:
    using Handler = int (CGameWin::*)(const SDL_Event&);

    // Counts a running call; false (and nothing counted) when `requireOpen` and
    // the window is not open.
    bool Enter(bool requireOpen);
    void Leave();
    class Busy {
    public:
        Busy(CGameWin& w, bool requireOpen) : m_w(w), m_ok(w.Enter(requireOpen)) {}
        ~Busy() {
            if (m_ok) m_w.Leave();
        }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        explicit operator bool() const { return m_ok; }

    private:
        CGameWin& m_w;
        bool m_ok;
    };

    void RaiseHost(int kind, void* record);
    // Event thread: gives the game window the keyboard in answer to the
    // player's input or a message at `time` (0: nothing is taken). The window
    // system refuses it when the player chose another window after that time
    // (or, for input, within its millisecond). `take` says whether it may be
    // taken from a window outside the host's.
    bool TakeKeyboard(uint32_t time, win::FocusTake take);

    // Frames (GameWin.cpp).
    void sdkVideoCallBack(const T_VideoFrame* frame);  // name fixed by the design
    // Puts the frame into the slot, held by `planes` or else copied.
    void TakeFrame(const T_VideoFrame* frame, const std::shared_ptr<const void>* planes);
    void DrawPendingFrame();
    // Event thread, when the window was resized, shown or uncovered: the
    // frame waiting in the slot is drawn now, or else the picture drawn last
    // (which the texture holds) is drawn again, at the window's size.
    void RedrawHeldFrame();
    // True when the frame was presented. `held` (what keeps the planes
    // valid) is let go once they are uploaded.
    bool RenderFrame(const T_VideoFrame& frame, FrameTiming* timing, std::shared_ptr<const void>* held);
    // Draws each picture layout once into a new renderer, so that the GL
    // driver's first-use work is done before any frame (event thread).
    void PrepareRenderer();
    void DestroySdlObjects();

    // Input (GameWinInput.cpp).
    int windowEventFunc(const SDL_Event& e);
    int mouseMotionFunc(const SDL_Event& e);
    int mouseButtonDownFunc(const SDL_Event& e);
    int mouseButtonUpFunc(const SDL_Event& e);
    int mouseWheelFunc(const SDL_Event& e);
    int keyDownFunc(const SDL_Event& e);
    int keyUpFunc(const SDL_Event& e);
    int fingerDownFunc(const SDL_Event& e);
    int fingerUpFunc(const SDL_Event& e);
    int fingerMotionFunc(const SDL_Event& e);
    int HandleKey(uint32_t vkCode, bool down, bool repeat);
    // Event thread: sends the Alt press held back (see keyDownFunc), if any;
    // `byInput`: for the player's input that follows it (another key, the
    // mouse), which leaves a press SDL made ahead of the window system's
    // held.
    void SendHeldBackKey(bool byInput);
    // Event thread: whether the window system's press of `vk` in this window
    // waits in SDL's queue.
    bool KeyPressQueued(uint32_t vk) const;
    // Event thread, on a focus loss: the releases of the buttons SDL has
    // down are posted to the window (see windowEventFunc).
    void ReleaseHeldButtons();
    void RestoreArrowCursor();
    void SendMouse(int x, int y, int w, int h, int8_t rx, int8_t ry, uint8_t btn, int8_t wheel);
    bool ReadRect(SDL_Rect& rect);

    // Cursor (GameWinCursor.cpp).
    void sdkMousePosCallBack(const T_MousePos* pos);  // name fixed by the design
    void sdkMouseStyleCallBack(const T_MouseStyle* style);  // name fixed by the design
    void WarpMouse(uint16_t x, uint16_t y);
    // Event thread: the place, among the motion events in SDL's queue, of
    // the motion of `windowId` to (x, y) that the window system sent on the
    // request `firstSerial` or later (see WarpMouse); -1 for none.
    static int FindWarpMotion(uint32_t windowId, uint64_t firstSerial, int x, int y);
    // An SDL_FilterEvents filter taking out the motion event at the place
    // that `motionsToPass` (an int) holds.
    static int CountDownToMotion(void* motionsToPass, SDL_Event* e);
    void SetRemoteCursor(uint8_t type, const uint8_t* data, int length, uint8_t hotX, uint8_t hotY);
    // Event thread: the host's cursor picture (setMousePictureStyle).
    void SetHostCursor(uint8_t type, const std::vector<uint8_t>& bytes, int length, uint8_t hotX, uint8_t hotY);
    // Posts the task that applies the cursor slot, unless one is posted.
    void PostCursorWorkLocked();
    // Event thread: applies what waits in the cursor slot.
    void RunCursorWork();
    bool clipCursor(bool on);
    void FollowConfinement();
    bool RemotePointInWindow(uint16_t x, uint16_t y, int& wx, int& wy);

    // Pads (GameWinPad.cpp).
    int joystickAddFunc(const SDL_Event& e);
    int joystickRemoveFunc(const SDL_Event& e);
    int joystickAxisFunc(const SDL_Event& e);
    int joystickButtonFunc(const SDL_Event& e);
    int joystickHatFunc(const SDL_Event& e);
    T_GamePadInfo* OpenGamePad(int deviceIndex);
    T_GamePadInfo* getAxisEvent(const SDL_Event& e);
    T_GamePadInfo* getButtonEvent(const SDL_Event& e);
    T_GamePadInfo* getHatEvent(const SDL_Event& e);
    void onGamePadEvent(T_GamePadInfo* pad);
    void sdkGamePadMotorCallBack(const T_GamePadMotor* motor);  // name fixed by the design
    void RumbleGamePad(int player, uint16_t low, uint16_t high);
    // Event thread: applies the newest rumble of each player waiting.
    void RunRumbleWork();
    void ClosePads();

    std::atomic<void*> m_user;
    int m_ownWidth = 1920;
    int m_ownHeight = 720;
    int m_mouseButtons = 0;
    std::atomic<uint16_t> m_remoteX{0xFFFF};
    std::atomic<uint16_t> m_remoteY{0xFFFF};
    std::atomic<bool> m_noRemotePos{true};
    std::atomic<bool> m_cursorHidden{false};
    std::atomic<int> m_workMode{1};
    std::atomic<bool> m_enableMouse{true};
    std::atomic<bool> m_enableKeyboard{true};
    std::atomic<bool> m_enableGamePad{true};
    std::atomic<bool> m_enableMousePicture{true};
    std::atomic<bool> m_enableGamePadMotor{false};
    std::atomic<bool> m_enableClipCursor{true};
    std::atomic<bool> m_enableHookKeyboard{false};
    std::atomic<bool> m_visible{true};
    std::vector<uint8_t> m_cursorPicture;
    void* m_parent = nullptr;
    std::atomic<bool> m_open{false};
    // createWin succeeded and closeWin has not run yet (under m_busyLock).
    bool m_closePending = false;
    std::atomic<bool> m_focus{false};

    // SDL objects: touched on the SDL event thread only.
    SDL_Window* m_window = nullptr;
    SDL_Cursor* m_colorCursor = nullptr;
    SDL_Cursor* m_arrowCursor = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_texture = nullptr;
    bool m_textureDrawn = false;  // the texture's first present is done (event thread)
    std::atomic<uint32_t> m_windowId{0};
    std::atomic<unsigned long> m_nativeWindow{0};
    // The size and layout of the last frame drawn (event thread only); a new
    // size or layout re-makes the texture.
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    uint32_t m_textureFormat = SDL_PIXELFORMAT_IYUV;
    RenderProbe m_renderProbe;

    std::mutex m_rectLock;
    SDL_Rect m_rect{0, 0, 0, 0};
    SDL_Rect m_rectVideo{0, 0, 0, 0};

    // A frame waiting to be drawn, tightly packed: Y (width x height), then U
    // and V (a quarter each) or NV12's UV (half). Its planes are either the
    // link's, kept valid by `held`, or copied out of the caller's record into
    // y, u and v (buffers reused from frame to frame).
    struct FrameCopy {
        int width = 0;
        int height = 0;
        int format = 0;
        std::shared_ptr<const void> held;
        const uint8_t* planes[3] = {nullptr, nullptr, nullptr};
        std::vector<uint8_t> y, u, v;
        bool timed = false;
        FrameTiming timing;
    };
    // The window as the work posted to the event thread (draws, the remote
    // cursor, rumble) reaches it: the tasks hold this, not the window, and
    // find `owner` cleared (under `lock`) once the window is being destroyed.
    struct DrawGate {
        std::mutex lock;
        CGameWin* owner = nullptr;
    };
    // Posts `work` to the event thread, to run on this window under the
    // gate's lock, or not at all if the window is being destroyed by then.
    void PostThroughGate(std::function<void(CGameWin*)> work);
    // The frame slot: the copy waiting for the event thread (null when none),
    // whether a draw is posted for it, and spare copies whose buffers the
    // next frames reuse. Guarded by m_frameLock, which is never held while
    // copying or drawing.
    std::mutex m_frameLock;
    std::unique_ptr<FrameCopy> m_pendingFrame;
    std::vector<std::unique_ptr<FrameCopy>> m_spareFrames;
    bool m_drawPosted = false;
    uint64_t m_droppedFrames = 0;
    TimingProbe m_timingProbe;  // guarded by m_frameLock
    std::atomic<uint64_t> m_shownFrames{0};
    std::atomic<uint64_t> m_takenFrames{0};
    std::shared_ptr<DrawGate> m_drawGate;

    // The cursor slot: the newest remote position and picture not yet
    // applied, which of the two came last (applied last, so that the end
    // state is the one the messages in their order give), and whether a
    // task is posted for them. Guarded by m_cursorLock, which is never held
    // while the cursor is changed.
    struct PendingStyle {
        uint8_t type = 0;
        uint8_t hotX = 0;
        uint8_t hotY = 0;
        int length = 0;
        std::vector<uint8_t> data;  // the picture's bytes, copied
    };
    std::mutex m_cursorLock;
    bool m_posWaiting = false;
    uint16_t m_pendingX = 0;
    uint16_t m_pendingY = 0;
    std::unique_ptr<PendingStyle> m_pendingStyle;
    bool m_posCameLast = false;
    bool m_cursorPosted = false;
    // Rumble waiting: the newest (low, high) of each player index, and
    // whether a task is posted for it (under m_rumbleLock).
    std::mutex m_rumbleLock;
    std::map<int, std::pair<uint16_t, uint16_t>> m_pendingRumble;
    bool m_rumblePosted = false;

    std::atomic<GameCallBack*> m_sink{nullptr};
    std::atomic<SdkEventCallBack> m_callback;
    std::map<uint32_t, Handler> m_handlers;
    int m_lastMouseX = 0;
    int m_lastMouseY = 0;

    std::mutex m_heldKeyLock;
    std::list<T_KeyboardEvent> m_heldKeys;
    // Under m_heldKeyLock: the keys whose press was sent and not yet their
    // release, by virtual-key code. A release is only sent for one of them.
    std::vector<bool> m_sentDown = std::vector<bool>(256, false);
    // Event thread: an Alt press not yet sent (0 for none), and whether the
    // keyboard left the window (or a grab took the pointer) since it was pressed.
    uint32_t m_heldBackKey = 0;
    bool m_heldBackLeft = false;
    // Event thread: whether SDL made that press itself and the window
    // system's press of it has not come yet (see keyDownFunc).
    bool m_heldBackMade = false;
    // Event thread: a taken Alt press (see above) that the player still
    // holds while the focus went away and came back (0 for none), and
    // whether the window system brought the key event SDL reads next.
    uint32_t m_takenKeyHeld = 0;
    bool m_playerKey = false;
    // Event thread: whether the window system brought the button event SDL
    // reads next, and the window system's times of the key and the button
    // event it brought last.
    bool m_playerButton = false;
    uint32_t m_keyTime = 0;
    uint32_t m_buttonTime = 0;
    // Event thread: the window system's time of the movement SDL reports
    // next (see OnPlayerMotion; 0: none).
    uint32_t m_motionTime = 0;
    // The window system's time at which the mouse and the keyboard were last
    // switched on again (0: none since the last input handled after it), and
    // switched off before that (0: off from the start). A press or movement
    // the player made while they were off is handled only later, when the
    // event thread gets to it: it is dropped by its time, not let through
    // because they are on by then; one made before the switch-off is the
    // game's.
    std::atomic<uint32_t> m_mouseOnTime{0};
    std::atomic<uint32_t> m_keyboardOnTime{0};
    std::atomic<uint32_t> m_mouseOffTime{0};
    std::atomic<uint32_t> m_keyboardOffTime{0};
    // Event thread: whether an input at `time` was made between the
    // switch-off at `offTime` and the switch-on at `onTime` (see above). One
    // made after the switch-on clears `onTime`: no later input is ever
    // compared with it, however long the game runs (the window system's time
    // goes round).
    static bool MadeWhileOff(const std::atomic<uint32_t>& offTime, std::atomic<uint32_t>& onTime, uint32_t time);
    // A relative movement (SDL's relative mouse mode) carries no time: the
    // window system's extension event it is read from is gone by the time it
    // is handled. Each switch of the mouse is posted to the window as well, a
    // message the window system puts after every input it sent the window
    // before: a movement handled after a switch-off's message and before the
    // message of the switch-on that follows it was made while the mouse was
    // off. The number of the last switch made (the setter's thread), and of
    // the last one whose message the event thread read, with whether that
    // one switched the mouse off.
    static constexpr uint32_t kWmMouseSwitched = 0x8001;  // WM_APP + 1: wParam the number, lParam 1 on, 0 off
    std::atomic<uint32_t> m_mouseSwitchMade{0};
    // Held by setEnableMouse across its look at the state, its switch
    // message and its store (host threads only; never the event thread).
    std::mutex m_mouseSwitchLock;
    uint32_t m_mouseSwitchRead = 0;
    bool m_mouseOffRead = false;
    // Event thread: the switch message number `number` (see above) was read;
    // an older one than the last read changes nothing.
    void OnMouseSwitchRead(uint32_t number, bool on);

    std::mutex m_padLock;
    std::map<int, T_GamePadInfo*> m_pads;
    std::map<int, int> m_players;

    SDL_Event m_lastFingerDown;
    SDL_Event m_lastMouseDown;
    // The window system's time of the player's latest key or button in the
    // game window, or of the latest message that gave it the keyboard (event
    // thread): what the game answers when it takes the keyboard.
    uint32_t m_inputTime = 0;

    // Calls in flight (frames, messages, event handlers).
    std::mutex m_busyLock;
    std::condition_variable m_busyCv;
    int m_busy = 0;
};
