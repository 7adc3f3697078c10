#include "GameSDLSingleton.h"

#include <SDL2/SDL_syswm.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "GameDispatch.h"
#include "GameKeyMap.h"
#include "GameWin.h"
#include "InputPackets.h"
#include "childwindow.h"
#include "displaymodes.h"
#include "tracery.h"

namespace {
std::once_flag g_once;
// Set by tests before the event thread starts.
std::function<void()> g_beforeInitProbe;
std::atomic<CGameSDLSingleton*> g_sdlSingleton{nullptr};

// The longest the event thread sleeps between two looks at SDL while a game
// window is open: bounds how late a pad plugged in is seen while nothing
// else happens. Input, tasks and X events wake it at once; half a second for
// a plug-in is well within what a player notices, and keeps an idle client
// from waking 20 times a second.
constexpr int kIdleWaitMs = 500;
// The most events handled in one pass between two runs of the queued tasks:
// enough for every event a player makes during a slow draw, and a bound
// that keeps a flood of events from holding up a waiting caller for long.
constexpr int kEventsPerPass = 256;

bool IsPadRoutedEvent(uint32_t type) {
    switch (type) {
    case SDL_JOYAXISMOTION:
    case SDL_CONTROLLERAXISMOTION:
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
    case SDL_JOYHATMOTION:
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        return true;
    default:
        return false;
    }
}
}  // namespace

CGameSDLSingleton* CGameSDLSingleton::GetInstance() {
    std::call_once(g_once, [] {
        g_sdlSingleton = new CGameSDLSingleton();
        // The event thread runs: it is stopped at the exit. What SDL and the
        // window system register for the exit while the thread initialises
        // SDL comes later; the thread moves the exit work before it then.
        CGameDispatch::RunExitWorkAtExit(CGameDispatch::ExitSite::SdlStart);
    });
    return g_sdlSingleton.load();
}

CGameSDLSingleton* CGameSDLSingleton::Existing() { return g_sdlSingleton.load(); }

bool CGameSDLSingleton::DisplayLost() const { return m_display && win::DisplayLost(m_display); }

CGameSDLSingleton::CGameSDLSingleton() {
    m_running = false;
    m_hook = nullptr;
    for (uint32_t c = 'A'; c <= 'Y'; ++c) m_hookLetters.push_back(c);
    m_wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_wakeFd < 0) LOG_ERROR("eventfd failed, errno = %d; the event thread polls", errno);
    // SDL is initialised on the event thread, the first thing it does. The
    // first session is made while its host starts (the client before its
    // portal page loads), and SDL is needed only once there is a game
    // window: nothing waits for it here. What needs SDL either runs on the
    // event thread, after the initialisation, or waits for it
    // (AwaitSdlInit).
    // SDL's start registers extensions on its X connections while the
    // caller and the session's threads go on, and they open and close
    // connections of their own (the display-mode queries of the login and
    // the link's statistics). libXext's process-wide record of connections
    // with an extension is made and destroyed without a lock by the first and
    // the last of them: it is made here, before any other thread of the
    // library uses X, on a connection kept for good, so that it is never
    // destroyed beside SDL's start.
    win::HoldXExtensionRecord();
    std::lock_guard<std::mutex> lock(m_taskLock);
    StartEventLoopLocked();
}

void CGameSDLSingleton::SetBeforeInitProbe(std::function<void()> probe) { g_beforeInitProbe = std::move(probe); }

void CGameSDLSingleton::AwaitSdlInit() {
    if (m_sdlInitDone || IsSdlThread()) return;
    std::unique_lock<std::mutex> lock(m_taskLock);
    m_taskCv.wait(lock, [this] { return m_sdlInitDone.load(); });
}

bool CGameSDLSingleton::IsSdlReady() {
    AwaitSdlInit();
    return m_sdlReady;
}

