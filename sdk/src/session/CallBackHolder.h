// CCallBackHolder: a session's way to its host and to its main game window.
//
// Types 0 to 2 go to the host's SdkEventCallBack with the host's user pointer;
// window kinds 0 to 3 go to the main window's OnMessage. Nothing is delivered
// while the holder is disabled or while the callback (or window) is null.
//
// Delivery guarantee: SetEnable(false) returns only when no delivery of this
// holder is running on another thread, and none starts afterwards. So once a
// window close or an un-initialisation (which disable the holder) has
// returned, the host's callback is not running for this session and will not
// run until the holder is enabled again, and no message reaches a window that
// is about to be deleted. A callback may itself disable the holder (for
// example by stopping the game): its own delivery is not waited for.
//
// Deliveries of different threads may run at the same time; no lock is held
// while the host's callback runs.
#pragma once

#include "GameMsgCallBack.h"
#include "winkqsdk.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CCallBackHolder {
public:
    CCallBackHolder() = default;
    ~CCallBackHolder();
    CCallBackHolder(const CCallBackHolder&) = delete;
    CCallBackHolder& operator=(const CCallBackHolder&) = delete;

    void SetCallBack(SdkEventCallBack callback, void* user);
    void SetWindow(CGameMsgCallBack* window);
    // Drops the window reference when it is this window (one that is about to
    // be deleted), whichever window is the session's main window by now.
    void ForgetWindow(CGameMsgCallBack* window);
    // Enabling takes effect at once; disabling waits as described above.
    void SetEnable(bool enable);
    // Disables without waiting: no delivery starts once this has returned,
    // but one already running on another thread may still be finishing (a
    // later SetEnable(false) waits for it). For a thread that must not wait
    // for others: the SDL event thread, which deliveries in flight may wait
    // for.
    void SwitchOff() { m_enabled.store(false); }
    bool IsEnabled() const { return m_enabled.load(); }
    // A delivery of some holder is running on the calling thread: the caller
    // is inside a host callback or a window message, on a library thread.
    static bool DeliveringOnThisThread();
    // Runs `work` on the calling thread once no delivery of any holder runs
    // on it: at once when none does, else when the outermost one has
    // returned and no longer touches its holder (which `work` may delete).
    // For what a host callback asks for that waits for the callback's own
    // thread. A thread that never returns from its delivery (the host exits
    // there) never runs it.
    static void AfterDeliveries(std::function<void()> work);

    // One delivery, or one run of them, under way on a thread: kept in its
    // own frame and linked to the ones it runs inside.
    struct DeliveryMark {
        const CCallBackHolder* holder;  // null for a run
        const DeliveryMark* outer;
    };
    // Marks a run of deliveries on the calling thread (one status raised to
    // the hosts of several sessions, by a thread whose work a callback may
    // wait for): work asked for inside it with AfterDeliveries waits until
    // the outermost run or delivery has returned, as for one delivery.
    class DeliveryRun {
    public:
        DeliveryRun();
        ~DeliveryRun();
        DeliveryRun(const DeliveryRun&) = delete;
        DeliveryRun& operator=(const DeliveryRun&) = delete;

    private:
        const DeliveryMark m_mark;
    };

    // Host callback types 0 to 2.
    void OnStatusEvent(int code, const char* text, int length);
    // A status event that counts only while `due` says so. `due` is asked
    // within the delivery, once it counts as running and the host's callback
    // has been read: a thread that disables the holder either waits for a
    // delivery whose `due` said yes, or `due` sees what that thread changed
    // before disabling. The event goes to the callback set when it was asked.
    // True when `due` said yes (the event then went to the host's callback,
    // if one is set).
    bool OnStatusEventIf(int code, const char* text, int length, const std::function<bool()>& due);
    void OnNetworkInfo(const char* json, int length);
    void OnData(const void* data, int length);

    // Window kinds 0 to 3. A frame may come with a share in what holds its
    // planes (see CGameMsgCallBack::OnVideoFrame).
    void OnVideoFrame(const T_VideoFrame& frame, const std::shared_ptr<const void>& planes = nullptr);
    void OnMousePos(uint16_t x, uint16_t y);
    void OnCursorImage(uint8_t type, uint8_t hotX, uint8_t hotY, const uint8_t* data, int32_t length);
    void OnGamePadRumble(uint8_t index, uint16_t left, uint16_t right, uint16_t low, uint16_t high);

private:
    class Delivery;
    bool DeliverToHost(int type, void* record, const std::function<bool()>* due = nullptr);
    void DeliverToWindow(int kind, void* record);
    // Runs `call` with the window, within one delivery, if deliveries are on
    // and a window is set.
    template <typename Call>
    void CallWindow(Call call);

    std::mutex m_mutex;  // guards the three references and the idle wait
    std::condition_variable m_idle;
    CGameMsgCallBack* m_window = nullptr;
    SdkEventCallBack m_callback = nullptr;
    void* m_user = nullptr;
    std::atomic<bool> m_enabled{false};
    std::atomic<int> m_inFlight{0};
};
