// The remote cursor of a game window: position, picture, hidden cursor
// (relative mouse mode), pointer confinement and the host-supplied cursor.
#include <SDL2/SDL_syswm.h>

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
// Run right before a remote position's warp (event thread only).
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
    // The warp's own motion is not the player's: it is taken out of SDL's
    // queue as soon as the warp is made, so that no later warp and no count
    // of events can mistake it for a movement. The window system has carried
    // out the warp (and sent its motion) once the connection is synchronised,
    // and SDL then reads the motion. It is told from the player's movements
    // by its place in the connection: the first motion of this window to the
    // warp's point that the window system sent after it read the warp's
    // requests. A movement of the player's sent before, even one onto the
    // same point, comes earlier and is sent on; a warp to where the pointer
    // already is makes no motion, and nothing is taken.
    if (g_beforeWarpHook) g_beforeWarpHook();
    const win::NativeWindow native = NativeOf(m_window);
    const uint64_t firstSerial = win::NextRequestSerial(native.display);
    SDL_WarpMouseInWindow(m_window, wx, wy);
    win::SyncDisplay(native.display);
    SDL_PumpEvents();
    int warpMotion = FindWarpMotion(SDL_GetWindowID(m_window), firstSerial, wx, wy);
    if (warpMotion >= 0) SDL_FilterEvents(&CGameWin::CountDownToMotion, &warpMotion);
}

namespace {

// The window system's event that the SDL event at `index` was made of, when
// it is a motion: SDL queues a core event right before the events it makes
// of it, an extension's event (XInput 2) right after them.
bool MotionOf(const std::vector<SDL_Event>& queued, size_t index, win::NativeEvent& motion) {
    auto read = [&](size_t i, win::NativeEvent& native) {
        const SDL_SysWMmsg* msg = queued[i].syswm.msg;
        return msg && msg->subsystem == SDL_SYSWM_X11 && win::ReadNativeEvent(&msg->msg.x11.event, &native) &&
               native.kind == win::NativeEvent::Motion;
    };
    for (size_t i = index + 1; i < queued.size(); ++i) {
        if (queued[i].type != SDL_SYSWMEVENT) continue;
        if (read(i, motion) && motion.generic) return true;
        break;
    }
    for (size_t i = index; i-- > 0;) {
        if (queued[i].type != SDL_SYSWMEVENT) continue;
        return read(i, motion) && !motion.generic;
    }
    return false;
}

}  // namespace

int CGameWin::FindWarpMotion(uint32_t windowId, uint64_t firstSerial, int x, int y) {
    // The queue is read on the event thread, which alone takes events out of
    // it: what other threads add goes to its end, and the places found here
    // still hold when the event is taken out.
    const int count = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    if (count <= 0) return -1;
    std::vector<SDL_Event> queued(static_cast<size_t>(count));
    const int n = SDL_PeepEvents(queued.data(), count, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
    queued.resize(static_cast<size_t>(std::max(n, 0)));
    int motions = 0;
    for (size_t i = 0; i < queued.size(); ++i) {
        if (queued[i].type != SDL_MOUSEMOTION) continue;
        const int place = motions++;
        const SDL_MouseMotionEvent& m = queued[i].motion;
        if (m.windowID != windowId || m.x != x || m.y != y) continue;
        win::NativeEvent native;
        if (MotionOf(queued, i, native) && native.serial >= firstSerial) return place;
    }
    return -1;
}

int CGameWin::CountDownToMotion(void* motionsToPass, SDL_Event* e) {
    // Under SDL's queue lock, oldest event first: takes out the motion event
    // after as many motion events as the count says.
    int& left = *static_cast<int*>(motionsToPass);
    if (e->type != SDL_MOUSEMOTION || left < 0) return 1;
    return left-- == 0 ? 0 : 1;
}

void CGameWin::SetBeforeWarpHook(std::function<void()> hook) { g_beforeWarpHook = std::move(hook); }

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