void CGameSDLSingleton::InitSdl() {
    if (g_beforeInitProbe) g_beforeInitProbe();
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "1");
    // The host process keeps its own signal handling.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // SDL would grab the pointer when it handles a press in the game and
    // let it go when it handles the release; handled late (a busy event
    // thread), the grab starts after the release and takes the player's
    // next click on another window (the host's title bar). Between a press
    // and its release the X server holds the pointer for the game window
    // anyway.
    SDL_SetHint(SDL_HINT_MOUSE_AUTO_CAPTURE, "0");
    // A click into an inactive game window is the game's as well: SDL would
    // drop a press that comes within moments of the window's focus, as it
    // does when a window manager focuses the window on that very press.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_LogSetPriority(SDL_LOG_CATEGORY_APPLICATION, SDL_LOG_PRIORITY_ERROR);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_EVENTS) != 0) {
        LOG_ERROR("Could not initialize SDL - %s ", SDL_GetError());  // log text fixed by the design
    } else {
        m_sdlReady = true;
        // Parent-window resizes arrive as system events.
        SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
        win::SetKeyStateProvider(&CGameSDLSingleton::SdlKeyDown);
        PublishInputState();
        // Before what SDL and the window system registered for the exit
        // meanwhile: the event thread ends first.
        CGameDispatch::MoveExitWorkFirst();
    }
    std::lock_guard<std::mutex> lock(m_taskLock);
    m_sdlInitDone = true;
    m_taskCv.notify_all();
}

bool CGameSDLSingleton::SdlKeyDown(int vk) {
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (!state) return false;
    // A code some keys share (keypad Enter and Enter, say) is down while any
    // of its keys is.
    for (SDL_Scancode sc : VirtualKeyToScancodes(static_cast<uint32_t>(vk))) {
        if (sc > 0 && sc < count && state[sc] != 0) return true;
    }
    return false;
}

void CGameSDLSingleton::PublishInputState() {
    if (!m_sdlReady) return;
    int count = 0;
    const Uint8* state = SDL_GetKeyboardState(&count);
    if (state) {
        count = std::min(count, static_cast<int>(SDL_NUM_SCANCODES));
        for (int sc = 0; sc < count; ++sc) {
            if (state[sc] == m_keysSeen[sc]) continue;
            m_keysSeen[sc] = state[sc];
            m_keysDown[sc].store(state[sc]);
        }
    }
    m_modState.store(static_cast<uint32_t>(SDL_GetModState()));
    m_padCount.store(std::max(SDL_NumJoysticks(), 0));
}

int16_t CGameSDLSingleton::KeyState(int vk) {
    AwaitSdlInit();
    if (!m_sdlReady) return 0;
    const bool here = IsSdlThread();
    const uint32_t mods = here ? static_cast<uint32_t>(SDL_GetModState()) : m_modState.load();
    bool on = false;
    if (vk == inputpacket::kVkCapital) on = (mods & KMOD_CAPS) != 0;
    if (vk == inputpacket::kVkNumLock) on = (mods & KMOD_NUM) != 0;
    bool down = false;
    if (here) {
        down = SdlKeyDown(vk);
    } else {
        // A code some keys share is down while any of its keys is.
        for (SDL_Scancode sc : VirtualKeyToScancodes(static_cast<uint32_t>(vk))) {
            if (sc > 0 && sc < SDL_NUM_SCANCODES && m_keysDown[sc].load() != 0) down = true;
        }
    }
    return static_cast<int16_t>((on ? 1 : 0) | (down ? 0x8000 : 0));
}

int CGameSDLSingleton::PadCount() {
    AwaitSdlInit();
    if (!m_sdlReady) return 0;
    if (IsSdlThread()) return std::max(SDL_NumJoysticks(), 0);
    return m_padCount.load();
}

