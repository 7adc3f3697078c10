// The remote cursor of a game window: position, picture, hidden cursor
// (relative mouse mode), pointer confinement and the host-supplied cursor.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "GameSDLSingleton.h"
#include "GameWin.h"
#include "childwindow.h"
#include "streamlink.h"
#include "tracery.h"

namespace {
// Run right before a remote position's warp, after the motions SDL holds were
// counted (event thread only).
std::function<void()> g_beforeWarpHook;
}  // namespace

bool CGameWin::RemotePointInWindow(uint16_t x, uint16_t y, int& wx, int& wy) {
    SDL_Rect rect;
    {
        std::lock_guard<std::mutex> lock(m_rectLock);
        rect = m_rect;
    }
    wx = rect.x + static_cast<int>(std::round(x / 10000.0 * rect.w));
    wy = rect.y + static_cast<int>(std::round(y / 10000.0 * rect.h));
    return true;
}

void CGameWin::sdkMousePosCallBack(const T_MousePos* pos) {
    if (!m_enableMousePicture) {
        Busy busy(*this, false);
        if (pos) RaiseHost(SDK_EVENT_REMOTE_MOUSE_POS, const_cast<T_MousePos*>(pos));
        return;
    }
    if (!pos) return;
    Busy busy(*this, true);
    if (!busy || !m_focus) return;
    // The link's thread needs no answer: the position waits in the cursor
    // slot for the event thread.
    std::lock_guard<std::mutex> lock(m_cursorLock);
    m_posWaiting = true;
    m_pendingX = pos->x;
    m_pendingY = pos->y;
    m_posCameLast = true;
    PostCursorWorkLocked();
}

void CGameWin::PostCursorWorkLocked() {
    if (m_cursorPosted) return;
    m_cursorPosted = true;
    // Posted also on the event thread itself: the slot's lock is held here.
    PostThroughGate([](CGameWin* self) { self->RunCursorWork(); });
}

void CGameWin::RunCursorWork() {
    // Event thread.
    bool warp = false;
    uint16_t x = 0, y = 0;
    std::unique_ptr<PendingStyle> style;
    bool posLast = false;
    {
        std::lock_guard<std::mutex> lock(m_cursorLock);
        warp = m_posWaiting;
        x = m_pendingX;
        y = m_pendingY;
        style = std::move(m_pendingStyle);
        posLast = m_posCameLast;
        m_posWaiting = false;
        m_cursorPosted = false;
    }
    // A window that closed (its host's window gone, or closeWin) takes no
    // more cursor messages.
    if (!m_open) return;
    if (warp && posLast && style) {
        SetRemoteCursor(style->type, style->data.data(), style->length, style->hotX, style->hotY);
        style.reset();
    }
    if (warp) WarpMouse(x, y);
    if (style) SetRemoteCursor(style->type, style->data.data(), style->length, style->hotX, style->hotY);
}

void CGameWin::WarpMouse(uint16_t x, uint16_t y) {
    if (!m_open || !m_window) return;
    m_remoteX = x;
    m_remoteY = y;
    m_noRemotePos = false;
    int wx = 0, wy = 0;
    RemotePointInWindow(x, y, wx, wy);
    if (SDL_GetRelativeMouseMode()) {
        // A warp in relative mode moves no pointer and makes no motion event:
        // nothing of the player's is to be taken for one.
        SDL_WarpMouseInWindow(m_window, wx, wy);
        return;
    }
    // The warp's own motion event is told by its place among the window's
    // motions. Those the player made before it and SDL already holds come
    // first and are counted. The warp is made (the window system has answered
    // it when SDL returns, so its motion has arrived) and read; its motion is
    // the first of the window's at the warp's point after the counted ones.
    // A movement the player made while the warp was on its way lands between
    // the two and is sent. A warp to where the pointer already is makes no
    // event: then nothing is pending.
    const uint32_t id = SDL_GetWindowID(m_window);
    SDL_PumpEvents();
    const int before = static_cast<int>(WindowMotions(id).size());
    if (g_beforeWarpHook) g_beforeWarpHook();
    SDL_WarpMouseInWindow(m_window, wx, wy);
    SDL_PumpEvents();
    const std::vector<SDL_Event> motions = WindowMotions(id);
    m_warpPending = false;
    for (size_t i = static_cast<size_t>(before); i < motions.size(); ++i) {
        if (motions[i].motion.x == wx && motions[i].motion.y == wy) {
            m_warpPending = true;
            m_motionsBeforeWarp = static_cast<int>(i);
            m_warpX = wx;
            m_warpY = wy;
            break;
        }
    }
}

