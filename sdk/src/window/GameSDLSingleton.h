// The process-wide owner of SDL: initialises it once, runs the one SDL event
// thread of the process and hands every event to the game window it belongs
// to, keeps the pad-plugged events so that a window created later learns of the
// pads already attached, and owns the process-wide keyboard hook.
//
// Every SDL call of the library runs on the event thread: windows hand their
// SDL work to it with RunOnSdlThread (synchronous; run inline when already on
// the thread). SDL is initialised on that thread when the singleton is created.
//
// The thread sleeps while nothing happens: it waits for input on SDL's
// window-system connection and for a posted task, bounded by a short time so that a pad
// plugged in is seen soon. While pads are attached it polls them. Each pass
// runs the queued tasks, then every event waiting (up to a bound), so input
// is never held up by more than one draw however fast frames come.
//
// The event thread is the singleton's own (never detached): the library's
// exit work stops and joins it before the process's libraries are torn down
// (StopEventLoopForExit), and no loop starts after that.
//
// The registry lock is held while a window handles an event and while the hook
// filter runs, so once RemoveWindow has returned no handler runs on that window
// any more (unless it is called by that handler itself). It is recursive: a
// host may create a game window from inside a window callback, which runs
// under it (the session defers a close asked for there).
//
// What other threads ask of SDL's input state (the keys held, the lock keys,
// the number of pads) they read from values the event thread publishes each
// time SDL may have changed them (after every look at SDL's queue and after
// every task), so no such question waits for the event thread, which may be
// busy in a host callback for as long as the host likes.
#pragma once

#include <SDL2/SDL.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "keyhook.h"

class CGameWin;

class CGameSDLSingleton {
public:
    static CGameSDLSingleton* GetInstance();
    // The instance without creating one: null before the first GetInstance.
    static CGameSDLSingleton* Existing();
    // Event thread: whether SDL's connection to the window system was lost
    // (the X server went away). Nothing is drawn on it any more: the
    // drawing library would write to a server that is gone.
    bool DisplayLost() const;

    // Registers the window under its SDL window id, replacing any other.
    void AddWindow(uint32_t windowId, CGameWin* window);
    void RemoveWindow(uint32_t windowId);
    // Whether a window is registered under the id (for checks).
    bool HasWindow(uint32_t windowId);
    // Hands every stored pad-plugged event, oldest first, to the window
    // registered under the id (runs the window's handlers on the event thread).
    void ReplayJoystickAdded(uint32_t windowId);
    // Starts the event thread when it is not running.
    void StartEventLoop();
    // For the process's exit: ends the loop (the tasks already queued still
    // run), waits up to `timeout` for the thread to end and joins it. No loop
    // starts afterwards: later tasks are dropped and RunOnSdlThread answers
    // false at once, also while the thread is still there. False when the
    // thread did not end in time (it is left running, held by a host
    // callback that does not return): the tasks still queued are dropped
    // then, and their RunOnSdlThread answers false instead of waiting for
    // it. On the event thread itself (an exit from a host callback) it
    // marks the loop to end and drops the queued tasks the same way.
    bool StopEventLoopForExit(std::chrono::milliseconds timeout);
    // Whether StopEventLoopForExit has run.
    bool IsStoppedForExit() const { return m_stoppedForExit.load(); }

    // See keyhook.h: on this system the hook is reported as unavailable, so
    // InstallKeyboardHook logs the failure and returns false.
    bool InstallKeyboardHook();
    bool RemoveKeyboardHook();
    // 1 when the key was handed to a focused, hook-enabled game window and is to
    // be withheld from everyone else, else 0. `flags` are the hook record's.
    int FilterHookKey(uint32_t vkCode, uint32_t flags, bool down);
    static intptr_t KeyboardHookProc(int code, uintptr_t message, const win::KeyHookRecord* record);

    // Runs the function on the event thread and returns when it has run (at
    // once, inline, when called on the event thread). Starts the thread when it
    // is not running. False when SDL could not be initialised, and (without
    // running the function) once the loop was stopped for the exit or when
    // that stop drops the task (see StopEventLoopForExit).
    bool RunOnSdlThread(const std::function<void()>& fn);
    // Where a task's hand-over went (steady clock): posted, the event thread
    // awake for it (it left its wait, or was already busy when the task came)
    // and the task begun. Run inline, the three are one instant.
    struct TaskTiming {
        std::chrono::steady_clock::time_point posted, awake, started;
    };
    // As above, filling `timing` (when not null) on the way.
    bool RunOnSdlThread(const std::function<void()>& fn, TaskTiming* timing);
    // Queues the function for the event thread and returns at once (also on
    // the event thread). Tasks run in the order they were queued, posted or
    // run-and-waited alike, so a RunOnSdlThread returns after every task
    // posted before it has run. Whatever the function uses must outlive it.
    void PostToSdlThread(std::function<void()> fn);
    bool IsSdlThread() const;
    bool IsRunning() const { return m_running.load(); }
    // Whether SDL is initialised; waits for the event thread's initialisation
    // when it is still under way.
    bool IsSdlReady();