void CGameSDLSingleton::AddWindow(uint32_t windowId, CGameWin* window) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_registryLock);
        m_windows[windowId] = window;
    }
    // A window may gain focus between its creation and its registration; that
    // event found no window. Hand it the focus it already has.
    RunOnSdlThread([this, windowId] {
        SDL_Window* sdlWindow = SDL_GetWindowFromID(windowId);
        if (sdlWindow && !m_display) {
            SDL_SysWMinfo info;
            SDL_VERSION(&info.version);
            if (SDL_GetWindowWMInfo(sdlWindow, &info) && info.subsystem == SDL_SYSWM_X11) {
                m_display = info.info.x11.display;
                // The X server going away ends the process by the host's own
                // road, not from this thread (see KeepProcessOnDisplayLoss).
                win::KeepProcessOnDisplayLoss(m_display);
            }
        }
        if (!sdlWindow || SDL_GetKeyboardFocus() != sdlWindow) return;
        std::lock_guard<std::recursive_mutex> lock(m_registryLock);
        auto it = m_windows.find(windowId);
        if (it == m_windows.end() || it->second->HasFocus()) return;
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_WINDOWEVENT;
        e.window.event = SDL_WINDOWEVENT_FOCUS_GAINED;
        e.window.windowID = windowId;
        e.window.timestamp = SDL_GetTicks();
        m_focusedId = windowId;
        it->second->OnSdlEvent(e);
    });
}

void CGameSDLSingleton::RemoveWindow(uint32_t windowId) {
    std::lock_guard<std::recursive_mutex> lock(m_registryLock);
    auto it = m_windows.find(windowId);
    if (it != m_windows.end()) m_windows.erase(it);
}

bool CGameSDLSingleton::HasWindow(uint32_t windowId) {
    std::lock_guard<std::recursive_mutex> lock(m_registryLock);
    return m_windows.count(windowId) != 0;
}

void CGameSDLSingleton::ReplayJoystickAdded(uint32_t windowId) {
    // The window opens joysticks, which is SDL work: replay on the event thread.
    RunOnSdlThread([this, windowId] {
        std::lock_guard<std::recursive_mutex> lock(m_registryLock);
        auto it = m_windows.find(windowId);
        if (it == m_windows.end()) return;
        for (const StoredPad& stored : m_padEvents) {
            // Device indexes move as pads come and go: hand the pad's index of now.
            SDL_Event e = stored.event;
            for (int i = 0; i < SDL_NumJoysticks(); ++i) {
                if (SDL_JoystickGetDeviceInstanceID(i) == stored.instanceId) {
                    e.jdevice.which = i;
                    it->second->OnSdlEvent(e);
                    break;
                }
            }
        }
    });
}

size_t CGameSDLSingleton::StoredPadEventCount() {
    std::lock_guard<std::recursive_mutex> lock(m_registryLock);
    return m_padEvents.size();
}

size_t CGameSDLSingleton::QueuedTaskCount() {
    std::lock_guard<std::mutex> lock(m_taskLock);
    return m_tasks.size();
}

void CGameSDLSingleton::StartEventLoop() {
    std::lock_guard<std::mutex> lock(m_taskLock);
    StartEventLoopLocked();
}

bool CGameSDLSingleton::StartEventLoopLocked() {
    if (m_running) return true;
    if (m_stoppedForExit) return false;
    // The thread of a loop that ended (on SDL_QUIT) has nothing left to do
    // but return: it no longer takes the task lock.
    if (m_thread.joinable()) m_thread.join();
    m_running = true;
    m_loopReturned = false;
    m_thread = std::thread([this] { winProcLoop(); });
    return true;
}

void CGameSDLSingleton::WakeLocked() {
    m_taskCv.notify_all();
    if (m_wakeFd >= 0) {
        const uint64_t one = 1;
        ssize_t written = write(m_wakeFd, &one, sizeof(one));
        (void)written;  // fails only when the count is full, which wakes the thread as well
    }
}

void CGameSDLSingleton::DropTasksLocked() {
    for (const std::shared_ptr<Task>& t : m_tasks) {
        t->dropped = true;
        t->done = true;
    }
    if (!m_tasks.empty()) LOG_WARNING("process exit: %zu tasks for the event thread dropped", m_tasks.size());
    m_tasks.clear();
    m_taskCv.notify_all();
}