std::vector<SDL_Event> CGameWin::WindowMotions(uint32_t windowId) {
    const int queued = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_MOUSEMOTION, SDL_MOUSEMOTION);
    std::vector<SDL_Event> all(static_cast<size_t>(std::max(queued, 0)));
    const int n = all.empty() ? 0
                              : SDL_PeepEvents(all.data(), static_cast<int>(all.size()), SDL_PEEKEVENT, SDL_MOUSEMOTION,
                                               SDL_MOUSEMOTION);
    std::vector<SDL_Event> mine;
    for (int i = 0; i < n; ++i) {
        if (all[i].motion.windowID == windowId) mine.push_back(all[i]);
    }
    return mine;
}

void CGameWin::SetBeforeWarpHook(std::function<void()> hook) { g_beforeWarpHook = std::move(hook); }

bool CGameWin::IsWarpMotion(const SDL_Event& e) {
    // Event thread, with a warp pending.
    if (m_motionsBeforeWarp > 0) {
        --m_motionsBeforeWarp;
        return false;
    }
    m_warpPending = false;
    return e.motion.x == m_warpX && e.motion.y == m_warpY;
}

void CGameWin::sdkMouseStyleCallBack(const T_MouseStyle* style) {
    if (!m_enableMousePicture) {
        Busy busy(*this, false);
        if (style) RaiseHost(SDK_EVENT_REMOTE_MOUSE_STYLE, const_cast<T_MouseStyle*>(style));
        return;
    }
    if (!style) return;
    Busy busy(*this, true);
    if (!busy) {
        LOG_WARNING("sdkMouseStyleCallBack return is game is not create");  // log text fixed by the design
        return;
    }
    // Copied: the record is the caller's for the duration of this call.
    auto pending = std::make_unique<PendingStyle>();
    pending->type = style->type;
    pending->hotX = style->hotX;
    pending->hotY = style->hotY;
    pending->length = style->length;
    if (style->data && style->length > 0) pending->data.assign(style->data, style->data + style->length);
    std::lock_guard<std::mutex> lock(m_cursorLock);
    m_pendingStyle = std::move(pending);
    m_posCameLast = false;
    PostCursorWorkLocked();
}

void CGameWin::SetRemoteCursor(uint8_t type, const uint8_t* data, int length, uint8_t hotX, uint8_t hotY) {
    // Event thread.
    if (length < 20) {
        m_cursorHidden = true;
        if (m_focus || m_workMode == 2) SDL_SetRelativeMouseMode(SDL_TRUE);
        return;
    }
    if (type != 2 || !data) return;
    if (m_cursorHidden) {
        m_cursorHidden = false;
        if (!m_noRemotePos && m_focus && m_window) {
            int wx = 0, wy = 0;
            RemotePointInWindow(m_remoteX, m_remoteY, wx, wy);
            SDL_WarpMouseInWindow(m_window, wx, wy);
        }
    }
    SDL_SetRelativeMouseMode(SDL_FALSE);
    int width = 0, height = 0;
    std::memset(m_cursorPicture.data(), 0, 8);
    // The decoder refuses, before writing, a picture larger than the buffer.
    int rc = PngToRgba(data, length, m_cursorPicture.data(), width, height, m_cursorPicture.size());
    if (rc == -3) {
        LOG_WARNING("cursor picture is larger than the buffer, ignored");
        return;
    }
    if (m_colorCursor) {
        if (SDL_GetCursor() == m_colorCursor) SDL_SetCursor(SDL_GetDefaultCursor());
        SDL_FreeCursor(m_colorCursor);
        m_colorCursor = nullptr;
    }
    if (rc != 0 || width <= 0 || height <= 0) return;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(m_cursorPicture.data(), width, height, 32, width * 4,
                                                              SDL_PIXELFORMAT_ABGR8888);
    if (!surface) return;
    m_colorCursor = SDL_CreateColorCursor(surface, hotX, hotY);
    if (m_colorCursor && (m_focus || m_workMode == 2)) SDL_SetCursor(m_colorCursor);
    SDL_FreeSurface(surface);
}

