// CGameClient's game windows: KQ_CreateWin, KQ_CloseWin and the close of the
// main window by a stop or an un-initialisation.
//
// The session owns every window it created; a window the host passes is
// looked up among them, by the handle CreateWin gave or by the native host
// window it was created in, so a window that the session already closed (the
// main window at the stop of a game) or never made counts as no window.
// Closing returns only when no frame, message or event of the window is
// still being delivered: the window leaves the SDL event thread's registry
// (no handler runs on it afterwards), the callback holder is disabled (waits
// for deliveries in flight), and the window's own close waits for its calls.

#include "GameClient.h"

#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "tracery.h"

CGameWin* CGameClient::CreateWin(void* parent, bool isMain, SdkEventCallBack callback, void* user) {
    LOG_TRACE("createWin start....");  // log text fixed by the design
    CloseDeferredWins();
    auto window = std::make_shared<CGameWin>(callback, user);
    window->createWin(parent);
    CGameWin* raw = window.get();
    {
        // An earlier main window is replaced, not closed; it keeps its own
        // host callback but no longer gets the session's frames.
        std::lock_guard<std::mutex> lock(m_winMutex);
        m_wins[raw] = window;
        if (isMain) m_pMainWin = raw;
    }
    if (isMain) raw->SetGameCallBack(this);
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    sdl->StartEventLoop();
    if (raw->GetWindowId() != 0) {
        sdl->AddWindow(raw->GetWindowId(), raw);
        sdl->ReplayJoystickAdded(raw->GetWindowId());
    }
    LOG_TRACE("createWin end....");
    return raw;
}

void CGameClient::SetMainWindow(CGameMsgCallBack* window) {
    std::lock_guard<std::mutex> lock(m_winMutex);
    m_pMainWin = window;
}

std::shared_ptr<CGameWin> CGameClient::FindWin(void* window) {
    if (window == nullptr) return nullptr;
    std::lock_guard<std::mutex> lock(m_winMutex);
    auto it = m_wins.find(static_cast<CGameWin*>(window));
    if (it != m_wins.end()) return it->second;
    // A host knows its own native window, not always the handle: the window
    // embedded in it answers for it (the main window first, when a replaced
    // main window shares its parent).
    std::shared_ptr<CGameWin> embedded;
    for (const auto& entry : m_wins) {
        if (entry.second->GetParentWindow() != reinterpret_cast<unsigned long>(window)) continue;
        if (static_cast<CGameMsgCallBack*>(entry.first) == m_pMainWin) return entry.second;
        if (!embedded) embedded = entry.second;
    }
    return embedded;
}

size_t CGameClient::WindowCount() {
    std::lock_guard<std::mutex> lock(m_winMutex);
    return m_wins.size();
}

bool CGameClient::CloseWin(void* window, bool isMain) {
    LOG_TRACE("closeWin start....");  // log text fixed by the design
    CloseDeferredWins();
    std::shared_ptr<CGameWin> owned;
    if (window != nullptr) {
        std::lock_guard<std::mutex> lock(m_winMutex);
        auto it = m_wins.find(static_cast<CGameWin*>(window));
        if (it != m_wins.end()) {
            owned = it->second;
            m_wins.erase(it);
        }
    }
    if (owned) {
        CloseOwnedWin(std::move(owned), isMain);
    } else if (window == nullptr) {
        // No window, nothing closed: the host callback and the main window
        // stay as they are, whatever the main flag says.
        LOG_WARNING("closeWin: no window given");
    } else {
        LOG_WARNING("closeWin: %p is not a window of this session", window);
        if (isMain) {
            // A main window closed before (by the stop of its game): its
            // close switches the host callback off as a close does.
            m_callback.SetEnable(false);
            SetMainWindow(nullptr);
            m_callback.SetWindow(nullptr);
        }
    }
    RemoveAllConnect();
    LOG_TRACE("closeWin end......");  // log text fixed by the design
    return true;
}