bool CGameSDLSingleton::StopEventLoopForExit(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_taskLock);
    m_stoppedForExit = true;
    m_stopRequested = true;
    WakeLocked();
    // Called by the event thread (a task or a host callback ending the
    // process): the loop ends when that returns, if ever, so nothing queued
    // runs; their callers have their answer now.
    if (IsSdlThread()) {
        DropTasksLocked();
        return false;
    }
    if (!m_taskCv.wait_for(lock, timeout, [this] { return !m_running && m_loopReturned; })) {
        // The thread is held (a host callback that does not return): what
        // waits for it would wait with it.
        DropTasksLocked();
        return false;
    }
    // Done with the library's work, the thread is left to end by itself: what
    // other libraries do as a thread ends (the GL library's per-thread data)
    // may wait for a lock that the thread calling exit() holds, when the exit
    // came from inside that library (a toolkit drawing while it found the X
    // server gone); a join would then wait for good.
    if (m_thread.joinable()) m_thread.detach();
    return true;
}

bool CGameSDLSingleton::IsSdlThread() const {
    return m_sdlThread.load() == std::this_thread::get_id();
}

bool CGameSDLSingleton::RunOnSdlThread(const std::function<void()>& fn) { return RunOnSdlThread(fn, nullptr); }

bool CGameSDLSingleton::RunOnSdlThread(const std::function<void()>& fn, TaskTiming* timing) {
    if (IsSdlThread()) {
        if (timing) timing->posted = timing->awake = timing->started = std::chrono::steady_clock::now();
        fn();
        PublishInputState();
        return m_sdlReady;
    }
    auto task = std::make_shared<Task>();
    task->fn = fn;
    task->timing = timing;
    std::unique_lock<std::mutex> lock(m_taskLock);
    if (timing) timing->posted = std::chrono::steady_clock::now();
    // Once stopped for the exit nothing new runs, even while the thread is
    // still there (finishing its pass, or held for good).
    if (m_stoppedForExit || !StartEventLoopLocked()) return false;
    m_tasks.push_back(task);
    WakeLocked();
    m_taskCv.wait(lock, [&] { return task->done; });
    return m_sdlReady && !task->dropped;
}

void CGameSDLSingleton::PostToSdlThread(std::function<void()> fn) {
    auto task = std::make_shared<Task>();
    task->fn = std::move(fn);
    std::lock_guard<std::mutex> lock(m_taskLock);
    if (m_stoppedForExit || !StartEventLoopLocked()) return;  // the process is exiting
    m_tasks.push_back(std::move(task));
    WakeLocked();
}

bool CGameSDLSingleton::RunTasks() {
    // The tasks queued now (those posted meanwhile wait for the next pass,
    // after the events), taken one at a time: a task not yet run stays in
    // the queue, where a stop for the exit that gives up on a task holding
    // the thread (one that runs a host callback) finds and drops it.
    size_t count = 0;
    {
        std::lock_guard<std::mutex> lock(m_taskLock);
        count = m_tasks.size();
    }
    if (count == 0) return false;
    for (size_t i = 0; i < count; ++i) {
        std::shared_ptr<Task> t;
        {
            std::lock_guard<std::mutex> lock(m_taskLock);
            if (m_tasks.empty()) break;  // dropped meanwhile
            t = m_tasks.front();
            m_tasks.pop_front();
        }
        if (t->timing) {
            t->timing->started = std::chrono::steady_clock::now();
            t->timing->awake = std::max(t->timing->posted, m_wokeAt);
        }
        t->fn();
        // What the task changed is seen by its caller once it returns.
        PublishInputState();
        {
            std::lock_guard<std::mutex> lock(m_taskLock);
            t->done = true;
        }
        m_taskCv.notify_all();
    }
    return true;
}