bool CGameWin::clipCursor(bool on) {
    // Event thread.
    if (!m_open || !m_enableClipCursor || !m_parent || !m_window) return false;
    if (on) {
        // Confined, not grabbed: windows over the picture (the host's tool
        // bar, popups, dialogs) and the host's title bar keep their clicks.
        // The keyboard is not taken here: a focus gain read late must not
        // take it from a window the player chose since.
        const bool confined = win::ConfinePointer(NativeOf(m_window), true);
        if (!confined) LOG_WARNING("the pointer cannot be confined to the game");
        LOG_TRACE("ClipCursor ret = %d", confined ? 0 : 1);
    } else {
        const int freed = win::ConfinePointer(NativeOf(m_window), false) ? 1 : 0;
        LOG_TRACE("ClipCursor ret = %d null", freed);  // log text fixed by the design
    }
    return true;
}

void CGameWin::FollowConfinement() {
    // Event thread: a confined pointer follows the game area's new place.
    if (m_window && win::PointerConfined(NativeOf(m_window))) win::ConfinePointer(NativeOf(m_window), true);
}

bool CGameWin::setEnableClipCursor(bool enable) {
    if (!m_open || !m_parent) return false;
    m_enableClipCursor = enable;
    if (!enable) {
        // No answer is needed: the confinement is lifted on the event thread
        // without the host waiting for it.
        PostThroughGate([](CGameWin* self) {
            int freed = 1;
            if (self->m_window) freed = win::ConfinePointer(NativeOf(self->m_window), false) ? 1 : 0;
            LOG_TRACE("ClipCursor ret = %d null", freed);  // log text fixed by the design
        });
    }
    LOG_TRACE("setEnableClipCursor %d", enable ? 1 : 0);
    return true;
}

bool CGameWin::setMousePictureStyle(uint8_t type, const uint8_t* data, int length, uint8_t hotX, uint8_t hotY) {
    // No answer is needed: the picture (copied, the caller's buffer is its
    // own once this returns) is set on the event thread without the host
    // waiting for it.
    std::vector<uint8_t> bytes;
    if (data && length > 0) bytes.assign(data, data + length);
    PostThroughGate([type, bytes = std::move(bytes), length, hotX, hotY](CGameWin* self) {
        self->SetHostCursor(type, bytes, length, hotX, hotY);
    });
    return true;
}

void CGameWin::SetHostCursor(uint8_t type, const std::vector<uint8_t>& bytes, int length, uint8_t hotX, uint8_t hotY) {
    // Event thread.
    const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
    if (length < 20) {
        SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    if (type != 2 || !data) return;
    SDL_ShowCursor(SDL_ENABLE);
    std::vector<uint8_t> picture(kCursorBufferSize);
    int width = 0, height = 0;
    if (PngToRgba(data, length, picture.data(), width, height, picture.size()) != 0) {
        LOG_WARNING("setMousePictureStyle picture is not a usable PNG");
        return;
    }
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormatFrom(picture.data(), width, height, 32, width * 4, SDL_PIXELFORMAT_ABGR8888);
    if (!surface) return;
    SDL_Cursor* cursor = SDL_CreateColorCursor(surface, hotX, hotY);
    SDL_FreeSurface(surface);
    if (!cursor) return;
    SDL_Cursor* old = m_colorCursor;
    m_colorCursor = cursor;
    SDL_SetCursor(cursor);
    if (old) SDL_FreeCursor(old);
}