    // Physical key state as SDL's keyboard state has it (the provider the event
    // thread registers with the keyboard layer). Event thread.
    static bool SdlKeyDown(int vkCode);
    // The state of a virtual key as Windows' key-state query reports it: bit 0
    // set while its lock (Caps Lock, Num Lock) is on, 0x8000 while it is held.
    // On the event thread SDL's state of now; elsewhere the state the event
    // thread last published, without waiting for it. 0 without SDL.
    int16_t KeyState(int vkCode);
    // The number of pads SDL knows, read as KeyState is. 0 without SDL.
    int PadCount();

    // Number of stored pad-plugged events (for checks).
    size_t StoredPadEventCount();
    // Number of tasks queued for the event thread and not yet taken (for
    // checks).
    size_t QueuedTaskCount();
    // For tests: runs on the event thread before it initialises SDL (set
    // before the first GetInstance).
    static void SetBeforeInitProbe(std::function<void()> probe);

private:
    CGameSDLSingleton();
    // False once the loop was stopped for the exit.
    bool StartEventLoopLocked();
    void winProcLoop();  // name fixed by the design
    void InitSdl();
    // Off the event thread: waits until the event thread has initialised SDL
    // (or found it cannot), which it does first of all.
    void AwaitSdlInit();
    bool RunTasks();
    // Publishes SDL's keyboard, lock-key and pad state for other threads
    // (event thread).
    void PublishInputState();
    // Sleeps until SDL may have an event, a task is posted or the wait bound
    // passes. Called on the event thread once SDL's queue is empty.
    void WaitForWork();
    // Wakes the event thread from WaitForWork (task lock held).
    void WakeLocked();
    void Dispatch(SDL_Event& event);
    void DispatchSysWm(const SDL_Event& event);

    std::map<uint32_t, CGameWin*> m_windows;
    std::recursive_mutex m_registryLock;
    struct StoredPad {
        SDL_Event event;
        SDL_JoystickID instanceId;
    };
    std::list<StoredPad> m_padEvents;
    std::vector<uint32_t> m_hookLetters;
    std::atomic<bool> m_running{false};
    // Under m_taskLock: the thread of the last loop started has done all its
    // work (it only returns after this is set).
    bool m_loopReturned = true;
    // The event thread; joined before the next one starts and at the exit.
    std::thread m_thread;
    // Set under the task lock: the loop ends after its current pass.
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_stoppedForExit{false};

    // Event-thread plumbing.
    struct Task {
        std::function<void()> fn;
        bool done = false;
        bool dropped = false;  // done without running (the exit)
        TaskTiming* timing = nullptr;
    };
    // Ends every queued task without running it (their callers get false);
    // task lock held.
    void DropTasksLocked();
    std::mutex m_taskLock;
    std::condition_variable m_taskCv;
    std::deque<std::shared_ptr<Task>> m_tasks;
    std::atomic<std::thread::id> m_sdlThread{};
    std::atomic<bool> m_sdlInitDone{false};
    std::atomic<bool> m_sdlReady{false};
    // Written once for every posted task; the event thread waits on it.
    int m_wakeFd = -1;
    // When the event thread last left its wait (event thread only).
    std::chrono::steady_clock::time_point m_wokeAt;
    // SDL's X connection, known from the first window registered (event
    // thread only).
    void* m_display = nullptr;
    std::atomic<int64_t> m_focusedId{-1};

    void* m_hook = nullptr;
    bool m_winKeyDown = false;

    // SDL's input state as last published (see PublishInputState): each
    // scancode's held state, the modifier state and the number of pads; and
    // the held states last published (event thread only), so that a publish
    // writes only what changed.
    std::array<std::atomic<uint8_t>, SDL_NUM_SCANCODES> m_keysDown{};
    std::array<uint8_t, SDL_NUM_SCANCODES> m_keysSeen{};
    std::atomic<uint32_t> m_modState{0};
    std::atomic<int> m_padCount{0};
};