void CGameSDLSingleton::winProcLoop() {
    m_sdlThread = std::this_thread::get_id();
    if (!m_sdlInitDone) InitSdl();
    LOG_INFO("winProcLoop into");  // log text fixed by the design
    m_focusedId = -1;
    SDL_Event event;
    for (;;) {
        RunTasks();
        if (m_stopRequested) break;
        // Every event waiting is handled before the next tasks run. While
        // frames come without pause a draw is queued at each pass, and one
        // event per pass would let the player's input queue up behind the
        // pictures, a whole present late per event.
        int handled = 0;
        bool quit = false;
        while (m_sdlReady && handled < kEventsPerPass) {
            // Each look at the queue reads the window system's input into
            // SDL's state first: published before the event is handled, so
            // that what a handler tells another thread matches what it reads.
            const bool got = SDL_PollEvent(&event) != 0;
            PublishInputState();
            if (!got) break;
            if (event.type == SDL_QUIT) {
                quit = true;
                break;
            }
            Dispatch(event);
            ++handled;
        }
        if (quit) {
            SDL_Delay(1);
            break;
        }
        if (handled == 0) WaitForWork();
    }
    // Hand over: run what is queued; once the queue is empty, this thread
    // stops being the event thread and the loop counts as stopped in one step
    // under the task lock. A task that arrives meanwhile is run here; one that
    // arrives afterwards starts a new loop, which therefore always finds the
    // thread id of the old one cleared and never runs beside it.
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(m_taskLock);
            if (m_tasks.empty()) {
                m_sdlThread = std::thread::id();
                m_running = false;
                m_taskCv.notify_all();  // a stop for the exit waits for this
                break;
            }
        }
        RunTasks();
    }
    LOG_INFO("winProcLoop exit");
    // The thread is not SDL's own: free what SDL keeps per thread.
    SDL_TLSCleanup();
    std::lock_guard<std::mutex> lock(m_taskLock);
    m_loopReturned = true;
    m_taskCv.notify_all();  // a stop for the exit waits for this
}

void CGameSDLSingleton::WaitForWork() {
    if (m_wakeFd < 0) {
        std::unique_lock<std::mutex> lock(m_taskLock);
        if (m_tasks.empty()) m_taskCv.wait_for(lock, std::chrono::milliseconds(1));
        m_wokeAt = std::chrono::steady_clock::now();
        return;
    }
    // Not SDL's own wait: without a window it polls every millisecond, and
    // its wake-up is an X message to one of its windows, which the host may
    // have destroyed along with its own window (an X error ends the process).
    pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = pollfd{m_wakeFd, POLLIN, 0};
    int timeoutMs = kIdleWaitMs;
    bool anyWindow = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_registryLock);
        anyWindow = !m_windows.empty();
    }
    // Without a game window nothing needs a timed look at SDL: pad input has
    // no window to go to, and a pad plugged in meanwhile is found at the next
    // look, which the task that opens a window brings (its arrival then goes
    // to that window or is kept for it).
    if (!anyWindow) timeoutMs = -1;
    if (m_sdlReady) {
        // Pads are read by polling only.
        if (anyWindow && SDL_NumJoysticks() > 0) timeoutMs = 1;
        if (m_display && !win::DisplayLost(m_display)) {
            // Sends what is still buffered; an event already read from the
            // connection would not show on it.
            if (win::DisplayPendingEvents(m_display) > 0) return;
            fds[count++] = pollfd{win::DisplayFd(m_display), POLLIN, 0};
        }
    }
    const int ready = poll(fds, count, timeoutMs);
    m_wokeAt = std::chrono::steady_clock::now();
    if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        uint64_t posted = 0;
        ssize_t got = read(m_wakeFd, &posted, sizeof(posted));
        (void)got;  // the tasks themselves are in the queue
    }
}