void CGameClient::CloseOwnedWin(std::shared_ptr<CGameWin> window, bool isMain) {
    CGameWin* raw = window.get();
    bool wasMain;
    {
        // The main window's reference goes whenever the main window closes,
        // with or without is-main: the holder must never keep a deleted window.
        std::lock_guard<std::mutex> lock(m_winMutex);
        wasMain = m_pMainWin == raw;
        if (wasMain || isMain) m_pMainWin = nullptr;
    }
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    if (sdl->IsSdlThread()) {
        // Asked from a window's own event handler (a host callback of kinds 3
        // to 5 that stops the game): the event thread holds its registry lock
        // and the handler counts as running, and a frame on its way to the
        // window waits for this thread, so neither the close nor the holder's
        // disable can wait here. The window stops feeding the session now;
        // the holder's wait and the window's close are left to the session
        // thread (or the next window call from another thread) moments later.
        // The window lives on meanwhile, so a delivery in flight stays safe.
        // The host's callbacks are off before this returns, as a close
        // promises: a host may let go of their object at once. A delivery
        // running on another thread at this moment is waited for by the
        // deferred disable.
        LOG_WARNING("closeWin on the event thread: the close of %p is deferred", static_cast<void*>(raw));
        m_callback.SwitchOff();
        raw->ForgetHostCallBack();
        raw->SetGameCallBack(nullptr);
        if (wasMain || isMain) m_callback.SetWindow(nullptr);
        m_callback.ForgetWindow(raw);
        std::lock_guard<std::mutex> lock(m_winMutex);
        m_deferredWins.push_back(std::move(window));
        m_bDisablePending = true;
        m_bCloseDeferred = true;
        WakeRunLoop();
        return;
    }
    if (raw->GetWindowId() != 0) sdl->RemoveWindow(raw->GetWindowId());
    m_callback.SetEnable(false);
    if (wasMain || isMain) m_callback.SetWindow(nullptr);
    // The holder may still name this window although another became the main
    // window since (it follows the main window only at a game start): a later
    // enable (KQ_SdkInit, a game start) must not deliver to a deleted window.
    m_callback.ForgetWindow(raw);
    raw->closeWin();
    window.reset();  // deleted here unless a pass-through still holds it
}

void CGameClient::CloseDeferredWins() {
    if (!m_bCloseDeferred.load()) return;
    if (CGameSDLSingleton::GetInstance()->IsSdlThread()) return;
    std::list<std::shared_ptr<CGameWin>> deferred;
    {
        std::lock_guard<std::mutex> lock(m_winMutex);
        deferred.swap(m_deferredWins);
        m_bCloseDeferred = false;
    }
    // A game start since the deferral enabled the holder for itself.
    if (m_bDisablePending.exchange(false)) m_callback.SetEnable(false);
    CGameSDLSingleton* sdl = CGameSDLSingleton::GetInstance();
    for (std::shared_ptr<CGameWin>& window : deferred) {
        if (window->GetWindowId() != 0) sdl->RemoveWindow(window->GetWindowId());
        window->closeWin();
        window.reset();
    }
}

void CGameClient::CloseMainWindow() {
    LOG_TRACE("closeWin start....");  // log text fixed by the design
    const bool onSdlThread = CGameSDLSingleton::GetInstance()->IsSdlThread();
    if (onSdlThread) {
        // Off at once; the session thread waits for deliveries in flight.
        m_callback.SwitchOff();
        m_bDisablePending = true;
        m_bCloseDeferred = true;
    } else {
        CloseDeferredWins();
        m_callback.SetEnable(false);
    }
    std::shared_ptr<CGameWin> main;
    {
        std::lock_guard<std::mutex> lock(m_winMutex);
        for (auto it = m_wins.begin(); it != m_wins.end(); ++it) {
            if (static_cast<CGameMsgCallBack*>(it->first) == m_pMainWin) {
                main = it->second;
                m_wins.erase(it);
                break;
            }
        }
        m_pMainWin = nullptr;
    }
    m_callback.SetWindow(nullptr);
    if (main) CloseOwnedWin(std::move(main), true);
    RemoveAllConnect();
    LOG_TRACE("closeWin end......");  // log text fixed by the design
}