void CGameSDLSingleton::Dispatch(SDL_Event& event) {
    const uint32_t type = event.type;
    if (type == SDL_SYSWMEVENT) {
        DispatchSysWm(event);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_registryLock);
    if (type == SDL_WINDOWEVENT) {
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
            m_focusedId = event.window.windowID;
        } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            auto lost = m_windows.find(event.window.windowID);
            if (lost != m_windows.end() && lost->second->KeepFocusFromHost()) return;
            m_focusedId = -1;
        }
    }
    if (type == SDL_JOYDEVICEADDED || type == SDL_JOYDEVICEREMOVED) {
        LOG_TRACE("window id = %d curID = %d type = %d event = %d", event.jdevice.which,
                  static_cast<int>(m_focusedId.load()), type, event.window.event);
        if (type == SDL_JOYDEVICEADDED) {
            // An added event names a device index, a removed one an instance id:
            // keep the instance id so that the removal finds its pad.
            m_padEvents.push_back(StoredPad{event, SDL_JoystickGetDeviceInstanceID(event.jdevice.which)});
        } else {
            m_padEvents.remove_if([&](const StoredPad& p) { return p.instanceId == event.jdevice.which; });
        }
        for (auto& w : m_windows) w.second->OnSdlEvent(event);
        return;
    }
    if (IsPadRoutedEvent(type)) {
        int64_t focused = m_focusedId.load();
        if (focused < 0) return;
        auto it = m_windows.find(static_cast<uint32_t>(focused));
        if (it != m_windows.end()) it->second->OnSdlEvent(event);
        return;
    }
    // The window id follows the type and the time stamp in every event that
    // has one.
    uint32_t windowId = event.window.windowID;
    auto it = m_windows.find(windowId);
    if (it == m_windows.end() && windowId == 0 && (type == SDL_KEYDOWN || type == SDL_KEYUP)) {
        // Keys read while the window system's focus was briefly on the host
        // window (see KeepFocusFromHost) name no window; they are the game's
        // that keeps its focus.
        for (auto w = m_windows.begin(); w != m_windows.end(); ++w) {
            if (w->second->HasFocus()) {
                it = w;
                break;
            }
        }
    }
    if (it == m_windows.end() && windowId == 0 && type == SDL_MOUSEBUTTONUP) {
        // A release made after the pointer left the window it was pressed
        // in (the window system still brings it there) names no window: it
        // is the game's that holds the button down.
        for (auto w = m_windows.begin(); w != m_windows.end(); ++w) {
            if (w->second->HoldsButton(event.button.button)) {
                it = w;
                break;
            }
        }
    }
    if (it == m_windows.end()) {
        if (type != SDL_MOUSEMOTION) {
            // Log text fixed by the design.
            LOG_TRACE("unfined window id = %d curID = %d type = %d event = %d class = %d", windowId,
                      static_cast<int>(m_focusedId.load()), type, event.window.event,
                      static_cast<int>(m_windows.size()));
        }
        return;
    }
    it->second->OnSdlEvent(event);
}

void CGameSDLSingleton::DispatchSysWm(const SDL_Event& event) {
    const SDL_SysWMmsg* msg = event.syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return;
    win::NativeEvent native;
    const bool read = win::ReadNativeEvent(&msg->msg.x11.event, &native);
    std::lock_guard<std::recursive_mutex> lock(m_registryLock);
    for (auto& w : m_windows) {
        CGameWin* gameWin = w.second;
        // A core motion, or the pointer's crossing of the window's edge,
        // comes right before SDL's movement made of it (an extension's
        // motion comes after, without a time); any other event of the window
        // system's ends what it tells.
        const bool moved = (native.kind == win::NativeEvent::Motion && !native.generic) ||
                           native.kind == win::NativeEvent::Crossing || native.kind == win::NativeEvent::PointerTaken;
        const bool motion = read && moved && gameWin->GetNativeWindow() == native.window;
        gameWin->OnPlayerMotion(motion ? native.time : 0);
        if (!read || gameWin->GetParentWindow() == 0) continue;
        switch (native.kind) {
        case win::NativeEvent::HostConfigured:
            // The parent's own size, or a move of a window that holds it
            // (the game window itself is not one of them).
            if (gameWin->GetParentWindow() == native.window)
                gameWin->OnParentResized(native.width, native.height);
            else if (gameWin->GetNativeWindow() != native.window)
                gameWin->OnHostWindowChanged(false);
            break;
        case win::NativeEvent::HostReparented:
            gameWin->OnHostWindowChanged(true);
            break;
        case win::NativeEvent::Destroyed:
            // A game window that the window itself did not destroy: the host
            // destroyed its parent, and the window system the game window
            // with it. (Told by the game window, not the parent: a parent's
            // id comes back for a window of another connection once the
            // host's connection closed, and a late notice of the old one must
            // not close a new game window.)
            if (gameWin->GetNativeWindow() == native.window) gameWin->OnParentDestroyed();
            break;
        case win::NativeEvent::Message:
            // Posted to the host's window, which on the window system is the
            // game window's parent.
            if (gameWin->GetNativeWindow() == native.window)
                gameWin->OnWindowMessage(native.message, native.wParam, native.lParam, native.time);
            break;
        case win::NativeEvent::Input:
            // Read before the toolkit's own event of the same input.
            if (gameWin->GetNativeWindow() == native.window) gameWin->OnPlayerInput(native.time, native.key);
            break;
        case win::NativeEvent::FocusLeft:
        case win::NativeEvent::PointerTaken:
            // Read before the key releases SDL makes of a focus loss, and
            // before the key releases that follow a grab of the pointer.
            if (gameWin->GetNativeWindow() == native.window) gameWin->OnInputTaken();
            break;
        default:
            break;
        }
    }
}

bool CGameSDLSingleton::InstallKeyboardHook() {
    if (m_hook) return true;
    m_hook = win::InstallLowLevelKeyboardHook(&CGameSDLSingleton::KeyboardHookProc);
    if (!m_hook) {
        LOG_ERROR("SetWindowsHookEx is error. code = %ld", win::LastKeyHookError());  // log text fixed by the design
        return false;
    }
    return true;
}

bool CGameSDLSingleton::RemoveKeyboardHook() {
    if (m_hook && win::RemoveLowLevelKeyboardHook(m_hook)) m_hook = nullptr;
    return true;
}

intptr_t CGameSDLSingleton::KeyboardHookProc(int code, uintptr_t message, const win::KeyHookRecord* record) {
    if (code == win::KEYHOOK_ACTION && record) {
        bool press = message == win::KEYHOOK_WM_KEYDOWN || message == win::KEYHOOK_WM_SYSKEYDOWN;
        bool release = message == win::KEYHOOK_WM_KEYUP || message == win::KEYHOOK_WM_SYSKEYUP;
        if ((press || release) && GetInstance()->FilterHookKey(record->vkCode, record->flags, press) == 1) return 1;
    }
    return 0;  // on to the next hook
}

int CGameSDLSingleton::FilterHookKey(uint32_t vk, uint32_t flags, bool down) {
    std::lock_guard<std::recursive_mutex> lock(m_registryLock);
    CGameWin* target = nullptr;
    for (auto& w : m_windows) {
        if (w.second->GetEnableHookKeyboard() && w.second->HasFocus()) {
            target = w.second;
            break;
        }
    }
    if (!target) return 0;
    if (!down) {
        if (vk == 0x5B && m_winKeyDown) {
            LOG_INFO("Filter LWin up");
            m_winKeyDown = false;
            target->InjectKey(vk, false);
            return 1;
        }
        if (vk == 0x5C && m_winKeyDown) {
            m_winKeyDown = false;
            LOG_INFO("Filter RWin up");
            target->InjectKey(vk, false);
            return 1;
        }
        return 0;
    }
    const bool winDown = win::IsKeyPhysicallyDown(0x5B) || win::IsKeyPhysicallyDown(0x5C);
    if (vk == 0x53 && winDown && win::IsKeyPhysicallyDown(0x10)) {
        if (!target->InjectKey(vk, true)) return 0;
        LOG_INFO("Filter win+shift + s down");  // log text fixed by the design
        return 1;
    }
    if (vk == 0x09 && (flags & win::KEYHOOK_FLAG_ALTDOWN)) {
        if (!target->InjectKey(vk, true)) return 0;
        LOG_INFO("Filter Alt + Tab down");
        target->InjectKey(vk, false);
        LOG_INFO("Filter Alt + Tab up");
        return 1;
    }
    if (vk == 0x5B || vk == 0x5C) {
        if (m_winKeyDown) return 0;
        if (!target->InjectKey(vk, true)) return 0;
        if (vk == 0x5B) LOG_INFO("Filter LWin down");
        else LOG_INFO("Filter RWin down");
        m_winKeyDown = true;
        return 1;
    }
    if (m_winKeyDown) {
        for (uint32_t letter : m_hookLetters) {
            if (letter != vk) continue;
            if (!target->InjectKey(vk, true)) return 0;
            LOG_INFO("Filter Win + %d down", vk);
            target->InjectKey(vk, false);
            LOG_INFO("Filter Win + %d up", vk);
            return 1;
        }
    }
    return 0;
}
